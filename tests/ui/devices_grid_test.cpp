// The devices grid in a real window, hosted the way the device list hosts
// it: tiles and rows, what they draw, what their taps do, and that a new
// set of inputs keeps the tiles it already has.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "translations/translation.hpp"
#include "ui/grid_host.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/device_tiles.hpp"
#include "widgets/devices_grid_widget.hpp"
#include "widgets/tile_view.hpp"

using namespace sv;
using namespace sv::uitest;
using nlohmann::ordered_json;

namespace {

// Each call makes a new shared object, so a test can tell by pointer whether the grid handed back
// the very record it was given.
DeviceRecordPtr record(ordered_json j) { return std::make_shared<DeviceRecord>(std::move(j)); }

// Connected and with an empty group, so its grid tile draws the name and nothing else. It is also
// the one streamer the add tile counts in "1/3".
DeviceRecordPtr streamerOne() {
  return record({{"macAddress", "BB:00:00:00:00:01"},
                 {"name", "Streamer One"},
                 {"group", ""},
                 {"connected", true},
                 {"deviceType", "SonveraStreamer"}});
}
// Has a group, so it gets a ribbon; "Living room" is 11 characters, short enough to be drawn
// whole. In the tests it stands before "Alpha", which shows that the grid keeps the order of its
// input and does not sort by name.
DeviceRecordPtr zeta() {
  return record({{"macAddress", "AA:00:00:00:00:01"},
                 {"name", "zeta"},
                 {"group", "Living room"},
                 {"connected", true},
                 {"deviceType", "Sonvera"},
                 {"service", "box"}});
}
// The disconnected device: it draws OFFLINE in the grid and, with no group, serves as the tile
// without a ribbon.
DeviceRecordPtr alpha() {
  return record({{"macAddress", "AA:00:00:00:00:02"},
                 {"name", "Alpha"},
                 {"group", ""},
                 {"connected", false},
                 {"deviceType", "Sonvera"}});
}

// What a test varies when it builds the grid. Tests fill it by position, so the order of the
// fields matters.
struct Inputs {
  DeviceList devices;
  int columns = 3;
  bool showAddTile = true;
  bool inGroupView = false;
  // 1 gives rows; 0 gives the grid, and so does a number such as 7.
  int view = 0;
  // The second number in the add tile's "1/3". When the streamers present reach it, as with one
  // streamer and a limit of 1, the add tile opens the upgrade popup.
  int streamerLimit = 3;
};

// A log of the grid's callbacks in the order they came, each as one line of text such as "options
// 1", so that a test can compare the whole sequence and notice an extra call as well as a missing
// one.
struct Calls {
  std::vector<std::string> events;
  DeviceRecordPtr lastRecord;
};

// Builds a fresh page whose callbacks write into `calls` by reference, so `calls` must outlive the
// page. The account and refresh callbacks log too, which lets a test that expects an empty log
// catch them.
std::unique_ptr<ui::Page> grid(const Inputs& in, Calls& calls) {
  return std::make_unique<DevicesGridWidget>(
      in.devices, in.columns,
      [&calls](const ui::PageContext&, int index, DeviceRecordPtr d) {
        calls.events.push_back("options " + std::to_string(index));
        calls.lastRecord = d;
      },
      [&calls](const ui::PageContext&, const std::string& mac, const std::string& name, DeviceRecordPtr d) {
        calls.events.push_back("open " + mac + " " + name);
        calls.lastRecord = d;
      },
      [&calls] { calls.events.push_back("refresh"); }, in.showAddTile, in.inGroupView, in.view, in.streamerLimit,
      [&calls] { calls.events.push_back("account"); });
}

// Takes the first layout among the shown widgets, or null while there is none yet; the waits rely
// on that null to try again.
TileLayout* layoutIn(Gtk::Widget& root) {
  for (Gtk::Widget* w : shownWidgets(root))
    if (auto* l = dynamic_cast<TileLayout*>(w)) return l;
  return nullptr;
}

// Looks up by accessible name and button role, then keeps the first widget of type T. Rows are
// found as DeviceTile too, so the default serves both forms; name DeviceListRow to insist on a
// row, or TileView to include the add tile. With two tiles of one name the first is returned.
template <class T = DeviceTile>
T* tileNamed(Gtk::Widget& root, const std::string& name) {
  for (Gtk::Widget* w : findAll(root, name, Atk::ROLE_PUSH_BUTTON))
    if (auto* t = dynamic_cast<T*>(w)) return t;
  return nullptr;
}

// Follows the layout's own list of tiles, not their positions on the screen.
std::vector<std::string> namesInOrder(TileLayout& layout) {
  std::vector<std::string> out;
  for (Gtk::Widget* w : layout.tiles())
    if (auto* t = dynamic_cast<TileView*>(w)) out.push_back(t->accessibleNameText());
  return out;
}

// Compares whole texts, so part of a name does not match. The texts come from painting: wait for a
// paint before asking, or a missing text proves nothing.
bool drew(const TileView& t, const std::string& text) {
  const auto& d = t.drawnTexts();
  return std::find(d.begin(), d.end(), text) != d.end();
}

// The tiles of the grid in view have all been drawn at least once (the
// others are not drawn until scrolled to).
bool allPainted(Gtk::Widget& root) {
  TileLayout* l = layoutIn(root);
  // An empty layout counts as not painted, so open() cannot be used for a grid without tiles.
  if (!l || l->tiles().empty()) return false;
  // A tile whose top lies at or below this height is out of view and exempt from the paint check.
  const int shown = root.get_allocated_height();
  for (Gtk::Widget* w : l->tiles()) {
    auto* t = dynamic_cast<TileView*>(w);
    if (!t) return false;
    int x = 0, y = 0;
    // Fails while the widgets are not realized; the answer is then "not yet" and the wait goes on.
    if (!t->translate_coordinates(root, 0, 0, x, y)) return false;
    if (y < shown && t->paintCount() == 0) return false;
  }
  return true;
}

// open() builds a window and waits until the visible tiles are painted. update() hands a new page
// with other inputs to the same window and returns without waiting, so a test has to wait for the
// change it expects before it checks anything.
class DevicesGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The translations are shared by the whole process; without this a language loaded by an
    // earlier test would change the names the tiles are looked up by.
    AppTranslations::resetForTesting();
    // A long press in well under the default half second.
    g_object_set(gtk_settings_get_default(), "gtk-long-press-time", 60, nullptr);
  }
  void TearDown() override {
    // The window goes first, then pump() runs what its destruction left queued, and the texts are
    // dropped after both.
    win.reset();
    pump();
    AppTranslations::resetForTesting();
  }
  void open(const Inputs& in, int width = 800, int height = 600) {
    // The inputs are copied into the builder, so it does not depend on the caller's object. A
    // second open() in one test replaces the earlier window, and pointers to its tiles are then no
    // longer valid.
    win = std::make_unique<PartWindow>([this, in] { return grid(in, calls); }, width, height);
    ASSERT_TRUE(waitUntil("every tile drawn", [&] { return allPainted(win->root()); }));
  }
  void update(const Inputs& in) { win->update(grid(in, calls)); }
  Gtk::Widget& root() { return win->root(); }

  // Declared before the window, and so destroyed after it, because the page's callbacks refer to
  // it.
  Calls calls;
  std::unique_ptr<PartWindow> win;
};

