// The device reply of a very large account: read between the other work of
// the main loop and shown whole, overtaken by a reply that arrives while it
// is still being read, and dropped when the dashboard goes away meanwhile.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "services/storage.hpp"
#include "ui/blank_page.hpp"
#include "ui/dashboard_session.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/device_list.hpp"
#include "widgets/tile_view.hpp"

namespace sv {
namespace {

using test::DashboardSession;

constexpr int kDevices = 50000;
// Reading fifty thousand devices in a sanitizer build takes a while.
constexpr int kReadLimitMs = 120000;

class LargeReplyTest : public DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    if (IsSkipped()) return;
    backend->state().accounts[0]["limits"] = {{"streamer_devices", kDevices}, {"basic_devices", kDevices}};
    keepThreeDevices();
    openDashboardWith("sess-A", std::nullopt, [&] { return list() && list()->devices().size() == 3; });
  }

  // The account's devices become `count` devices named `prefix` and a number.
  void giveDevices(int count, const std::string& prefix) {
    auto& devices = backend->state().devices;
    devices = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
      char mac[24];
      std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
      devices.push_back({{"macAddress", mac},
                         {"name", prefix + std::to_string(i)},
                         {"deviceType", "Sonvera"},
                         {"connected", i % 5 != 0}});
    }
  }

  // A reload as a live update starts it, its device reply held back.
  void startReload(Scope& scope, std::shared_ptr<Outcome<void>> done) {
    scope.spawn(captureOutcome<void>(dash()->reloadData(dash()->context()), std::move(done)), "test reload");
  }
  // Lets the oldest held device reply go and waits until the dashboard has
  // it in hand (the `n`th to arrive).
  void releaseReply(std::uint64_t n) {
    ASSERT_EQ(backend->release(std::nullopt, 1), 1u);
    ASSERT_TRUE(uitest::waitUntil(
        "the device reply arrived", [&] { return dash()->deviceReplies()->arrivals() == n; }, kReadLimitMs));
  }
  TileLayout* layout() {
    for (Gtk::Widget* w : uitest::shownWidgets(list()->gridScroller()))
      if (auto* t = dynamic_cast<TileLayout*>(w)) return t;
    return nullptr;
  }
};

