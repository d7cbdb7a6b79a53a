// The device page's actions, on a device opened from the dashboard against
// the fake backend under the fake clock: saving, clearing and switching the
// week, the missing-time-zone prompt, the information card's fields and the
// page's handlers behind it (group moves, the group page, deletion), the
// rename and what outlives a closed page.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "fake_backend/device_config_state.hpp"
#include "pages/config_page.hpp"
#include "pages/config_page_state.hpp"
#include "pages/group_config_page.hpp"
#include "platform/ui/newest_action.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/storage.hpp"
#include "support/tz_guard.hpp"
#include "ui/dashboard_session.hpp"
#include "widgets/device_info_card.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {
namespace {

using fake::Fault;
using nlohmann::json;
using nlohmann::ordered_json;
using test::kAlpha;
using test::kZeta;

// The backend counts, holds and faults requests by this route pattern, not by the actual path.
// Saving, clearing, the schedule switch and the panel lock all post here, so a count covers them
// together.
constexpr const char* kSettings = "/device/settings/{type}";

// Lets tasks that return a bool stand in a table of Task<void> starters. The task is taken by
// value, so the coroutine's own frame keeps it alive until it ends; the dropped result shows in
// the bar instead.
Task<void> ignoring(Task<bool> task) { co_await task; }
constexpr const char* kRename = "/devices/{type}/{mac}";

// Hours and minutes of start and end, with no stream attached. A test that needs a stream sets it
// on the result.
TimeInterval interval(int sh, int sm, int eh, int em) { return TimeInterval{sh, sm, eh, em, std::nullopt}; }

// Drives the page through its own methods and members as well as through its buttons, and compares
// three places: the page's state, the record it shares with the dashboard, and what the fake
// backend received or keeps. The fake clock moves only through the waiting helpers and advance().
class ConfigPageActionsTest : public test::DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    if (IsSkipped()) return;
    // The base set-up creates the backend, so the device routes can be added only after it, and
    // not at all when the test is skipped.
    fake::installDeviceConfigRoutes(*backend);
    auto& state = backend->state();
    // zeta is in "Living room"; Alpha is in no group; "Kitchen" is empty.
    state.devices = json::array({
        {{"macAddress", kZeta}, {"name", "zeta"}, {"deviceType", "Sonvera"}, {"connected", true}},
        {{"macAddress", kAlpha}, {"name", "Alpha"}, {"deviceType", "Sonvera"}, {"connected", true}},
    });
    state.groups = json::array({{{"id", "g1"}, {"name", "Living room"}, {"devices", {kZeta}}},
                                {{"id", "g2"}, {"name", "Kitchen"}, {"devices", json::array()}}});
    // The shower's state is static and outlives a fixture, so it is cleared on both sides of a
    // test.
    SnackBarShower::resetForTesting();
  }
  void TearDown() override {
    // The controls' changes outlive their page: they end before the backend
    // and the clock they run on go.
    if (!IsSkipped()) runUntil([] { return ui::newestUserActionsRunning() == 0; });
    SnackBarShower::resetForTesting();
    DashboardSession::TearDown();
  }

  // A reference into the backend's own state: a change made through it is what the page reads at
  // its next load, with no request sent.
  fake::DeviceConfig& configOf(const std::string& mac) { return fake::deviceConfigFor(backend->state(), mac); }

  // Waits for the open web socket too, because liveReload() pushes its event over it and an
  // earlier push would have no listener.
  void openDashboard() {
    openDashboardWith("sess-A", "tokA", [&] { return list() && backend->wsOpenCount() == 1; });
  }
  // The device's page over the dashboard, once its first load has ended.
  void openPage(const std::string& mac) {
    // openConfigPage is handed the device's record, so the record has to be in the list before the
    // page is opened.
    runUntil([&] { return list() && record(mac) != nullptr; });
    list()->openConfigPage(list()->context(), mac, "", record(mac));
    runUntil([&] { return page() && page()->_audioConfig && !page()->_loading; });
  }
  // The dashboard, then the device's page with its version read.
  void openDevice(const std::string& mac) {
    openDashboard();
    openPage(mac);
    // The version is read apart from the first load, so openPage() can return before it is there.
    runUntil([&] { return page()->_version.has_value(); });
  }
  // The dashboard's list beneath the page.
  widgets::DeviceListState* baseList() {
    // Looks at the bottom page instead of the top one, so the list can be inspected while the
    // device page covers it. An uninitialised dashboard gives null.
    auto* d = nav().pages().empty() ? nullptr : dynamic_cast<DashboardPageState*>(nav().pages().front()->state());
    return d && d->initialised() ? d->deviceList() : nullptr;
  }
  // Returns the record shared with the device page, or null for an unknown address. The dashboard
  // must be the bottom page and initialised, since baseList() is used unchecked.
  DeviceRecordPtr baseRecord(const std::string& mac) {
    for (const auto& r : baseList()->devices())
      if (r->value("macAddress", "") == mac) return r;
    return nullptr;
  }
  // Reads the dashboard page's own devices, not the list widget's as baseRecord() does, so a
  // rename can be checked in both. An unknown device gives an empty name.
  std::string dashboardName(const std::string& mac) {
    auto* d = dynamic_cast<DashboardPageState*>(nav().pages().front()->state());
    for (const auto& r : d->devices())
      if (r->value("macAddress", "") == mac) return r->value("name", "");
    return {};
  }
  // Null as soon as something else is on top, which is how the tests notice that the device page
  // has closed. Fetch it anew after a navigation instead of keeping the pointer.
  ConfigPageState* page() {
    auto* top = nav().top();
    return top ? dynamic_cast<ConfigPageState*>(top->state()) : nullptr;
  }
  // The card as the page built it, while it is mounted.
  const DeviceInfoCard* cardPage() { return page() && page()->_infoCard() ? &page()->_infoCard()->widget() : nullptr; }
  // The toggle would close a panel that is already open, so it is called only when the panel is
  // hidden. The card is mounted later than the flag changes, hence the wait.
  void openCard() {
    if (!page()->_infoPanelShown) page()->_toggleDeviceInfoCard();
    runUntil([&] { return page()->_infoCard() != nullptr; });
  }
  std::size_t posts(const char* pattern) const { return backend->count("POST", pattern); }
  std::string lastBody(const char* method, const char* pattern) const {
    auto r = backend->last(method, pattern);
    return r ? r->body : std::string();
  }
  // Counts the page's reads of the device, first load and silent reloads alike. Tests compare it
  // with an earlier value to see a reload begin.
  std::size_t loads() const { return backend->count("GET", "/device/settings/{type}/{mac}"); }
  std::size_t openDialogs() { return nav().dialogs().openCount(); }
  // Waits until the button is shown and can be pressed, then presses it.
  void press(const std::string& name) {
    runUntil([&] {
      Gtk::Button* b = uitest::findButton(root(), name);
      return b && b->is_sensitive();
    });
    ASSERT_TRUE(uitest::clickButton(root(), name)) << name;
  }
  // Confirms the open question by its button.
  void confirm(const std::string& name) {
    // Searches the top dialog's content and not the whole tree, because the page behind may have a
    // button with the same text, as the remove-from-group button does.
    runUntil([&] { return nav().dialogs().top() && uitest::findButton(*nav().dialogs().top()->content(), name); });
    ASSERT_TRUE(uitest::clickButton(*nav().dialogs().top()->content(), name)) << name;
  }
  static std::string tr(const char* key) { return AppTranslations::t(key); }
  ui::SnackBarHost& bars() { return nav().snackBars(); }
  void waitForBar(const std::string& text, ui::Tone tone) {
    // The tone is read after the expected text has appeared, so it cannot belong to an older bar.
    runUntil([&] { return bars().currentText() == text; });
    EXPECT_EQ(bars().currentTone(), tone) << text;
  }
  // Hides a shown bar, so the next check cannot see an old one.
  void dropBars() {
    bars().hide();
    SnackBarShower::resetForTesting();
  }
  // Runs a task to its end under the fake clock and hands back its result. The task goes to the
  // background while runUntil moves the clock, since simply blocking on it would leave the timers
  // it waits for standing still.
  template <class T>
  auto finish(Task<T> task) {
    test::Background<T> running(std::move(task));
    runUntil([&] { return running.done(); });
    return running.take();
  }
  // Another session changed the device: one silent load follows.
  void liveReload() {
    // The request is counted when it reaches the backend, before the page has used the reply, so
    // the wait also needs _fetchRunning to be off. The event names a source other than this
    // session, sess-A, so that it counts as someone else's change.
    const std::size_t before = loads();
    push(json{{"event", "AUDIO_UPDATED"}, {"source", "sess-other"}});
    runUntil([&] { return loads() > before && !page()->_fetchRunning; });
  }

  LogCapture log;
};