TEST_F(DevicesGridTest, DevicesPageShowsTilesInOrderWithRibbonOfflineAndAddTile) {
  open({{streamerOne(), zeta(), alpha()}});
  TileLayout* layout = layoutIn(root());
  ASSERT_NE(layout, nullptr);
  // The add tile's text has no translation loaded here: its key shows.
  EXPECT_EQ(namesInOrder(*layout),
            (std::vector<std::string>{"Streamer One", "zeta", "Alpha", AppTranslations::t("Dashboard.addStreamer")}));

  // Three to a row, 1.1 times as wide as high, 10 apart.
  std::vector<Gtk::Allocation> at;
  for (Gtk::Widget* w : layout->tiles()) at.push_back(w->get_allocation());
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(at[1].get_x() - at[0].get_x(), at[0].get_width() + 10);
  EXPECT_EQ(at[1].get_y(), at[0].get_y());
  // The fourth tile (index 3) starts the second row: the same x as the first, one tile height and
  // the gap of 10 below it.
  EXPECT_EQ(at[3].get_x(), at[0].get_x());
  EXPECT_EQ(at[3].get_y(), at[0].get_y() + at[0].get_height() + 10);
  // Allocations are whole pixels, so the ratio can miss 1.1 by a little.
  EXPECT_NEAR(at[0].get_width() / static_cast<double>(at[0].get_height()), 1.1, 0.01);

  auto* z = tileNamed(root(), "zeta");
  auto* a = tileNamed(root(), "Alpha");
  auto* s = tileNamed(root(), "Streamer One");
  ASSERT_TRUE(z && a && s);
  EXPECT_TRUE(drew(*z, "Living room"));
  EXPECT_FALSE(drew(*z, "OFFLINE"));
  EXPECT_TRUE(drew(*a, "OFFLINE"));
  // The whole list is compared: an empty group must add no ribbon text and a connected device no
  // OFFLINE.
  EXPECT_EQ(s->drawnTexts(), std::vector<std::string>{"Streamer One"});

  AddStreamerTile* add = nullptr;
  for (Gtk::Widget* w : layout->tiles())
    if (auto* t = dynamic_cast<AddStreamerTile*>(w)) add = t;
  ASSERT_NE(add, nullptr);
  // One of the three records is a streamer, and the default limit is 3.
  EXPECT_TRUE(drew(*add, "1/3"));
  EXPECT_TRUE(unnamedControls(root()).empty());

  // The list form: rows, with the MAC under a named device.
  update({{streamerOne(), zeta(), alpha()}, 3, true, false, 1});
  // The rows are looked up anew on each try, since update() returns before they need exist or be
  // drawn.
  ASSERT_TRUE(waitUntil("rows drawn", [&] {
    auto* row = tileNamed<DeviceListRow>(root(), "Streamer One");
    return row && row->paintCount() > 0;
  }));
  EXPECT_TRUE(drew(*tileNamed<DeviceListRow>(root(), "Streamer One"), "ID: BB:00:00:00:00:01"));
  // The list form has an add tile with the same count, and listForm() tells that it is not the
  // grid's tile left over.
  EXPECT_TRUE(waitUntil("the list's add tile drawn", [&] {
    for (Gtk::Widget* w : layoutIn(root())->tiles())
      if (auto* t = dynamic_cast<AddStreamerTile*>(w)) return t->listForm() && drew(*t, "1/3");
    return false;
  }));
}

