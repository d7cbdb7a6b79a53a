#include "widgets/group_dialogs.hpp"

namespace sv {

Task<void> GroupDialogs::showAddGroupDialog(ui::PageContext /*context*/, DeviceList /*offeredDevices*/,
                                            DeviceAssignmentSummary /*summary*/,
                                            std::shared_ptr<DeviceGroups> /*groups*/,
                                            GroupsUpdated /*onGroupsUpdated*/) {
  co_return;  // The dialog itself comes with the group operations.
}

}  // namespace sv
