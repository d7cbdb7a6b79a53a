// Which of the account's devices belong to which groups: the members of a
// MAC list, the devices in no group and the devices listed more than once.
// A calculator without state of its own; every answer is computed afresh
// from the groups and devices it was made with.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/devices.hpp"
#include "services/groups.hpp"

namespace sv {

struct DeviceAssignmentSummary {
  int assignedCount = 0;
  int unassignedCount = 0;
  bool operator==(const DeviceAssignmentSummary&) const = default;
};

class DeviceAssignmentHelper {
 public:
  // A null model counts as one without groups.
  DeviceAssignmentHelper(std::shared_ptr<const DeviceGroups> groups, DeviceList devices)
      : groups(std::move(groups)), devices(std::move(devices)) {}

  // The records whose "macAddress" is in `macs`, in device-list order (each
  // record once, however often its MAC is listed).
  DeviceList getFullDeviceInfo(const std::vector<std::string>& macs) const;
  // The records whose "macAddress" no group lists; a record without one is
  // among them.
  DeviceList getUnassignedDevices() const;
  // The records whose "macAddress" is listed more than once over all groups
  // (in two groups, or twice in one).
  DeviceList getConflictingDevices() const;
  // Conflicting devices count in neither figure.
  DeviceAssignmentSummary getDeviceAssignmentSummary() const;

  std::shared_ptr<const DeviceGroups> groups;
  DeviceList devices;
};

// A record's "macAddress" when it is a text; none otherwise.
const std::string* deviceMacOf(const DeviceRecord& device);

}  // namespace sv
