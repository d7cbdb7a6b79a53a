// The group model: parsing the groups reply and every look-up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "services/groups.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// Ids out of sorted order, a MAC in two groups, two groups of one name.
DeviceGroups sample() {
  // The ordered JSON type is what keeps the ids as the reply has them; a sorting one would give
  // 11, 20, 3, 7. Group 7 has a null name and no device list at all, to show how gaps are filled.
  return DeviceGroups::fromJson(Json::parse(R"({
    "success": true,
    "message": {
      "20": {"name": "Kitchen", "devices": ["m1", "m2"]},
      "3":  {"name": "Hall", "devices": ["m2", "m3"]},
      "11": {"name": "Kitchen", "devices": []},
      "7":  {"name": null}
    }
  })"));
}

TEST(GroupModel, KeepsTheReplyOrderAndFillsMissingFields) {
  auto groups = sample();
  EXPECT_EQ(groups.getGroupIds(), (Strings{"20", "3", "11", "7"}));
  EXPECT_EQ(groups.getGroupNames(), (Strings{"Kitchen", "Hall", "Kitchen", ""}));
  // Stops the test if the group is absent, as the next lines dereference the result.
  ASSERT_TRUE(groups.getGroupById("7"));
  EXPECT_EQ(groups.getGroupById("7")->name, "");
  EXPECT_TRUE(groups.getGroupById("7")->isEmpty());
  EXPECT_TRUE(groups.getGroupById("20")->isNotEmpty());
  // The ids, names and MACs are printed without quotes, so an empty name leaves nothing between
  // the colon and the comma.
  EXPECT_EQ(groups.toString(),
            "DeviceGroups(groups: {20: DeviceGroup(name: Kitchen, devices: [m1, m2]), "
            "3: DeviceGroup(name: Hall, devices: [m2, m3]), 11: DeviceGroup(name: Kitchen, devices: []), "
            "7: DeviceGroup(name: , devices: [])})");
}

