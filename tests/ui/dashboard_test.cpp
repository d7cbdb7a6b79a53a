// The dashboard and its device list against the fake backend: what the
// devices page is given, the pages and the display switch, live updates,
// the long-absence rule, pull-to-refresh and its failures, and the
// configuration pages the list opens.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pages/config_page.hpp"
#include "pages/group_config_page.hpp"
#include "platform/ui/lifecycle.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "ui/dashboard_session.hpp"
#include "widgets/device_list.hpp"
#include "widgets/devices_grid_widget.hpp"
#include "widgets/groups_grid_widget.hpp"

namespace sv {
namespace {

using fake::Fault;
using nlohmann::json;
using test::DashboardSession;
using test::kAlpha;
using test::kStreamer;
using test::kZeta;

constexpr const char* kReloadFailed = "Failed to reload data. Please try again.";

class DashboardTest : public DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    if (IsSkipped()) return;
    backend->state().accounts[0]["limits"] = {{"streamer_devices", 3}, {"basic_devices", 5}};
    keepThreeDevices();
  }

  // Signs in with the session "sess-A" and opens the dashboard through the
  // loading page, as the program does.
  void openDashboard() {
    openDashboardWith("sess-A", std::nullopt,
                      [&] { return list() && list()->streamerLimit() == 3 && backend->wsOpenCount() == 1; });
  }

  const DevicesGridWidget* grid() {
    auto* l = list();
    return l ? dynamic_cast<const DevicesGridWidget*>(l->gridHost().page()) : nullptr;
  }
  static std::vector<std::string> macsOf(const DeviceList& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d->value("macAddress", ""));
    return out;
  }
  std::size_t devicesReads() const { return backend->count("GET", "/devices"); }

  // Sends a live-update message and waits until the channel has it.
  void push(const json& message) {
    const std::size_t seen = log.count("🔵 [WS] Event: ");
    backend->pushToAll(message);
    ASSERT_TRUE(uitest::waitUntil("the message", [&] { return log.count("🔵 [WS] Event: ") > seen; }));
  }

  LogCapture log;
};

TEST_F(DashboardTest, TheDevicesPageShowsTheSortedGroupedDevicesAndTheLimits) {
  openDashboard();
  ASSERT_NE(grid(), nullptr);
  const std::vector<std::string> order{kStreamer, kZeta, kAlpha};
  EXPECT_EQ(macsOf(list()->devices()), order);
  EXPECT_EQ(macsOf(grid()->devices), order);
  EXPECT_EQ(list()->devices()[1]->value("group", ""), "Living room");
  EXPECT_EQ(list()->devices()[0]->value("group", "?"), "");
  EXPECT_TRUE(grid()->showAddTile);
  EXPECT_FALSE(grid()->inGroupView);
  EXPECT_EQ(grid()->streamerLimit, 3);
  EXPECT_EQ(list()->basicLimit(), 5);
  EXPECT_EQ(grid()->view, 0);
  EXPECT_EQ(grid()->columnCount, 6) << "1280 wide";
  // The records are the dashboard's own: the list writes their group.
  EXPECT_EQ(list()->devices()[1].get(), dash()->devices()[0].get());
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("Dashboard.devices")));
}

TEST_F(DashboardTest, LimitsThatCannotBeReadCountAsNone) {
  openDashboard();
  const std::size_t reads = backend->count("GET", "/limits");
  backend->fault("GET", "/limits", Fault::withStatus(500));
  list()->startRefresh();
  runUntil([&] { return !list()->refreshing(); });
  EXPECT_EQ(backend->count("GET", "/limits"), reads + 1) << "the refresh reads them first";
  EXPECT_EQ(list()->streamerLimit(), 0);
  EXPECT_EQ(list()->basicLimit(), 0);
  runUntil([&] { return grid()->streamerLimit == 0; });
}

