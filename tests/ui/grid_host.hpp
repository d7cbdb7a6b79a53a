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

// A primary-button press or release on a tile's own input window at (x, y),
// for presses held (long presses) or placed (a part of the tile).
inline void sendButton(Gtk::EventBox& tile, GdkEventType type, double x, double y) {
  GdkWindow* win = tile.get_window() ? tile.get_window()->gobj() : nullptr;
  ASSERT_NE(win, nullptr);
  for (GList* k = gdk_window_peek_children(win); k; k = k->next) {
    gpointer user = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(k->data), &user);
    if (user == tile.gobj()) win = GDK_WINDOW(k->data);
  }
  GdkEvent* ev = gdk_event_new(type);
  ev->button.window = GDK_WINDOW(g_object_ref(win));
  ev->button.button = 1;
  ev->button.x = x;
  ev->button.y = y;
  ev->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// A click: a press and a release at (x, y).
inline void clickAt(Gtk::EventBox& tile, double x, double y) {
  sendButton(tile, GDK_BUTTON_PRESS, x, y);
  sendButton(tile, GDK_BUTTON_RELEASE, x, y);
}

}  // namespace sv::uitest