TEST(GroupModel, LookUpsGiveTheFirstMatchInStoredOrder) {
  const auto groups = sample();
  struct Case {
    const char* what;
    std::optional<std::string> got, want;
  };
  // Names and MACs match exactly, with no folding of case and no trimming. Where several groups
  // match, the first stored one wins: m2 is in 20 and in 3 and gives 20. The empty name finds
  // group 7, whose null name was read as an empty text.
  const std::vector<Case> cases = {
      {"id for a MAC in one group", groups.getGroupIdForDevice("m1"), "20"},
      {"id for a MAC in two groups", groups.getGroupIdForDevice("m2"), "20"},
      {"id for a MAC in the later group only", groups.getGroupIdForDevice("m3"), "3"},
      {"id for an unknown MAC", groups.getGroupIdForDevice("M1"), std::nullopt},
      {"id for a duplicated name", groups.getGroupIdByName("Kitchen"), "20"},
      {"id for a name in another case", groups.getGroupIdByName("kitchen"), std::nullopt},
      {"id for a name with a trailing blank", groups.getGroupIdByName("Hall "), std::nullopt},
      {"id for the empty name", groups.getGroupIdByName(""), "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  EXPECT_EQ(groups.getGroupByName("Kitchen"), groups.getGroupById("20"));  // the same record
  EXPECT_EQ(groups.getGroupByName("Cellar"), nullptr);
  EXPECT_EQ(groups.getGroupById("99"), nullptr);
  EXPECT_TRUE(groups.hasGroupWithName("Hall"));
  EXPECT_FALSE(groups.hasGroupWithName("HALL"));

  // The result holds the first matching group only, although group 3 lists m2 as well.
  auto forM2 = groups.getGroupsForDevice("m2");
  EXPECT_EQ(forM2.getGroupIds(), (Strings{"20"}));
  EXPECT_EQ(forM2.getGroupById("20"), groups.getGroupById("20"));  // shares the record
  EXPECT_TRUE(groups.getGroupsForDevice("nowhere").isEmpty());
}

TEST(GroupModel, AddOrUpdateKeepsThePlaceAndRemoveIgnoresUnknownIds) {
  auto groups = sample();
  // Storing under a known id replaces the record and keeps its second place, while the new id 1
  // goes to the end. The replacement no longer lists m2, which matters for the last check of this
  // test.
  groups.addOrUpdateGroup("3", DeviceGroup("Hallway", {"m3"}));
  groups.addOrUpdateGroup("1", DeviceGroup("Attic", {}));
  EXPECT_EQ(groups.getGroupIds(), (Strings{"20", "3", "11", "7", "1"}));
  EXPECT_EQ(groups.getGroupById("3")->name, "Hallway");
  EXPECT_EQ(groups.getGroupIdForDevice("m2"), "20");

  groups.removeGroup("20");
  groups.removeGroup("nope");
  EXPECT_EQ(groups.getGroupIds(), (Strings{"3", "11", "7", "1"}));
  // Group 20 was the last one to list m2, since the update of group 3 had dropped it.
  EXPECT_EQ(groups.getGroupIdForDevice("m2"), std::nullopt);
}

// The map against a plain list of entries walked in order, over a fixed
// run of stores, removals and clears on a few ids: every id is found where
// the list has it, in the list's order, after every step.
TEST(GroupModel, StoresRemovalsAndClearsKeepOrderAndLookUpsByIdLikeAPlainList) {
  std::vector<GroupMap::Entry> plain;
  GroupMap map;
  // The fixed seed makes a failure come back at the same step. The engine's numbers are laid down
  // by the C++ standard and are used directly with a remainder, because the library's
  // distributions may differ between implementations.
  std::mt19937 pick(49);
  const std::vector<std::string> ids = {"1", "2", "3", "10", "20", "a", "b", "", "x y", "7"};
  for (int step = 0; step < 4000; ++step) {
    const std::string& id = ids[pick() % ids.size()];
    // Of the 20 values, 0 to 11 store, 12 to 18 remove and 19 clears. Stores outweigh removals so
    // that the map fills up, and clears are rare enough to leave longer runs between them.
    const unsigned op = pick() % 20;
    auto at = std::find_if(plain.begin(), plain.end(), [&](const GroupMap::Entry& e) { return e.first == id; });
    if (op < 12) {
      // A new record at each store: the comparisons below are by pointer, so a map that still held
      // the previous record would be caught.
      auto group = std::make_shared<DeviceGroup>("step " + std::to_string(step), Strings{});
      if (at == plain.end())
        plain.emplace_back(id, group);
      else
        at->second = group;
      map.set(id, group);
    } else if (op < 19) {
      // Has to be noted before the erase, which invalidates the iterator.
      const bool stored = at != plain.end();
      if (stored) plain.erase(at);
      ASSERT_EQ(map.erase(id), stored) << "step " << step;
    } else {
      plain.clear();
      map.clear();
    }
    ASSERT_EQ(map.size(), plain.size()) << "step " << step;
    // The form with both ends compares length, order, ids and records in one go.
    ASSERT_TRUE(std::equal(map.begin(), map.end(), plain.begin(), plain.end())) << "step " << step;
    // Asks for all ids, the absent ones too, and not just the one touched: a removal moves the
    // entries behind it, so a look-up by id could go wrong for a different entry.
    for (const std::string& each : ids) {
      auto want = std::find_if(plain.begin(), plain.end(), [&](const GroupMap::Entry& e) { return e.first == each; });
      ASSERT_EQ(map.find(each), want == plain.end() ? nullptr : want->second) << "step " << step << ", id " << each;
      ASSERT_EQ(map.contains(each), want != plain.end());
    }
  }
}

TEST(GroupModel, ACopyKeepsItsOwnGroupsAndTheirPlaces) {
  const auto groups = sample();
  DeviceGroups copy = groups;
  // Removing an id gives up its place, so adding 20 again puts it last, whereas 11 is only updated
  // and stays where it was.
  copy.removeGroup("20");
  copy.addOrUpdateGroup("20", DeviceGroup("Kitchen again", {"m9"}));
  copy.addOrUpdateGroup("11", DeviceGroup("Pantry", {}));
  EXPECT_EQ(copy.getGroupIds(), (Strings{"3", "11", "7", "20"}));
  EXPECT_EQ(copy.getGroupById("11")->name, "Pantry");
  EXPECT_EQ(copy.getGroupIdForDevice("m9"), "20");
  EXPECT_EQ(groups.getGroupIds(), (Strings{"20", "3", "11", "7"}));
  // Had the update written into a record that both models share, the original would now say
  // Pantry; the copy has to get a record of its own.
  EXPECT_EQ(groups.getGroupById("11")->name, "Kitchen");
  EXPECT_EQ(groups.getGroupById("20")->devices, (Strings{"m1", "m2"}));

  // A new reply starts the places afresh.
  copy.updateGroupsFromApiResponse(Json::parse(R"({"success": true, "message": {"7": {"name": "Only"}}})"));
  EXPECT_EQ(copy.getGroupIds(), Strings{"7"});
  EXPECT_EQ(copy.getGroupById("20"), nullptr);
  // The copy held a group 3 before the reply, in first place. That place is forgotten, and the id
  // now goes behind 7 like any new one.
  copy.addOrUpdateGroup("3", DeviceGroup("Back", {}));
  EXPECT_EQ(copy.getGroupIds(), (Strings{"7", "3"}));
  EXPECT_EQ(copy.getGroupByName("Back"), copy.getGroupById("3"));
}

TEST(GroupModel, RepliesThatAreNotUsableLeaveTheGroupsAsTheyAre) {
  for (const char* reply :
       {R"({"success": false, "message": {}})", R"({"success": true})", R"({"success": true, "message": null})",
        R"({"success": "true", "message": {}})", R"({"message": {"1": {"name": "x"}}})"}) {
    SCOPED_TRACE(reply);
    // Only the truth value true counts as success; the text "true" or a missing key does not.
    // Without success, or with a message that is absent or null, an existing model stays untouched
    // and fromJson gives an empty one instead of raising.
    auto groups = sample();
    groups.updateGroupsFromApiResponse(Json::parse(reply));
    EXPECT_EQ(groups.getGroupIds(), (Strings{"20", "3", "11", "7"}));
    EXPECT_TRUE(DeviceGroups::fromJson(Json::parse(reply)).isEmpty());
  }
  auto groups = sample();
  // An empty message in a successful reply is a valid answer, meaning that there are no groups,
  // and so it clears the model.
  groups.updateGroupsFromApiResponse(Json::parse(R"({"success": true, "message": {}})"));
  EXPECT_TRUE(groups.isEmpty());
}

TEST(GroupModel, ShapesOfTheWrongTypeRaise) {
  struct Case {
    const char* reply;
    Strings keptIds;  // what the model holds afterwards
  };
  // A message that is no object raises before the old groups are dropped. A bad group raises
  // later, when the old ones are gone and those before it are already stored: with "1" fine and
  // "2" being the number 5, only "1" remains. Code that catches the exception must expect such a
  // partly filled model.
  const std::vector<Case> cases = {
      {R"({"success": true, "message": []})", {"20", "3", "11", "7"}},  // before anything changes
      {R"({"success": true, "message": "groups"})", {"20", "3", "11", "7"}},
      {R"({"success": true, "message": {"1": {"name": "A"}, "2": 5}})", {"1"}},
      {R"({"success": true, "message": {"1": {"name": 42}}})", {}},
      {R"({"success": true, "message": {"1": {"name": "A"}, "2": {"devices": ["m1", 7]}}})", {"1"}},
      {R"({"success": true, "message": {"1": {"devices": "m1"}}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto groups = sample();
    EXPECT_THROW(groups.updateGroupsFromApiResponse(Json::parse(c.reply)), FormatException);
    EXPECT_EQ(groups.getGroupIds(), c.keptIds);
    // Building a model from the same reply raises too, so the caller gets no partly filled one
    // this way.
    EXPECT_THROW(DeviceGroups::fromJson(Json::parse(c.reply)), FormatException);
  }
}

}  // namespace
}  // namespace sv