// Each page of the dashboard follows the window down to 500 px: the bar's
// controls and the page's own are whole inside the window.
TEST_F(DashboardTest, EveryPageHoldsAt500) {
  keepThreeDevices();
  struct Case {
    int page;
    std::vector<std::string> controls;
  };
  const std::vector<Case> cases = {
      {0, {"User menu", "Help", AppTranslations::t("Dashboard.addStreamer")}},
      {1, {"User menu", "Help", AppTranslations::t("Dashboard.createGroup")}},
      {4, {"User menu", AppTranslations::t("UserPage.editData"), AppTranslations::t("UserPage.addAnotherPlan")}},
      {5, {"User menu"}},
  };
  openDashboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    window_->window.resize(1280, 720);
    dash()->_navigateToPage(c.page);
    runUntil([&] { return dash() && dash()->initialised() && dash()->currentThing() == c.page; });
    EXPECT_TRUE(uitest::holdsAt500(window_->window, root(), c.controls));
  }
}

TEST_F(DashboardTest, PagesTitlesAndWhereEachChangeGoes) {
  storeSession();
  auto open = [&](int page, DeviceList devices = {}, std::shared_ptr<DeviceGroups> groups = nullptr) {
    nav().replaceAll(std::make_unique<DashboardPage>(std::move(devices), std::make_shared<StreamCatalogue>(),
                                                     groups ? groups : std::make_shared<DeviceGroups>(), "user", page,
                                                     std::make_shared<DeviceLimits>(DeviceService::zeroLimits())));
    runUntil([&] { return dash() && dash()->initialised(); });
  };
  for (int page : {2, 3, 6}) {
    open(page);
    EXPECT_TRUE(uitest::showsText(root(), "Unknown page")) << page;
    EXPECT_EQ(dash()->deviceList(), nullptr);
  }
  EXPECT_EQ(DashboardPageState::_getPageTitle(6), AppTranslations::t("Dashboard.dashboard"));

  // A record whose MAC no group lists loses the group the backend named.
  auto stale = std::make_shared<DeviceRecord>(DeviceRecord{{"macAddress", kAlpha}, {"group", "Old"}});
  open(0, {stale});
  EXPECT_EQ((*stale)["group"], "");

  // Among 0, 1 and 4 the page changes in place; the help page is a new dashboard.
  const ui::PageHost* first = nav().top();
  dash()->_navigateToPage(4);
  runUntil([&] { return uitest::showsText(root(), AppTranslations::t("UserPage.title")); });
  EXPECT_EQ(nav().top(), first);
  EXPECT_EQ(dash()->currentThing(), 4);
  // The frame rebuilds around the new page once the old one is gone.
  dash()->_toggleSidebar();
  advance(100);
  uitest::pump();
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("UserPage.title")));
  dash()->_navigateToPage(5);
  ASSERT_NE(nav().top(), first);
  EXPECT_EQ(top<DashboardPage>()->startThing, 5);
  runUntil([&] { return dash() && dash()->initialised(); });

  const ui::PageHost* help = nav().top();
  log.clear();
  dash()->_reload(5);
  EXPECT_TRUE(log.contains("Already on page 5 - skipping navigation"));
  EXPECT_EQ(nav().top(), help);
  dash()->_navigateToPage(0);
  EXPECT_NE(nav().top(), help) << "away from help is a new dashboard";
  EXPECT_EQ(top<DashboardPage>()->startThing, 0);
}

TEST_F(DashboardTest, TheDisplaySwitchStoresTheModeAndFollowsTheWidth) {
  openDashboard();
  ASSERT_TRUE(uitest::clickButton(root(), "List view"));
  runUntil([&] { return grid() && grid()->view == 1; });
  EXPECT_EQ(stored("view"), "1");

  // A new dashboard opens in the stored mode.
  dash()->_navigateToPage(5);
  runUntil([&] { return dash() && dash()->initialised(); });
  dash()->_navigateToPage(1);
  runUntil([&] { return list() != nullptr; });
  EXPECT_EQ(dash()->view(), 1);
  EXPECT_EQ(list()->widget().viewMode, 1);
  // The groups page shows the groups grid over the dashboard's own data.
  const auto* groupsGrid = dynamic_cast<const GroupsGridWidget*>(list()->gridHost().page());
  ASSERT_NE(groupsGrid, nullptr);
  EXPECT_EQ(groupsGrid->groups, dash()->groups());
  EXPECT_EQ(groupsGrid->devices, dash()->devices());
  EXPECT_EQ(groupsGrid->displayMode, 1);
  EXPECT_EQ(groupsGrid->columnCount, 6);

  // Narrow: one button, leading to the other mode.
  window_->window.resize(500, 700);
  runUntil([&] { return uitest::findButton(root(), "List view") == nullptr; });
  EXPECT_NE(uitest::findButton(root(), "Grid view"), nullptr);
  ASSERT_TRUE(uitest::clickButton(root(), "Grid view"));
  runUntil([&] { return dash()->view() == 0; });
  EXPECT_NE(uitest::findButton(root(), "List view"), nullptr);
  EXPECT_EQ(uitest::findButton(root(), "Grid view"), nullptr);
  EXPECT_EQ(stored("view"), "0");
}

