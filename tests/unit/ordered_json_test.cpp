// The order-keeping JSON reader gives the tree the library's own ordered
// parse gives, for small objects and for objects past the size where it
// starts to index their keys, and every reader refuses text nested past
// its bound the way it refuses text that is not JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/deep_json.hpp"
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
      {"a byte-order mark before a longer text", "\xEF\xBB\xBF{\"list\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]}"},
      {"a repeat after the members before it moved", R"({"a":1,"a":2,"b":3,"c":5,"b":4})"},
      {"a large object, a repeat after members moved", largeWithRepeat(40).insert(1, R"("k5":"first","k5":0,)")},
      {"numbers past the range from_chars reads",
       R"([1e-400, -2.5e-330, 4.9e-324, 2.2250738585072011e-308, 1.7976931348623157e308])"},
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
  EXPECT_EQ(parseOrderedJson(R"({"a":1,"a":2,"b":3,"c":5,"b":4})").dump(), R"({"a":2,"b":4,"c":5})");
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

// What a read gave: the tree, or the error it raised.
struct Outcome {
  std::optional<Json> tree;
  std::string error;  // its kind and text
};

Outcome outcomeOf(const std::function<Json()>& read) {
  try {
    return {read(), {}};
  } catch (const Json::exception& e) {
    return {std::nullopt, std::string(typeid(e).name()) + ": " + e.what()};
  }
}