// `count` records named `prefix` and a number, three to a name and in an
// order that is not theirs, so that equal keys must keep their places.
DeviceList scrambledRecords(int count, const std::string& prefix) {
  DeviceList out;
  for (int i = 0; i < count; ++i) {
    const int n = i * 7919 % count;
    char mac[24];
    std::snprintf(mac, sizeof mac, "02:01:00:%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
    out.push_back(std::make_shared<DeviceRecord>(DeviceRecord{
        {"macAddress", mac}, {"name", prefix + std::to_string(n % (count / 3))}, {"connected", n % 5 != 0}}));
  }
  return out;
}

// A list longer than the device list prepares at once is sorted a slice per
// turn: the result is the order a sort at once gives, for a new list, for
// one device changed and for many.
TEST_F(LargeReplyTest, AListPreparedInTurnsIsInTheOrderOfASortAtOnce) {
  constexpr int kCount = int(widgets::DeviceListState::kPreparedAtOnce) * 3 / 2;
  DeviceList given = scrambledRecords(kCount, "Speaker ");
  auto renamed = [&](std::size_t i, const std::string& name) {
    given[i] = std::make_shared<DeviceRecord>(*given[i]);
    (*given[i])["name"] = name;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"a new list", [] {}},
      {"one device renamed to the front", [&] { renamed(kCount / 2, "Aaa"); }},
      {"many renamed",
       [&] {
         for (std::size_t i = 0; i < given.size(); i += 97) renamed(i, "Renamed " + std::to_string(i % 13));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    list()->_takeDevices(given);
    ASSERT_TRUE(list()->preparing());
    ASSERT_TRUE(uitest::waitUntil(
        "the list prepared", [&] { return !list()->preparing(); }, kReadLimitMs));
    EXPECT_EQ(list()->devices(), widgets::DeviceListState::_sortDevices(given));
    ASSERT_TRUE(uitest::waitUntil("the grid holds every device",
                                  [&] { return layout() && layout()->itemCount() == given.size() + 1; }));
  }
}

// A list handed over while an older one is still being prepared wins, and
// the older one is never shown; a change made meanwhile (the groups
// changed) works on the newest list at once.
TEST_F(LargeReplyTest, TheNewestListHandedOverWinsAndAChangeMeanwhileWorksOnIt) {
  constexpr int kCount = int(widgets::DeviceListState::kPreparedAtOnce) * 3 / 2;
  const DeviceList older = scrambledRecords(kCount, "Old "), newer = scrambledRecords(kCount, "New ");
  list()->_takeDevices(older);
  list()->_takeDevices(newer);
  bool olderShown = false;
  auto shows = [&](const char* prefix) {
    const DeviceList& shown = list()->devices();
    return !shown.empty() && shown.front()->value("name", "").rfind(prefix, 0) == 0;
  };
  ASSERT_TRUE(uitest::waitUntil(
      "the newer list shown",
      [&] {
        olderShown = olderShown || shows("Old ");
        return !list()->preparing() && shows("New ");
      },
      kReadLimitMs));
  EXPECT_FALSE(olderShown) << "the older list was shown";
  EXPECT_EQ(list()->devices(), widgets::DeviceListState::_sortDevices(newer));

  const DeviceList newest = scrambledRecords(kCount, "Newest ");
  list()->_takeDevices(newest);
  ASSERT_TRUE(list()->preparing());
  const std::string mac = newest[1]->value("macAddress", "");
  auto groups = std::make_shared<DeviceGroups>(
      GroupMap{{"g9", std::make_shared<DeviceGroup>("Hall", std::vector<std::string>{mac})}});
  list()->updateGroups(groups);
  EXPECT_FALSE(list()->preparing());
  EXPECT_EQ(newest[1]->value("group", ""), "Hall");
  EXPECT_EQ(list()->devices(), widgets::DeviceListState::_sortDevices(newest));
}

// A limit check that comes while a large list is still being prepared
// (the limits loaded before the list is ready) is made once that list is,
// on the newest list handed over, not on the list shown meanwhile: the
// large one, or a short one handed over before its preparation ended.
class LargeReplyLimitTest : public LargeReplyTest {
 protected:
  void checkWhilePreparing(const DeviceList* handedOverMeanwhile, const std::string& expected) {
    backend->state().accounts[0]["limits"] = {{"streamer_devices", 1}, {"basic_devices", kDevices}};
    Scope scope;
    auto loaded = std::make_shared<Outcome<void>>();
    scope.spawn(captureOutcome<void>(list()->_loadDeviceLimits(), loaded), "test limits");
    ASSERT_TRUE(uitest::waitUntil("the limits loaded", [&] { return loaded->done; }));
    ASSERT_EQ(list()->streamerLimit(), 1);
    ASSERT_FALSE(uitest::showsText(root(), expected)) << "one streamer shown, one allowed";

    DeviceList given = scrambledRecords(int(widgets::DeviceListState::kPreparedAtOnce) * 3 / 2, "Speaker ");
    for (std::size_t i : {0u, 100u, 200u}) (*given[i])["deviceType"] = "SonveraStreamer";
    list()->_takeDevices(given);
    ASSERT_TRUE(list()->preparing());
    list()->spawn(list()->_checkDeviceLimits(), "test limit check");
    if (handedOverMeanwhile) {
      list()->_takeDevices(*handedOverMeanwhile);
      ASSERT_FALSE(list()->preparing());
    }
    EXPECT_TRUE(
        uitest::waitUntil("the over-limit dialog, " + expected, [&] { return uitest::showsText(root(), expected); }));
  }
};

TEST_F(LargeReplyLimitTest, ALimitCheckWhileAListIsPreparedIsMadeOnThatList) {
  checkWhilePreparing(nullptr, "Remove devices (2 remaining)");
}

TEST_F(LargeReplyLimitTest, ALimitCheckWhileAListIsPreparedIsMadeOnAShortListHandedOverMeanwhile) {
  DeviceList shortList = scrambledRecords(30, "Short ");
  for (std::size_t i : {3u, 7u}) (*shortList[i])["deviceType"] = "SonveraStreamer";
  checkWhilePreparing(&shortList, "Remove devices (1 remaining)");
}

TEST_F(LargeReplyTest, FiftyThousandDevicesAreReadBetweenOtherWorkAndAllShown) {
  giveDevices(kDevices, "Speaker ");
  Scope scope;
  auto loaded = std::make_shared<Outcome<void>>();
  startReload(scope, loaded);
  ASSERT_TRUE(uitest::waitUntil(
      "every device shown", [&] { return loaded->done; }, kReadLimitMs));
  ASSERT_EQ(dash()->devices().size(), std::size_t(kDevices));
  // Every device and the add tile.
  ASSERT_TRUE(uitest::waitUntil("the grid holds every device",
                                [&] { return layout() && layout()->itemCount() == std::size_t(kDevices) + 1; }));
  EXPECT_LT(layout()->tiles().size(), std::size_t(kDevices) / 20) << "tiles only near the view";

  // One device renamed elsewhere: the reply of the reload that follows is
  // as large, and the count the dashboard stores stays as it is.
  backend->state().devices[7]["name"] = "Renamed";
  backend->holdReplies("GET", "/devices");
  auto reloaded = std::make_shared<Outcome<void>>();
  startReload(scope, reloaded);
  ASSERT_TRUE(uitest::waitUntil("the device request held", [&] { return backend->heldCount() == 1; }));
  releaseReply(2);
  // Work scheduled now runs while the reply is still being read.
  std::optional<std::string> shownThen;
  sigc::connection timer = Glib::signal_timeout().connect(
      [&] {
        shownThen = dash()->devices()[7]->value("name", "");
        return false;
      },
      0);
  ASSERT_TRUE(uitest::waitUntil(
      "the renamed device shown",
      [&] {
        return reloaded->done && dash()->devices().size() == std::size_t(kDevices) &&
               dash()->devices()[7]->value("name", "") == "Renamed";
      },
      kReadLimitMs));
  timer.disconnect();
  ASSERT_TRUE(shownThen.has_value()) << "the timer did not run before the list was shown";
  EXPECT_EQ(*shownThen, "Speaker 7") << "the timer ran only after the whole reply was read";
  ASSERT_TRUE(uitest::waitUntil("the grid holds every device",
                                [&] { return layout() && layout()->itemCount() == std::size_t(kDevices) + 1; }));
}

TEST_F(LargeReplyTest, AReplyArrivingWhileAnOlderOneIsReadWins) {
  giveDevices(kDevices, "Old ");
  backend->holdReplies("GET", "/devices");
  Scope scope;
  auto first = std::make_shared<Outcome<void>>(), second = std::make_shared<Outcome<void>>();
  startReload(scope, first);
  startReload(scope, second);
  ASSERT_TRUE(uitest::waitUntil("both device requests held", [&] { return backend->heldCount() == 2; }));
  releaseReply(1);
  ASSERT_FALSE(first->done) << "the large reply is still being read";
  giveDevices(2, "New ");
  releaseReply(2);
  ASSERT_FALSE(first->done) << "the older reply was read before the newer one arrived";
  bool oldShown = false;
  ASSERT_TRUE(uitest::waitUntil(
      "both reloads over",
      [&] {
        oldShown = oldShown || list()->devices().size() == std::size_t(kDevices);
        return first->done && second->done;
      },
      kReadLimitMs));
  EXPECT_FALSE(first->error);
  EXPECT_FALSE(second->error);
  EXPECT_FALSE(oldShown) << "the older list was shown";
  ASSERT_TRUE(uitest::waitUntil("the newer list shown", [&] { return list()->devices().size() == 2; }));
  for (const auto& record : list()->devices()) EXPECT_EQ(record->value("name", "").rfind("New ", 0), 0u);
}

TEST_F(LargeReplyTest, LeavingTheDashboardWhileTheReplyIsReadStopsIt) {
  giveDevices(kDevices, "Speaker ");
  backend->holdReplies("GET", "/devices");
  dash()->spawn(dash()->reloadData(dash()->context()), "test reload");
  ASSERT_TRUE(uitest::waitUntil("the device request held", [&] { return backend->heldCount() == 1; }));
  const std::weak_ptr<ReplyOrder> replies = dash()->deviceReplies();
  releaseReply(1);
  nav().replaceAll(std::make_unique<uitest::Blank>());
  // The reading holds the order of the replies until it ends.
  ASSERT_TRUE(uitest::waitUntil(
      "the reading over", [&] { return replies.expired(); }, kReadLimitMs));
  const auto stored = test::runWithFakeClock(Storage::getFromStorage("numberOfDevices"), *clock_);
  EXPECT_NE(stored.value_or(""), std::to_string(kDevices)) << "the records were built to the end";
}

}  // namespace
}  // namespace sv
