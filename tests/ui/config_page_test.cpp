// The device configuration page against the fake backend under the fake
// clock: its first load, the volume, mute and lock controls, live updates,
// the stream grid's choice and the quality section.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pages/config_page.hpp"
#include "pages/config_page_state.hpp"
#include "platform/ui/newest_action.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "ui/blank_page.hpp"
#include "ui/grid_host.hpp"
#include "ui/signed_in_session.hpp"
#include "widgets/stream_grid.hpp"

namespace sv {
namespace {

using fake::Fault;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kMac = "AA:00:00:00:00:01";
constexpr const char* kOther = "sess-other";

Task<void> ignoring(Task<bool> task) { co_await task; }

StreamInfo info(std::string group, std::string stream, std::optional<std::vector<std::string>> quality) {
  return StreamInfo{stream, group, {{"en", stream + " name"}}, {{"en", group + " group"}}, std::move(quality)};
}

class ConfigPageTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    if (IsSkipped()) return;
    test::runWithFakeClock(AppTranslations::load("en"), *clock_);
    ui::NetworkImage::clearCache();
    storeSession();
    session = backend->state().tokens.back()["session"].get<std::string>();
    audio = {{"volume", 5}, {"muted", false}, {"panel_controls_enabled", true}, {"playback_schedule_enabled", false}};
    settings = {{"stream", {{"stream", "j1"}, {"group", "jazz"}, {"quality", "low-rate"}}},
                {"audio", {{"panel_controls_enabled", true}}},
                {"time", {{"timezone", "Europe/Warsaw"}}}};
    backend->on("GET", "/audio/device/{type}/{mac}", [this](const fake::RecordedRequest&) {
      return fake::Reply::json(ordered_json{{"audio", audio}});
    });
    backend->on("GET", "/device/settings/{type}/{mac}",
                [this](const fake::RecordedRequest&) { return fake::Reply::json(settings); });
    backend->on("POST", "/audio/device/{type}", [this](const fake::RecordedRequest& r) {
      if (refuse) return fake::Reply::json(json{{"success", false}}, 500);
      const json body = r.json();
      for (auto& [k, v] : body["data"].items()) audio[k] = v;
      return fake::Reply::json(json{{"success", true}});
    });
    backend->on("POST", "/stream/device/{type}", [this](const fake::RecordedRequest& r) {
      if (refuse) return fake::Reply::json(json{{"success", false}}, 500);
      settings["stream"] = r.json()["data"];
      return fake::Reply::json(json{{"success", true}});
    });
    backend->on("POST", "/device/settings/{type}", [this](const fake::RecordedRequest&) {
      return fake::Reply::json(json{{"success", !refuse}}, refuse ? 500 : 200);
    });
    backend->on("GET", "/device/{type}/{mac}/version", [](const fake::RecordedRequest&) {
      return fake::Reply::json(json{{"firmware", {{"version", "1.2.3"}}}, {"hardware", {{"major", 2}, {"minor", 1}}}});
    });
    backend->on("GET", "/stream/{group}/{stream}/cover.jpg",
                [](const fake::RecordedRequest&) { return fake::Reply::empty(404); });
    catalogue = std::make_shared<StreamCatalogue>(StreamCatalogue{
        {"jazz",
         {info("jazz", "j1", std::vector<std::string>{"low-rate", "hight-rate"}), info("jazz", "j2", std::nullopt)}},
        {"rock", {info("rock", "r1", std::vector<std::string>{"high-rate"})}},
    });
    device = std::make_shared<DeviceRecord>(
        DeviceRecord{{"macAddress", kMac}, {"name", "Kitchen"}, {"deviceType", "Sonvera"}, {"connected", true}});
  }

  void TearDown() override {
    // The controls' changes outlive their page: they end before the backend
    // and the clock they run on go.
    if (!IsSkipped()) runUntil([] { return ui::newestUserActionsRunning() == 0; });
    SignedInSession::TearDown();
  }

  std::unique_ptr<ConfigPage> configPage() {
    return std::make_unique<ConfigPage>(
        device, DeviceList{device}, kMac, catalogue, [](DeviceList, std::shared_ptr<DeviceGroups>) {},
        std::make_shared<DeviceGroups>(), "user", DeviceList{}, ConfigPage::DeleteDevice{}, ConfigPage::MoveDevices{},
        ConfigPage::OpenGroupConfigPage{}, std::make_shared<DeviceLimits>(DeviceService::zeroLimits()));
  }
  void open() { nav().replaceAll(configPage()); }
  // Opens the page and lets its first load end.
  void openLoaded() {
    open();
    runUntil([&] { return page() && page()->_audioConfig && !page()->_loading && backend->wsOpenCount() == 1; });
  }
  // The window made `width` wide with nothing on it, then the page opened
  // at that width and loaded.
  bool openLoadedAt(int width) {
    window_->window.resize(width, 900);
    nav().replaceAll(std::make_unique<uitest::Blank>());
    if (!uitest::waitUntil("the window is " + std::to_string(width) + " wide",
                           [&] { return window_->window.get_allocated_width() == width; }))
      return false;
    openLoaded();
    return true;
  }
  ConfigPageState* page() {
    auto* top = nav().top();
    return top ? dynamic_cast<ConfigPageState*>(top->state()) : nullptr;
  }
  StreamGridState* grid() { return dynamic_cast<StreamGridState*>(page()->_grid.state()); }
  void move(double position) {
    gboolean handled = false;
    g_signal_emit_by_name(page()->_slider.scale().gobj(), "change-value", GTK_SCROLL_JUMP, position, &handled);
  }
  std::size_t posts(const char* pattern) const { return backend->count("POST", pattern); }
  std::vector<fake::RecordedRequest> audioPosts() const { return backend->requestsTo("POST", "/audio/device/{type}"); }
  std::size_t loads() const { return backend->count("GET", "/device/settings/{type}/{mac}"); }
  void push(const json& message) {
    const std::size_t seen = log.count("🔵 [WS] Event: ");
    backend->pushToAll(message);
    runUntil([&] { return log.count("🔵 [WS] Event: ") > seen; });
  }
  // The page opened again, loaded and past the end of its start.
  void reopen() {
    nav().replaceAll(configPage());
    runUntil([&] { return page() && page()->_audioConfig && !page()->_loading; });
    advance(1000);
  }
  // Lets the page's queued work run without moving time on.
  void settle() { test::settleMainContext(20); }

  // The device refuses every change (500) and keeps what it has.
  bool refuse = false;
  std::string session;
  ordered_json audio, settings;
  std::shared_ptr<StreamCatalogue> catalogue;
  DeviceRecordPtr device;
  LogCapture log;
};

TEST_F(ConfigPageTest, EveryTabStopShowsItsFocus) {
  openLoaded();
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window));
}

