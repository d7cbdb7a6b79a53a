// A benchmark's toolkit and window: GTK started with the bundle's assets
// and theme, and a 1280 × 800 window with a navigator over `routes` as its
// content, page changes not animated. Showing it is the bench's own step.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/assets.hpp"
#include "platform/malloc_tuning.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/theme.hpp"

namespace bench {

// GTK started, the assets of the bundle next to the benchmark's program
// in use and the theme loaded; `buildDir` is the build folder it runs from.
struct BenchProgram {
  explicit BenchProgram(char** argv) : argv_(argv), kit_(argc_, argv_) {
    // As the program sets it up.
    sv::mergeFreedBlocksAtOnce();
    const std::string self = argv[0];
    buildDir = self.substr(0, self.rfind("/bench/"));
    sv::setAssetRoot(buildDir + "/bundle/data");
    sv::ui::loadTheme();
  }
  int argc_ = 1;
  char** argv_;
  Gtk::Main kit_;
  std::string buildDir;
};

// An empty page: what a window shows between the measured ones.
class Blank : public sv::ui::Page {
 public:
  std::unique_ptr<sv::ui::State> createState() override;
};
class BlankState : public sv::ui::StateOf<Blank> {
 public:
  Gtk::Widget* build() override { return Gtk::manage(new Gtk::Label("")); }
};
inline std::unique_ptr<sv::ui::State> Blank::createState() { return std::make_unique<BlankState>(); }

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
