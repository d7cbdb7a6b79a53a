// The group configuration page against the fake backend under the fake
// clock: the group's stream read, the online count, the stream and quality
// changes with their bars, the card and its callbacks, rename, delete and the
// layout in both orientations.
#include "pages/group_config_page.hpp"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <cmath>
#include <string>
#include <vector>

#include "pages/group_config_page_state.hpp"
#include "platform/secure_store.hpp"
#include "platform/ui/newest_action.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "ui/blank_page.hpp"
#include "ui/dashboard_session.hpp"
#include "ui/grid_host.hpp"
#include "widgets/desktop_group_info_card.hpp"
#include "widgets/stream_grid.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::Reply;
using nlohmann::json;
using nlohmann::ordered_json;

// The order is kept by members and by the page's _deviceConfigs, so memberQualities() answers in
// it. M3 is the member that kTwoOfThree leaves out.
const std::vector<std::string> kMembers = {"M1", "M2", "M3"};

// Display names differ from the keys, so a key shown to the user is caught.
StreamInfo info(std::string stream, std::optional<std::vector<std::string>> quality, std::string name = "") {
  // Every stream is in the group "music", titled "Music". An empty name falls back on the key, so
  // pop is announced as "Music pop" but rock as "Music Rock classics". A null quality means the
  // stream brings no quality list of its own.
  return StreamInfo{stream, "music", {{"en", name.empty() ? stream : name}}, {{"en", "Music"}}, std::move(quality)};
}

// The name is taken by value so that the coroutine frame owns it for as long as the task lives. A
// reference could outlast the caller's string.
Task<std::string> named(std::string name) { co_return name; }

// The colour a label's text is drawn in: its text attributes' where they
// give one, else its style's.
std::optional<std::uint32_t> colourOf(Gtk::Widget* widget) {
  // The cast gives null for a null widget as well as for one that is no label, so a failed lookup
  // passed straight in compares unequal to the expected colour instead of crashing.
  auto* label = dynamic_cast<Gtk::Label*>(widget);
  if (!label) return std::nullopt;
  std::optional<std::uint32_t> out;
  // The attribute list belongs to the label and is not freed here, while the iterator is ours and
  // must be destroyed. It is never advanced, so only a colour that covers the start of the text is
  // found.
  if (PangoAttrList* list = gtk_label_get_attributes(label->gobj())) {
    PangoAttrIterator* it = pango_attr_list_get_iterator(list);
    // Pango's channels have 16 bits, and the shift keeps the high byte: 0x7575 becomes 0x75. The
    // colour attribute carries no alpha, so the result is made opaque.
    if (auto* attr = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND)))
      out = 0xFF000000u | ((attr->color.red >> 8) << 16) | ((attr->color.green >> 8) << 8) | (attr->color.blue >> 8);
    pango_attr_iterator_destroy(it);
  }
  if (!out) {
    auto style = label->get_style_context();
    const Gdk::RGBA c = style->get_color(style->get_state());
    // Style channels run from 0 to 1. Rounding matters because a byte divided by 255 may come back
    // a hair under its whole number, and a plain cast would then lose one.
    auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    out = (channel(c.get_alpha()) << 24) | (channel(c.get_red()) << 16) | (channel(c.get_green()) << 8) |
          channel(c.get_blue());
  }
  return out;
}

// M3 is in neither "success" nor "failed", so the page logs 2 and 0 and shows 2/3 online. The
// entries name no stream group, which is why jazz is shown bare and its quality cannot be chosen.
const ordered_json kTwoOfThree = ordered_json::parse(
    R"({"success":{"M1":{"stream":"jazz","quality":"mid"},"M2":{"stream":"jazz","quality":"mid"}},"failed":{}})");

