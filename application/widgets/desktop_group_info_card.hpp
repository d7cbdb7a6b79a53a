// The side card of one group on its configuration page: a normal view with
// three actions (the group's devices, managing them, deleting the group), a
// view of the member devices as the device list's grid, and the two-list
// members editor with its apply.
//
// The host keeps its card while the group's members and name stay as they
// are, so a rebuild of the host keeps the card's view and unsaved moves; a
// new card starts in its normal view. The member list and the group model
// are shared with the host and rewritten in place after a successful apply.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "widgets/templates/back_keys.hpp"

namespace sv {

class DeviceManagementEditor;

class DesktopGroupInfoCard : public ui::Page {
 public:
  using ShowDevicesGrid = std::function<std::unique_ptr<ui::Page>(
      const ui::PageContext& context, DeviceList devices, const std::string& groupName, bool showAddTile, bool)>;
  using Action = std::function<Task<void>()>;
  using MoveDevices = std::function<Task<bool>(DeviceList devices, GroupTarget target)>;

  DesktopGroupInfoCard(std::string groupName, std::string groupId, int deviceCount,
                       std::shared_ptr<DeviceList> groupDevices, DeviceList allDevices,
                       std::shared_ptr<DeviceGroups> groups, ShowDevicesGrid onShowDevicesGrid, Action onDeleteGroup,
                       MoveDevices onMoveDevices, Action onDevicesUpdated)
      : groupName(std::move(groupName)),
        groupId(std::move(groupId)),
        deviceCount(deviceCount),
        groupDevices(std::move(groupDevices)),
        allDevices(std::move(allDevices)),
        groups(std::move(groups)),
        onShowDevicesGrid(std::move(onShowDevicesGrid)),
        onDeleteGroup(std::move(onDeleteGroup)),
        onMoveDevices(std::move(onMoveDevices)),
        onDevicesUpdated(std::move(onDevicesUpdated)) {}
  std::unique_ptr<ui::State> createState() override;

  std::string groupName;
  std::string groupId;  // "" when the host found none
  int deviceCount;
  std::shared_ptr<DeviceList> groupDevices;  // shared with the host
  DeviceList allDevices;
  std::shared_ptr<DeviceGroups> groups;  // shared with the host, the device list and the dashboard
  ShowDevicesGrid onShowDevicesGrid;
  Action onDeleteGroup;
  MoveDevices onMoveDevices;
  Action onDevicesUpdated;
};

class DesktopGroupInfoCardState : public ui::StateOf<DesktopGroupInfoCard> {
 public:
  DesktopGroupInfoCardState();
  ~DesktopGroupInfoCardState() override;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  void _showDevicesGrid();
  void _goBackToDevicesInfo();
  void _showDeleteConfirmDialog();
  void _toggleDeviceManagement();
  void _goBackFromDeviceManagement();
  Task<void> _applyDeviceManagementChanges();
  void _updateLocalDeviceState(const DeviceList& inGroup);

  bool managementMode() const { return _managementMode; }
  bool devicesView() const { return _devicesView; }
  bool applying() const { return _applying; }
  int totalDevicesInGroup() const { return _totalDevicesInGroup; }
  DeviceManagementEditor* editor() const { return _editor; }
  const ui::PageHost* devicesGrid() const { return _grid.get(); }

 private:
  Gtk::Widget* _buildNormalView();
  Gtk::Widget* _buildSection(Gtk::Widget* icon, std::function<void()> onTap, Gtk::Label*& subtitle,
                             const std::string& label);
  Gtk::Widget* _buildDevicesView();
  Gtk::Widget* _buildDeviceManagementView();
  void _formLists();
  void _setApplyBusy(bool busy);
  void _addView(Gtk::Widget*& slot, Gtk::Widget* view);
  void _dropView(Gtk::Widget*& view);

  bool _managementMode = false;
  bool _devicesView = false;
  bool _applying = false;
  int _totalDevicesInGroup = 0;
  // The members the in-group list showed when it was formed: only they can
  // be taken out (a stored member without a device record is never shown).
  std::set<std::string> _shownMembers;
  Gtk::Stack _views;
  Gtk::Widget* _normalView = nullptr;
  Gtk::Widget* _devicesPage = nullptr;
  Gtk::Widget* _managementView = nullptr;
  int _viewCount = 0;
  Gtk::Label* _countLabel = nullptr;
  Gtk::Widget* _countSection = nullptr;
  Gtk::Widget* _manageSection = nullptr;
  BackKeys _backKeys;
  // The count under "Devices in group", drawn and in the section's description.
  void _showCount();
  DeviceManagementEditor* _editor = nullptr;
  Gtk::Button* _applyButton = nullptr;
  Gtk::Label* _applyLabel = nullptr;
  Gtk::Spinner* _applySpinner = nullptr;
  std::unique_ptr<ui::PageHost> _grid;
};

}  // namespace sv
