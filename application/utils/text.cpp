/*
 * Trims, lowers, parses and measures UTF-8 text, leaving the input as it is. Trimming and case
 * changes touch only ASCII, so multi-byte characters pass through whole. Both UTF-16 functions
 * count units at lead bytes in the same way, so a prefix cut by one stays within the limit when
 * measured by the other.
 */
#include "utils/text.hpp"

#include <charconv>

namespace sv {
namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The UTF-16 code units of the character led by `lead`: a four-byte
// sequence is a surrogate pair.
std::size_t unitsOf(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }
}  // namespace

std::string_view trimmedView(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string trimWhitespace(std::string_view text) { return std::string(trimmedView(text)); }

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<long long> parseWholeNumber(std::string_view text) {
  std::string t = trimWhitespace(text);
  std::string_view v = t;
  // from_chars accepts a minus but no plus, so the plus is dropped here; the digit test keeps
  // "+-5" from passing as -5.
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  }
  long long out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Parsing stops at the first unusable character: "4.5" leaves end at the dot and is refused.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

std::string keepAmountsWhole(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9' && i + 1 < text.size() &&
        text[i + 1] != ' ' && text[i + 1] != '/')
      out += "\u00A0";
    else
      out += text[i];
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8)
    if (!isContinuationByte(c)) units += unitsOf(c);
  return units;
}

std::size_t utf16PrefixBytes(std::string_view utf8, std::size_t units) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (isContinuationByte(c)) continue;
    used += unitsOf(c);
    // Here i is the lead byte of the first character that does not fit, so cutting there keeps the
    // characters before it whole.
    if (used > units) return i;
  }
  return utf8.size();
}

}  // namespace sv
