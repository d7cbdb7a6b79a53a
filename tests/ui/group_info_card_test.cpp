// The group information card in a test host that hands it its inputs and
// records its callbacks: the three views, the delete question and the
// members editor's apply against the fake backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "ui/blank_page.hpp"
#include "ui/grid_host.hpp"
#include "ui/signed_in_session.hpp"
#include "widgets/desktop_group_info_card.hpp"
#include "widgets/device_management_view.hpp"
#include "widgets/templates/confirmation_popup.hpp"

namespace sv {
namespace {

using fake::Fault;
using nlohmann::json;
using nlohmann::ordered_json;

// The fixture's group g1 lists kZeta and kNoRecord. No record carries kNoRecord, so the stored
// group has two members while only one of them can be shown as a device. kAlpha and kStreamer have
// records but are in no group.
constexpr const char* kZeta = "AA:00:00:00:00:01";
constexpr const char* kAlpha = "AA:00:00:00:00:02";
constexpr const char* kStreamer = "BB:00:00:00:00:01";
constexpr const char* kNoRecord = "ZZ:99";

DeviceRecordPtr record(ordered_json j) { return std::make_shared<DeviceRecord>(std::move(j)); }

// What the host was told.
struct Calls {
  int deleted = 0;
  int updated = 0;
  std::vector<std::size_t> moves;  // the length of each list handed to the move
  std::vector<std::string> grids;  // "name: n devices, add tile, flag"
};

// The counter is passed by pointer because a coroutine keeps its own copy of its parameters. The
// int must outlive the task, which holds here because it is a member of the fixture's calls.
Task<void> counted(int* n) {
  ++*n;
  co_return;
}
// Answers false after noting the length. The removal test still expects the success message and
// one update call, so that answer does not turn an accepted apply into a failure.
Task<bool> movedNothing(std::vector<std::size_t>* moves, std::size_t n) {
  moves->push_back(n);
  co_return false;
}

// Tests call open() first, then manage() to reach the members editor, then press() to queue moves
// and apply() to send them. Results are read from the recorded calls, the backend's requests, the
// shared groups and the snack bar.
class GroupInfoCardTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the steps
    // below would run on a session that was not set up.
    if (IsSkipped()) return;
    // Loaded before each test because the tests look for English labels, and one test switches the
    // translations to Polish.
    test::runWithFakeClock(AppTranslations::load("en"), *clock_);
    storeSession();
    // The group goes into the backend and into the local model with the same members, so an apply
    // starts with both sides agreeing.
    backend->state().groups = json::array({{{"id", "g1"}, {"name", "Living room"}, {"devices", {kZeta, kNoRecord}}}});
    groups->addOrUpdateGroup("g1", DeviceGroup("Living room", {kZeta, kNoRecord}));
    // Holds zeta alone, as the group's other member has no record to put here. It is the same
    // record object as all[0].
    groupDevices->push_back(all[0]);
  }

  void open(std::string groupId = "g1") {
    // groupId is captured by copy, so the factory stays usable by the host page after open() has
    // returned. The count of 2 is given outright, not worked out from groupDevices, which has one
    // entry.
    auto make = [this, groupId]() -> std::unique_ptr<ui::Page> {
      return std::make_unique<DesktopGroupInfoCard>(
          "Living room", groupId, 2, groupDevices, all, groups,
          [this](const ui::PageContext&, DeviceList devices, const std::string& name, bool addTile,
                 bool flag) -> std::unique_ptr<ui::Page> {
            calls.grids.push_back(name + ": " + std::to_string(devices.size()) + " devices, " +
                                  (addTile ? "add tile" : "no add tile") + ", " + (flag ? "true" : "false"));
            return std::make_unique<uitest::Blank>();
          },
          [this] { return counted(&calls.deleted); },
          [this](DeviceList d, GroupTarget) { return movedNothing(&calls.moves, d.size()); },
          [this] { return counted(&calls.updated); });
    };
    nav().replaceAll(std::make_unique<uitest::PartHostPage>(make));
    // Waits for the button as well as the card's state, since the tests press it straight after
    // open().
    runUntil([&] {
      return card() != nullptr &&
             uitest::findButton(root(), AppTranslations::t("GroupInfoCard.manageDevices")) != nullptr;
    });
    // A failed ASSERT leaves only this helper, not the test that called it. The same goes for
    // press() and manage().
    ASSERT_NE(card(), nullptr);
  }