// The switches of the lock row are named by what they are and described
// by their hints: the schedule's icon opens the playing hours and is named
// so, its hint its description, never both.
TEST_F(ConfigPageTest, TheLockRowsControlsAreNamedAndDescribedApart) {
  openLoaded();
  struct Case {
    std::string name;
    Atk::Role role;
    std::string description;
  };
  const Case cases[] = {
      {AppTranslations::t("ConfigPage.lockManualControls"), Atk::ROLE_TOGGLE_BUTTON,
       AppTranslations::t("ConfigPage.lockManualControlsHint")},
      {AppTranslations::t("ConfigPage.enableSchedule"), Atk::ROLE_TOGGLE_BUTTON,
       AppTranslations::t("ConfigPage.enableScheduleHint")},
      {AppTranslations::t("DeviceSchedule.setActiveHours"), Atk::ROLE_PUSH_BUTTON,
       AppTranslations::t("ConfigPage.enableScheduleHint")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gtk::Widget* control = nullptr;
    ASSERT_TRUE(
        uitest::waitUntil("shown", [&] { return (control = uitest::find(root(), c.name, c.role)) != nullptr; }));
    EXPECT_EQ(std::string(control->get_accessible()->get_description()), c.description);
  }
}

// A page a reader enters says what it is: every stop of it, the top bar's
// included, lies in a region named for the device and the page, and the
// device's name heads its content.
TEST_F(ConfigPageTest, ThePageIsNamedForItsDeviceAndWhatItIs) {
  openLoaded();
  Gtk::Widget* frame = uitest::findById(root(), "config-page");
  ASSERT_NE(frame, nullptr);
  AtkObject* region = frame->get_accessible()->gobj();
  EXPECT_EQ(atk_object_get_role(region), ATK_ROLE_PANEL);
  EXPECT_EQ(std::string(atk_object_get_name(region) ?: ""), "Kitchen, " + AppTranslations::t("ConfigPage.title"));
  uitest::activate(window_->window);
  const std::vector<Gtk::Widget*> stops = uitest::tabStops(window_->window);
  EXPECT_GT(stops.size(), 3u);
  for (Gtk::Widget* stop : stops) {
    bool inside = false;
    for (AtkObject* a = stop->get_accessible()->gobj(); a && !inside; a = atk_object_get_parent(a))
      inside = a == region;
    EXPECT_TRUE(inside) << uitest::describe(*stop);
  }
  EXPECT_NE(uitest::find(root(), "Kitchen", Atk::ROLE_HEADING), nullptr);
}

TEST_F(ConfigPageTest, TheFirstLoadComesAfter699MsAndFillsTheControls) {
  open();
  advance(600);
  EXPECT_EQ(loads(), 0u);
  EXPECT_EQ(page()->_audioConfig, std::nullopt);
  EXPECT_FALSE(page()->_slider.get_mapped()) << "only the spinner so far";
  runUntil([&] { return page()->_audioConfig && page()->_version; });
  EXPECT_EQ(page()->_audioConfig->volume, 5);
  EXPECT_EQ(page()->_slider.scale().get_value(), 5);
  EXPECT_EQ(page()->_volumeRange, DeviceVolumeRange::sonveraDefault());
  EXPECT_EQ(page()->_currentStreamName, "j1");
  EXPECT_EQ(page()->_currentStreamGroup, "jazz");
  EXPECT_EQ(page()->_selectedQuality, StreamQuality::low);
  EXPECT_EQ(page()->_timezone, std::optional<std::string>("Europe/Warsaw"));
  EXPECT_EQ(page()->_version->firmware, "1.2.3");
  EXPECT_TRUE(log.contains("Firmware: 1.2.3, Hardware: 2.1"));
  ASSERT_TRUE(stored("macAddress").has_value());
  EXPECT_EQ(*stored("macAddress"), kMac);
  runUntil([&] { return !page()->_loading; });
  uitest::pump();
  EXPECT_TRUE(uitest::showsText(root(), "Current stream: jazz group · j1 name"));
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
}

TEST_F(ConfigPageTest, ADragSendsOneVolume300MsAfterTheLastMovement) {
  openLoaded();
  for (int v = 6; v <= 12; ++v) {
    move(v);
    EXPECT_EQ(page()->_audioConfig->volume, v) << "shown at once";
    advance(100);
  }
  EXPECT_EQ(posts("/audio/device/{type}"), 0u);
  advance(200);
  runUntil([&] { return posts("/audio/device/{type}") == 1; });
  const auto sent = backend->last("POST", "/audio/device/{type}");
  EXPECT_EQ(sent->path, "/audio/device/Sonvera");
  EXPECT_EQ(sent->body, R"({"device_id":"AA:00:00:00:00:01","data":{"volume":12}})");
  advance(500);
  EXPECT_EQ(posts("/audio/device/{type}"), 1u);
}

// A second volume waits for the first answer, so the device takes the two
// in the order the user set them; a reload between the two answers must not
// put the first volume back over the second.
TEST_F(ConfigPageTest, ASecondVolumeWaitsForTheFirstAnswerAndAReloadBetweenKeepsIt) {
  openLoaded();
  backend->holdReplies("POST", "/audio/device/{type}");
  move(8);
  advance(300);
  runUntil([&] { return backend->heldCount() == 1; });
  move(9);
  advance(300);
  test::Background<void> early(page()->_getDeviceAudio(true));
  runUntil([&] { return early.done(); });
  EXPECT_EQ(page()->_slider.scale().get_value(), 9) << "a reload keeps the volume still to be sent";
  EXPECT_EQ(backend->heldCount(), 1u) << "the second waits for the first answer";

  backend->release(std::nullopt, 1);  // the device has 8 now
  runUntil([&] { return backend->heldCount() == 1 && audioPosts().size() == 2; });
  EXPECT_EQ(audioPosts()[1].json()["data"], json({{"volume", 9}}));
  test::Background<void> reload(page()->_getDeviceAudio(true));
  runUntil([&] { return reload.done(); });
  EXPECT_EQ(audio["volume"], 8);
  EXPECT_EQ(page()->_audioConfig->volume, 9);
  EXPECT_EQ(page()->_slider.scale().get_value(), 9);

  backend->release();
  runUntil([&] { return page()->_volumesAnswered == 2; });
  EXPECT_EQ(audio["volume"], 9);
  EXPECT_EQ(page()->_slider.scale().get_value(), 9);
  EXPECT_EQ(audioPosts().size(), 2u);
}

// A volume moved just before leaving is sent when the page goes, once, with
// the newest value; a movement that unmuted the device sends the unmute
// after it.
TEST_F(ConfigPageTest, AVolumeMovedJustBeforeLeavingReachesTheDeviceOnce) {
  for (const bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted device" : "playing device");
    audio["volume"] = 5;
    audio["muted"] = muted;
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(configPage());
    runUntil([&] { return page() && page()->_audioConfig && !page()->_loading; });
    backend->clearLog();
    move(11);
    advance(50);
    move(12);
    advance(50);
    nav().pop();
    runUntil([&] { return page() == nullptr; });
    runUntil([&] { return audioPosts().size() == (muted ? 2u : 1u); });
    advance(1000);
    ASSERT_EQ(audioPosts().size(), muted ? 2u : 1u);
    EXPECT_EQ(audioPosts()[0].json()["data"], json({{"volume", 12}}));
    if (muted) {
      EXPECT_EQ(audioPosts()[1].json()["data"], json({{"muted", false}}));
    }
    EXPECT_EQ(audio["volume"], 12);
    EXPECT_EQ(audio["muted"], false);
  }
}

// Mute pressed again and again while the first change is on its way: the
// changes go one after the other, the last of them as the newest, so the
// device ends on what the button shows.
TEST_F(ConfigPageTest, MuteChangesWhileOneIsOnItsWayGoOutInTurnEndingOnTheLast) {
  openLoaded();
  backend->holdReplies("POST", "/audio/device/{type}");
  for (const char* button : {"Mute", "Unmute", "Mute", "Unmute"}) {
    runUntil([&] { return uitest::findButton(root(), button) != nullptr; });
    ASSERT_TRUE(uitest::clickButton(root(), button)) << button;
    if (audioPosts().empty()) runUntil([&] { return backend->heldCount() == 1; });
  }
  // A round trip to the backend after the presses: any change sent at once
  // would have reached it by then.
  test::Background<void> reload(page()->_getDeviceAudio(true));
  runUntil([&] { return reload.done(); });
  EXPECT_EQ(audioPosts().size(), 1u) << "the later ones wait for the first answer";
  backend->release();
  runUntil([&] { return audioPosts().size() == 2 && backend->heldCount() == 1; });
  backend->release();
  runUntil([&] { return !ui::userActionRunning(std::string("device mute ") + kMac); });
  advance(1000);
  ASSERT_EQ(audioPosts().size(), 2u);
  EXPECT_EQ(audioPosts()[0].json()["data"], json({{"muted", true}}));
  EXPECT_EQ(audioPosts()[1].json()["data"], json({{"muted", false}}));
  EXPECT_EQ(audio["muted"], false);
  EXPECT_EQ(page()->_audioConfig->muted, false);
}

TEST_F(ConfigPageTest, TheSliderAnswersTheValueInterfaceAndTheKeysInSteps) {
  openLoaded();
  Gtk::Scale& scale = page()->_slider.scale();
  AtkObject* acc = scale.get_accessible()->gobj();
  ASSERT_TRUE(ATK_IS_VALUE(acc));
  atk_value_set_value(ATK_VALUE(acc), 12.4);  // between steps: the nearest one
  EXPECT_EQ(page()->_audioConfig->volume, 12) << "shown at once";
  EXPECT_EQ(scale.get_value(), 12) << "the knob on the step";
  advance(200);
  EXPECT_EQ(posts("/audio/device/{type}"), 0u) << "debounced like a movement";
  advance(100);
  ASSERT_TRUE(uitest::waitUntil("the volume is sent", [&] { return posts("/audio/device/{type}") == 1; }));
  EXPECT_EQ(backend->last("POST", "/audio/device/{type}")->json()["data"], json({{"volume", 12}}));

  // One step per arrow, louder up and right; a page is a tenth of the 21
  // steps in whole steps.
  scale.grab_focus();
  for (const auto& [key, by] : std::vector<std::pair<guint, int>>{{GDK_KEY_Right, 1},
                                                                  {GDK_KEY_Up, 1},
                                                                  {GDK_KEY_Page_Up, 2},
                                                                  {GDK_KEY_Left, -1},
                                                                  {GDK_KEY_Page_Down, -2},
                                                                  {GDK_KEY_Down, -1},
                                                                  {GDK_KEY_Right, 1}}) {
    const std::int64_t before = *page()->_audioConfig->volume;
    uitest::pressKey(scale, key);
    EXPECT_EQ(page()->_audioConfig->volume, before + by) << gdk_keyval_name(key);
  }
  advance(300);
  ASSERT_TRUE(uitest::waitUntil("one request for the keys", [&] { return posts("/audio/device/{type}") == 2; }));
  EXPECT_EQ(backend->last("POST", "/audio/device/{type}")->json()["data"], json({{"volume", 13}}));
}

TEST_F(ConfigPageTest, MovingAMutedDeviceSendsTheVolumeAndThenTheUnmute) {
  audio["muted"] = true;
  openLoaded();
  move(8);
  EXPECT_EQ(page()->_audioConfig->muted, false) << "unmuted on screen at once";
  move(9);
  runUntil([&] { return posts("/audio/device/{type}") == 2; });
  const auto sent = backend->requestsTo("POST", "/audio/device/{type}");
  EXPECT_EQ(sent[0].json()["data"], json({{"volume", 9}}));
  EXPECT_EQ(sent[1].json()["data"], json({{"muted", false}}));
}

TEST_F(ConfigPageTest, MuteGoesOutAtOnceAndARefusedOneEndsOnTheDevicesState) {
  openLoaded();
  ASSERT_TRUE(uitest::clickButton(root(), "Mute"));
  runUntil([&] { return posts("/audio/device/{type}") == 1; });
  EXPECT_EQ(backend->last("POST", "/audio/device/{type}")->json()["data"], json({{"muted", true}}));
  EXPECT_EQ(page()->_audioConfig->muted, true);

  refuse = true;
  const std::size_t before = loads();
  runUntil([&] { return uitest::findButton(root(), "Unmute") != nullptr; });
  ASSERT_TRUE(uitest::clickButton(root(), "Unmute"));
  EXPECT_EQ(page()->_audioConfig->muted, false);
  runUntil([&] { return loads() == before + 1 && !page()->_fetchRunning; });
  EXPECT_EQ(page()->_audioConfig->muted, true) << "the device kept it muted";
}

TEST_F(ConfigPageTest, ARefusedLockIsReadBackAndLockingSendsTheFlag) {
  openLoaded();
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("ConfigPage.lockManualControls")));
  EXPECT_TRUE(page()->_panelLocked);
  runUntil([&] { return posts("/device/settings/{type}") == 1; });
  EXPECT_EQ(backend->last("POST", "/device/settings/{type}")->body,
            R"({"device_id":"AA:00:00:00:00:01","data":{"audio":{"panel_controls_enabled":false}}})");

  // The lock refused: the switch goes back to what the device reports.
  refuse = true;
  audio["panel_controls_enabled"] = true;
  const std::size_t before = loads();
  page()->_togglePanelControls(true);
  runUntil([&] { return loads() == before + 1 && !page()->_fetchRunning; });
  EXPECT_FALSE(page()->_panelLocked);
}

