// A benchmark's window: 1280 × 800 with a navigator over `routes` as its
// content, page changes not animated. Showing it is the bench's own step.
#pragma once

#include <gtkmm.h>

#include <utility>

#include "platform/ui/navigator.hpp"

namespace bench {

struct BenchWindow {
  explicit BenchWindow(sv::ui::RouteTable routes) : nav(std::move(routes)) {
    window.set_default_size(1280, 800);
    nav.setAnimationsEnabled(false);
    window.add(nav.widget());
  }

  Gtk::Window window;
  sv::ui::Navigator nav;
};

}  // namespace bench