  // Looks the card up afresh on each call, so no pointer is kept across a page change. It gives
  // null when there is no top page, when that page is not the part host, or when the part is not
  // this card.
  DesktopGroupInfoCardState* card() {
    auto* top = nav().top();
    auto* host = top ? dynamic_cast<uitest::PartHostState*>(top->state()) : nullptr;
    return host ? dynamic_cast<DesktopGroupInfoCardState*>(host->part.state()) : nullptr;
  }
  void press(const std::string& name) { ASSERT_TRUE(uitest::clickButton(root(), name)) << name; }
  void manage() {
    // The label comes from the translations, so this works in the Polish test too. apply() presses
    // a literal English label and does not.
    press(AppTranslations::t("GroupInfoCard.manageDevices"));
    runUntil([&] {
      return card()->editor() != nullptr &&
             uitest::findButton(root(), AppTranslations::t("GroupManagement.applyChanges")) != nullptr;
    });
    ASSERT_NE(card()->editor(), nullptr);
  }
  std::string bar() { return nav().snackBars().currentText(); }
  std::optional<ui::Tone> barTone() { return nav().snackBars().currentTone(); }
  void apply() {
    // An earlier message still showing would satisfy the wait below at once, so it is hidden
    // before the press.
    nav().snackBars().hide();
    press("Apply changes");
    runUntil([&] { return !card()->applying() && nav().snackBars().visible(); });
  }
  // The bodies of the group updates the backend received. They add up over a whole test, so an
  // empty result covers every step so far.
  std::vector<std::string> puts() {
    std::vector<std::string> out;
    for (const auto& r : backend->requestsTo("PUT", "/groups")) out.push_back(r.body);
    return out;
  }
  // Reads the local model, not the backend's state. The group g1 must exist, as the pointer is not
  // checked.
  std::vector<std::string> stored() { return groups->getGroupById("g1")->devices; }

  DeviceList all{record({{"macAddress", kZeta}, {"name", "zeta"}, {"connected", true}}),
                 record({{"macAddress", kAlpha}, {"name", "Alpha"}}),
                 record({{"macAddress", kStreamer}, {"name", "Streamer One"}})};
  // This and groupDevices are shared with the card, which is how the tests see what an apply
  // changed in them.
  std::shared_ptr<DeviceGroups> groups = std::make_shared<DeviceGroups>();
  std::shared_ptr<DeviceList> groupDevices = std::make_shared<DeviceList>();
  Calls calls;
};

TEST_F(GroupInfoCardTest, TheCountComesFromTheHostAndTheDevicesViewComesAndGoes) {
  open();
  EXPECT_TRUE(uitest::showsText(root(), "(2)")) << "the stored members, the one without a record too";
  press("Devices in group");
  runUntil([&] { return uitest::showsText(root(), "Devices in group Living room"); });
  EXPECT_TRUE(card()->devicesView());
  // One device against the "(2)" above: the grid is given the records in groupDevices, while the
  // title shows the count passed in.
  EXPECT_EQ(calls.grids, std::vector<std::string>{"Living room: 1 devices, no add tile, false"});
  EXPECT_TRUE(uitest::showsText(root(), "Devices in group Living room"));
  EXPECT_TRUE(uitest::showsText(root(), "page")) << "the grid the host gave";
  press("Back");
  runUntil([&] { return !card()->devicesView() && card()->devicesGrid() == nullptr; });
  EXPECT_FALSE(card()->devicesView());
}

TEST_F(GroupInfoCardTest, OnlyAConfirmedDeletionReachesTheHost) {
  open();
  struct Case {
    const char* how;
    int deleted;
  };
  // A running total, since all three rounds use one card and one counter: 0 after the cross, 0
  // after the scrim, 1 after the confirmation.
  int expected = 0;
  for (const Case& c : {Case{"cross", 0}, Case{"scrim", 0}, Case{"confirm", 1}}) {
    SCOPED_TRACE(c.how);
    press("Delete group");
    ConfirmationPopup* question = nullptr;
    runUntil([&] {
      for (Gtk::Widget* w : uitest::shownWidgets(root()))
        if ((question = dynamic_cast<ConfirmationPopup*>(w))) return true;
      return false;
    });
    ASSERT_NE(question, nullptr);
    // The popup is read before any button is pressed, because question may not be used once the
    // dialog has closed.
    EXPECT_EQ(question->config().highlightText.value_or(""), "Living room");
    EXPECT_FALSE(ConfirmationPopup::showsCancel(question->config())) << "no cancel action, no cancel button";
    // Copied into a string so that the comparisons below compare the text and not the addresses of
    // two literals.
    const std::string how = c.how;
    if (how == "cross") {
      press("Close");
    } else if (how == "scrim") {
      EXPECT_TRUE(nav().dialogs().dismissTop());
    } else {
      press("Delete");
    }
    runUntil([&] { return nav().dialogs().openCount() == 0; });
    expected += c.deleted;
    runUntil([&] { return calls.deleted == expected; });
    EXPECT_EQ(calls.deleted, expected);
  }
  EXPECT_FALSE(card()->managementMode());
}

