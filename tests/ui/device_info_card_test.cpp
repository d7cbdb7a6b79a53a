// The device information card in a test host that hands it its inputs and
// records what it hands the page: the info view, the group picker, the
// leave and delete questions and the time-zone dialog.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/snack_bar.hpp"
#include "support/tz_guard.hpp"
#include "ui/grid_host.hpp"
#include "ui/signed_in_session.hpp"
#include "widgets/device_info_card.hpp"
#include "widgets/templates/confirmation_popup.hpp"

namespace sv {
namespace {

// The card's first constructor argument in open(); the tests build the address row and the leave
// question's title from it as well.
constexpr const char* kMac = "AA:BB:CC:00:00:01";

// What the card handed the page.
struct Calls {
  // These records start empty for each test, because the framework builds a new fixture for it.
  // Within one test they add up across cards, so a test with several rounds either keeps running
  // totals of its own or clears the list it compares.
  int groupPages = 0;
  int leaves = 0;
  int deletes = 0;
  int closes = 0;
  std::vector<std::pair<std::string, std::string>> adds;  // id, name
  std::vector<std::string> zones;
};

// An aggregate that the tests fill by position, with trailing members left at their defaults:
// {"Sonvera", "Kitchen"} is a device in the group Kitchen whose zone is Europe/Warsaw. A new
// member belongs at the end, or the existing initialisers shift.
struct CardSetup {
  std::string deviceType = "Sonvera";
  std::string groupName;
  // std::nullopt stands for a device that has no zone yet, which is not the same as leaving the
  // member out.
  std::optional<std::string> timezone = std::string("Europe/Warsaw");
};

// A coroutine that finishes with the given value. The parameter is taken by value, so it lives in
// the coroutine's frame and stays valid even if the task is first run after the caller's
// expression has ended.
Task<bool> answered(bool value) { co_return value; }

class DeviceInfoCardTest : public test::SignedInSession {
 protected:
  // A skip inside the base SetUp returns from that function alone, so without the check the lines
  // below would run on a session that was not set up.
  void SetUp() override {
    SignedInSession::SetUp();
    if (IsSkipped()) return;
    // The tests find controls by their English texts, so the locale must be loaded before a card
    // is built.
    test::runWithFakeClock(AppTranslations::load("en"), *clock_);
    // Removes whatever zone list is stored, so a test starts from the built-in zones unless it
    // puts a list of its own.
    runSync(Storage::deleteFromStorage("timezones_list"));
  }

  // Replaces all pages with a host holding one new card whose callbacks write into `calls`. It may
  // be called repeatedly in a test; pointers to the earlier card or its widgets must not be used
  // afterwards.
  void open(CardSetup setup = {}) {
    // The setup is captured by value, so the maker does not depend on open()'s argument still
    // being there when the host calls it.
    auto make = [this, setup]() -> std::unique_ptr<ui::Page> {
      return std::make_unique<DeviceInfoCard>(
          kMac, setup.deviceType, "1.2.3", "0.0", groups, setup.groupName, schedule, streams,
          [] { return answered(true); }, [] { return answered(true); }, [this] { ++calls.closes; },
          [this] { ++calls.groupPages; },
          [this](std::string id, std::string name) { calls.adds.emplace_back(std::move(id), std::move(name)); },
          [this] { ++calls.leaves; }, [this] { ++calls.deletes; }, setup.timezone,
          [this](std::string zone) { calls.zones.push_back(std::move(zone)); });
    };
    nav().replaceAll(std::make_unique<uitest::PartHostPage>(make));
    // The state can exist before its widgets do, so the wait also asks for a button of the info
    // view; otherwise a test could look for rows that are not built yet.
    runUntil([&] { return card() != nullptr && uitest::findButton(root(), "Set playing hours") != nullptr; });
    ASSERT_NE(card(), nullptr);
  }

  // Gives null while there is no page or the top page is not the test host. card() passes that
  // null on, so both can be used in a wait's condition before anything is mounted.
  uitest::PartHostState* host() {
    auto* top = nav().top();
    return top ? dynamic_cast<uitest::PartHostState*>(top->state()) : nullptr;
  }
  DeviceInfoCardState* card() {
    auto* h = host();
    return h ? dynamic_cast<DeviceInfoCardState*>(h->part.state()) : nullptr;
  }
  bool shown(const std::string& name) { return uitest::findButton(root(), name) != nullptr; }
  // False for a missing button as well as for an insensitive one. A test that has to tell the two
  // apart looks the button up itself.
  bool addEnabled() {
    Gtk::Button* add = uitest::findButton(root(), "Add to group");
    return add && add->get_sensitive();
  }
  // For groups that share a name, where a lookup by name could not say which of the rows it found.
  std::vector<Gtk::Button*> buttonsNamed(const std::string& name) {
    std::vector<Gtk::Button*> out;
    for (Gtk::Widget* w : uitest::findAll(root(), name))
      if (auto* b = dynamic_cast<Gtk::Button*>(w)) out.push_back(b);
    return out;
  }
  void press(const std::string& name) { ASSERT_TRUE(uitest::clickButton(root(), name)) << name; }
  // Waits for the card's rebuild to show (or drop) a text.
  bool showsSoon(const std::string& text, bool wanted = true) {
    // The comparison with `wanted` serves both directions: with false, the wait ends once the text
    // has gone. The screen is read again for the result, so a wait that ran out reports what is
    // really shown.
    runUntil([&] { return uitest::showsText(root(), text) == wanted; });
    return uitest::showsText(root(), text) == wanted;
  }

