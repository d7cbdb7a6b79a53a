// The groups grid in a real window: its tiles in both forms, what their
// taps hand back, the options menu and the delete question.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/ui/dialog_host.hpp"
#include "translations/translation.hpp"
#include "ui/grid_host.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/group_tiles.hpp"
#include "widgets/groups_grid_widget.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/tile_view.hpp"

using namespace sv;
using namespace sv::uitest;
using nlohmann::ordered_json;

namespace {

// Takes the JSON by value so the braces of a call build it in place and it can be moved on into
// the new shared record.
DeviceRecordPtr record(ordered_json j) { return std::make_shared<DeviceRecord>(std::move(j)); }

// The third device carries "connected" as the string "true", not a boolean. The list test expects
// "0/2 devices" for g2, which holds that device and an offline one, so a string must not count as
// online.
struct Account {
  DeviceList devices{
      record({{"macAddress", "AA:00:00:00:00:01"}, {"name", "zeta"}, {"connected", true}}),
      record({{"macAddress", "AA:00:00:00:00:02"}, {"name", "Alpha"}, {"connected", false}}),
      record({{"macAddress", "BB:00:00:00:00:01"}, {"name", "Streamer One"}, {"connected", "true"}}),
  };
  // What g1 leads to: its three listed MACs give the total of "1/3 devices", yet they match a
  // single device, so the online count is 1 and a tap hands back one record. Dropping the repeated
  // MAC or "XX" would remove both checks.
  std::shared_ptr<DeviceGroups> groups = std::make_shared<DeviceGroups>(GroupMap{
      // zeta twice and a MAC no device has; a group without a name; an empty one.
      {"g1", std::make_shared<DeviceGroup>("Living room",
                                           std::vector<std::string>{"AA:00:00:00:00:01", "AA:00:00:00:00:01", "XX"})},
      {"g2", std::make_shared<DeviceGroup>("", std::vector<std::string>{"AA:00:00:00:00:02", "BB:00:00:00:00:01"})},
      {"g3", std::make_shared<DeviceGroup>("Kitchen", std::vector<std::string>{})},
  });
};

// What the callbacks of grid() leave behind. members and group are overwritten just by the
// callbacks that receive them, so tests assign an empty Events between rounds to keep one round's
// values out of the next.
struct Events {
  std::vector<std::string> log;
  DeviceList members;
  DeviceGroupPtr group;
};

class GroupsGridTest : public ::testing::Test {
 protected:
  // Tests that load no language see the texts shown with nothing loaded: "Delete Group" in the
  // menu, but Polish in the delete question. A language left over from an earlier test would
  // change these.
  void SetUp() override { AppTranslations::resetForTesting(); }
  // The window goes first, while account and events are still there for its callbacks, and the
  // translations are reset once it is gone.
  void TearDown() override {
    win.reset();
    pump();
    AppTranslations::resetForTesting();
  }

  // Called both for the first build and for updates, so a later call gives a new page over the
  // same account. The tests expect list form for mode 1 and grid form for 0 and 5.
  std::unique_ptr<ui::Page> grid(int mode) {
    // Appends " (menu open)" when a dialog is still up at the moment of the callback. "manage g1"
    // would then be logged as "manage g1 (menu open)" and fail the exact comparison, which is how
    // the tests check that the menu closes before acting. win is null until the first PartWindow
    // has been built.
    auto note = [this](std::string what) {
      const bool open = win && win->nav.dialogs().openCount() > 0;
      events.log.push_back(what + (open ? " (menu open)" : ""));
    };
    // The callback for changed groups logs "updated" too. As tests compare the whole log, an
    // unexpected update fails them as surely as a wrong tap.
    return std::make_unique<GroupsGridWidget>(
        account.groups, account.devices, 3,
        [this, note](const ui::PageContext&, DeviceList members, const std::string& id, const std::string& name) {
          events.members = members;
          note("rename " + id + " '" + name + "'");
        },
        [this, note](const ui::PageContext&, const std::string& id, DeviceGroupPtr group) {
          events.group = group;
          note("manage " + id);
        },
        [note](const ui::PageContext&, const std::string& id) { note("delete " + id); },
        [note](std::shared_ptr<DeviceGroups>) { note("updated"); },
        [this, note](const ui::PageContext&, const std::string& id, const std::string& name, DeviceList members) {
          events.members = members;
          note("open " + id + " '" + name + "'");
        },
        mode);
  }

