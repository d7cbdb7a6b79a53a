// The devices grid at the account size it is built for: 500 devices in 50
// groups, in a real window. Measures the main loop's processor time (this
// thread's, so waiting for the next frame does not count) from handing the
// grid its inputs to the first tiles drawn:
// - the first build of the grid (and of the list form);
// - a rebuild with the same devices as new records, one of them renamed;
// - a rebuild with the same devices unchanged;
// - the first of these when the page hosting the grid rebuilds as well,
//   which takes the grid out of its tree and puts it back.
#include <gtkmm.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "bench_window.hpp"
#include "platform/assets.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/device_tiles.hpp"
#include "widgets/devices_grid_widget.hpp"
#include "widgets/tile_view.hpp"

namespace {

using namespace sv;
using namespace bench;

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

DeviceList accountDevices() {
  static const char* kinds[][2] = {
      {"Sonvera", "box"}, {"Sonvera", "player"}, {"Sonvera", "box-mini"}, {"SonveraStreamer", nullptr}};
  DeviceList out;
  for (int i = 0; i < 500; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "AA:00:00:00:%02X:%02X", i / 256, i % 256);
    const auto& k = kinds[i % 4];
    DeviceRecord r = {{"macAddress", mac},
                      {"name", "Device " + std::to_string(i)},
                      {"group", "Group " + std::to_string(i / 10)},
                      {"connected", i % 10 != 3},
                      {"deviceType", k[0]}};
    if (k[1]) r["service"] = k[1];
    out.push_back(std::make_shared<DeviceRecord>(std::move(r)));
  }
  return out;
}

std::unique_ptr<ui::Page> gridOf(DeviceList devices, int view) {
  return std::make_unique<DevicesGridWidget>(
      std::move(devices), 6, [](const ui::PageContext&, int, DeviceRecordPtr) {},
      [](const ui::PageContext&, const std::string&, const std::string&, DeviceRecordPtr) {}, [] {}, true, false, view,
      5, [] {});
}

// The grid inside a scroll area, as the device list hosts it.
class HostPage : public ui::Page {
 public:
  explicit HostPage(int view) : view(view) {}
  std::unique_ptr<ui::State> createState() override;
  int view;
};

class HostState : public ui::StateOf<HostPage> {
 public:
  void initState() override { part.mount(gridOf(accountDevices(), widget().view), context()); }
  void dispose() override { part.unmount(); }
  Gtk::Widget* build() override {
    auto& area = scrollArea("grid");
    area.setContent(reuse(part.widget()));
    return &area;
  }
  ui::PageHost part;
};

std::unique_ptr<ui::State> HostPage::createState() { return std::make_unique<HostState>(); }

TileLayout* layoutIn(Gtk::Widget& root) {
  std::vector<Gtk::Widget*> stack{&root};
  while (!stack.empty()) {
    Gtk::Widget* w = stack.back();
    stack.pop_back();
    if (auto* l = dynamic_cast<TileLayout*>(w)) return l;
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (Gtk::Widget* child : c->get_children()) stack.push_back(child);
  }
  return nullptr;
}

TileView* firstTile(Gtk::Widget& root) {
  TileLayout* l = layoutIn(root);
  return l && !l->tiles().empty() ? dynamic_cast<TileView*>(l->tiles().front()) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int gtkArgc = 1;
  Gtk::Main kit(gtkArgc, argv);
  setAssetRoot(SONVERA_BENCH_DATA_DIR);
  ui::loadTheme();

  BenchWindow screen(ui::RouteTable{{"/", [](const ui::RouteArgs&) { return std::make_unique<HostPage>(0); }}});
  auto& nav = screen.nav;
  screen.window.show_all();
  nav.start();
  pumpUntil([&] { return firstTile(nav.widget()) && firstTile(nav.widget())->paintCount() > 0; });
  // Pictures and fonts are loaded once per process; the runs below measure
  // what every later build costs.

  for (int view : {0, 1}) {
    std::vector<double> cpu, wall;
    for (int run = 0; run < 9; ++run) {
      const auto t0 = Steady::now();
      const double c0 = threadCpuMs();
      ui::PageHost& host = nav.push(std::make_unique<HostPage>(view));
      if (!pumpUntil([&] {
            TileView* t = firstTile(host.widget());
            return t && t->paintCount() > 0;
          })) {
        std::fprintf(stderr, "the grid was not drawn\n");
        return 1;
      }
      cpu.push_back(threadCpuMs() - c0);
      wall.push_back(msSince(t0));
      nav.pop();
      pumpUntil([&] { return nav.depth() == 1; });
    }
    std::printf(
        "devices %s, first build of 500 devices: %.1f ms main-loop time (median of %zu), %.1f ms to the "
        "first frame\n",
        view == 1 ? "list" : "grid", median(cpu), cpu.size(), median(wall));
  }

  auto& state = *static_cast<HostState*>(nav.top()->state());
  struct Rebuild {
    bool changed, hostToo;
    const char* what;
  };
  for (Rebuild r : {Rebuild{true, false, "one device renamed"}, Rebuild{false, false, "the same devices"},
                    Rebuild{true, true, "one device renamed, its host rebuilt too (the grid moved out and back)"}}) {
    const bool changed = r.changed;
    std::vector<double> cpu;
    for (int run = 0; run < 15; ++run) {
      DeviceList next;
      for (const auto& d : accountDevices()) next.push_back(d);
      if (changed) (*next[run])["name"] = "Renamed " + std::to_string(run);
      TileLayout* layout = layoutIn(nav.widget());
      auto* tile = dynamic_cast<TileView*>(layout->tiles()[run]);
      const int before = tile->paintCount();
      const int builds = state.part.state()->buildCount();
      const double c0 = threadCpuMs();
      state.part.update(gridOf(std::move(next), 0));
      if (r.hostToo) state.setState();
      pumpUntil([&] { return state.part.state()->buildCount() > builds && (!changed || tile->paintCount() > before); });
      // What GTK still has to do for the change (layout, the frame).
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      cpu.push_back(threadCpuMs() - c0);
    }
    std::printf("devices grid, rebuild with %s: %.2f ms main-loop time (median of %zu)\n", r.what, median(cpu),
                cpu.size());
  }
  return 0;
}