TEST_F(GroupInfoCardTest, ApplyWithoutMovesOrWithoutTheGroupOrATokenSendsNothing) {
  struct Case {
    const char* why;
    std::string groupId;
    bool token;
    std::string text;
    ui::Tone colour;
  };
  // None of the cases queues a move, so the last two messages also show that a missing group and a
  // missing token are reported ahead of an empty set of changes. The case without a token comes
  // last because its deletion is not undone for a later round.
  for (const Case& c :
       {Case{"no moves", "g1", true, "The changes could not be applied: No changes to apply.", ui::Tone::warning},
        Case{"no group", "gone", true, "The changes could not be applied: Group not found.", ui::Tone::error},
        Case{"no token", "g1", false, "The changes could not be applied: Authentication required.", ui::Tone::error}}) {
    SCOPED_TRACE(c.why);
    if (!c.token) runSync(Storage::deleteFromStorage("access_token"));
    open(c.groupId);
    manage();
    apply();
    EXPECT_EQ(bar(), c.text);
    EXPECT_EQ(barTone(), c.colour);
    EXPECT_TRUE(card()->managementMode());
    EXPECT_TRUE(puts().empty());
  }
}

TEST_F(GroupInfoCardTest, TakingADeviceOutRemovesOnlyItAndUpdatesTheHost) {
  open();
  manage();
  // The member without a record is in neither list; the streamer is free.
  EXPECT_EQ(card()->editor()->inGroupMacs(), std::vector<std::string>{kZeta});
  // Alpha and the streamer, the two records whose addresses no group lists.
  EXPECT_EQ(card()->editor()->available().size(), 2u);
  press("Remove zeta");
  apply();
  EXPECT_EQ(puts(),
            std::vector<std::string>{R"({"remove":[{"group_id":"g1","device":"AA:00:00:00:00:01"}],"modify":null})"});
  EXPECT_EQ(bar(), "The changes have been applied");
  EXPECT_EQ(barTone(), ui::Tone::success);
  // The removal takes one address out of the stored list. Had the list been rebuilt from what the
  // editor shows, ZZ:99 would have been lost, as the editor never lists it.
  EXPECT_EQ(stored(), std::vector<std::string>{kNoRecord});
  EXPECT_TRUE(groupDevices->empty());
  // The count began as the host's 2, with the member that has no record included. After the apply
  // it is 0, although ZZ:99 is still stored.
  EXPECT_EQ(card()->totalDevicesInGroup(), 0);
  // The host's callbacks are waited for separately, as apply() returns once the message shows and
  // the card is no longer applying.
  runUntil([&] { return calls.updated == 1 && calls.moves.size() == 1; });
  EXPECT_EQ(calls.moves, std::vector<std::size_t>{0}) << "an empty move, which the device list ignores";
  EXPECT_FALSE(card()->managementMode());
  runUntil([&] { return uitest::showsText(root(), "(0)"); });
  EXPECT_TRUE(uitest::showsText(root(), "(0)"));
}

// The page goes in the same turn as the press, before the stored token has
// been read: the apply is sent all the same, the shared groups follow it and
// the page shown says so.
TEST_F(GroupInfoCardTest, AnApplyWhosePageGoesAtOnceStillReachesTheBackend) {
  open();
  manage();
  press("Remove zeta");
  // The steps of apply() are written out here because its wait reads card(), which is null once
  // the blank page is on top.
  nav().snackBars().hide();
  press("Apply changes");
  nav().replaceAll(std::make_unique<uitest::Blank>());
  runUntil([&] { return bar() == "The changes have been applied"; });
  EXPECT_EQ(puts(),
            std::vector<std::string>{R"({"remove":[{"group_id":"g1","device":"AA:00:00:00:00:01"}],"modify":null})"});
  EXPECT_EQ(stored(), std::vector<std::string>{kNoRecord});
  EXPECT_NE(nav().top() ? dynamic_cast<uitest::BlankState*>(nav().top()->state()) : nullptr, nullptr);
}

