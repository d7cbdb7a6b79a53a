// A page that hosts one stateful part the way the device list hosts the
// grids: a PageHost kept by the page, inside the page's scroll area, handed
// new inputs with update().
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog_host.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/page.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/tile_view.hpp"

namespace sv::uitest {

class PartHostPage : public ui::Page {
 public:
  explicit PartHostPage(std::function<std::unique_ptr<ui::Page>()> first) : first(std::move(first)) {}
  std::unique_ptr<ui::State> createState() override;
  std::function<std::unique_ptr<ui::Page>()> first;
};

class PartHostState : public ui::StateOf<PartHostPage> {
 public:
  void initState() override { part.mount(widget().first(), context()); }
  Gtk::Widget* build() override {
    auto& area = scrollArea("part");
    area.setContent(reuse(part.widget()));
    return &area;
  }
  void dispose() override { part.unmount(); }
  ui::PageHost part;
};

inline std::unique_ptr<ui::State> PartHostPage::createState() { return std::make_unique<PartHostState>(); }

// A window with a navigator whose only page hosts the part.
struct PartWindow {
  explicit PartWindow(std::function<std::unique_ptr<ui::Page>()> first, int width = 800, int height = 600)
      : win(width, height),
        nav(ui::RouteTable{{"/", [first](const ui::RouteArgs&) { return std::make_unique<PartHostPage>(first); }}}) {
    nav.setAnimationsEnabled(false);
    win.window.add(nav.widget());
    win.window.show_all();
    nav.start();
  }
  ~PartWindow() {
    nav.dialogs().closeAll();
    pump();
    win.window.remove();
  }
  PartHostState& host() { return *static_cast<PartHostState*>(nav.top()->state()); }
  ui::State* partState() { return host().part.state(); }
  Gtk::Widget& root() { return nav.widget(); }
  void update(std::unique_ptr<ui::Page> page) { host().part.update(std::move(page)); }

  TestWindow win;
  ui::Navigator nav;
};

// A primary-button press or release at (x, y) of a tile, delivered to the
// input window of the layout that holds it, as the display would.
inline void sendButton(TileView& tile, GdkEventType type, double x, double y) {
  auto* layout = dynamic_cast<TileLayout*>(tile.get_parent());
  ASSERT_NE(layout, nullptr);
  ASSERT_TRUE(runUntil([&] { return layout->get_mapped() && tile.get_allocated_width() > 1; }));
  GdkWindow* win = inputWindowOf(*layout);
  ASSERT_NE(win, nullptr);
  const Gtk::Allocation t = tile.get_allocation(), l = layout->get_allocation();
  GdkEvent* ev = gdk_event_new(type);
  ev->button.window = GDK_WINDOW(g_object_ref(win));
  ev->button.button = 1;
  ev->button.x = x + t.get_x() - l.get_x();
  ev->button.y = y + t.get_y() - l.get_y();
  ev->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// A click: a press and a release at (x, y) of the tile.
inline void clickAt(TileView& tile, double x, double y) {
  sendButton(tile, GDK_BUTTON_PRESS, x, y);
  sendButton(tile, GDK_BUTTON_RELEASE, x, y);
}

// The tile's button, once the tile has been drawn and the button made.
inline Gtk::Button* buttonOf(TileView& tile) {
  runUntil([&] { return tile.button() != nullptr; });
  return tile.button();
}

}  // namespace sv::uitest