// Two devices share a name: the focused one goes, and the focus never
// lands on the other one's tile, which has the same name.
TEST_F(DevicesGridTest, AGoneTilesFocusNeverGoesToTheTileOfAnotherDeviceOfItsName) {
  auto kitchen = [](const char* mac) {
    return record({{"macAddress", mac}, {"name", "Kitchen"}, {"connected", true}, {"deviceType", "Sonvera"}});
  };
  // The same name and different MAC addresses, so nothing but the address tells the two apart.
  const DeviceRecordPtr first = kitchen("AA:00:00:00:00:0A"), second = kitchen("AA:00:00:00:00:0B");
  open({{zeta(), first, second}});
  activate(win->win.window);
  auto* tile = dynamic_cast<DeviceTile*>(findAll(root(), "Kitchen", Atk::ROLE_PUSH_BUTTON).at(0));
  ASSERT_NE(tile, nullptr);
  tile->grab_focus();
  update({{zeta(), second}});
  ASSERT_TRUE(waitUntil("the tile gone", [&] {
    TileLayout* l = layoutIn(root());
    // Three tiles are left: zeta, the second Kitchen and the add tile.
    return l && l->tiles().size() == 3 && allPainted(root());
  }));
  Gtk::Widget* focus = win->win.window.get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(accessibleName(*focus), "zeta") << "the tile before it, not the other Kitchen";
}

TEST_F(DevicesGridTest, AddTileOnlyWhenAskedAndOnlyItForNoDevices) {
  struct Case {
    bool showAddTile;
    int view;
    std::size_t tiles;
  };
  // One tile where the add tile is asked for, none where it is not, in either form. View 7 checks
  // that a number other than 1 falls back to the grid.
  for (Case c : {Case{true, 0, 1}, Case{false, 0, 0}, Case{true, 1, 1}, Case{false, 7, 0}}) {
    SCOPED_TRACE(std::to_string(c.showAddTile) + " view " + std::to_string(c.view));
    Inputs in{{}, 3, c.showAddTile, false, c.view};
    // Built here and not through open(), which would wait in vain for painted tiles when there are
    // none.
    win = std::make_unique<PartWindow>([this, in] { return grid(in, calls); });
    // GTK gives a widget a width of 1 until it is laid out, so a larger one means the layout has
    // had its turn.
    ASSERT_TRUE(waitUntil("laid out", [&] { return layoutIn(root()) && layoutIn(root())->get_allocated_width() > 1; }));
    TileLayout* layout = layoutIn(root());
    EXPECT_EQ(layout->tiles().size(), c.tiles);
    EXPECT_EQ(layout->isGrid(), c.view != 1);
    if (c.tiles) {
      EXPECT_NE(dynamic_cast<AddStreamerTile*>(layout->tiles()[0]), nullptr);
    }
  }
}

TEST_F(DevicesGridTest, RecordsShowLiterallyByTheirRules) {
  struct Case {
    ordered_json record;
    std::string shownName;
    bool offline;
    // The second line of the list row; no value means the row shows the name alone.
    std::optional<std::string> idLine;
  };
  // A missing or empty name falls back to the MAC address, and with no address either to
  // "Unknown". Only the boolean true counts as connected: the text "true" is offline. The ID line
  // appears where the name shown is not already the address.
  const std::vector<Case> cases = {
      {ordered_json::object(), "Unknown", true, std::nullopt},
      {{{"macAddress", "CC:00:00:00:00:01"}, {"connected", "true"}}, "CC:00:00:00:00:01", true, std::nullopt},
      {{{"macAddress", "CC:00:00:00:00:02"}, {"name", "<b>&"}, {"connected", true}},
       "<b>&",
       false,
       "ID: CC:00:00:00:00:02"},
      {{{"macAddress", "CC:00:00:00:00:03"}, {"name", ""}, {"connected", true}, {"group", nullptr}},
       "CC:00:00:00:00:03",
       false,
       std::nullopt},
  };
  DeviceList devices;
  for (const auto& c : cases) devices.push_back(record(c.record));
  for (int view : {0, 1}) {
    SCOPED_TRACE(view == 1 ? "list" : "grid");
    open({devices, 2, false, false, view});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.record.dump());
      auto* tile = tileNamed(root(), c.shownName);
      ASSERT_NE(tile, nullptr);
      EXPECT_TRUE(drew(*tile, c.shownName)) << "drawn as text, not markup";
      if (view == 0) {
        EXPECT_EQ(drew(*tile, "OFFLINE"), c.offline);
      }
      if (view == 1) {
        // When no ID line is expected this looks for "-", a text none of these tiles draws, so
        // both sides are false. The count on the next line then excludes an ID line of any other
        // wording.
        EXPECT_EQ(drew(*tile, c.idLine.value_or("-")), c.idLine.has_value());
        // Two texts are the name and the ID line. Offline rows are held to the same count, so the
        // list form must not draw OFFLINE as text.
        EXPECT_EQ(tile->drawnTexts().size(), c.idLine ? 2u : 1u);
      }
      EXPECT_EQ(tile->face().connected, !c.offline);
    }
  }
}

