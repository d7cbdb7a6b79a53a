// Quality rules, the selection body and the selection records.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "services/stream_selection.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;
using Q = StreamQuality;
using Texts = std::optional<std::vector<std::string>>;

// Tables of literal inputs and expected outputs fix how quality texts, selection bodies and
// service replies are read and written. The first tests take the free functions that parse, list,
// resolve and serialise a quality; later ones build StreamData from replies, and the last ones
// build GroupStreamResult, which keeps such records and the failures under their keys. Json is an
// ordered type, so key order counts wherever dumps are compared. The tests share no state and may
// run in any order.
TEST(StreamQualityTest, ParsesEverySpellingInAnyCaseAndNothingElse) {
  struct Case {
    std::optional<std::string> text;
    std::optional<Q> expected;
  };
  // Letter case is ignored but nothing is trimmed, so " high" gives no quality. The hyphen is part
  // of the spelling: "low-rate" parses, "lowrate" and "high_rate" do not.
  const std::vector<Case> cases = {
      {"auto", Q::auto_},        {"AUTO", Q::auto_},          {"low", Q::low},         {"Low-Rate", Q::low},
      {"mid", Q::mid},           {"mid-rate", Q::mid},        {"Medium", Q::mid},      {"MEDIUM-RATE", Q::mid},
      {"high", Q::high},         {"HIGH-RATE", Q::high},      {"Hight-Rate", Q::high}, {" high", std::nullopt},
      {"high ", std::nullopt},   {"", std::nullopt},          {"ultra", std::nullopt}, {std::nullopt, std::nullopt},
      {"lowrate", std::nullopt}, {"high_rate", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(parseStreamQuality(c.text), c.expected);
  }
  // This printed form differs from the plain "mid" that resolveStreamQuality returns, so the two
  // cannot stand in for each other.
  EXPECT_EQ(toString(Q::auto_), "StreamQuality.auto");
  EXPECT_EQ(toString(Q::mid), "StreamQuality.mid");
}

TEST(StreamQualityTest, OfferedQualitiesAlwaysStartWithAutoAndFollowQualityOrder) {
  // The full list is also the fallback when no offered text parses to a fixed quality; a lone
  // "auto" counts as none.
  const std::vector<Q> all = {Q::auto_, Q::low, Q::mid, Q::high};
  struct Case {
    const char* name;
    Texts offered;
    std::vector<Q> expected;
  };
  // In the second row the texts parse to high, mid and low, and come out as auto, low, mid, high.
  const std::vector<Case> cases = {
      {"low and high", std::vector<std::string>{"low-rate", "high-rate"}, {Q::auto_, Q::low, Q::high}},
      {"backend order does not matter", std::vector<std::string>{"hight-rate", "medium", "LOW"}, all},
      {"duplicates give one entry", std::vector<std::string>{"high", "high-rate"}, {Q::auto_, Q::high}},
      {"unknown texts are skipped", std::vector<std::string>{"ultra", "mid"}, {Q::auto_, Q::mid}},
      {"only auto", std::vector<std::string>{"auto"}, all},
      {"only unknown texts", std::vector<std::string>{"ultra", " low"}, all},
      {"empty list", std::vector<std::string>{}, all},
      {"no list", std::nullopt, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(availableStreamQualities(c.offered), c.expected);
  }
}

TEST(StreamQualityTest, ResolvesToTheStreamsOwnSpelling) {
  struct Case {
    const char* name;
    Q quality;
    Texts offered;
    std::string expected;
  };
  // In the first row both "Medium-Rate" and "mid" parse to mid; the earlier wins and keeps its
  // capitals. Auto ignores the list's "Auto" and gives "auto", the one text that
  // streamSelectionPayload treats as automatic.
  const std::vector<Case> cases = {
      {"first matching text as spelled", Q::mid, std::vector<std::string>{"low", "Medium-Rate", "mid"}, "Medium-Rate"},
      {"the misspelled high", Q::high, std::vector<std::string>{"low-rate", "hight-rate"}, "hight-rate"},
      {"not offered: own name", Q::mid, std::vector<std::string>{"low"}, "mid"},
      {"no list: own name", Q::high, std::nullopt, "high"},
      {"auto whatever the list", Q::auto_, std::vector<std::string>{"Auto", "low"}, "auto"},
      {"auto without a list", Q::auto_, std::nullopt, "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveStreamQuality(c.quality, c.offered), c.expected);
  }
}

TEST(StreamQualityTest, SelectionPayloadKeepsKeyOrderAndTellsAutoFromFixed) {
  struct Case {
    std::string quality;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"auto", R"({"stream":"s1","group":"jazz","quality":"auto","quality_mode":"auto","fixed_quality":null})"},
      {"high-rate",
       R"({"stream":"s1","group":"jazz","quality":"high-rate","quality_mode":"fixed","fixed_quality":"high-rate"})"},
      // Only the exact text is automatic.
      {"Auto", R"({"stream":"s1","group":"jazz","quality":"Auto","quality_mode":"fixed","fixed_quality":"Auto"})"},
      {"", R"({"stream":"s1","group":"jazz","quality":"","quality_mode":"fixed","fixed_quality":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    // The group comes first and the stream last, the reverse of their order in the body; all three
    // are texts, so a swap would still compile.
    EXPECT_EQ(streamSelectionPayload("jazz", c.quality, "s1").dump(), c.expected);
  }
}

TEST(StreamQualityTest, PreferenceAndAutoSupportOfADocument) {
  struct Case {
    const char* document;
    std::string preference;
    // Empty means the document says nothing usable about auto support, which is different from a
    // clear false.
    std::optional<bool> autoSupport;
  };
  // An exact "auto" in quality_mode or quality beats fixed_quality; after that come fixed_quality,
  // quality and the id's quality. For auto support a boolean flag beats the capabilities list. The
  // text "yes" is no boolean, so there the list decides and gives true.
  const std::vector<Case> cases = {
      {R"({"quality_mode":"auto","fixed_quality":"low"})", "auto", std::nullopt},
      {R"({"quality":"auto","fixed_quality":"low"})", "auto", std::nullopt},
      {R"({"quality_mode":"fixed","fixed_quality":"low","quality":"high"})", "low", std::nullopt},
      {R"({"quality":"high"})", "high", std::nullopt},
      {R"({"id":{"quality":"mid"}})", "mid", std::nullopt},
      // The first present key decides, even when it holds no text.
      {R"({"fixed_quality":null,"quality":"high"})", "", std::nullopt},
      {R"({"quality":5,"id":{"quality":"mid"}})", "", std::nullopt},
      {R"({"quality_mode":"AUTO"})", "", std::nullopt},
      {R"({"supports_auto_quality":false,"capabilities":["auto_quality_v1"]})", "", false},
      {R"({"supports_auto_quality":"yes","capabilities":["auto_quality_v1"]})", "", true},
      {R"({"capabilities":["x"]})", "", false},
      {R"({"capabilities":"auto_quality_v1"})", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const Json doc = Json::parse(c.document);
    EXPECT_EQ(streamQualityPreference(doc), c.preference);
    EXPECT_EQ(streamSupportsAutoQuality(doc), c.autoSupport);
  }
}

TEST(StreamDataTest, ReadsEveryReplyShape) {
  struct Case {
    const char* name;
    const char* reply;
    // The values stand in the order name, group, preferred quality, effective quality, auto
    // support.
    StreamData expected;
  };
  // The rows differ in where the stream's document sits: settings.stream, settings itself, body or
  // the reply's top level. In the first row the id supplies name, group and both qualities. In the
  // sixth the id hides the outer name "N", and an effective quality of 3 gives none instead of
  // falling back to the id's "low".
  const std::vector<Case> cases = {
      {"settings holding a stream with an id",
       R"({"settings":{"stream":{"quality_mode":"fixed","id":{"name":"N","group":"G","quality":"low-rate"}}}})",
       {"N", "G", "low-rate", "low-rate", std::nullopt}},
      {"text stream, auto, capabilities",
       R"({"stream":"N","quality":"auto","capabilities":["auto_quality_v1"]})",
       {"N", "", "auto", std::nullopt, true}},
      {"body when settings is no object",
       R"({"settings":"x","body":{"name":"B","group":"g","fixed_quality":"high","effective_quality":"mid"}})",
       {"B", "g", "high", "mid", std::nullopt}},
      {"auto support from the whole reply",
       R"({"supports_auto_quality":true,"settings":{"stream":"S"}})",
       {"S", "", "", std::nullopt, true}},
      {"the document's own flag wins",
       R"({"supports_auto_quality":true,"settings":{"stream":"S","supports_auto_quality":false}})",
       {"S", "", "", std::nullopt, false}},
      {"effective quality that is no text",
       R"({"name":"N","effective_quality":3,"id":{"quality":"low"}})",
       {"", "", "low", std::nullopt, std::nullopt}},
      {"empty", "{}", {"", "", "", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StreamData::fromJson(Json::parse(c.reply)), c.expected);
  }
}

TEST(StreamDataTest, NameOrGroupOfTheWrongKindFails) {
  // A present null name counts as a wrong kind and does not fall through to "stream". The last
  // reply shows that the check reaches into a nested id. Quality fields are more lenient: a wrong
  // kind there reads as empty.
  for (const char* reply : {R"({"name":5})", R"({"name":null,"stream":"s"})", R"({"stream":["s"]})",
                            R"({"group":true})", R"({"stream":{"id":{"name":"n","group":1}}})"}) {
    SCOPED_TRACE(reply);
    EXPECT_THROW(StreamData::fromJson(Json::parse(reply)), FormatException);
  }
}

TEST(StreamDataTest, StoredPreferenceWinsOnlyWhenThereIsOne) {
  const StreamData record{"s", "g", "low", "low-rate", true};
  EXPECT_EQ(record.withStoredPreference(std::nullopt), record);
  // An empty stored quality counts as no preference, even though the stored record's other fields
  // are filled.
  EXPECT_EQ(record.withStoredPreference(StreamData{"other", "x", "", "mid", false}), record);
  const StreamData kept = record.withStoredPreference(StreamData{"other", "x", "high", "mid", false});
  // Only the preferred quality is taken over; the effective "low-rate" stays beside the new
  // "high". The outer parentheses keep the macro from splitting its arguments at the commas inside
  // the braces.
  EXPECT_EQ(kept, (StreamData{"s", "g", "high", "low-rate", true}));
  EXPECT_EQ(kept.toString(), "Name: s, Group: g, Quality: high");
}

// Keys come out in the map's own iteration order, unsorted, so comparing them with a literal list
// checks order as well as content.
std::vector<std::string> keysOf(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(GroupStreamResultTest, ReadsEachAnswerShapeInReplyOrder) {
  struct Case {
    const char* name;
    const char* reply;
    std::vector<std::string> results;
    std::string failures;  // the failures map as one JSON object
  };
  // List entries without a non-empty device are skipped, and a listed failure keeps just reason
  // and status, with null for a missing one. In the per-member shape "mm":5 is dropped because it
  // is no object, while failures keep any value as it is. "zz" before "aa" would show up any
  // sorting.
  const std::vector<Case> cases = {
      {"lists",
       R"({"success":[{"device":"D"},{"device":""},{"x":1},"D2"],
                    "failed":[{"device":"E","reason":"R","status":"S","extra":1},{"device":""},7]})",
       {"D"},
       R"({"E":{"reason":"R","status":"S"}})"},
      {"a list failure without reason or status",
       R"({"success":[],"failed":[{"device":"E"}]})",
       {},
       R"({"E":{"reason":null,"status":null}})"},
      {"false: the rest are failures",
       R"({"success":false,"zeta":1,"alpha":{"a":2}})",
       {},
       R"({"zeta":1,"alpha":{"a":2}})"},
      {"true without settings", R"({"success":true,"other":1})", {}, "{}"},
      {"true, settings null", R"({"success":true,"settings":null})", {}, "{}"},
      {"true with settings", R"({"success":true,"settings":{"stream":"s"}})", {"group_settings"}, "{}"},
      {"per member, in reply order",
       R"({"success":{"zz":{"stream":"a"},"aa":{"stream":"b"},"mm":5},
                                         "failed":{"q":"offline","b":{"code":1}}})",
       {"zz", "aa"},
       R"({"q":"offline","b":{"code":1}})"},
      {"neither key", "{}", {}, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = GroupStreamResult::fromJson(Json::parse(c.reply));
    EXPECT_EQ(keysOf(result.results), c.results);
    // Rebuilding one ordered object lets the dumps compare order too; the expected text is parsed
    // first so that its spacing does not matter.
    Json failures = Json::object();
    for (const auto& [key, value] : result.failures) failures[key] = value;
    EXPECT_EQ(failures.dump(), Json::parse(c.failures).dump());
  }
}

TEST(GroupStreamResultTest, SelectionsAreReadFromTheirPlace) {
  // "group_settings" reads the whole reply, so its auto support comes from the top.
  auto group = GroupStreamResult::fromJson(Json::parse(
      R"({"success":true,"supports_auto_quality":true,"settings":{"stream":{"id":{"name":"n","group":"g"},"quality":"auto"}}})"));
  // This must be an ASSERT, because the next check dereferences what find returned.
  ASSERT_TRUE(group.results.find("group_settings"));
  EXPECT_EQ(*group.results.find("group_settings"), (StreamData{"n", "g", "auto", std::nullopt, true}));

  auto members = GroupStreamResult::fromJson(
      Json::parse(R"({"success":{"m1":{"stream":"s","group":"g","fixed_quality":"low"}}})"));
  ASSERT_TRUE(members.results.find("m1"));
  // A fixed preference is not copied into the effective quality, which stays empty here.
  EXPECT_EQ(*members.results.find("m1"), (StreamData{"s", "g", "low", std::nullopt, std::nullopt}));
}

TEST(GroupStreamResultTest, ValuesOfTheWrongKindFail) {
  // A null "success" fails although a missing one is accepted, and settings may be null but not a
  // text. An object under "success" needs an object under "failed" too. In the last reply one bad
  // member name fails the whole answer.
  for (const char* reply : {R"({"success":true,"settings":"x"})", R"({"success":"yes"})", R"({"success":null})",
                            R"({"success":{},"failed":[]})", R"({"failed":"x"})", R"({"success":{"m":{"name":1}}})"}) {
    SCOPED_TRACE(reply);
    EXPECT_THROW(GroupStreamResult::fromJson(Json::parse(reply)), FormatException);
  }
}

}  // namespace
}  // namespace sv
