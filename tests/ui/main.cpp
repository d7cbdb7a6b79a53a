// UI tests need GTK up before anything builds a widget.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "platform/assets.hpp"
#include "platform/ui/theme.hpp"
#include "support/shots.hpp"
#include "ui/ui_test_support.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Keep the test's own flags away from GTK.
  int gtkArgc = 1;
  char** gtkArgv = argv;
  Gtk::Main kit(gtkArgc, gtkArgv);
  sv::setAssetRoot(SONVERA_TEST_DATA_DIR);
  sv::ui::loadTheme();
  sv::uitest::readEveryPolishScreen();
  sv::test::shootReachedStates();
  return RUN_ALL_TESTS();
}