  // The content of the topmost dialog, or null when none is open. It is looked up afresh each
  // time, since a closed dialog's widgets may be gone.
  Gtk::Widget* dialog() {
    auto top = nav().dialogs().top();
    return top ? top->content() : nullptr;
  }
  void waitForDialog() {
    runUntil([&] { return dialog() != nullptr; });
    ASSERT_NE(dialog(), nullptr);
  }
  // Searches the dialog's content alone. The card beneath can have a button of the same name:
  // "Remove from group" is both the card's action and the question's confirmation.
  void pressInDialog(const std::string& name) {
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(uitest::clickButton(*dialog(), name)) << name;
  }
  void waitUntilClosed() {
    runUntil([&] { return nav().dialogs().openCount() == 0; });
  }

  // The picker's rows and the time-zone dialog's rows tell a screen reader
  // which one is chosen.
  static bool marked(Gtk::Widget& w) {
    // Compares with the translation in the current locale, so it holds only while the locale the
    // card was built with is still loaded.
    auto acc = w.get_accessible();
    return acc && acc->get_description() == AppTranslations::t("Accessibility.selected");
  }
  // Shown buttons of `root` named by one of `names`, in screen order.
  static std::vector<std::string> rowsOf(Gtk::Widget& root, const std::vector<std::string>& names) {
    // Buttons with other names, such as Save and Cancel, are passed over. The result therefore
    // shows the order of the given names and which of them are absent, but not that the dialog
    // offers nothing else.
    std::vector<std::string> out;
    for (Gtk::Widget* w : uitest::shownWidgets(root)) {
      if (!dynamic_cast<Gtk::Button*>(w)) continue;
      const std::string name = uitest::accessibleName(*w);
      if (std::find(names.begin(), names.end(), name) != names.end()) out.push_back(name);
    }
    return out;
  }
  // Not limited to expected names: a second marked button anywhere under `root` would appear here,
  // so comparing with a list of one also proves that nothing else is marked.
  std::vector<std::string> markedRows(Gtk::Widget& root) {
    std::vector<std::string> out;
    for (Gtk::Widget* w : uitest::shownWidgets(root))
      if (dynamic_cast<Gtk::Button*>(w) && marked(*w)) out.push_back(uitest::accessibleName(*w));
    return out;
  }

  // Builds a button press by hand and gives it straight to the window's widget, so the test needs
  // no real pointer over the window.
  void mouseBack() {
    GdkEvent* ev = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own;
    // without it the window would lose a reference that belongs to someone else.
    ev->button.window = GDK_WINDOW(g_object_ref(window_->window.get_window()->gobj()));
    // By the usual numbering of mouse buttons, 8 is the one for going back.
    ev->button.button = 8;
    ev->button.time = GDK_CURRENT_TIME;
    // A handler may ask an event for its device, and a hand-made event has none until it is set.
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(window_->window.gobj()), ev);
    gdk_event_free(ev);
  }