  // Waits until the three group tiles have painted at least once, because the tests read drawn
  // texts and allocated sizes straight afterwards. On a second call the new window is built before
  // the assignment destroys the former one.
  void open(int mode, int width = 900, int height = 700) {
    win = std::make_unique<PartWindow>([this, mode] { return grid(mode); }, width, height);
    ASSERT_TRUE(waitUntil("the tiles drawn", [&] {
      auto tiles = groupTiles();
      return tiles.size() == 3 && std::all_of(tiles.begin(), tiles.end(), [](auto* t) { return t->paintCount(); });
    }));
  }

  // Walks the shown widgets afresh on each call, so the result follows the current tree. The add
  // tile is not a GroupTile and is left out: open() expects exactly three with it present. Without
  // a window the list is empty.
  std::vector<GroupTile*> groupTiles() {
    std::vector<GroupTile*> out;
    if (!win) return out;
    for (Gtk::Widget* w : shownWidgets(win->root()))
      if (auto* t = dynamic_cast<GroupTile*>(w)) out.push_back(t);
    return out;
  }
  // Searches by id because g2 has no name to go by. A null result is also an answer: it shows that
  // a removed group has lost its tile.
  GroupTile* tile(const std::string& id) {
    for (GroupTile* t : groupTiles())
      if (t->face().id == id) return t;
    return nullptr;
  }
  // Gives the first shown layout, or null if there is none; callers use the result directly, so
  // the grid must be up.
  TileLayout* layout() {
    for (Gtk::Widget* w : shownWidgets(win->root()))
      if (auto* l = dynamic_cast<TileLayout*>(w)) return l;
    return nullptr;
  }
  Gtk::Widget& root() { return win->root(); }
  ui::DialogHost& dialogs() { return win->nav.dialogs(); }

  // Opens a group's options menu from its settings button.
  void openMenu(const std::string& id) {
    GroupTile* t = tile(id);
    ASSERT_NE(t, nullptr);
    Gtk::Button* options = buttonOf(*t);
    ASSERT_NE(options, nullptr);
    // The button's spoken name is built from the tile's accessible name, not from the stored one,
    // so for the nameless g2 it contains "g2".
    EXPECT_EQ(accessibleName(*options),
              AppTranslations::t(TranslationKey("Accessibility.groupOptions", {{"name", t->accessibleNameText()}})));
    // As from the keyboard: the gear has the focus when it opens the menu.
    activate(win->win.window);
    options->grab_focus();
    click(*options);
    // Callers press an entry right after this, so the menu's content has to be there, not merely
    // requested.
    ASSERT_TRUE(waitUntil("the menu", [&] { return findButton(root(), "Manage Devices") != nullptr; }));
  }

  Account account;
  Events events;
  // Declared after account and events, so it would be destroyed before them: its callbacks reach
  // both through the fixture.
  std::unique_ptr<PartWindow> win;
};

TEST_F(GroupsGridTest, ListTilesCountEveryListedMacAndFallBackToTheId) {
  runSync(AppTranslations::load("en"));
  open(1);
  struct Case {
    std::string id, title;
    bool idLine;
    std::string count;
    int online;
  };
  // For g2 the missing name makes the id the title, and the separate id line is dropped. The empty
  // g3 still gets a count, "0/0 devices".
  for (const Case& c : {Case{"g1", "Living room", true, "1/3 devices", 1}, Case{"g2", "g2", false, "0/2 devices", 0},
                        Case{"g3", "Kitchen", true, "0/0 devices", 0}}) {
    SCOPED_TRACE(c.id);
    GroupTile* t = tile(c.id);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->listForm());
    EXPECT_EQ(t->accessibleNameText(), c.title);
    const auto& drawn = t->drawnTexts();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), c.title), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), c.count), drawn.end());
    // Comparing the two booleans checks both directions: the id line must be drawn for g1 and g3
    // and must be missing for g2.
    EXPECT_EQ(std::find(drawn.begin(), drawn.end(), "ID: " + c.id) != drawn.end(), c.idLine);
    EXPECT_EQ(t->face().online, c.online);
  }
  // The add tile comes last, in list form too.
  auto* last = dynamic_cast<AddGroupTile*>(layout()->tiles().back());
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->listForm());
  EXPECT_EQ(last->accessibleNameText(), "Create group");
  EXPECT_TRUE(unnamedControls(root()).empty());

  // Tapping a row hands the stored name and each member record once.
  clickAt(*tile("g1"), 2, 2);
  ASSERT_TRUE(waitUntil("the group opened", [&] { return !events.log.empty(); }));
  EXPECT_EQ(events.log, std::vector<std::string>{"open g1 'Living room'"});
  // g1 lists the first device twice and one unknown MAC; the repeat is merged and the unknown one
  // skipped, which leaves one record.
  EXPECT_EQ(events.members, DeviceList{account.devices[0]});
}