TEST_F(ConfigPageActionsTest, SavingSendsTheWeekAsItIsAndTurnsTheSwitchOn) {
  // The sample covers a range over midnight, a one-digit hour, the end 24:00 and an interval with
  // a stream. Days left out here must still be sent, as empty lists.
  configOf(kAlpha).playbackSchedule = ordered_json::parse(
      R"({"mon":[{"start":"22:00","end":"02:00"}],"wed":[{"start":"8:05","end":"24:00",
          "stream":{"id":{"name":"j1","group":"jazz"}}}]})");
  openDevice(kAlpha);
  ASSERT_FALSE(page()->_audioConfig->playbackScheduleEnabled.value_or(false));

  EXPECT_TRUE(finish(page()->_saveSchedule()));
  EXPECT_EQ(posts(kSettings), 1u);
  // Compared as text, so key order counts too: the days run from mon to sun and the flag follows
  // the week. 8:05 goes out as 08:05, while 22:00 to 02:00 stays one interval on Monday.
  EXPECT_EQ(lastBody("POST", kSettings),
            std::string(R"({"device_id":")") + kAlpha +
                R"(","data":{"audio":{"playback_schedule":{"mon":[{"start":"22:00","end":"02:00"}],"tue":[],)"
                R"("wed":[{"start":"08:05","end":"24:00","stream":{"id":{"name":"j1","group":"jazz"}}}],)"
                R"("thu":[],"fri":[],"sat":[],"sun":[]},"playback_schedule_enabled":true}}})");
  waitForBar(AppTranslations::t("DeviceSchedule.scheduleSaved"), ui::Tone::success);
  EXPECT_EQ(bars().barWidget()->get_margin_start(), 16);
  EXPECT_EQ(bars().barWidget()->get_margin_end(), 16);
  EXPECT_EQ(bars().barWidget()->get_margin_bottom(), 96);
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, true) << "on without another request";
  // The switch widget catches up with the configuration later. The count after it proves that
  // moving the switch from code does not send a second request.
  runUntil([&] { return page()->scheduleSwitch().value(); });
  EXPECT_EQ(posts(kSettings), 1u);
  // Inside the page the days are keyed by Polish names, while the backend uses mon to sun. Here
  // mon, tue and wed appear as Poniedziałek, Wtorek and Środa.
  EXPECT_TRUE(log.contains("🔥 Schedule days: Poniedziałek: 1 intervals, Wtorek: 0 intervals, Środa: 1 intervals"));
  EXPECT_TRUE(log.contains("🚀 SENDING TO BACKEND: {\"audio\":{\"playback_schedule\":{\"mon\""));
  // The backend keeps it: a reload reads the same week back.
  liveReload();
  // An end of 24:00 comes back as hour 24 and not as 0, which would put the end before the 8:05
  // start.
  TimeInterval wednesday = interval(8, 5, 24, 0);
  wednesday.stream = ScheduledStream("j1", "jazz");
  EXPECT_EQ(page()->_playbackSchedule->day("Środa").intervals, std::vector<TimeInterval>{wednesday});
  EXPECT_EQ(page()->_playbackSchedule->day("Wtorek").intervals, std::vector<TimeInterval>{}) << "as the device has it";
}