// Each test sets groupReply, postStatus or the group first, then opens the page, drives it with
// real clicks and compares the page's state, the bar and the requests the backend recorded. Time
// passes on the fake clock through advance().
class GroupConfigPageTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here
    // before the clock and the backend are used.
    if (IsSkipped()) return;
    test::runWithFakeClock(AppTranslations::load("en"), *clock_);
    ui::NetworkImage::clearCache();
    storeSession();
    // The newest token pair is the one the page should send. It is kept to be compared with the
    // headers of a change.
    token = backend->state().tokens.back()["access_token"].get<std::string>();
    session = backend->state().tokens.back()["session"].get<std::string>();
    for (const auto& mac : kMembers) {
      members.push_back(std::make_shared<DeviceRecord>(
          DeviceRecord{{"macAddress", mac}, {"name", "Device " + mac}, {"deviceType", "Sonvera"}}));
    }
    // The lists are separate but share their records: a field set through members[0] is seen
    // through all as well, while adding to one list leaves the other alone.
    all = members;
    groups->addOrUpdateGroup("g1", DeviceGroup("Living room", kMembers));
    // The handlers look at groupReply and postStatus when a request arrives, so a test can change
    // either between two loads without registering them again.
    backend->on("GET", "/stream/group/{id}", [this](const fake::RecordedRequest&) { return groupReply; });
    backend->on("POST", "/stream/group/{id}", [this](const fake::RecordedRequest&) {
      return Reply::json(json{{"success", postStatus != 500}}, postStatus);
    });
    backend->on("GET", "/stream/{group}/{stream}/cover.jpg",
                [](const fake::RecordedRequest&) { return Reply::empty(404); });
  }

  void TearDown() override {
    // The controls' changes outlive their page: they end before the backend
    // and the clock they run on go.
    if (!IsSkipped()) runUntil([] { return ui::newestUserActionsRunning() == 0; });
    // Last, because the wait above still needs what the base class tears down.
    SignedInSession::TearDown();
  }

  // Blank goes in first, so an earlier page is gone and Back or pop() has a page to land on. An
  // empty groupId stands for a group that cannot be read. This returns before the read has ended;
  // openLoaded() waits for it.
  void open(std::string groupId = "g1") {
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<GroupConfigPage>(
        members, catalogue,
        [this](ui::PageContext, DeviceList, std::string, std::string current) {
          // Counted so that a test can tell one rename from several. With renameTo empty the
          // callback hands back the current name, as if nothing had been changed.
          ++renames;
          return named(renameTo.empty() ? current : renameTo);
        },
        GroupConfigPage::ShowDevicesInGroup{}, GroupConfigPage::MoveDevices{}, GroupConfigPage::DeleteGroup{},
        "Living room", "user", groups, std::move(groupId), all, members,
        std::make_shared<DeviceLimits>(DeviceService::zeroLimits())));
  }
  void openLoaded(std::string groupId = "g1") {
    open(std::move(groupId));
    // The state may not exist right after the push, so page() is checked before its flag. The pump
    // afterwards lets the loaded screen be built before a test looks at it.
    runUntil([&] { return page() && !page()->_loading; });
    uitest::pump();
  }
  // Null when nothing or another page is on top, which is how the tests see that the page has
  // gone.
  GroupConfigPageState* page() {
    auto* top = nav().top();
    return top ? dynamic_cast<GroupConfigPageState*>(top->state()) : nullptr;
  }
  // Goes through page() unchecked, so it may be called only while the group page is on top.
  StreamGridState* grid() { return dynamic_cast<StreamGridState*>(page()->_grid.state()); }
  DesktopGroupInfoCardState* card() {
    return page()->card() ? dynamic_cast<DesktopGroupInfoCardState*>(page()->card()->state()) : nullptr;
  }
  void tap(const std::string& stream) {
    // Tiles appear only once the grid is laid out, so the tap waits for its tile. The point (10,
    // 10) is counted from the tile's own corner.
    runUntil([&] { return grid() && grid()->tileFor("music", stream) != nullptr; });
    uitest::clickAt(*grid()->tileFor("music", stream), 10, 10);
  }
  // Counts since the last clearLog(), which is why tests that loop over cases clear the log at the
  // start of each.
  std::size_t posts() const { return backend->count("POST", "/stream/group/{id}"); }
  std::size_t reads() const { return backend->count("GET", "/stream/group/{id}"); }
  std::string bar() { return nav().snackBars().currentText(); }
  std::optional<ui::Tone> barTone() { return nav().snackBars().currentTone(); }
  bool shows(const std::string& text) { return uitest::showsText(root(), text); }
  // A null entry means either a member without a stream or a stream without a quality; the two are
  // not told apart.
  std::vector<std::optional<std::string>> memberQualities() {
    std::vector<std::optional<std::string>> out;
    for (const auto& m : page()->_deviceConfigs) out.push_back(m.stream ? m.stream->quality : std::nullopt);
    return out;
  }

  std::string token, session;
  DeviceList members, all;
  std::shared_ptr<DeviceGroups> groups = std::make_shared<DeviceGroups>();
  // Only rock lists its qualities, in spellings of its own and without a middle one. A move from
  // "mid" to rock therefore has to choose another quality, and tests can see whether the stream's
  // spelling is what gets sent.
  std::shared_ptr<StreamCatalogue> catalogue = std::make_shared<StreamCatalogue>(
      StreamCatalogue{{"music",
                       {info("chill", std::nullopt), info("pop", std::nullopt),
                        info("rock", std::vector<std::string>{"low-rate", "high-rate"}, "Rock classics")}}});
  Reply groupReply = Reply::json(kTwoOfThree);
  int postStatus = 200;
  int renames = 0;
  std::string renameTo;
  LogCapture log;
};

