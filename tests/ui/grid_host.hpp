// A page that hosts one stateful part the way the device list hosts the
// grids: a PageHost kept by the page, inside the page's scroll area, handed
// new inputs with update().
#pragma once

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

}  // namespace sv::uitest
