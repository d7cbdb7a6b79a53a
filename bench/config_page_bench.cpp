// The device configuration page for one device with a 200-stream catalogue
// (10 stream groups of 20), in a real window. Measures the main loop's
// processor time (this thread's) of:
//   - opening the page: created to its spinner drawn;
//   - the build that first shows the controls and the stream grid: the
//     device's replies applied to the controls and grid drawn;
// and their sum, median of nine openings. The replies are applied as the
// first load applies them, without the network wait in front; covers load
// afterwards from the in-process fake backend and are not counted.
#include <gtkmm.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "bench_window.hpp"
#include "constants.hpp"
#include "fake_backend/fake_backend.hpp"
#include "pages/config_page.hpp"
#include "pages/config_page_state.hpp"
#include "platform/assets.hpp"
#include "platform/ui/theme.hpp"
#include "services/websocket.hpp"
#include "translations/translation.hpp"
#include "widgets/stream_grid.hpp"

namespace {

using namespace sv;
using namespace bench;
using Json = nlohmann::ordered_json;

// Only the difference of two readings means something. Time the thread sleeps in the main loop,
// waiting for a frame or a timer, adds nothing. Seconds and nanoseconds both become milliseconds:
// 1 s and 500,000,000 ns give 1500.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Keys follow the pattern group-G-stream-S, while labels number the streams straight through:
// group 3, stream 4 is "group-3-stream-4", shown as "Stream 64" (3 * 20 + 4). main names two of
// these keys itself, in `settings` and in `shown`, so a change of pattern has to reach both.
std::shared_ptr<StreamCatalogue> catalogue() {
  auto out = std::make_shared<StreamCatalogue>();
  for (int g = 0; g < 10; ++g) {
    const std::string group = "group-" + std::to_string(g);
    auto& list = (*out)[group];
    for (int s = 0; s < 20; ++s) {
      const std::string key = group + "-stream-" + std::to_string(s);
      list.push_back(StreamInfo{key,
                                group,
                                {{"en", "Stream " + std::to_string(g * 20 + s)}},
                                {{"en", "Group " + std::to_string(g)}},
                                std::vector<std::string>{"low-rate", "high-rate"}});
    }
  }
  return out;
}

// Runs the loop until the window has drawn the frame that follows now.
void waitForFrame(Gtk::Window& window) {
  bool drawn = false;
  // Returning false removes the callback after its first frame.
  window.add_tick_callback([&drawn](const Glib::RefPtr<Gdk::FrameClock>&) {
    drawn = true;
    return false;
  });
  window.queue_draw();
  pumpUntil([&] { return drawn; }, 2000);
  // Runs what is already due without blocking, so work left over from the frame still falls into
  // the caller's span.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Where the main loop's time of a measured span goes: the frames' layout
// (style and size) and paint phases, and the rest (the page's build, idles).
class FramePhases {
 public:
  // The window must be realized by now, since it has no frame clock before that. The clock is
  // borrowed, so the window has to outlive this object. Connecting "after" puts each reading
  // behind GTK's ordinary handlers of the same phase, once their work is done.
  explicit FramePhases(Gtk::Window& window) : clock_(window.get_frame_clock()->gobj()) {
    ids_[0] = g_signal_connect_after(
        clock_, "before-paint", G_CALLBACK(+[](GdkFrameClock*, FramePhases* self) { self->mark_ = threadCpuMs(); }),
        this);
    // Time since before-paint counts as layout, the update phase between them included. Moving the
    // mark each time lets a layout repeated within one frame add only its own share, and leaves
    // paint to count from the last layout.
    ids_[1] = g_signal_connect_after(clock_, "layout", G_CALLBACK(+[](GdkFrameClock*, FramePhases* self) {
                                       const double now = threadCpuMs();
                                       if (self->running_) self->layout_ += now - self->mark_;
                                       self->mark_ = now;
                                     }),
                                     this);
    ids_[2] = g_signal_connect_after(clock_, "paint", G_CALLBACK(+[](GdkFrameClock*, FramePhases* self) {
                                       if (self->running_) self->paint_ += threadCpuMs() - self->mark_;
                                     }),
                                     this);
  }
  // The handlers carry a bare pointer to this object, so they must not outlast it.
  ~FramePhases() {
    for (gulong id : ids_) g_signal_handler_disconnect(clock_, id);
  }
  void start() {
    running_ = true;
    layout_ = paint_ = 0;
  }
  // The totals stay readable until the next start().
  void stop() { running_ = false; }
  double layoutMs() const { return layout_; }
  double paintMs() const { return paint_; }

 private:
  GdkFrameClock* clock_;
  gulong ids_[3]{};
  bool running_ = false;
  double mark_ = 0, layout_ = 0, paint_ = 0;
};

// Null while the navigator is empty or shows another kind of page, so callers can poll it.
ConfigPageState* pageOf(ui::Navigator& nav) {
  auto* top = nav.top();
  return top ? dynamic_cast<ConfigPageState*>(top->state()) : nullptr;
}

}  // namespace

int main(int, char** argv) {
  BenchProgram program(argv);

  fake::FakeBackend backend;
  std::string cover;
  {
    auto pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 240, 120);
    pb->fill(0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pb->gobj(), &buffer, &size, "jpeg", nullptr, nullptr);
    cover.assign(buffer, size);
    // GDK allocated the buffer and the caller frees it; `cover` holds its own copy by now.
    g_free(buffer);
  }
  backend.on("GET", "/stream/{group}/{stream}/cover.jpg",
             [&cover](const fake::RecordedRequest&) { return fake::Reply::bytes(cover, "image/jpeg"); });
  AppConfig::setForTesting(AppConfig{backend.baseUrl(), "0.8.46", "bench", "prod"});
  runSync(AppTranslations::load("en"));