TEST_F(ConfigPageActionsTest, SavingChecksTheWeekInItsOrderAndReportsEachRefusal) {
  openDevice(kAlpha);
  // The second case has two reasons to be refused, no token and an interval of zero length. It
  // expects no bar, which proves that the token is checked before the intervals; the third case,
  // with a token, gets the range message.
  struct Case {
    const char* why;
    std::vector<TimeInterval> monday;
    std::function<void()> arrange;
    const char* bar;  // nullptr: no message
    bool sent;
  } cases[] = {
      {"empty week", {}, [] {}, "DeviceSchedule.emptyScheduleError", false},
      {"no token, invalid interval",
       {interval(10, 0, 10, 0)},
       [&] {
         // The token is dropped from the page's cache and from storage, because either one alone
         // could still supply it.
         page()->_cachedAccessToken.reset();
         test::runWithFakeClock(Storage::deleteFromStorage("access_token"), *clock_);
       },
       nullptr,
       false},
      {"invalid interval", {interval(10, 0, 10, 0)}, [] {}, "DeviceSchedule.invalidRange", false},
      {"overlap", {interval(8, 0, 10, 0), interval(9, 0, 11, 0)}, [] {}, "DeviceSchedule.overlappingIntervals", false},
      {"refused",
       {interval(8, 0, 10, 0)},
       [&] { backend->fault("POST", kSettings, Fault::withStatus(500).forTimes(1)); },
       "DeviceSchedule.scheduleSaveFailed",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // An earlier case may have deleted the token, so it is stored again before each round, ahead
    // of the case's own arrangement.
    put("access_token", "tokA");
    dropBars();
    page()->_playbackSchedule->day("Poniedziałek").intervals = c.monday;
    c.arrange();
    const std::size_t before = posts(kSettings);
    EXPECT_FALSE(finish(page()->_saveSchedule()));
    // Checks that the local refusals stop before any request. The last case passes every local
    // check, 8:00 to 10:00 being valid, and is turned down by the backend.
    EXPECT_EQ(posts(kSettings) > before, c.sent);
    if (c.bar)
      waitForBar(AppTranslations::t(c.bar), ui::Tone::error);
    else
      EXPECT_FALSE(bars().visible());
    // Whichever way a save ends, it has to give back the loading state, or the page would stay
    // blocked.
    EXPECT_FALSE(page()->_loading);
  }
  EXPECT_TRUE(log.contains("🔥 accessToken: NULL"));
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, false) << "a refused save leaves the switch";
}

TEST_F(ConfigPageActionsTest, ClearingEmptiesTheWeekInPlaceAndTheSwitchSendsOnlyItsFlag) {
  // The device starts with its schedule on, so the false expected after clearing is a real change.
  configOf(kAlpha).audio["playback_schedule_enabled"] = true;
  configOf(kAlpha).playbackSchedule = ordered_json::parse(R"({"tue":[{"start":"08:00","end":"09:00"}]})");
  openDevice(kAlpha);
  // Kept to compare identity after the clear. The information card holds the same week object as
  // the page, so swapping in a new one would leave the card showing the old week.
  const WeekSchedule* week = page()->_playbackSchedule.get();
  ASSERT_EQ(week->day("Wtorek").intervals.size(), 1u);

  EXPECT_TRUE(finish(page()->_clearSchedule()));
  // One request carries both the seven empty days and the flag turned off, so the device does not
  // spend time with an empty schedule switched on.
  EXPECT_EQ(lastBody("POST", kSettings),
            std::string(R"({"device_id":")") + kAlpha +
                R"(","data":{"audio":{"playback_schedule":{"mon":[],"tue":[],"wed":[],"thu":[],"fri":[],"sat":[],)"
                R"("sun":[]},"playback_schedule_enabled":false}}})");
  EXPECT_EQ(page()->_playbackSchedule.get(), week) << "the same object";
  EXPECT_TRUE(page()->_isWeekScheduleEmpty());
  EXPECT_FALSE(week->day("Wtorek").enabled);
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, false);
  waitForBar(AppTranslations::t("DeviceSchedule.scheduleCleared"), ui::Tone::success);

  // Off is sent even for an empty week.
  page()->_audioConfig->playbackScheduleEnabled = true;
  // The flag was put back to true by hand because clearing had turned it off. Switching on with an
  // empty week asks for a schedule first; switching off has no such condition.
  page()->_toggleScheduleStatus(false);
  runUntil([&] { return posts(kSettings) == 2; });
  // The body holds the flag alone. Sending the week along would overwrite what the device has
  // stored.
  EXPECT_EQ(lastBody("POST", kSettings),
            std::string(R"({"device_id":")") + kAlpha + R"(","data":{"audio":{"playback_schedule_enabled":false}}})");
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, false);

  // A refused clear keeps the week and says so.
  page()->_playbackSchedule->day("Piątek").intervals = {interval(1, 0, 2, 0)};
  backend->fault("POST", kSettings, Fault::withStatus(500).forTimes(1));
  dropBars();
  EXPECT_FALSE(finish(page()->_clearSchedule()));
  waitForBar(AppTranslations::t("DeviceSchedule.clearScheduleFailed"), ui::Tone::error);
  // The week is emptied after the backend agrees and not before, so a refusal leaves Friday's
  // interval in place.
  EXPECT_EQ(page()->_playbackSchedule->day("Piątek").intervals.size(), 1u);
}

TEST_F(ConfigPageActionsTest, SwitchingOnAnEmptyWeekAsksAndSendsNothing) {
  openDevice(kAlpha);
  ASSERT_TRUE(page()->_isWeekScheduleEmpty());
  const std::size_t before = posts(kSettings);
  const std::string setSchedule = AppTranslations::t("DeviceSchedule.setSchedule");

  // An enabled schedule without intervals would play nothing, so the page offers to create one.
  // The question appears later than the call, hence the wait for its button.
  page()->_toggleScheduleStatus(true);
  runUntil([&] { return uitest::findButton(root(), setSchedule) != nullptr; });
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("DeviceSchedule.createScheduleTitle")));
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("General.cancel")));
  runUntil([&] { return openDialogs() == 0; });
  EXPECT_FALSE(page()->_infoPanelShown) << "cancel only closes";

  page()->_toggleScheduleStatus(true);
  runUntil([&] { return uitest::findButton(root(), setSchedule) != nullptr; });
  ASSERT_TRUE(uitest::clickButton(root(), setSchedule));
  // The panel opens first and the card changes to its schedule view in a later step, so both
  // conditions are waited for.
  runUntil([&] { return page()->_infoCard() && page()->_infoCard()->_showScheduleView; });
  EXPECT_TRUE(page()->_infoPanelShown);
  // Covers both answers to the question: neither cancelling nor going to the schedule sends the
  // flag.
  EXPECT_EQ(posts(kSettings), before);
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, false) << "the switch stays off";

  // With the panel already open on the info view, the switch's icon still
  // lands in the schedule view.
  page()->_closeDeviceInfoCard();
  // The old card has to be gone before the panel opens again, or openCard() would be satisfied by
  // the card that is still in its schedule view.
  runUntil([&] { return page()->_infoCard() == nullptr; });
  openCard();
  ASSERT_FALSE(page()->_infoCard()->_showScheduleView);
  page()->_openScheduleSettingsPanel();
  runUntil([&] { return page()->_infoCard()->_showScheduleView; });
}

