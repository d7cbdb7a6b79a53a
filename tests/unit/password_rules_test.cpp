/*
 * Runs fixed passwords through the password rule functions and compares the results: a length
 * check, a strength made of score, level key, bar and colour, a validation message key, and a list
 * of requirements. Each test makes its own calls and shares no state with the others, so they can
 * run in any order. The emoji cases fix length as UTF-16 code units, and an empty password has
 * neither a level nor a validation message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "utils/password_rules.hpp"

namespace sv {
namespace {

TEST(PasswordRules, LengthCountsSurrogatePairsTwice) {
  EXPECT_FALSE(meetsPasswordLength("Abcdef1"));
  EXPECT_TRUE(meetsPasswordLength("Abcdef12"));
  EXPECT_TRUE(meetsPasswordLength("Zq7\xF0\x9F\x98\x80wmx")) << "7 characters, 8 code units";
}

// The expected scores add up from 40 points for 8 code units, 10 more at 10 characters and 10 for
// each character class, less 10 for a repeat or run. So "qwmz@pxt" gets 40 + 20 = 60. An emoji
// adds no class: "q" with three emoji earns 10 for its lower case letter and loses it to the
// repeat.
TEST(PasswordRules, ScoreTable) {
  struct Case {
    const char* password;
    int score;
    const char* level;
    double bar;
  } cases[] = {
      {"", 0, "", 0.0},
      {"aaaaaaa", 0, "UserPage.weak", 0.25},   // short, one class, a repeat
      {"Abcdef1", 20, "UserPage.weak", 0.25},  // short: no length points; three classes minus a run
      {"qwmzpxt", 10, "UserPage.weak", 0.25},
      {"abcdefgh", 40, "UserPage.medium", 0.5},  // 40 + 10 - 10 for the run
      {"qwmzpxtv", 50, "UserPage.medium", 0.5},
      {"qwmzpXt7k", 70, "UserPage.good", 0.75},         // 40 + 30
      {"qwmzpxtvkr", 60, "UserPage.good", 0.75},        // 10 characters: +10
      {"qWmZ7pX!tK2v", 100, "UserPage.strong", 1.0},    // 12 characters, four classes
      {"qWmZ7pX!tK2vv", 100, "UserPage.strong", 1.0},   // two in a row is no repeat
      {"qWmZ7pX!tK2vvv", 90, "UserPage.strong", 1.0},   // three in a row is
      {"qWmZ7pX!tK2vVv", 100, "UserPage.strong", 1.0},  // alternating case is not
      {"qWmZ7pX!tK2XYZ", 90, "UserPage.strong", 1.0},   // runs ignore case
      {"qwmz~pxt", 50, "UserPage.medium", 0.5},         // "~" is not one of the special characters
      {"qwmz@pxt", 60, "UserPage.good", 0.75},
      {"Zq7\xF0\x9F\x98\x80wmx", 70, "UserPage.good", 0.75},  // 8 code units reach the length rule
      {"q\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 0, "UserPage.weak",
       0.25},                                     // 7 units; the emoji thrice is a repeat
      {"1234ABCD!!", 70, "UserPage.good", 0.75},  // 50 + 30, minus 10 once for all its runs
  };
  for (const auto& c : cases) {
    auto strength = passwordStrength(c.password);
    EXPECT_EQ(strength.score, c.score) << c.password;
    EXPECT_EQ(strength.levelKey, c.level) << c.password;
    EXPECT_DOUBLE_EQ(strength.bar, c.bar) << c.password;
  }
}

TEST(PasswordRules, LevelColours) {
  EXPECT_EQ(passwordStrength("").color, kStrengthGrey);
  EXPECT_EQ(passwordStrength("qwmzpxt").color, kStrengthRed);
  EXPECT_EQ(passwordStrength("qwmzpxtv").color, kStrengthOrange);
  EXPECT_EQ(passwordStrength("qwmzpXt7k").color, kStrengthAmber);
  EXPECT_EQ(passwordStrength("qWmZ7pX!tK2v").color, 0xFF69B75Au);
}

// Without the second argument this password scores 100. A match with the refused one overrides the
// level and shortens the bar to 0.2, below the 0.25 of an ordinary weak password; one different
// last letter restores strong.
TEST(PasswordRules, TheRefusedPasswordIsWeakWhateverItsPoints) {
  const std::optional<std::string> refused = std::string("qWmZ7pX!tK2v");
  auto same = passwordStrength("qWmZ7pX!tK2v", refused);
  EXPECT_EQ(same.levelKey, "UserPage.weak");
  EXPECT_EQ(same.color, kStrengthRed);
  EXPECT_DOUBLE_EQ(same.bar, 0.2);
  EXPECT_EQ(passwordStrength("qWmZ7pX!tK2w", refused).levelKey, "UserPage.strong");
  EXPECT_EQ(passwordStrength("", refused).levelKey, "") << "an empty password has no level";
}

// An empty password gives no key even when the confirmation differs. After that a non-empty
// confirmation is compared, and only then is the length checked.
TEST(PasswordRules, ValidationMessageKeys) {
  struct Case {
    const char* password;
    const char* confirmation;
    std::optional<std::string> key;
  } cases[] = {
      {"", "", std::nullopt},
      {"abcde", "", "UserPage.passwordMinLength"},
      {"abcde", "abcde", "UserPage.passwordMinLength"},
      {"abcdefgh1", "abcdefgh2", "UserPage.passwordsDoNotMatch"},
      {"abc", "abd", "UserPage.passwordsDoNotMatch"},  // the mismatch comes first
      {"abcdefgh1", "", std::nullopt},
      {"abcdefgh1", "abcdefgh1", std::nullopt},
      {"", "abc", std::nullopt},
      {"Zq7\xF0\x9F\x98\x80wmx", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passwordValidationKey(c.password, c.confirmation), c.key) << c.password << " / " << c.confirmation;
}

TEST(PasswordRules, RequirementListListsTheMatchOnlyWithAConfirmation) {
  auto onlyLength = passwordRequirements("abcde", "");
  // Stops the test on a wrong size, because the next lines index into the list.
  ASSERT_EQ(onlyLength.size(), 1u);
  EXPECT_EQ(onlyLength[0].key, "UserPage.atLeast8Characters");
  EXPECT_FALSE(onlyLength[0].met);

  // The two differ only in the case of the last letter, so the match must be case-sensitive.
  auto both = passwordRequirements("abcdefgh", "abcdefgX");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[0].met);
  EXPECT_EQ(both[1].key, "UserPage.passwordsMatch");
  EXPECT_FALSE(both[1].met);
  EXPECT_TRUE(passwordRequirements("abcdefgh", "abcdefgh")[1].met);
}

}  // namespace
}  // namespace sv