// A switch as a screen reader meets it: a toggle whose checked state is the
// device's, and whose press (the accessibility action) sends the change.
TEST_F(ConfigPageTest, EachSwitchIsAToggleWithTheDevicesStateAndItsActionSendsIt) {
  audio["playback_schedule_enabled"] = true;
  openLoaded();
  uitest::pump();
  auto checked = [&](const std::string& name) -> std::optional<bool> {
    Gtk::Widget* w = uitest::find(root(), name, Atk::ROLE_TOGGLE_BUTTON);
    if (!w) return std::nullopt;
    AtkStateSet* states = atk_object_ref_state_set(w->get_accessible()->gobj());
    const bool on = atk_state_set_contains_state(states, ATK_STATE_CHECKED);
    g_object_unref(states);
    return on;
  };
  auto press = [&](const std::string& name) {
    Gtk::Widget* w = uitest::find(root(), name, Atk::ROLE_TOGGLE_BUTTON);
    ASSERT_NE(w, nullptr) << name;
    AtkObject* acc = w->get_accessible()->gobj();
    ASSERT_TRUE(ATK_IS_ACTION(acc));
    ASSERT_TRUE(atk_action_do_action(ATK_ACTION(acc), 0));
  };
  struct Case {
    std::string name;
    bool before;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"Lock manual controls", false, R"({"audio":{"panel_controls_enabled":false}})"},
      {"Schedule", true, R"({"audio":{"playback_schedule_enabled":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checked(c.name), c.before);
    const std::size_t sent = posts("/device/settings/{type}");
    press(c.name);
    // GTK runs an accessibility action from an idle.
    ASSERT_TRUE(uitest::waitUntil("the change is sent", [&] { return posts("/device/settings/{type}") == sent + 1; }));
    EXPECT_EQ(backend->last("POST", "/device/settings/{type}")->json()["data"], json::parse(c.sent));
    EXPECT_TRUE(uitest::waitUntil("the switch shows it", [&] { return checked(c.name) == !c.before; }));
  }
  // The schedule's icon is a button of its own; the lock has none.
  EXPECT_EQ(uitest::find(root(), "Lock manual controls", Atk::ROLE_PUSH_BUTTON), nullptr);
}

// A screen reader hears the lock's checked state change once per press:
// to the new state when the device takes it, and back once more when it
// refuses, never a flicker of both on the way.
TEST_F(ConfigPageTest, ThePressedLockChangesItsCheckedStateOncePerAnswer) {
  openLoaded();
  const std::string name = AppTranslations::t("ConfigPage.lockManualControls");
  Gtk::Widget* lock = uitest::find(root(), name, Atk::ROLE_TOGGLE_BUTTON);
  ASSERT_NE(lock, nullptr);
  AtkObject* acc = lock->get_accessible()->gobj();
  std::vector<bool> heard;
  const gulong watch =
      g_signal_connect(acc, "state-change::checked", G_CALLBACK(+[](AtkObject*, gchar*, gboolean on, gpointer to) {
                         static_cast<std::vector<bool>*>(to)->push_back(on);
                       }),
                       &heard);
  auto checked = [&] {
    AtkStateSet* states = atk_object_ref_state_set(acc);
    const bool on = atk_state_set_contains_state(states, ATK_STATE_CHECKED);
    g_object_unref(states);
    return on;
  };
  struct Case {
    const char* why;
    bool refused;
    std::vector<bool> heard;
  } cases[] = {
      {"taken", false, {true}},
      {"refused", true, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.refused) {
      // Unlocked again first, then the device keeps its panel unlocked.
      const std::size_t unlocks = posts("/device/settings/{type}");
      page()->_togglePanelControls(false);
      ASSERT_TRUE(uitest::waitUntil("unlocked", [&] {
        return posts("/device/settings/{type}") == unlocks + 1 && !checked() && !page()->_fetchRunning;
      }));
      refuse = true;
      audio["panel_controls_enabled"] = true;
    }
    heard.clear();
    const std::size_t sent = posts("/device/settings/{type}"), before = loads();
    // The answer waits until the press shows: on a slow machine a refusal
    // and the read-back could otherwise both land before the page is drawn
    // again, and nothing would be heard.
    backend->holdReplies("POST", "/device/settings/{type}");
    ASSERT_TRUE(atk_action_do_action(ATK_ACTION(acc), 0));
    ASSERT_TRUE(uitest::waitUntil("the change is sent and the press shown",
                                  [&] { return posts("/device/settings/{type}") == sent + 1 && checked(); }));
    backend->clearFaults();
    ASSERT_EQ(backend->release(), 1u);
    if (c.refused)
      ASSERT_TRUE(uitest::waitUntil("the device read back",
                                    [&] { return loads() == before + 1 && !page()->_fetchRunning && !checked(); }));
    else
      ASSERT_TRUE(uitest::waitUntil("the switch shows it", [&] { return checked() && !page()->_fetchRunning; }));
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(page()->lockSwitch().value(), !c.refused);
  }
  g_signal_handler_disconnect(acc, watch);
}

// The schedule editor opens on its first day and, left by its own Back,
// gives the keyboard back to the control that opened it (the
// info panel's button, or the schedule switch's icon), never to the next
// one in the page (the lock switch, the page's own Back).
TEST_F(ConfigPageTest, TheScheduleEditorGivesTheKeyboardBackToWhatOpenedIt) {
  audio["playback_schedule_enabled"] = true;
  openLoaded();
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  auto focusName = [&] { return uitest::focusName(win); };
  auto restsOn = [&](const std::string& name) { return uitest::focusRestsOn(win, name); };
  // A control of the info panel, by its name.
  // (The panel holds the box the quality section sits in.)
  Gtk::Widget* panel = page()->_quality.get_parent() ? page()->_quality.get_parent()->get_parent() : nullptr;
  ASSERT_NE(panel, nullptr);
  auto inPanel = [&](const std::string& name) { return uitest::findButton(*panel, name); };
  const std::string icon = AppTranslations::t("DeviceSchedule.setActiveHours");
  struct Case {
    const char* opener;  // pressed to open the editor
    const char* leave;   // pressed to leave it
    std::string backTo;
  };
  for (const Case& c : {Case{"Set playing hours", "Back", "Show Device Info"}, Case{"", "Back", icon}}) {
    SCOPED_TRACE(c.leave);
    if (*c.opener) {
      Gtk::Button* show = uitest::findButton(root(), "Show Device Info");
      ASSERT_NE(show, nullptr);
      show->grab_focus();
      uitest::pressKey(win, GDK_KEY_Return);
      ASSERT_TRUE(uitest::waitUntil("the panel", [&] { return inPanel(c.opener) != nullptr; }));
      inPanel(c.opener)->grab_focus();
      uitest::pressKey(win, GDK_KEY_Return);
    } else {
      Gtk::Widget* button = uitest::find(root(), icon, Atk::ROLE_PUSH_BUTTON);
      ASSERT_NE(button, nullptr);
      button->grab_focus();
      uitest::pressKey(win, GDK_KEY_Return);
      ASSERT_TRUE(uitest::waitUntil("the panel", [&] { return page()->_infoPanelShown; }));
      advance(300);
    }
    ASSERT_TRUE(uitest::waitUntil("the editor", [&] { return inPanel("Save schedule") != nullptr; }));
    EXPECT_TRUE(restsOn("Monday")) << "the focus is on " << focusName();
    inPanel(c.leave)->grab_focus();
    uitest::pressKey(win, GDK_KEY_Return);
    ASSERT_TRUE(uitest::waitUntil("the panel closes", [&] { return !page()->_infoPanelShown; }));
    EXPECT_TRUE(restsOn(c.backTo)) << "the focus is on " << focusName();
  }
}

