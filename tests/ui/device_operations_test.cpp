// The device list's device operations against the fake backend: the
// add-streamer flow and its upgrade popup, the over-limit dialog, deletion,
// rename and the options menu.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pages/config_page.hpp"
#include "pages/config_page_state.hpp"
#include "pages/group_config_page.hpp"
#include "pages/group_config_page_state.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/lifecycle.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/identify_service.hpp"
#include "ui/blank_page.hpp"
#include "ui/dashboard_session.hpp"
#include "ui/grid_host.hpp"
#include "ui/recording_launcher.hpp"
#include "widgets/custom_app_bar.hpp"
#include "widgets/device_list.hpp"
#include "widgets/device_tiles.hpp"
#include "widgets/identify_device_tile.hpp"
#include "widgets/streamer_launch.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {
namespace {

using fake::Fault;
using nlohmann::json;

using test::kStreamer;
using test::kZeta;
constexpr const char* kRenameFailed = "Failed to update device name";

TEST(StreamerLaunchUrl, CredentialsAreThreeEncodedSegments) {
  struct Case {
    const char *session, *token, *email, *path;
  } cases[] = {
      {"s/1", "t k", "ab?c@d.e", "/s%2F1/t%20k/YWI_Y0BkLmU="},
      {"sess", "tok", "", "/sess/tok/"},
      {"", "", "", "///"},
      // Five bytes: eight characters with their padding.
      {"a:b@c", "x=y", "abcde", "/a:b@c/x=y/YWJjZGU="},
      {"%", "?", "\xC5\xBC", "/%25/%3F/xbw="},
  };
  for (const auto& c : cases)
    EXPECT_EQ(streamerLaunchUrl("https://streamer.test/", c.session, c.token, c.email),
              std::string("https://streamer.test") + c.path)
        << c.session << " " << c.token << " " << c.email;
}

class DeviceOperationsTest : public test::DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    if (IsSkipped()) return;
    fake::installDeviceConfigRoutes(*backend);
    keepTwoDevices();
    SnackBarShower::resetForTesting();
  }

  // Zeta, a basic device in "Living room", and a streamer in no group, on a
  // plan that has room for both.
  void keepTwoDevices() {
    auto& state = backend->state();
    state.accounts[0]["limits"] = {{"streamer_devices", 3}, {"basic_devices", 5}};
    state.devices = json::array({
        {{"macAddress", kZeta},
         {"name", "zeta"},
         {"deviceType", "Sonvera"},
         {"service", "box-mini"},
         {"connected", true}},
        {{"macAddress", kStreamer}, {"name", "Streamer One"}, {"deviceType", "SonveraStreamer"}},
    });
    state.groups = json::array({{{"id", "g1"}, {"name", "Living room"}, {"devices", {kZeta}}}});
  }

  void TearDown() override {
    SnackBarShower::resetForTesting();
    DashboardSession::TearDown();
  }

  // Signs in with the given credentials and opens the dashboard through the
  // loading page; waits until the list has loaded its limits.
  void openDashboard(const std::string& session = "sess-A", const std::string& token = "tokA") {
    const int streamerLimit = backend->state().accounts[0]["limits"].value("streamer_devices", 0);
    openDashboardWith(session, token, [&] {
      return list() && backend->count("GET", "/limits") > 0 && list()->streamerLimit() == streamerLimit &&
             backend->wsOpenCount() == 1;
    });
  }

  AddStreamerTile* addTile() {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (auto* t = dynamic_cast<AddStreamerTile*>(w)) return t;
    return nullptr;
  }
  void tapAddTile() {
    AddStreamerTile* tile = nullptr;
    runUntil([&] { return (tile = addTile()) && tile->get_allocated_width() > 1; });
    uitest::clickAt(*tile, tile->get_allocated_width() / 2.0, tile->get_allocated_height() / 2.0);
  }
  std::size_t openDialogs() { return nav().dialogs().openCount(); }
  bool shows(const std::string& text) { return uitest::showsText(root(), text); }
  ConfigPageState* devicePage() { return nav().top() ? dynamic_cast<ConfigPageState*>(nav().top()->state()) : nullptr; }
  GroupConfigPageState* groupPage() {
    return nav().top() ? dynamic_cast<GroupConfigPageState*>(nav().top()->state()) : nullptr;
  }
  // Zeta's page and its group's, from the list; their own loading ends
  // before their ways out answer.
  void openDevicePage() {
    runUntil([&] { return list() != nullptr; });
    list()->openConfigPage(list()->context(), kZeta, "", record(kZeta));
    advance(1000);
    runUntil([&] { return devicePage() && !devicePage()->_loading && !devicePage()->_fetchRunning; });
  }
  void openGroupPage() {
    runUntil([&] { return list() != nullptr; });
    list()->onOpenDevicesFromGroup(list()->context(), "g1", "Living room", {record(kZeta)});
    advance(1000);
    runUntil([&] { return groupPage() && !groupPage()->_loading; });
  }
  std::size_t dashboards() {
    std::size_t n = 0;
    for (const auto& host : nav().pages()) n += dynamic_cast<DashboardPageState*>(host->state()) != nullptr;
    return n;
  }
  // The seconds the identify entry's countdown shows, when it shows one.
  // Fake time moves while the store and the backend are at work, so a check
  // right after a start or a resume may already see a second less.
  std::optional<int> identifyCountdown() {
    for (Gtk::Widget* w : uitest::shownWidgets(root())) {
      const std::string text = uitest::visibleText(*w);
      const std::string head = "Cancel (";
      if (text.size() > head.size() + 2 && text.compare(0, head.size(), head) == 0 &&
          text.compare(text.size() - 2, 2, "s)") == 0) {
        const std::string digits = text.substr(head.size(), text.size() - head.size() - 2);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) return std::stoi(digits);
      }
    }
    return std::nullopt;
  }
  // Waits for the countdown and checks it shows between `low` and `high`.
  int waitForCountdown(int low, int high) {
    runUntil([&] { return identifyCountdown().has_value(); });
    const int shown = *identifyCountdown();
    EXPECT_GE(shown, low);
    EXPECT_LE(shown, high);
    return shown;
  }
  bool click(const std::string& name) { return uitest::clickButton(root(), name); }
  // Waits until the button is shown, then clicks it.
  void clickWhenShown(const std::string& name) {
    runUntil([&] { return uitest::findButton(root(), name) != nullptr; });
    ASSERT_TRUE(click(name)) << name;
  }
  void openMenu(const std::string& mac) {
    auto device = record(mac);
    ASSERT_NE(device, nullptr);
    const int index = static_cast<int>(std::find(list()->devices().begin(), list()->devices().end(), device) -
                                       list()->devices().begin());
    list()->deviceOptionsMenu(list()->context(), index, device);
    runUntil([&] { return uitest::findButton(root(), "Edit") != nullptr; });
  }
  DeviceTile* tileOf(const std::string& mac) {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (auto* t = dynamic_cast<DeviceTile*>(w); t && t->face().mac == mac) return t;
    return nullptr;
  }
  // Opens the menu the way a user does: the tile's options button.
  void openMenuFromTile(const std::string& mac) {
    DeviceTile* tile = nullptr;
    runUntil([&] { return (tile = tileOf(mac)) && tile->button() && tile->button()->get_mapped(); });
    uitest::click(*tile->button());
    runUntil([&] { return uitest::findButton(root(), "Edit") != nullptr; });
  }
  // Types a name into the menu's edit dialog and saves it; the menu opened
  // directly or the way a user does, by the tile's button.
  void renameFromMenu(const std::string& mac, const std::string& name, bool fromTile = false) {
    if (fromTile)
      openMenuFromTile(mac);
    else
      openMenu(mac);
    ASSERT_TRUE(click("Edit"));
    Gtk::Entry* entry = nullptr;
    runUntil([&] { return (entry = uitest::findEntry(root(), "Device name")) != nullptr; });
    entry->set_text(name);
    ASSERT_TRUE(click("Save changes"));
  }
  std::string barText() { return nav().snackBars().currentText(); }
  // Lets a shown bar run out, so that the same text can show again.
  void letBarsGo() {
    runUntil([&] { return !nav().snackBars().visible() && !SnackBarShower::isShowing(); });
  }

  LogCapture log;
};