TEST_F(GroupsGridTest, GridTilesShowTheStoredNameAndOnlyThePictureOpens) {
  open(0);
  GroupTile* unnamed = tile("g2");
  ASSERT_NE(unnamed, nullptr);
  EXPECT_FALSE(unnamed->listForm());
  EXPECT_EQ(unnamed->drawnTexts(), std::vector<std::string>{""}) << "no fall-back to the id";
  EXPECT_EQ(unnamed->accessibleNameText(), "g2") << "but a name for screen readers";
  EXPECT_EQ(layout()->columns(), 3);
  EXPECT_NE(dynamic_cast<AddGroupTile*>(layout()->tiles().back()), nullptr);

  // The band below the picture is no place to tap; the picture is.
  const int h = unnamed->get_allocated_height();
  clickAt(*unnamed, 4, h - 4);
  // Lets a wrongly accepted tap reach its callback before the log is checked for being empty.
  pump();
  EXPECT_TRUE(events.log.empty());
  clickAt(*unnamed, 4, 4);
  ASSERT_TRUE(waitUntil("the group opened", [&] { return !events.log.empty(); }));
  EXPECT_EQ(events.log, std::vector<std::string>{"open g2 ''"});
  // Being offline does not filter a member out: Alpha is handed over although it is not connected.
  EXPECT_EQ(events.members, (DeviceList{account.devices[1], account.devices[2]}));
}

TEST_F(GroupsGridTest, MenuEntriesCloseTheMenuThenAct) {
  open(0);
  struct Case {
    std::string group, entry, expected;
  };
  for (const Case& c :
       {Case{"g1", "Edit Group Name", "rename g1 'Living room'"}, Case{"g1", "Manage Devices", "manage g1"},
        Case{"g2", "Edit Group Name", "rename g2 ''"}, Case{"g2", "Manage Devices", "manage g2"}}) {
    SCOPED_TRACE(c.group + " " + c.entry);
    events = {};
    openMenu(c.group);
    EXPECT_NE(findButton(root(), "Delete Group"), nullptr);
    ASSERT_TRUE(clickButton(root(), c.entry));
    // Checked without waiting, so the callback must have run by the time the press returns.
    EXPECT_EQ(events.log, std::vector<std::string>{c.expected});
    ASSERT_TRUE(waitUntil("the menu gone", [&] { return dialogs().openCount() == 0; }));
  }
  // The last round managed g2, so this is the group its callback received: the very object held by
  // the account, not a copy.
  EXPECT_EQ(events.group, account.groups->getGroupById("g2"));

  // The cross closes it with nothing done.
  events = {};
  openMenu("g1");
  Gtk::Button* cross = findButton(root(), "Close");
  ASSERT_NE(cross, nullptr);
  click(*cross);
  ASSERT_TRUE(waitUntil("the menu gone", [&] { return dialogs().openCount() == 0; }));
  EXPECT_TRUE(events.log.empty());
  EXPECT_EQ(win->win.window.get_focus(), tile("g1")->button()) << "the focus is back on the gear";
}

TEST_F(GroupsGridTest, DeleteAsksFirstWithTheNameAndDeletesById) {
  struct Case {
    std::string group, title;
    bool confirm;
  };
  open(1);
  // With an empty name the question keeps its line break, so g2's second line is just "?". The
  // third round repeats g1 to show that closing the question deletes nothing.
  for (const Case& c : {Case{"g1", "Czy na pewno chcesz usunąć grupę\nLiving room?", true},
                        Case{"g2", "Czy na pewno chcesz usunąć grupę\n?", true},
                        Case{"g1", "Czy na pewno chcesz usunąć grupę\nLiving room?", false}}) {
    SCOPED_TRACE(c.group + (c.confirm ? " confirmed" : " closed"));
    events = {};
    openMenu(c.group);
    ASSERT_TRUE(clickButton(root(), "Delete Group"));
    ConfirmationPopup* question = nullptr;
    ASSERT_TRUE(waitUntil("the question", [&] {
      for (Gtk::Widget* w : shownWidgets(root()))
        if ((question = dynamic_cast<ConfirmationPopup*>(w))) return true;
      return false;
    }));
    // With the menu still open beneath the question the count would be 2.
    EXPECT_EQ(dialogs().openCount(), 1u) << "the menu closed before the question opened";
    EXPECT_EQ(question->titleLabel().get_text(), c.title);
    EXPECT_TRUE(question->config().destructive);
    // The "-" tells a missing highlight from an empty one: g2 must have a highlight text that is
    // set and empty.
    EXPECT_EQ(question->config().highlightText.value_or("-"), c.group == "g1" ? "Living room" : "");
    EXPECT_EQ(question->config().confirmButtonTone, ui::Tone::success);
    ASSERT_NE(question->subtitleLabel(), nullptr);
    EXPECT_EQ(question->subtitleLabel()->get_text(),
              "Grupa zostanie usunięta, ale urządzenia pozostaną\nna Twoim koncie.");
    EXPECT_TRUE(events.log.empty());
    ASSERT_TRUE(clickButton(root(), c.confirm ? "Delete" : "Close"));
    ASSERT_TRUE(waitUntil("the question gone", [&] { return dialogs().openCount() == 0; }));
    EXPECT_EQ(win->win.window.get_focus(), tile(c.group)->button()) << "the focus is back on the gear";
    EXPECT_EQ(events.log, c.confirm ? std::vector<std::string>{"delete " + c.group} : std::vector<std::string>{});
  }
}

