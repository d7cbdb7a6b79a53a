/*
 * Checks what the password indicator shows for a given password and confirmation. No requirements
 * heading appears for an empty password, the length rule appears for a short one, and a level line
 * appears once it is long enough. Expected texts are looked up in the loaded translations, so
 * SetUp loads English before a test compares anything. Each probe builds its own window and
 * indicator.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "platform/clock.hpp"
#include "translations/translation.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/password_strength_indicator.hpp"

namespace sv {
namespace {

class PasswordStrengthIndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override { runSync(AppTranslations::load("en")); }
  // Shows the indicator in a window and answers whether it shows `text`.
  bool shows(const std::string& password, const std::string& confirmation, const std::string& text) {
    uitest::TestWindow win;
    auto* view = buildPasswordStrengthIndicator(password, confirmation);
    win.window.add(*view);
    win.window.show_all();
    uitest::pump();
    return uitest::showsText(win.window, text);
  }
  // Joins heading and level as one string, so a level word standing elsewhere does not count.
  static std::string line(const char* level) {
    return AppTranslations::t("UserPage.passwordStrength") + ": " + AppTranslations::t(level);
  }
};

TEST_F(PasswordStrengthIndicatorTest, ShortPasswordsShowOnlyTheRequirements) {
  const std::string heading = AppTranslations::t("UserPage.passwordRequirements");
  const std::string length = AppTranslations::t("UserPage.atLeast8Characters");
  const std::string match = AppTranslations::t("UserPage.passwordsMatch");
  EXPECT_FALSE(shows("", "", heading)) << "nothing for an empty password";
  // Seven characters, one short of the eight in the length rule.
  EXPECT_TRUE(shows("aaaaaaa", "", length));
  EXPECT_FALSE(shows("aaaaaaa", "", line("UserPage.weak")));
  EXPECT_FALSE(shows("aaaaaaa", "", match)) << "the match item waits for a confirmation";
  EXPECT_TRUE(shows("aaaaaaa", "a", match));
}

TEST_F(PasswordStrengthIndicatorTest, LongEnoughPasswordsShowTheirLevel) {
  // Nine characters with both cases and a digit rate good; the next password has twelve and a
  // symbol too, and rates strong.
  EXPECT_TRUE(shows("qwmzpXt7k", "", line("UserPage.good")));
  EXPECT_TRUE(shows("qWmZ7pX!tK2v", "qWmZ7pX!tK2v", line("UserPage.strong")));
  EXPECT_TRUE(shows("qWmZ7pX!tK2v", "qWmZ7pX!tK2v", AppTranslations::t("UserPage.passwordRequirements")));
}

}  // namespace
}  // namespace sv
