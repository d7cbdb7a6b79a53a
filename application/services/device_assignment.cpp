/*
 * Answers assignment questions by counting how often the groups list each MAC and then filtering
 * the device list against that count. No listing means unassigned, more than one means
 * conflicting. The results share the record pointers and keep the device-list order.
 */
#include "services/device_assignment.hpp"

#include <unordered_map>
#include <unordered_set>

namespace sv {

namespace {

// How often each MAC is listed over the groups, walked as the model orders
// them (an id without a group adds nothing).
std::unordered_map<std::string, int> listings(const DeviceGroups* groups) {
  std::unordered_map<std::string, int> count;
  if (!groups) return count;
  for (const std::string& id : groups->getGroupIds())
    if (DeviceGroupPtr g = groups->getGroupById(id))
      for (const std::string& mac : g->devices) ++count[mac];
  return count;
}

}  // namespace

const std::string* deviceMacOf(const DeviceRecord& device) {
  auto it = device.find("macAddress");
  return it != device.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The list is turned into a set first, so repeated MACs collapse and each record needs just one
// lookup. Null records and those without a text MAC are skipped.
DeviceList DeviceAssignmentHelper::getFullDeviceInfo(const std::vector<std::string>& macs) const {
  const std::unordered_set<std::string> wanted(macs.begin(), macs.end());
  DeviceList out;
  for (const auto& d : devices)
    if (const std::string* mac = d ? deviceMacOf(*d) : nullptr; mac && wanted.count(*mac)) out.push_back(d);
  return out;
}

DeviceList DeviceAssignmentHelper::getUnassignedDevices() const {
  const auto listed = listings(groups.get());
  DeviceList out;
  for (const auto& d : devices) {
    if (!d) continue;
    const std::string* mac = deviceMacOf(*d);
    // Without a text MAC no group can refer to the record, so it counts as unassigned.
    if (!mac || !listed.count(*mac)) out.push_back(d);
  }
  return out;
}

DeviceList DeviceAssignmentHelper::getConflictingDevices() const {
  const auto listed = listings(groups.get());
  DeviceList out;
  for (const auto& d : devices) {
    const std::string* mac = d ? deviceMacOf(*d) : nullptr;
    if (!mac) continue;
    if (auto it = listed.find(*mac); it != listed.end() && it->second > 1) out.push_back(d);
  }
  return out;
}

DeviceAssignmentSummary DeviceAssignmentHelper::getDeviceAssignmentSummary() const {
  const int unassigned = static_cast<int>(getUnassignedDevices().size());
  const int conflicting = static_cast<int>(getConflictingDevices().size());
  // The two lists cannot overlap, as one needs no listing and the other at least two, so nothing
  // is subtracted twice: 5 devices with 1 unassigned and 1 conflicting give {3, 1}.
  return {static_cast<int>(devices.size()) - unassigned - conflicting, unassigned};
}

}  // namespace sv