// Side by side, the switch's two buttons are one choice a reader hears as
// such: each a toggle, the shown view's checked, on the devices and on the
// groups alike.
TEST_F(DashboardTest, TheDisplaySwitchTellsWhichViewIsShown) {
  openDashboard();
  struct Step {
    int page;  // 0 devices, 1 groups
    const char* press;
    int view;
  } steps[] = {{0, nullptr, 0}, {0, "List view", 1}, {0, "Grid view", 0}, {1, "List view", 1}, {1, "Grid view", 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.page) + " " + (s.press ? s.press : "as opened"));
    if (s.page == 1 && dash()->currentThing() != 1) dash()->_navigateToPage(1);
    if (s.press) {
      ASSERT_TRUE(uitest::waitUntil(s.press, [&] { return uitest::clickButton(root(), s.press); }));
    }
    auto checked = [&](const char* name) {
      Gtk::Widget* b = uitest::findButton(root(), name);
      return b && uitest::accessibleRole(*b) == Atk::ROLE_TOGGLE_BUTTON && uitest::hasState(*b, Atk::STATE_CHECKABLE) &&
             uitest::hasState(*b, Atk::STATE_CHECKED);
    };
    auto unchecked = [&](const char* name) {
      Gtk::Widget* b = uitest::findButton(root(), name);
      return b && uitest::accessibleRole(*b) == Atk::ROLE_TOGGLE_BUTTON && !uitest::hasState(*b, Atk::STATE_CHECKED);
    };
    const char* shown = s.view == 1 ? "List view" : "Grid view";
    const char* other = s.view == 1 ? "Grid view" : "List view";
    EXPECT_TRUE(uitest::waitUntil("the shown view's button checked",
                                  [&] { return dash()->view() == s.view && checked(shown) && unchecked(other); }));
  }
}

// The display switch keeps the keyboard through its own action (as a
// screen reader or switch access presses it) and through a change of width
// that turns its two buttons into the one that leads to the other mode.
TEST_F(DashboardTest, TheDisplaySwitchKeepsTheFocusThroughItsActionAndTheWidth) {
  openDashboard();
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  auto focusName = [&] { return uitest::focusName(win); };
  auto restsOn = [&](const std::string& name) { return uitest::focusRestsOn(win, name); };
  struct Step {
    int width;
    const char* sizedTo;  // where the focus rests once at this width
    const char* press;
    int view;
    const char* restsOn;
  } steps[] = {
      {1280, "List view", "List view", 1, "List view"}, {1280, "List view", "Grid view", 0, "Grid view"},
      {500, "List view", "List view", 1, "Grid view"},  {500, "Grid view", "Grid view", 0, "List view"},
      {1280, "Grid view", "List view", 1, "List view"},
  };
  ASSERT_TRUE(uitest::waitUntil("the switch", [&] { return uitest::findButton(root(), "List view") != nullptr; }));
  uitest::findButton(root(), "List view")->grab_focus();
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.press) + " at " + std::to_string(s.width));
    win.resize(s.width, 700);
    Gtk::Widget* button = nullptr;
    ASSERT_TRUE(uitest::waitUntil("the switch at this width", [&] {
      return (button = uitest::findButton(root(), s.press)) != nullptr &&
             (s.width >= 1000) == (uitest::findButton(root(), s.view == 1 ? "Grid view" : "List view") != nullptr);
    }));
    EXPECT_TRUE(restsOn(s.sizedTo)) << "the focus is on " << focusName();
    button->grab_focus();
    ASSERT_TRUE(atk_action_do_action(ATK_ACTION(button->get_accessible()->gobj()), 0));
    ASSERT_TRUE(
        uitest::waitUntil("the view", [&] { return dash()->view() == s.view && grid() && grid()->view == s.view; }));
    EXPECT_TRUE(restsOn(s.restsOn)) << "the focus is on " << focusName();
  }
}

