// The content of the dashboard's devices page (0) and groups page (1): its
// own sorted copy of the account's devices, with every record's "group"
// written from the group model, shown in the devices grid or the groups
// grid inside a scroll area that refreshes on an overshoot at its top edge
// or on F5. It is also where every device and group change of the
// dashboard goes through, and it opens the two configuration pages with
// its own operations as their callbacks.
//
// The dashboard keys it by page ("DeviceList-0", "DeviceList-1"): a change
// of page makes a new list, a redraw on the same page hands the list new
// inputs.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/streams.hpp"
#include "utils/text_places.hpp"

namespace sv {

// Writes into each record with a MAC the name of the first group (in the
// model's order) that lists it, or "" when none does; records without a
// MAC keep their "group".
void annotateDeviceGroups(const DeviceList& devices, const DeviceGroups& groups);

// The same a part at a time: the groups' names by MAC, looked up in one
// open-addressed table rather than a node per MAC, since a large account's
// groups list tens of thousands of them on every reload. It keeps the
// groups it read alive, so a group replaced in the model meanwhile leaves
// no name or MAC dangling.
class GroupNamesByMac {
 public:
  explicit GroupNamesByMac(const DeviceGroups& groups);
  // Annotates records [from, to) of `devices` as annotateDeviceGroups does.
  void annotate(const DeviceList& devices, std::size_t from, std::size_t to) const;

 private:
  std::vector<DeviceGroupPtr> groups_;
  std::vector<const std::string*> names_;  // by the place of the first group of a MAC
  TextPlaces places_;
};

// In a namespace of its own: `sv::DeviceList` is the list of device records.
namespace widgets {

class DeviceList : public ui::Page {
 public:
  using DevicesChanged = std::function<void(sv::DeviceList devices, std::shared_ptr<DeviceGroups> groups)>;
  using ReloadAction = std::function<Task<void>(ui::PageContext context, int unused)>;

  DeviceList(sv::DeviceList devices, std::shared_ptr<DeviceGroups> groups, std::shared_ptr<StreamCatalogue> streams,
             DevicesChanged onDevicesChanged, ReloadAction onReload, std::string userType, int currentPage,
             int viewMode, std::function<void()> onOpenAccount, long long dashboardStreamerLimit,
             long long dashboardBasicLimit, std::function<void()> onStreamerLaunched = {})
      : devices(std::move(devices)),
        groups(std::move(groups)),
        streams(std::move(streams)),
        onDevicesChanged(std::move(onDevicesChanged)),
        onReload(std::move(onReload)),
        userType(std::move(userType)),
        currentPage(currentPage),
        viewMode(viewMode),
        onOpenAccount(std::move(onOpenAccount)),
        dashboardStreamerLimit(dashboardStreamerLimit),
        dashboardBasicLimit(dashboardBasicLimit),
        onStreamerLaunched(std::move(onStreamerLaunched)) {}
  std::unique_ptr<ui::State> createState() override;

  // The key the dashboard gives the list of a page.
  static std::string keyFor(int page) { return "DeviceList-" + std::to_string(page); }

  sv::DeviceList devices;  // the dashboard's list: the records are shared
  std::shared_ptr<DeviceGroups> groups;
  std::shared_ptr<StreamCatalogue> streams;  // only handed on
  DevicesChanged onDevicesChanged;
  ReloadAction onReload;
  std::string userType;
  int currentPage;  // 0 devices, 1 groups
  int viewMode;     // 0 grid, 1 list
  std::function<void()> onOpenAccount;
  long long dashboardStreamerLimit;
  long long dashboardBasicLimit;
  // A browser streamer was opened from one of the list's grids. The
  // browser takes a while to register the new streamer, so the dashboard
  // refreshes its list after each of kStreamerRefreshDelaysMs, whichever
  // of its pages (and so which list) is shown by then.
  std::function<void()> onStreamerLaunched;
  static constexpr std::int64_t kStreamerRefreshDelaysMs[] = {12000, 24000};
};

class DeviceListState : public ui::StateOf<DeviceList> {
 public:
  DeviceListState();
  ~DeviceListState() override;

  void initState() override;
  Gtk::Widget* build() override;
  void didUpdateWidget(const ui::Page& oldPage) override;
  void dispose() override;

