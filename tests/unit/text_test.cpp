// Lengths in UTF-16 code units, as text fields count them, and the longest
// start of a text that fits a number of them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "utils/text.hpp"

namespace sv {
namespace {

constexpr const char* kGrin = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair

TEST(Utf16Text, LengthCountsSurrogatePairsTwice) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const std::vector<Case> cases = {
      {"", 0},       {"abc", 3},
      {"zażółć", 6},  // two-byte sequences count one
      {"€", 1},       // three bytes, one unit
      {kGrin, 2},    {std::string("a") + kGrin + "b", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

TEST(Utf16Text, PrefixNeverSplitsACharacter) {
  const std::string mixed = std::string("ab") + kGrin + "ż€";  // bytes 0-1, 2-5, 6-7, 8-10
  struct Case {
    std::string text;
    std::size_t units, bytes;
  };
  const std::vector<Case> cases = {
      {"", 5, 0},     {"abc", 0, 0}, {"abc", 2, 2},  {"abc", 3, 3},
      {"abc", 10, 3}, {mixed, 2, 2}, {mixed, 3, 2},  // half a surrogate pair does not fit
      {mixed, 4, 6},  {mixed, 5, 8}, {mixed, 6, 11}, {"żó", 1, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16PrefixBytes(c.text, c.units), c.bytes) << c.text << " in " << c.units;
    // What fits is never longer than asked.
    EXPECT_LE(utf16Length(c.text.substr(0, c.bytes)), c.units) << c.text;
  }
}

}  // namespace
}  // namespace sv
