/*
 * Checks a new password against its confirmation and the minimum length, and separately rates its
 * strength. The validation message is built from the validation key, while the strength turns
 * points into a level, a colour and a bar. Length is the one rule validation puts on the password
 * itself; repeats, runs and character kinds move only the score. Nothing is kept between calls.
 */
#include "utils/password_rules.hpp"

#include <algorithm>
#include <array>

#include "translations/translation.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

constexpr std::string_view kSpecialCharacters = "!@#$%^&*(),.?\":{}|<>";

// Only rising runs are listed, in lower case, so "cba" and "890" do not count; a longer run is
// caught through the three characters it contains.
constexpr std::array<std::string_view, 32> kRuns = {
    "abc", "bcd", "cde", "def", "efg", "fgh", "ghi", "hij", "ijk", "jkl", "klm", "lmn", "mno", "nop", "opq", "pqr",
    "qrs", "rst", "stu", "tuv", "uvw", "vwx", "wxy", "xyz", "012", "123", "234", "345", "456", "567", "678", "789"};

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The text split into its characters (UTF-8 sequences), so that a repeated
// character above U+007F compares as one character, not byte by byte.
std::vector<std::string_view> characters(std::string_view utf8) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= utf8.size(); ++i) {
    // The end test comes first so that utf8[i] is not read past the text; that last pass also
    // pushes the final character.
    if (i == utf8.size() || !isContinuationByte(static_cast<unsigned char>(utf8[i]))) {
      out.push_back(utf8.substr(start, i - start));
      start = i;
    }
  }
  return out;
}

bool hasTripleRepeat(std::string_view password) {
  const auto chars = characters(password);
  for (std::size_t i = 2; i < chars.size(); ++i)
    if (chars[i] == chars[i - 1] && chars[i] == chars[i - 2]) return true;
  return false;
}

bool hasRun(std::string_view password) {
  std::string lower(password);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::any_of(kRuns.begin(), kRuns.end(),
                     [&](std::string_view run) { return lower.find(run) != std::string::npos; });
}

template <class Pred>
bool any(std::string_view text, Pred pred) {
  return std::any_of(text.begin(), text.end(), [&](char c) { return pred(c); });
}

}  // namespace

bool meetsPasswordLength(std::string_view password) { return utf16Length(password) >= kMinPasswordLength; }

std::optional<std::string> passwordValidationKey(std::string_view password, std::string_view confirmation) {
  // A mismatch outranks a short password; while the confirmation is empty, only the length is
  // checked.
  if (!password.empty() && !confirmation.empty() && password != confirmation) return "UserPage.passwordsDoNotMatch";
  if (!password.empty() && !meetsPasswordLength(password)) return "UserPage.passwordMinLength";
  return std::nullopt;
}

std::string passwordValidationMessage(std::string_view password, std::string_view confirmation) {
  auto key = passwordValidationKey(password, confirmation);
  if (!key) return {};
  if (*key == "UserPage.passwordsDoNotMatch") return AppTranslations::t(*key);
  // The broken rules, one a line; the minimum length is the only rule.
  std::vector<std::string> broken;
  if (!meetsPasswordLength(password)) broken.push_back(AppTranslations::t("UserPage.passwordMinLength"));
  std::string message;
  for (const auto& line : broken) message += (message.empty() ? "" : "\n") + line;
  return message;
}

// Length gives up to 60 points and each of four character kinds 10; a triple repeat and a run cost
// 10 each, once however many there are. "Password123" has 11 units: 50, plus 30 for lower case,
// upper case and digits, minus 10 for "123", makes 70.
int passwordScore(std::string_view password) {
  const std::size_t length = utf16Length(password);
  int score = length >= 8 ? 40 : 0;
  if (length >= 10) score += 10;
  if (length >= 12) score += 10;
  if (any(password, [](char c) { return c >= 'a' && c <= 'z'; })) score += 10;
  if (any(password, [](char c) { return c >= 'A' && c <= 'Z'; })) score += 10;
  if (any(password, [](char c) { return c >= '0' && c <= '9'; })) score += 10;
  if (any(password, [](char c) { return kSpecialCharacters.find(c) != std::string_view::npos; })) score += 10;
  if (hasTripleRepeat(password)) score -= 10;
  if (hasRun(password)) score -= 10;
  // The sum can fall below zero: "aaabc" earns 10 and loses 20.
  return std::clamp(score, 0, 100);
}

std::string PasswordStrength::levelText() const {
  return levelKey.empty() ? std::string() : AppTranslations::t(levelKey);
}

PasswordStrength passwordStrength(std::string_view password, const std::optional<std::string>& refusedPassword) {
  if (password.empty()) return {0, "", kStrengthGrey, 0.0};
  // The refused password skips the scoring, and its bar is shorter than that of one weak by
  // points.
  if (refusedPassword && password == *refusedPassword) return {0, "UserPage.weak", kStrengthRed, 0.2};
  const int score = passwordScore(password);
  // Each bound belongs to the level above it: "abcdefgh" gets 40 + 10 - 10 = 40 and is medium.
  if (score < 40) return {score, "UserPage.weak", kStrengthRed, 0.25};
  if (score < 60) return {score, "UserPage.medium", kStrengthOrange, 0.5};
  if (score < 80) return {score, "UserPage.good", kStrengthAmber, 0.75};
  return {score, "UserPage.strong", kStrengthGreen, 1.0};
}

std::vector<PasswordRequirement> passwordRequirements(std::string_view password, std::string_view confirmation) {
  std::vector<PasswordRequirement> items{{"UserPage.atLeast8Characters", meetsPasswordLength(password)}};
  if (!confirmation.empty()) items.push_back({"UserPage.passwordsMatch", password == confirmation});
  return items;
}

}  // namespace sv