TEST_F(DeviceOperationsTest, TheLaunchDialogCopiesAndOpensTheWholeAddressThenTheListRefreshesTwice) {
  openDashboard("s/1", "t k");
  put("email", "ab?c@d.e");
  const std::string expected = AppConfig::instance().streamerUrlForEnvironment() + "/s%2F1/t%20k/YWI_Y0BkLmU=";
  uitest::RecordingLauncher launcher;
  EXPECT_TRUE(addTile() && addTile()->countText() == "1/3");
  tapAddTile();
  clickWhenShown("Copy URL");
  EXPECT_EQ(ui::lastClipboardText(), expected);
  EXPECT_FALSE(shows(expected)) << "the dialog shows it masked";
  ASSERT_EQ(openDialogs(), 1u);
  nav().dialogs().dismissTop();
  EXPECT_EQ(openDialogs(), 1u) << "a click beside it leaves it open";

  const std::size_t limits = backend->count("GET", "/limits"), devices = backend->count("GET", "/devices"),
                    groups = backend->count("GET", "/groups");
  const std::size_t timers = dash()->ownedTimers(), tasks = dash()->scope().size();
  ASSERT_TRUE(click("Open in browser"));
  runUntil([&] { return launcher.launched.size() == 1; });
  EXPECT_EQ(launcher.launched[0], expected);
  advance(11000);
  EXPECT_EQ(backend->count("GET", "/limits"), limits);
  for (std::size_t round : {1u, 2u}) {
    SCOPED_TRACE(round);
    runUntil([&] {
      return backend->count("GET", "/groups") == groups + round && backend->count("GET", "/devices") == devices + round;
    });
    EXPECT_EQ(backend->count("GET", "/limits"), limits + round);
  }
  advance(30000);
  EXPECT_EQ(backend->count("GET", "/limits"), limits + 2) << "twice only";
  EXPECT_EQ(dash()->ownedTimers(), timers) << "nothing of the launch is kept once it has fired";
  EXPECT_EQ(dash()->scope().size(), tasks);
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("YWI_Y0BkLmU="), std::string::npos) << line;
    EXPECT_EQ(line.find("s%2F1"), std::string::npos) << line;
  }
}