TEST_F(ConfigPageTest, TheLockSwitchAnimatesItsColourAndKnobOnTheClock) {
  openLoaded();
  const ui::MinimalToggle& lock = page()->lockSwitch();
  ASSERT_FALSE(lock.value());
  EXPECT_DOUBLE_EQ(lock.knobPosition(), 0.0);
  EXPECT_EQ(lock.accentColour(), 0xFF9E9E9Eu);

  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("ConfigPage.lockManualControls")));
  runUntil([&] { return lock.value(); });
  ASSERT_EQ(&page()->lockSwitch(), &lock);
  EXPECT_DOUBLE_EQ(lock.knobPosition(), 0.0) << "starts where it stood";

  advance(150);  // knob halfway through its 300 ms, colour 150 of 250 ms
  EXPECT_NEAR(lock.knobPosition(), 0.5, 1e-9);
  EXPECT_NEAR(lock.colourMix(), 0.6, 1e-9);
  EXPECT_NE(lock.accentColour(), 0xFF9E9E9Eu);
  EXPECT_NE(lock.accentColour(), 0xFF69B75Au);

  advance(100);
  EXPECT_DOUBLE_EQ(lock.colourMix(), 1.0) << "the colour is done at 250 ms";
  EXPECT_EQ(lock.accentColour(), 0xFF69B75Au);
  EXPECT_LT(lock.knobPosition(), 1.0);
  advance(50);
  EXPECT_DOUBLE_EQ(lock.knobPosition(), 1.0);

  // Turned back halfway: it returns from where it stands, not from the end.
  runUntil([&] { return posts("/device/settings/{type}") == 1; });
  page()->_togglePanelControls(false);
  runUntil([&] { return !lock.value(); });
  advance(150);
  EXPECT_NEAR(lock.knobPosition(), 0.5, 1e-9);
  page()->_togglePanelControls(true);
  runUntil([&] { return lock.value(); });
  advance(75);
  EXPECT_GT(lock.knobPosition(), 0.5);
  EXPECT_LT(lock.knobPosition(), 1.0);
  advance(75);
  EXPECT_DOUBLE_EQ(lock.knobPosition(), 1.0);
}

TEST_F(ConfigPageTest, LiveUpdatesFromOthersGiveOneSilentLoadAndOwnOnesNone) {
  openLoaded();
  const std::size_t before = loads();
  for (int i = 0; i < 3; ++i) push({{"event", "AUDIO_UPDATED"}, {"source", kOther}});
  advance(600);
  runUntil([&] { return loads() == before + 1; });
  advance(1000);
  EXPECT_EQ(loads(), before + 1);
  EXPECT_EQ(backend->count("GET", "/audio/device/{type}/{mac}"), before + 1);
  EXPECT_EQ(posts("/audio/device/{type}"), 0u);

  push({{"event", "AUDIO_UPDATED"}, {"source", session}});
  push({{"refresh", {"subscriptions"}}});
  advance(1000);
  EXPECT_EQ(loads(), before + 1);

  // A drag holds the reload back until it has ended and 2 s have passed.
  page()->_slider.onChangeStart();
  push({{"event", "AUDIO_UPDATED"}, {"source", kOther}});
  advance(1500);
  EXPECT_EQ(loads(), before + 1);
  page()->_slider.onChangeEnd();
  advance(1500);
  EXPECT_EQ(loads(), before + 1) << "2 s after the drag ended";
  advance(1000);
  runUntil([&] { return loads() == before + 2; });
}

// Every live update rebuilds the page; the information panel, which lives
// as long as the page, keeps one style of its own through all of them.
// Open and closed are a class the panel switches: rebuilds make no provider
// for it.
TEST_F(ConfigPageTest, RebuildsSwitchTheInfoPanelsClassAndMakeNoProvider) {
  openLoaded();
  // The panel holds the box the quality section sits in.
  Gtk::Widget* box = page()->_quality.get_parent();
  Gtk::Widget* panel = box ? box->get_parent() : nullptr;
  ASSERT_NE(panel, nullptr);
  for (int i = 1; i <= 5; ++i) {
    const std::size_t before = loads();
    const int builds = page()->buildCount();
    push({{"event", "AUDIO_UPDATED"}, {"source", kOther}});
    advance(600);
    runUntil([&] { return loads() == before + 1 && page()->buildCount() > builds; });
    ASSERT_GT(page()->buildCount(), builds) << "update " << i;
  }
  EXPECT_NEAR(uitest::backgroundOf(*panel).get_alpha(), 0, 0.01) << "closed: no background";
  ASSERT_TRUE(uitest::clickButton(root(), "Show Device Info"));
  runUntil([&] { return uitest::backgroundOf(*panel).get_alpha() > 0.99; });
  EXPECT_NEAR(uitest::backgroundOf(*panel).get_red(), 1, 0.01) << "open: white";
  EXPECT_NEAR(uitest::backgroundOf(*panel).get_alpha(), 1, 0.01);
  EXPECT_TRUE(panel->get_style_context()->has_class("sv-device-info-panel-open"));
  ASSERT_TRUE(uitest::clickButton(root(), "Hide Device Info"));
  runUntil([&] { return uitest::backgroundOf(*panel).get_alpha() < 0.01; });
  EXPECT_NEAR(uitest::backgroundOf(*panel).get_alpha(), 0, 0.01) << "closed again";
  EXPECT_FALSE(panel->get_style_context()->has_class("sv-device-info-panel-open"));
  EXPECT_FALSE(ui::restyleProvider(*panel)) << "no provider of its own";
}

TEST_F(ConfigPageTest, AGroupUpdateReadsTheGroupsAndTheDevice) {
  openLoaded();
  backend->state().groups = json::array({{{"id", "g9"}, {"name", "Hall"}, {"devices", {kMac}}}});
  backend->clearLog();
  push({{"event", "GROUP_UPDATED"}, {"source", kOther}});
  advance(600);
  runUntil([&] { return loads() == 1 && device->value("group", "") == "Hall"; });
  // Both reads go out at once on their own connections, so the order they
  // reach the backend in is not theirs to keep; the queue's own test checks
  // that the groups are asked first.
  auto asked = [&](const std::string& prefix) {
    for (const auto& r : backend->requests())
      if (r.path.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(asked("/groups"));
  EXPECT_TRUE(asked("/device/settings/"));
}

TEST_F(ConfigPageTest, StreamChoicesKeepOrResolveTheQuality) {
  openLoaded();
  // r1 offers only "high-rate": low becomes high, sent in its own spelling.
  page()->_changeStream("r1", "rock");
  EXPECT_EQ(page()->_selectedQuality, StreamQuality::high);
  EXPECT_EQ(page()->_currentStreamName, "r1");
  advance(300);
  runUntil([&] { return posts("/stream/device/{type}") == 1 && !page()->_changingStream; });
  EXPECT_EQ(backend->last("POST", "/stream/device/{type}")->body,
            R"({"device_id":"AA:00:00:00:00:01","data":{"stream":"r1","group":"rock","quality":"high-rate",)"
            R"("quality_mode":"fixed","fixed_quality":"high-rate"}})");

  // Auto: no fixed quality.
  page()->setState([&] { page()->_infoPanelShown = true; });
  auto run = [&](StreamQuality q) {
    const std::size_t n = posts("/stream/device/{type}");
    spawn(page()->_changeQuality(q));
    runUntil([&] { return posts("/stream/device/{type}") == n + 1 && !page()->_changingQuality; });
    return backend->last("POST", "/stream/device/{type}")->json()["data"];
  };
  EXPECT_EQ(run(StreamQuality::auto_)["fixed_quality"], nullptr);
  // High on j1 goes out as j1 spells it.
  page()->_changeStream("j1", "jazz");
  advance(300);
  runUntil([&] { return !page()->_changingStream && page()->_storedSelection->name == "j1"; });
  EXPECT_EQ(run(StreamQuality::high)["quality"], "hight-rate");
}

// A screen reader hears which stream tile is the chosen one, and hears it
// move with a choice.
TEST_F(ConfigPageTest, TheChosenStreamTileIsSelectedToScreenReaders) {
  openLoaded();
  auto selected = [&](const char* group, const char* stream) -> std::optional<bool> {
    StreamTile* t = grid()->tileFor(group, stream);
    if (!t) return std::nullopt;
    AtkStateSet* states = atk_object_ref_state_set(t->get_accessible()->gobj());
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_SELECTABLE));
    const bool on = atk_state_set_contains_state(states, ATK_STATE_SELECTED);
    g_object_unref(states);
    return on;
  };
  ASSERT_TRUE(uitest::waitUntil("the tiles", [&] { return grid()->tileFor("rock", "r1") != nullptr; }));
  EXPECT_EQ(selected("jazz", "j1"), true);
  EXPECT_EQ(selected("rock", "r1"), false);
  page()->_changeStream("r1", "rock");
  EXPECT_TRUE(uitest::waitUntil("the choice moves",
                                [&] { return selected("rock", "r1") == true && selected("jazz", "j1") == false; }));
}