TEST_F(ConfigPageActionsTest, ARefusedSwitchReadsTheDeviceBack) {
  openDevice(kAlpha);
  // Saturday gets an interval because switching on an empty week would open the question instead
  // of sending anything.
  page()->_playbackSchedule->day("Sobota").intervals = {interval(9, 0, 10, 0)};
  // A device that refuses and keeps what it had (an injected fault would
  // still let the change through to the fake's state).
  backend->on("POST", kSettings, [](const fake::RecordedRequest&) {
    return fake::Reply::json(json{{"success", false}}, 500);
  });
  const std::size_t before = loads();
  page()->_toggleScheduleStatus(true);
  // The flag changes before the reply arrives. This is checked without running the clock, so the
  // refusal cannot have been handled yet.
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, true) << "shown at once";
  runUntil([&] { return loads() > before && !page()->_fetchRunning; });
  EXPECT_EQ(lastBody("POST", kSettings),
            std::string(R"({"device_id":")") + kAlpha + R"(","data":{"audio":{"playback_schedule_enabled":true}}})");
  // The page does not simply flip the flag back: it loads the device again and shows what it
  // reports, here false.
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, false) << "what the device has";
  runUntil([&] { return !page()->scheduleSwitch().value(); });
}

TEST_F(ConfigPageActionsTest, ADeviceWithoutAZoneIsAskedForOne) {
  // The cross counts as accepting the proposed zone, while dismissing the dialog by its scrim sets
  // nothing. The last case has a system zone the page does not offer, Europe/Moscow, so it
  // proposes UTC.
  struct Case {
    const char* why;
    const char* tz;
    const char* proposed;
    std::function<void()> answer;
    bool sets;
  } cases[] = {
      {"use button", "Europe/Warsaw", "Europe/Warsaw",
       [&] { ASSERT_TRUE(uitest::clickButton(root(), "Use auto (Europe/Warsaw)")); }, true},
      {"close cross", "Europe/Warsaw", "Europe/Warsaw", [&] { ASSERT_TRUE(uitest::clickButton(root(), "Close")); },
       true},
      {"scrim", "Europe/Warsaw", "Europe/Warsaw", [&] { ASSERT_TRUE(nav().dialogs().dismissTop()); }, false},
      {"unknown system zone", "Europe/Moscow", "UTC",
       [&] { ASSERT_TRUE(uitest::clickButton(root(), "Use auto (UTC)")); }, true},
  };
  openDashboard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The proposal comes from the system's zone, so the guard is set before the page opens. Its
    // scope is one round, which keeps the zone from reaching the next case.
    test::TzGuard zone(c.tz);
    configOf(kAlpha).timezone.reset();
    dropBars();
    openPage(kAlpha);
    // The question follows the first load by 500 ms, so right after openPage() no dialog may be
    // open.
    EXPECT_EQ(openDialogs(), 0u) << "not at once";
    const std::string use = std::string("Use auto (") + c.proposed + ")";
    runUntil([&] { return uitest::findButton(root(), use) != nullptr; });
    const std::size_t before = posts("/device/{type}/{mac}/timezone");
    c.answer();
    // An assertion that fails inside the answer leaves only that lambda, so the test goes on to
    // this wait.
    runUntil([&] { return openDialogs() == 0; });
    if (c.sets) {
      waitForBar("Timezone updated successfully", ui::Tone::success);
      EXPECT_EQ(lastBody("POST", "/device/{type}/{mac}/timezone"),
                std::string(R"({"timezone":")") + c.proposed + "\"}");
      EXPECT_EQ(page()->_timezone, std::optional<std::string>(c.proposed));
      EXPECT_EQ(configOf(kAlpha).timezone, std::optional<std::string>(c.proposed)) << "kept for the next load";
    } else {
      // Gives a stray request time to go out before its absence is checked.
      advance(1000);
      EXPECT_EQ(posts("/device/{type}/{mac}/timezone"), before);
      EXPECT_EQ(page()->_timezone, std::nullopt);
    }
    // A silent load asks nothing.
    configOf(kAlpha).timezone.reset();
    // The device again reports no zone, yet only the page's first load may ask. The 1000 ms that
    // follow are twice the question's 500 ms delay.
    liveReload();
    advance(1000);
    EXPECT_EQ(openDialogs(), 0u);
    nav().pop();
    runUntil([&] { return list() != nullptr; });
  }
}

TEST_F(ConfigPageActionsTest, SetNowOpensThePanelAndARefusedZoneChangesNothing) {
  test::TzGuard zone("Europe/Warsaw");
  configOf(kAlpha).timezone.reset();
  openDevice(kAlpha);
  // "Set timezone" belongs to the question and not to the card, so its absence later tells the
  // card's own dialog from this one.
  runUntil([&] { return uitest::findButton(root(), "Set timezone") != nullptr; });
  ASSERT_TRUE(uitest::clickButton(root(), "Set timezone"));
  runUntil([&] { return page()->_infoCard() != nullptr; });
  EXPECT_TRUE(page()->_infoPanelShown);
  // The card's time-zone dialog, 200 ms after the panel opened.
  runUntil([&] { return openDialogs() == 1 && !uitest::findButton(root(), "Set timezone"); });
  nav().dialogs().closeAll();

  backend->fault("POST", "/device/{type}/{mac}/timezone", Fault::withStatus(500));
  dropBars();
  finish(page()->_handleChangeTimezone("Europe/Berlin"));
  // The zone is taken over after an accepted reply, unlike the rename, which shows at once. With a
  // refusal there is nothing to put back, and no bar appears either.
  EXPECT_EQ(page()->_timezone, std::nullopt);
  advance(500);
  EXPECT_FALSE(bars().visible());
}

