/*
 * Keeps one set of devices, groups and limits for the signed-in user, hands it to whichever
 * content is mounted and takes changes back through callbacks that set the state again. build()
 * shows a spinner until the stored display mode has been read, then keeps one lasting frame and
 * refills the sidebar, title and footer slots only when their key strings change.
 * _navigateToPage() switches among pages 0, 1 and 4 inside this state, while _reload() replaces
 * the whole page. Live-update messages are gathered by a timer that ends in reloadData(), which
 * also serves the device list's refresh. The loads take an alive token before they wait and test
 * it afterwards.
 */
#include "pages/dashboard_page.hpp"

#include <algorithm>

#include "app/navigation.hpp"
#include "pages/customer_help_page_content.hpp"
#include "pages/user_page_content.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/lifecycle.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"
#include "services/api_client.hpp"
#include "services/live_updates.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"
#include "translations/translation.hpp"
#include "widgets/custom_app_bar.hpp"
#include "widgets/device_list.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/sidebar.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr const char* kMainKey = "dashboard-main";
constexpr int kTitleBarHeight = 50;
// Records given their groups and compared with the shown ones per turn of
// the main loop.
constexpr std::size_t kKeptPerTurn = 2000;

bool isDevicesOrGroups(int page) { return page == 0 || page == 1; }
// Both the page left and the page entered must pass this for a switch within the same state. 5
// does not, so going to or from help makes a new DashboardPage.
bool changesInPlace(int page) { return page == 0 || page == 1 || page == 4; }

// Window width classes that change the title bar: below 400, below 600, wider.
int widthClassOf(int width) { return width < 400 ? 0 : width < 600 ? 1 : 2; }

// A null pointer, a value that is not a JSON object and an absent key all give 0.
long long limitOf(const std::shared_ptr<DeviceLimits>& limits, const char* key) {
  if (!limits || !limits->is_object()) return 0;
  auto it = limits->find(key);
  return it == limits->end() ? 0 : DeviceService::_asInt(*it);
}

std::string joined(const RefreshTargets& targets) {
  std::string out;
  for (const auto& t : targets) out += (out.empty() ? "" : ",") + t;
  return out;
}

// Finished at once: it gives the device list something to await when the state behind its refresh
// callback is gone.
Task<void> nothing() { co_return; }

using GroupsOutcome = Outcome<std::shared_ptr<DeviceGroups>>;

// Fetches the groups into `box` and wakes whoever waits in `waiter` by then.
Task<void> fetchGroupsInto(std::shared_ptr<GroupsOutcome> box,
                           std::shared_ptr<std::shared_ptr<Completion<Unit>>> waiter) {
  // An error is kept in the box like a value, so a failed fetch still reaches the wake-up below.
  // The waiter is looked at only afterwards: while nobody waits its inner pointer is null, and the
  // reader finds the box done instead.
  co_await captureOutcome<std::shared_ptr<DeviceGroups>>(GroupsService::getGroups(), box);
  if (*waiter) (*waiter)->complete(Unit{});
}

}  // namespace

std::unique_ptr<ui::State> DashboardPage::createState() { return std::make_unique<DashboardPageState>(); }

DashboardPageState::DashboardPageState() = default;
DashboardPageState::~DashboardPageState() = default;

std::string DashboardPageState::_getPageTitle(int page) {
  switch (page) {
    case 0:
      return AppTranslations::t("Dashboard.devices");
    case 1:
      return AppTranslations::t("Dashboard.groups");
    case 4:
      return AppTranslations::t("UserPage.title");
    case 5:
      return AppTranslations::t("FAQ.help");
    default:
      return AppTranslations::t("Dashboard.dashboard");
  }
}

// The bounds must stay those of widthClassOf(), whose result decides when the title bar is made
// again: 399 is narrow, 400 medium, 600 wide.
const char* DashboardPageState::titleSizeClass(int windowWidth) {
  return windowWidth < 400 ? "sv-dash-title-narrow" : windowWidth < 600 ? "sv-dash-title-medium" : "sv-dash-title-wide";
}

// Goes by _contentPage and not _currentThing, because the two differ between a change of page and
// the build that mounts the new content.
widgets::DeviceListState* DashboardPageState::deviceList() const {
  if (!_content || !isDevicesOrGroups(_contentPage)) return nullptr;
  return dynamic_cast<widgets::DeviceListState*>(_content->state());
}