// A group's page a reader enters is named for the group and the page.
TEST_F(GroupConfigPageTest, ThePageIsNamedForItsGroupAndWhatItIs) {
  openLoaded();
  Gtk::Widget* frame = uitest::findById(root(), "group-config-page");
  ASSERT_NE(frame, nullptr);
  // The name is read from the ATK object because that is what a screen reader is given. A null
  // name becomes an empty string, since std::string must not be built from null.
  AtkObject* region = frame->get_accessible()->gobj();
  EXPECT_EQ(atk_object_get_role(region), ATK_ROLE_PANEL);
  EXPECT_EQ(std::string(atk_object_get_name(region) ?: ""),
            "Living room, " + AppTranslations::t("GroupConfigPage.banner"));
}

TEST_F(GroupConfigPageTest, MembersOnlineAndQuickTapsSendOneChangeWithItsOutcome) {
  struct Case {
    int status;
    const char* bar;
    ui::Tone tone;
    const char* streamAfter;
  };
  // 207 counts as accepted, so rock stays. 500 is a refusal, and everything the taps changed on
  // the screen has to go back to jazz.
  const Case cases[] = {
      {207, "Group stream changed to: Music Rock classics", ui::Tone::saved, "rock"},
      {500, "Failed to change group stream", ui::Tone::error, "jazz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    postStatus = c.status;
    backend->clearLog();
    openLoaded();
    EXPECT_TRUE(log.contains("Stream fetch results - Success: 2, Failed: 0"));
    Gtk::Widget* online = uitest::find(root(), "2/3 devices online");
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(colourOf(online), ui::palette::kBrand);
    EXPECT_TRUE(shows("Current stream: jazz"));
    EXPECT_EQ(memberQualities(), (std::vector<std::optional<std::string>>{"mid", "mid", std::nullopt}));

    // The taps fall 150 ms apart, inside the 500 ms a choice waits before it is sent. Each one
    // restarts the wait, so pop and chill are never sent and rock alone goes out.
    tap("pop");
    advance(150);
    tap("chill");
    advance(150);
    tap("rock");
    // The change waits for the stored token before it picks the quality and
    // restarts the timer; an earlier tap's timer may still be running.
    runUntil([&] {
      return page()->_currentStreamName == "rock" && page()->_currentQuality != "mid" && page()->_changeTimer.active();
    });
    EXPECT_EQ(page()->_currentQuality, "low-rate") << "mid is not offered: the first fixed quality, as rock spells it";
    // Only members that already had a stream take the new quality. M3 stays empty, so a choice
    // doesn't make it look online.
    EXPECT_EQ(memberQualities(), (std::vector<std::optional<std::string>>{"low-rate", "low-rate", std::nullopt}));
    EXPECT_EQ(posts(), 0u);
    runUntil([&] { return posts() == 1 && nav().snackBars().visible(); });
    // Twice the waiting time, so that a change left over from pop or chill would have shown itself
    // before the count is checked.
    advance(1000);
    ASSERT_EQ(posts(), 1u);
    const auto sent = backend->last("POST", "/stream/group/{id}");
    EXPECT_EQ(sent->path, "/stream/group/g1");
    // Compared as text, not as parsed JSON, so the order of the keys is checked too.
    EXPECT_EQ(sent->body, R"({"group_id":"g1","data":{"stream":"rock","group":"music","quality":"low-rate",)"
                          R"("quality_mode":"fixed","fixed_quality":"low-rate"}})");
    EXPECT_EQ(sent->header("Authorization"), token);
    EXPECT_EQ(sent->header("Session"), session);
    EXPECT_EQ(sent->header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(bar(), c.bar);
    EXPECT_EQ(barTone(), c.tone);

    runUntil([&] { return grid()->selectedStream() == std::optional<std::string>(c.streamAfter); });
    EXPECT_EQ(page()->_currentStreamName, c.streamAfter);
    if (c.status == 500) {
      EXPECT_TRUE(shows("Current stream: jazz"));
      EXPECT_EQ(page()->_currentQuality, "mid");
      EXPECT_EQ(memberQualities(), (std::vector<std::optional<std::string>>{"mid", "mid", std::nullopt}));
    } else {
      EXPECT_TRUE(shows("Current stream: Music · Rock classics"));
    }
    // Hidden so that the next case's wait for a visible bar can't be met by this one.
    nav().snackBars().hide();
  }
}

// "online/total" is read "online of total": the noun takes the form of the
// total, in Polish its genitive.
TEST_F(GroupConfigPageTest, TheOnlineLineTakesTheFormOfItsTotal) {
  // This form of reply gives one stream for the whole group instead of one for each member, so
  // every member counts as online and the two numbers of the line are equal.
  groupReply = Reply::json(
      ordered_json::parse(R"({"success":true,"settings":{"stream":"rock","group":"music","quality":"high-rate"}})"));
  // A full copy, because members is cut to one device in the first case and the last case needs
  // three again.
  const DeviceList three = members;
  struct Case {
    const char* language;
    std::size_t total;
    const char* line;
  };
  for (const Case& c : {Case{"en", 1, "1/1 device online"}, Case{"pl", 1, "1/1 urządzenia online"},
                        Case{"pl", 3, "3/3 urządzeń online"}}) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.total));
    // Loaded before the page is opened, so the page is built with this language's texts. The next
    // test's SetUp loads English again.
    test::runWithFakeClock(AppTranslations::load(c.language), *clock_);
    members.assign(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(c.total));
    all = members;
    // The group has to shrink along with the members, or it would still name devices the page was
    // not given.
    groups->addOrUpdateGroup(
        "g1",
        DeviceGroup("Living room", std::vector<std::string>(kMembers.begin(),
                                                            kMembers.begin() + static_cast<std::ptrdiff_t>(c.total))));
    openLoaded();
    EXPECT_TRUE(shows(c.line));
  }
}