TEST_F(ConfigPageActionsTest, TheCardGetsThePagesVersionGroupAndZone) {
  // Three kinds of reply give three fallbacks: a part left out of a usable reply reads 0.0, a 404
  // makes both unknown, and a version of the wrong type makes both N/A. The 207 shows that success
  // is not limited to 200.
  struct Case {
    const char* why;
    ordered_json reply;
    int status;
    const char* firmware;
    const char* hardware;
  } cases[] = {
      {"only firmware, 207", ordered_json{{"firmware", {{"version", "1.2.3"}}}}, 207, "1.2.3", "0.0"},
      {"not found", ordered_json{{"success", false}}, 404, "unknown", "unknown"},
      {"firmware a number", ordered_json{{"firmware", {{"version", 7}}}}, 200, "N/A", "N/A"},
  };
  openDashboard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    configOf(kZeta).version = c.reply;
    configOf(kZeta).versionStatus = c.status;
    // The wait below also accepts a logged failure, so a failure line from an earlier round would
    // end it too soon.
    log.clear();
    openPage(kZeta);
    runUntil([&] { return page()->_version || log.contains("Failed to fetch version: "); });
    openCard();
    const DeviceInfoCard* card = cardPage();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->firmwareVersion, c.firmware);
    EXPECT_EQ(card->hardwareVersion, c.hardware);
    EXPECT_EQ(card->macAddress, kZeta);
    EXPECT_EQ(card->deviceType, "Sonvera");
    EXPECT_EQ(card->groupName, "Living room");
    EXPECT_EQ(card->timezone, std::optional<std::string>("Europe/Warsaw"));
    // Compares the pointers, not the contents: the card edits the page's week directly, and a copy
    // would lose what its dialogs apply.
    EXPECT_EQ(card->playbackSchedule, page()->_playbackSchedule) << "the page's own week";
    EXPECT_EQ(card->groups, page()->widget().groups);
    // Rebuilds the whole line as the card shows it. In the first case the two labels are followed
    // by 1.2.3 and 0.0.
    const std::string row = tr("DeviceInfo.version") + " " + tr("DeviceInfo.firmware") + ": " + c.firmware + ", " +
                            tr("DeviceInfo.hardware") + ": " + c.hardware;
    runUntil([&] { return uitest::showsText(root(), row); });
    // The address comparison picks out the last of the three rounds, whose page stays open for the
    // check after the loop.
    if (&c != &cases[std::size(cases) - 1]) {
      nav().pop();
      runUntil([&] { return list() != nullptr; });
    }
  }
  // Closing drops the card; the next opening makes a new one.
  const DeviceInfoCardState* first = page()->_infoCard();
  page()->_closeDeviceInfoCard();
  runUntil([&] { return page()->_infoCard() == nullptr; });
  openCard();
  // The old pointer is compared but must not be followed, because its card was destroyed when the
  // panel closed.
  EXPECT_NE(page()->_infoCard(), first);
}

TEST_F(ConfigPageActionsTest, ARenameSendsTheTrimmedNameOnceAndARefusalPutsTheOldOneBack) {
  openDevice(kAlpha);
  // Goes through the edit dialog as a user would and returns once the dialog has closed. By then
  // the request may still be on its way, so callers wait for the outcome themselves.
  auto rename = [&](const std::string& name) {
    ASSERT_TRUE(uitest::clickButton(root(), "Edit device"));
    Gtk::Entry* entry = nullptr;
    runUntil([&] { return (entry = uitest::findEntry(root(), "Device name")) != nullptr; });
    entry->set_text(name);
    ASSERT_TRUE(uitest::clickButton(root(), "Save changes"));
    runUntil([&] { return openDialogs() == 0; });
  };
  // The unchanged name and the name that is empty once trimmed both close the dialog without a
  // request. The 1000 ms below leave time for a late one to show.
  for (const char* same : {"Alpha", "   "}) rename(same);
  advance(1000);
  EXPECT_EQ(backend->count("PUT", kRename), 0u);

  rename("  Living room  ");
  EXPECT_EQ(page()->getName(), "Living room") << "shown before the answer";
  waitForBar("Device name updated successfully", ui::Tone::success);
  EXPECT_EQ(backend->count("PUT", kRename), 1u);
  // The count goes by route pattern, so the filled-in path is checked too: it must carry this
  // device's type and address.
  EXPECT_EQ(backend->last("PUT", kRename)->path, std::string("/devices/Sonvera/") + kAlpha);
  EXPECT_EQ(backend->last("PUT", kRename)->json().value("name", ""), "Living room");
  runUntil([&] { return dashboardName(kAlpha) == "Living room"; });

  dropBars();
  backend->fault("PUT", kRename, Fault::withStatus(403).forTimes(1));
  rename("Hall");
  waitForBar("Failed to update device name", ui::Tone::error);
  // The name put back is the last accepted one, Living room, and not the Alpha the test started
  // with. Page and dashboard share this record, so a rollback missed here would show in both.
  EXPECT_EQ(baseRecord(kAlpha)->value("name", ""), "Living room") << "the shared record";
  EXPECT_EQ(page()->getName(), "Living room");
  EXPECT_EQ(dashboardName(kAlpha), "Living room");

  // Answered after the user has gone back: told on the dashboard.
  for (const bool accept : {false, true}) {
    // The refusal comes first because it leaves the name at Living room, so both rounds start from
    // the same name. The first round uses the page that is still open; the second has to open it
    // again.
    SCOPED_TRACE(accept ? "accepted late" : "refused late");
    if (accept) openPage(kAlpha);
    dropBars();
    backend->holdReplies("PUT", kRename);
    rename("Porch");
    // The request must have reached the backend before the page is left, or the test would not
    // tell a late answer from a rename that was not sent.
    runUntil([&] { return backend->heldCount() == 1; });
    page()->_backButton();
    runUntil([&] { return nav().depth() == 1; });
    // The result is the number of replies let go, so 1 also shows that the rename was sent once.
    EXPECT_EQ(backend->release(accept ? std::nullopt : std::optional<int>(403)), 1u);
    backend->clearFaults();
    if (accept)
      waitForBar("Device name updated successfully", ui::Tone::success);
    else
      waitForBar("Failed to update device name", ui::Tone::error);
    EXPECT_EQ(baseRecord(kAlpha)->value("name", ""), accept ? "Porch" : "Living room");
    runUntil([&] { return dashboardName(kAlpha) == (accept ? "Porch" : "Living room"); });
  }
}