TEST_F(DevicesGridTest, NewInputsKeepTheTilesTheyAlreadyHave) {
  DeviceList devices;
  for (int i = 0; i < 30; ++i) {
    char mac[32];
    // Two digits keep each address distinct and of one length, from 00 to 29.
    std::snprintf(mac, sizeof mac, "AA:00:00:00:01:%02d", i);
    devices.push_back(record({{"macAddress", mac},
                              {"name", "Device " + std::to_string(i)},
                              {"connected", true},
                              {"deviceType", "Sonvera"}}));
  }
  open({devices, 4, true});
  // Remembers each tile by its first name, so that the same name can later be checked for the same
  // widget. The pointer for Device 5 must not be followed after the update, which frees that tile.
  std::map<std::string, TileView*> before;
  for (Gtk::Widget* w : layoutIn(root())->tiles()) {
    auto* t = dynamic_cast<TileView*>(w);
    before[t->accessibleNameText()] = t;
  }

  // The same devices as new records, one renamed, one gone, one new.
  DeviceList next;
  // Copies the contents into new objects, so the grid cannot match old and new by pointer. As the
  // renamed device must keep its tile as well, the name cannot be the key either.
  for (int i = 0; i < 30; ++i) next.push_back(record(*devices[i]));
  (*next[3])["name"] = "Renamed";
  // Devices 6 to 29 move up one place, which also checks that tiles are not matched by index:
  // Device 6 now stands at 5 and must keep its own tile.
  next.erase(next.begin() + 5);
  next.push_back(record({{"macAddress", "AA:00:00:00:02:00"}, {"name", "Newcomer"}, {"connected", false}}));
  bool goneFreed = false;
  // GObject calls this when the widget is disposed of. It tells a tile that was really destroyed
  // from one merely taken out of the layout.
  g_object_weak_ref(
      G_OBJECT(before["Device 5"]->gobj()), [](gpointer f, GObject*) { *static_cast<bool*>(f) = true; }, &goneFreed);
  // Read before the update, so that a higher count afterwards proves a new paint and not the
  // earlier one.
  const int renamedPaints = before["Device 3"]->paintCount();
  update({next, 4, true});

  ASSERT_TRUE(waitUntil("the renamed tile drawn again", [&] {
    auto* t = tileNamed(root(), "Renamed");
    return t && t->paintCount() > renamedPaints && drew(*t, "Renamed");
  }));
  EXPECT_EQ(tileNamed(root(), "Renamed"), before["Device 3"]) << "updated in place";
  for (int i = 0; i < 30; ++i) {
    if (i == 3 || i == 5) continue;
    const std::string name = "Device " + std::to_string(i);
    // Compares pointers: an equal-looking tile built anew would fail.
    EXPECT_EQ(tileNamed(root(), name), before[name]) << name;
  }
  EXPECT_TRUE(goneFreed);
  auto* newcomer = tileNamed(root(), "Newcomer");
  ASSERT_NE(newcomer, nullptr);
  // 30 devices less one gone plus one new make 30, and the add tile is the 31st. The newcomer is
  // therefore at 29, last of the devices and before the add tile.
  EXPECT_EQ(layoutIn(root())->tiles().size(), 31u);
  EXPECT_EQ(layoutIn(root())->tiles()[29], newcomer);
}