TEST_F(GroupConfigPageTest, AGroupSettingsReplyPutsEveryMemberOnlineAndLeavingSendsThePendingChange) {
  groupReply = Reply::json(
      ordered_json::parse(R"({"success":true,"settings":{"stream":"rock","group":"music","quality":"high-rate"}})"));
  openLoaded();
  EXPECT_TRUE(log.contains("Found group-level stream data: rock"));
  EXPECT_TRUE(shows("3/3 devices online"));
  EXPECT_TRUE(shows("Current stream: Music · Rock classics"));
  // The list is automatic plus the two qualities rock offers; there is no middle entry.
  EXPECT_EQ(page()->_quality.entries(),
            (std::vector<StreamQuality>{StreamQuality::auto_, StreamQuality::low, StreamQuality::high}));

  tap("pop");
  runUntil([&] { return page()->_changeTimer.active(); });
  // Only 300 of the 500 ms have passed when the page is replaced, so the timer has not sent
  // anything yet and the request must come from the leaving itself.
  advance(300);
  nav().replaceAll(std::make_unique<uitest::Blank>());
  runUntil([&] { return posts() == 1 && !ui::userActionRunning("group stream g1"); });
  // Well past the moment the old timer would have fired, which would show up as a second request.
  advance(1500);
  EXPECT_EQ(posts(), 1u) << "the choice the screen showed goes out once when the page goes";
  EXPECT_EQ(backend->last("POST", "/stream/group/{id}")->json()["data"]["stream"], "pop");
}

