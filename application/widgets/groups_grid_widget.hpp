// The account's groups as tiles or rows, always ended by the add-group
// tile. The device list supplies the data and every action; nothing here
// talks to the backend.
//
// A stateful part like the devices grid: the host mounts it once in a
// ui::PageHost and hands each new set of inputs to update(). It does not
// scroll; the host packs it into its scroll area.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"

namespace sv {

class GroupsGridWidget : public ui::Page {
 public:
  // Group actions carry the tile's id beside the name: two groups may share
  // a name.
  using RenameAction = std::function<void(const ui::PageContext& context, DeviceList members,
                                          const std::string& groupId, const std::string& groupName)>;
  using ManageDevicesAction =
      std::function<void(const ui::PageContext& context, const std::string& groupId, DeviceGroupPtr group)>;
  using DeleteAction = std::function<void(const ui::PageContext& context, const std::string& groupId)>;
  using GroupsUpdatedAction = std::function<void(std::shared_ptr<DeviceGroups> groups)>;
  using OpenGroupAction = std::function<void(const ui::PageContext& context, const std::string& groupId,
                                             const std::string& groupName, DeviceList members)>;

  GroupsGridWidget(std::shared_ptr<DeviceGroups> groups, DeviceList devices, int columnCount, RenameAction onRename,
                   ManageDevicesAction onManageDevices, DeleteAction onDelete, GroupsUpdatedAction onGroupsUpdated,
                   OpenGroupAction onOpenGroup, int displayMode)
      : groups(std::move(groups)),
        devices(std::move(devices)),
        columnCount(columnCount),
        onRename(std::move(onRename)),
        onManageDevices(std::move(onManageDevices)),
        onDelete(std::move(onDelete)),
        onGroupsUpdated(std::move(onGroupsUpdated)),
        onOpenGroup(std::move(onOpenGroup)),
        displayMode(displayMode) {}
  std::unique_ptr<ui::State> createState() override;

  std::shared_ptr<DeviceGroups> groups;  // shared with the dashboard, not copied
  DeviceList devices;
  int columnCount;
  RenameAction onRename;
  ManageDevicesAction onManageDevices;
  DeleteAction onDelete;
  GroupsUpdatedAction onGroupsUpdated;
  OpenGroupAction onOpenGroup;
  int displayMode;  // 1 list, anything else grid
};

}  // namespace sv