// A screen reader that read the grid and reads it again after an update
// that drops a tile (and its options button) finds the dropped tile's
// object defunct, no live tile listing it, and no complaint of the toolkit.
TEST_F(DevicesGridTest, ATileAnUpdateDropsLeavesNoLiveAccessibleBehind) {
  DeviceList devices;
  for (int i = 0; i < 6; ++i)
    devices.push_back(record({{"macAddress", "AA:00:00:00:03:0" + std::to_string(i)},
                              {"name", "Device " + std::to_string(i)},
                              {"connected", i % 2 == 0}}));
  open({devices, 4, true});
  TileView* gone = tileNamed(root(), "Device 2");
  ASSERT_NE(gone, nullptr);
  // Its button is made once the tile is drawn; the reader meets both.
  ASSERT_TRUE(waitUntil("the tile's options button", [&] { return buttonOf(*gone) != nullptr; }));
  // Holds its own reference, so the object can still be asked for its state after the tile is
  // destroyed. It is given back at the end of the test.
  AtkObject* goneAccessible = ATK_OBJECT(g_object_ref(gone->get_accessible()->gobj()));

  // The review before the update matters: GTK makes accessible objects on demand, and one nobody
  // has asked for could not be left behind.
  uitest::ScreenReader reader;
  const uitest::AccessibleReview before = reader.review(win->win.window);
  ASSERT_GT(before.objects, 12) << "six tiles with their buttons";
  ASSERT_TRUE(before.complaints.empty()) << before.complaints.front();

  // The list tells of the change: the tile's object leaves its place.
  using Told = std::vector<std::pair<guint, gpointer>>;
  Told removed, added;
  // Used again after the update, so the test also relies on the layout being kept and not built
  // anew.
  AtkObject* list = layoutIn(root())->get_accessible()->gobj();
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. It
  // captures nothing; the vector to fill comes in as the user data, the last argument.
  const auto tell = G_CALLBACK(+[](AtkObject*, guint index, gpointer child, gpointer out) {
    static_cast<Told*>(out)->emplace_back(index, child);
  });
  const gulong watch[] = {g_signal_connect(list, "children-changed::remove", tell, &removed),
                          g_signal_connect(list, "children-changed::add", tell, &added)};

  DeviceList next;
  for (int i = 0; i < 6; ++i)
    if (i != 2) next.push_back(record(*devices[i]));
  update({next, 4, true});
  ASSERT_TRUE(waitUntil("the tile gone", [&] { return tileNamed(root(), "Device 2") == nullptr; }));
  // The handlers write into local vectors, so they are taken off before those go, and before later
  // changes could add to the counts.
  for (gulong w : watch) g_signal_handler_disconnect(list, w);
  // Index 2 is the place Device 2 had before the update; both the place and the object must be
  // right.
  EXPECT_NE(std::find(removed.begin(), removed.end(), std::make_pair(2u, gpointer(goneAccessible))), removed.end())
      << removed.size() << " removals told";
  // A kept tile may be told as removed and added again, which cancels out. The net must be one
  // removal, or a reader that keeps count would end up with a wrong number of children.
  EXPECT_EQ(removed.size(), added.size() + 1) << "what was told comes to the count";
  // Five devices and the add tile.
  EXPECT_EQ(atk_object_get_n_accessible_children(list), 6);

  const uitest::AccessibleReview after = reader.review(win->win.window);
  EXPECT_TRUE(after.stale.empty()) << after.stale.front();
  EXPECT_TRUE(after.complaints.empty()) << after.complaints.size() << ", first: " << after.complaints.front();
  // Returns a new reference, released below.
  AtkStateSet* states = atk_object_ref_state_set(goneAccessible);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT)) << "the dropped tile's object";
  g_object_unref(states);
  g_object_unref(goneAccessible);
}

// A grid is destroyed by the state that owns it while it is still shown
// (a page left, a view switched); its input window must go with it, or the
// window catches the pointer over what shows next and hands its events to
// a freed widget.
TEST(TileLayoutTest, ALayoutDestroyedWhileShownLeavesNoWindowBehind) {
  Gtk::Window window;
  window.set_default_size(300, 200);
  // The box belongs to the window, while the layout below belongs to the unique_ptr. That is what
  // lets the test destroy the layout while it is still packed and shown.
  auto* box = Gtk::manage(new Gtk::Box);
  window.add(*box);
  window.show_all();
  // The window's GdkWindow, taken next, exists once it has been mapped.
  ASSERT_TRUE(uitest::runUntil([&] { return window.get_mapped(); }));
  GdkWindow* top = window.get_window()->gobj();
  // Counts against what is already there, so the check does not depend on a number of child
  // windows. The peeked list belongs to GDK and is not freed here.
  const guint before = g_list_length(gdk_window_peek_children(top));

  auto layout = std::make_unique<TileLayout>();
  box->pack_start(*layout, Gtk::PACK_EXPAND_WIDGET);
  layout->show();
  ASSERT_TRUE(uitest::runUntil([&] { return layout->get_mapped(); }));
  ASSERT_EQ(g_list_length(gdk_window_peek_children(top)), before + 1) << "the layout's input window";

  // Destroyed with no hide() or remove() before it, so the destructor itself has to take the input
  // window away.
  layout.reset();
  EXPECT_EQ(g_list_length(gdk_window_peek_children(top)), before);
}

TEST_F(DevicesGridTest, ATileFocusedFromTheKeyboardScrollsIntoViewAndGetsItsButton) {
  DeviceList devices;
  for (int i = 0; i < 30; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "AA:00:00:00:03:%02d", i);
    devices.push_back(record({{"macAddress", mac}, {"name", "Unit " + std::to_string(i)}, {"connected", true}}));
  }
  // Thirty tiles at four to a row make eight rows, far more than 400 pixels hold. Unit 29 is in
  // the last of them.
  open({devices, 4, false}, 800, 400);
  Gtk::ScrolledWindow* scrolled = nullptr;
  for (Gtk::Widget* w : shownWidgets(root()))
    if (!scrolled) scrolled = dynamic_cast<Gtk::ScrolledWindow*>(w);
  ASSERT_NE(scrolled, nullptr);
  auto* last = tileNamed(root(), "Unit 29");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->paintCount(), 0) << "out of view, not drawn";
  // A tile gets its options button when it is drawn, so one out of view has none yet.
  EXPECT_EQ(last->button(), nullptr);
  // Focus alone must set off the rest: the scroll brings the tile into view, the paint follows,
  // and with it the button that Tab goes to next.
  last->grab_focus();
  ASSERT_TRUE(waitUntil("the tile scrolled into view and drawn", [&] { return last->paintCount() > 0; }));
  EXPECT_GT(scrolled->get_vadjustment()->get_value(), 0);
  Gtk::Button* options = buttonOf(*last);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options, moveFocus(win->win.window, Gtk::DIR_TAB_FORWARD)) << "its own button follows the tile";
}

