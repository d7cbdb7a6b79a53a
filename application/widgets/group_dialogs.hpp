// The dialogs that create and change groups from the groups page.
#pragma once

#include <functional>
#include <memory>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/device_assignment.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"

namespace sv {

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