// The refreshes after a launch are the dashboard's: a change to the groups
// page does not stop them, and the account page, with no list to refresh,
// sends nothing.
TEST_F(DeviceOperationsTest, TheRefreshesAfterALaunchFollowTheDashboardToItsPage) {
  openDashboard();
  uitest::RecordingLauncher launcher;
  const struct {
    int page;
    std::size_t rounds;
  } cases[] = {{1, 2}, {4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    dash()->_navigateToPage(0);
    runUntil([&] { return list() && list()->widget().currentPage == 0 && list()->streamerLimit() == 3; });
    const std::size_t launched = launcher.launched.size();
    tapAddTile();
    clickWhenShown("Open in browser");
    runUntil([&] { return launcher.launched.size() == launched + 1; });
    const std::size_t before = backend->count("GET", "/limits");
    dash()->_navigateToPage(c.page);
    // The groups page's list reads the limits once as it starts.
    runUntil([&] {
      return c.page == 1 ? list() && list()->widget().currentPage == 1 && backend->count("GET", "/limits") == before + 1
                         : shows(AppTranslations::t("UserPage.title"));
    });
    const std::size_t limits = backend->count("GET", "/limits"), devices = backend->count("GET", "/devices"),
                      groups = backend->count("GET", "/groups");
    advance(11000);
    EXPECT_EQ(backend->count("GET", "/devices"), devices);
    for (std::size_t round = 1; round <= c.rounds; ++round) {
      SCOPED_TRACE(round);
      runUntil([&] {
        return backend->count("GET", "/limits") == limits + round &&
               backend->count("GET", "/devices") == devices + round &&
               backend->count("GET", "/groups") == groups + round;
      });
    }
    advance(30000);
    EXPECT_EQ(backend->count("GET", "/devices"), devices + c.rounds) << "twice at most";
    EXPECT_EQ(backend->count("GET", "/limits"), limits + c.rounds);
  }
}

TEST_F(DeviceOperationsTest, AFullPlanOffersTheUpgradeWhichOpensTheAccountPageInPlace) {
  backend->state().accounts[0]["limits"] = {{"streamer_devices", 1}, {"basic_devices", 5}};
  openDashboard();
  runUntil([&] { return addTile() && addTile()->countText() == "1/1"; });
  const ui::PageHost* page = nav().top();
  tapAddTile();
  clickWhenShown("Upgrade plan");
  EXPECT_FALSE(shows("Open in browser"));
  runUntil([&] { return shows(AppTranslations::t("UserPage.title")); });
  EXPECT_EQ(nav().top(), page) << "in place, no new dashboard";
  EXPECT_EQ(dash()->currentThing(), 4);
  EXPECT_EQ(openDialogs(), 0u);
}

// A plan's limit may be beyond any int (or any integer): the tile counts
// against it as it is and the tap offers the launch, never the upgrade.
TEST_F(DeviceOperationsTest, APlanBeyondAnyIntOffersTheLaunchNotTheUpgrade) {
  openDashboard();
  const std::string largest = std::to_string(std::numeric_limits<long long>::max());
  const struct {
    const char* name;
    json limit;
    std::string count;  // the tile's, one streamer on the account
    bool launch;
  } cases[] = {
      {"2^31", json(2147483648LL), "1/2147483648", true},
      {"2^32 + 1", json(4294967297LL), "1/4294967297", true},
      {"2^63", json(9223372036854775808ULL), "1/" + largest, true},
      {"2^64 - 1", json(18446744073709551615ULL), "1/" + largest, true},
      {"1e300", json(1e300), "1/" + largest, true},
      {"the one streamer", json(1), "1/1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->state().accounts[0]["limits"] = {{"streamer_devices", c.limit}, {"basic_devices", 5}};
    list()->startRefresh();
    runUntil([&] { return !list()->refreshing() && addTile() && addTile()->countText() == c.count; });
    tapAddTile();
    runUntil([&] { return shows("Open in browser") || shows("Upgrade plan"); });
    EXPECT_EQ(shows("Open in browser"), c.launch);
    EXPECT_EQ(shows("Upgrade plan"), !c.launch);
    nav().dialogs().closeAll();
    runUntil([&] { return openDialogs() == 0; });
  }
}

TEST_F(DeviceOperationsTest, TheOverLimitDialogStaysUntilDeletionsBringTheCountWithinTheLimit) {
  auto& state = backend->state();
  state.accounts[0]["limits"] = {{"streamer_devices", 1}, {"basic_devices", 0}};
  state.devices = json::array({{{"macAddress", kZeta}, {"name", "zeta"}, {"deviceType", "Sonvera"}}});
  for (int i = 1; i <= 3; ++i)
    state.devices.push_back({{"macAddress", "CC:00:00:00:00:0" + std::to_string(i)},
                             {"name", "S" + std::to_string(i)},
                             {"deviceType", "SonveraStreamer"}});
  openDashboard();
  runUntil([&] { return shows("Remove devices (2 remaining)"); });
  EXPECT_TRUE(
      shows("Your account has more devices than your plan allows (streamers: 3, limit: 1). Please remove "
            "the extra devices (2) or upgrade your plan."));
  EXPECT_EQ(uitest::findButton(root(), "Done"), nullptr);
  nav().dialogs().dismissTop();
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  EXPECT_EQ(openDialogs(), 1u) << "neither the scrim nor Escape close it";

  // Confirmed: the DELETE, and the dialog counts again.
  clickWhenShown("Delete S1");
  clickWhenShown("Delete");
  runUntil([&] { return shows("Remove devices (1 remaining)"); });
  auto sent = backend->last("DELETE", "/devices/{type}");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->path, "/devices/SonveraStreamer");
  EXPECT_EQ(sent->json(), (json{{"id", "CC:00:00:00:00:01"}}));
  EXPECT_EQ(record("CC:00:00:00:00:01"), nullptr);
  EXPECT_EQ(dash()->devices().size(), 3u) << "the dashboard was told";

  // Refused: the bar, and the row stays.
  backend->fault("DELETE", "/devices/{type}", Fault::withStatus(500).forTimes(1));
  clickWhenShown("Delete S2");
  clickWhenShown("Delete");
  runUntil([&] { return barText() == AppTranslations::t("Fail.delete"); });
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
  EXPECT_NE(uitest::findButton(root(), "Delete S2"), nullptr);
  EXPECT_EQ(openDialogs(), 1u);
  // The fake backend injects its failure after the route ran.
  state.devices.push_back({{"macAddress", "CC:00:00:00:00:02"}, {"name", "S2"}, {"deviceType", "SonveraStreamer"}});

  // Within the limit: it closes by itself, and the basic limit of 0 opens
  // nothing after it.
  clickWhenShown("Delete S2");
  clickWhenShown("Delete");
  runUntil([&] { return openDialogs() == 0; });
  advance(1000);
  EXPECT_EQ(openDialogs(), 0u);
  EXPECT_EQ(backend->count("DELETE", "/devices/{type}"), 3u);
}

TEST_F(DeviceOperationsTest, MenuEntriesFollowTheGroupAndActOnTheDevice) {
  openDashboard();
  struct Case {
    const char* mac;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {kZeta, {"Edit", "Delete", "Identify device", "Leave group", "Go to group"}, {"Join group"}},
      {kStreamer, {"Edit", "Delete", "Identify device", "Join group"}, {"Leave group", "Go to group"}},
  };
  for (const auto& c : cases) {
    openMenu(c.mac);
    for (const auto& name : c.shown) EXPECT_NE(uitest::findButton(root(), name), nullptr) << c.mac << " " << name;
    for (const auto& name : c.absent) EXPECT_EQ(uitest::findButton(root(), name), nullptr) << c.mac << " " << name;
    EXPECT_TRUE(uitest::unnamedControls(root()).empty());
    uitest::pressKey(window_->window, GDK_KEY_Escape);
    runUntil([&] { return openDialogs() == 0; });
  }
  openMenu(kZeta);
  nav().dialogs().dismissTop();
  EXPECT_EQ(openDialogs(), 0u) << "a click beside the menu closes it";

  // Leave: the question names the device and its group.
  openMenu(kZeta);
  ASSERT_TRUE(click("Leave group"));
  runUntil([&] { return shows("Are you sure you want to remove zeta from Living room?"); });
  EXPECT_EQ(openDialogs(), 1u) << "the menu closed first";
  nav().dialogs().closeAll();

  // Go to group: the page of the group that lists the device, by id.
  openMenu(kZeta);
  ASSERT_TRUE(click("Go to group"));
  runUntil([&] { return isTop<GroupConfigPage>(); });
  EXPECT_EQ(top<GroupConfigPage>()->groupId, "g1");
  EXPECT_EQ(top<GroupConfigPage>()->groupName, "Living room");
  ASSERT_EQ(top<GroupConfigPage>()->devices.size(), 1u);
  EXPECT_EQ(top<GroupConfigPage>()->devices[0]->value("macAddress", ""), kZeta);
  nav().pop();
  runUntil([&] { return list() != nullptr; });

  // Delete, confirmed from the menu's question.
  openMenu(kZeta);
  ASSERT_TRUE(click("Delete"));
  runUntil([&] { return shows(AppTranslations::t("DeviceCard.deleteDeviceConfirmTitle")); });
  clickWhenShown(AppTranslations::t("ConfirmationPopup.deleteButton"));
  runUntil([&] { return record(kZeta) == nullptr; });
  auto sent = backend->last("DELETE", "/devices/{type}");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->path, "/devices/Sonvera");
  EXPECT_EQ(sent->json(), (json{{"id", kZeta}}));
  EXPECT_EQ(dash()->devices().size(), 1u);
}