// Choices made while an earlier one is on its way, answered each way, with
// the page left or kept: the backend hears the last choice the screen
// showed, and the screen ends on what the group plays, an accepted answer
// being the ground a later refusal falls back to.
TEST_F(GroupConfigPageTest, TheScreenEndsOnWhatTheGroupPlaysWhateverTheAnswersAndTheLeaving) {
  // What the group really plays. The handler sets it for an accepted change, and the cases rely on
  // a refused one leaving it as it was.
  std::string playing = "jazz";
  backend->on("POST", "/stream/group/{id}", [&](const fake::RecordedRequest& r) {
    playing = r.json()["data"]["stream"].get<std::string>();
    return Reply::json(json{{"success", true}});
  });
  // The three chill steps stop at different points: chillTapped right after the click, chillLeft
  // while the 500 ms run, chillWaits once they are over and the change is queued behind pop.
  enum Op { popHeld, chillWaits, chillLeft, chillTapped, leave, accept, refuse };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    const char* lastSent;  // the stream of the backend's last request
    const char* plays;     // what the group plays at the end; the screen too while the page is there
    const char* bar;       // the last bar, on the page shown
  };
  // In the first case jazz is playing, pop is sent and held, and chill queues behind it. Pop is
  // accepted and becomes the ground to fall back on, so chill's refusal ends on pop. Had pop been
  // refused too, as in the fourth case, the screen would return to jazz.
  const Case cases[] = {
      {"pop accepted, chill refused",
       {popHeld, chillWaits, accept, refuse},
       "chill",
       "pop",
       "Failed to change group stream"},
      {"pop refused, chill accepted",
       {popHeld, chillWaits, refuse, accept},
       "chill",
       "chill",
       "Group stream changed to: Music chill"},
      {"both accepted",
       {popHeld, chillWaits, accept, accept},
       "chill",
       "chill",
       "Group stream changed to: Music chill"},
      {"both refused", {popHeld, chillWaits, refuse, refuse}, "chill", "jazz", "Failed to change group stream"},
      {"chill left within its 500 ms, both accepted",
       {popHeld, chillLeft, leave, accept, accept},
       "chill",
       "chill",
       "Group stream changed to: Music chill"},
      {"chill left within its 500 ms, pop accepted, chill refused",
       {popHeld, chillLeft, leave, accept, refuse},
       "chill",
       "pop",
       "Failed to change group stream"},
      {"left as chill is tapped, both accepted",
       {popHeld, chillTapped, leave, accept, accept},
       "chill",
       "chill",
       "Group stream changed to: Music chill"},
      {"left with chill waiting, pop accepted, chill refused",
       {popHeld, chillWaits, leave, accept, refuse},
       "chill",
       "pop",
       "Failed to change group stream"},
  };
  const std::string key = "group stream g1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    playing = "jazz";
    openLoaded();
    nav().snackBars().hide();
    backend->clearLog();
    backend->holdReplies("POST", "/stream/group/{id}");
    bool left = false;
    for (Op op : c.ops) {
      // Read before the step acts, so that chillWaits can see the count grow by exactly one for
      // its own change.
      const std::uint64_t asked = ui::newestUserActionsAsked(key);
      switch (op) {
        case popHeld:
          tap("pop");
          runUntil([&] { return page()->_changeTimer.active(); });
          advance(500);
          runUntil([&] { return backend->heldCount() == 1; });
          break;
        case chillWaits:
        case chillLeft:
          tap("chill");
          runUntil([&] { return page()->_currentStreamGroup == "music" && page()->_changeTimer.active(); });
          if (op == chillWaits) {
            advance(500);
            // Waits for the change to be asked for, not for a request: pop is still unanswered, so
            // chill cannot be sent yet.
            runUntil([&] { return ui::newestUserActionsAsked(key) == asked + 1; });
          }
          EXPECT_TRUE(shows("Current stream: Music · chill")) << "the screen shows the choice as made";
          break;
        case chillTapped:
          tap("chill");
          // Checked without running the loop in between, so that a leave that follows catches the
          // tap before it has become a pending change.
          ASSERT_EQ(grid()->pendingStream(), "chill") << "the tile shows the tap at once";
          break;
        case leave:
          nav().replaceAll(std::make_unique<uitest::Blank>());
          left = true;
          runUntil([&] { return page() == nullptr; });
          break;
        case accept:
        case refuse: {
          const std::size_t before = posts();
          // One request is held at a time. The second answer has to wait here until the first has
          // let chill go out, and release() must then find exactly one.
          runUntil([&] { return backend->heldCount() == 1; });
          ASSERT_EQ(backend->release(op == accept ? std::nullopt : std::optional<int>(500), 1), 1u);
          // The next change, if one waits, goes out on the answer.
          runUntil([&] { return posts() > before || !ui::userActionRunning(key); });
          break;
        }
      }
    }
    runUntil([&] { return !ui::userActionRunning(key); });
    backend->clearFaults();
    advance(1000);
    // Pop and chill once each. The second that has just passed would have brought out a repeat
    // from a timer or from the leaving.
    EXPECT_EQ(posts(), 2u);
    EXPECT_EQ(backend->last("POST", "/stream/group/{id}")->json()["data"]["stream"], c.lastSent);
    EXPECT_EQ(playing, c.plays);
    EXPECT_EQ(bar(), c.bar);
    // After a leave page() is null, so neither the grid nor the page's fields can be read.
    if (!left) {
      // The answers were taken before the change ended; the second since
      // has rebuilt the screen.
      EXPECT_EQ(grid()->selectedStream(), std::optional<std::string>(c.plays));
      EXPECT_EQ(page()->_currentStreamName, c.plays);
      EXPECT_TRUE(shows(std::string("Current stream: ") +
                        (std::string(c.plays) == "jazz" ? "jazz" : std::string("Music · ") + c.plays)));
    }
    nav().snackBars().hide();
  }
}

// A stream or quality change sent just before leaving runs to its end: the
// backend hears it once and its outcome shows on the page shown by then.
TEST_F(GroupConfigPageTest, AChangeLeftBeforeItsReplyEndsAndTellsThePageShown) {
  groupReply = Reply::json(
      ordered_json::parse(R"({"success":{"M1":{"stream":"rock","group":"music","quality":"low-rate"}},"failed":{}})"));
  // The quality case moves rock from low to high and keeps the stream, so its accepted bar names
  // rock again.
  struct Case {
    const char* name;
    std::function<void()> start;
    const char* acceptedBar;
  } cases[] = {
      {"stream", [&] { tap("chill"); }, "Group stream changed to: Music chill"},
      {"quality", [&] { page()->_onQualityChanged(StreamQuality::high); },
       "Group stream changed to: Music Rock classics"},
  };
  for (const Case& c : cases) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accept ? ", accepted" : ", refused"));
      openLoaded();
      nav().snackBars().hide();
      backend->clearLog();
      backend->holdReplies("POST", "/stream/group/{id}");
      c.start();
      // Lets the 500 ms run out, so the request is already held when the page is popped. Leaving
      // then has nothing pending to send and only the reply is outstanding.
      advance(500);
      runUntil([&] { return backend->heldCount() == 1; });
      nav().pop();
      runUntil([&] { return page() == nullptr; });
      EXPECT_TRUE(ui::userActionRunning("group stream g1")) << "still on its way after the page has gone";
      // No status lets the backend's own answer through; 500 puts a refusal in its place.
      EXPECT_EQ(backend->release(accept ? std::nullopt : std::optional<int>(500)), 1u);
      backend->clearFaults();
      runUntil([&] { return !ui::userActionRunning("group stream g1"); });
      EXPECT_EQ(posts(), 1u);
      runUntil([&] { return nav().snackBars().visible(); });
      EXPECT_EQ(bar(), accept ? c.acceptedBar : "Failed to change group stream");
      EXPECT_EQ(barTone(), accept ? ui::Tone::saved : ui::Tone::error);
    }
  }
}