TEST_F(DevicesGridTest, TapsOpenTheConfigurationAndTheSettingsIconTheOptions) {
  DeviceList devices{streamerOne(), zeta(), alpha()};
  open({devices});
  auto* z = tileNamed(root(), "zeta");
  ASSERT_NE(z, nullptr);
  clickAt(*z, 2, 2);
  ASSERT_TRUE(waitUntil("the configuration opened", [&] { return !calls.events.empty(); }));
  EXPECT_EQ(calls.events, std::vector<std::string>{"open AA:00:00:00:00:01 zeta"});
  // The very record that was passed in, not a copy of it.
  EXPECT_EQ(calls.lastRecord, devices[1]);

  calls.events.clear();
  Gtk::Button* options = buttonOf(*z);
  ASSERT_NE(options, nullptr);
  click(*options);
  // The index is the device's place in the list, where zeta is second. The whole log is compared,
  // so a click on the button must not also open the configuration of the tile under it.
  EXPECT_EQ(calls.events, std::vector<std::string>{"options 1"});
  EXPECT_EQ(calls.lastRecord, devices[1]);

  // From the keyboard: Enter taps, the Menu key (or Shift+F10) opens the
  // options.
  calls.events.clear();
  // The events are compared after both keys, so each must cause exactly one call and in this
  // order.
  pressKey(*z, GDK_KEY_Return);
  gboolean handled = FALSE;
  g_signal_emit_by_name(z->gobj(), "popup-menu", &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(calls.events, (std::vector<std::string>{"open AA:00:00:00:00:01 zeta", "options 1"}));

  // A long press on a grid tile does nothing, and is no tap either.
  calls.events.clear();
  sendButton(*z, GDK_BUTTON_PRESS, 5, 5);
  // 300 ms is well past the 60 ms set for a long press, so the gesture has been recognised before
  // the button is released.
  runFor(300);
  sendButton(*z, GDK_BUTTON_RELEASE, 5, 5);
  pump();
  EXPECT_TRUE(calls.events.empty());
}

TEST_F(DevicesGridTest, GroupViewHasNoSettingsButLongPressOnARowOpensTheOptions) {
  DeviceList devices{streamerOne(), zeta()};
  // The list comes last on purpose: its window stays open after the loop and is the one used for
  // the long press.
  for (int view : {0, 1}) {
    SCOPED_TRACE(view);
    open({devices, 3, false, true, view});
    // Looks for any button in the page, not just those of the named tile.
    for (Gtk::Widget* w : shownWidgets(root())) EXPECT_EQ(dynamic_cast<Gtk::Button*>(w), nullptr);
    EXPECT_FALSE(tileNamed(root(), "zeta")->wantsButton());
    EXPECT_EQ(tileNamed(root(), "zeta")->button(), nullptr);
  }
  auto* row = tileNamed<DeviceListRow>(root(), "zeta");
  ASSERT_NE(row, nullptr);
  calls.events.clear();
  sendButton(*row, GDK_BUTTON_PRESS, 5, 5);
  // The options must open while the button is still held down; the release comes afterwards.
  ASSERT_TRUE(waitUntil("the options opened", [&] { return !calls.events.empty(); }));
  sendButton(*row, GDK_BUTTON_RELEASE, 5, 5);
  pump();
  // Exactly one event: the release after a long press must not count as a tap and open the
  // configuration too.
  EXPECT_EQ(calls.events, std::vector<std::string>{"options 1"});
}

// What a screen reader hears of each tile, in both languages: the name,
// what else the face shows, and whose options the button opens.
TEST_F(DevicesGridTest, TilesTellTheirStateToScreenReaders) {
  struct Case {
    const char* lang;
    int view;
    const char* name;
    const char* description;
    const char* button;  // empty: none
  };
  const Case cases[] = {
      {"en", 0, "zeta", "group Living room", "Device options: zeta"},
      // A reader drops a description its name holds: the group is said as one.
      {"en", 0, "Shop window", "group Shop", "Device options: Shop window"},
      {"en", 0, "Alpha", "offline", "Device options: Alpha"},
      {"en", 0, "Streamer One", "", "Device options: Streamer One"},
      {"en", 0, "Add streamer", "1 of 3", ""},
      {"en", 1, "zeta", "ID: AA:00:00:00:00:01", "Device options: zeta"},
      {"en", 1, "Alpha", "ID: AA:00:00:00:00:02, offline", "Device options: Alpha"},
      {"en", 1, "Add streamer", "1 of 3", ""},
      {"pl", 0, "zeta", "grupa Living room", "Opcje urządzenia: zeta"},
      {"pl", 0, "Shop window", "grupa Shop", "Opcje urządzenia: Shop window"},
      {"pl", 0, "Alpha", "offline", "Opcje urządzenia: Alpha"},
      {"pl", 0, "Dodaj streamer", "1 z 3", ""},
      {"pl", 1, "Alpha", "ID: AA:00:00:00:00:02, offline", "Opcje urządzenia: Alpha"},
  };
  // Start values that match no case, so the first one loads its language and opens a window. The
  // cases are sorted by language and view, which keeps this to four windows for thirteen cases; a
  // case added out of order still works but opens another.
  std::string lang;
  int view = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.view) + " " + c.name);
    if (lang != c.lang || view != c.view) {
      lang = c.lang;
      view = c.view;
      // Loaded before the window is opened, so the tiles are built with the texts of this
      // language.
      runSync(AppTranslations::load(lang));
      const DeviceRecordPtr shopWindow = record({{"macAddress", "AA:00:00:00:00:03"},
                                                 {"name", "Shop window"},
                                                 {"group", "Shop"},
                                                 {"connected", true},
                                                 {"deviceType", "Sonvera"}});
      open({{streamerOne(), zeta(), alpha(), shopWindow}, 3, true, false, view});
    }
    // TileView and not the default type, because the add tile is among the cases.
    TileView* t = tileNamed<TileView>(root(), c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->get_accessible()->get_description()), c.description);
    if (*c.button) {
      ASSERT_TRUE(waitUntil("the tile's button", [&] { return buttonOf(*t) != nullptr; }));
      EXPECT_EQ(accessibleName(*buttonOf(*t)), c.button);
    } else {
      // Asks whether a button is wanted at all; a missing one could just mean that it has not been
      // made yet.
      EXPECT_FALSE(t->wantsButton());
    }
  }
}

