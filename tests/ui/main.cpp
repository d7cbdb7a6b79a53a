// UI tests need GTK up before anything builds a widget.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstring>
#include <string>

#include "platform/assets.hpp"
#include "platform/ui/theme.hpp"
#include "support/shots.hpp"
#include "ui/ui_test_support.hpp"

namespace {

std::string fieldText(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (!text) return {};
  return field.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(field.length));
}

// GLib only prints a CRITICAL or a WARNING and goes on, yet each is a fault
// of the program: a broken precondition, an object used after it was freed,
// a widget asked for what it cannot do. Each fails the test it comes in,
// with its text. A test that means to hear them collects them itself
// (uitest::ToolkitComplaints), and then they never reach this writer.
GLogWriterOutput failOnComplaint(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    std::string domain = "(no domain)", message;
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = fieldText(fields[i]);
      if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = fieldText(fields[i]);
    }
    ADD_FAILURE() << domain << ((level & G_LOG_LEVEL_CRITICAL) ? "-CRITICAL: " : "-WARNING: ") << message;
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_log_set_writer_func(failOnComplaint, nullptr, nullptr);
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
