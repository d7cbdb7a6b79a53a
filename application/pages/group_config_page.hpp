// The group configuration page: what the whole group plays and in which
// quality, its online count, its card, rename and delete. The device list
// builds it with its records and its own group operations as callbacks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/streams.hpp"

namespace sv {

class GroupConfigPage : public ui::Page {
 public:
  // Completes with the group's name afterwards (the old one when nothing
  // changed).
  using RenameGroup = std::function<Task<std::string>(ui::PageContext context, DeviceList members, std::string groupId,
                                                      std::string currentName)>;
  // The devices grid of a group: (context, devices, group name, add-tile
  // flag, a flag the grid does not read).
  using ShowDevicesInGroup = std::function<std::unique_ptr<ui::Page>(
      const ui::PageContext& context, DeviceList devices, const std::string& groupName, bool showAddTile, bool)>;
  // True exactly when the backend accepted the whole move.
  using MoveDevices = std::function<Task<bool>(DeviceList devices, GroupTarget target)>;
  // Completes once the backend has answered; true when the group is gone.
  using DeleteGroup = std::function<Task<bool>(std::string groupId)>;

  GroupConfigPage(DeviceList devices, std::shared_ptr<StreamCatalogue> streams, RenameGroup onRenameGroup,
                  ShowDevicesInGroup onShowDevicesInGroup, MoveDevices onMoveDevices, DeleteGroup onDeleteGroup,
                  std::string groupName, std::string userType, std::shared_ptr<DeviceGroups> groups,
                  std::string groupId, DeviceList allDevices, DeviceList groupDevices,
                  std::shared_ptr<DeviceLimits> deviceLimits)
      : devices(std::move(devices)),
        streams(std::move(streams)),
        onRenameGroup(std::move(onRenameGroup)),
        onShowDevicesInGroup(std::move(onShowDevicesInGroup)),
        onMoveDevices(std::move(onMoveDevices)),
        onDeleteGroup(std::move(onDeleteGroup)),
        groupName(std::move(groupName)),
        userType(std::move(userType)),
        groups(std::move(groups)),
        groupId(std::move(groupId)),
        allDevices(std::move(allDevices)),
        groupDevices(std::move(groupDevices)),
        deviceLimits(std::move(deviceLimits)) {}
  std::unique_ptr<ui::State> createState() override;

  DeviceList devices;  // the members as the device list knew them
  std::shared_ptr<StreamCatalogue> streams;
  RenameGroup onRenameGroup;
  ShowDevicesInGroup onShowDevicesInGroup;
  MoveDevices onMoveDevices;
  DeleteGroup onDeleteGroup;
  std::string groupName;
  std::string userType;
  std::shared_ptr<DeviceGroups> groups;  // shared with the device list
  std::string groupId;                   // "" when no group has that name
  DeviceList allDevices;
  DeviceList groupDevices;  // the members to fall back on when the id names no group
  std::shared_ptr<DeviceLimits> deviceLimits;
};

}  // namespace sv