  // The card gets this same object, so a test can fill it before open() and change it while the
  // card is shown, as the test of the vanished group does.
  std::shared_ptr<DeviceGroups> groups = std::make_shared<DeviceGroups>();
  std::shared_ptr<WeekSchedule> schedule = std::make_shared<WeekSchedule>();
  std::shared_ptr<const StreamCatalogue> streams = std::make_shared<StreamCatalogue>();
  Calls calls;
};

// ---------------------------------------------------------------------------
// Info view

TEST_F(DeviceInfoCardTest, TheRowsAndActionsFollowTheDeviceKindAndItsGroup) {
  struct Case {
    const char* why;
    CardSetup setup;
    std::string versionRow;
    std::string groupRow;
    bool timezone;
    bool inGroup;
  };
  // The cases cover both version rows and both sets of group actions. The name with tags and an
  // ampersand would lose them, or fail to show, if the row took it as markup.
  const std::vector<Case> cases = {
      {"streamer without group", {"SonveraStreamer", ""}, "App version: 1.2.3", "Group: ", false, false},
      {"basic device in a group",
       {"Sonvera", "<b>Living</b> & room"},
       "Version: Firmware: 1.2.3, Hardware: 0.0",
       "Group: <b>Living</b> & room",
       true,
       true},
      {"basic device without group",
       {"Sonvera", ""},
       "Version: Firmware: 1.2.3, Hardware: 0.0",
       "Group: ",
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    open(c.setup);
    EXPECT_TRUE(uitest::showsText(root(), std::string("MAC address: ") + kMac));
    EXPECT_TRUE(uitest::showsText(root(), c.versionRow));
    EXPECT_TRUE(uitest::showsText(root(), c.groupRow)) << "the group name as plain text";
    // The streamer's setup leaves the zone at its default, Europe/Warsaw, and still expects no
    // button: the device kind decides, not whether a zone is known.
    EXPECT_EQ(shown("Change timezone"), c.timezone);
    EXPECT_EQ(shown("Go to group"), c.inGroup);
    EXPECT_EQ(shown("Remove from group"), c.inGroup);
    // Joining is offered exactly when going to the group and leaving it are not.
    EXPECT_EQ(shown("Join group"), !c.inGroup);
    EXPECT_TRUE(shown("Delete device"));
    EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  }

  // A row with a selection keeps no selection band once the focus has gone
  // elsewhere, by the keyboard or by a press on another control.
  auto* mac = dynamic_cast<Gtk::Label*>(uitest::find(root(), std::string("MAC address: ") + kMac));
  // This is the card of the last case, still on screen after the loop.
  ASSERT_NE(mac, nullptr);
  // Keyboard focus is only real in an active window, and the checks below depend on focus arriving
  // and leaving.
  uitest::activate(window_->window);
  for (bool byTab : {true, false}) {
    SCOPED_TRACE(byTab ? "Tab" : "another control");
    mac->grab_focus();
    mac->select_region(0, 4);
    int start = 0, end = 0;
    // The selection must be seen first; otherwise the later check that it is gone would pass on a
    // row that was never selected.
    ASSERT_TRUE(uitest::waitUntil("the row is selected", [&] { return mac->get_selection_bounds(start, end); }));
    if (byTab)
      ASSERT_NE(uitest::moveFocus(window_->window, Gtk::DIR_TAB_FORWARD), mac);
    else
      uitest::findButton(root(), "Delete device")->grab_focus();
    EXPECT_TRUE(uitest::waitUntil("the selection is gone", [&] { return !mac->get_selection_bounds(start, end); }));
  }
}

// The information lines are read-only text to a reader: each is a text that
// says so, and Tab in and out of it selects nothing, so a reader hears the
// line and not "selected" and "unselected" at each stop.
TEST_F(DeviceInfoCardTest, TheInformationLinesAreReadOnlyTextThatTabSelectsNothingOf) {
  ui::mendAccessibleGeometry();  // as the program's window does
  open({"Sonvera", "Kitchen"});
  uitest::activate(window_->window);
  const std::string rows[] = {std::string("MAC address: ") + kMac, "Version: Firmware: 1.2.3, Hardware: 0.0",
                              "Group: Kitchen"};
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    auto* row = dynamic_cast<Gtk::Label*>(uitest::find(root(), text));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(uitest::accessibleRole(*row), Atk::ROLE_TEXT);
    EXPECT_TRUE(uitest::hasState(*row, Atk::STATE_READ_ONLY));
    EXPECT_FALSE(uitest::hasState(*row, Atk::STATE_EDITABLE));
    // Counts changes as they happen. A selection made on arrival and cleared again on leaving
    // would not show in the bounds read at the end, but a reader would have announced it.
    int selections = 0;
    AtkObject* acc = row->get_accessible()->gobj();
    // The plus turns the captureless lambda into the plain function pointer a C signal needs, so
    // the counter travels as user data. The handler is connected before the first focus move, so
    // every move below is counted.
    const gulong id =
        g_signal_connect(acc, "text-selection-changed",
                         G_CALLBACK(+[](AtkObject*, gpointer count) { ++*static_cast<int*>(count); }), &selections);
    // Reached by Tab from the control before it, then left by Tab.
    row->grab_focus();
    Gtk::Widget* before = uitest::moveFocus(window_->window, Gtk::DIR_TAB_BACKWARD);
    ASSERT_NE(before, nullptr);
    // Going back and then forward must land on the same row, or the bounds below would be read
    // after a Tab that never entered it.
    ASSERT_EQ(uitest::moveFocus(window_->window, Gtk::DIR_TAB_FORWARD), row);
    int start = 0, end = 0;
    EXPECT_FALSE(row->get_selection_bounds(start, end)) << "selected " << start << "-" << end;
    uitest::moveFocus(window_->window, Gtk::DIR_TAB_FORWARD);
    EXPECT_EQ(selections, 0);
    // The handler holds the address of this round's counter, so it has to go before the round
    // ends.
    g_signal_handler_disconnect(acc, id);
  }
}

TEST_F(DeviceInfoCardTest, GoToGroupAndActiveHoursActAtOnce) {
  open({"Sonvera", "Kitchen"});
  press("Go to group");
  EXPECT_EQ(calls.groupPages, 1);
  // The results are read without a wait: the press itself must have done the work. Opening the
  // playing hours must not count as closing the card either.
  press("Set playing hours");
  EXPECT_TRUE(card()->_showScheduleView);
  EXPECT_EQ(calls.closes, 0);
}

TEST_F(DeviceInfoCardTest, ThePageReachesTheCardOnlyWhileItIsMounted) {
  open();
  card()->updateGroupName("Kitchen");
  EXPECT_TRUE(showsSoon("Group: Kitchen"));
  EXPECT_TRUE(shown("Go to group"));
  EXPECT_FALSE(shown("Join group"));

  // Taken before the unmount, because card() finds the state through the host's part and is no
  // longer a way to it afterwards.
  DeviceInfoCardState* state = card();
  host()->part.unmount();
  // The state lives on until the idle after the unmount.
  state->updateGroupName("Office");
  state->openScheduleView();
  // The name stays at the last one given while mounted, so the late "Office" was ignored. No wait
  // may stand between the unmount and these checks, as the state could be destroyed in it.
  EXPECT_EQ(state->_currentGroupName, "Kitchen");
  EXPECT_FALSE(state->_showScheduleView);
}

// ---------------------------------------------------------------------------
// Group picker

TEST_F(DeviceInfoCardTest, TheOfferLeavesOutEveryGroupOfTheCurrentName) {
  // Two groups share a name and one has an empty name, so the results show what is compared. With
  // "Kitchen", g1 and g3 both drop out and g2 and g4 remain; with no group name, it is g4 that
  // drops out. The comparison is by name, not by id.
  groups->addOrUpdateGroup("g1", DeviceGroup("Kitchen", {}));
  groups->addOrUpdateGroup("g2", DeviceGroup("Office", {}));
  groups->addOrUpdateGroup("g3", DeviceGroup("Kitchen", {}));
  groups->addOrUpdateGroup("g4", DeviceGroup("", {}));
  open({"Sonvera", "Kitchen"});
  EXPECT_EQ(card()->_availableGroupIds(), (std::vector<std::string>{"g2", "g4"}));
  card()->updateGroupName("");
  EXPECT_EQ(card()->_availableGroupIds(), (std::vector<std::string>{"g1", "g2", "g3"}));
}

TEST_F(DeviceInfoCardTest, WithNothingToOfferThePickerSaysSoAndCannotAdd) {
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::string>> groups;
    std::string groupName;
  };
  for (const Case& c : {Case{"no groups at all", {}, ""}, Case{"only its own group", {{"g1", "Kitchen"}}, "Kitchen"}}) {
    SCOPED_TRACE(c.why);
    // Both rounds use the fixture's one group list, so the first round's content must not reach
    // the second.
    groups->groups.clear();
    for (const auto& [id, name] : c.groups) groups->addOrUpdateGroup(id, DeviceGroup(name, {}));
    open({"Sonvera", c.groupName});
    // A card in a group has no "Join group" button, so the second case opens the picker through
    // the state's own method.
    if (c.groupName.empty())
      press("Join group");
    else
      card()->_toggleGroupSelection();
    ASSERT_TRUE(showsSoon("There are no other groups to join"));
    // Looked up here rather than through addEnabled(), which would also be false if the button
    // were missing.
    Gtk::Button* add = uitest::findButton(root(), "Add to group");
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->get_sensitive());
    EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  }
}