// Tab visits each tile and then its own button, in the tiles' order.
TEST_F(DevicesGridTest, TabGoesFromEachTileToItsOwnButton) {
  runSync(AppTranslations::load("en"));
  open({{streamerOne(), zeta(), alpha()}, 3, true});
  activate(win->win.window);
  tileNamed(root(), "Streamer One")->grab_focus();
  std::vector<std::string> order{accessibleName(*win->win.window.get_focus())};
  // Three devices with a button each and the add tile make seven stops. The first is already in
  // the list, so six moves reach the end.
  for (int i = 0; i < 6; ++i) {
    Gtk::Widget* f = moveFocus(win->win.window, Gtk::DIR_TAB_FORWARD);
    order.push_back(f ? accessibleName(*f) : "(nothing)");
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"Streamer One", "Device options: Streamer One", "zeta", "Device options: zeta",
                                      "Alpha", "Device options: Alpha", "Add streamer"}));
  // And back.
  EXPECT_EQ(accessibleName(*moveFocus(win->win.window, Gtk::DIR_TAB_BACKWARD)), "Device options: Alpha");
}

// A screen reader (or a switch) clicks a tile through its action and does
// what a click does; a device tile's options button is the tile's child.
TEST_F(DevicesGridTest, EveryTileClicksThroughItsActionAndHoldsItsOptionsButton) {
  runSync(AppTranslations::load("en"));
  struct Case {
    int view;
    const char* name;
    const char* event;   // empty: the upgrade popup opens
    const char* button;  // empty: none
  };
  const Case cases[] = {
      {0, "zeta", "open AA:00:00:00:00:01 zeta", "Device options: zeta"},
      {1, "zeta", "open AA:00:00:00:00:01 zeta", "Device options: zeta"},
      {0, "Add streamer", "", ""},
      {1, "Add streamer", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.view) + " " + c.name);
    // One streamer of one allowed: the add tile offers the upgrade.
    open({{streamerOne(), zeta(), alpha()}, 3, true, false, c.view, 1});
    calls.events.clear();
    // Found as TileView, which covers grid tiles, rows and the add tile.
    TileView* t = tileNamed<TileView>(root(), c.name);
    ASSERT_NE(t, nullptr);
    AtkObject* acc = t->get_accessible()->gobj();
    ASSERT_TRUE(ATK_IS_ACTION(acc));
    ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(acc)), 1);
    EXPECT_STREQ(atk_action_get_name(ATK_ACTION(acc), 0), "click");

    // One child, the options button, or none for the add tile. The button is there because open()
    // has waited for the tiles to be painted.
    ASSERT_EQ(atk_object_get_n_accessible_children(acc), *c.button ? 1 : 0);
    if (*c.button) {
      // A new reference, given back at the end of the block.
      AtkObject* button = atk_object_ref_accessible_child(acc, 0);
      ASSERT_NE(button, nullptr);
      EXPECT_STREQ(atk_object_get_name(button), c.button);
      EXPECT_EQ(atk_object_get_role(button), ATK_ROLE_PUSH_BUTTON);
      // The link must hold from both ends: the tile lists the button, and the button names the
      // tile as its parent and 0 as its place. A reader walks the tree both ways.
      EXPECT_EQ(atk_object_get_parent(button), acc);
      EXPECT_EQ(atk_object_get_index_in_parent(button), 0);
      g_object_unref(button);
    }

    // The result says that the action was accepted; its effect may come later and is waited for.
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(acc), 0));
    if (*c.event) {
      ASSERT_TRUE(waitUntil("the tile's tap", [&] { return !calls.events.empty(); }));
      EXPECT_EQ(calls.events, std::vector<std::string>{c.event});
    } else {
      ASSERT_TRUE(waitUntil("the upgrade popup", [&] { return win->nav.dialogs().openCount() == 1; }));
      // The popup opens in place of a callback, so the log stays empty.
      EXPECT_TRUE(calls.events.empty());
      win->nav.dialogs().closeAll();
    }
  }
}