TEST_F(DeviceOperationsTest, TheMenusGroupEntriesJoinLeaveAndOpenTheGroupThatListsTheDevice) {
  constexpr const char* kAlpha = "AA:00:00:00:00:02";
  auto& state = backend->state();
  state.devices.push_back({{"macAddress", kAlpha}, {"name", "Alpha"}, {"deviceType", "Sonvera"}});
  // Two groups share a name; the first does not list zeta, so a lookup by
  // name lands on the wrong one.
  state.groups = json::array({{{"id", "g0"}, {"name", "Living room"}, {"devices", {kAlpha}}},
                              {{"id", "g1"}, {"name", "Living room"}, {"devices", {kZeta}}},
                              {{"id", "g2"}, {"name", "Kitchen"}, {"devices", json::array()}}});
  openDashboard();
  auto shownGroup = [&](const std::string& mac) {
    DeviceTile* tile = tileOf(mac);
    return tile ? tile->face().group : std::string("<no tile>");
  };
  auto members = [&](const std::string& id) {
    auto group = list()->groups()->getGroupById(id);
    return group ? group->devices : std::vector<std::string>{"<gone>"};
  };

  // Join: the picker for this device; the choice goes out by its id.
  openMenuFromTile(kStreamer);
  ASSERT_TRUE(click("Join group"));
  runUntil([&] { return uitest::findButton(root(), "Kitchen") != nullptr; });
  EXPECT_EQ(openDialogs(), 1u) << "the menu closed first";
  EXPECT_TRUE(shows("Streamer One"));
  EXPECT_EQ(uitest::findAll(root(), "Living room", Atk::ROLE_PUSH_BUTTON).size(), 2u);
  ASSERT_TRUE(click("Kitchen"));
  ASSERT_TRUE(click("OK"));
  runUntil([&] { return openDialogs() == 0 && shownGroup(kStreamer) == "Kitchen"; });
  ASSERT_EQ(backend->count("PUT", "/groups"), 1u);
  EXPECT_EQ(backend->last("PUT", "/groups")->body,
            R"({"remove":null,"modify":{"group_id":"g2","devices":["BB:00:00:00:00:01"]}})");
  EXPECT_EQ(record(kStreamer)->value("group", ""), "Kitchen");
  EXPECT_EQ(members("g2"), std::vector<std::string>{kStreamer});

  // Leave: a question first; only confirming it sends the removal.
  struct Case {
    const char* why;
    std::function<void()> answer;
    bool sent;
  } cases[] = {
      {"the cross", [&] { ASSERT_TRUE(click("Close")); }, false},
      {"beside it", [&] { nav().dialogs().dismissTop(); }, false},
      {"confirmed", [&] { ASSERT_TRUE(click("Remove from group")); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    openMenuFromTile(kStreamer);
    ASSERT_TRUE(click("Leave group"));
    runUntil([&] { return shows("Are you sure you want to remove Streamer One from Kitchen?"); });
    EXPECT_EQ(openDialogs(), 1u) << "the menu closed first";
    c.answer();
    runUntil([&] { return openDialogs() == 0; });
    if (c.sent) runUntil([&] { return backend->count("PUT", "/groups") == 2 && shownGroup(kStreamer).empty(); });
    advance(1000);
    EXPECT_EQ(backend->count("PUT", "/groups"), c.sent ? 2u : 1u);
    EXPECT_EQ(record(kStreamer)->value("group", ""), c.sent ? "" : "Kitchen");
  }
  EXPECT_EQ(backend->last("PUT", "/groups")->body,
            R"({"remove":[{"group_id":"g2","device":"BB:00:00:00:00:01"}],"modify":null})");
  EXPECT_EQ(members("g2"), std::vector<std::string>{});
  openMenuFromTile(kStreamer);
  EXPECT_NE(uitest::findButton(root(), "Join group"), nullptr) << "ungrouped again";
  nav().dialogs().closeAll();
  runUntil([&] { return openDialogs() == 0; });

  // Go to group: the page of the group that lists zeta, with its members
  // only, not those of the other group of the same name.
  openMenuFromTile(kZeta);
  ASSERT_TRUE(click("Go to group"));
  runUntil([&] { return isTop<GroupConfigPage>(); });
  EXPECT_EQ(top<GroupConfigPage>()->groupId, "g1");
  EXPECT_EQ(top<GroupConfigPage>()->groupName, "Living room");
  std::vector<std::string> shownMembers;
  for (const auto& d : top<GroupConfigPage>()->devices) shownMembers.push_back(d->value("macAddress", ""));
  EXPECT_EQ(shownMembers, std::vector<std::string>{kZeta});
}

TEST_F(DeviceOperationsTest, DeletionWithoutATokenReloadsAndSaysSo) {
  openDashboard();
  // The configuration page deletes through the list as well.
  const DeviceRecordPtr zeta = record(kZeta);
  list()->openConfigPage(list()->context(), kZeta, "zeta", zeta);
  const auto* config = top<ConfigPage>();
  ASSERT_NE(config, nullptr);
  const ui::PageContext pageContext = nav().top()->context();
  test::runWithFakeClock(Storage::deleteFromStorage("access_token"), *clock_);
  const std::size_t deletes = backend->count("DELETE", "/devices/{type}");
  test::Background<void> deletion(config->onDeleteDevice(pageContext, zeta));
  runUntil([&] { return deletion.done(); });
  EXPECT_EQ(barText(), "Failed to delete device");
  EXPECT_TRUE(isTop<LoadingPage>());
  EXPECT_EQ(backend->count("DELETE", "/devices/{type}"), deletes);
}

TEST_F(DeviceOperationsTest, ARenameShowsOnlyWhatTheBackendAccepted) {
  openDashboard();
  const std::string renamePath = std::string("/devices/Sonvera/") + kZeta;

  // The same name, or none, sends nothing.
  for (const char* name : {"zeta", ""}) {
    renameFromMenu(kZeta, name);
    runUntil([&] { return openDialogs() == 0; });
    advance(1000);
  }
  EXPECT_EQ(backend->count("PUT", "/devices/{type}/{mac}"), 0u);

  struct Case {
    const char* why;
    std::function<void()> arrange;
    bool sent;
    const char* shownAfter;
  } cases[] = {
      {"no token", [&] { test::runWithFakeClock(Storage::deleteFromStorage("access_token"), *clock_); }, false, "zeta"},
      {"refused", [&] { backend->fault("PUT", "/devices/{type}/{mac}", Fault::withStatus(403).forTimes(1)); }, true,
       "zeta"},
      {"dropped", [&] { backend->fault("PUT", "/devices/{type}/{mac}", Fault::dropped()); }, true, "zeta"},
      {"accepted", [] {}, true, "Kitchen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    put("access_token", "tokA");
    backend->clearFaults();
    c.arrange();
    const std::size_t puts = backend->count("PUT", "/devices/{type}/{mac}");
    renameFromMenu(kZeta, "Kitchen");
    runUntil([&] { return list()->busy(); });
    EXPECT_EQ(record(kZeta)->value("name", ""), "zeta") << "the old name while it is sent";
    runUntil([&] { return !list()->busy(); });
    EXPECT_EQ(backend->count("PUT", "/devices/{type}/{mac}") > puts, c.sent);
    EXPECT_EQ(record(kZeta)->value("name", ""), c.shownAfter);
    for (const auto& d : dash()->devices()) {
      if (d->value("macAddress", "") == kZeta) {
        EXPECT_EQ(d->value("name", ""), c.shownAfter) << "the dashboard's";
      }
    }
    if (std::string(c.shownAfter) == "zeta") {
      runUntil([&] { return barText() == kRenameFailed; });
      EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
    }
    letBarsGo();
  }
  auto sent = backend->last("PUT", "/devices/{type}/{mac}");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->path, renamePath);
  EXPECT_EQ(sent->body, R"({"name":"Kitchen","service":"box-mini"})");
}

TEST_F(DeviceOperationsTest, ARefusedRenameStaysLongEnoughToBeReadAndIsAnnounced) {
  openDashboard();
  backend->fault("PUT", "/devices/{type}/{mac}", Fault::withStatus(403).forTimes(1));
  renameFromMenu(kZeta, "Kitchen");
  runUntil([&] { return barText() == kRenameFailed; });
  const std::int64_t shownAt = clock_->monotonicMs();
  Gtk::Widget* bar = nav().snackBars().barWidget();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->get_accessible()->get_role(), Atk::ROLE_NOTIFICATION);
  EXPECT_EQ(bar->get_accessible()->get_name(), kRenameFailed);

  advance(3000);
  EXPECT_EQ(nav().snackBars().barWidget(), bar) << "still the same bar 3 s later";
  EXPECT_EQ(barText(), kRenameFailed);
  letBarsGo();
  EXPECT_GE(clock_->monotonicMs() - shownAt, SnackBarShower::kDurationMs);
}

TEST_F(DeviceOperationsTest, ASaveDuringAnotherChangeSendsNothingAndAChangeWithoutTypeGoesToSonvera) {
  openDashboard();
  // A change that hangs keeps the list busy.
  backend->fault("PUT", "/devices/{type}/{mac}", Fault::stalled().forTimes(1));
  auto stray = std::make_shared<DeviceRecord>(*record(kZeta));
  stray->erase("deviceType");
  (*stray)["name"] = "Hall";
  test::Background<bool> first(list()->_applyDeviceChanges({stray}));
  runUntil([&] { return backend->count("PUT", "/devices/{type}/{mac}") == 1; });
  EXPECT_EQ(backend->last("PUT", "/devices/{type}/{mac}")->path, std::string("/devices/Sonvera/") + kZeta);
  ASSERT_TRUE(list()->busy());

  renameFromMenu(kStreamer, "Streamer Two");
  runUntil([&] { return barText() == kRenameFailed; });
  EXPECT_EQ(backend->count("PUT", "/devices/{type}/{mac}"), 1u);
  EXPECT_EQ(record(kStreamer)->value("name", ""), "Streamer One");
  first.cancel();
}

// Closing the menu silences nothing that was started from it: a refusal
// that arrives after the user has moved on shows on the page shown then.
TEST_F(DeviceOperationsTest, RefusalsArrivingAfterTheMenuClosedShowOnThePageShownThen) {
  openDashboard();
  // Identify, then on to a device's page before the backend refuses.
  const std::string identify = "/device/{type}/{mac}/identify";
  backend->holdReplies("POST", identify);
  openMenuFromTile(kStreamer);
  ASSERT_TRUE(click("Identify device"));
  runUntil([&] { return backend->heldCount() == 1; });
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  runUntil([&] { return openDialogs() == 0; });
  list()->openConfigPage(list()->context(), kZeta, "", record(kZeta));
  ASSERT_TRUE(isTop<ConfigPage>());
  ASSERT_EQ(backend->heldCount(), 1u) << "the refusal is still to come";
  backend->release(500);
  runUntil([&] { return barText() == AppTranslations::t("DeviceInfo.identifyFailed"); });
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
  json timers = test::runWithFakeClock(IdentifyService::storedEndTimes(), *clock_);
  EXPECT_FALSE(timers.contains(kStreamer)) << "nothing counts down";
  letBarsGo();
  nav().pop();
  runUntil([&] { return list() != nullptr; });

  // Rename, then on to the groups page before the backend refuses.
  backend->holdReplies("PUT", "/devices/{type}/{mac}");
  renameFromMenu(kStreamer, "Hall streamer", true);
  runUntil([&] { return openDialogs() == 0 && backend->heldCount() == 1; });
  dash()->_navigateToPage(1);
  ASSERT_EQ(backend->heldCount(), 1u) << "the refusal is still to come";
  backend->release(403);
  runUntil([&] { return barText() == kRenameFailed; });
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
  for (const auto& d : dash()->devices()) {
    if (d->value("macAddress", "") == kStreamer) {
      EXPECT_EQ(d->value("name", ""), "Streamer One");
    }
  }
}

// A session that ends while a change is on its way (its renewal refused,
// or the user signing out from the app bar or by the server-down page's
// hard reload) sends the user to sign in; however the change then ends, the
// sign-in page says nothing of it: it was the signed-out session's, not a
// failure or a success of signing in.
TEST_F(DeviceOperationsTest, AChangeEndingAfterTheSessionEndedTellsNothingOnTheSignInPage) {
  // Names the wait that did not end.
  auto waitFor = [&](const char* what, const std::function<bool()>& done) {
    try {
      runUntil(done);
    } catch (...) {
      ADD_FAILURE() << "waiting for " << what;
      throw;
    }
  };
  auto clickText = [&](const std::string& key) { return uitest::clickButton(root(), AppTranslations::t(key)); };
  struct Ending {
    const char* name;
    std::function<void()> end;
  };
  const std::vector<Ending> endings = {
      {"a refused renewal",
       [&] {
         // The access token is still good on the backend, so the held
         // change can still be accepted; the renewal the next request asks
         // for is not.
         for (auto& entry : backend->state().tokens) entry["refresh_expiration_time"] = 0;
         put("access_expiration_time", std::to_string(nowMs() - 1000));
         test::Background<std::shared_ptr<DeviceGroups>> read(GroupsService::getGroups());
         waitFor("the sign-in page", [&] { return isTop<LoginPage>() && read.done(); });
       }},
      {"a sign-out from the app bar",
       [&] {
         Gtk::Button* person = uitest::findButton(root(), kAppBarUserMenuName);
         ASSERT_NE(person, nullptr);
         uitest::click(*person);
         waitFor("the user menu", [&] { return uitest::findButton(root(), AppTranslations::t("AppBar.logout")); });
         ASSERT_TRUE(clickText("AppBar.logout"));
         waitFor("the sign-in page", [&] { return isTop<LoginPage>(); });
       }},
      {"the server-down page's hard reload",
       [&] {
         nav().push(std::make_unique<ServerDownPage>());
         waitFor("the server-down page", [&] { return isTop<ServerDownPage>(); });
         ASSERT_TRUE(clickText("ServerDownPage.hardReload"));
         waitFor("the question", [&] { return openDialogs() == 1; });
         ASSERT_TRUE(clickText("ServerDownPage.hardReloadConfirmButton"));
         waitFor("the sign-in page", [&] { return isTop<LoginPage>(); });
       }},
  };
  int renames = 0;
  for (const auto& ending : endings) {
    for (const std::optional<int> refusal : {std::optional<int>(), std::optional<int>(500)}) {
      SCOPED_TRACE(std::string(ending.name) + (refusal ? ", refused" : ", accepted"));
      openDashboard();
      backend->holdReplies("PUT", "/devices/{type}/{mac}");
      // A name the device never had: the same name again sends nothing.
      renameFromMenu(kStreamer, "Streamer " + std::to_string(++renames), true);
      waitFor("the change on its way", [&] { return openDialogs() == 0 && backend->heldCount() == 1; });
      ending.end();
      ASSERT_TRUE(isTop<LoginPage>());
      ASSERT_EQ(backend->heldCount(), 1u) << "the change is still on its way";
      backend->release(refusal);
      waitFor("the change's end", [&] { return !ui::userActionRunning("device rename " + std::string(kStreamer)); });
      EXPECT_EQ(barText(), "");
      EXPECT_FALSE(SnackBarShower::isShowing());
      backend->clearFaults();
    }
  }
}

// A device or group action whose view is left, or whose page is covered,
// while the backend holds its reply; the reply is then let go as an
// acceptance or a refusal. The backend sees the request once (a second start
// while it runs sends nothing), the dashboard's own devices and groups follow
// what the backend did, and the outcome shows on the page shown by then.
TEST_F(DeviceOperationsTest, AStartLeftBeforeItsReplyEndsOnceAndTellsThePageShown) {
  const std::string identify = "/device/{type}/{mac}/identify";
  const std::string s1 = "CC:00:00:00:00:01";
  // The dashboard, also under a page that covers it.
  auto board = [&] { return dynamic_cast<DashboardPageState*>(nav().pages().front()->state()); };
  auto boardDevice = [&](const std::string& mac) -> DeviceRecordPtr {
    for (const auto& d : board()->devices())
      if (d->value("macAddress", "") == mac) return d;
    return nullptr;
  };
  auto boardMembers = [&] {
    auto g = board()->groups()->getGroupById("g1");
    return g ? g->devices : std::vector<std::string>{"<gone>"};
  };
  // Read from the store itself: the checks below run inside waits.
  auto counting = [&](const std::string& mac) {
    auto it = store().items().find(IdentifyService::kStoreKey);
    if (it == store().items().end()) return false;
    const json timers = json::parse(it->second, nullptr, false);
    return timers.is_object() && timers.contains(mac);
  };
  auto closeMenu = [&] {
    uitest::pressKey(window_->window, GDK_KEY_Escape);
    runUntil([&] { return openDialogs() == 0; });
  };
  auto cover = [&] { nav().push(std::make_unique<uitest::Blank>()); };
  auto toHelp = [&] {
    dash()->_navigateToPage(5);
    runUntil([&] { return dash()->deviceList() == nullptr; });
  };
  std::optional<test::Background<void>> membersDialog;

  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::function<void()> arrange;  // the account before the dashboard opens
    std::function<void()> start;
    std::function<void()> leave;
    std::string key;
    std::function<bool()> acceptedState, refusedState;
    std::string acceptedBar, refusedBar;
    ui::Tone acceptedColour = ui::Tone::success, refusedColour = ui::Tone::error;
  };
  const std::vector<Case> cases = {
      {"identify start", "POST", identify, [] {},
       [&] {
         openMenuFromTile(kStreamer);
         ASSERT_TRUE(click("Identify device"));
       },
       [&] {
         closeMenu();
         // The menu again, the same device, while the start still runs.
         openMenuFromTile(kStreamer);
         ASSERT_TRUE(click("Identify device"));
         closeMenu();
         cover();
       },
       IdentifyDeviceTile::actionKey(kStreamer), [&] { return counting(kStreamer); },
       [&] { return !counting(kStreamer); }, "", AppTranslations::t("DeviceInfo.identifyFailed")},
      {"identify stop", "DELETE", identify, [] {},
       [&] {
         openMenu(kZeta);
         ASSERT_TRUE(click("Identify device"));
         waitForCountdown(50, 60);
         ASSERT_TRUE(click("Cancel (" + std::to_string(identifyCountdown().value_or(0)) + "s)"));
       },
       [&] {
         closeMenu();
         toHelp();
       },
       // A stop the backend refuses leaves the signal, and its countdown, running.
       IdentifyDeviceTile::actionKey(kZeta), [&] { return !counting(kZeta); }, [&] { return counting(kZeta); }, "",
       AppTranslations::t("DeviceInfo.identifyStopFailed")},
      {"the over-limit dialog's delete", "DELETE", "/devices/{type}",
       [&] {
         auto& state = backend->state();
         state.accounts[0]["limits"] = {{"streamer_devices", 1}, {"basic_devices", 0}};
         state.devices.push_back({{"macAddress", s1}, {"name", "S1"}, {"deviceType", "SonveraStreamer"}});
       },
       [&] {
         clickWhenShown("Delete S1");
         clickWhenShown("Delete");
       },
       [&] {
         // The dialog's way to the account page, in place of the list.
         clickWhenShown(AppTranslations::tOr("DeviceLimitExceeded.upgradeButton", "Go to Settings"));
         runUntil([&] { return dash()->currentThing() == 4 && dash()->deviceList() == nullptr; });
       },
       widgets::DeviceListState::deleteKey(DeviceRecord{{"macAddress", s1}}), [&] { return !boardDevice(s1); },
       [&] { return boardDevice(s1) != nullptr; }, "", AppTranslations::t("Fail.delete")},
      {"the menu's rename", "PUT", "/devices/{type}/{mac}", [] {}, [&] { renameFromMenu(kZeta, "Kitchen", true); },
       [&] {
         runUntil([&] { return openDialogs() == 0; });
         toHelp();
       },
       std::string("device rename ") + kZeta, [&] { return boardDevice(kZeta)->value("name", "") == "Kitchen"; },
       [&] { return boardDevice(kZeta)->value("name", "") == "zeta"; }, "Device name updated successfully",
       kRenameFailed},
      {"the members dialog's apply", "PUT", "/groups", [] {},
       [&] {
         membersDialog.emplace(list()->_showDeviceManagementDialog("g1", list()->groups()->getGroupById("g1")));
         clickWhenShown("Add Streamer One");
         clickWhenShown("Confirm");
       },
       [&] {
         clickWhenShown("Close");
         runUntil([&] { return openDialogs() == 0; });
         toHelp();
       },
       widgets::DeviceListState::membersKey("g1"),
       [&] {
         return boardMembers() == std::vector<std::string>{kZeta, kStreamer};
       },
       [&] { return boardMembers() == std::vector<std::string>{kZeta}; }, "Changes applied successfully",
       "Failed to add some devices to group", ui::Tone::neutral, ui::Tone::neutral},
  };
  for (const Case& c : cases) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accept ? ", accepted" : ", refused"));
      backend->clearFaults();
      clearStore();  // no countdown left from the case before
      keepTwoDevices();
      c.arrange();
      openDashboard();
      SnackBarShower::resetForTesting();
      nav().snackBars().hide();
      backend->clearLog();
      backend->holdReplies(c.method, c.path);
      c.start();
      runUntil([&] { return backend->heldCount() == 1; });
      ASSERT_EQ(backend->heldCount(), 1u) << "the request is on its way";
      c.leave();
      ASSERT_EQ(backend->heldCount(), 1u) << "left before the reply";
      backend->release(accept ? std::nullopt : std::optional<int>(500));
      runUntil([&] { return !ui::userActionRunning(c.key); });
      EXPECT_FALSE(ui::userActionRunning(c.key));
      const std::function<bool()>& outcome = accept ? c.acceptedState : c.refusedState;
      runUntil(outcome);
      EXPECT_TRUE(outcome());
      EXPECT_EQ(backend->count(c.method, c.path), 1u);
      const std::string& bar = accept ? c.acceptedBar : c.refusedBar;
      if (!bar.empty()) runUntil([&] { return barText() == bar; });
      EXPECT_EQ(barText(), bar);
      if (!bar.empty()) {
        EXPECT_EQ(nav().snackBars().currentTone(), accept ? c.acceptedColour : c.refusedColour);
      }
      membersDialog.reset();
    }
  }
}