// Equal trees: the same kinds (a whole number is not a double, nor an
// unsigned one a signed one), keys in the same order, the same values.
::testing::AssertionResult sameTree(const Json& a, const Json& b) {
  std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->type() != y->type() || x->size() != y->size())
      return ::testing::AssertionFailure() << x->dump() << " is not " << y->dump();
    if (x->is_object()) {
      for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
        if (i.key() != j.key()) return ::testing::AssertionFailure() << "key " << i.key() << " where " << j.key();
        pending.push_back({&*i, &*j});
      }
    } else if (x->is_array()) {
      for (std::size_t k = 0; k < x->size(); ++k) pending.push_back({&(*x)[k], &(*y)[k]});
    } else if (x->dump() != y->dump()) {
      return ::testing::AssertionFailure() << x->dump() << " is not " << y->dump();
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameOutcome(const Outcome& read, const Outcome& expected) {
  if (expected.tree && read.tree) return sameTree(*read.tree, *expected.tree);
  if (read.error == expected.error && !read.tree && !expected.tree) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "read " << (read.tree ? read.tree->dump() : read.error) << ", the library "
                                       << (expected.tree ? expected.tree->dump() : expected.error);
}

// Objects in the shape of replies, with keys drawn from a few, so that most
// objects repeat some; small ones and ones past the size where the reader
// indexes keys; numbers at and past the edges of what from_chars reads; a
// byte-order mark now and then, and now and then a text cut short.
class ReplyMaker {
 public:
  std::string text() {
    std::string out = pick(8) == 0 ? "\xEF\xBB\xBF" : "";
    out += object(0);
    if (pick(10) == 0) out.resize(pick(out.size()));
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return n ? rng_() % n : 0; }
  std::string space() { return pick(4) == 0 ? std::string(" \n\t\r").substr(pick(4), 1 + pick(2)) : ""; }

  std::string key(std::size_t members) {
    // "\u0061" is "a": a repeat only the decoded key shows.
    static const std::vector<std::string> few = {"a", "b", "c", "d", "e", "\\u0061", "z\xC3\xA9"};
    if (members <= few.size() * 2) return few[pick(few.size())];
    return "k" + std::to_string(pick(members * 2 / 3));
  }

  std::string number() {
    static const std::vector<std::string> numbers = {"0",
                                                     "-0",
                                                     "7",
                                                     "-12",
                                                     "3.25",
                                                     "1e3",
                                                     "-0.0",
                                                     "1E-2",
                                                     "1e-400",
                                                     "4.9e-324",
                                                     "-2.5e-330",
                                                     "18446744073709551615",
                                                     "18446744073709551616",
                                                     "-9223372036854775809",
                                                     "1.7976931348623157e308",
                                                     "1e400"};
    // Past the range of a double is an error: rarely, or few objects get read.
    const std::size_t n = pick(40) == 0 ? numbers.size() : numbers.size() - 1;
    return numbers[pick(n)];
  }

  // Kept short: each object is read once per slice size.
  std::string value(int depth) {
    switch (pick(depth < 2 ? 7 : 5)) {
      case 0:
        return number();
      case 1:
        return "\"s" + std::to_string(pick(10)) + "\"";
      case 2:
        return pick(2) ? "true" : "false";
      case 3:
        return "null";
      case 4:
        return "\"t\\u00e9xt\"";
      case 5: {
        std::string out = "[";
        for (std::size_t n = pick(3), i = 0; i < n; ++i) out += (i ? "," : "") + space() + value(depth + 1);
        return out + "]";
      }
      default:
        return object(depth + 1);
    }
  }

  std::string object(int depth) {
    const bool large = depth == 0 && pick(10) == 0;
    const std::size_t members = large ? 13 + pick(8) : pick(depth ? 4 : 8);
    std::string out = "{";
    for (std::size_t i = 0; i < members; ++i)
      out += (i ? "," : "") + space() + "\"" + key(members) + "\"" + space() + ":" + space() + value(large ? 2 : depth);
    return out + space() + "}";
  }

  std::mt19937 rng_{49};
};

// Thousands of objects against the library's ordered parse, read whole and
// in slices of every size: the same tree, or the same error.
TEST(OrderedJson, GeneratedRepliesGiveTheLibrarysTreeInSlicesOfEverySize) {
  ReplyMaker maker;
  std::size_t repeating = 0, failing = 0, large = 0;
  for (int n = 0; n < 2000; ++n) {
    const std::string text = maker.text();
    SCOPED_TRACE(text);
    const Outcome expected = outcomeOf([&] { return Json::parse(text); });
    if (!expected.tree) ++failing;
    // The library's own parse counts the members before it folds repeats.
    std::size_t members = 0;
    Json::parser_callback_t count = [&](int depth, Json::parse_event_t event, Json&) {
      members += depth == 1 && event == Json::parse_event_t::key;
      return true;
    };
    if (expected.tree && expected.tree->is_object()) {
      const Json counted = Json::parse(text, count);
      ASSERT_EQ(counted, *expected.tree);
      repeating += members > expected.tree->size();
      large += members > 12;
    }
    ASSERT_TRUE(sameOutcome(outcomeOf([&] { return parseOrderedJson(text); }), expected));
    // Its text stands for the tree from here on: a tree of the wrong kinds
    // would have failed above.
    const std::string want = expected.tree ? expected.tree->dump() : expected.error;
    for (std::size_t slice = 1; slice <= text.size(); ++slice) {
      std::string got;
      try {
        OrderedJsonReader reader(text);
        while (!reader.advance(slice)) {
        }
        got = reader.take().dump();
      } catch (const Json::exception& e) {
        got = std::string(typeid(e).name()) + ": " + e.what();
      }
      ASSERT_EQ(got, want) << "in slices of " << slice;
    }
  }
  // The objects are what the test is about: most repeat a key, some are
  // large, some are not JSON.
  EXPECT_GT(repeating, 800u);
  EXPECT_GT(large, 120u);
  EXPECT_GT(failing, 100u);
}

using test::nestedJson;

TEST(OrderedJson, EveryReaderRefusesTextNestedPastItsBoundAsTextThatIsNotJson) {
  struct Reader {
    const char* name;
    // The text of the tree read; a discarded value's when refused without
    // an exception.
    std::function<std::string(const std::string&)> read;
    bool raises;
  };
  const std::vector<Reader> readers = {
      {"ordered", [](const std::string& t) { return parseOrderedJson(t).dump(); }, true},
      {"ordered, in slices",
       [](const std::string& t) {
         OrderedJsonReader reader(t);
         while (!reader.advance(7)) {
         }
         return reader.take().dump();
       },
       true},
      {"ordered, without exceptions", [](const std::string& t) { return parseOrderedJsonOrDiscarded(t).dump(); },
       false},
      {"sorted", [](const std::string& t) { return parseJson(t).dump(); }, true},
      {"sorted, without exceptions", [](const std::string& t) { return parseJsonOrDiscarded(t).dump(); }, false},
  };
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  std::string longList = "[";
  for (int i = 0; i < 5000; ++i) longList += "1,";
  const std::string brackets(300, '[');
  const std::vector<Case> cases = {
      {"at the bound", nestedJson(kMaxJsonDepth), true},
      {"one past it", nestedJson(kMaxJsonDepth + 1), false},
      {"200,000 levels", nestedJson(test::kVeryDeep), false},
      {"at the bound after a long list", longList + nestedJson(kMaxJsonDepth - 1) + "]", true},
      {"past it after a long list", longList + nestedJson(kMaxJsonDepth) + "]", false},
      {"brackets inside texts do not count", "[\"" + brackets + "\", \"{" + brackets + "\"]", true},
      {"nor after an escaped quote", "{\"a\": \"\\\"[[[[\", \"b\": " + nestedJson(kMaxJsonDepth - 1) + "}", true},
  };
  const std::string discarded = Json(Json::value_t::discarded).dump();
  for (const auto& reader : readers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ", " + c.name);
      // The keys of these trees are in sorted order: both kinds of tree
      // give the library's text.
      if (c.read)
        EXPECT_EQ(reader.read(c.text), Json::parse(c.text).dump());
      else if (reader.raises)
        EXPECT_THROW(reader.read(c.text), Json::parse_error);
      else
        EXPECT_EQ(reader.read(c.text), discarded);
    }
  }
}