// ---------------------------------------------------------------------------
// Life

void DashboardPageState::initState() {
  const auto& page = widget();
  _devices = page.devices;
  _streams = page.streams;
  // _groups is dereferenced below and in reloadData(), so a page made without groups starts with a
  // default object instead of null.
  _groups = page.groups ? page.groups : std::make_shared<DeviceGroups>();
  _deviceLimits = page.deviceLimits;
  _currentThing = page.startThing;
  // A long list gets its groups' names from the device list, a slice per
  // turn, before it is shown.
  if (_devices.size() <= widgets::DeviceListState::kPreparedAtOnce) annotateDeviceGroups(_devices, *_groups);

  spawn(_startLiveUpdates(), "live updates");
  const AliveToken alive = aliveToken();
  _lifecycle = ui::Lifecycle::instance().subscribe([this, alive](ui::AppLifecycleState state) {
    if (isAlive(alive)) _onLifecycle(static_cast<int>(state));
  });

  // Set before the handler is connected, so the first allocation causes a rebuild only if the
  // class really differs.
  _widthClass = widthClassOf(_windowWidth());
  if (Gtk::Window* window = context().window()) {
    // A resize brings many allocations, but only crossing 400 or 600 sets the state: going from
    // 590 to 610 turns class 1 into 2, and 610 to 900 changes nothing.
    own(window->signal_size_allocate().connect([this](Gtk::Allocation&) {
      const int cls = widthClassOf(_windowWidth());
      if (cls != _widthClass) setState([&] { _widthClass = cls; });
    }));
  }

  _appBar.mount(_makeAppBar(), context());
  spawn(_readStoredView(), "stored view");
}

// Lets go of whatever could still start a reload: the message and lifecycle subscriptions and the
// waiting debounce, together with the burst it was gathering.
void DashboardPageState::dispose() {
  _messages.reset();
  _lifecycle.reset();
  _debounce.cancel();
  _burstStartedAt.reset();
  _pendingTargets = RefreshTargets();
}

// Without a window the width is 0, which falls in the narrowest class.
int DashboardPageState::_windowWidth() const {
  int width = 0, height = 0;
  if (Gtk::Window* w = window()) w->get_size(width, height);
  return width;
}

Task<void> DashboardPageState::_readStoredView() {
  const AliveToken alive = aliveToken();
  std::optional<long long> stored = co_await Storage::getIntFromStorage("view");
  if (!isAlive(alive)) co_return;
  // Nothing stored counts as 0, the grid. The mode and _initialised are set in one step, so the
  // first build past the spinner already knows the mode.
  setState([&] {
    _view = static_cast<int>(stored.value_or(0));
    _initialised = true;
  });
}

// ---------------------------------------------------------------------------
// Layout

std::unique_ptr<ui::Page> DashboardPageState::_makeAppBar() const {
  const int page = _currentThing;
  const AliveToken alive = aliveToken();
  // The method is const but its callbacks change the state, hence the cast. Each callback tests
  // the token before it uses `self`.
  auto* self = const_cast<DashboardPageState*>(this);
  return std::make_unique<CustomAppBar>(
      isDevicesOrGroups(page), page == 4, page == 5,
      [self, alive] {
        if (isAlive(alive)) self->_reload(5);
      },
      [self, alive] {
        if (isAlive(alive)) self->_reload(4);
      });
}

std::unique_ptr<ui::Page> DashboardPageState::_makeContent() const {
  const int page = _currentThing;
  // The account and help views take nothing from this state, so they are made once per mount. A
  // device list is made again on later builds to carry the current data into the mounted one.
  if (page == 4) return std::make_unique<UserPageContent>();
  if (page == 5) return std::make_unique<CustomerHelpPageContent>();
  if (!isDevicesOrGroups(page)) return nullptr;
  const AliveToken alive = aliveToken();
  auto* self = const_cast<DashboardPageState*>(this);
  return std::make_unique<widgets::DeviceList>(
      _devices, _groups, _streams,
      [self, alive](DeviceList devices, std::shared_ptr<DeviceGroups> groups) {
        if (!isAlive(alive)) return;
        self->setState([&] {
          // Copies the list, not the records, which stay shared.
          self->_devices = DeviceList(devices.begin(), devices.end());
          self->_groups = std::move(groups);
        });
      },
      [self, alive](ui::PageContext ctx, int) { return isAlive(alive) ? self->reloadData(std::move(ctx)) : nothing(); },
      widget().userType, page, _view,
      [self, alive] {
        if (isAlive(alive)) self->_navigateToPage(4);
      },
      limitOf(_deviceLimits, "streamer_devices"), limitOf(_deviceLimits, "basic_devices"),
      [self, alive] {
        if (isAlive(alive)) self->_refreshAfterStreamerLaunch();
      });
}

