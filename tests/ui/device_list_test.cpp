// The device list's rules (order, equality, regrouping, columns) and the
// device and group tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/ui_test_support.hpp"
#include "widgets/device_list.hpp"
#include "widgets/proper_list.hpp"

namespace sv {
namespace {

using nlohmann::ordered_json;
using widgets::DeviceListState;

// Each call makes a new record, so comparing two of these pointers tells whether they are the very
// same record, not whether their fields match.
DeviceRecordPtr rec(ordered_json fields) { return std::make_shared<DeviceRecord>(std::move(fields)); }

// Several pairs are chosen so that a weaker rule would give the opposite order: "z" comes before
// "a" where connection or group decides, and "a" before "B" fails in a byte-wise comparison, since
// 'B' is 66 and 'a' is 97. The MAC that stands in for a missing name is lowered too: "m" comes
// before "ZZ:01" only as "zz:01".
TEST(DeviceListRules, SortOrderPutsAFirst) {
  struct Case {
    const char* why;
    ordered_json a, b;  // a comes first
  } cases[] = {
      {"connected before offline, whatever the group",
       {{"name", "z"}, {"group", "Z"}, {"connected", true}},
       {{"name", "a"}, {"group", ""}, {"connected", false}}},
      {"a missing connection counts as offline", {{"name", "z"}, {"connected", true}}, {{"name", "a"}}},
      {"only the value true is connected",
       {{"name", "z"}, {"connected", true}},
       {{"name", "a"}, {"connected", "true"}}},
      {"no group before a group",
       {{"name", "z"}, {"connected", true}},
       {{"name", "a"}, {"group", "A"}, {"connected", true}}},
      {"group names in lower case: Alpha < alpha2",
       {{"name", "z"}, {"group", "Alpha"}},
       {{"name", "a"}, {"group", "alpha2"}}},
      {"group names in lower case: a < B", {{"name", "z"}, {"group", "a"}}, {{"name", "a"}, {"group", "B"}}},
      {"names in lower case: a < B", {{"name", "a"}}, {{"name", "B"}}},
      {"names are trimmed", {{"name", "b"}}, {{"name", "  z"}}},
      {"a blank name sorts by its MAC", {{"name", "   "}, {"macAddress", "AA:01"}}, {{"name", "ab"}}},
      {"a missing name sorts by its MAC", {{"name", "m"}}, {{"macAddress", "ZZ:01"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto a = rec(c.a), b = rec(c.b);
    // Given in the wrong order, so the sort has to move something; the reversed input further down
    // shows that the result doesn't depend on the starting order.
    const DeviceList given{b, a};
    const DeviceList sorted = DeviceListState::_sortDevices(given);
    // Stops here on a wrong size, because the next check indexes the result.
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0], a);
    EXPECT_EQ(DeviceListState::_sortDevices(DeviceList{a, b})[0], a);
    EXPECT_EQ(given[0], b) << "the given list is not reordered";
  }
}

// A sort that starts from the order kept from the last one gives what a
// fresh sort gives, ties in list order included, for a few changed keys and
// for many.
TEST(DeviceListRules, AKeptOrderGivesTheFreshSortAfterEachChange) {
  DeviceList list;
  // 37 and 40 share no factor, so the "Speaker" numbers don't repeat: 1 gives 37, 2 gives 34, 3
  // gives 31. Records 0, 7, 14, 21, 28 and 35 are all "Same", but at first no two of them agree in
  // both group and connection, so there is no full tie yet.
  for (int i = 0; i < 40; ++i)
    list.push_back(rec({{"macAddress", "AA:" + std::to_string(i)},
                        {"name", i % 7 == 0 ? "Same" : "Speaker " + std::to_string(i * 37 % 40)},
                        {"group", i % 3 == 0 ? "" : "Zone " + std::to_string(i % 4)},
                        {"connected", i % 5 != 0}}));
  // Writes into the shared record in place: the list keeps the same pointers and length, so a
  // change can be noticed only from the record's values.
  auto set = [&](int i, const char* key, ordered_json value) { (*list[i])[key] = std::move(value); };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The changes add up, as no step undoes an earlier one. Renaming record 3 to "Same" makes a full
  // tie with record 21: both are connected and have an empty group, so list order must keep 3
  // ahead of 21 from then on.
  const std::vector<Step> steps = {
      {"nothing changed", [] {}},
      {"one renamed to the front", [&] { set(17, "name", "aaa"); }},
      {"one renamed into a tie", [&] { set(3, "name", "Same"); }},
      {"one disconnected", [&] { set(8, "connected", false); }},
      {"one moved to another group", [&] { set(22, "group", "Zone 9"); }},
      {"one name blanked: its MAC orders it", [&] { set(30, "name", "  "); }},
      {"two changed at once",
       [&] {
         set(1, "name", "zzz");
         set(39, "group", "");
       }},
      {"most changed",
       [&] {
         // Changes the 20 records with an even index, half of the list, from "Renamed 40" for
         // record 0 down to "Renamed 2" for record 38.
         for (int i = 0; i < 40; i += 2) set(i, "name", "Renamed " + std::to_string(40 - i));
       }},
  };
  // One memo serves all the steps and starts empty, so the first step fills it and later ones meet
  // an order kept from before their change.
  DeviceListState::SortMemo memo;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // Compares the pointers position by position, so two tied records that swapped places would
    // fail even though their sort keys are equal.
    EXPECT_EQ(DeviceListState::_sortDevices(list, &memo), DeviceListState::_sortDevices(list));
  }
  // A list of another length is sorted afresh.
  list.pop_back();
  EXPECT_EQ(DeviceListState::_sortDevices(list, &memo), DeviceListState::_sortDevices(list));
}

TEST(DeviceListRules, EqualityDecidesWhatRebuilds) {
  const ordered_json zeta = {{"macAddress", "AA:01"},   {"name", "zeta"},    {"group", "Living room"},
                             {"deviceType", "Sonvera"}, {"connected", true}, {"service", "box"}};
  const ordered_json alpha = {
      {"macAddress", "AA:02"}, {"name", "Alpha"}, {"group", ""}, {"deviceType", "Sonvera"}, {"connected", false}};
  // Takes the record by value, so the base record stays as it was for the other cases. A discarded
  // value means "erase the key"; null can't mean that, because it is also tested as a stored
  // value.
  auto with = [](ordered_json r, const char* key, ordered_json value) {
    if (value.is_discarded())
      r.erase(key);
    else
      r[key] = std::move(value);
    return r;
  };
  const ordered_json gone = ordered_json(ordered_json::value_t::discarded);
  struct Case {
    const char* why;
    // The list compared with {zeta, alpha}. Listing alpha twice adds no new MAC, so that case is
    // unequal only if the number of records counts as well.
    std::vector<ordered_json> second;
    bool equal;
  } cases[] = {
      {"the same", {zeta, alpha}, true},
      {"another order", {alpha, zeta}, true},
      {"another service", {with(zeta, "service", "player"), alpha}, true},
      {"another name", {with(zeta, "name", "Zeta"), alpha}, false},
      {"another group", {with(zeta, "group", ""), alpha}, false},
      {"another type", {with(zeta, "deviceType", "SonveraStreamer"), alpha}, false},
      {"another connection", {zeta, with(alpha, "connected", true)}, false},
      {"a key gone", {with(zeta, "group", gone), alpha}, false},
      {"one more", {zeta, alpha, alpha}, false},
      {"one less", {zeta}, false},
      {"a MAC that is not there", {zeta, with(alpha, "macAddress", "AA:03")}, false},
  };
  const DeviceList first{rec(zeta), rec(alpha)};
  for (const auto& c : cases) {
    DeviceList second;
    // Builds new records for each case, so equality has to come from the fields and not from
    // shared pointers.
    for (const auto& r : c.second) second.push_back(rec(r));
    EXPECT_EQ(DeviceListState::_devicesEqual(first, second), c.equal) << c.why;
  }

  // Records without a MAC are not compared, and a missing key equals null.
  const DeviceList withStray{rec(zeta), rec({{"name", "stray"}})};
  // The strays have different names, yet the lists are equal: neither stray has a MAC to be
  // matched by.
  EXPECT_TRUE(DeviceListState::_devicesEqual(withStray, {rec(zeta), rec({{"name", "other"}})}));
  EXPECT_TRUE(DeviceListState::_devicesEqual({rec(with(zeta, "group", gone))}, {rec(with(zeta, "group", nullptr))}));
}

TEST(DeviceListRules, GroupsAreWrittenFromTheFirstGroupThatListsTheDevice) {
  // AA:02 is in both groups, so the order of the map decides: g1 comes first and gives "Kitchen",
  // not "Hall".
  DeviceGroups groups(
      GroupMap{{"g1", std::make_shared<DeviceGroup>("Kitchen", std::vector<std::string>{"AA:02"})},
               {"g2", std::make_shared<DeviceGroup>("Hall", std::vector<std::string>{"AA:01", "AA:02"})}});
  auto inTwo = rec({{"macAddress", "AA:02"}, {"group", "Stale"}});
  auto inHall = rec({{"macAddress", "AA:01"}});
  auto inNone = rec({{"macAddress", "AA:09"}, {"group", "Stale"}});
  auto noMac = rec({{"name", "x"}, {"group", "Kept"}});
  // The temporary list holds the same pointers, so what is written is visible through the four
  // records afterwards.
  annotateDeviceGroups({inTwo, inHall, inNone, noMac}, groups);
  EXPECT_EQ((*inTwo)["group"], "Kitchen");
  EXPECT_EQ((*inHall)["group"], "Hall");
  // A device in no group gets an empty string in place of its old group; a record without a MAC
  // can't be looked up and keeps what it had.
  EXPECT_EQ((*inNone)["group"], "");
  EXPECT_EQ((*noMac)["group"], "Kept");
}

TEST(DeviceListRules, ColumnsFollowTheWindowWidth) {
  // The count stays between 1 and 6 here: width 0 still gives one column, and 2000 gives no more
  // than 1000 does.
  const std::pair<int, int> cases[] = {{1000, 6}, {320, 2}, {120, 1}, {2000, 6}, {0, 1}, {450, 3}};
  for (auto [width, columns] : cases) EXPECT_EQ(DeviceListState::columnCountForWidth(width), columns) << width;
}

TEST(ProperList, TablesShowEveryRecordByTheirRules) {
  uitest::TestWindow win(900, 500);
  std::vector<std::tuple<std::string, std::string, DeviceRecordPtr>> opened;
  // The name holds markup characters, which would not appear literally if the label parsed them.
  auto named = rec({{"macAddress", "AA:01"}, {"name", "<b>&"}, {"group", "Hall"}, {"stream", "inactive"}});
  auto blankGroup = rec({{"macAddress", "AA:02"}, {"group", ""}, {"stream", "jazz"}});
  auto nothing = rec({{"deviceType", "Sonvera"}});
  OrderedMap<DeviceList> groups;
  // blankGroup is a member here although its own "group" is empty, so the group table has to take
  // its members from this map and not from the records.
  groups.set("Hall", {named, blankGroup});
  auto* list = Gtk::manage(new ProperList({}, {named, blankGroup, nothing}, groups,
                                          [&](const ui::PageContext&, const std::string& mac, const std::string& name,
                                              DeviceRecordPtr device) { opened.emplace_back(mac, name, device); }));
  win.window.add(*list);
  win.window.show_all();
  uitest::pump();

  auto& root = win.window;
  EXPECT_TRUE(uitest::showsText(root, "<b>&")) << "names are shown as they are";
  EXPECT_TRUE(uitest::showsText(root, "AA:02")) << "no name: the MAC";
  EXPECT_TRUE(uitest::showsText(root, "no group")) << "only a record without the key";
  // Exactly one match: an empty group, as in blankGroup, is not labelled this way, while the
  // record lacking the key is.
  EXPECT_EQ(uitest::findAll(root, "no group").size(), 1u);
  EXPECT_TRUE(uitest::showsText(root, "<b>&\nAA:02")) << "a group lists its members' names";
  EXPECT_TRUE(uitest::showsText(root, "2"));

  // The label stands in for a record with neither name nor MAC. The callback still receives both
  // as empty strings, not the label, so only the record pointer tells which device was opened.
  ASSERT_TRUE(uitest::clickButton(root, "Unknown Device"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(std::get<0>(opened[0]), "");
  EXPECT_EQ(std::get<1>(opened[0]), "");
  EXPECT_EQ(std::get<2>(opened[0]), nothing);
}

TEST(ProperList, AnEmptyAccountShowsOnlyTheHeaders) {
  uitest::TestWindow win(900, 500);
  // No records, groups or callback are given; with no rows there is nothing to click that would
  // need one.
  auto* list = Gtk::manage(new ProperList({}, {}, {}, {}));
  win.window.add(*list);
  win.window.show_all();
  uitest::pump();
  for (const char* header : {"Device Name", "Group", "Stream", "Group Name", "Device Count", "Devices in Group"})
    EXPECT_TRUE(uitest::showsText(win.window, header)) << header;
  EXPECT_TRUE(uitest::findAll(win.window, "Unknown Device").empty());
}

}  // namespace
}  // namespace sv
