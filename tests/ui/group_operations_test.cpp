// The device list's group operations against the fake backend: the picker,
// moves, the create dialog, rename, delete and the members dialog, with the
// requests they send and what the list and the dashboard show afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/config_page_state.hpp"
#include "platform/ui/lifecycle.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/device_assignment.hpp"
#include "support/shipped_texts.hpp"
#include "ui/blank_page.hpp"
#include "ui/dashboard_session.hpp"
#include "widgets/device_list.hpp"
#include "widgets/device_management_view.hpp"
#include "widgets/group_dialogs.hpp"
#include "widgets/group_selection_view.hpp"
#include "widgets/templates/edit_dialog.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {
namespace {

using fake::Fault;
using nlohmann::json;
using test::DashboardSession;
using test::kAlpha;
using test::kStreamer;
using test::kZeta;

// Fixture for tests that drive the list's coroutine tasks or its dialogs and then compare two
// things: the exact request bodies the fake backend logged, and the groups and device records the
// list holds afterwards. A test may change backend->state() first, then calls openDashboard(),
// which loads that state and empties the log. Waiting goes through runUntil, so an action has only
// finished once its condition is seen to hold.
class GroupOperationsTest : public DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    // A skip in the base SetUp returns from that function only, so this one has to stop by itself
    // before it uses what the base sets up.
    if (IsSkipped()) return;
    SnackBarShower::resetForTesting();
    keepThreeDevices();
  }

  // Waits for the list, the one open web socket and the first limits request before the test goes
  // on, so that start-up traffic doesn't mix with the test's own. Seed the backend's groups before
  // calling this.
  void openDashboard() {
    openDashboardWith("sess-A", "tokA",
                      [&] { return list() && backend->wsOpenCount() == 1 && backend->count("GET", "/limits") > 0; });
    ASSERT_NE(list(), nullptr);
    // From here every count is of requests made after start-up. That is why tests can expect zero
    // GETs of /groups although the dashboard loaded them.
    backend->clearLog();
  }

  std::string groupOf(const std::string& mac) { return record(mac)->value("group", std::string("<none>")); }
  // The "<gone>" entry keeps a group that doesn't exist apart from one that exists with no
  // devices, which gives an empty vector.
  std::vector<std::string> members(const std::string& id) {
    auto g = list()->groups()->getGroupById(id);
    return g ? g->devices : std::vector<std::string>{"<gone>"};
  }
  // Bodies are compared as whole strings, so the tests also pin the order of the keys and the
  // explicit nulls.
  std::vector<std::string> bodies(const std::string& method) {
    std::vector<std::string> out;
    for (const auto& r : backend->requestsTo(method, "/groups")) out.push_back(r.body);
    return out;
  }
  // Gives the first shown widget of this type, or null. The pointer isn't owned here, so look it
  // up again after a dialog has closed and another has opened.
  template <class T>
  T* shown() {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
  }
  bool dialogsClosed() { return nav().dialogs().openCount() == 0; }
  std::string barText() { return nav().snackBars().currentText(); }

  // Runs a task of the list to its end (fake time moving) and gives its result.
  template <class T>
  T finish(Task<T> task) {
    test::Background<T> bg(std::move(task));
    runUntil([&] { return bg.done(); });
    // EXPECT and not ASSERT, because an ASSERT returns without a value and so can't be used in a
    // function that returns T.
    EXPECT_TRUE(bg.done());
    return bg.take();
  }
};