TEST_F(ConfigPageActionsTest, RefusedMovesChangeNothingAndAJoinedGroupListsTheDevice) {
  openDevice(kAlpha);
  openCard();
  // Each press waits for its button, which matters because the group choice and the add button
  // appear in answer to the press before.
  auto join = [&] {
    press(tr("General.joinGroup"));
    press("Kitchen");
    press(tr("DeviceInfo.addToGroup"));
  };
  backend->fault("PUT", "/groups", Fault::withStatus(500).forTimes(1));
  join();
  waitForBar("Failed to add to group", ui::Tone::error);
  EXPECT_EQ(baseRecord(kAlpha)->value("group", ""), "");
  EXPECT_TRUE(page()->_infoCard()->_currentGroupName.empty());
  EXPECT_FALSE(page()->_isDeviceInGroup());
  // The offer to join has to return after the refusal, since the second attempt starts from that
  // same button.
  runUntil([&] { return uitest::findButton(root(), tr("General.joinGroup")) != nullptr; });
  // The move also runs through the dashboard's list. Waiting until it is idle keeps the second
  // join from overlapping the end of the first.
  runUntil([&] { return !baseList()->busy(); });

  dropBars();
  join();
  waitForBar(AppTranslations::t(TranslationKey("DeviceInfo.deviceAddedToGroup", {{"groupName", "Kitchen"}})),
             ui::Tone::success);
  EXPECT_EQ(baseRecord(kAlpha)->value("group", ""), "Kitchen");
  EXPECT_TRUE(page()->_isDeviceInGroup());
  EXPECT_EQ(page()->_infoCard()->_currentGroupName, "Kitchen");

  press(tr("General.goToGroup"));
  runUntil([&] { return isTop<GroupConfigPage>(); });
  // The card knows the group by name, yet the page needs its id, so Kitchen must have been
  // resolved to g2.
  EXPECT_EQ(top<GroupConfigPage>()->groupId, "g2");
  EXPECT_EQ(top<GroupConfigPage>()->groupName, "Kitchen");
  ASSERT_EQ(top<GroupConfigPage>()->devices.size(), 1u);
  // Kitchen was empty when the dashboard loaded, so finding Alpha here proves that the group data
  // was brought up to date after the join.
  EXPECT_EQ(top<GroupConfigPage>()->devices[0]->value("macAddress", ""), kAlpha);
}

TEST_F(ConfigPageActionsTest, ARefusedLeaveKeepsTheGroupAndNoGroupOpensNothing) {
  openDevice(kZeta);
  openCard();
  // The card's button and the dialog's have the same text. The first is pressed on the page, the
  // second is looked up inside the dialog.
  auto leave = [&] {
    press(tr("ConfirmationPopup.removeFromGroupButton"));
    confirm(tr("ConfirmationPopup.removeFromGroupButton"));
  };
  backend->fault("PUT", "/groups", Fault::withStatus(500).forTimes(1));
  leave();
  waitForBar("Failed to leave group", ui::Tone::error);
  EXPECT_EQ(baseRecord(kZeta)->value("group", ""), "Living room");
  EXPECT_EQ(page()->_infoCard()->_currentGroupName, "Living room");
  EXPECT_TRUE(page()->_isDeviceInGroup());
  // As with joining, the refused move has to be finished in the dashboard's list before the next
  // one starts.
  runUntil([&] { return !baseList()->busy(); });

  dropBars();
  leave();
  waitForBar(tr("DeviceInfo.deviceLeftGroup"), ui::Tone::brand);
  EXPECT_EQ(baseRecord(kZeta)->value("group", ""), "");
  EXPECT_FALSE(page()->_isDeviceInGroup());
  runUntil([&] { return uitest::findButton(root(), tr("General.joinGroup")) != nullptr; });

  // Called directly because the card now offers joining instead of going to the group. The handler
  // still has to cope with a device without a group, and answers with a bar.
  page()->_openGroupConfigPage();
  waitForBar("Urządzenie nie należy do żadnej grupy", ui::Tone::neutral);
  advance(500);
  EXPECT_NE(page(), nullptr) << "no page opened";
}

TEST_F(ConfigPageActionsTest, DeletingReturnsAtOnceAndARefusalShowsOnTheDashboard) {
  openDevice(kAlpha);
  openCard();
  backend->fault("DELETE", "/devices/{type}", Fault::withStatus(500).forTimes(1));
  press(tr("userDashboard.deleteDevice"));
  runUntil([&] { return openDialogs() == 1; });
  // Counted before the confirmation, so the check below can show that no deletion had reached the
  // backend when the page closed.
  const std::size_t deletes = backend->count("DELETE", "/devices/{type}");
  // Uses the translated label when the key has a text and "Delete" otherwise, so the button is
  // found in both cases.
  confirm(AppTranslations::maybe("ConfirmationPopup.deleteButton").value_or("Delete"));
  // No wait stands between the click and this check: the page has to close within the click
  // itself, not after the backend's answer.
  EXPECT_EQ(nav().depth(), 1u) << "back at once";
  EXPECT_EQ(backend->count("DELETE", "/devices/{type}"), deletes) << "before the deletion has ended";
  EXPECT_NE(dash(), nullptr);
  waitForBar(AppTranslations::t("Fail.delete"), ui::Tone::error);
  // The device is still listed after the refusal, so leaving the page early does not remove it
  // from the dashboard for good.
  EXPECT_NE(record(kAlpha), nullptr);
}

TEST_F(ConfigPageActionsTest, AnAppliedWeekSurvivesLiveReloadsUntilSavedOrDropped) {
  configOf(kAlpha).playbackSchedule = ordered_json::parse(R"({"mon":[{"start":"08:00","end":"09:00"}]})");
  openDevice(kAlpha);
  openCard();
  // What the card's day dialog does when it applies.
  page()->_playbackSchedule->day("Czwartek") = DaySchedule({interval(18, 0, 20, 0)});
  // The backend's week has no Thursday interval, so a reload that simply took it over would wipe
  // the applied one. The page has to notice the difference and mark its week as unsaved.
  liveReload();
  EXPECT_TRUE(page()->_scheduleUnsaved);
  EXPECT_EQ(page()->_playbackSchedule->day("Czwartek").intervals.size(), 1u) << "kept through the reload";
  EXPECT_EQ(page()->_playbackSchedule->day("Poniedziałek").intervals.size(), 1u);

  EXPECT_TRUE(finish(page()->_saveSchedule()));
  // Clearing the mark is what lets later reloads replace the week again. If it stayed set, changes
  // from other sessions would not show.
  EXPECT_FALSE(page()->_scheduleUnsaved);
  EXPECT_NE(lastBody("POST", kSettings).find(R"("thu":[{"start":"18:00","end":"20:00"}])"), std::string::npos);

  // Once saved, reloads show the device's week again.
  configOf(kAlpha).playbackSchedule = ordered_json::parse(R"({"sun":[{"start":"10:00","end":"11:00"}]})");
  liveReload();
  // The week is replaced as a whole and not merged: Thursday goes although it had been saved,
  // because the device now reports Sunday alone.
  EXPECT_TRUE(page()->_playbackSchedule->day("Czwartek").intervals.empty());
  EXPECT_EQ(page()->_playbackSchedule->day("Niedziela").intervals.size(), 1u);

  // Closing the card drops an applied week at the next load.
  page()->_playbackSchedule->day("Wtorek") = DaySchedule({interval(6, 0, 7, 0)});
  liveReload();
  ASSERT_TRUE(page()->_scheduleUnsaved);
  page()->_closeDeviceInfoCard();
  // Closing the card drops the mark at once, while the applied Tuesday stays in the week until the
  // reload below replaces it.
  EXPECT_FALSE(page()->_scheduleUnsaved);
  liveReload();
  EXPECT_TRUE(page()->_playbackSchedule->day("Wtorek").intervals.empty());
}