TEST_F(GroupConfigPageTest, AFailedOrImpossibleReadShowsNoStreamAndNobodyOnline) {
  struct Case {
    const char* name;
    std::string groupId;
    Reply reply;
    std::size_t reads;
  };
  // A "success" that is text is neither a flag nor a map of members, so it counts as a failed read
  // despite the 200. Without a group id no request is made at all, hence 0 reads.
  const Case cases[] = {
      {"success as text", "g1", Reply::json(json{{"success", "yes"}, {"failed", json::object()}}), 1},
      {"refused", "g1", Reply::json(json{{"success", false}}, 500), 1},
      {"no group id", "", Reply::json(kTwoOfThree), 0},
  };
  (*members[0])["connected"] = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    groupReply = c.reply;
    backend->clearLog();
    openLoaded(c.groupId);
    EXPECT_EQ(reads(), c.reads);
    EXPECT_FALSE(log.contains("Stream fetch results"));
    EXPECT_TRUE(shows("Current stream: N/A"));
    EXPECT_EQ(colourOf(uitest::find(root(), "Current stream: N/A")), 0xFF757575u);
    Gtk::Widget* online = uitest::find(root(), "0/3 devices online");
    ASSERT_NE(online, nullptr) << "the connected record counts for nothing after a failed read";
    EXPECT_EQ(colourOf(online), 0xFF757575u);
    EXPECT_FALSE(page()->_quality.dropDown().get_sensitive()) << "no current stream";
  }
  // Without an id the card falls back on the page's members, and a tap ends refused.
  EXPECT_EQ(card()->totalDevicesInGroup(), 3);
  // The page from the last case, the one without an id, is still open here.
  tap("rock");
  runUntil([&] { return nav().snackBars().visible(); });
  EXPECT_EQ(bar(), "Failed to change group stream");
  // rfind with position 0 matches only at the start of the path, so this says that no request,
  // read or change, went to a group's stream address.
  for (const auto& r : backend->requests()) EXPECT_NE(r.path.rfind("/stream/group", 0), 0u) << r.path;
}

TEST_F(GroupConfigPageTest, NoTokenAtATapAsksToLogInAndPutsThePreviousStreamBack) {
  openLoaded();
  // Removed only after the load, which needed the token itself. The tap is then the first to find
  // it missing.
  test::runWithFakeClock(SecureStore::remove("access_token"), *clock_);
  tap("rock");
  runUntil([&] { return nav().snackBars().visible(); });
  EXPECT_EQ(bar(), "Authentication required. Please log in again.");
  EXPECT_EQ(barTone(), ui::Tone::error);
  EXPECT_EQ(page()->_currentStreamName, "jazz");
  // Longer than the 500 ms wait, so a timer started in spite of the missing token would have sent
  // its request by now.
  advance(1000);
  EXPECT_EQ(posts(), 0u);
}

TEST_F(GroupConfigPageTest, TheQualityChoiceSendsTheStreamsSpellingAndAFetchSendsNothing) {
  // One read is slowed by 200 ms so that the loading state lasts long enough to be looked at. The
  // refresh further down is not delayed.
  backend->fault("GET", "/stream/group/{id}", Fault::delayed(200).forTimes(1));
  open();
  runUntil([&] { return page() && page()->_loading && reads() == 1; });
  EXPECT_FALSE(page()->_quality.dropDown().get_sensitive()) << "not while loading";
  runUntil([&] { return !page()->_loading; });
  uitest::pump();
  EXPECT_FALSE(page()->_quality.dropDown().get_sensitive()) << "jazz has no stream group";

  groupReply = Reply::json(
      ordered_json::parse(R"({"success":{"M1":{"stream":"rock","group":"music","quality":"low-rate"}},"failed":{}})"));
  ASSERT_TRUE(uitest::clickButton(root(), "Refresh"));
  // The count alone rises as soon as the request arrives; the flag tells that its reply has been
  // taken in.
  runUntil([&] { return reads() == 2 && !page()->_loading; });
  uitest::pump();
  ASSERT_TRUE(page()->_quality.dropDown().get_sensitive());
  EXPECT_EQ(page()->_quality.entries(),
            (std::vector<StreamQuality>{StreamQuality::auto_, StreamQuality::low, StreamQuality::high}));
  advance(1000);
  EXPECT_EQ(posts(), 0u) << "a fetch that sets the quality sends nothing";

  // Setting the entry raises the same change signal as a user's choice. Index 2 is high in the
  // list of automatic, low, high.
  page()->_quality.dropDown().set_active(2);  // High
  runUntil([&] { return posts() == 1; });
  const json data = backend->last("POST", "/stream/group/{id}")->json()["data"];
  EXPECT_EQ(data["stream"], "rock");
  EXPECT_EQ(data["quality"], "high-rate");
  EXPECT_EQ(data["fixed_quality"], "high-rate");
}