TEST_F(DeviceInfoCardTest, APickIsToggledAndEveryWayBackDropsIt) {
  groups->addOrUpdateGroup("g1", DeviceGroup("Kitchen", {}));
  groups->addOrUpdateGroup("g2", DeviceGroup("<i>Office</i>", {}));
  open();
  // Going back from the picker must not also leave the page, and an unchanged depth shows that.
  const std::size_t depth = nav().depth();
  auto openPicker = [&] {
    press("Join group");
    runUntil([&] { return shown("Kitchen"); });
    ASSERT_TRUE(shown("Kitchen"));
    EXPECT_FALSE(card()->_selectedGroupId.has_value()) << "every opening starts with nothing picked";
  };
  // Presses a row and checks that the add button and the row's spoken mark agree. The row is
  // looked up again after the wait, since the rebuild may have replaced it.
  auto pick = [&](const std::string& name, bool expectPicked) {
    press(name);
    runUntil([&] { return addEnabled() == expectPicked; });
    EXPECT_EQ(addEnabled(), expectPicked) << name;
    Gtk::Button* row = uitest::findButton(root(), name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(marked(*row), expectPicked);
  };

  openPicker();
  EXPECT_TRUE(uitest::showsText(root(), "Select a group"));
  EXPECT_TRUE(shown("<i>Office</i>")) << "a group name is plain text";
  EXPECT_FALSE(addEnabled());
  // The same press twice: the first picks the row and enables adding, the second takes the pick
  // back.
  pick("Kitchen", true);
  pick("Kitchen", false);

  struct Way {
    const char* how;
    std::function<void()> run;
  };
  const std::vector<Way> ways = {
      {"back arrow", [&] { press("Back"); }},
      {"Escape", [&] { uitest::pressKey(window_->window, GDK_KEY_Escape); }},
      {"mouse back button", [&] { mouseBack(); }},
  };
  // Each round starts and ends with the picker open. It picks a group and goes back, and the
  // reopening at the end checks that the pick has not survived.
  for (const Way& way : ways) {
    SCOPED_TRACE(way.how);
    pick("<i>Office</i>", true);
    way.run();
    runUntil([&] { return shown("Join group"); });
    EXPECT_FALSE(card()->_showGroupSelection);
    EXPECT_EQ(nav().depth(), depth) << "the page stays";
    EXPECT_TRUE(calls.adds.empty());
    openPicker();
  }
}

TEST_F(DeviceInfoCardTest, EscapeBelongsToAnOpenDialogFirst) {
  groups->addOrUpdateGroup("g1", DeviceGroup("Kitchen", {}));
  open();
  press("Join group");
  runUntil([&] { return shown("Kitchen"); });
  // A bare dialog unrelated to the card, so what is tested is who gets the key and not how one of
  // the card's own dialogs behaves.
  ui::DialogSpec spec;
  spec.content = [](const std::shared_ptr<ui::DialogHandle>&) -> Gtk::Widget* {
    return Gtk::manage(new Gtk::Label("a dialog"));
  };
  nav().dialogs().open(std::move(spec));
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  // The dialog has to be gone before the second key press, which is meant for the picker.
  waitUntilClosed();
  EXPECT_EQ(nav().dialogs().openCount(), 0u);
  EXPECT_TRUE(card()->_showGroupSelection);
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  EXPECT_FALSE(card()->_showGroupSelection);
}

TEST_F(DeviceInfoCardTest, AddingHandsThePageTheGroupsIdAndNameAndWaitsForItsAnswer) {
  // Both groups have the same name, so only the id can tell whether the row that was pressed is
  // the one handed on.
  groups->addOrUpdateGroup("g1", DeviceGroup("Kitchen", {}));
  groups->addOrUpdateGroup("g2", DeviceGroup("Kitchen", {}));
  open();
  press("Join group");
  runUntil([&] { return buttonsNamed("Kitchen").size() == 2; });
  std::vector<Gtk::Button*> rows = buttonsNamed("Kitchen");
  ASSERT_EQ(rows.size(), 2u);
  // The second row must give g2; a lookup by name that stopped at the first match would give g1.
  uitest::click(*rows[1]);
  runUntil([&] { return addEnabled(); });
  EXPECT_EQ(card()->_selectedGroupId, std::optional<std::string>("g2"));
  press("Add to group");
  EXPECT_EQ(calls.adds, (std::vector<std::pair<std::string, std::string>>{{"g2", "Kitchen"}}));
  runUntil([&] { return shown("Join group"); });
  EXPECT_FALSE(card()->_showGroupSelection) << "the picker closes at once";
  EXPECT_FALSE(card()->_selectedGroupId.has_value());
  // Until the page reports the move done, the card still shows no group.
  EXPECT_TRUE(uitest::showsText(root(), "Group: "));
  EXPECT_FALSE(nav().snackBars().visible());
  // Plays the page's part: the card changes its row and its actions when this call comes, not when
  // the group was added.
  card()->updateGroupName("Kitchen");
  EXPECT_TRUE(showsSoon("Group: Kitchen"));
  EXPECT_TRUE(shown("Go to group"));
  EXPECT_TRUE(shown("Remove from group"));
  EXPECT_FALSE(shown("Join group"));
}

TEST_F(DeviceInfoCardTest, APickedGroupThatVanishedAddsNothing) {
  groups->addOrUpdateGroup("g1", DeviceGroup("Kitchen", {}));
  open();
  press("Join group");
  runUntil([&] { return shown("Kitchen"); });
  press("Kitchen");
  runUntil([&] { return addEnabled(); });
  // Removed behind the picker's back: its row is still picked and its button still enabled, so the
  // press gets through and the check has to happen at that moment.
  groups->removeGroup("g1");
  press("Add to group");
  EXPECT_TRUE(calls.adds.empty());
  // The picker stays open, unlike after an add that went through.
  EXPECT_TRUE(card()->_showGroupSelection);
}

// ---------------------------------------------------------------------------
// Questions

TEST_F(DeviceInfoCardTest, OnlyAConfirmedQuestionReachesThePage) {
  struct Case {
    const char* question;
    const char* action;
    const char* confirm;
    const char* how;
  };
  // For both questions the two refusals come before the confirmation, so a refusal that reached
  // the page would show as a count of 1 where 0 is expected.
  const std::vector<Case> cases = {
      {"leave", "Remove from group", "Remove from group", "cross"},
      {"leave", "Remove from group", "Remove from group", "scrim"},
      {"leave", "Remove from group", "Remove from group", "confirm"},
      {"delete", "Delete device", "Delete", "cross"},
      {"delete", "Delete device", "Delete", "scrim"},
      {"delete", "Delete device", "Delete", "confirm"},
  };
  open({"Sonvera", "Living room"});
  // Running totals, because the calls are not cleared between rounds: after the third case leaves
  // is 1, and it must still be 1 through the three delete cases.
  int leaves = 0, deletes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.question) + " by " + c.how);
    // A new capture for each round, so the count of exactly one below concerns this round's press
    // alone.
    LogCapture log;
    press(c.action);
    waitForDialog();
    // The popup may sit anywhere inside the dialog's content, so it is searched for among the
    // shown widgets.
    ConfirmationPopup* question = nullptr;
    for (Gtk::Widget* w : uitest::shownWidgets(*dialog()))
      if ((question = dynamic_cast<ConfirmationPopup*>(w))) break;
    ASSERT_NE(question, nullptr);
    const std::string kind = c.question;
    if (kind == "leave") {
      EXPECT_EQ(question->titleLabel().get_text(),
                std::string("Are you sure you want to remove ") + kMac + " from Living room?");
      // Read while the question is still open: the line is logged on asking, not on confirming.
      EXPECT_EQ(log.count(std::string("Leaving group: Living room for device: ") + kMac), 1u);
    } else {
      EXPECT_EQ(question->titleLabel().get_text(), "Are you sure you want to delete this device?");
      // The fallback "?" keeps a text that was not set from passing for the expected one.
      EXPECT_EQ(question->config().highlightText.value_or("?"), "");
      EXPECT_EQ(question->config().confirmButtonTone, ui::Tone::success);
    }
    const std::string how = c.how;
    if (how == "cross")
      pressInDialog("Close");
    else if (how == "scrim")
      EXPECT_TRUE(nav().dialogs().dismissTop());
    else
      pressInDialog(c.confirm);
    waitUntilClosed();
    if (how == "confirm") ++(kind == "leave" ? leaves : deletes);
    EXPECT_EQ(calls.leaves, leaves);
    EXPECT_EQ(calls.deletes, deletes);
  }
  // Leaving changes the name only once the page reports it done.
  EXPECT_TRUE(uitest::showsText(root(), "Group: Living room"));
  EXPECT_FALSE(nav().snackBars().visible());
}