TEST_F(DeviceOperationsTest, TheIdentifyEntryCountsDownResumesAndCancels) {
  openDashboard();
  const std::string route = "/device/{type}/{mac}/identify";
  auto storedEnd = [&](const std::string& mac) -> std::optional<std::int64_t> {
    json timers = test::runWithFakeClock(IdentifyService::storedEndTimes(), *clock_);
    if (!timers.contains(mac)) return std::nullopt;
    return timers[mac].get<std::int64_t>();
  };
  openMenu(kZeta);
  auto* entry = uitest::findButton(root(), "Identify device");
  ASSERT_NE(entry, nullptr);
  uitest::click(*entry);
  uitest::click(*entry);
  waitForCountdown(58, 60);
  EXPECT_EQ(backend->count("POST", route), 1u) << "a second click while it starts does nothing";
  auto start = backend->last("POST", route);
  EXPECT_EQ(start->path, std::string("/device/Sonvera/") + kZeta + "/identify");
  EXPECT_EQ(start->json(), (json{{"mode", "medium"}}));
  EXPECT_EQ(start->header("Content-Type"), "application/json; charset=utf-8");

  // The menu closed and opened again resumes from the stored end time.
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  runUntil([&] { return openDialogs() == 0; });
  clock_->advance(20000);
  openMenu(kZeta);
  const int resumed = waitForCountdown(36, 40);
  ASSERT_TRUE(click("Cancel (" + std::to_string(resumed) + "s)"));
  runUntil([&] { return shows("Identify device"); });
  auto stop = backend->last("DELETE", route);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->body, "");
  EXPECT_FALSE(stop->hasHeader("Content-Type"));
  EXPECT_FALSE(storedEnd(kZeta));

  // Run out: idle again, nothing sent, the end time left in the store.
  ASSERT_TRUE(click("Identify device"));
  waitForCountdown(58, 60);
  clock_->advance(60500);
  runUntil([&] { return shows("Identify device"); });
  EXPECT_EQ(backend->count("DELETE", route), 1u);
  EXPECT_TRUE(storedEnd(kZeta));
  nav().dialogs().closeAll();

  // A start the backend refuses: idle, nothing stored, the bar.
  backend->fault("POST", route, Fault::withStatus(500).forTimes(1));
  openMenu(kStreamer);
  ASSERT_TRUE(click("Identify device"));
  runUntil([&] { return barText() == AppTranslations::t("DeviceInfo.identifyFailed"); });
  runUntil([&] { return uitest::findButton(root(), "Identify device") != nullptr; });
  EXPECT_FALSE(storedEnd(kStreamer));
  nav().dialogs().closeAll();

  // A stop the backend refuses: the device still gives its signal, so the
  // countdown and its stored end stay, and the bar says the stop failed.
  openMenu(kStreamer);
  ASSERT_TRUE(click("Identify device"));
  const int running = waitForCountdown(58, 60);
  backend->fault("DELETE", route, Fault::withStatus(500).forTimes(1));
  ASSERT_TRUE(click("Cancel (" + std::to_string(running) + "s)"));
  runUntil([&] { return barText() == AppTranslations::t("DeviceInfo.identifyStopFailed"); });
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
  runUntil([&] { return identifyCountdown().has_value(); });
  EXPECT_GE(*identifyCountdown(), 50) << "the countdown goes on from where it was";
  EXPECT_TRUE(storedEnd(kStreamer));
  nav().dialogs().closeAll();

  // An end time already past shows the idle entry.
  test::runWithFakeClock(Storage::saveMap(IdentifyService::kStoreKey, json{{kStreamer, nowMs() - 1000}}), *clock_);
  openMenu(kStreamer);
  advance(1000);
  EXPECT_NE(uitest::findButton(root(), "Identify device"), nullptr);
}