TEST_F(GroupInfoCardTest, ARemovalStaysWhenTheAdditionIsRefused) {
  open();
  manage();
  press("Remove zeta");
  press("Add Alpha");
  int n = 0;
  backend->on("PUT", "/groups", [&](const fake::RecordedRequest&) {
    // Only the first request succeeds: n becomes 1 for the removal and 2 for the addition, which
    // is refused. The handler refers to n, so it must not run after this test's body ends.
    return fake::Reply::json(json{{"success", ++n == 1}});
  });
  apply();
  // The removal goes first, in a request of its own. The second request carries the whole new
  // membership, not just the addition: ZZ:99, left after the removal, followed by Alpha.
  EXPECT_EQ(puts(), (std::vector<std::string>{
                        R"({"remove":[{"group_id":"g1","device":"AA:00:00:00:00:01"}],"modify":null})",
                        R"({"remove":null,"modify":{"group_id":"g1","devices":["ZZ:99","AA:00:00:00:00:02"]}})"}));
  EXPECT_EQ(bar(), "Some changes could not be applied.");
  EXPECT_EQ(barTone(), ui::Tone::error);
  EXPECT_EQ(stored(), std::vector<std::string>{kNoRecord});
  EXPECT_TRUE(card()->managementMode());
  EXPECT_TRUE(card()->editor()->inGroupMacs().empty()) << "the lists start again from the model";
  // Zeta has joined Alpha and the streamer, because its removal was accepted and no group lists it
  // now.
  EXPECT_EQ(card()->editor()->available().size(), 3u);
  // The host is not told of an update, even though half of the changes went through.
  EXPECT_EQ(calls.updated, 0);
}

// A Polish screen names the editor's buttons and the back arrow in Polish.
TEST_F(GroupInfoCardTest, InPolishTheEditorsButtonsAndTheBackArrowArePolish) {
  // Replaces the English loaded in SetUp, and has to come before open() so that the card is built
  // with Polish labels.
  test::runWithFakeClock(AppTranslations::load("pl"), *clock_);
  open();
  manage();
  EXPECT_NE(uitest::findButton(root(), "Usuń z grupy: zeta"), nullptr);
  EXPECT_NE(uitest::findButton(root(), "Dodaj do grupy: Alpha"), nullptr);
  for (const char* english : {"Remove zeta", "Add Alpha", "Back"})
    EXPECT_EQ(uitest::findButton(root(), english), nullptr) << english;
  press("Wstecz");
  runUntil([&] { return !card()->managementMode(); });
  EXPECT_FALSE(card()->managementMode());
}

TEST_F(GroupInfoCardTest, LeavingTheEditorDropsItsMoves) {
  open();
  manage();
  press("Remove zeta");
  press("Back");
  runUntil([&] { return !card()->managementMode(); });
  // Opening the editor again forms its lists from the stored group, so zeta is back among the
  // members.
  manage();
  EXPECT_EQ(card()->editor()->inGroupMacs(), std::vector<std::string>{kZeta});
  EXPECT_TRUE(puts().empty());
}

// Escape leaves the management view as its back arrow does, its moves
// dropped, and the keyboard is back on the action that opened it.
TEST_F(GroupInfoCardTest, EscapeClosesTheEditorAndTheKeyboardGoesBackToItsOpener) {
  open();
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  const std::string opener = AppTranslations::t("GroupInfoCard.manageDevices");
  Gtk::Button* manageButton = uitest::findButton(root(), opener);
  ASSERT_NE(manageButton, nullptr);
  // The button takes the focus and is then worked by key, so there is a focused opener for the
  // keyboard to return to.
  manageButton->grab_focus();
  uitest::pressKey(win, GDK_KEY_Return);
  ASSERT_TRUE(uitest::waitUntil("the editor", [&] { return uitest::findButton(root(), "Remove zeta") != nullptr; }));
  press("Remove zeta");
  uitest::pressKey(win, GDK_KEY_Escape);
  EXPECT_TRUE(uitest::waitUntil("the normal view, the keyboard on its opener", [&] {
    // The opener is recognised by its accessible name and not by manageButton, so the check does
    // not depend on the same widget surviving the change of view.
    Gtk::Widget* focus = win.get_focus();
    return !card()->managementMode() && focus && focus->is_visible() && uitest::accessibleName(*focus) == opener;
  }));
  EXPECT_FALSE(card()->managementMode());
  manage();
  EXPECT_EQ(card()->editor()->inGroupMacs(), std::vector<std::string>{kZeta}) << "the moves were dropped";
  EXPECT_TRUE(puts().empty());
}