// Leaving a group, and coming back from the picker, by keyboard: the focus
// goes to the control that took the pressed one's place, never on to
// "Delete device" below it, and never to "Remove from group" when the
// device joins a group while the focus is on "Join group".
TEST_F(DeviceInfoCardTest, TheFocusStaysAtTheGroupActionAndNeverReachesADestructiveOne) {
  groups->addOrUpdateGroup("g1", DeviceGroup("Kitchen", {}));
  open({"Sonvera", "Living room"});
  // Gives a word instead of null, so a lost focus fails the comparison and can be read in the
  // message.
  auto focused = [&] {
    Gtk::Widget* f = window_->window.get_focus();
    return f ? uitest::accessibleName(*f) : std::string("nothing");
  };
  // The key goes to whatever has the focus, so a step using it also proves where the step before
  // left the focus. Had it rested on "Delete device", Space would have opened the wrong question.
  auto space = [&] { uitest::pressKey(window_->window, GDK_KEY_space); };
  // `done` is what to wait for after `run`; an empty `rests` leaves the focus unchecked for that
  // step.
  struct Step {
    const char* what;
    std::function<void()> run;
    std::function<bool()> done;
    const char* rests;
  };
  // One continuous story whose steps build on each other, so they cannot be reordered or run
  // alone: leave the group, open the picker and go back, then open it again and join.
  const std::vector<Step> steps = {
      {"the focus on the leave button", [&] { uitest::findButton(root(), "Remove from group")->grab_focus(); },
       [] { return true; }, "Remove from group"},
      {"Space asks", space, [&] { return dialog() != nullptr; }, ""},
      {"the question confirmed", [&] { pressInDialog("Remove from group"); },
       [&] { return nav().dialogs().openCount() == 0; }, "Remove from group"},
      {"the page reports the device out of its group", [&] { card()->updateGroupName(""); },
       [&] { return shown("Join group"); }, "Join group"},
      {"Space opens the picker", space, [&] { return shown("Kitchen"); }, ""},
      {"Escape goes back", [&] { uitest::pressKey(window_->window, GDK_KEY_Escape); },
       [&] { return shown("Join group"); }, "Join group"},
      {"the picker again", space, [&] { return shown("Kitchen"); }, ""},
      {"a group picked", [&] { press("Kitchen"); }, [&] { return addEnabled(); }, ""},
      {"added", [&] { press("Add to group"); }, [&] { return shown("Join group"); }, "Join group"},
      {"the page reports the device in the group", [&] { card()->updateGroupName("Kitchen"); },
       [&] { return shown("Remove from group"); }, "Go to group"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    ASSERT_TRUE(uitest::runUntil(step.done));
    if (*step.rests) {
      // Waited for on its own, since the focus may settle later than the button that `done` looks
      // for.
      EXPECT_TRUE(uitest::runUntil([&] { return focused() == step.rests; })) << "on " << focused();
    }
  }
  // One confirmed leave and one add over the whole story. A Space or a press that hit another
  // action would change these counts.
  EXPECT_EQ(calls.leaves, 1);
  EXPECT_EQ(calls.adds.size(), 1u);
  EXPECT_EQ(calls.deletes, 0);
}

TEST_F(DeviceInfoCardTest, LeavingWithoutAGroupOnlySaysSo) {
  open();
  LogCapture log;
  // Called directly, because a card without a group shows no button that leads here.
  card()->_showLeaveGroupConfirmation();
  EXPECT_EQ(nav().snackBars().currentText(), "This device is not in a group");
  EXPECT_EQ(nav().dialogs().openCount(), 0u);
  EXPECT_FALSE(log.contains("Leaving group"));
}

// ---------------------------------------------------------------------------
// Time-zone dialog

const std::vector<std::string> kBuiltIn = {"UTC",          "Europe/London",    "Europe/Warsaw", "Europe/Berlin",
                                           "Europe/Paris", "America/New_York", "Asia/Tokyo"};

TEST_F(DeviceInfoCardTest, TheStoredZonesAreOfferedInOrderAndTheSearchIgnoresCase) {
  // Deliberately not in alphabetical order, so a list that was sorted on the way would fail the
  // comparison.
  const std::vector<std::string> stored = {"Europe/Warsaw", "America/New_York", "Asia/Tokyo", "America/Chicago"};
  put("timezones_list", nlohmann::json(stored).dump());
  open({"Sonvera", "", std::string("Asia/Tokyo")});
  press("Change timezone");
  waitForDialog();
  EXPECT_EQ(rowsOf(*dialog(), stored), stored);
  EXPECT_TRUE(uitest::showsText(*dialog(), "Current timezone: Asia/Tokyo"));
  EXPECT_EQ(markedRows(*dialog()), std::vector<std::string>{"Asia/Tokyo"});

  // Named by what it searches; its hint stays.
  Gtk::Entry* search = uitest::findEntry(*dialog(), AppTranslations::t("Accessibility.searchTimezone"));
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->get_placeholder_text(), "Search...");
  // Upper case must find "New_York", and below lower case must find both American zones in their
  // stored order. The rows are read straight after each change, so the filter has to act within
  // it.
  uitest::typeInto(*search, "YORK");
  EXPECT_EQ(rowsOf(*dialog(), stored), std::vector<std::string>{"America/New_York"});
  search->set_text("america/");
  EXPECT_EQ(rowsOf(*dialog(), stored), (std::vector<std::string>{"America/New_York", "America/Chicago"}));
  // Clearing the search brings back the full list in its first order, so filtering hides rows
  // without dropping any.
  search->set_text("");
  EXPECT_EQ(rowsOf(*dialog(), stored), stored);

  pressInDialog("America/Chicago");
  EXPECT_TRUE(uitest::showsText(*dialog(), "Current timezone: America/Chicago"));
  EXPECT_EQ(markedRows(*dialog()), std::vector<std::string>{"America/Chicago"});
  EXPECT_TRUE(calls.zones.empty()) << "tapping only chooses";
  pressInDialog("Save");
  waitUntilClosed();
  // One entry with the zone chosen last; the one the dialog started on was not sent.
  EXPECT_EQ(calls.zones, std::vector<std::string>{"America/Chicago"});
}