// However the user leaves a device or group page, one dashboard is left, so
// a change announced by another session reloads the devices and the groups
// once, not once per page visited.
TEST_F(DeviceOperationsTest, LeavingConfigurationPagesAnyWayLeavesOneDashboardThatReloadsOnce) {
  openDashboard();
  auto openDevice = [&] { openDevicePage(); };
  auto openGroup = [&] { openGroupPage(); };
  auto backOnDevices = [&] {
    if (dash() && dash()->currentThing() != 0) dash()->_navigateToPage(0);
    runUntil([&] { return list() != nullptr && dash()->currentThing() == 0; });
  };

  struct Way {
    const char* what;
    std::function<void()> leave;
    int shownAfter;
  } ways[] = {
      {"the device page's sidebar",
       [&] {
         openDevice();
         ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("Dashboard.groups")));
       },
       1},
      {"the device page's back button",
       [&] {
         openDevice();
         ASSERT_TRUE(uitest::clickButton(root(), TranslationKey("ConfigPage.back").tr()));
       },
       0},
      {"the device page's account view",
       [&] {
         openDevice();
         devicePage()->_reload(4, "user");
       },
       4},
      {"the device page's help view",
       [&] {
         openDevice();
         devicePage()->_reload(5, "user");
       },
       5},
      {"the group page's sidebar",
       [&] {
         openGroup();
         ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("Dashboard.devices")));
       },
       0},
      {"the group page opened from the device page, by its sidebar",
       [&] {
         openDevice();
         devicePage()->_openGroupConfigPage();
         advance(1000);
         runUntil([&] { return groupPage() && !groupPage()->_loading; });
         ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("Dashboard.groups")));
       },
       1},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    backOnDevices();
    way.leave();
    runUntil([&] { return dash() && dash()->currentThing() == way.shownAfter; });
    EXPECT_EQ(nav().depth(), 1u);
    EXPECT_EQ(dashboards(), 1u);
  }

  backOnDevices();
  advance(DashboardPageState::kReloadCapMs + 1000);
  backend->clearLog();
  push({{"event", "DEVICE_MODIFIED"}, {"source", "sess-B"}});
  runUntil([&] { return backend->count("GET", "/devices") >= 1 && backend->count("GET", "/groups") >= 1; });
  advance(DashboardPageState::kReloadCapMs + 1000);
  EXPECT_EQ(backend->count("GET", "/devices"), 1u);
  EXPECT_EQ(backend->count("GET", "/groups"), 1u);
}