TEST_F(GroupOperationsTest, ThePickerJoinsByIdAndLeavingTakesTheDeviceOut) {
  // An empty second group whose name would read as a tag and an entity if a label parsed it as
  // markup.
  backend->state().groups.push_back({{"id", "g2"}, {"name", "<b>&amp;"}, {"devices", json::array()}});
  openDashboard();
  list()->_showGroupSelectionDialog(list()->context(), record(kStreamer));
  runUntil([&] { return shown<GroupSelectionView>() != nullptr; });
  auto* picker = shown<GroupSelectionView>();
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(uitest::showsText(root(), "Streamer One"));
  EXPECT_TRUE(uitest::showsText(root(), "<b>&amp;")) << "a name is text, not markup";
  EXPECT_FALSE(picker->okButton().get_sensitive()) << "nothing chosen yet";
  ASSERT_TRUE(uitest::clickButton(root(), "Living room"));
  // The row is clicked by its name, but what the picker keeps is the group's id, and that id goes
  // into the request.
  EXPECT_EQ(picker->selectedId().value_or(""), "g1");
  ASSERT_TRUE(uitest::clickButton(root(), "OK"));
  runUntil([&] { return dialogsClosed(); });

  auto put = backend->last("PUT", "/groups");
  ASSERT_TRUE(put);
  // Only the joining device is listed, although zeta is in g1 already: "devices" adds to the
  // members and doesn't replace them. "remove" is null because the streamer was in no group
  // before.
  EXPECT_EQ(put->body, R"({"remove":null,"modify":{"group_id":"g1","devices":["BB:00:00:00:00:01"]}})");
  EXPECT_EQ(put->header("Authorization"), "tokA");
  EXPECT_EQ(put->header("Session"), "sess-A");
  EXPECT_EQ(put->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(groupOf(kStreamer), "Living room");
  EXPECT_EQ(members("g1"), (std::vector<std::string>{kZeta, kStreamer}));
  // The accepted move is applied to the groups the list already holds, without loading them again.
  EXPECT_EQ(backend->count("GET", "/groups"), 0u);

  // A move while another runs is dropped unsent.
  backend->fault("PUT", "/groups", Fault::delayed(300).forTimes(1));
  // The task runs up to its request as soon as it is put in the background, so busy() is already
  // true on the next line without any waiting.
  test::Background<bool> first(list()->_modifyDevicesGroup({record(kAlpha)}, GroupTarget::existing("g1")));
  EXPECT_TRUE(list()->busy());
  EXPECT_FALSE(finish(list()->_modifyDevicesGroup({record(kZeta)}, GroupTarget::none())));
  runUntil([&] { return first.done(); });
  EXPECT_TRUE(first.take());
  // The picker's move and Alpha's move make two. Zeta's attempt gave false and sent nothing.
  EXPECT_EQ(backend->count("PUT", "/groups"), 2u);

  // Leaving is the mirror of joining: "remove" names the group and the device, and "modify" is
  // null.
  EXPECT_TRUE(finish(list()->_modifyDevicesGroup({record(kStreamer)}, GroupTarget::none())));
  EXPECT_EQ(backend->last("PUT", "/groups")->body,
            R"({"remove":[{"group_id":"g1","device":"BB:00:00:00:00:01"}],"modify":null})");
  EXPECT_EQ(groupOf(kStreamer), "");
  EXPECT_FALSE(finish(list()->_modifyDevicesGroup({}, GroupTarget::none()))) << "nothing to move";
  EXPECT_FALSE(finish(list()->_modifyDevicesGroup({record(kStreamer)}, GroupTarget::none())))
      << "in no group: nothing to send";
  // Only the streamer's leave was added to the earlier two. The empty selection and the second
  // leave return false before any request.
  EXPECT_EQ(backend->count("PUT", "/groups"), 3u);
}

TEST_F(GroupOperationsTest, AMoveThatFailsChangesNothingAndClearsBusy) {
  openDashboard();
  // Three ways to fail: an error status, an answer that can't be parsed, and no answer. An
  // unreadable body counts as a failure too, so the local groups may only change after the answer
  // has been understood.
  for (Fault f : {Fault::withStatus(500), Fault::malformedBody(), Fault::dropped()}) {
    backend->fault("PUT", "/groups", f);
    EXPECT_FALSE(finish(list()->_modifyDevicesGroup({record(kZeta)}, GroupTarget::none())));
    // A busy flag left set would make the list drop each later move unsent, the next round's
    // included.
    EXPECT_FALSE(list()->busy());
    EXPECT_EQ(members("g1"), std::vector<std::string>{kZeta});
    EXPECT_EQ(groupOf(kZeta), "Living room");
    backend->clearFaults();
  }
}

TEST_F(GroupOperationsTest, ANewGroupIsCreatedThenItsDevicesLeaveTheirOldOnes) {
  openDashboard();
  // Creating takes two requests in a fixed order: the POST makes the group with its devices, then
  // a PUT takes them out of the groups they were in. Here zeta goes into Patio first and leaves g1
  // second.
  EXPECT_TRUE(finish(list()->_modifyDevicesGroup({record(kZeta)}, GroupTarget::create("Patio"))));
  auto posts = bodies("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0], R"({"group":"Patio","devices":["AA:00:00:00:00:01"]})");
  EXPECT_EQ(bodies("PUT"),
            std::vector<std::string>{R"({"remove":[{"group_id":"g1","device":"AA:00:00:00:00:01"}],"modify":null})"});
  EXPECT_EQ(groupOf(kZeta), "Patio");
  EXPECT_TRUE(members("g1").empty());
  // Built after the move, so it judges the final groups: a device still listed in both its old and
  // its new group would show up as a conflict.
  DeviceAssignmentHelper helper(list()->groups(), list()->devices());
  EXPECT_TRUE(helper.getConflictingDevices().empty());

  // A refused removal reports false; the new group stays, as on the backend.
  backend->fault("PUT", "/groups", Fault::withStatus(500));
  // The POST was accepted and only the PUT failed, so false means "not carried out in full", not
  // "nothing changed". A caller must not take it as leave to create the group again.
  EXPECT_FALSE(finish(list()->_modifyDevicesGroup({record(kZeta)}, GroupTarget::create("Deck"))));
  EXPECT_TRUE(list()->groups()->hasGroupWithName("Deck"));
  EXPECT_EQ(groupOf(kZeta), "Patio");
}

TEST_F(GroupOperationsTest, TheCreateDialogValidatesThenCreatesOnce) {
  openDashboard();
  auto* l = list();
  DeviceAssignmentHelper helper(l->groups(), l->devices());
  int updated = 0;
  // The task stays in the background while the test works the dialog. The callback receives the
  // new groups and hands them to the list, and the counter shows how often that happens.
  test::Background<void> dialog(GroupDialogs::showAddGroupDialog(l->context(), helper.getUnassignedDevices(),
                                                                 helper.getDeviceAssignmentSummary(), l->groups(),
                                                                 [&](std::shared_ptr<DeviceGroups> groups) {
                                                                   ++updated;
                                                                   list()->updateGroups(groups);
                                                                 }));
  runUntil([&] { return uitest::findEntry(root(), "Group name") != nullptr; });
  Gtk::Entry* name = uitest::findEntry(root(), "Group name");
  ASSERT_NE(name, nullptr);
  // Zeta is in Living room, while Alpha and the streamer are in no group, which gives one and two.
  EXPECT_TRUE(uitest::showsText(root(), "1 device already in a group"));
  EXPECT_TRUE(uitest::showsText(root(), "2 devices available to add"));

  struct Case {
    std::string typed, error;
  };
  // Both names are judged after trimming: three spaces become empty, and " Living room " becomes a
  // name already taken.
  for (const Case& c :
       {Case{"   ", "Enter a group name."}, Case{" Living room ", "A group with this name already exists."}}) {
    name->set_text(c.typed);
    ASSERT_TRUE(uitest::clickButton(root(), "Create group"));
    runUntil([&] { return uitest::showsText(root(), c.error); });
    EXPECT_TRUE(uitest::showsText(root(), c.error)) << c.typed;
    EXPECT_TRUE(name->is_focus()) << "the field to mend has the focus";
    // Trimming is for the check and the request only; the field keeps what the user typed.
    EXPECT_EQ(name->get_text(), c.typed);
  }
  // Both names were refused in the dialog itself, before any request.
  EXPECT_EQ(backend->count("POST", "/groups"), 0u);

  // A refusal keeps the dialog, the name and the choice.
  backend->fault("POST", "/groups", Fault::withStatus(201).forTimes(1));
  // The spaces around the name are deliberate: the field must still show them after the refusal,
  // and the request must carry plain "Kitchen".
  name->set_text("  Kitchen ");
  EXPECT_FALSE(uitest::showsText(root(), "A group with this name already exists.")) << "typing clears the error";
  // Each offered device is a check box with its state, and says whether
  // it is online as its dot does.
  Gtk::Widget* alpha = uitest::find(root(), "Alpha", Atk::ROLE_CHECK_BOX);
  ASSERT_NE(alpha, nullptr);
  // Asks the accessibility layer for the state, as a screen reader would. atk_object_ref_state_set
  // hands over a reference, so it has to be released here.
  auto checked = [&] {
    AtkStateSet* states = atk_object_ref_state_set(alpha->get_accessible()->gobj());
    const bool on = atk_state_set_contains_state(states, ATK_STATE_CHECKED);
    g_object_unref(states);
    return on;
  };
  EXPECT_FALSE(checked());
  const std::string description = alpha->get_accessible()->get_description();
  EXPECT_TRUE(description.ends_with("online") || description.ends_with("offline")) << description;
  ASSERT_TRUE(uitest::clickButton(root(), "Alpha"));
  EXPECT_TRUE(checked());
  ASSERT_TRUE(uitest::clickButton(root(), "Create group"));
  // The reply carried status 201, and creating a group takes that as a failure although HTTP
  // counts it among the successes.
  runUntil([&] { return uitest::showsText(root(), "The group could not be created. Please try again."); });
  EXPECT_EQ(name->get_text(), "  Kitchen ");
  EXPECT_FALSE(dialogsClosed());

  // Two clicks, one request.
  Gtk::Button* create = uitest::findButton(root(), "Create group");
  // Nothing is awaited between the clicks, so the second one arrives while the first request is
  // still open and must have no effect.
  uitest::click(*create);
  uitest::click(*create);
  runUntil([&] { return dialog.done(); });
  auto posts = bodies("POST");
  // The refused attempt and the accepted one. A second request from the double click would make
  // three.
  ASSERT_EQ(posts.size(), 2u);
  // Alpha's tick was set before the refusal and not touched since, so its address here shows that
  // the choice survived.
  EXPECT_EQ(posts[1], R"({"group":"Kitchen","devices":["AA:00:00:00:00:02"]})");
  // The callback runs for the accepted creation only, not for the refused one.
  EXPECT_EQ(updated, 1);
  // The id is given by the backend, so the new group must have taken it from the reply.
  EXPECT_EQ(l->groups()->getGroupIds().back(), backend->state().groups.back()["id"].get<std::string>());
  EXPECT_EQ(groupOf(kAlpha), "Kitchen");
  EXPECT_EQ(backend->count("GET", "/groups"), 0u);

  // Only the exact name is taken: another case is a new name.
  test::Background<void> again(GroupDialogs::showAddGroupDialog(l->context(), {}, {}, l->groups(), {}));
  runUntil([&] { return uitest::findEntry(root(), "Group name") != nullptr; });
  uitest::findEntry(root(), "Group name")->set_text("living room");
  ASSERT_TRUE(uitest::clickButton(root(), "Create group"));
  // This dialog was given no devices, no summary and an empty callback, and must still run to its
  // end.
  runUntil([&] { return again.done(); });
  EXPECT_EQ(backend->count("POST", "/groups"), 3u);
}

// The create dialog's summary lines: the noun takes the form its count needs.
class GroupDialogTexts : public test::ShippedTextsTest {};

TEST_F(GroupDialogTexts, CountLinesAgreeWithTheirNumber) {
  // Polish has three forms: one for 1, one for numbers ending in 2 to 4, and one for the rest,
  // with 12 to 14 also in the rest. So 2 and 22 share a form, while 12 goes with 5 and 25. Looking
  // only at the last digit would get 12 wrong.
  struct Case {
    const char* language;
    long long count;
    const char* inGroups;
    const char* available;
  } cases[] = {
      {"pl", 1, "1 urządzenie należy już do grupy", "1 urządzenie można dodać"},
      {"pl", 2, "2 urządzenia należą już do grup", "2 urządzenia można dodać"},
      {"pl", 5, "5 urządzeń należy już do grup", "5 urządzeń można dodać"},
      {"pl", 12, "12 urządzeń należy już do grup", "12 urządzeń można dodać"},
      {"pl", 22, "22 urządzenia należą już do grup", "22 urządzenia można dodać"},
      {"pl", 25, "25 urządzeń należy już do grup", "25 urządzeń można dodać"},
      {"en", 1, "1 device already in a group", "1 device available to add"},
      {"en", 2, "2 devices already in groups", "2 devices available to add"},
  };
  for (const auto& c : cases) {
    // The rows are grouped by language, so a translation is loaded only where the language
    // changes.
    if (AppTranslations::currentLocale() != c.language) runSync(AppTranslations::load(c.language));
    EXPECT_EQ(groupDialogCountLine(c.count, GroupDialogCount::inGroups), c.inGroups) << c.language << " " << c.count;
    EXPECT_EQ(groupDialogCountLine(c.count, GroupDialogCount::availableToAdd), c.available)
        << c.language << " " << c.count;
  }
}

TEST_F(GroupOperationsTest, RenameTrimsRefusesBlanksAndFollowsTheId) {
  openDashboard();
  struct Case {
    std::string typed, result;
    // The running total since the dashboard opened, not the requests of this row alone; the log
    // isn't cleared between rows.
    std::size_t patches;
    std::string bar;
  };
  // The order matters, because all rows work on the same g1. "Living room " trims to the present
  // name, so it ends without a request or a message. Only "Lounge" changes the name, and it comes
  // last.
  for (const Case& c : {Case{"   ", "Living room", 0, "Group name cannot be empty"},
                        Case{"Living room ", "Living room", 0, ""}, Case{"Lounge", "Lounge", 1, ""}}) {
    SCOPED_TRACE(c.typed);
    SnackBarShower::resetForTesting();
    // Takes away the message of the row before, so that an empty expected text really means this
    // row showed nothing.
    nav().snackBars().hide();
    test::Background<std::string> rename(
        list()->renameGroup(list()->context(), {}, "g1", list()->groups()->getGroupById("g1")->name));
    runUntil([&] { return shown<EditDialog>() != nullptr; });
    EditDialog* dialog = shown<EditDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->input("name")->set_text(c.typed);
    dialog->_handleConfirm();
    runUntil([&] { return rename.done(); });
    EXPECT_EQ(rename.take(), c.result);
    EXPECT_EQ(backend->count("PATCH", "/groups"), c.patches);
    EXPECT_EQ(barText(), c.bar);
  }
  EXPECT_EQ(backend->last("PATCH", "/groups")->body, R"({"group_id":"g1","name":"Lounge"})");
  // The device record holds the group's name, so a rename has to reach the records of its members
  // as well as the group.
  runUntil([&] { return groupOf(kZeta) == "Lounge"; });
  EXPECT_EQ(groupOf(kZeta), "Lounge");
  // Compares the pointers, not the contents: the dashboard and the list must hold the same groups
  // object after the change.
  EXPECT_EQ(dash()->widget().groups, list()->groups());
}

TEST_F(GroupOperationsTest, DeleteReportsWhatTheBackendDid) {
  // In each row, gone says whether g1 must have left the list by the end. The busy row has no
  // fault: there the delete is turned away by a move that is still running.
  struct Case {
    const char* why;
    std::optional<Fault> fault;
    bool busy;
    bool gone;
  };
  for (const Case& c :
       {Case{"accepted", std::nullopt, false, true}, Case{"refused", Fault::withStatus(500), false, false},
        Case{"dropped", Fault::dropped(), false, false}, Case{"busy", std::nullopt, true, false}}) {
    SCOPED_TRACE(c.why);
    // The accepted row deletes g1, so each row seeds the group anew before the dashboard loads it.
    backend->state().groups = json::array({{{"id", "g1"}, {"name", "Living room"}, {"devices", {kZeta}}}});
    openDashboard();
    backend->clearFaults();
    if (c.fault) backend->fault("DELETE", "/groups/{id}", *c.fault);
    // Filled only in the busy row. It is declared outside the if so that the move lives on until
    // its reply has been let go and it has ended.
    std::optional<test::Background<bool>> blocker;
    if (c.busy) {
      backend->holdReplies("PUT", "/groups");
      blocker.emplace(list()->_modifyDevicesGroup({record(kZeta)}, GroupTarget::none()));
      // The move's request has reached the backend and its reply is held, so the list is certain
      // to be busy when the delete starts.
      runUntil([&] { return backend->heldCount() == 1; });
    }
    list()->_handleDeleteGroup("g1");
    runUntil([&] { return nav().snackBars().visible(); });
    // Comes after the message is up: in the busy row, letting the move finish earlier could free
    // the list and let the delete through. In the other rows nothing is held.
    backend->release();
    EXPECT_EQ(barText(), c.gone ? "Group deleted successfully" : "The group could not be deleted. Please try again.");
    EXPECT_EQ(nav().snackBars().currentTone(), c.gone ? ui::Tone::neutral : ui::Tone::error);
    EXPECT_EQ(list()->groups()->getGroupById("g1") == nullptr, c.gone);
    // (A dropped request may be sent again by the HTTP client.)
    EXPECT_EQ(backend->count("DELETE", "/groups/{id}") == 0, c.busy);
    // The move must end before the optional is destroyed and the next row opens the dashboard
    // again.
    if (blocker) runUntil([&] { return blocker->done(); });
    nav().snackBars().hide();
  }
}

// A group or device action whose view is left (the help view of the
// dashboard) or whose page is covered before the backend answers: the reply
// is held, then let go as an acceptance or a refusal. The backend sees the
// request once, the dashboard's shared groups follow what it did, and the
// outcome shows on the page shown by then.
TEST_F(GroupOperationsTest, AnActionLeftBeforeItsReplyEndsAndTellsThePageShown) {
  fake::installDeviceConfigRoutes(*backend);
  // What the device page's join and leave act on.
  auto openDevicePage = [&](const char* mac) {
    list()->openConfigPage(list()->context(), mac, mac, record(mac));
    runUntil([&] { return nav().top() && dynamic_cast<ConfigPageState*>(nav().top()->state()); });
    return dynamic_cast<ConfigPageState*>(nav().top()->state());
  };
  // The dashboard's own groups, also under a page that covers it.
  auto board = [&] { return dynamic_cast<DashboardPageState*>(nav().pages().front()->state()); };
  // Asks the dashboard page and not list(), because the list is gone once the help view is shown.
  auto groupName = [&](const std::string& id) {
    auto g = board()->groups()->getGroupById(id);
    return g ? g->name : std::string("<gone>");
  };
  auto membersOf = [&](const std::string& id) {
    auto g = board()->groups()->getGroupById(id);
    return g ? g->devices : std::vector<std::string>{"<gone>"};
  };
  // The functions are built once but run in each round, so they look up the list, the page and the
  // groups when called and keep no pointers from an earlier dashboard.
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::function<void()> start;
    // Leaves the view, or covers the page, while the reply is held.
    std::function<void()> leave;
    // The name under which the action is registered while it runs. It ends with the id of the
    // group or the device, and the test waits for it to be released.
    std::string key;
    std::function<bool()> acceptedState;
    std::function<bool()> refusedState;
    std::string acceptedBar, refusedBar;
  };
  // Returns only when the list has been torn down, so the reply is sure to arrive with no list to
  // receive it.
  auto toHelp = [&] {
    dash()->_navigateToPage(5);
    runUntil([&] { return dash()->deviceList() == nullptr; });
  };
  // Unlike leaving for the help view, this keeps the dashboard alive underneath the new page.
  auto cover = [&] { nav().push(std::make_unique<uitest::Blank>()); };
  const std::string failedDelete = AppTranslations::t("Fail.deleteGroup");
  const std::vector<Case> cases = {
      {"group delete", "DELETE", "/groups/{id}", [&] { list()->_handleDeleteGroup("g1"); }, toHelp, "group delete g1",
       [&] { return groupName("g1") == "<gone>"; }, [&] { return groupName("g1") == "Living room"; },
       "Group deleted successfully", failedDelete},
      {"group rename", "PATCH", "/groups",
       [&] {
         list()->_renameGroupFromGrid(list()->context(), "g1", "Living room");
         runUntil([&] { return shown<EditDialog>() != nullptr; });
         // An ASSERT in a lambda leaves the lambda only. The test itself is then stopped by the
         // check of the held request in the loop below.
         ASSERT_NE(shown<EditDialog>(), nullptr);
         shown<EditDialog>()->input("name")->set_text("Lounge");
         shown<EditDialog>()->_handleConfirm();
       },
       toHelp, "group rename g1", [&] { return groupName("g1") == "Lounge"; },
       [&] { return groupName("g1") == "Living room"; }, "The group name has been changed", ""},
      {"join from the device page", "PUT", "/groups", [&] { openDevicePage(kAlpha)->_addToGroup("g1", "Living room"); },
       cover, std::string("device group ") + kAlpha,
       [&] {
         return membersOf("g1") == std::vector<std::string>{kZeta, kAlpha};
       },
       [&] { return membersOf("g1") == std::vector<std::string>{kZeta}; }, "The device has been added to Living room",
       "Failed to add to group"},
      {"leave from the device page", "PUT", "/groups", [&] { openDevicePage(kZeta)->_leaveGroup(); }, cover,
       std::string("device group ") + kZeta, [&] { return membersOf("g1").empty(); },
       [&] { return membersOf("g1") == std::vector<std::string>{kZeta}; }, "The device has left the group",
       "Failed to leave group"},
  };
  for (const Case& c : cases) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accept ? ", accepted" : ", refused"));
      backend->clearFaults();
      // Puts the devices and groups back for each round, since the accepted round before it has
      // changed g1.
      keepThreeDevices();
      openDashboard();
      dash()->_navigateToPage(1);
      runUntil([&] { return list() && list()->widget().currentPage == 1; });
      SnackBarShower::resetForTesting();
      nav().snackBars().hide();
      backend->holdReplies(c.method, c.path);
      c.start();
      runUntil([&] { return backend->heldCount() == 1; });
      ASSERT_EQ(backend->heldCount(), 1u) << "the request is on its way";
      c.leave();
      // No status lets the held reply go as the acceptance it was; 500 turns it into a refusal.
      backend->release(accept ? std::nullopt : std::optional<int>(500));
      // The key being free is the sign that the action has ended, as neither the list nor the page
      // can be asked any more.
      runUntil([&] { return !ui::userActionRunning(c.key); });
      EXPECT_FALSE(ui::userActionRunning(c.key));
      EXPECT_EQ(backend->count(c.method, c.path), 1u);
      EXPECT_TRUE(accept ? c.acceptedState() : c.refusedState());
      const std::string bar = accept ? c.acceptedBar : c.refusedBar;
      // An empty text can't be waited for, as it is already true before any message comes up. A
      // refused rename expects no message and is checked directly.
      if (!bar.empty()) runUntil([&] { return barText() == bar; });
      EXPECT_EQ(barText(), bar);
    }
  }
}