TEST_F(ConfigPageTest, ARefusedQualityComesBackWithTheMessage) {
  openLoaded();
  refuse = true;
  spawn(page()->_changeQuality(StreamQuality::high));
  EXPECT_TRUE(page()->_changingQuality);
  EXPECT_FALSE(page()->_qualityChangeAllowed()) << "the drop-down is off while it runs";
  runUntil([&] { return !page()->_changingQuality; });
  EXPECT_EQ(page()->_selectedQuality, StreamQuality::low);
  uitest::pump();
  EXPECT_TRUE(uitest::showsText(window_->window, AppTranslations::t("GroupInfoCard.applyFail")));
}

// The quality fold by keyboard: named, closed it takes one Tab stop and
// hides its drop-down from Tab; open, the drop-down is there and the arrow
// keys choose a quality, which is sent.
TEST_F(ConfigPageTest, TheQualityFoldIsNamedAndItsDropDownWorksByKeyboard) {
  openLoaded();
  ASSERT_TRUE(uitest::clickButton(root(), "Show Device Info"));
  Gtk::Expander& fold = page()->_quality.expander();
  Gtk::ComboBoxText& quality = page()->_quality.dropDown();
  ASSERT_TRUE(uitest::waitUntil("the fold is shown", [&] { return fold.get_mapped(); }));
  EXPECT_EQ(uitest::accessibleName(fold), "Advanced playback settings");
  EXPECT_FALSE(fold.get_expanded());

  uitest::activate(window_->window);
  auto tabStops = [&] {
    std::vector<Gtk::Widget*> stops;
    window_->window.unset_focus();
    for (int i = 0; i < 80; ++i) {
      Gtk::Widget* f = uitest::moveFocus(window_->window, Gtk::DIR_TAB_FORWARD);
      if (!f || (!stops.empty() && f == stops.front())) break;
      stops.push_back(f);
    }
    return stops;
  };
  auto reaches = [&](const std::vector<Gtk::Widget*>& stops, Gtk::Widget& w) {
    for (Gtk::Widget* s : stops)
      for (Gtk::Widget* p = s; p; p = p->get_parent())
        if (p == &w) return true;
    return false;
  };
  std::vector<Gtk::Widget*> stops = tabStops();
  EXPECT_TRUE(reaches(stops, fold));
  EXPECT_FALSE(reaches(stops, quality)) << "closed, the drop-down takes no Tab stop";

  // Opened the way a screen reader does it.
  AtkObject* acc = fold.get_accessible()->gobj();
  ASSERT_TRUE(ATK_IS_ACTION(acc));
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(acc), 0));
  ASSERT_TRUE(uitest::waitUntil("the drop-down is shown", [&] { return fold.get_expanded() && quality.get_mapped(); }));
  EXPECT_EQ(uitest::accessibleName(quality), "Quality");
  stops = tabStops();
  ASSERT_TRUE(reaches(stops, quality)) << "open, Tab reaches the drop-down";

  const std::size_t before = posts("/stream/device/{type}");
  uitest::pressKey(quality, GDK_KEY_Down);
  ASSERT_TRUE(
      uitest::waitUntil("the chosen quality is sent", [&] { return posts("/stream/device/{type}") == before + 1; }));
  EXPECT_NE(page()->_selectedQuality, StreamQuality::low);
}

TEST_F(ConfigPageTest, ARefusedVolumeDisablesTheSliderUntilTheReload) {
  openLoaded();
  refuse = true;
  backend->holdReplies("GET", "/device/settings/{type}/{mac}");
  move(9);
  advance(300);
  runUntil([&] { return !page()->_volumeRange && backend->heldCount() == 1; });
  uitest::pump();
  EXPECT_FALSE(page()->_slider.scale().is_sensitive());
  EXPECT_EQ(page()->_slider.notice().get_text(), AppTranslations::t("ConfigPage.volumeRangeUnavailable"));
  backend->release();
  backend->clearFaults();
  runUntil([&] { return page()->_volumeRange.has_value() && !page()->_fetchRunning; });
  uitest::pump();
  EXPECT_TRUE(page()->_slider.scale().is_sensitive());
  EXPECT_EQ(page()->_audioConfig->volume, 5) << "what the device reports";
}

TEST_F(ConfigPageTest, TwoTapsWithin100MsSendOneStream) {
  openLoaded();
  auto& j2 = *grid()->tileFor("jazz", "j2");
  auto& r1 = *grid()->tileFor("rock", "r1");
  uitest::clickAt(j2, 10, 10);
  advance(50);
  uitest::clickAt(r1, 10, 10);
  advance(100);
  advance(300);
  runUntil([&] { return posts("/stream/device/{type}") == 1 && !page()->_changingStream; });
  advance(500);
  EXPECT_EQ(posts("/stream/device/{type}"), 1u);
  EXPECT_EQ(backend->last("POST", "/stream/device/{type}")->json()["data"]["stream"], "r1");
}

TEST_F(ConfigPageTest, AGroupedDeviceShowsOneInertTile) {
  (*device)["group"] = "Hall";
  openLoaded();
  uitest::pump();
  ASSERT_NE(grid()->singleTile(), nullptr);
  EXPECT_EQ(grid()->tileFor("rock", "r1"), nullptr);
  EXPECT_EQ(uitest::find(root(), "r1 name"), nullptr);
  uitest::clickAt(*grid()->singleTile(), 10, 10);
  advance(500);
  EXPECT_EQ(posts("/stream/device/{type}"), 0u);
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("ConfigPage.deviceInGroup") + ": Hall \n" +
                                            AppTranslations::t("ConfigPage.groupStream") + " j1 name"));
  page()->_changeStream("r1", "rock");
  EXPECT_EQ(page()->_currentStreamName, "r1") << "the page itself still takes a choice";
}

TEST_F(ConfigPageTest, LoadsAskedDuringALoadFoldIntoOneSilentLoad) {
  openLoaded();
  backend->fault("GET", "/device/settings/{type}/{mac}", Fault::delayed(200).forTimes(1));
  const std::size_t before = loads();
  spawn(page()->_getDeviceAudio());
  spawn(page()->_getDeviceAudio());
  spawn(page()->_getDeviceAudio());
  EXPECT_TRUE(page()->_rerunPending);
  runUntil([&] { return loads() == before + 2 && !page()->_fetchRunning; });
  advance(1000);
  EXPECT_EQ(loads(), before + 2);
  EXPECT_FALSE(page()->_rerun.connected()) << "the folded load's idle is spent, not kept";
}

TEST_F(ConfigPageTest, TheScheduleIsReadIntoThePagesOwnWeek) {
  settings["audio"]["playback_schedule"] = {{"mon", {{{"start", "08:00"}, {"end", "12:30"}}}}, {"tue", json::array()}};
  settings["audio"]["playback_schedule_enabled"] = true;
  open();
  runUntil([&] { return page() && page()->_audioConfig; });
  const WeekSchedule* week = page()->_playbackSchedule.get();
  EXPECT_TRUE(week->day("Poniedziałek").enabled);
  ASSERT_EQ(week->day("Poniedziałek").intervals.size(), 1u);
  EXPECT_EQ(week->day("Poniedziałek").intervals[0].toString(), "08:00-12:30");
  EXPECT_FALSE(week->day("Wtorek").enabled);
  EXPECT_EQ(page()->_audioConfig->playbackScheduleEnabled, true);

  // A later load fills the same object.
  settings["audio"]["playback_schedule"] = {{"mon", json::array()}};
  spawn(page()->_getDeviceAudio(true));
  runUntil([&] { return !page()->_playbackSchedule->day("Poniedziałek").enabled; });
  EXPECT_EQ(page()->_playbackSchedule.get(), week);
}

