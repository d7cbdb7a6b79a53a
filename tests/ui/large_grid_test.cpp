// The dashboard of a large account against the fake backend: its device
// grid makes tiles only near the view, yet every device is reached by Tab
// and counted by a screen reader, and a live update of one device leaves
// the focus, the scroll position and the other tiles where they were.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "pages/config_page.hpp"
#include "ui/dashboard_session.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/device_list.hpp"
#include "widgets/device_tiles.hpp"
#include "widgets/tile_view.hpp"

namespace sv {
namespace {

using test::DashboardSession;

constexpr int kDevices = 2000;

class LargeGridTest : public DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    if (IsSkipped()) return;
    auto& state = backend->state();
    state.accounts[0]["limits"] = {{"streamer_devices", kDevices}, {"basic_devices", kDevices}};
    state.devices = nlohmann::json::array();
    state.groups = nlohmann::json::array();
    for (int i = 0; i < kDevices; ++i) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i / 256, i % 256);
      state.devices.push_back({{"macAddress", mac},
                               {"name", "Speaker " + std::to_string(1000 + i)},
                               {"deviceType", "Sonvera"},
                               {"connected", true}});
    }
  }

  void openDashboard() {
    openDashboardWith("sess-A", std::nullopt, [&] {
      return list() && list()->devices().size() == std::size_t(kDevices) && backend->wsOpenCount() == 1 && layout() &&
             layout()->get_allocated_height() > 1;
    });
    ASSERT_NE(layout(), nullptr);
  }

  TileLayout* layout() {
    auto* l = list();
    if (!l) return nullptr;
    for (Gtk::Widget* w : uitest::shownWidgets(l->gridScroller()))
      if (auto* t = dynamic_cast<TileLayout*>(w)) return t;
    return nullptr;
  }
  Gtk::Window& window() { return *dynamic_cast<Gtk::Window*>(root().get_toplevel()); }
  Glib::RefPtr<Gtk::Adjustment> scroll() { return list()->gridScroller().get_vadjustment(); }

  // Whether `w` lies wholly inside the grid's scroll area.
  bool inView(Gtk::Widget& w) {
    Gtk::ScrolledWindow& area = list()->gridScroller();
    int x = 0, y = 0;
    if (!w.translate_coordinates(area, 0, 0, x, y)) return false;
    return y >= 0 && y + w.get_allocated_height() <= area.get_allocated_height();
  }
  static std::string nameOf(const DeviceRecordPtr& r) { return r->value("name", ""); }
  static std::string nameOf(AtkObject* accessible) {
    const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
    return name ? name : "";
  }
  AtkObject* gridAccessible() { return gtk_widget_get_accessible(GTK_WIDGET(layout()->gobj())); }
};