TEST_F(GroupOperationsTest, AnAwaitingCallerFollowsADelayedDelete) {
  openDashboard();
  backend->fault("DELETE", "/groups/{id}", Fault::delayed(300));
  bool reloaded = false;
  // The list and the flag are parameters and not captures: a coroutine copies its parameters into
  // its own frame, while captures stay in the lambda object.
  auto deleteThenReload = [](widgets::DeviceListState* l, bool* flag) -> Task<void> {
    Task<bool> deletion = l->deleteGroup("g1");
    const bool deleted = co_await deletion;
    *flag = deleted;
  };
  test::Background<void> caller(deleteThenReload(list(), &reloaded));
  // The delete's reply is 300 ms away, so the caller must still be suspended at its co_await.
  EXPECT_FALSE(caller.done());
  runUntil([&] { return caller.done(); });
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(backend->count("DELETE", "/groups/{id}"), 1u);
  EXPECT_EQ(backend->last("DELETE", "/groups/{id}")->path, "/groups/g1");
}

TEST_F(GroupOperationsTest, OperationsOnTheSecondOfTwoSameNamedGroupsReachItsId) {
  // Equal names mean only the id can tell the two groups apart. The second id also holds a space
  // and a slash, to test how it is put into a path.
  backend->state().groups = json::array({{{"id", "s1"}, {"name", "Shop"}, {"devices", {kZeta}}},
                                         {{"id", "s 2/x"}, {"name", "Shop"}, {"devices", {kAlpha}}}});
  openDashboard();
  EXPECT_TRUE(finish(list()->_modifyDevicesGroup({record(kStreamer)}, GroupTarget::existing("s 2/x"))));
  EXPECT_EQ(backend->last("PUT", "/groups")->body,
            R"({"remove":null,"modify":{"group_id":"s 2/x","devices":["BB:00:00:00:00:01"]}})");
  // A lookup by name would have found s1 first and put the streamer there.
  EXPECT_EQ(members("s1"), std::vector<std::string>{kZeta});

  test::Background<std::string> rename(list()->renameGroup(list()->context(), {}, "s 2/x", "Shop"));
  runUntil([&] { return shown<EditDialog>() != nullptr; });
  shown<EditDialog>()->input("name")->set_text("Shop 2");
  shown<EditDialog>()->_handleConfirm();
  runUntil([&] { return rename.done(); });
  EXPECT_EQ(backend->last("PATCH", "/groups")->body, R"({"group_id":"s 2/x","name":"Shop 2"})");
  EXPECT_EQ(list()->groups()->getGroupById("s1")->name, "Shop");

  EXPECT_TRUE(finish(list()->deleteGroup("s 2/x")));
  // In a JSON body the id stays as it is, but in the path the space becomes %20 and the slash %2F.
  // A bare slash would split the id into two segments.
  EXPECT_EQ(backend->last("DELETE", "/groups/{id}")->path, "/groups/s%202%2Fx") << "one encoded segment";
  EXPECT_NE(list()->groups()->getGroupById("s1"), nullptr);
}