TEST_F(GroupConfigPageTest, RenameChangesOnlyTheHeadingAndBackWaitsForTheSpinner) {
  // With the reply held the page stays under its spinner until release().
  backend->holdReplies("GET", "/stream/group/{id}");
  open();
  runUntil([&] { return page() && backend->heldCount() == 1; });
  ASSERT_TRUE(page()->_loading);
  ASSERT_TRUE(uitest::clickButton(root(), "Back"));
  uitest::pump();
  EXPECT_NE(page(), nullptr) << "back does nothing under the spinner";
  backend->release();
  backend->clearFaults();

  runUntil([&] { return !page()->_loading; });
  // Kept only to compare addresses: the same state after the rename means the card was not built
  // again.
  const ui::State* cardBefore = page()->card()->state();
  renameTo = "<b>Hall</b>";
  ASSERT_TRUE(uitest::clickButton(root(), "Edit group"));
  runUntil([&] { return page()->_groupName == "<b>Hall</b>"; });
  uitest::pump();
  EXPECT_EQ(renames, 1);
  EXPECT_TRUE(shows("<b>Hall</b>")) << "a name is text, not markup";
  EXPECT_EQ(page()->card()->state(), cardBefore);
  EXPECT_EQ(card()->widget().groupName, "Living room") << "the card keeps the opening name";

  // The same button now works, since loading is over, and leads to the Blank that open() put
  // underneath.
  ASSERT_TRUE(uitest::clickButton(root(), "Back"));
  runUntil([&] { return isTop<uitest::Blank>(); });
}

TEST_F(GroupConfigPageTest, TheCardSurvivesStreamChangesAndIsMadeAgainWhenTheMembersChange) {
  // M4 is known to the account's list but not on the page. It stands second in all, so the order
  // of the members later shows which list they were taken from.
  auto fourth = std::make_shared<DeviceRecord>(
      DeviceRecord{{"macAddress", "M4"}, {"name", "Device M4"}, {"deviceType", "Sonvera"}, {"connected", true}});
  all = {members[0], fourth, members[1], members[2]};
  groups->addOrUpdateGroup("g1", DeviceGroup("Living room", {"M1", "M2", "M3", "ZZ:99"}));
  openLoaded();
  EXPECT_EQ(card()->totalDevicesInGroup(), 4) << "a member without a record is counted";
  EXPECT_EQ(card()->widget().groupDevices->size(), 3u) << "but not listed";

  // Management mode belongs to the card's state, so it serves as the mark that tells a kept card
  // from a new one.
  ASSERT_TRUE(uitest::clickButton(root(), "Manage devices"));
  runUntil([&] { return card()->managementMode(); });
  const ui::State* before = page()->card()->state();
  const std::string keyBefore = page()->cardKey();
  tap("rock");
  runUntil([&] { return page()->_currentStreamName == "rock"; });
  runUntil([&] { return posts() == 1; });
  uitest::pump();
  EXPECT_EQ(page()->card()->state(), before) << "a stream change keeps the card and its unsaved moves";
  EXPECT_TRUE(card()->managementMode());

  // The card applied a move: the members come from every device, in their order.
  groups->addOrUpdateGroup("g1", DeviceGroup("Living room", {"M3", "M4", "M1"}));
  const std::size_t readsBefore = reads();
  auto* cardPage = static_cast<const DesktopGroupInfoCard*>(page()->card()->page());
  // Runs the card's callback as a task alongside the test, which meanwhile drives the loop and
  // waits for the new read.
  test::Background<void> updated(cardPage->onDevicesUpdated());
  runUntil([&] { return reads() == readsBefore + 1 && !page()->_loading; });
  std::vector<std::string> macs;
  for (const auto& m : page()->_deviceConfigs) macs.push_back(m.macAddress);
  EXPECT_EQ(macs, (std::vector<std::string>{"M1", "M4", "M3"}));
  uitest::pump();
  // The reply still names M1 and M2, but M2 has left the group. M4's "connected" field does not
  // count either.
  EXPECT_TRUE(shows("1/3 devices online")) << "only M1 has a stream in the reply";
  ASSERT_NE(card(), nullptr);
  EXPECT_NE(page()->cardKey(), keyBefore) << "new members, new card";
  EXPECT_FALSE(card()->managementMode());
  EXPECT_EQ(card()->totalDevicesInGroup(), 3);
}

