// The main page after sign-in: the app bar, the sidebar, a title bar with
// the grid/list switch, one of four pages (devices 0, groups 1, account 4,
// help 5) and the footer. It holds the account's devices, groups, stream
// catalogue and limits while it is shown, reloads devices and groups when
// the live-update channel reports a change made elsewhere, and sends the
// user back through the loading page after a long absence.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/subscription.hpp"
#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/refresh_targets.hpp"
#include "services/streams.hpp"

namespace sv {

namespace widgets {
class DeviceListState;
}

class DashboardPage : public ui::Page {
 public:
  // The records, the catalogue, the groups and the limits are shared with
  // the page that hands them over, not copied. `startThing`: the page shown
  // first (0 devices, 1 groups, 4 account, 5 help).
  DashboardPage(DeviceList devices, std::shared_ptr<StreamCatalogue> streams, std::shared_ptr<DeviceGroups> groups,
                std::string userType, int startThing, std::shared_ptr<DeviceLimits> deviceLimits)
      : devices(std::move(devices)),
        streams(std::move(streams)),
        groups(std::move(groups)),
        userType(std::move(userType)),
        startThing(startThing),
        deviceLimits(std::move(deviceLimits)) {}
  std::unique_ptr<ui::State> createState() override;

  DeviceList devices;
  std::shared_ptr<StreamCatalogue> streams;
  std::shared_ptr<DeviceGroups> groups;
  std::string userType;
  int startThing;
  std::shared_ptr<DeviceLimits> deviceLimits;
};

class DashboardPageState : public ui::StateOf<DashboardPage> {
 public:
  // A burst of live-update messages gives one reload this long after the
  // last of them, but never later than kReloadCapMs after the first.
  static constexpr std::int64_t kReloadDebounceMs = 500;
  static constexpr std::int64_t kReloadCapMs = 3000;
  static constexpr std::int64_t kReloadFadeMs = 150;
  static constexpr std::int64_t kFailedReloadBarMs = 3000;
  // Away this long (in whole seconds, more than 149) sends the user through
  // the loading page again.
  static constexpr std::int64_t kLongPauseSeconds = 150;

  DashboardPageState();
  ~DashboardPageState() override;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  static std::string _getPageTitle(int page);
  static std::string _getPageName(int page) { return _getPageTitle(page); }
  // The class that sizes the title for a window width: 25 px from 600 up,
  // 20 below, 15 below 400.
  static const char* titleSizeClass(int windowWidth);

  void _navigateToPage(int page);
  void _reload(int page);
  Task<void> reloadData(ui::PageContext context);
  // The refreshes that follow a browser streamer's launch; they outlive a
  // change between the devices and groups pages.
  void _refreshAfterStreamerLaunch();
  Task<void> _refreshesAfterStreamerLaunch();
  void _toggleView(int mode);
  void _toggleSidebar();

  // What tests look at.
  int currentThing() const { return _currentThing; }
  int view() const { return _view; }
  bool initialised() const { return _initialised; }
  const DeviceList& devices() const { return _devices; }
  const std::shared_ptr<DeviceGroups>& groups() const { return _groups; }
  const std::shared_ptr<ReplyOrder>& deviceReplies() const { return _deviceReplies; }
  // The device list of pages 0 and 1; nullptr on the other pages.
  widgets::DeviceListState* deviceList() const;

 private:
  std::unique_ptr<ui::Page> _makeAppBar() const;
  std::unique_ptr<ui::Page> _makeContent() const;
  void _mountContent();
  Gtk::Widget* _buildTitleBar();
  Gtk::Widget* _buildDisplaySwitch(bool devices);
  Gtk::Widget* _buildMainContent();
  void fillSlot(Gtk::Box& slot, Gtk::Widget& child, bool expand);
  Task<void> _startLiveUpdates();
  void _onMessage(const nlohmann::json& message);
  void _onDebounce();
  void _onLifecycle(int state);
  Task<void> _readStoredView();
  Task<void> _storeView(int mode);
  int _windowWidth() const;

  DeviceList _devices;
  std::shared_ptr<DeviceGroups> _groups;
  std::shared_ptr<StreamCatalogue> _streams;
  std::shared_ptr<DeviceLimits> _deviceLimits;
  int _currentThing = 0;
  int _view = 0;
  bool _initialised = false;
  bool _sidebarExpanded = false;
  int _widthClass = -1;
  // The reloads' device replies, in the order they arrive.
  std::shared_ptr<ReplyOrder> _deviceReplies = std::make_shared<ReplyOrder>();

  Subscription _messages;
  Subscription _lifecycle;
  Timer _debounce;
  std::optional<std::int64_t> _burstStartedAt;  // monotonic ms of a burst's first message
  RefreshTargets _pendingTargets;
  std::optional<std::int64_t> _pausedAt;  // monotonic ms

  // Once the display mode is known the frame stays: its slots get a new
  // sidebar, title bar and footer on each build, while the app bar and the
  // content (hundreds of tiles) are never taken out and put back, which
  // would unrealize and restyle all of them. Declared before the hosts so
  // that the hosts' widgets leave it before it goes.
  Gtk::Box _frame{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _middle{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box _sidebarSlot;
  Gtk::Box _main{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _titleSlot;
  Gtk::Box _bodySlot;
  Gtk::Box _footerSlot;
  // What the sidebar, the title bar and the footer in the slots were made
  // for (language, page, sizes, display mode).
  std::string _sidebarKey, _titleKey, _footerKey;

  ui::PageHost _appBar;
  // The device list (pages 0 and 1) or the account or help view; a new one
  // for every page.
  std::unique_ptr<ui::PageHost> _content;
  int _contentPage = -1;
};

}  // namespace sv
