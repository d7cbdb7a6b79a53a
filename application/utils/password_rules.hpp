// What a new password must meet, the message for one that breaks the rules,
// and its strength score with four levels. Lengths count UTF-16 code units,
// as text fields report them (utf16Length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/palette.hpp"

namespace sv {

inline constexpr std::size_t kMinPasswordLength = 8;

inline constexpr std::uint32_t kStrengthGrey = ui::palette::kGrey500;
inline constexpr std::uint32_t kStrengthRed = ui::palette::kRed;
inline constexpr std::uint32_t kStrengthOrange = ui::palette::kOrange;
inline constexpr std::uint32_t kStrengthAmber = ui::palette::kAmber;
inline constexpr std::uint32_t kStrengthGreen = ui::palette::kGreen;

bool meetsPasswordLength(std::string_view password);

// The key of the message for the two fields, none when there is nothing to
// say: "UserPage.passwordsDoNotMatch" when both are filled and differ, else
// "UserPage.passwordMinLength" for a short password.
std::optional<std::string> passwordValidationKey(std::string_view password, std::string_view confirmation);
// The same, translated; the broken rules joined by "\n". Empty when none.
std::string passwordValidationMessage(std::string_view password, std::string_view confirmation);

// The points of a password before they are turned into a level, 0..100.
int passwordScore(std::string_view password);

struct PasswordStrength {
  int score = 0;
  std::string levelKey;  // "UserPage.weak" ... "UserPage.strong"; empty for an empty password
  std::uint32_t color = kStrengthGrey;
  double bar = 0.0;  // 0.0 to 1.0
  // The level's text in the current language; empty without a level.
  std::string levelText() const;
};

// `refusedPassword`: the password the backend last refused as unsafe; the
// same password again is weak whatever its points.
PasswordStrength passwordStrength(std::string_view password,
                                  const std::optional<std::string>& refusedPassword = std::nullopt);

struct PasswordRequirement {
  std::string key;  // "UserPage.atLeast8Characters", "UserPage.passwordsMatch"
  bool met = false;
};
// The items of the requirement list; the match item only once the
// confirmation has text.
std::vector<PasswordRequirement> passwordRequirements(std::string_view password, std::string_view confirmation);

}  // namespace sv