void DashboardPageState::_mountContent() {
  if (_content) {
    // The widget leaves the frame before its host is given up. The host is destroyed later and not
    // here, since the switch may have been started by a callback of this very content, such as the
    // device list's way to page 4.
    letGo(_content->widget());
    ui::PageHost::destroyLater(std::move(_content));
  }
  // Noted even when no view is made, as for page 2. _content then stays empty and
  // _buildMainContent() falls back to its label.
  _contentPage = _currentThing;
  std::unique_ptr<ui::Page> view = _makeContent();
  if (!view) return;
  _content = std::make_unique<ui::PageHost>();
  _content->mount(std::move(view), context());
}

void DashboardPageState::fillSlot(Gtk::Box& slot, Gtk::Widget& child, bool expand) {
  // The content's host widget has left by now (letGo); what remains was
  // made for one build.
  ui::dropChildren(slot, &child);
  // GTK refuses to pack a widget that already has a parent, so a child that is in this slot stays
  // as it is.
  if (child.get_parent() != &slot) slot.pack_start(child, expand ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
}

Gtk::Widget* DashboardPageState::build() {
  if (!_initialised) {
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    root->set_name("dashboard-page");
    root->pack_start(reuse(_appBar.widget()), Gtk::PACK_SHRINK);
    auto* page = Gtk::manage(new Gtk::EventBox());
    page->get_style_context()->add_class("sv-dash-loading");
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(36, 36);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    spinner->start();
    page->add(*spinner);
    root->pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
    return root;
  }

  // Assembles the frame on the first build after the spinner; later builds find _middle in place
  // and skip this.
  if (_middle.get_parent() != &_frame) {
    _frame.set_name("dashboard-page");
    _frame.pack_start(_middle, Gtk::PACK_EXPAND_WIDGET);
    _frame.pack_start(_footerSlot, Gtk::PACK_SHRINK);
    _middle.pack_start(_sidebarSlot, Gtk::PACK_SHRINK);
    _middle.pack_start(_main, Gtk::PACK_EXPAND_WIDGET);
    _main.pack_start(_titleSlot, Gtk::PACK_SHRINK);
    _main.pack_start(_bodySlot, Gtk::PACK_EXPAND_WIDGET);
  }
  // The app bar still sits in the spinner's view when the frame is first used. It is packed after
  // _middle and the footer slot, so it has to be moved to the top.
  if (_appBar.widget().get_parent() != &_frame) {
    _frame.pack_start(reuse(_appBar.widget()), Gtk::PACK_SHRINK);
    _frame.reorder_child(_appBar.widget(), 0);
  }

  // Each part of the frame is made again only when what it shows changed,
  // so a reload of the data touches nothing but the content.
  const std::string language = AppTranslations::currentLocale().value_or("");
  // For example "en|0|4" for a collapsed sidebar on the account page. Whatever else the sidebar
  // comes to show must be added here, or it would go stale.
  const std::string sidebarKey =
      language + '|' + std::to_string(_sidebarExpanded) + '|' + std::to_string(_currentThing);
  if (sidebarKey != _sidebarKey || _sidebarSlot.get_children().empty()) {
    _sidebarKey = sidebarKey;
    fillSlot(_sidebarSlot,
             *Gtk::manage(new Sidebar(
                 context(), _sidebarExpanded, [this] { _toggleSidebar(); }, _currentThing, "user",
                 [this](const ui::PageContext&, const std::string&, int page) { _navigateToPage(page); })),
             false);
  }
  // The width class and the display mode count here because the title's size and the switch's
  // buttons depend on them; the sidebar is left alone when they change.
  const std::string titleKey =
      language + '|' + std::to_string(_currentThing) + '|' + std::to_string(_widthClass) + '|' + std::to_string(_view);
  if (titleKey != _titleKey || _titleSlot.get_children().empty()) {
    _titleKey = titleKey;
    fillSlot(_titleSlot, *_buildTitleBar(), true);
  }
  Gtk::Widget& body = *_buildMainContent();
  if (body.get_parent() != &_bodySlot) fillSlot(_bodySlot, body, true);
  if (language != _footerKey || _footerSlot.get_children().empty()) {
    _footerKey = language;
    fillSlot(_footerSlot, *Gtk::manage(new FooterWidget(context())), true);
  }
  return &_frame;
}

Gtk::Widget* DashboardPageState::_buildTitleBar() {
  // The devices page is marked by the green, the others by the brand blue.
  const bool devices = _currentThing == 0;
  auto* bar = Gtk::manage(new Gtk::EventBox());
  bar->set_name("dashboard-title-bar");
  bar->set_size_request(-1, kTitleBarHeight);
  ui::addClasses(*bar, "sv-dash-title-bar");
  ui::switchClass(*bar, devices, "sv-dash-on-devices");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_margin_start(16);
  row->set_margin_end(16);
  bar->add(*row);

  auto* title = ui::makeLabel(_getPageTitle(_currentThing), "sv-dash-title");
  ui::addClasses(*title, titleSizeClass(_windowWidth()));
  title->set_halign(Gtk::ALIGN_START);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  if (isDevicesOrGroups(_currentThing)) {
    row->pack_end(*_buildDisplaySwitch(devices), Gtk::PACK_SHRINK);
  } else if (_currentThing == 4 || _currentThing == 5) {
    row->pack_end(*Gtk::manage(new Gtk::Box()), Gtk::PACK_SHRINK);
  }
  return bar;
}

Gtk::Widget* DashboardPageState::_buildDisplaySwitch(bool devices) {
  const std::string listName = AppTranslations::tOr("Dashboard.listView", "List view");
  const std::string gridName = AppTranslations::tOr("Dashboard.gridView", "Grid view");
  // `mode` is what a click stores, 1 for the list and 0 for the grid, and it also picks the icon
  // and the accessible name. `active` changes the styling only.
  auto button = [&](int mode, bool active) {
    auto* b = Gtk::manage(new Gtk::Button());
    b->set_relief(Gtk::RELIEF_NONE);
    b->set_valign(Gtk::ALIGN_CENTER);
    b->set_image(*ui::themeIcon(mode == 1 ? "view-list-symbolic" : "view-grid-symbolic", 18,
                                active ? "sv-dash-view-icon-active" : "sv-dash-view-icon"));
    ui::nameControl(*b, mode == 1 ? listName : gridName);
    ui::addClasses(*b, "sv-dash-view-button");
    ui::switchClass(*b, active, "sv-dash-view-button-active");
    ui::switchClass(*b, devices, "sv-dash-on-devices");
    b->signal_clicked().connect([this, mode] { _toggleView(mode); });
    return b;
  };
  const bool list = _view == 1;
  auto* frame = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  frame->set_name("display-switch");
  frame->set_valign(Gtk::ALIGN_CENTER);
  ui::addClasses(*frame, "sv-dash-view-switch");
  ui::switchClass(*frame, devices, "sv-dash-on-devices");
  if (_widthClass >= 2) {
    Gtk::Button* toList = button(1, list);
    Gtk::Button* toGrid = button(0, !list);
    // Side by side, the two are one choice: the shown view's is checked.
    for (Gtk::Button* b : {toList, toGrid}) {
      // GTK presents a plain button as a push button, so the role and the states are set by hand
      // for assistive tools to report a choice.
      b->get_accessible()->set_role(Atk::ROLE_TOGGLE_BUTTON);
      ui::keepAccessibleState(*b, ATK_STATE_CHECKABLE);
      // With the list shown, toList gives true == true and is checked, while toGrid gives false ==
      // true and is not. With the grid shown, toGrid gives false == false and is the checked one.
      ui::keepAccessibleState(*b, ATK_STATE_CHECKED, (b == toList) == list);
    }
    // The shown mode's button and the narrow one stand for the same switch
    // when the width changes under the keyboard.
    ui::setFocusKey(list ? *toList : *toGrid, "display-switch");
    frame->pack_start(*toList, Gtk::PACK_SHRINK);
    frame->pack_start(*toGrid, Gtk::PACK_SHRINK);
  } else {
    // One button that leads to the other mode, whatever its name says now.
    Gtk::Button* other = button(list ? 0 : 1, false);
    ui::setFocusKey(*other, "display-switch");
    frame->pack_start(*other, Gtk::PACK_SHRINK);
  }
  return frame;
}

Gtk::Widget* DashboardPageState::_buildMainContent() {
  // A change of page mounts a new host. On the same page a device list is updated in place with
  // the current data, while the account and help views are not touched.
  if (!_content || _contentPage != _currentThing) {
    _mountContent();
  } else if (isDevicesOrGroups(_currentThing)) {
    _content->update(_makeContent());
  }
  if (_content) {
    // Already in its place: left there, so its tiles stay realized.
    if (_content->widget().get_parent() == &_bodySlot) return &_content->widget();
    return &reuse(_content->widget());
  }
  auto* unknown = Gtk::manage(new Gtk::Label("Unknown page"));
  unknown->set_halign(Gtk::ALIGN_CENTER);
  unknown->set_valign(Gtk::ALIGN_CENTER);
  return unknown;
}

// ---------------------------------------------------------------------------
// Navigation and display mode

void DashboardPageState::_toggleSidebar() {
  setState([this] { _sidebarExpanded = !_sidebarExpanded; });
}

void DashboardPageState::_navigateToPage(int page) {
  if (!mounted()) return;
  if (changesInPlace(page) && changesInPlace(_currentThing)) {
    // The keyboard goes to the new view's content unless the user is in
    // the sidebar or the top bar, which stay.
    Gtk::Window* win = window();
    Gtk::Widget* focus = win ? win->get_focus() : nullptr;
    // Read before setState(), since the rebuild it asks for refills the slots and can take the
    // focused widget away.
    const bool staysBeside = focus && (focus->is_ancestor(_sidebarSlot) || focus->is_ancestor(_appBar.widget()));
    const bool changed = page != _currentThing;
    setState([&] { _currentThing = page; });
    // build() does not renew the app bar, so it is told of the new page here, after _currentThing
    // has changed, because _makeAppBar() reads it.
    _appBar.update(_makeAppBar());
    if (changed && !staysBeside) {
      ui::setFocusKey(_main, kMainKey);
      moveFocusTo(kMainKey);
    }
    return;
  }
  _reload(page);
}

void DashboardPageState::_reload(int page) {
  if (page == _currentThing) {
    devLog("Already on page " + std::to_string(page) + " - skipping navigation");
    return;
  }
  // The new page gets the data as it stands now, including what was reloaded since this page was
  // opened. Its display mode is not handed over: the new state reads it from storage.
  if (auto* nav = navigator())
    nav->replace(context(),
                 std::make_unique<DashboardPage>(_devices, _streams, _groups, widget().userType, page, _deviceLimits),
                 static_cast<unsigned>(kReloadFadeMs));
}

void DashboardPageState::_toggleView(int mode) { spawn(_storeView(mode), "toggle view"); }

Task<void> DashboardPageState::_storeView(int mode) {
  const AliveToken alive = aliveToken();
  std::optional<std::string> failure;
  try {
    // Stored first and shown only when that succeeded, so a failed write leaves the old view up
    // and a line in the log.
    co_await Storage::saveIntInStorage("view", mode);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    devLog("Error toggling view: " + *failure);
    co_return;
  }
  // Pressing the button of the mode already shown writes the value again but causes no rebuild.
  if (!isAlive(alive) || mode == _view) co_return;
  setState([&] { _view = mode; });
}

// ---------------------------------------------------------------------------
// Reloading devices and groups

Task<void> DashboardPageState::reloadData(ui::PageContext ctx) {
  const AliveToken alive = aliveToken();
  // The device list passes a context of its own, so a living state is not enough: the way back
  // through the loading page and the error bar are both held back once that context is no longer
  // shown.
  auto shown = [&] { return isAlive(alive) && ctx.isShown(); };
  std::exception_ptr failure;
  try {
    std::optional<std::string> token = co_await Storage::getFromStorage("access_token");
    if (!token || token->empty()) {
      if (shown()) reload(ctx);
      co_return;
    }
    if (!isAlive(alive)) co_return;

    // Devices and groups at the same time: the groups in a task of their
    // own, the devices here.
    auto groupsBox = std::make_shared<GroupsOutcome>();
    // The outer pointer is shared with the task from the start, and the inner one is filled only
    // if this coroutine has to wait. That way the task can find a waiter registered after it
    // began.
    auto groupsWaiter = std::make_shared<std::shared_ptr<Completion<Unit>>>();
    scope().spawn(fetchGroupsInto(groupsBox, groupsWaiter), "reload groups");
    DeviceService service(std::make_shared<ApiClient>());
    ResponseGet reply;
    std::exception_ptr devicesError;
    // Held by the coroutine itself, so the order outlives the state if the page goes while the
    // request is under way.
    const std::shared_ptr<ReplyOrder> order = _deviceReplies;
    try {
      Task<ResponseGet> fetching = service.getDevices(*token, order);
      reply = co_await fetching;
    } catch (...) {
      // Kept instead of passed on, so that the groups are waited for in either case and both
      // results are judged together below.
      devicesError = std::current_exception();
    }
    // If the groups came first, their task has already looked for a waiter and will not do so
    // again; waiting now would never end.
    if (!groupsBox->done) {
      CompletionAwaiter<Unit> groupsDone([groupsWaiter](std::shared_ptr<Completion<Unit>> c) { *groupsWaiter = c; });
      co_await groupsDone;
    }
    if (!isAlive(alive)) co_return;
    // A reply that arrived later has been (or is being) taken instead.
    if (!devicesError && (reply.superseded || !order->latest(reply.turn))) co_return;

    // An error on either side or a 401 leads back through the loading page. Another status, such
    // as 500, is thrown to the handler below: the shown data stays and an error bar appears.
    if (devicesError || groupsBox->error || reply.statusCode == 401) {
      if (devicesError) devLog("Error reloading devices: " + describeError(devicesError));
      if (groupsBox->error) devLog("Error reloading groups: " + describeError(groupsBox->error));
      if (shown()) reload(ctx);
      co_return;
    }
    if (reply.statusCode != 200) throw std::runtime_error("devices status " + std::to_string(reply.statusCode));

    // A fetch can succeed without giving any groups. The ones held now are used then, as `groups`
    // is dereferenced for the names.
    std::shared_ptr<DeviceGroups> fetched = groupsBox->value ? *groupsBox->value : nullptr;
    std::shared_ptr<DeviceGroups> groups = fetched ? fetched : _groups;
    // The records get their groups' names, and a device that did not change
    // keeps the record shown already, so the swap below lets go of the
    // changed records only: tens of thousands freed at once would hold the
    // loop. A slice at a time.
    const GroupNamesByMac names(*groups);
    // A copy, because _devices may be replaced while the loop waits between slices and the
    // comparison must keep to one list. Inside this block the name hides the lambda `shown` above.
    const DeviceList shown = _devices;
    // Records are compared by position, so only the length common to both lists counts. With 5000
    // shown and 4500 fetched this is 4500, and the slices are 0 to 2000, 2000 to 4000 and 4000 to
    // 4500.
    const std::size_t same = std::min(shown.size(), reply.devices.size());
    for (std::size_t from = 0; from < reply.devices.size(); from += kKeptPerTurn) {
      if (from > 0) {
        // The first slice runs without a wait. After each wait the page may be gone or a later
        // reply taken, and this one is then given up before it has changed the state.
        co_await nextLoopTurn();
        if (!isAlive(alive) || !order->latest(reply.turn)) co_return;
      }
      const std::size_t to = std::min(reply.devices.size(), from + kKeptPerTurn);
      // Comes before the comparison, so that the fresh records carry their groups' names as the
      // shown ones do.
      names.annotate(reply.devices, from, to);
      for (std::size_t i = from; i < std::min(to, same); ++i) {
        DeviceRecordPtr& fresh = reply.devices[i];
        // Equal content takes over the old pointer. A device that moved to another position meets
        // a different record there and keeps its fresh one; null entries are passed over.
        if (fresh && shown[i] && fresh != shown[i] && *fresh == *shown[i]) fresh = shown[i];
      }
    }
    // Both are set in one step, so no build sees new devices beside old groups.
    setState([&] {
      _devices = std::move(reply.devices);
      _groups = std::move(groups);
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  devLog("Error reloading data: " + describeError(failure));
  if (!shown()) co_return;
  if (auto* bars = ctx.snackBars()) {
    ui::SnackBarSpec spec;
    spec.text = "Failed to reload data. Please try again.";
    spec.tone = ui::Tone::error;
    spec.durationMs = kFailedReloadBarMs;
    bars->show(std::move(spec));
  }
}

void DashboardPageState::_refreshAfterStreamerLaunch() {
  spawn(_refreshesAfterStreamerLaunch(), "refreshes after a launch");
}

// One task per launch, gone once its last refresh has run: launches over a
// long visit leave nothing behind.
Task<void> DashboardPageState::_refreshesAfterStreamerLaunch() {
  std::int64_t waited = 0;
  for (std::int64_t ms : widgets::DeviceList::kStreamerRefreshDelaysMs) {
    // The delays count from the launch and must ascend, so only the difference is waited: 1000 and
    // 3000 would mean waits of 1000 and then 2000.
    co_await delay(ms - waited);
    waited = ms;
    // The list of the page shown now; the account and help pages have
    // none and nothing of theirs to refresh.
    if (widgets::DeviceListState* list = deviceList()) list->spawn(list->_handleRefresh(), "refresh");
  }
}

// ---------------------------------------------------------------------------
// Live updates

Task<void> DashboardPageState::_startLiveUpdates() {
  return listenToLiveUpdates(aliveToken(), &_messages, [this](const nlohmann::json& message) { _onMessage(message); },
                             {.ignoreOwnEcho = true, .logIgnoredEcho = true, .listenBeforeConnect = true});
}

void DashboardPageState::_onMessage(const nlohmann::json& message) {
  const RefreshTargets targets = WebSocketService::getRefreshTargets(message);
  // A message for other targets only is dropped. One that names devices or groups brings its other
  // targets along, but the reload does not look at which they are, only that there are some.
  if (!targets.contains("devices") && !targets.contains("groups")) return;
  devLog("🔔 [WS] Remote change detected (refresh: " + joined(targets) + "), scheduling reload...");
  for (const auto& t : targets) _pendingTargets.insert(t);
  // Trailing, but a steady stream of messages must not starve the reload.
  const std::int64_t now = clock().monotonicMs();
  if (!_burstStartedAt) _burstStartedAt = now;
  // With a burst begun at 0, a message at 2000 has 1000 left to the cap and waits the usual 500;
  // one at 2800 waits 200. Past 3000 the difference is negative and the wait becomes 0.
  const std::int64_t wait = std::clamp<std::int64_t>(*_burstStartedAt + kReloadCapMs - now, 0, kReloadDebounceMs);
  _debounce = Timer::oneShot(wait, [this] { _onDebounce(); });
}

void DashboardPageState::_onDebounce() {
  // Cleared before the checks, so the next message starts a burst with a cap of its own.
  _burstStartedAt.reset();
  if (!mounted() || _pendingTargets.empty()) return;
  // Emptied before the reload starts, so messages that arrive while it runs are gathered for
  // another one.
  _pendingTargets = RefreshTargets();
  spawn(reloadData(context()), "live-update reload");
}

void DashboardPageState::_onLifecycle(int state) {
  const auto s = static_cast<ui::AppLifecycleState>(state);
  if (s == ui::AppLifecycleState::hidden) {
    // A repeated report keeps the first time, or the absence would be measured too short.
    if (!_pausedAt) _pausedAt = clock().monotonicMs();
    return;
  }
  // Whichever of the two comes first ends the absence and clears _pausedAt; the other then finds
  // nothing to do.
  if (s != ui::AppLifecycleState::resumed && s != ui::AppLifecycleState::inactive) return;
  if (!_pausedAt) return;
  // The division drops the rest: 149999 ms gives 149 and the page stays, 150000 ms gives 150 and
  // it reloads.
  const std::int64_t seconds = (clock().monotonicMs() - *_pausedAt) / 1000;
  _pausedAt.reset();
  if (seconds > kLongPauseSeconds - 1) reload(context());
}

}  // namespace sv