TEST_F(LargeGridTest, TabFromTheFirstTileReachesTheLastAndEachIsNamedAndInView) {
  openDashboard();
  TileLayout& grid = *layout();
  const DeviceList devices = list()->devices();
  // Every device and the add tile are items; only those near the view have
  // a tile, and a screen reader still counts them all.
  EXPECT_EQ(grid.itemCount(), std::size_t(kDevices) + 1);
  EXPECT_LT(grid.tiles().size(), std::size_t(kDevices) / 4);
  AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(grid.gobj()));
  EXPECT_EQ(atk_object_get_n_accessible_children(acc), kDevices + 1);
  AtkObject* lastDevice = atk_object_ref_accessible_child(acc, atk_object_get_n_accessible_children(acc) - 2);
  ASSERT_NE(lastDevice, nullptr);
  const char* lastName = atk_object_get_name(lastDevice);
  EXPECT_EQ(std::string(lastName ? lastName : ""), nameOf(devices.back()))
      << "asked for, the far tile is made and named";
  EXPECT_EQ(atk_object_get_index_in_parent(lastDevice), atk_object_get_n_accessible_children(acc) - 2);
  g_object_unref(lastDevice);

  uitest::activate(window());
  grid.runTile(0)->grab_focus();
  ASSERT_TRUE(uitest::waitUntil("the first tile focused", [&] { return grid.runTile(0)->has_focus(); }));
  std::size_t next = 1;  // the device whose tile the keyboard reaches next
  std::set<const Gtk::Widget*> buttons;
  for (int step = 0; step < 3 * kDevices && next < devices.size(); ++step) {
    Gtk::Widget* focus = uitest::moveFocus(window(), Gtk::DIR_TAB_FORWARD);
    ASSERT_NE(focus, nullptr) << "the focus left the grid after " << next << " devices";
    auto* tile = dynamic_cast<DeviceTile*>(focus);
    if (!tile) {
      // A tile's own button comes between two tiles, named after its tile.
      ASSERT_NE(dynamic_cast<Gtk::Button*>(focus), nullptr);
      EXPECT_TRUE(buttons.insert(focus).second) << "a button reached twice";
      continue;
    }
    ASSERT_EQ(tile->accessibleNameText(), nameOf(devices[next])) << "Tab skipped or repeated a device";
    ++next;
    // Now and then the loop runs: the tile reached stays in view, drawn.
    if (next % 400 == 0 || next == devices.size()) {
      ASSERT_TRUE(
          uitest::waitUntil("the focused tile drawn in view", [&] { return tile->paintCount() > 0 && inView(*tile); }));
      EXPECT_LT(grid.tiles().size(), std::size_t(kDevices) / 4) << "tiles far out of view are let go";
    }
  }
  EXPECT_EQ(next, devices.size());
  Gtk::Widget* after = uitest::moveFocus(window(), Gtk::DIR_TAB_FORWARD);
  if (after && dynamic_cast<Gtk::Button*>(after)) after = uitest::moveFocus(window(), Gtk::DIR_TAB_FORWARD);
  EXPECT_NE(dynamic_cast<AddStreamerTile*>(after), nullptr) << "the add tile ends the grid";
  // And back: Shift+Tab from the add tile lands on the last device's button.
  Gtk::Widget* back = uitest::moveFocus(window(), Gtk::DIR_TAB_BACKWARD);
  ASSERT_NE(dynamic_cast<Gtk::Button*>(back), nullptr);
  auto* lastTile = dynamic_cast<DeviceTile*>(uitest::moveFocus(window(), Gtk::DIR_TAB_BACKWARD));
  ASSERT_NE(lastTile, nullptr);
  EXPECT_EQ(lastTile->accessibleNameText(), nameOf(devices.back()));
}

TEST_F(LargeGridTest, ALiveUpdateOfOneDeviceKeepsFocusScrollAndTheOtherTiles) {
  openDashboard();
  TileLayout& grid = *layout();
  auto adjustment = scroll();
  ASSERT_TRUE(uitest::waitUntil("the grid scrolls", [&] { return adjustment->get_upper() > 20000; }));
  adjustment->set_value(adjustment->get_upper() * 0.4);
  const double offset = adjustment->get_value();
  // The tile in the middle of the view, once made and drawn there.
  DeviceTile* focused = nullptr;
  ASSERT_TRUE(uitest::waitUntil("tiles made in view", [&] {
    for (TileView* t : grid.tiles())
      if (auto* d = dynamic_cast<DeviceTile*>(t); d && d->paintCount() > 0 && inView(*d)) focused = d;
    return focused != nullptr;
  }));
  uitest::activate(window());
  focused->grab_focus();
  ASSERT_TRUE(uitest::waitUntil("the tile focused", [&] { return focused->has_focus(); }));
  const std::vector<TileView*> before = grid.tiles();
  const std::string mac = focused->face().mac;
  const std::string renamed = focused->face().name + " renamed";  // sorts where it was

  for (auto& d : backend->state().devices)
    if (d["macAddress"] == mac) d["name"] = renamed;
  push({{"event", "DEVICE_MODIFIED"}, {"source", "sess-B"}});
  advance(500);
  runUntil([&] { return focused->accessibleNameText() == renamed; });
  uitest::pump();
  EXPECT_EQ(focused->accessibleNameText(), renamed);
  EXPECT_EQ(window().get_focus(), focused) << "the focus stays on the renamed device";
  EXPECT_DOUBLE_EQ(adjustment->get_value(), offset);
  EXPECT_EQ(grid.tiles(), before) << "no tile was made anew or let go for one device";
}