// Adds the members dialog for g1, which here starts with zeta and Alpha, leaving the streamer to
// be added. The dialog's task is kept in managing_, so a test can press its buttons and then wait
// for the task to end.
class ManagementDialogTest : public GroupOperationsTest {
 protected:
  void SetUp() override {
    GroupOperationsTest::SetUp();
    if (IsSkipped()) return;
    backend->state().groups = json::array({{{"id", "g1"}, {"name", "Living room"}, {"devices", {kZeta, kAlpha}}}});
  }
  // Opens the dashboard first and so empties the log. The result is null if the editor never
  // showed, and it may not be used after the dialog has closed.
  DeviceManagementEditor* openEditor() {
    openDashboard();
    auto group = list()->groups()->getGroupById("g1");
    managing_.emplace(list()->_showDeviceManagementDialog("g1", group));
    runUntil([&] { return shown<DeviceManagementEditor>() != nullptr; });
    return shown<DeviceManagementEditor>();
  }
  void press(const std::string& name) { ASSERT_TRUE(uitest::clickButton(root(), name)) << name; }
  // A member of the derived fixture, so it is destroyed before the base's members. The task thus
  // can't outlive the dashboard and backend it works with.
  std::optional<test::Background<void>> managing_;
};

TEST_F(ManagementDialogTest, ARefusedRemovalStopsTheApplyAndTheBackendsGroupsShow) {
  DeviceManagementEditor* editor = openEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(uitest::showsText(root(), "Urządzenia w grupie Living room"));
  EXPECT_TRUE(uitest::showsText(root(), "MAC: BB:00:00:00:00:01"));
  press("Remove zeta");
  press("Remove Alpha");
  press("Add Streamer One");
  // The editor shows the draft: both removals and the addition are already in its list while the
  // backend still has zeta and Alpha.
  EXPECT_EQ(editor->inGroupMacs(), std::vector<std::string>{kStreamer});
  EXPECT_TRUE(backend->requestsTo("PUT", "/groups").empty()) << "nothing is sent before the apply";

  int puts = 0;
  backend->on("PUT", "/groups", [&](const fake::RecordedRequest& req) {
    // The second removal is refused through the body, with success false, and the apply has to
    // read that and stop.
    if (++puts == 2) return fake::Reply::json(json{{"success", false}});
    auto& devices = backend->state().groups[0]["devices"];
    // Carries out the first removal on the backend, so that a later reload finds g1 with Alpha
    // alone.
    devices = json::array({kAlpha});
    (void)req;
    return fake::Reply::json(json{{"success", true}});
  });
  press("Confirm");
  runUntil([&] { return managing_->done() && nav().snackBars().visible(); });
  // Two requests and no third: the streamer's addition is not sent once a removal has been
  // refused.
  EXPECT_EQ(bodies("PUT"),
            (std::vector<std::string>{R"({"remove":[{"group_id":"g1","device":"AA:00:00:00:00:01"}],"modify":null})",
                                      R"({"remove":[{"group_id":"g1","device":"AA:00:00:00:00:02"}],"modify":null})"}));
  EXPECT_EQ(barText(), "Failed to remove some devices from group");
  EXPECT_TRUE(dialogsClosed());
  // The draft was carried out in part, so the groups are loaded again. The checks below then show
  // zeta out, as accepted, and Alpha still in.
  EXPECT_EQ(backend->count("GET", "/groups"), 1u);
  EXPECT_EQ(groupOf(kZeta), "");
  EXPECT_EQ(groupOf(kAlpha), "Living room");
}