// A list cached before names were checked keeps its zones; the texts that
// name no zone are not offered.
TEST_F(DeviceInfoCardTest, StoredTextsThatAreNoZoneNamesAreLeftOut) {
  // Three of the six go: the one with tags, the one with four parts, and the one with a part of 60
  // letters. The three-part Argentine name stays, so more than one slash is not in itself a reason
  // to drop a zone.
  const std::vector<std::string> stored = {
      "Asia/Tokyo",   "Europe/<b>Paris</b>", "America/Argentina/La_Rioja", "A/B/C/D", "Europe/" + std::string(60, 'x'),
      "Europe/Warsaw"};
  put("timezones_list", nlohmann::json(stored).dump());
  open({"Sonvera", "", std::string("Asia/Tokyo")});
  // Started after the card is open and still in time, because the stored list is read when the
  // dialog opens.
  LogCapture log;
  press("Change timezone");
  waitForDialog();
  EXPECT_EQ(rowsOf(*dialog(), stored),
            (std::vector<std::string>{"Asia/Tokyo", "America/Argentina/La_Rioja", "Europe/Warsaw"}));
  EXPECT_TRUE(log.contains("Left out 3 cached timezones that are not zone names"));
  // Leaving out single names is not a parsing failure, which would have replaced the whole list by
  // the built-in one.
  EXPECT_FALSE(log.contains("Error parsing cached timezones: "));
}

