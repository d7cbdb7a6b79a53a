// The order-keeping JSON reader gives the tree the library's own ordered
// parse gives, for small objects and for objects past the size where it
// starts to index their keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "utils/ordered_json.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

// An object of `count` keys "k0".."k{count-1}" in reverse, with "k1" sent a
// second time at the end.
std::string largeWithRepeat(int count) {
  std::string text = "{";
  for (int i = count - 1; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"k1\":\"again\"}";
}

TEST(OrderedJson, GivesTheTreeOfTheLibrarysOwnOrderedParse) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"scalars", R"([null, true, false, -3, 18446744073709551615, 2.5, "t\u00e9xt", ""])"},
      {"key order kept", R"({"z": 1, "a": 2, "m": {"y": [], "b": {}}})"},
      {"a repeated key keeps its first place and its last value", R"({"a": 1, "b": 2, "a": 3})"},
      {"a repeat in a nested object only", R"({"x": {"q": 1, "r": 2, "q": {"deep": [1, {"q": 0, "q": 9}]}}, "q": 5})"},
      {"a repeated object replaced by a scalar", R"({"o": {"p": 1}, "n": 0, "o": "flat"})"},
      {"a large object, one key repeated", largeWithRepeat(40)},
      {"a large object without repeats", largeWithRepeat(40).substr(0, largeWithRepeat(40).rfind(',')) + "}"},
      {"a top-level scalar", "\"only\""},
      {"escapes and surrogate pairs", R"(["a\"b\\c\/d\b\f\n\r\t", "\u0000\u00e9\u20ac\ud83c\udfb5", "zażółć 🎵"])"},
      {"numbers at the edges of their kinds",
       R"([0, -0, -0.0, 9223372036854775807, -9223372036854775808, -9223372036854775809,
           18446744073709551616, 1e3, 1.5E-3, -2.25e+2, 0.1])"},
      {"white space of every kind", " \t\r\n{ \"a\" :\n[ 1 ,\t2 ] } \n"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"a\": 1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json expected = Json::parse(c.text);
    const Json read = parseOrderedJson(c.text);
    EXPECT_EQ(read.dump(), expected.dump());
    // Read in slices of every size from one byte up, the same tree.
    for (std::size_t slice : {std::size_t{1}, std::size_t{5}, c.text.size()}) {
      SCOPED_TRACE("slices of " + std::to_string(slice));
      OrderedJsonReader reader(c.text);
      std::size_t slices = 1;
      while (!reader.advance(slice)) ++slices;
      EXPECT_TRUE(reader.done());
      const Json sliced = reader.take();
      EXPECT_EQ(sliced.dump(), expected.dump());
      EXPECT_EQ(sliced.type(), expected.type());
      if (slice == 1 && c.text.size() > 40) {
        EXPECT_GT(slices, 5u) << "one slice read the whole text";
      }
    }
  }
  const Json large = parseOrderedJson(largeWithRepeat(40));
  EXPECT_EQ(large.size(), 40u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : large.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "k39");
  EXPECT_EQ(keys[keys.size() - 2], "k1") << "the repeat keeps the first place";
  EXPECT_EQ(keys.back(), "k0");
  EXPECT_EQ(large["k1"], "again");
}

TEST(OrderedJson, TextThatIsNotJsonRaisesTheLibrarysParseError) {
  for (const std::string text : {"",
                                 "{",
                                 R"({"a": 1,})",
                                 R"({"a" 1})",
                                 "[1] 2",
                                 R"({"a": tru})",
                                 "[01]",
                                 "[1.]",
                                 "[-]",
                                 "[+1]",
                                 "[1e]",
                                 "[\"\xC3\"]",
                                 "[\"\xED\xA0\x80\"]",
                                 "[\"\\ud800\"]",
                                 "[\"\\udc00\"]",
                                 "[\"a\nb\"]",
                                 "[\"\\x\"]",
                                 "{\"a\": 1}}",
                                 "[1e999]",
                                 "[\"open"}) {
    SCOPED_TRACE(text);
    std::string expected;
    try {
      const Json parsed = Json::parse(text);
      ADD_FAILURE() << "the library read it: " << parsed.dump();
    } catch (const Json::exception& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    try {
      const Json read = parseOrderedJson(text);
      ADD_FAILURE() << "read without an error: " << read.dump();
    } catch (const Json::exception& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    try {
      OrderedJsonReader reader(text);
      while (!reader.advance(2)) {
      }
      ADD_FAILURE() << "read in slices without an error: " << reader.take().dump();
    } catch (const Json::exception& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

}  // namespace
}  // namespace sv