TEST_F(ConfigPageTest, BadRepliesEndInAFailedLoadWithDefaults) {
  struct Case {
    const char* audio;
    const char* settings;
  };
  // The first two leave no audio state, so the defaults come in.
  const Case cases[] = {
      {R"({"audio":{"muted":"yes"}})", "{}"},
      {R"({"audio":{"volume":3,"stream":"rock"}})", "{}"},
      {R"({"audio":{"volume":3}})", R"({"audio":{"playback_schedule":{"mon":"all day"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    backend->on("GET", "/audio/device/{type}/{mac}",
                [c](const fake::RecordedRequest&) { return fake::Reply::text(c.audio, 200, "application/json"); });
    backend->on("GET", "/device/settings/{type}/{mac}",
                [c](const fake::RecordedRequest&) { return fake::Reply::text(c.settings, 200, "application/json"); });
    log.clear();
    openLoaded();
    EXPECT_TRUE(log.contains("Error fetching device config: "));
    ASSERT_TRUE(page()->_audioConfig.has_value()) << "the controls show";
    EXPECT_FALSE(page()->_loading);
  }
}

TEST_F(ConfigPageTest, PanelsStandSideBySideInAWideAreaAndStackInANarrowOne) {
  openLoaded();
  uitest::pump();
  // Where a widget is in the window.
  auto at = [&](Gtk::Widget& w) {
    int x = -1, y = -1;
    w.translate_coordinates(window_->window, 0, 0, x, y);
    return std::pair<int, int>(x, y);
  };
  Gtk::Widget& controls = page()->_slider;
  Gtk::Widget& quality = page()->_quality;
  EXPECT_FALSE(page()->_portrait) << "1280 x 720";
  ASSERT_TRUE(uitest::clickButton(root(), "Show Device Info"));
  runUntil([&] { return quality.get_mapped() && quality.get_allocated_width() > 1; });
  EXPECT_GT(at(quality).first, at(controls).first + controls.get_allocated_width()) << "to the right";
  EXPECT_LT(at(quality).second, at(controls).second + 200) << "side by side";

  window_->window.resize(500, 1000);
  runUntil([&] { return page()->_portrait && at(quality).second > at(controls).second + 40; });
  EXPECT_LT(at(quality).first, at(controls).first + controls.get_allocated_width() / 2) << "under the controls";
  EXPECT_NE(uitest::findButton(root(), "Hide Device Info"), nullptr);
}

// Only a "connected" of false shows the device offline (its badge and the
// warning); a record without the key, or with a value of another kind, is
// online here, though the device list counts such a device offline.
TEST_F(ConfigPageTest, OnlyAConnectedOfFalseShowsTheDeviceOffline) {
  struct Case {
    const char* what;
    std::optional<DeviceRecord> connected;
    bool offline;
  } cases[] = {
      {"true", DeviceRecord(true), false},
      {"false", DeviceRecord(false), true},
      {"absent", std::nullopt, false},
      {"the text false", DeviceRecord("false"), false},
  };
  const std::string warning = TranslationKey("ConfigPage.deviceOfflineWarning").tr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.connected)
      (*device)["connected"] = *c.connected;
    else
      device->erase("connected");
    openLoaded();
    ASSERT_TRUE(uitest::waitUntil("the device line is shown", [&] { return uitest::showsText(root(), "Kitchen"); }));
    EXPECT_EQ(uitest::showsText(root(), "OFFLINE"), c.offline);
    EXPECT_EQ(uitest::showsText(root(), warning), c.offline);
  }
}

// Every control of the page at the widths a window takes, opened at that
// width: shown, named and reached by Tab; the sidebar top-aligned and full
// height beside the content.
TEST_F(ConfigPageTest, EveryControlIsThereAndReachableByTabAtEachWidth) {
  (*device)["connected"] = false;
  for (int width : {1280, 800, 700, 500}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(openLoadedAt(width));
    ASSERT_TRUE(uitest::waitUntil("the page is laid out", [&] {
      return page()->_slider.scale().get_mapped() || page()->_portrait == (width < 900);
    }));
    const std::vector<std::pair<std::string, Atk::Role>> controls = {
        {"Back", Atk::ROLE_PUSH_BUTTON},       {"Volume", Atk::ROLE_SLIDER},
        {"Mute", Atk::ROLE_PUSH_BUTTON},       {"Lock manual controls", Atk::ROLE_TOGGLE_BUTTON},
        {"Schedule", Atk::ROLE_TOGGLE_BUTTON}, {"Show Device Info", Atk::ROLE_PUSH_BUTTON},
    };
    for (const auto& [name, role] : controls)
      EXPECT_TRUE(uitest::waitUntil(name + " is shown", [&, name = name, role = role] {
        Gtk::Widget* w = uitest::find(root(), name, role);
        return w && w->get_mapped() && w->get_allocated_width() > 1;
      }));
    EXPECT_TRUE(uitest::unnamedControls(root()).empty());

    // Tab from the top reaches each of them, each in view when it does.
    std::set<std::string> reached;
    uitest::activate(window_->window);
    window_->window.unset_focus();
    for (int i = 0; i < 60 && reached.size() < controls.size(); ++i) {
      Gtk::Widget* f = uitest::moveFocus(window_->window, Gtk::DIR_TAB_FORWARD);
      if (!f) continue;
      const std::string name = uitest::accessibleName(*f);
      for (const auto& [n, role] : controls)
        if (n == name && uitest::accessibleRole(*f) == role) reached.insert(name);
    }
    for (const auto& [name, role] : controls) EXPECT_TRUE(reached.count(name)) << name << " by Tab";

    // The sidebar starts where the page's content starts and runs its height.
    Gtk::Widget& sidebar = *static_cast<Gtk::Box&>(page()->sidebarArea()).get_children().at(0);
    int sx = 0, sy = 0, cx = 0, cy = 0;
    sidebar.translate_coordinates(window_->window, 0, 0, sx, sy);
    page()->contentArea().translate_coordinates(window_->window, 0, 0, cx, cy);
    EXPECT_EQ(sy, cy);
    EXPECT_EQ(sidebar.get_allocated_height(), page()->contentArea().get_allocated_height());
  }
}

// In the bundled font and in both languages, with the information card
// open, the page follows the window down to 500 px.
TEST_F(ConfigPageTest, ThePageFollowsTheWindowDownTo500InBothLanguages) {
  uitest::useBundledFont();
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    test::runWithFakeClock(AppTranslations::load(language), *clock_);
    window_->window.resize(1280, 900);
    nav().replaceAll(std::make_unique<uitest::Blank>());
    openLoaded();
    page()->setState([&] { page()->_infoPanelShown = true; });
    ASSERT_TRUE(uitest::waitUntil("the card is shown", [&] { return page()->_infoCard() != nullptr; }));
    window_->window.resize(500, 900);
    EXPECT_TRUE(
        uitest::waitUntil("the window is 500 wide", [&] { return window_->window.get_allocated_width() == 500; }))
        << "it stays " << window_->window.get_allocated_width();
  }
}

// At 500 px the page fits the window, alone or in a group (whose one stream
// tile asks for 400 px and gives way): the right edge of its bars and the
// volume figure are whole.
TEST_F(ConfigPageTest, ThePageHoldsAt500InAGroupAndOut) {
  for (const char* group : {"", "Hall"}) {
    SCOPED_TRACE(*group ? "in a group" : "alone");
    (*device)["group"] = group;
    ASSERT_TRUE(openLoadedAt(1280));
    ASSERT_TRUE(uitest::waitUntil("the volume is shown", [&] { return page()->_slider.value().get_mapped(); }));
    std::vector<Gtk::Widget*> kept = {&page()->_slider.value()};
    if (*group) {
      ASSERT_TRUE(uitest::waitUntil("the one tile", [&] { return grid() && grid()->singleTile(); }));
      kept.push_back(grid()->singleTile());
    }
    EXPECT_TRUE(uitest::holdsAt500(window_->window, root(), {"Refresh", "User menu", "Help", "Back", "Mute"}, kept));
  }
}