TEST_F(ManagementDialogTest, AnAcceptedApplySendsEachChangeThenRefreshes) {
  openEditor();
  press("Remove zeta");
  press("Remove Alpha");
  press("Add Streamer One");
  press("Confirm");
  runUntil([&] { return managing_->done() && barText() == "Changes applied successfully"; });
  // One request for each device, with the removals ahead of the addition.
  EXPECT_EQ(bodies("PUT"), (std::vector<std::string>{
                               R"({"remove":[{"group_id":"g1","device":"AA:00:00:00:00:01"}],"modify":null})",
                               R"({"remove":[{"group_id":"g1","device":"AA:00:00:00:00:02"}],"modify":null})",
                               R"({"remove":null,"modify":{"group_id":"g1","devices":["BB:00:00:00:00:01"]}})"}));
  // Lower bounds, because the test only requires that each kind of data is loaded again, not how
  // many times.
  EXPECT_GE(backend->count("GET", "/limits"), 1u);
  EXPECT_GE(backend->count("GET", "/devices"), 1u);
  EXPECT_GE(backend->count("GET", "/groups"), 1u);
  EXPECT_EQ(members("g1"), std::vector<std::string>{kStreamer});
}

// Space on a device's control moves it, and the keyboard goes with it: to
// the same device's control in the other list, which tells its state.
TEST_F(ManagementDialogTest, AMovedDeviceKeepsTheFocusInItsNewList) {
  DeviceManagementEditor* editor = openEditor();
  ASSERT_NE(editor, nullptr);
  Gtk::Window& window = *nav().window();
  uitest::activate(window);
  // Each row starts from the state the last one left: zeta goes out, comes back in, then Alpha
  // goes out. At the end zeta alone is in the group.
  for (const auto& [control, after] : std::vector<std::pair<std::string, std::string>>{
           {"Remove zeta", "Add zeta"}, {"Add zeta", "Remove zeta"}, {"Remove Alpha", "Add Alpha"}}) {
    Gtk::Button* b = uitest::findButton(root(), control);
    ASSERT_NE(b, nullptr) << control;
    // The focus is asked for again at each try, since a button that isn't shown yet may not keep
    // it.
    ASSERT_TRUE(uitest::waitUntil(control + " is shown and takes the focus", [&] {
      b->grab_focus();
      return b->is_focus() && b->get_mapped();
    }));
    b->activate();  // what Space does: the click follows once the press shows
    Gtk::Widget* f = nullptr;
    EXPECT_TRUE(uitest::waitUntil(after + " has the focus", [&] {
      // Read afresh each time, because the pressed button belongs to the old list and the focus
      // has to end on a different control.
      f = window.get_focus();
      return f && uitest::accessibleName(*f) == after;
    }));
    ASSERT_NE(f, nullptr);
    const std::string state = f->get_accessible()->get_description();
    EXPECT_TRUE(state == "online" || state == "offline") << state;
  }
  EXPECT_EQ(editor->inGroupMacs(), std::vector<std::string>{kZeta});
}