// A screen reader's list of the grid: one child per item whatever the
// scrolling made or let go, each index naming its own device, and the
// objects it was handed staying whole and naming theirs.
TEST_F(LargeGridTest, ScrollingChangesNeitherTheCountNorWhatAnIndexNames) {
  openDashboard();
  TileLayout& grid = *layout();
  const DeviceList devices = list()->devices();
  uitest::ToolkitComplaints complaints;
  AtkObject* acc = gridAccessible();
  ASSERT_EQ(atk_object_get_n_accessible_children(acc), kDevices + 1);
  // In view, far below, and the last device.
  const std::array<gint, 3> probes{3, kDevices / 2, kDevices - 1};
  std::array<AtkObject*, 3> held{};
  for (std::size_t p = 0; p < probes.size(); ++p) {
    held[p] = atk_object_ref_accessible_child(acc, probes[p]);
    ASSERT_EQ(nameOf(held[p]), nameOf(devices[std::size_t(probes[p])]));
  }
  auto adjustment = scroll();
  ASSERT_TRUE(uitest::waitUntil("the grid scrolls", [&] { return adjustment->get_upper() > 20000; }));
  for (double at : {0.5, 0.97, 0.0}) {
    SCOPED_TRACE(at);
    adjustment->set_value(adjustment->get_upper() * at);
    // The tiles in view drawn with their buttons, those far away let go.
    ASSERT_TRUE(uitest::waitUntil("the view's tiles drawn with their buttons", [&] {
      bool drawn = false;
      for (TileView* t : grid.tiles())
        if (auto* d = dynamic_cast<DeviceTile*>(t); d && d->button() && inView(*d)) drawn = true;
      std::size_t farAway = 0;
      for (gint p : probes)
        if (!grid.run()[std::size_t(p)]) ++farAway;
      return drawn && farAway >= 2;
    }));
    EXPECT_EQ(atk_object_get_n_accessible_children(acc), kDevices + 1);
    for (std::size_t p = 0; p < probes.size(); ++p) {
      AtkObject* now = atk_object_ref_accessible_child(acc, probes[p]);
      EXPECT_EQ(now, held[p]) << "index " << probes[p] << " is the same object";
      EXPECT_EQ(nameOf(now), nameOf(devices[std::size_t(probes[p])]));
      if (now) g_object_unref(now);
      EXPECT_EQ(nameOf(held[p]), nameOf(devices[std::size_t(probes[p])]));
      EXPECT_EQ(atk_object_get_index_in_parent(held[p]), probes[p]);
      EXPECT_EQ(atk_object_get_parent(held[p]), acc);
      AtkStateSet* states = atk_object_ref_state_set(held[p]);
      EXPECT_FALSE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT)) << "index " << probes[p];
      g_object_unref(states);
    }
  }
  // Every index names its own item, and knows its place.
  const gint count = atk_object_get_n_accessible_children(acc);
  int wrong = 0;
  for (gint i = 0; i < count; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(acc, i);
    const std::string expected = i < kDevices ? nameOf(devices[std::size_t(i)]) : "Add streamer";
    if (nameOf(child) != expected || atk_object_get_index_in_parent(child) != i) ++wrong;
    if (child) g_object_unref(child);
  }
  EXPECT_EQ(wrong, 0) << "of " << count;
  for (AtkObject* o : held) g_object_unref(o);
  const std::vector<std::string> said = complaints.take();
  EXPECT_TRUE(said.empty()) << said.front();
}

// A screen reader's click, or a switch, on a tile far out of view opens
// that device's page; on the add tile it starts adding a streamer.
TEST_F(LargeGridTest, ATilesActionDoesWhatItsClickDoes) {
  openDashboard();
  TileLayout& grid = *layout();
  const DeviceList devices = list()->devices();
  AtkObject* acc = gridAccessible();
  const std::size_t far = kDevices - 7;
  ASSERT_EQ(grid.run()[far], nullptr) << "no tile made for it yet";

  AtkObject* add = atk_object_ref_accessible_child(acc, kDevices);
  ASSERT_TRUE(add && ATK_IS_ACTION(add));
  EXPECT_EQ(nameOf(add), "Add streamer");
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(add)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(add), 0), "click");
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(add), 0));
  g_object_unref(add);
  // The launch address is read from the key store first.
  runUntil([&] { return uitest::findButton(root(), "Copy URL") != nullptr; });
  ASSERT_EQ(nav().dialogs().openCount(), 1u);
  nav().dialogs().closeAll();
  runUntil([&] { return nav().dialogs().openCount() == 0; });

  AtkObject* tile = atk_object_ref_accessible_child(acc, gint(far));
  ASSERT_TRUE(tile && ATK_IS_ACTION(tile));
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(tile)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(tile), 0), "click");
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(tile), 0));
  g_object_unref(tile);
  runUntil([&] { return isTop<ConfigPage>(); });
  ASSERT_TRUE(isTop<ConfigPage>());
  EXPECT_EQ(top<ConfigPage>()->macAddress, devices[far]->value("macAddress", ""));
}

}  // namespace
}  // namespace sv