  // --- The rules the list is drawn by.
  void _buildGroups();
  // A sorted copy; `list` is left as it is. The sort keys and the order
  // they gave, kept between sorts: a list whose keys are those of the last
  // one, in the same places, takes its order without sorting.
  struct SortMemo {
    struct Key {
      bool connected;
      bool hasGroup;
      std::string group;
      std::string name;
      bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys;  // by place in the list sorted
    std::vector<std::size_t> order;
  };
  static sv::DeviceList _sortDevices(const sv::DeviceList& list, SortMemo* memo = nullptr);
  // A list longer than this is given its groups and sorted a slice per turn
  // of the main loop (the list shown stays until the new one is ready);
  // a shorter one at once.
  static constexpr std::size_t kPreparedAtOnce = 4000;
  // A list handed over is still being prepared.
  bool preparing() const { return _pendingDevices.has_value(); }
  // Whether a new device list can be ignored: same length, and every record
  // of `first` with a MAC matches the record of `second` with that MAC in
  // name, group, type and connection.
  static bool _devicesEqual(const sv::DeviceList& first, const sv::DeviceList& second);
  void updateDevices(const sv::DeviceList& list);
  // Shows `list` once it has its groups and its order: at once for a short
  // one, after its preparation in turns for a long one.
  void _takeDevices(const sv::DeviceList& list);
  // Ends a preparation still running at once, so that a change made now
  // works on the newest list.
  void _settle();
  static int columnCountForWidth(int width);
  int calculateColumnCount(const ui::PageContext& context) const;

  // --- Refresh, limits and the configuration pages.
  Task<void> _handleRefresh();
  Task<void> _loadDeviceLimits();
  void openConfigPage(const ui::PageContext& context, const std::string& macAddress, const std::string& name,
                      DeviceRecordPtr device);
  // Completes when the pushed page has left the stack.
  Task<void> openGroupConfigPage(ui::PageContext context, sv::DeviceList members,
                                 std::shared_ptr<StreamCatalogue> streams, std::string groupName, std::string groupId);
  void onOpenDevicesFromGroup(const ui::PageContext& context, const std::string& groupId, const std::string& groupName,
                              sv::DeviceList members);
  sv::DeviceList _getGroupOfDevice(const DeviceRecordPtr& device) const;

  // --- Device and group operations handed to the grids and the pages.
  Task<void> _checkDeviceLimits();
  Task<void> _handleDeviceDeletion(ui::PageContext context, DeviceRecordPtr device);
  void deviceOptionsMenu(const ui::PageContext& context, int index, DeviceRecordPtr device);
  // Group operations act on ids: two groups may share a name.
  void _showGroupSelectionDialog(const ui::PageContext& context, DeviceRecordPtr device);
  // True exactly when the backend accepted every request of the move;
  // sending nothing (busy, no devices, nothing to change) gives false.
  Task<bool> _modifyDevicesGroup(sv::DeviceList devices, GroupTarget target = {});
  // Gives the group's name afterwards.
  Task<std::string> renameGroup(ui::PageContext context, sv::DeviceList devices, std::string groupId,
                                std::string currentName);
  // Asks for the new name, then renames as the user's action of the group;
  // the dialog belongs to the list, the request to the application.
  void _renameGroupFromGrid(ui::PageContext context, std::string groupId, std::string currentName);
  // A name differs from the current one and is not blank (said on the page).
  bool _acceptableGroupName(const ui::PageContext& context, const std::string& currentName, const std::string& newName);
  // Sends the rename and keeps the shared groups; safe to outlive the list.
  // Gives the group's name afterwards. A rename taken while the view behind
  // `context` (the caller's) is out of sight is told on the page shown.
  Task<std::string> _renameGroupOnBackend(ui::PageContext context, std::string groupId, std::string currentName,
                                          std::string newName);
  // Completes once the DELETE is answered; true when the group is gone.
  Task<bool> deleteGroup(std::string groupId);
  void _handleDeleteGroup(const std::string& groupId);
  void updateGroups(std::shared_ptr<DeviceGroups> groups);
  Task<void> _showDeviceManagementDialog(std::string groupId, DeviceGroupPtr group);
  // The key a change of a group's members runs under (ui::runUserAction),
  // from the members dialog or the group's card.
  static std::string membersKey(const std::string& groupId);
  std::unique_ptr<ui::Page> showDevicesInGroup(const ui::PageContext& context, sv::DeviceList devices,
                                               const std::string& groupName, bool showAddTile, bool unused);

  // --- Device operations: the options menu, rename, delete and the
  // over-limit dialog (device_list_devices.cpp).
  void editDevice(const ui::PageContext& context, int index, DeviceRecordPtr device);
  // Sends the records' changes and takes over the accepted ones. True when
  // every record was accepted; nothing is sent (false) while another change
  // runs or without a stored token.
  Task<bool> _applyDeviceChanges(sv::DeviceList records);
  void _showDeleteDeviceConfirmation(const ui::PageContext& context, DeviceRecordPtr device);
  // The key a device's deletion runs under (ui::runUserAction), from the
  // menu or the over-limit dialog; the device's page uses the same.
  static std::string deleteKey(const DeviceRecord& device);
  void _showRemoveFromGroupConfirmation(const ui::PageContext& context, DeviceRecordPtr device);
  Task<void> _showOverLimitDialog(int count, bool isStreamer, long long limit);