// The editor's two lists: the group's own devices, and those no group
// lists; a device that only a later group lists is in neither.
TEST(ManagementLists, TheGroupsDevicesAndThoseOfNoGroupInTheDevicesOrder) {
  DeviceGroups groups;
  groups.addOrUpdateGroup("g1", DeviceGroup("One", {"m2", "m4"}));
  groups.addOrUpdateGroup("g2", DeviceGroup("Two", {"m4", "m3"}));
  groups.addOrUpdateGroup("g3", DeviceGroup("Three", {}));
  DeviceList devices;
  for (const char* mac : {"m5", "m4", "m3", "m1", "m2"}) devices.push_back(record({{"macAddress", mac}}));
  // A record without an address matches no group, so it is expected among the available devices,
  // as the empty string.
  devices.push_back(record({{"name", "no MAC"}}));
  auto macs = [](const DeviceList& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(managementMacOf(*r));
    return out;
  };
  const ManagementLists one = formManagementLists(devices, groups.getGroupById("g1").get(), groups);
  // The devices' order decides, not the group's: g1 lists m2 before m4, but m4 comes first in
  // devices. That g2 also lists m4 does not take it out of g1.
  EXPECT_EQ(macs(one.inGroup), (std::vector<std::string>{"m4", "m2"}));
  // m3 is missing because g2 lists it, and m2 and m4 because g1 does. That leaves m5, m1 and the
  // record without an address.
  EXPECT_EQ(macs(one.available), (std::vector<std::string>{"m5", "m1", ""}));
  const ManagementLists three = formManagementLists(devices, groups.getGroupById("g3").get(), groups);
  EXPECT_TRUE(three.inGroup.empty());
  // What is available does not depend on which group is shown, so the empty g3 gets the same list
  // as g1.
  EXPECT_EQ(macs(three.available), macs(one.available));
  EXPECT_NE(three.available.front(), devices.front()) << "copies, not the list's records";
}

// Every widget of a row goes with it: the rows a new forming of the lists
// replaces, and the whole editor when it goes. A row kept alive by its
// removal would hold a large account's thousands of rows for the rest of
// the program.
TEST(ManagementEditor, RowsGoWhenTheListsAreFormedAnewAndWhenTheEditorGoes) {
  // Numbers the records through both lists: ("a", 3, 4) gives a0 to a2 in the group and a3 to a6
  // available.
  auto lists = [](const std::string& prefix, int inGroup, int available) {
    ManagementLists out;
    for (int i = 0; i < inGroup + available; ++i)
      (i < inGroup ? out.inGroup : out.available)
          .push_back(record({{"macAddress", prefix + std::to_string(i)}, {"name", prefix + std::to_string(i)}}));
    return out;
  };
  // Held by a raw pointer because the test deletes the editor itself and then counts what is left.
  auto* editor = new DeviceManagementEditor(
      ManagementStyle{true, "In", "Available", "None in", "None out", "MAC: ", "list-remove-symbolic"},
      lists("a", 3, 4));
  uitest::BranchWatch everything(*editor);
  const std::size_t before = everything.alive();
  editor->reset(lists("b", 5, 0));
  // What the editor holds now: its own frame and the five new rows.
  uitest::BranchWatch kept(*editor);
  // The first watch now covers the old rows and the new ones. It can equal kept only if none of
  // the replaced rows is alive, and its zero after the delete takes in the new rows too.
  everything.add(*editor);
  EXPECT_EQ(everything.alive(), kept.alive()) << "the seven replaced rows outlive the forming, of " << before;
  delete editor;
  EXPECT_EQ(everything.alive(), 0u) << "widgets outlive the editor";
}

// Leaving the members view frees it, rows and all.
TEST_F(GroupInfoCardTest, LeavingTheMembersViewFreesItsRows) {
  struct Way {
    const char* name;
    std::function<void()> leave;
  };
  // The back arrow comes first because it leaves the group unchanged. The accepted apply takes
  // zeta out, and a later round would find no "Remove zeta" button.
  const Way ways[] = {
      {"the back arrow", [this] { press("Back"); }},
      {"an accepted apply",
       [this] {
         press("Remove zeta");
         apply();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    open();
    manage();
    // The watch is set while the view is still open, since the editor cannot be reached through
    // the card after leaving.
    uitest::BranchWatch view(*card()->editor());
    way.leave();
    EXPECT_TRUE(uitest::waitUntil("the members view freed", [&] { return view.alive() == 0; }))
        << view.alive() << " widgets of the view are alive";
    EXPECT_FALSE(card()->managementMode());
  }
}
}  // namespace
}  // namespace sv