TEST_F(DeviceInfoCardTest, AMissingOrBadStoredListGivesTheBuiltInZones) {
  struct Case {
    const char* why;
    std::optional<std::string> stored;
    std::vector<std::string> offered;
    bool logged;
  };
  // One bad element rejects the whole list: ["Asia/Tokyo",5] gives all seven built-in zones, not
  // Tokyo alone. An empty list is valid, so it gives no rows and logs nothing.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, kBuiltIn, false},
      {"not JSON", std::string("Europe/Warsaw"), kBuiltIn, true},
      {"an object", std::string(R"({"zones":["Asia/Tokyo"]})"), kBuiltIn, true},
      {"a number among the names", std::string(R"(["Asia/Tokyo",5])"), kBuiltIn, true},
      {"an empty list", std::string("[]"), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.stored)
      put("timezones_list", *c.stored);
    else
      runSync(Storage::deleteFromStorage("timezones_list"));
    // The list is compared whole below, so the zone saved in the round before must not be in it.
    calls.zones.clear();
    open({"Sonvera", "", std::string("Europe/Paris")});
    LogCapture log;
    press("Change timezone");
    waitForDialog();
    EXPECT_EQ(rowsOf(*dialog(), kBuiltIn), c.offered);
    EXPECT_EQ(log.contains("Error parsing cached timezones: "), c.logged);
    // With nothing to tap, Save sends the zone the dialog started on.
    pressInDialog("Save");
    waitUntilClosed();
    EXPECT_EQ(calls.zones, std::vector<std::string>{"Europe/Paris"});
  }
}