// The information card's actions read whole, in the bundled font and both
// languages, at the widths a window of the usual height takes (at 800 px
// the card is the narrow third column beside the controls): none is cut
// short.
TEST_F(ConfigPageTest, TheCardsActionsShowWholeAtEveryWidth) {
  uitest::useBundledFont();
  for (const char* language : {"en", "pl"}) {
    test::runWithFakeClock(AppTranslations::load(language), *clock_);
    ASSERT_TRUE(openLoadedAt(1280));
    page()->setState([&] { page()->_infoPanelShown = true; });
    for (int width : {1280, 800, 500}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
      window_->window.resize(width, 720);
      ASSERT_TRUE(
          uitest::waitUntil("the window follows", [&] { return window_->window.get_allocated_width() == width; }));
      // The texts of the card's actions that are cut: ellipsized, wider
      // than the room they are given, or reaching past the window's edge.
      auto cut = [&] {
        std::vector<std::string> out;
        int shown = 0;
        for (Gtk::Widget* w : uitest::shownWidgets(root())) {
          auto* label = dynamic_cast<Gtk::Label*>(w);
          if (!label || !label->get_mapped() || !label->get_style_context()->has_class("sv-device-action-text"))
            continue;
          ++shown;
          int textWidth = 0, textHeight = 0, x = 0, y = 0;
          label->get_layout()->get_pixel_size(textWidth, textHeight);
          label->translate_coordinates(window_->window, 0, 0, x, y);
          if (label->get_layout()->is_ellipsized() || textWidth > label->get_allocated_width() ||
              x + label->get_allocated_width() > width)
            out.push_back(label->get_text());
        }
        if (shown < 4) out.push_back("only " + std::to_string(shown) + " actions shown");
        return out;
      };
      EXPECT_TRUE(uitest::waitUntil("the card's actions show whole", [&] { return cut().empty(); }))
          << testing::PrintToString(cut());
    }
  }
}

// The volume beside the slider shows whole at every value of a 0 to 21
// range, in the bundled font, at the widths a window takes.
TEST_F(ConfigPageTest, TheVolumeShowsWholeAtEveryValueAndWidth) {
  uitest::useBundledFont();
  audio["volume_range"] = {{"min", 0}, {"max", 21}, {"step", 1}};
  for (int width : {1280, 800, 500}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(openLoadedAt(width));
    Gtk::Label& value = page()->_slider.value();
    ASSERT_TRUE(uitest::waitUntil("the volume is shown", [&] { return value.get_mapped(); }));
    for (int v = 0; v <= 21; ++v) {
      SCOPED_TRACE(v);
      move(v);
      EXPECT_EQ(value.get_text(), std::to_string(v));
      EXPECT_TRUE(uitest::waitUntil("the volume is drawn whole", [&] {
        int w = 0, h = 0;
        value.get_layout()->get_pixel_size(w, h);
        int x = 0, y = 0;
        value.translate_coordinates(window_->window, 0, 0, x, y);
        return !value.get_layout()->is_ellipsized() && value.get_allocated_width() >= w &&
               value.get_allocated_height() >= h && x >= 0 && x + value.get_allocated_width() <= width;
      }));
    }
  }
}

TEST_F(ConfigPageTest, AStreamTapOrAQualityChangeRightAfterAMovementDropsNoVolume) {
  const char* kStream = "/stream/device/{type}";
  openLoaded();
  page()->setState([&] { page()->_infoPanelShown = true; });
  for (const bool quality : {false, true}) {
    SCOPED_TRACE(quality ? "quality change" : "stream tap");
    const std::size_t volumes = posts("/audio/device/{type}"), streams = posts(kStream);
    const std::int64_t volume = quality ? 11 : 9;
    move(static_cast<double>(volume));
    advance(100);
    if (quality)
      spawn(page()->_changeQuality(StreamQuality::auto_));
    else
      page()->_changeStream("r1", "rock");
    // The two go out on connections of their own, so the order they reach
    // the backend in is not the program's; when it sends each is. The
    // movement's 300 ms end first: its volume goes out while a tap still
    // waits on its own 300 ms (a quality change has gone out at once).
    // Fake time stands still while the volume travels.
    advance(200);
    ASSERT_TRUE(uitest::waitUntil("the volume is sent", [&] { return posts("/audio/device/{type}") == volumes + 1; }));
    if (!quality) {
      EXPECT_EQ(posts(kStream), streams) << "the tap waits for its own 300 ms";
    }
    advance(100);
    runUntil([&] { return posts(kStream) == streams + 1 && !page()->_changingStream && !page()->_changingQuality; });
    const auto sent = audioPosts().back();
    EXPECT_EQ(sent.json()["data"], json({{"volume", volume}}));
    EXPECT_EQ(backend->last("POST", kStream)->json()["data"]["stream"], "r1");
    advance(1000);
    EXPECT_EQ(posts("/audio/device/{type}"), volumes + 1);
  }
}

// Stream choices made just before a volume movement, a quality change or
// leaving the page, answered each way: the device gets the choice the
// screen showed, and the screen ends on what the device plays.
TEST_F(ConfigPageTest, AStreamChoiceTheScreenShowsGoesOutAndTheScreenEndsOnTheDevicesStream) {
  const char* kStream = "/stream/device/{type}";
  enum Op { tap, tapOnly, soon, later, move9, quality, leave, readsFail, accept, refuse };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    const char* plays;        // the device's stream at the end; the screen's too while the page is there
    const char* lastQuality;  // the quality of the one request
    StreamQuality shown;      // the quality the page shows at the end, while it is there
    bool volumeSent = false;  // volume 9 reached the device
  };
  const Case cases[] = {
      {"accepted", {tap, later, accept}, "r1", "high-rate", StreamQuality::high},
      {"refused", {tap, later, refuse}, "j1", "high-rate", StreamQuality::low},
      {"refused, and the device cannot be read back",
       {tap, later, readsFail, refuse},
       "j1",
       "high-rate",
       StreamQuality::low},
      {"left within 300 ms", {tap, soon, leave, accept}, "r1", "high-rate", StreamQuality::high},
      {"left while the tile still shows the tap", {tapOnly, leave, accept}, "r1", "high-rate", StreamQuality::high},
      {"left within 300 ms and refused", {tap, soon, leave, refuse}, "j1", "high-rate", StreamQuality::high},
      {"left on its way", {tap, later, leave, accept}, "r1", "high-rate", StreamQuality::high},
      {"a movement within 300 ms", {tap, soon, move9, later, accept}, "r1", "high-rate", StreamQuality::high, true},
      {"a movement within 300 ms, then left",
       {tap, soon, move9, leave, accept},
       "r1",
       "high-rate",
       StreamQuality::high,
       true},
      {"a quality within 300 ms, accepted", {tap, soon, quality, accept}, "r1", "auto", StreamQuality::auto_},
      {"a quality within 300 ms, refused", {tap, soon, quality, refuse}, "j1", "auto", StreamQuality::low},
      {"a quality within 300 ms, refused, and the device cannot be read back",
       {tap, soon, quality, readsFail, refuse},
       "j1",
       "auto",
       StreamQuality::low},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings["stream"] = {{"stream", "j1"}, {"group", "jazz"}, {"quality", "low-rate"}};
    audio["volume"] = 5;
    reopen();
    page()->setState([&] { page()->_infoPanelShown = true; });
    backend->clearLog();
    backend->holdReplies("POST", kStream);
    bool left = false;
    for (Op op : c.ops) {
      switch (op) {
        case tap:
        case tapOnly:
          ASSERT_TRUE(uitest::waitUntil("the tiles", [&] { return grid()->tileFor("rock", "r1") != nullptr; }));
          uitest::clickAt(*grid()->tileFor("rock", "r1"), 10, 10);
          ASSERT_EQ(grid()->pendingStream(), "r1") << "the tile shows the tap at once";
          // The grid reports the tap after its own 100 ms.
          if (op == tap) runUntil([&] { return page()->_currentStreamName == "r1"; });
          break;
        case soon:
          advance(100);
          break;
        case later:
          advance(300);
          runUntil([&] { return backend->heldCount() == 1; });
          break;
        case move9:
          move(9);
          break;
        case quality:
          spawn(page()->_changeQuality(StreamQuality::auto_));
          break;
        case leave:
          nav().replaceAll(std::make_unique<uitest::Blank>());
          left = true;
          runUntil([&] { return page() == nullptr; });
          break;
        case readsFail:
          backend->fault("GET", "/device/settings/{type}/{mac}", Fault::withStatus(500));
          backend->fault("GET", "/audio/device/{type}/{mac}", Fault::withStatus(500));
          break;
        case accept:
        case refuse:
          runUntil([&] { return backend->heldCount() == 1; });
          ASSERT_EQ(backend->release(op == accept ? std::nullopt : std::optional<int>(500)), 1u);
          break;
      }
    }
    // The faults stay until the reload after a refusal has ended.
    runUntil([&] { return ui::newestUserActionsRunning() == 0 && (left || !page()->_fetchRunning); });
    backend->clearFaults();
    advance(1000);
    ASSERT_EQ(posts(kStream), 1u);
    const json sent = backend->last("POST", kStream)->json()["data"];
    EXPECT_EQ(sent["stream"], "r1");
    EXPECT_EQ(sent["quality"], c.lastQuality);
    EXPECT_EQ(settings["stream"]["stream"], c.plays);
    EXPECT_EQ(audio["volume"], c.volumeSent ? 9 : 5);
    if (left) {
      if (std::string(c.plays) == "j1") {
        runUntil([&] { return nav().snackBars().visible(); });
        EXPECT_EQ(nav().snackBars().currentText(), AppTranslations::t("GroupInfoCard.applyFail"))
            << "a refusal the page cannot show is told on the page shown";
      }
      continue;
    }
    EXPECT_EQ(page()->_currentStreamName, c.plays);
    EXPECT_EQ(grid()->selectedStream(), std::optional<std::string>(c.plays));
    EXPECT_EQ(page()->_selectedQuality, c.shown);
    EXPECT_FALSE(page()->_changingStream || page()->_changingQuality || page()->_pendingSelection);
    if (c.volumeSent) {
      EXPECT_EQ(page()->_audioConfig->volume, 9);
    }
  }
}