TEST_F(DevicesGridTest, RibbonIsDrawnAtTheRightEdgeInsideTheRoundedTile) {
  open({{zeta(), alpha()}, 3, false});
  // Cairo stores an ARGB32 pixel as one 32-bit number in the machine's byte order, so on a
  // little-endian machine the bytes run blue, green, red, alpha; hence the indexes 2, 1, 0, 3. The
  // surface must be flushed before its memory is read directly.
  auto pixel = [](const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
    s->flush();
    const unsigned char* p = s->get_data() + y * s->get_stride() + x * 4;
    return std::array<int, 4>{p[2], p[1], p[0], p[3]};  // r, g, b, a (premultiplied)
  };
  // Draws the tile on a surface of its own that starts fully transparent, so alpha 0 afterwards
  // means that the tile painted nothing there.
  auto render = [](TileView& t) {
    auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, t.get_allocated_width(), t.get_allocated_height());
    auto cr = Cairo::Context::create(s);
    gtk_widget_draw(GTK_WIDGET(t.gobj()), cr->cobj());
    return s;
  };
  auto* z = tileNamed(root(), "zeta");
  auto* a = tileNamed(root(), "Alpha");
  ASSERT_TRUE(z && a);
  // One width serves both tiles, as tiles of a grid have the same size.
  const int w = z->get_allocated_width();
  auto zs = render(*z), as = render(*a);
  // Where the turned band meets the right edge.
  const int x = w - 3, y = static_cast<int>(0.15625 * w + 0.15 * w) - 3;
  // For a tile 200 wide the point is x = 197 and y = 61 - 3 = 58, since 0.15625 * 200 + 0.15 * 200
  // = 61.25 is cut to 61. Little red and much blue there mean the band.
  auto onBand = pixel(zs, x, y);
  EXPECT_LT(onBand[0], 60);
  EXPECT_GT(onBand[2], 180);
  EXPECT_NE(pixel(as, x, y), onBand) << "no ribbon without a group";
  // The corners at both sides stay transparent, the right one although the ribbon is close to it,
  // while the middle of the top edge is fully opaque five pixels down.
  for (auto& s : {zs, as}) {
    EXPECT_EQ(pixel(s, 0, 0)[3], 0) << "rounded corner";
    EXPECT_EQ(pixel(s, w - 1, 0)[3], 0) << "rounded corner";
    EXPECT_EQ(pixel(s, w / 2, 5)[3], 255);
  }
}

TEST(DeviceFaces, PicturesIconsAndRibbonTexts) {
  struct Case {
    ordered_json record;
    std::string picture;
    DeviceIcon icon;
  };
  // The type decides before the service: "player" counts where no type is given, but under the
  // type "Other" it is ignored. The picture does not depend on the connection, while the
  // streamer's and the player's icons do. An empty record gets an icon of its own. The streamer's
  // icon size is 35 * 4 / 3, about 46.67.
  const std::vector<Case> cases = {
      {{{"deviceType", "SonveraStreamer"}, {"connected", true}},
       "assets/images/sv_streamer.png",
       {"assets/images/streamer_active.svg", 35 * 4.0 / 3}},
      {{{"deviceType", "SonveraStreamer"}, {"connected", false}},
       "assets/images/sv_streamer.png",
       {"assets/images/streamer_inactive.svg", 35 * 4.0 / 3}},
      {{{"service", "player"}, {"connected", true}},
       "assets/images/sv_player.png",
       {"assets/images/player_active.svg", 10}},
      {{{"service", "player"}}, "assets/images/sv_player.png", {"assets/images/sonvera_player_hollow.svg", 35}},
      {{{"deviceType", "Sonvera"}, {"service", "box-mini"}},
       "assets/images/sv_mini_kwadrat.png",
       {"assets/images/sonvera_active.svg", 35}},
      {ordered_json::object(), "assets/images/sonvera_w_kwadracie.png", {"assets/images/single-device.svg", 35}},
      {{{"deviceType", "Other"}, {"service", "player"}, {"connected", true}},
       "assets/images/sonvera_w_kwadracie.png",
       {"assets/images/sonvera_active.svg", 35}},
      {{{"deviceType", "Other"}}, "assets/images/sonvera_w_kwadracie.png", {"assets/images/sonvera_inactive.svg", 35}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump());
    // The record is read once into a face, and both the picture and the icon are chosen from that.
    const DeviceFace f = deviceFaceOf(c.record);
    EXPECT_EQ(devicePictureFor(f), c.picture);
    EXPECT_EQ(deviceIconFor(f).asset, c.icon.asset);
    EXPECT_NEAR(deviceIconFor(f).size, c.icon.size, 0.01);
  }
  // Up to 14 characters are kept whole. A longer text is cut to its first 11 and three dots, 14
  // again: "Fifteen chars!!" has 15 and becomes "Fifteen cha...".
  EXPECT_EQ(ribbonTextFor("Fourteen chars"), "Fourteen chars");
  EXPECT_EQ(ribbonTextFor("Fifteen chars!!"), "Fifteen cha...");
  // Characters, not bytes.
  EXPECT_EQ(ribbonTextFor("Łazienka górna"), "Łazienka górna");
  // 15 characters, so it is cut after the 11th, the "ó". Ł and ó take two bytes each in UTF-8, so
  // counting bytes would cut earlier and could split a letter.
  EXPECT_EQ(ribbonTextFor("Łazienka górnaX"), "Łazienka gó...");
}

}  // namespace