TEST_F(DeviceInfoCardTest, ADeviceWithoutZoneStartsOnTheSystemZoneWhenThePageOpensTheDialog) {
  // Fixes the process's zone, so the expected text does not depend on the machine the test runs
  // on.
  test::TzGuard tz("Europe/Warsaw");
  open({"Sonvera", "", std::nullopt});
  bool opened = false;
  // The card and the flag are parameters, not captures: a coroutine copies its parameters into its
  // frame, while captures stay in the lambda object and are lost if that ends first.
  auto openDialog = [](DeviceInfoCardState* card, bool* done) -> Task<void> {
    co_await card->showTimezoneDialog(card->context());
    *done = true;
  };
  Task<void> opening = openDialog(card(), &opened);
  spawn(std::move(opening), "open the time-zone dialog");
  // The flag is set only after the awaited call has returned, and nothing closes the dialog before
  // that, so a call that lasted until closing would never set it.
  runUntil([&] { return opened; });
  ASSERT_TRUE(opened);
  EXPECT_EQ(nav().dialogs().openCount(), 1u) << "done once the dialog is open, not when it closes";
  EXPECT_TRUE(uitest::showsText(*dialog(), "Current timezone: Europe/Warsaw"));
  EXPECT_EQ(markedRows(*dialog()), std::vector<std::string>{"Europe/Warsaw"});
  pressInDialog("Save");
  waitUntilClosed();
  EXPECT_EQ(calls.zones, std::vector<std::string>{"Europe/Warsaw"});
}

TEST_F(DeviceInfoCardTest, AZoneOutsideTheListMarksNoRowAndLeavingSendsNothing) {
  // With no stored list the built-in zones are offered, and this one is not among them.
  open({"Sonvera", "", std::string("Pacific/Fiji")});
  for (const char* how : {"Cancel", "scrim", "Escape"}) {
    SCOPED_TRACE(how);
    press("Change timezone");
    waitForDialog();
    // Checked in every round: the Tokyo chosen in the round before was dropped with its dialog,
    // and the device's own zone is the start again.
    EXPECT_TRUE(uitest::showsText(*dialog(), "Current timezone: Pacific/Fiji"));
    EXPECT_TRUE(markedRows(*dialog()).empty());
    pressInDialog("Asia/Tokyo");
    const std::string way = how;
    if (way == "Cancel")
      pressInDialog("Cancel");
    else if (way == "scrim")
      EXPECT_TRUE(nav().dialogs().dismissTop());
    else
      uitest::pressKey(window_->window, GDK_KEY_Escape);
    waitUntilClosed();
    EXPECT_EQ(nav().dialogs().openCount(), 0u);
  }
  EXPECT_TRUE(calls.zones.empty());
}

TEST_F(DeviceInfoCardTest, TheDialogClosesWithTheCard) {
  open();
  press("Change timezone");
  waitForDialog();
  // Only the card goes, while the page and its navigator stay. The dialog belongs to the
  // navigator, so it would remain open if the card did not close it.
  host()->part.unmount();
  // Read without a wait: the dialog has to be closed by the time the unmount returns.
  EXPECT_EQ(nav().dialogs().openCount(), 0u);
  EXPECT_TRUE(calls.zones.empty());
}

}  // namespace
}  // namespace sv