TEST_F(DashboardTest, EveryTabStopOfTheGridAndTheListShowsItsFocus) {
  openDashboard();
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window));
  // The add tile's own blue border is no mark: the focused one has the
  // mark's dark ring all round.
  Gtk::Widget* add = uitest::find(root(), "Add streamer");
  ASSERT_NE(add, nullptr);
  uitest::activate(window_->window);
  gtk_window_set_focus_visible(window_->window.gobj(), TRUE);
  add->grab_focus();
  const auto painted = uitest::paintedWindow(window_->window);
  int x = 0, y = 0;
  ASSERT_TRUE(add->translate_coordinates(window_->window, 0, 0, x, y));
  int ring = 0;
  for (int row = y; row < y + add->get_allocated_height(); ++row)
    for (int col = x; col < x + add->get_allocated_width(); ++col) {
      const auto pixel = reinterpret_cast<const std::uint32_t*>(painted->get_data() + row * painted->get_stride())[col];
      if ((pixel & 0xFFFFFF) == (ui::palette::kFocus & 0xFFFFFF)) ++ring;
    }
  EXPECT_GE(ring, 2 * (add->get_allocated_width() + add->get_allocated_height()));
  ASSERT_TRUE(uitest::clickButton(root(), "List view"));
  runUntil([&] { return grid() && grid()->view == 1; });
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window));
}

// Tab onto "Delete account", the last control of the account page's left
// column: it comes to rest whole, with its ring, above the footer, in the
// wide layout and the narrow one.
TEST_F(DashboardTest, TheFocusedDeleteAccountRestsWholeAboveTheFooter) {
  fake::installSubscriptionRoutes(*backend);
  openDashboard();
  const std::string name = AppTranslations::t("UserPage.deleteAccount");
  for (int width : {1280, 500}) {
    SCOPED_TRACE(width);
    window_->window.resize(width, 720);
    dash()->_navigateToPage(4);
    runUntil([&] { return window_->window.get_allocated_width() == width && uitest::findButton(root(), name); });
    Gtk::Widget* remove = uitest::findButton(root(), name);
    ASSERT_NE(remove, nullptr);
    uitest::activate(window_->window);
    window_->window.unset_focus();
    for (int i = 0; i < 100 && window_->window.get_focus() != remove; ++i)
      uitest::moveFocus(window_->window, Gtk::DIR_TAB_FORWARD);
    ASSERT_EQ(window_->window.get_focus(), remove);
    EXPECT_TRUE(uitest::waitUntil("it rests above the footer", [&] {
      return bool(uitest::shownAboveFooter(*remove, window_->window));
    })) << uitest::shownAboveFooter(*remove, window_->window).message();
    dash()->_navigateToPage(0);
    runUntil([&] { return list() != nullptr; });
  }
}

TEST_F(DashboardTest, RemoteChangesReloadOnceAfterTheirBurst) {
  openDashboard();
  backend->clearLog();

  for (int i = 0; i < 3; ++i) {
    push({{"event", "GROUP_UPDATED"}, {"source", "sess-B"}});
    if (i < 2) advance(100);
  }
  advance(490);
  EXPECT_EQ(devicesReads(), 0u);
  runUntil([&] { return devicesReads() == 1 && backend->count("GET", "/groups") == 1; });
  advance(1000);
  EXPECT_EQ(devicesReads(), 1u);
  EXPECT_EQ(backend->count("GET", "/groups"), 1u);

  // Dropped: our own echo, a change that is not about devices or groups, an
  // empty list of targets.
  for (const json& m :
       {json{{"event", "GROUP_UPDATED"}, {"source", "sess-A"}}, json{{"event", "ORDER_UPDATED"}, {"source", "sess-B"}},
        json{{"refresh", json::array()}, {"source", "sess-B"}}})
    push(m);
  advance(1000);
  EXPECT_EQ(devicesReads(), 1u);
  EXPECT_TRUE(log.contains("🛡️ [WS] Ignored echo from our own session."));

  push({{"refresh", {" groups "}}, {"source", "sess-B"}});
  EXPECT_TRUE(log.contains("🔔 [WS] Remote change detected (refresh: groups), scheduling reload..."));
  runUntil([&] { return devicesReads() == 2; });
}