TEST_F(GroupsGridTest, MenuIsInsetByTheWindowsShape) {
  struct Case {
    int width, height, cardWidth;
  };
  // The subtraction is the inset on both sides. At 900x900 and 1200x700 it is a third of the width
  // per side, which leaves cards of 300 and 400; the tall 600x900 window has 133 per side and
  // leaves 334.
  for (Case c : {Case{900, 900, 900 - 2 * 300}, Case{600, 900, 600 - 2 * 133}, Case{1200, 700, 1200 - 2 * 400}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    open(0, c.width, c.height);
    // The inset depends on the window's shape, so the menu is opened after the requested height
    // has arrived.
    ASSERT_TRUE(waitUntil("the window's size", [&] { return root().get_allocated_height() == c.height; }));
    openMenu("g1");
    DialogCard* card = nullptr;
    for (Gtk::Widget* w : shownWidgets(root()))
      if (!card) card = dynamic_cast<DialogCard*>(w);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(waitUntil("the card's width", [&] { return card->get_allocated_width() == c.cardWidth; }))
        << card->get_allocated_width();
  }
}

TEST_F(GroupsGridTest, NewInputsKeepTheTilesAndNoGroupsLeaveOnlyTheAddTile) {
  open(0);
  GroupTile* g1 = tile("g1");
  GroupTile* g3 = tile("g3");
  // Taken before the update, so that a later, higher count proves a repaint with the new name and
  // not the first drawing.
  const int paints = g1->paintCount();
  // Changes the shared group in place; the page built by the next grid() call reads the same
  // DeviceGroups object.
  account.groups->getGroupById("g1")->name = "Lounge";
  account.groups->removeGroup("g2");
  win->update(grid(0));
  ASSERT_TRUE(waitUntil("the renamed tile drawn", [&] { return g1->paintCount() > paints; }));
  // Equal pointers mean the tiles were kept and given new input rather than rebuilt, even though
  // g2 between them went away.
  EXPECT_EQ(tile("g1"), g1);
  EXPECT_EQ(tile("g3"), g3);
  EXPECT_EQ(g1->drawnTexts(), std::vector<std::string>{"Lounge"});
  EXPECT_EQ(tile("g2"), nullptr);

  account.groups->groups.clear();
  // A mode that is neither 0 nor 1 is expected to give the grid form as well.
  win->update(grid(5));
  ASSERT_TRUE(waitUntil("only the add tile", [&] { return layout()->tiles().size() == 1; }));
  EXPECT_NE(dynamic_cast<AddGroupTile*>(layout()->tiles()[0]), nullptr);
  EXPECT_TRUE(layout()->isGrid());
}

}  // namespace

TEST_F(GroupsGridTest, TheTranslatedQuestionNamesTheGroupItDeletes) {
  runSync(AppTranslations::load("en"));
  open(1);
  openMenu("g1");
  // With English loaded the menu's entry is found as "Delete", where the tests without a language
  // press "Delete Group".
  ASSERT_TRUE(clickButton(root(), "Delete"));
  ConfirmationPopup* question = nullptr;
  ASSERT_TRUE(waitUntil("the question", [&] {
    for (Gtk::Widget* w : shownWidgets(root()))
      if ((question = dynamic_cast<ConfirmationPopup*>(w))) return true;
    return false;
  }));
  EXPECT_EQ(question->titleLabel().get_text(), "Are you sure you want to delete the group\nLiving room?");
}
