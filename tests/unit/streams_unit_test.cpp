// The stream catalogue's pure parts: sorting, display names and the cover
// address.
#include <gtest/gtest.h>

#include "constants.hpp"
#include "services/streams.hpp"
#include "utils/stream_urls.hpp"

namespace sv {
namespace {

// Small catalogues built by a helper are sorted, searched and printed, and cover addresses are
// built from a test configuration. The helper names a stream after its key when no names are
// given, reading i.stream because the parameter has already been moved from. It leaves group names
// empty, which the group fallback checks rely on. Only the cover tests touch shared state, the
// AppConfig that their fixture sets and resets.
StreamInfo info(std::string stream, std::string group, LocalizedNames name = {}, LocalizedNames groupName = {}) {
  StreamInfo i;
  i.stream = std::move(stream);
  i.group = std::move(group);
  i.name = name.empty() ? LocalizedNames{{"en", i.stream}} : std::move(name);
  i.groupName = std::move(groupName);
  return i;
}

std::vector<std::string> keysOf(const std::vector<StreamInfo>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.stream);
  return out;
}

TEST(StreamCatalogueSort, GroupsAndStreamsInByteOrderOfTheirKeys) {
  StreamCatalogue c;
  // In byte order capitals come before the underscore and the underscore before small letters: B
  // is 0x42, _ is 0x5F, a is 0x61.
  c["rock"] = {info("b", "rock"), info("B", "rock"), info("a", "rock"), info("_x", "rock")};
  c["Jazz"] = {info("z", "Jazz"), info("Z", "Jazz")};
  StreamCatalogue sorted = StreamService::sortStreams(c);

  std::vector<std::string> groups;
  for (const auto& [g, list] : sorted) groups.push_back(g);
  EXPECT_EQ(groups, (std::vector<std::string>{"Jazz", "rock"}));
  EXPECT_EQ(keysOf(sorted["rock"]), (std::vector<std::string>{"B", "_x", "a", "b"}));
  EXPECT_EQ(keysOf(sorted["Jazz"]), (std::vector<std::string>{"Z", "z"}));
}

TEST(StreamDisplayNames, LanguageThenEnglishThenFirstNonEmptyThenKey) {
  struct Case {
    LocalizedNames names;
    std::string key, language, shown;
  };
  // Language codes are trimmed, lowered and cut to their first part, so " PL-pl " finds "pl". A
  // blank name is passed over like a missing one. Runs of spaces, tabs, hyphens and underscores
  // shrink to one space.
  const std::vector<Case> cases = {
      {{{"pl", " Radio "}, {"en", "Radio EN"}}, "radio", "pl_PL", "Radio"},
      {{{"pl", " Radio "}, {"en", "Radio EN"}}, "radio", " PL-pl ", "Radio"},
      {{{"pl", " Radio "}, {"en", "Radio EN"}}, "radio", "de", "Radio EN"},
      {{{"pl", "   "}, {"en", "Radio EN"}}, "radio", "pl", "Radio EN"},
      {{{"fr", "  "}, {"de", "Kanal_Eins"}}, "k1", "en", "Kanal Eins"},
      {{{"en", " \t "}}, "classic_rock-hits", "en", "classic rock hits"},
      {{}, "classic_rock-hits", "pl", "classic rock hits"},
      {{{"en", "  Jazz -_ Club\t\tNight  "}}, "j", "en", "Jazz Club Night"},
      {{{"en", "a__b--c"}}, "j", "", "a b c"},
  };
  for (const auto& c : cases) {
    StreamInfo i;
    i.stream = c.key;
    // A group key unlike the stream key would show if displayName fell back to the wrong one.
    i.group = "g";
    i.name = c.names;
    i.groupName = c.names;
    EXPECT_EQ(i.displayName(c.language), c.shown) << c.key << " in '" << c.language << "'";
    i.group = c.key;
    EXPECT_EQ(i.displayGroupName(c.language), c.shown) << "group " << c.key << " in '" << c.language << "'";
  }
}

TEST(StreamDisplayNames, LookupsInTheCatalogueAndTheirFallbacks) {
  StreamCatalogue c;
  c["Jazz"] = {info("smooth", "Jazz", {{"en", "Smooth Jazz"}}, {{"en", "All that jazz"}})};
  c["rock"] = {info("smooth", "rock", {{"en", "Smooth Rock"}}), info("hard-rock", "rock", {{"en", "Hard Rock"}})};
  // A group without streams has no first stream to take a group name from, so its key must serve.
  c["empty"] = {};

  // Before any language is loaded the current language is English.
  EXPECT_EQ(displayStreamName("smooth", c), "Smooth Jazz") << "first match in catalogue order";
  EXPECT_EQ(displayStreamName("hard-rock", c), "Hard Rock");
  // For an unknown stream the hyphen becomes a space but the underscore stays, unlike in
  // displayName.
  EXPECT_EQ(displayStreamName("my_stream-one", c), "my_stream one");
  EXPECT_EQ(displayStreamNameFromInfo(c["rock"][1]), "Hard Rock");

  EXPECT_EQ(displayStreamGroupName("Jazz", c), "All that jazz");
  EXPECT_EQ(displayStreamGroupName("rock", c), "rock") << "no group names: the key, cleaned";
  // The run of hyphens becomes one space, and the space from the final underscore is not trimmed.
  EXPECT_EQ(displayStreamGroupName("pop--hits_", c), "pop hits ");
  EXPECT_EQ(displayStreamGroupName("empty", c), "empty");
}

TEST(StreamInfoText, PrintsFieldsMapsAndList) {
  StreamInfo i = info("s1", "g1", {{"en", "One"}, {"pl", "Jeden"}}, {{"en", "G"}});
  EXPECT_EQ(i.toString(),
            "StreamInfo(stream: s1, group: g1, name: {en: One, pl: Jeden}, groupName: {en: G}, quality: null)");
  // A missing quality list prints as null, a present one in brackets.
  i.quality = std::vector<std::string>{"low", "high"};
  i.groupName.clear();
  EXPECT_EQ(i.toString(),
            "StreamInfo(stream: s1, group: g1, name: {en: One, pl: Jeden}, groupName: {}, quality: [low, high])");
}

class StreamCoverUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base ends in two slashes, yet the expected addresses have a single one before "stream".
    AppConfig::setForTesting(AppConfig{"https://api.example.test//", "0.8.46", "c0ffee", "prod"});
  }
  // The configuration outlives a test, so it is reset to keep it from reaching later ones.
  void TearDown() override { AppConfig::resetForTesting(); }
};

// An escaped slash keeps "a/b" one path segment. Keys of one or two dots, which have a special
// meaning in paths, are escaped whole, while "..." stays. Other letters are escaped byte by byte
// in UTF-8: Ł becomes %C5%81.
TEST_F(StreamCoverUrl, EncodesEachKeyAsOneComponent) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Rock & Pop", "a/b", "https://api.example.test/stream/Rock%20%26%20Pop/a%2Fb/cover.jpg"},
      {"ok-_.!~*'()", "AZaz09", "https://api.example.test/stream/ok-_.!~*'()/AZaz09/cover.jpg"},
      {"..", "?#%", "https://api.example.test/stream/%2E%2E/%3F%23%25/cover.jpg"},
      {"...", ".", "https://api.example.test/stream/.../%2E/cover.jpg"},
      {"Łódź", "a+b=c", "https://api.example.test/stream/%C5%81%C3%B3d%C5%BA/a%2Bb%3Dc/cover.jpg"},
  };
  for (const auto& [group, stream, url] : cases) EXPECT_EQ(buildStreamCoverUrl(group, stream), url);
}

}  // namespace
}  // namespace sv