// Each configuration page wears the frame as its own: its title, its entry
// of the sidebar checked for a screen reader, a menu button that unfolds
// the sidebar, and from the unfolded sidebar the other entry leads to the
// one dashboard on that view.
TEST_F(DeviceOperationsTest, EachConfigurationPageWearsItsTitleAndEntryAndItsUnfoldedSidebarLeadsOut) {
  openDashboard();
  const std::string devices = AppTranslations::t("Dashboard.devices"), groups = AppTranslations::t("Dashboard.groups");
  const std::string menu = "Show or hide the navigation";
  auto checked = [&](const std::string& name, Atk::StateType state) {
    Gtk::Widget* w = uitest::find(root(), name);
    return w && uitest::hasState(*w, state);
  };
  struct Page {
    const char* what;
    std::function<void()> open;
    std::string title, own, other;
    int otherView;
  } pages[] = {
      {"the device page", [&] { openDevicePage(); }, TranslationKey("ConfigPage.title").tr(), devices, groups, 1},
      {"the group page", [&] { openGroupPage(); }, TranslationKey("GroupConfigPage.banner").tr(), groups, devices, 0},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.what);
    if (dash()->currentThing() != 0) dash()->_navigateToPage(0);
    runUntil([&] { return list() != nullptr && dash()->currentThing() == 0; });
    page.open();
    EXPECT_TRUE(shows(page.title));
    EXPECT_TRUE(checked(page.own, Atk::STATE_CHECKED));
    EXPECT_FALSE(checked(page.other, Atk::STATE_CHECKED));
    EXPECT_FALSE(checked(menu, Atk::STATE_EXPANDED));
    ASSERT_TRUE(uitest::clickButton(root(), menu));
    EXPECT_TRUE(uitest::waitUntil("the sidebar unfolds", [&] { return checked(menu, Atk::STATE_EXPANDED); }));
    ASSERT_TRUE(uitest::clickButton(root(), page.other));
    runUntil([&] { return dash() && dash()->currentThing() == page.otherView; });
    EXPECT_EQ(nav().depth(), 1u);
    EXPECT_EQ(dashboards(), 1u);
  }
}

