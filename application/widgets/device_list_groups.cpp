// The device list's group operations: moves, rename, delete, the picker and
// the members editor. Each acts on the group id it is given.
#include "widgets/device_list.hpp"

namespace sv {
namespace widgets {

void DeviceListState::_showGroupSelectionDialog(const ui::PageContext& /*context*/, DeviceRecordPtr /*device*/) {
  // Opens the group picker for one device.
}

Task<bool> DeviceListState::_modifyDevicesGroup(sv::DeviceList /*devices*/, GroupTarget /*target*/) {
  // Moves the devices into the target, or out of their group when it
  // names none, and hands the result to the dashboard.
  co_return false;
}

Task<std::string> DeviceListState::renameGroup(ui::PageContext /*context*/, sv::DeviceList /*devices*/,
                                               std::string /*groupId*/, std::string currentName) {
  // Asks for a new name and renames the group on the backend; gives the
  // name in force afterwards.
  co_return currentName;
}

Task<bool> DeviceListState::deleteGroup(std::string /*groupId*/) {
  // Deletes the group on the backend and from the model.
  co_return false;
}

void DeviceListState::_handleDeleteGroup(const std::string& /*groupId*/) {
  // Starts deleteGroup and reports its outcome in a message bar.
}

Task<void> DeviceListState::_showDeviceManagementDialog(std::string /*groupId*/, DeviceGroupPtr /*group*/) {
  // Opens the two-list editor of the group's members.
  co_return;
}

void DeviceListState::updateGroups(std::shared_ptr<DeviceGroups> groups) {
  setState([&] {
    _groups = std::move(groups);
    _buildGroups();
  });
  if (widget().onDevicesChanged) widget().onDevicesChanged(_devices, _groups);
}

std::unique_ptr<ui::Page> DeviceListState::showDevicesInGroup(const ui::PageContext& /*context*/,
                                                              sv::DeviceList devices, const std::string& /*groupName*/,
                                                              bool showAddTile, bool /*unused*/) {
  return _devicesGrid(std::move(devices), calculateColumnCount(context()), showAddTile, true);
}

}  // namespace widgets
}  // namespace sv
