// Which devices a group holds, which are in none and which are listed more
// than once, over a small account.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "services/device_assignment.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// Checks how a helper, given a group model and a device list, sorts the devices into unassigned
// ones, conflicting ones and members of a MAC list. The builders here turn short literals into
// records and groups, and macsOf turns a result back into MAC texts, so most expectations read as
// lists of strings. Membership is decided by comparing the MAC texts a group lists with the text
// each record carries. Results follow the order of the device list, not the order in which groups
// name the MACs.
DeviceRecordPtr device(const char* mac) {
  return std::make_shared<DeviceRecord>(Json{{"macAddress", mac}, {"name", std::string("dev ") + mac}});
}

Strings macsOf(const DeviceList& list) {
  Strings out;
  for (const auto& d : list) {
    // A record without a usable MAC gives null here. The placeholder keeps the output as long as
    // the list, so such a record shows up in a failed comparison instead of vanishing.
    const std::string* mac = deviceMacOf(*d);
    out.push_back(mac ? *mac : "<none>");
  }
  return out;
}

std::shared_ptr<DeviceGroups> groupsOf(std::vector<Strings> lists) {
  auto groups = std::make_shared<DeviceGroups>();
  int id = 1;
  for (auto& l : lists) groups->addOrUpdateGroup(std::to_string(id++), DeviceGroup("g", std::move(l)));
  return groups;
}

TEST(DeviceAssignment, UnassignedConflictingAndSummaryOverGroups) {
  const DeviceList abc{device("A"), device("B"), device("C")};
  struct Case {
    std::string what;
    std::vector<Strings> groups;
    Strings unassigned, conflicting;
    DeviceAssignmentSummary summary;
  };
  // The summary holds the devices listed exactly once, then those listed nowhere. Conflicting
  // devices are in neither number: in the first case A counts as 1, C as 1, and B is left out of
  // {1, 1}.
  const std::vector<Case> cases = {
      {"A and B in one group, B in another", {{"A", "B"}, {"B"}}, {"C"}, {"B"}, {1, 1}},
      {"A listed twice in one group", {{"A", "A"}}, {"B", "C"}, {"A"}, {0, 2}},
      {"a MAC no device has", {{"A", "Z"}, {"Z"}}, {"B", "C"}, {}, {1, 2}},
      {"no groups", {}, {"A", "B", "C"}, {}, {0, 3}},
      {"an empty group", {{}}, {"A", "B", "C"}, {}, {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceAssignmentHelper helper(groupsOf(c.groups), abc);
    EXPECT_EQ(macsOf(helper.getUnassignedDevices()), c.unassigned);
    EXPECT_EQ(macsOf(helper.getConflictingDevices()), c.conflicting);
    EXPECT_EQ(helper.getDeviceAssignmentSummary(), c.summary);
  }
}

TEST(DeviceAssignment, MembersComeInDeviceListOrderOnceEach) {
  const DeviceList devices{device("C"), device("A"), device("B")};
  // The model has no groups, so the answer can only come from the MACs passed in and the device
  // list.
  DeviceAssignmentHelper helper(std::make_shared<DeviceGroups>(), devices);
  EXPECT_EQ(macsOf(helper.getFullDeviceInfo({"A", "C", "A", "Z"})), (Strings{"C", "A"}));
  EXPECT_TRUE(helper.getFullDeviceInfo({}).empty());
  // The very records of the list, not copies.
  EXPECT_EQ(helper.getFullDeviceInfo({"B"}).front(), devices[2]);
}

TEST(DeviceAssignment, RecordsWithoutATextMacAreUnassignedAndNeverConflict) {
  auto noMac = std::make_shared<DeviceRecord>(Json{{"name", "nameless"}});
  auto numberMac = std::make_shared<DeviceRecord>(Json{{"macAddress", 7}});
  const DeviceList devices{noMac, numberMac, device("A")};
  // A group listing "7" twice does not make the record with the number 7 its member.
  DeviceAssignmentHelper helper(groupsOf({{"A", "7", "7"}}), devices);
  EXPECT_EQ(helper.getUnassignedDevices(), (DeviceList{noMac, numberMac}));
  EXPECT_TRUE(helper.getConflictingDevices().empty());
  EXPECT_TRUE(helper.getFullDeviceInfo({"7"}).empty());
  // A is listed once and gives the 1; the two records without a text MAC give the 2.
  EXPECT_EQ(helper.getDeviceAssignmentSummary(), (DeviceAssignmentSummary{1, 2}));
  // A null model counts as one without groups.
  EXPECT_EQ(DeviceAssignmentHelper(nullptr, devices).getUnassignedDevices().size(), 3u);
}

}  // namespace
}  // namespace sv