  // --- What tests and the dashboard look at.
  const sv::DeviceList& devices() const { return _devices; }
  const std::shared_ptr<DeviceGroups>& groups() const { return _groups; }
  long long streamerLimit() const { return _streamerLimit; }
  long long basicLimit() const { return _basicLimit; }
  bool refreshing() const { return _refreshing; }
  bool busy() const { return _busy; }
  // The grid's part: its inputs and its state.
  const ui::PageHost& gridHost() const { return _grid; }
  // The scroll area the grid sits in (pages 0 and 1).
  ui::ScrollArea& gridScroller() { return *_scroller; }
  // What an overshoot at the top edge and F5 start: one refresh at a time,
  // with the indicator shown while it runs.
  void startRefresh();

 private:
  std::string _scrollKey() const { return widget().currentPage == 1 ? "groups" : "devices"; }
  std::unique_ptr<ui::Page> _gridPage();
  // The devices grid with this list's actions behind its tiles.
  std::unique_ptr<ui::Page> _devicesGrid(sv::DeviceList devices, int columns, bool showAddTile, bool inGroupView);
  Task<void> _runRefresh();
  Gtk::Widget* _buildRefreshIndicator();
  void _afterNextFrame(std::function<void()> fn);

  // --- Group operations (device_list_groups.cpp).
  // The groups the picker offers: id and name of each group with a name,
  // in stored order.
  static std::vector<std::pair<std::string, std::string>> _getDeviceGroups(const DeviceGroups& groups);
  // The end of every move that got past its first check: regroup, redraw
  // and hand the result to the dashboard.
  void _afterGroupChange();
  // The members dialog's apply: sends the differences one request at a
  // time, reports the outcome, and closes the dialog once it is done.
  // True when every request was accepted.
  Task<bool> _applyDeviceManagement(std::string groupId, DeviceGroupPtr group, std::vector<std::string> startMembers,
                                    std::vector<std::string> editedMembers, std::function<void()> closeDialog);

  // The view behind `context` is still there and on top: an outcome it
  // shows itself needs no bar.
  static bool _inSight(const ui::PageContext& context);

  // --- Device operations.
  Task<void> _renameDevice(ui::PageContext context, DeviceRecordPtr device, std::string newName);
  // A row's delete in the over-limit dialog: the question, the deletion,
  // the dialog redrawn, and closed once the kind fits its limit.
  Task<void> _deleteFromOverLimitDialog(std::weak_ptr<ui::DialogHandle> dialog, bool isStreamer, long long limit,
                                        DeviceRecordPtr device);
  // The deletion itself, as the user's action: it outlives the list and
  // the dialog, and recounts the dialog when both are still there.
  static Task<void> _deleteThenRecount(DeviceListState* self, AliveToken alive, std::weak_ptr<ui::DialogHandle> dialog,
                                       bool isStreamer, long long limit, ui::PageContext context,
                                       DeviceRecordPtr device);
  sv::DeviceList _devicesOfKind(bool streamers) const;

  // Starts preparing `list` in turns, superseding one that runs.
  void _startPreparing(const sv::DeviceList& list);
  Task<void> _prepareInTurns(sv::DeviceList list, std::shared_ptr<DeviceGroups> groups, std::uint64_t preparation);

  sv::DeviceList _devices;
  std::unique_ptr<SortMemo> _sortMemo;
  // The newest list handed over while it is prepared in turns; each new
  // start or settling counts up, which ends the preparation running.
  std::optional<sv::DeviceList> _pendingDevices;
  std::uint64_t _preparations = 0;
  // A limit check came while a list was prepared: it runs on that list.
  bool _checkWhenPrepared = false;
  std::shared_ptr<DeviceGroups> _groups;
  bool _busy = false;
  long long _streamerLimit = 0;
  long long _basicLimit = 0;
  bool _refreshing = false;
  int _columns = 1;
  ui::ScrollArea* _scroller = nullptr;  // one of the state's scroll areas
  // Holds the scroller and the refresh indicator for the list's whole life:
  // each build hands back this same overlay, so the grid inside is never
  // taken out of the window and put back (which would restyle every tile).
  Gtk::Overlay _frame;
  Gtk::Widget* _indicator = nullptr;  // made on the first refresh, then shown or hidden
  // The grid of the page: mounted on the first build, then updated.
  ui::PageHost _grid;
};

}  // namespace widgets
}  // namespace sv