// A group renamed elsewhere reaches the device list: its devices carry the
// new name, and the group picker offers it.
TEST_F(DashboardTest, AGroupRenamedElsewhereIsTheNameTheDeviceListShows) {
  openDashboard();
  ASSERT_EQ(record(kZeta)->value("group", ""), "Living room");
  backend->state().groups[0]["name"] = "Kitchen";
  push({{"event", "GROUP_UPDATED"}, {"source", "sess-B"}});
  advance(500);
  auto named = [](const std::shared_ptr<DeviceGroups>& groups) {
    DeviceGroupPtr group = groups ? groups->getGroupById("g1") : nullptr;
    return group ? group->name : std::string();
  };
  ASSERT_TRUE(
      uitest::waitUntil("the dashboard has the new name", [&] { return named(dash()->groups()) == "Kitchen"; }));
  EXPECT_TRUE(uitest::waitUntil("the device list has it", [&] {
    return named(list()->groups()) == "Kitchen" && record(kZeta)->value("group", "") == "Kitchen";
  }));
}

TEST_F(DashboardTest, ASteadyStreamOfChangesStillReloadsEveryThreeSeconds) {
  openDashboard();
  backend->clearLog();
  std::vector<std::int64_t> reloadsAt;  // fake ms after the first message
  const std::int64_t start = clock_->monotonicMs();
  auto note = [&] {
    while (reloadsAt.size() < devicesReads()) reloadsAt.push_back(clock_->monotonicMs() - start);
  };
  for (int i = 0; i < 50; ++i) {
    push({{"event", "DEVICE_MODIFIED"}, {"source", "sess-B"}});
    if (i == 49) break;
    for (int step = 0; step < 20; ++step) {
      advance(10);
      note();
    }
  }
  // The last message came at 9800: its burst began at 9000.
  const std::size_t beforeLast = reloadsAt.size();
  advance(490);
  note();
  EXPECT_EQ(reloadsAt.size(), beforeLast);
  runUntil([&] { return devicesReads() > beforeLast; });
  note();

  ASSERT_EQ(reloadsAt.size(), 4u);
  const std::int64_t due[] = {3000, 6000, 9000, 10300};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE(reloadsAt[i], due[i]) << i;
    EXPECT_LE(reloadsAt[i], due[i] + 200) << i;
  }
}