  BenchWindow screen(ui::RouteTable{{"/", [](const ui::RouteArgs&) { return std::make_unique<Blank>(); }}});
  auto& nav = screen.nav;
  screen.window.show_all();

  // Catalogue and device are made once and shared by the openings, which keeps their making out of
  // the figures.
  const auto streams = catalogue();
  auto device = std::make_shared<DeviceRecord>(DeviceRecord{
      {"macAddress", "AA:00:00:00:00:01"}, {"name", "Kitchen"}, {"deviceType", "Sonvera"}, {"connected", true}});
  const Json audio = {
      {"audio",
       {{"volume", 7}, {"muted", false}, {"panel_controls_enabled", true}, {"playback_schedule_enabled", false}}}};
  const Json settings = {{"stream", {{"stream", "group-3-stream-4"}, {"group", "group-3"}, {"quality", "low-rate"}}},
                         {"audio", {{"panel_controls_enabled", true}}},
                         {"time", {{"timezone", "Europe/Warsaw"}}}};
  auto open = [&] {
    nav.replaceAll(std::make_unique<ConfigPage>(
        device, DeviceList{device}, "AA:00:00:00:00:01", streams, [](DeviceList, std::shared_ptr<DeviceGroups>) {},
        std::make_shared<DeviceGroups>(), "user", DeviceList{}, ConfigPage::DeleteDevice{}, ConfigPage::MoveDevices{},
        ConfigPage::OpenGroupConfigPage{},
        std::make_shared<DeviceLimits>(DeviceLimits{{"streamer_devices", 0}, {"basic_devices", 1}})));
  };
  // Each link may still be missing while the page builds, hence the null checks. A mapped widget
  // not yet laid out has GTK's initial width of 1, so a greater width shows that the tile got its
  // place.
  auto shown = [&](ConfigPageState* page) {
    auto* grid = page ? dynamic_cast<StreamGridState*>(page->_grid.state()) : nullptr;
    StreamTile* tile = grid ? grid->tileFor("group-0", "group-0-stream-0") : nullptr;
    return tile && tile->get_mapped() && tile->get_allocated_width() > 1 && page->_slider.get_mapped();
  };

  // Fonts, pictures and the theme load once per process.
  open();
  pumpUntil([&] { return pageOf(nav) != nullptr; });
  pageOf(nav)->setState([&] { pageOf(nav)->_applyReplies(audio, settings, true); });
  if (!pumpUntil([&] { return shown(pageOf(nav)); })) {
    std::fprintf(stderr, "the page did not show its controls and grid\n");
    return 1;
  }
  // A condition that never holds turns pumpUntil into a plain 300 ms run of the loop, here to let
  // the warm-up's leftovers finish before measuring.
  pumpUntil([] { return false; }, 300);

  std::vector<double> openCpu, showCpu, totalCpu, showWall, buildCpu, layoutCpu, paintCpu;
  FramePhases phases(screen.window);
  for (int run = 0; run < 9; ++run) {
    const double c0 = threadCpuMs();
    open();
    // Asks for a build as well, because the state can be there before it has built anything.
    pumpUntil([&] { return pageOf(nav) != nullptr && pageOf(nav)->buildCount() > 0; });
    waitForFrame(screen.window);
    const double c1 = threadCpuMs();
    ConfigPageState* page = pageOf(nav);
    const auto t1 = Steady::now();
    // The spinner's builds are already in this count; only a higher one means the replies were
    // built in.
    const int builds = page->buildCount();
    double built = -1;
    phases.start();
    page->setState([&] { page->_applyReplies(audio, settings, true); });
    if (!pumpUntil([&] {
          // Taken at the first check after the count rises, so it includes the rest of that loop
          // turn. It stands before the return so that a page shown in the same turn still gets its
          // reading.
          if (built < 0 && page->buildCount() > builds) built = threadCpuMs();
          return shown(page);
        })) {
      std::fprintf(stderr, "the page did not show its controls and grid\n");
      return 1;
    }
    waitForFrame(screen.window);
    const double c2 = threadCpuMs();
    phases.stop();
    // With c0 = 100, c1 = 112, built = 130 and c2 = 145, the build is 18, opening 12, showing 33
    // and the total 45. Build, layout and paint need not add up to 33, as other loop work belongs
    // to none of them.
    buildCpu.push_back(built - c1);
    layoutCpu.push_back(phases.layoutMs());
    paintCpu.push_back(phases.paintMs());
    showWall.push_back(msSince(t1));
    openCpu.push_back(c1 - c0);
    showCpu.push_back(c2 - c1);
    totalCpu.push_back(c2 - c0);
    pumpUntil([] { return false; }, 200);  // covers arrive, uncounted
  }

  std::printf("one device, 200 streams in 10 groups, 1280x800 window\n");
  // The median of nine runs is the fifth smallest. Each series is sorted by itself, so the printed
  // medians need not add up.
  std::printf("opening the page to its spinner drawn: median %.1f ms main loop\n", median(openCpu));
  std::printf(
      "first build showing controls and grid (replies applied to grid drawn): median %.1f ms main loop, "
      "%.1f ms wall (budget 40 ms)\n",
      median(showCpu), median(showWall));
  std::printf("  of which: the page's build %.1f ms, frames' style and layout %.1f ms, frames' paint %.1f ms\n",
              median(buildCpu), median(layoutCpu), median(paintCpu));
  std::printf("opening and first build together: median %.1f ms main loop\n", median(totalCpu));

  // The page gives way to an empty one and the loop runs on briefly before the socket is
  // disconnected.
  nav.replaceAll(std::make_unique<Blank>());
  pumpUntil([] { return false; }, 100);
  WebSocketService::_instance().disconnect();
  return 0;
}