// Read in Polish as a screen reader reads them, the screens of the devices
// speak no icon name, widget id or English: the dashboard's devices (grid and
// list) and groups, a device's menu, the streamer launch, a device's page
// with its information card, a group's page and its members editor, the
// user menu, and the dialog of a plan over its limit.
TEST_F(DeviceOperationsTest, InPolishTheDeviceScreensSpeakNoIconNameIdOrEnglish) {
  fake::loadDemoState(backend->state());
  Preferences::setString("language", "pl");
  auto* window = &window_->window;
  auto tr = [](const char* key) { return AppTranslations::t(key); };
  const std::string living = "00:11:22:33:44:01";
  struct Screen {
    const char* name;
    std::function<void()> open;
    std::function<bool()> shown;
  } screens[] = {
      {"the devices", [&] { openDashboard(); }, [&] { return list() && tileOf(living); }},
      {"a device's menu", [&] { list()->deviceOptionsMenu(list()->context(), 0, record(living)); },
       [&] { return openDialogs() == 1; }},
      {"the streamer launch",
       [&] {
         nav().dialogs().closeAll();
         tapAddTile();
       },
       [&] { return openDialogs() == 1; }},
      {"the devices as a list",
       [&] {
         nav().dialogs().closeAll();
         ASSERT_TRUE(click(tr("Dashboard.listView")));
       },
       [&] { return list() && list()->widget().viewMode == 1; }},
      {"the groups", [&] { dash()->_navigateToPage(1); },
       [&] {
         if (!list() || dash()->currentThing() != 1) return false;
         for (Gtk::Widget* w : uitest::shownWidgets(root()))
           if (uitest::accessibleName(*w).rfind("Ground floor", 0) == 0) return true;
         return false;
       }},
      {"the user menu", [&] { ASSERT_TRUE(click(tr("AppBar.userMenu"))); }, [&] { return openDialogs() == 1; }},
      {"a device's page",
       [&] {
         nav().dialogs().closeAll();
         dash()->_navigateToPage(0);
         runUntil([&] { return list() && dash()->currentThing() == 0 && record(living); });
         list()->openConfigPage(list()->context(), living, "", record(living));
       },
       [&] { return devicePage() && !devicePage()->_loading && devicePage()->_version.has_value(); }},
      {"its information card", [&] { devicePage()->_toggleDeviceInfoCard(); },
       [&] { return devicePage()->_infoCard() != nullptr; }},
      {"a group's page",
       [&] {
         nav().pop();
         runUntil([&] { return list() != nullptr; });
         list()->onOpenDevicesFromGroup(list()->context(), "1", "Ground floor", {record(living)});
       },
       [&] { return groupPage() && !groupPage()->_loading; }},
      {"its members editor", [&] { ASSERT_TRUE(click(tr("GroupInfoCard.manageDevices"))); },
       [&] { return uitest::findButton(root(), tr("GroupManagement.applyChanges")) != nullptr; }},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    screen.open();
    runUntil(screen.shown);
    uitest::pump();
    EXPECT_TRUE(uitest::speaksOnlyPolish(*window, screen.name));
  }
}

TEST_F(DeviceOperationsTest, InPolishTheOverLimitDialogSpeaksNoIconNameIdOrEnglish) {
  Preferences::setString("language", "pl");
  auto& state = backend->state();
  state.accounts[0]["limits"] = {{"streamer_devices", 1}, {"basic_devices", 0}};
  for (int i = 1; i <= 3; ++i)
    state.devices.push_back({{"macAddress", "CC:00:00:00:00:0" + std::to_string(i)},
                             {"name", "S" + std::to_string(i)},
                             {"deviceType", "SonveraStreamer"}});
  openDashboard();
  runUntil([&] { return openDialogs() == 1 && shows("S3"); });
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the over-limit dialog"));
}

}  // namespace
}  // namespace sv