TEST_F(DashboardTest, ALongAbsenceSendsTheUserThroughTheLoadingPage) {
  openDashboard();
  auto& lifecycle = ui::Lifecycle::instance();
  const ui::PageHost* shown = nav().top();

  // Whole minutes of fake time at once: the live-update channel's pings are
  // all that runs meanwhile.
  lifecycle.inject(ui::AppLifecycleState::inactive);  // focus lost: not an absence
  clock_->advance(200'000);
  lifecycle.inject(ui::AppLifecycleState::resumed);
  lifecycle.inject(ui::AppLifecycleState::hidden);
  clock_->advance(149'999);
  lifecycle.inject(ui::AppLifecycleState::resumed);
  uitest::pump();
  EXPECT_EQ(nav().top(), shown);

  lifecycle.inject(ui::AppLifecycleState::hidden);
  clock_->advance(150'000);
  lifecycle.inject(ui::AppLifecycleState::inactive);
  EXPECT_TRUE(isTop<LoadingPage>());
}

TEST_F(DashboardTest, ASessionLostInARefreshLeadsToTheLoginPage) {
  openDashboard();
  backend->clearLog();
  backend->faultAll(Fault::withStatus(401));
  // The wheel turned up at the top of the list pulls.
  auto& scroller = list()->gridScroller();
  GdkEvent* wheel = gdk_event_new(GDK_SCROLL);
  wheel->scroll.window = GDK_WINDOW(g_object_ref(scroller.get_window()->gobj()));
  wheel->scroll.direction = GDK_SCROLL_UP;
  gdk_event_set_device(wheel, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(scroller.gobj()), wheel);
  gdk_event_free(wheel);
  EXPECT_TRUE(list()->refreshing());
  uitest::pump();
  bool indicator = false;
  for (Gtk::Widget* w : uitest::shownWidgets(root())) indicator = indicator || w->get_name() == "refresh-indicator";
  EXPECT_TRUE(indicator);
  runUntil([&] { return isTop<LoginPage>(); });
  EXPECT_EQ(backend->count("GET", "/refresh"), 1u);
  EXPECT_FALSE(stored("Session").has_value());
  EXPECT_FALSE(stored("access_token").has_value());
  EXPECT_NE(nav().snackBars().currentText(), kReloadFailed);
}

TEST_F(DashboardTest, ARefusedReloadKeepsTheDevicesAndSaysSo) {
  openDashboard();
  const DeviceList before = list()->devices();
  backend->fault("GET", "/devices", Fault::withStatus(500));
  uitest::pressKey(window_->window, GDK_KEY_F5);
  runUntil([&] { return nav().snackBars().currentText() == kReloadFailed; });
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
  EXPECT_NE(dash(), nullptr) << "still the same dashboard";
  EXPECT_EQ(list()->devices(), before);
  runUntil([&] { return !list()->refreshing(); });
  advance(3000);
  EXPECT_FALSE(nav().snackBars().visible());
}

TEST_F(DashboardTest, ALiveUpdateRebuildKeepsTheGridAndTheScrollOffset) {
  auto& devices = backend->state().devices;
  for (int i = 0; i < 80; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "CC:00:00:00:00:%02X", i);
    devices.push_back({{"macAddress", mac},
                       {"name", "Speaker " + std::to_string(i)},
                       {"deviceType", "Sonvera"},
                       {"connected", true}});
  }
  openDashboard();
  auto& scroller = list()->gridScroller();
  runUntil([&] { return scroller.get_vadjustment()->get_upper() > scroller.get_vadjustment()->get_page_size() + 300; });
  scroller.get_vadjustment()->set_value(250);
  const ui::State* gridState = list()->gridHost().state();
  // Taken out of the window and put back, the scroller (and every tile in
  // it) would be unrealized and restyled.
  int unrealized = 0;
  sigc::connection watch = scroller.signal_unrealize().connect([&] { ++unrealized; });

  devices[1]["name"] = "Alpha renamed";
  push({{"event", "DEVICE_MODIFIED"}, {"source", "sess-B"}});
  advance(500);
  runUntil([&] {
    for (const auto& d : grid()->devices)
      if (d->value("name", "") == "Alpha renamed") return true;
    return false;
  });
  uitest::pump();
  EXPECT_EQ(list()->gridHost().state(), gridState) << "the grid is updated, not made anew";
  EXPECT_EQ(&list()->gridScroller(), &scroller);
  EXPECT_DOUBLE_EQ(scroller.get_vadjustment()->get_value(), 250);
  EXPECT_EQ(unrealized, 0) << "the grid stayed in the window";
  watch.disconnect();
}

TEST_F(DashboardTest, TheListOpensTheConfigurationPagesWithItsOwnData) {
  openDashboard();
  auto* l = list();
  const DeviceRecordPtr zeta = l->devices()[1];
  l->openConfigPage(l->context(), kZeta, "ignored", zeta);
  const auto* config = top<ConfigPage>();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->device, zeta);
  EXPECT_EQ(config->macAddress, kZeta);
  EXPECT_EQ(config->allDevices, l->widget().devices);
  EXPECT_EQ(config->groups, l->widget().groups);
  EXPECT_EQ(macsOf(config->groupDevices), std::vector<std::string>{kZeta});
  EXPECT_EQ(*config->deviceLimits, (DeviceLimits{{"streamer_devices", 3}, {"basic_devices", 5}}));
  EXPECT_EQ(config->userType, "user");
  nav().pop();
  runUntil([&] { return list() != nullptr; });

  test::Background<void> opened(l->openGroupConfigPage(l->context(), {zeta}, l->widget().streams, "Living room", "g1"));
  const auto* group = top<GroupConfigPage>();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->groupName, "Living room");
  EXPECT_EQ(group->groupId, "g1");
  EXPECT_EQ(macsOf(group->devices), std::vector<std::string>{kZeta});
  EXPECT_EQ(group->groupDevices, group->devices);
  EXPECT_EQ(group->allDevices, l->devices());
  EXPECT_TRUE(group->onShowDevicesInGroup);
  advance(1000);
  EXPECT_FALSE(opened.done()) << "waits for the page to close";
  nav().pop();
  runUntil([&] { return opened.done(); });
  EXPECT_EQ(macsOf(l->_getGroupOfDevice(l->devices()[0])), std::vector<std::string>{}) << "no group, no mates";
}

}  // namespace
}  // namespace sv