TEST_F(ConfigPageActionsTest, APageClosedEarlyTouchesNothingWhileItsMovesRunToTheirEnd) {
  openDevice(kAlpha);
  // The schedule view's 200 ms step after the page went.
  page()->_toggleScheduleStatus(true);
  runUntil([&] { return uitest::findButton(root(), AppTranslations::t("DeviceSchedule.setSchedule")) != nullptr; });
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("DeviceSchedule.setSchedule")));
  // The page goes right after the click, while the step that opens the schedule view is still
  // pending. The 400 ms below are twice its delay, so it would have run by then.
  nav().pop();
  advance(400);
  EXPECT_EQ(openDialogs(), 0u);
  ASSERT_NE(list(), nullptr);

  // The time-zone question's 500 ms step after the page went.
  configOf(kAlpha).timezone.reset();
  openPage(kAlpha);
  // openPage() returns when the first load ends, which is before the question's delay is over. A
  // timer that outlived the page would open the dialog within the 1000 ms below.
  nav().pop();
  advance(1000);
  EXPECT_EQ(openDialogs(), 0u) << "no question over the dashboard";

  // A join started on a page that closes at once still ends.
  openPage(kAlpha);
  // No wait stands between the start and the pop, so the join has to keep going without its page
  // from the very first step.
  page()->_addToGroup("g2", "Kitchen");
  nav().pop();
  runUntil([&] { return list() && record(kAlpha)->value("group", "") == "Kitchen" && !list()->busy(); });
  // Index 1 is Kitchen, by the order of the groups in SetUp. Reading the backend's state shows
  // that the move arrived there and not only in the local record.
  EXPECT_EQ(backend->state().groups[1]["devices"], json::array({kAlpha}));
}

// The schedule's save and clear and the time-zone change run to their end
// when the device page goes before the backend answers: the reply is held,
// the page left, then the reply let go as an acceptance or a refusal. The
// backend hears the request once and the outcome shows on the dashboard.
TEST_F(ConfigPageActionsTest, AScheduleOrZoneChangeLeftBeforeItsReplyEndsAndTellsThePageShown) {
  // `key` names the running action and ends in the device's address, so actions on different
  // devices stay apart. An empty `refusedBar` means that a refusal is silent.
  struct Case {
    const char* name;
    const char* path;
    std::function<Task<void>(ConfigPageState*)> start;
    std::string key;
    std::string acceptedBar, refusedBar;
  };
  // Save and clear have the same key, since both write the week of one device and count as one
  // action. They differ in their bars.
  const std::vector<Case> cases = {
      {"schedule save", kSettings, [](ConfigPageState* p) { return ignoring(p->_saveSchedule()); },
       std::string("device schedule ") + kAlpha, tr("DeviceSchedule.scheduleSaved"),
       tr("DeviceSchedule.scheduleSaveFailed")},
      {"schedule clear", kSettings, [](ConfigPageState* p) { return ignoring(p->_clearSchedule()); },
       std::string("device schedule ") + kAlpha, tr("DeviceSchedule.scheduleCleared"),
       tr("DeviceSchedule.clearScheduleFailed")},
      {"time zone", "/device/{type}/{mac}/timezone",
       [](ConfigPageState* p) { return p->_handleChangeTimezone("Europe/Berlin"); },
       std::string("device timezone ") + kAlpha, "Timezone updated successfully", ""},
  };
  for (const Case& c : cases) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accept ? ", accepted" : ", refused"));
      // Saving an empty week is refused before anything is sent, so the week needs an interval in
      // each round. The clear rounds empty it, hence the reset here.
      configOf(kAlpha).playbackSchedule = ordered_json::parse(R"({"mon":[{"start":"08:00","end":"10:00"}]})");
      openDevice(kAlpha);
      dropBars();
      // With the log cleared, the count of 1 expected below covers this round's request alone.
      backend->clearLog();
      backend->holdReplies("POST", c.path);
      // Spawned on the page's own state, as its handlers would be, so the start is tied to a page
      // that is about to go.
      page()->spawn(c.start(page()), "test action");
      runUntil([&] { return backend->heldCount() == 1; });
      ASSERT_EQ(backend->heldCount(), 1u) << "the request is on its way";
      nav().pop();
      runUntil([&] { return page() == nullptr; });
      backend->release(accept ? std::nullopt : std::optional<int>(500));
      // The key is given back at the action's very end, which makes it a sign that works even for
      // the refused zone change, where no bar appears.
      runUntil([&] { return !ui::userActionRunning(c.key); });
      EXPECT_FALSE(ui::userActionRunning(c.key));
      EXPECT_EQ(posts(c.path), 1u);
      const std::string bar = accept ? c.acceptedBar : c.refusedBar;
      if (!bar.empty()) waitForBar(bar, accept ? ui::Tone::success : ui::Tone::error);
      // Also covers the silent case: with an empty `bar` the wait above is skipped and this line
      // checks that nothing is shown.
      EXPECT_EQ(bars().currentText(), bar);
      EXPECT_NE(list(), nullptr) << "the dashboard stays";
    }
  }
}

