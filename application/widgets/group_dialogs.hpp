// The dialogs that create and change groups from the groups page.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/device_assignment.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"

namespace sv {

// The create-group dialog's summary lines: a count and its noun in the form
// the count needs ("1 device already in a group", "5 urządzeń można dodać").
enum class GroupDialogCount { inGroups, availableToAdd };
std::string groupDialogCountLine(long long count, GroupDialogCount kind);

class GroupDialogs {
 public:
  using GroupsUpdated = std::function<void(std::shared_ptr<DeviceGroups> groups)>;

  // The create-group dialog: a name and, optionally, some of the offered
  // devices (those in no group yet). A created group goes into `groups`,
  // which is then handed to `onGroupsUpdated`. Completes when it has closed.
  static Task<void> showAddGroupDialog(ui::PageContext context, DeviceList offeredDevices,
                                       DeviceAssignmentSummary summary, std::shared_ptr<DeviceGroups> groups,
                                       GroupsUpdated onGroupsUpdated);
};

}  // namespace sv