// The volume and mute of a device whose first volume is still on its way:
// a newer movement that replaces a waiting one keeps the unmute that one
// owed, and a later press of Mute still speaks last, left or not.
TEST_F(ConfigPageTest, AReplacedVolumeKeepsTheUnmuteItOwedSoTheDeviceEndsAsShown) {
  enum Op { move8, move9, move10, wait, mute, leave };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    bool muted;  // the device at the end, and the screen while the page is there
  };
  const Case cases[] = {
      {"unmuted by 9, replaced by 10", {move8, wait, mute, move9, wait, move10, wait}, false},
      {"unmuted by 9, replaced by 10, left", {move8, wait, mute, move9, wait, move10, wait, leave}, false},
      {"unmuted by 9, replaced by 10 while left", {move8, wait, mute, move9, wait, move10, leave}, false},
      {"unmuted by 9, replaced by 10, muted again", {move8, wait, mute, move9, wait, move10, wait, mute}, true},
  };
  const std::string volumeKey = std::string("device volume ") + kMac;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio["volume"] = 5;
    audio["muted"] = false;
    reopen();
    backend->clearLog();
    backend->holdReplies("POST", "/audio/device/{type}");
    bool left = false;
    for (Op op : c.ops) {
      switch (op) {
        case move8:
        case move9:
        case move10:
          move(op == move8 ? 8 : op == move9 ? 9 : 10);
          break;
        case wait: {
          const std::uint64_t asked = ui::newestUserActionsAsked(volumeKey);
          advance(300);
          runUntil([&] { return ui::newestUserActionsAsked(volumeKey) == asked + 1; });
          break;
        }
        case mute:
          runUntil([&] { return uitest::findButton(root(), "Mute") != nullptr; });
          ASSERT_TRUE(uitest::clickButton(root(), "Mute"));
          break;
        case leave:
          nav().replaceAll(std::make_unique<uitest::Blank>());
          left = true;
          runUntil([&] { return page() == nullptr; });
          break;
      }
    }
    EXPECT_EQ(backend->heldCount(), 2u) << "volume 8 and the first mute are on their way";
    backend->clearFaults();
    backend->release();
    runUntil([&] { return ui::newestUserActionsRunning() == 0; });
    advance(1000);
    EXPECT_EQ(audio["volume"], 10);
    EXPECT_EQ(audio["muted"], c.muted);
    std::vector<json> volumes;
    for (const auto& r : audioPosts())
      if (r.json()["data"].contains("volume")) volumes.push_back(r.json()["data"]["volume"]);
    EXPECT_EQ(volumes, (std::vector<json>{8, 10})) << "9 was replaced before it went out";
    if (left) continue;
    runUntil([&] { return page()->_audioConfig->muted == c.muted; });
    EXPECT_EQ(page()->_audioConfig->volume, 10);
    EXPECT_NE(uitest::findButton(root(), c.muted ? "Unmute" : "Mute"), nullptr);
  }
}

TEST_F(ConfigPageTest, AnUnmuteWhoseVolumeIsRefusedStillGoesOutAsTheMovementAsked) {
  audio["muted"] = true;
  openLoaded();
  backend->fault("POST", "/audio/device/{type}", Fault::withStatus(500).forTimes(1));
  const std::size_t before = loads();
  move(8);
  EXPECT_EQ(page()->_audioConfig->muted, false);
  advance(300);
  runUntil([&] { return posts("/audio/device/{type}") == 2 && !page()->_fetchRunning; });
  EXPECT_EQ(loads(), before + 1) << "the refused volume read the device back first";
  EXPECT_EQ(audioPosts()[0].json()["data"], json({{"volume", 8}}));
  EXPECT_EQ(audioPosts()[1].json()["data"], json({{"muted", false}}));
  runUntil([&] { return page()->_audioConfig->muted == false; });
  EXPECT_EQ(audio["muted"], false) << "the device took it";

  // Muting by the button after an unmuting movement: the button speaks last.
  audio["muted"] = true;
  spawn(page()->_getDeviceAudio(true));
  runUntil([&] { return page()->_audioConfig->muted == true && !page()->_fetchRunning; });
  move(10);
  runUntil([&] { return uitest::findButton(root(), "Mute") != nullptr; });
  ASSERT_TRUE(uitest::clickButton(root(), "Mute"));
  advance(300);
  runUntil([&] { return posts("/audio/device/{type}") == 4; });
  advance(500);
  EXPECT_EQ(posts("/audio/device/{type}"), 4u) << "no unmute after it";
  EXPECT_EQ(audioPosts()[2].json()["data"], json({{"muted", true}}));
  EXPECT_EQ(audioPosts()[3].json()["data"], json({{"volume", 10}}));
  EXPECT_EQ(page()->_audioConfig->muted, true);
}

TEST_F(ConfigPageTest, VolumesBeyond32BitsTravelWhole) {
  constexpr std::int64_t kStep = 4294967297;  // 2^32 + 1
  audio["volume"] = 0;
  audio["volume_range"] = {{"min", 0}, {"max", 3 * kStep}, {"step", kStep}};
  openLoaded();
  ASSERT_EQ(page()->_volumeRange->step(), kStep);
  move(static_cast<double>(2 * kStep));
  EXPECT_EQ(page()->_audioConfig->volume, 2 * kStep);
  advance(300);
  runUntil([&] { return posts("/audio/device/{type}") == 1; });
  EXPECT_EQ(backend->last("POST", "/audio/device/{type}")->body,
            R"({"device_id":"AA:00:00:00:00:01","data":{"volume":8589934594}})");
}

// What the user started settles on this page also when another page covers
// it before the answer: back on top, nothing is left busy or loading.
TEST_F(ConfigPageTest, WorkAnsweredUnderAnotherPageLeavesThePageUsable) {
  struct Case {
    const char* what;
    const char* route;  // the POST answered late
    std::function<void(ConfigPageState&)> start;
  };
  const Case cases[] = {
      {"quality", "/stream/device/{type}", [](ConfigPageState& p) { spawn(p._changeQuality(StreamQuality::high)); }},
      {"stream", "/stream/device/{type}", [](ConfigPageState& p) { p._changeStream("r1", "rock"); }},
      {"schedule save", "/device/settings/{type}",
       [](ConfigPageState& p) {
         p._playbackSchedule->day("Środa").intervals = {TimeInterval{8, 0, 9, 30, std::nullopt}};
         spawn(ignoring(p._saveSchedule()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(configPage());
    runUntil([&] { return page() && page()->_audioConfig && !page()->_loading; });
    advance(1000);  // past the start's own end of loading at 899 ms
    ConfigPageState* state = page();
    state->setState([&] { state->_infoPanelShown = true; });
    const std::size_t sent = posts(c.route);
    backend->holdReplies("POST", c.route);
    c.start(*state);
    runUntil([&] { return posts(c.route) == sent + 1 && backend->heldCount() == 1; });
    nav().push(std::make_unique<uitest::Blank>());
    ASSERT_FALSE(state->context().isShown());
    ASSERT_EQ(backend->heldCount(), 1u) << "the answer is still to come when the page is covered";
    backend->release();
    backend->clearFaults();
    runUntil([&] {
      return !state->_changingQuality && !state->_changingStream && !state->_loading && !state->_fetchRunning;
    });
    nav().pop();
    runUntil([&] { return page() == state; });
    uitest::pump();
    EXPECT_TRUE(state->_qualityChangeAllowed());
    EXPECT_TRUE(state->_quality.dropDown().get_sensitive()) << "the drop-down takes a choice";
    EXPECT_FALSE(static_cast<const StreamGrid*>(state->_grid.page())->busy);
    state->_backButton();
    runUntil([&] { return nav().depth() == 1; });
  }
}

TEST_F(ConfigPageTest, APageClosedEarlyTouchesNothingAndLeavesNoListener) {
  backend->stallUpgrades(true);
  open();
  advance(100);
  const std::size_t listeners = WebSocketService::_instance().messages().listenerCount();
  nav().replaceAll(std::make_unique<uitest::Blank>());
  backend->stallUpgrades(false);
  // The stalled upgrade ends the attempt at its limit, the channel connects
  // again, and connect() has long returned.
  advance(WebSocketService::kUpgradeTimeoutMs + 5000);
  runUntil([&] { return backend->wsOpenCount() == 1; });
  EXPECT_EQ(loads(), 0u) << "the 699 ms step died with the page";
  EXPECT_EQ(WebSocketService::_instance().messages().listenerCount(), listeners);
}

}  // namespace
}  // namespace sv