// The library ends its text at a NUL byte; every reader here reads on and
// refuses any byte after the value but white space, whole and in slices.
TEST(OrderedJson, EveryReaderRefusesAnyByteButWhiteSpaceAfterTheValue) {
  auto sliced = [](std::size_t slice) {
    return [slice](const std::string& t) {
      OrderedJsonReader reader(t);
      while (!reader.advance(slice)) {
      }
      return reader.take().dump();
    };
  };
  struct Reader {
    std::string name;
    std::function<std::string(const std::string&)> read;
    bool raises;
  };
  const std::vector<Reader> readers = {
      {"ordered", [](const std::string& t) { return parseOrderedJson(t).dump(); }, true},
      {"ordered, in slices of 1", sliced(1), true},
      {"ordered, in slices of 7", sliced(7), true},
      {"ordered, in slices of 64", sliced(64), true},
      {"ordered, without exceptions", [](const std::string& t) { return parseOrderedJsonOrDiscarded(t).dump(); },
       false},
      {"sorted", [](const std::string& t) { return parseJson(t).dump(); }, true},
      {"sorted, without exceptions", [](const std::string& t) { return parseJsonOrDiscarded(t).dump(); }, false},
  };
  using namespace std::string_literals;
  // A long value, so that slices of 64 end inside it and after it.
  // Its keys in sorted order, so that both kinds of tree give its text.
  const std::string padded = R"({"message":")" + std::string(100, 'x') + R"(","success":false})";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> tree;  // none: refused
  };
  const std::vector<Case> cases = {
      {"a NUL, then a second reply", "{\"success\":false}\0{\"success\":true}"s, std::nullopt},
      {"a NUL, then garbage", "{}\0garbage"s, std::nullopt},
      {"a NUL alone", "{}\0"s, std::nullopt},
      {"a number, then a NUL", "5\0"s, std::nullopt},
      {"a text, then a NUL", "\"text\"\0"s, std::nullopt},
      {"white space, then a NUL", " [1] \n\0 "s, std::nullopt},
      {"a NUL after a long value", padded + "\0"s + padded, std::nullopt},
      {"a second value", R"({"success":false} {"success":true})", std::nullopt},
      {"letters", R"({"success":true}ok)", std::nullopt},
      {"a control byte", "{}\x01"s, std::nullopt},
      {"a byte beyond ASCII", "{}\xC3\xA9"s, std::nullopt},
      {"a closing bracket too many", "[1]]", std::nullopt},
      {"white space only", "{\"success\":true} \t\r\n ", R"({"success":true})"},
      {"white space after a long value", padded + "\n", Json::parse(padded).dump()},
      {"a NUL inside a text", "[\"a\0b\"]"s, std::nullopt},
  };
  const std::string discarded = Json(Json::value_t::discarded).dump();
  for (const auto& reader : readers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(reader.name + ", " + c.name);
      if (c.tree)
        EXPECT_EQ(reader.read(c.text), *c.tree);
      else if (reader.raises)
        EXPECT_THROW(reader.read(c.text), Json::parse_error);
      else
        EXPECT_EQ(reader.read(c.text), discarded);
    }
  }
  // The refusal names the place of the NUL, not what came after it.
  try {
    parseOrderedJson("{}\0secret"s);
    ADD_FAILURE() << "read";
  } catch (const Json::parse_error& e) {
    EXPECT_EQ(e.byte, 3u);
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace sv