TEST_F(GroupConfigPageTest, PortraitPutsTheOnlineLineUnderTheNameAndLandscapeAtTheRight) {
  openLoaded();
  // Positions are taken relative to the window, so that widgets in different containers can be
  // compared.
  auto at = [&](Gtk::Widget& w) {
    int x = -1, y = -1;
    w.translate_coordinates(window_->window, 0, 0, x, y);
    return std::pair<int, int>(x, y);
  };
  auto icon = [&] {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == "group-online-icon") return w;
    return static_cast<Gtk::Widget*>(nullptr);
  };
  Gtk::Widget* name = uitest::find(root(), "Living room");
  Gtk::Widget* online = uitest::find(root(), "2/3 devices online");
  ASSERT_TRUE(name && online);
  runUntil([&] { return online->get_allocated_width() > 1; });
  EXPECT_FALSE(page()->_portrait);
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  EXPECT_GT(at(*online).first, at(*name).first + name->get_allocated_width()) << "at the right";
  ASSERT_NE(icon(), nullptr);
  EXPECT_GT(at(*icon()).first, at(*online).first) << "followed by the device icon";

  window_->window.resize(500, 1000);
  // Turning the layout may build new labels, so both are looked up again on each try and the old
  // pointers are not used. A width above 1 means the label has really been given its place.
  runUntil([&] {
    if (!page()->_portrait) return false;
    name = uitest::find(root(), "Living room");
    online = uitest::find(root(), "2/3 devices online");
    return name && online && online->get_allocated_width() > 1 && name->get_allocated_width() > 1;
  });
  EXPECT_GT(at(*online).second, at(*name).second) << "under the name";
  // It starts left of the name's right edge, so it is truly below the name and not merely lower at
  // the right.
  EXPECT_LT(at(*online).first, at(*name).first + name->get_allocated_width());
  EXPECT_EQ(icon(), nullptr);
}

// At 500 px the page fits the window: the right edge of its bars and its
// quality section are whole.
TEST_F(GroupConfigPageTest, ThePageHoldsAt500) {
  openLoaded();
  EXPECT_TRUE(uitest::holdsAt500(window_->window, root(), {"Refresh", "User menu", "Help", "Back"}));
}

// Through the device list, whose deletion answers once the backend has.
class GroupConfigPageDeleteTest : public test::DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    if (IsSkipped()) return;
    keepThreeDevices();
  }
};

TEST_F(GroupConfigPageDeleteTest, TheReloadComesOnlyAfterTheDeleteIsAnswered) {
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    // Done again for each status, because the round with 200 takes g1 out of the groups.
    keepThreeDevices();
    openDashboardWith("sess-A", "tokA", [&] { return list() && backend->count("GET", "/limits") > 0; });
    auto* l = list();
    // Held by its own pointer, so the groups can still be asked after the page has closed,
    // whatever the reload does to the list.
    std::shared_ptr<DeviceGroups> model = l->groups();
    // Opening is a task that is kept running in the background while the test works the page and
    // its dialog.
    test::Background<void> opened(
        l->openGroupConfigPage(l->context(), {record(test::kZeta)}, l->widget().streams, "Living room", "g1"));
    runUntil([&] {
      auto* s = nav().top() ? dynamic_cast<GroupConfigPageState*>(nav().top()->state()) : nullptr;
      return s && !s->_loading;
    });
    backend->clearLog();
    backend->holdReplies("DELETE", "/groups/{id}");
    ASSERT_TRUE(uitest::clickButton(root(), "Delete group"));
    runUntil([&] { return uitest::findButton(root(), "Delete") != nullptr; });
    ASSERT_TRUE(uitest::clickButton(root(), "Delete"));
    runUntil([&] { return backend->heldCount() == 1; });
    // Gives a page that closed without waiting for the answer the time to do so.
    uitest::runFor(100);
    EXPECT_TRUE(isTop<GroupConfigPage>()) << "still waiting for the answer";
    backend->release(status == 200 ? std::nullopt : std::optional<int>(status));
    runUntil([&] { return !isTop<GroupConfigPage>(); });
    // The page closes on either answer, but only a 200 removes the group; after a 500 g1 must
    // still be there.
    EXPECT_EQ(model->getGroupById("g1") == nullptr, status == 200) << "answered before the reload";
    backend->clearFaults();
    runUntil([&] { return list() != nullptr; });
  }
}

}  // namespace
}  // namespace sv