TEST_F(ManagementDialogTest, ClosingRightAfterAMoveLeavesNothingRunning) {
  DeviceManagementEditor* editor = openEditor();
  press("Remove zeta");
  // The device is marked as just arrived in the list outside the group, so its animation is still
  // to come when the dialog closes.
  EXPECT_TRUE(editor->arriving(false, kZeta));
  press("Close");
  runUntil([&] { return managing_->done(); });
  advance(5000);  // past the scroll, the pulse and its release
  EXPECT_TRUE(dialogsClosed());
  EXPECT_TRUE(backend->requestsTo("PUT", "/groups").empty());
  // Closing without confirming drops the draft, so zeta is still a member.
  EXPECT_EQ(members("g1"), (std::vector<std::string>{kZeta, kAlpha}));
}

// Progress runs from 0 to 1. The scale starts and ends at exactly 1, so a row returns to its own
// size, and in between it swells to 1.1 and dips to 0.95.
TEST(DeviceManagementRules, PulsesAndTheScrollTarget) {
  EXPECT_DOUBLE_EQ(devicePulseScale(0), 1.0);
  EXPECT_DOUBLE_EQ(devicePulseScale(0.4), 1.1);
  EXPECT_NEAR(devicePulseScale(0.76), 0.95, 1e-9);
  EXPECT_DOUBLE_EQ(devicePulseScale(1), 1.0);
  // The glow is 0.5 near both ends and falls to 0.3 in the middle.
  EXPECT_DOUBLE_EQ(devicePulseGlow(0.05), 0.5);
  EXPECT_DOUBLE_EQ(devicePulseGlow(0.5), 0.3);
  EXPECT_NEAR(devicePulseGlow(0.95), 0.5, 1e-9);
  // Item n is centred: n * 72 - visible / 2 + 36, within the list.
  EXPECT_DOUBLE_EQ(scrollTargetFor(5, 200, 1000), 5 * 72 - 100 + 36);
  // The formula gives 0 - 200 + 36 = -164, which is raised to 0, the top of the list.
  EXPECT_DOUBLE_EQ(scrollTargetFor(0, 400, 1000), 0);
  // The formula gives 1440 - 100 + 36 = 1376, which is cut to the last argument, 300, the furthest
  // the list can scroll.
  EXPECT_DOUBLE_EQ(scrollTargetFor(20, 200, 300), 300);
}

}  // namespace
}  // namespace sv