// The controls' changes run to their end when the device page goes before
// the backend answers: the reply is held, the page left, then the reply let
// go as an acceptance or a refusal. The backend hears the change once and
// the device ends on it or keeps what it had; a refusal is told on the
// dashboard, an acceptance tells nothing, as on the page.
TEST_F(ConfigPageActionsTest, AControlsChangeLeftBeforeItsReplyReachesTheDeviceAndARefusalIsTold) {
  constexpr const char* kAudio = "/audio/device/{type}";
  constexpr const char* kStream = "/stream/device/{type}";
  struct Case {
    const char* name;
    const char* path;
    std::function<void(ConfigPageState&)> start;
    std::string key;
    // What the device has once the change is taken, and otherwise.
    std::function<ordered_json()> now;
    ordered_json taken, kept;
  };
  // Returns a reader instead of a value, so the device is looked at when the check runs. A key
  // that is not there gives null, which matches none of the expected values.
  auto audio = [this](const char* key) {
    return [this, key] { return configOf(kAlpha).audio.value(key, ordered_json()); };
  };
  auto selection = [this](const char* key) {
    return [this, key] { return configOf(kAlpha).stream.value(key, ordered_json()); };
  };
  const std::string mac = kAlpha;
  // `taken` is what the device stores, which can differ from the argument: locking with true
  // stores panel_controls_enabled as false, and StreamQuality::mid is stored as medium. Stream and
  // quality share a key because both change the same selection.
  const std::vector<Case> cases = {
      {"mute", kAudio, [this](ConfigPageState&) { press("Mute"); }, "device mute " + mac, audio("muted"), true, false},
      {"volume", kAudio,
       [this](ConfigPageState& p) {
         // The clock moves on 300 ms while the page is still open, so a slider change that waits
         // before it is sent has time to go out.
         p._onSliderChange(12);
         advance(300);
       },
       "device volume " + mac, audio("volume"), 12, 8},
      {"panel lock", kSettings, [](ConfigPageState& p) { p._togglePanelControls(true); }, "device lock " + mac,
       audio("panel_controls_enabled"), false, true},
      {"stream", kStream,
       [this](ConfigPageState& p) {
         p._changeStream("Bebop", "Jazz");
         advance(300);
       },
       "device stream " + mac, selection("stream"), "Bebop", "lofi_beats"},
      {"quality", kStream, [](ConfigPageState& p) { spawn(p._changeQuality(StreamQuality::mid)); },
       "device stream " + mac, selection("quality"), "medium", "low"},
      {"schedule switch", kSettings, [](ConfigPageState& p) { p._toggleScheduleStatus(false); },
       "device schedule switch " + mac, audio("playback_schedule_enabled"), false, true},
  };
  openDashboard();
  for (const Case& c : cases) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accept ? ", accepted" : ", refused"));
      // Puts the device back to the `kept` values before the page opens. Without this an accepted
      // round would leave the control at its target, and the next start would change nothing.
      fake::DeviceConfig& device = configOf(kAlpha);
      device.audio["volume"] = 8;
      device.audio["muted"] = false;
      device.audio["panel_controls_enabled"] = true;
      device.audio["playback_schedule_enabled"] = true;
      device.stream = ordered_json{{"stream", "lofi_beats"},
                                   {"group", "chill"},
                                   {"quality", "low"},
                                   {"quality_mode", "fixed"},
                                   {"fixed_quality", "low"}};
      openPage(kAlpha);
      advance(1000);  // past the start's own end of loading
      dropBars();
      backend->clearLog();
      backend->holdReplies("POST", c.path);
      c.start(*page());
      runUntil([&] { return backend->heldCount() == 1; });
      nav().pop();
      runUntil([&] { return page() == nullptr && list() != nullptr; });
      // Checked before the release, while the reply is still held: the action has to survive its
      // page and may not be cancelled with it.
      EXPECT_TRUE(ui::userActionRunning(c.key)) << "still on its way after the page has gone";
      EXPECT_EQ(backend->release(accept ? std::nullopt : std::optional<int>(500)), 1u);
      backend->clearFaults();
      runUntil([&] { return !ui::userActionRunning(c.key); });
      EXPECT_EQ(posts(c.path), 1u);
      // Asks the device and not the page, which no longer exists. For the volume this is 12 after
      // an acceptance and 8 after a refusal.
      EXPECT_EQ(c.now(), accept ? c.taken : c.kept);
      if (accept) {
        // An accepted change stays silent, so the bar must still be empty from dropBars().
        EXPECT_EQ(bars().currentText(), "");
      } else {
        waitForBar(tr("GroupInfoCard.applyFail"), ui::Tone::error);
      }
      EXPECT_NE(baseRecord(kAlpha), nullptr);
      EXPECT_EQ(baseRecord(kAlpha)->value("name", ""), "Alpha") << "the shared record";
    }
  }
}

TEST_F(ConfigPageActionsTest, TheSchedulesSaveButtonClosesTheCardOnceTheBackendHasIt) {
  // The week needs an interval, or the save would be refused as empty and the card would stay
  // open.
  configOf(kAlpha).playbackSchedule = ordered_json::parse(R"({"tue":[{"start":"08:00","end":"09:00"}]})");
  openDevice(kAlpha);
  openCard();
  page()->_infoCard()->openScheduleView();
  press(tr("DeviceSchedule.saveSchedule"));
  waitForBar(tr("DeviceSchedule.scheduleSaved"), ui::Tone::success);
  // The panel's flag and the card's removal are separate steps, so both are waited for.
  runUntil([&] { return !page()->_infoPanelShown && page()->_infoCard() == nullptr; });
  // Saving turns the schedule on in the same request. A second post here would mean that the
  // switch had sent its flag as well.
  EXPECT_EQ(posts(kSettings), 1u);
  runUntil([&] { return page()->scheduleSwitch().value(); });
}

TEST_F(ConfigPageActionsTest, ACardClosedWhileItsSaveRunsLeavesThePageAtTheSavesEnd) {
  configOf(kAlpha).playbackSchedule = ordered_json::parse(R"({"mon":[{"start":"08:00","end":"09:00"}]})");
  openDevice(kAlpha);
  openCard();
  page()->_infoCard()->openScheduleView();
  backend->holdReplies("POST", kSettings);
  press(tr("DeviceSchedule.saveSchedule"));
  // Both conditions matter: the page is marked as loading and the request has reached the backend,
  // so the card really closes in the middle of the save.
  runUntil([&] { return page()->_loading && backend->heldCount() == 1; });
  // The user hides the panel while the request is on its way.
  page()->_toggleDeviceInfoCard();
  runUntil([&] { return page()->_infoCard() == nullptr; });
  ASSERT_EQ(backend->heldCount(), 1u) << "the save is still under way when the card closes";
  // Closing the card may not end the loading state early, because the save still belongs to the
  // page.
  EXPECT_TRUE(page()->_loading);
  backend->release();
  // The card that started the save is gone, so the page itself has to clear the state. If that
  // depended on the card, the page would go on loading for good.
  runUntil([&] { return !page()->_loading; });
  waitForBar(tr("DeviceSchedule.scheduleSaved"), ui::Tone::success);
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, true);
}

}  // namespace
}  // namespace sv
