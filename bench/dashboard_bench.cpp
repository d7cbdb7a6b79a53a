// The signed-in dashboard with N devices in M groups (500 in 50 unless
// given as `dashboard_bench N M`), in a real window:
//   - the first build of the device grid (dashboard created to its grid
//     drawn), median of several openings;
//   - a reload of devices and groups with one device changed, as a live
//     update runs it (the 500 ms debounce left out), median;
//   - reading the groups alone (request to model), the part of a reload
//     that grows with the groups, median;
//   - private (anonymous) resident memory of the dashboard over the
//     loading page;
//   - processor time and main-loop wake-ups while the dashboard only shows.
// The fake backend runs as a process of its own, so the processor figures
// are the program's alone. Under `valgrind --tool=callgrind
// --collect-atstart=no` it collects only the builds, the reloads and the
// groups reads, each in a dump of its own, three of each: instruction
// counts compare a change reliably on a busy machine, where the times do
// not. Groups-heavy sizes (`dashboard_bench 32000 16000` and `64000 32000`)
// show how the groups' cost grows when the account doubles. Runs inside the
// D-Bus session with gnome-keyring and the display that ./scripts/bench
// sets up.
#include <glib.h>
#include <gtkmm.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#define CALLGRIND_ZERO_STATS
#endif

#include "bench_backend.hpp"
#include "bench_keyring.hpp"
#include "bench_support.hpp"
#include "bench_window.hpp"
#include "constants.hpp"
#include "fake_backend/fake_backend.hpp"
#include "pages/dashboard_page.hpp"
#include "pages/loading_page.hpp"
#include "platform/assets.hpp"
#include "platform/http.hpp"
#include "platform/ui/theme.hpp"
#include "services/groups.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"
#include "translations/translation.hpp"
#include "widgets/device_list.hpp"
#include "widgets/devices_grid_widget.hpp"

namespace {

using namespace bench;

double cpuMs(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The main loop runs on this thread; the D-Bus worker (keyring and
// accessibility traffic) does not.
double mainLoopMs() { return cpuMs(CLOCK_THREAD_CPUTIME_ID); }

// The longest turn of the main loop while measuring: main-loop processor
// time of one iteration, which is how long the window could not answer
// or draw.
double longestStep = 0;

// Under callgrind with SV_BENCH_LONG_STEP_MS set, each measured step longer
// than that (in valgrind's time) goes to a dump of its own, and nothing
// else is kept: what the longest steps spend is seen one by one.
const double longStepMs = [] {
  const char* ms = g_getenv("SV_BENCH_LONG_STEP_MS");
  return RUNNING_ON_VALGRIND && ms ? std::atof(ms) : 0.0;
}();

void iterateMeasured(bool mayBlock) {
  if (longStepMs > 0) CALLGRIND_ZERO_STATS;
  const double before = mainLoopMs();
  g_main_context_iteration(nullptr, mayBlock);
  const double step = mainLoopMs() - before;
  longestStep = std::max(longestStep, step);
  if (longStepMs > 0 && step > longStepMs) CALLGRIND_DUMP_STATS_AT("long step");
}

// Valgrind runs the program some fifty times slower.
int boundMs(int ms) { return RUNNING_ON_VALGRIND ? ms * 50 : ms; }

bool pumpMeasuredUntil(const std::function<bool()>& done, int limitMs) {
  const auto start = Steady::now();
  while (!done()) {
    if (msSince(start) > boundMs(limitMs)) return false;
    iterateMeasured(true);
  }
  return true;
}

void pumpFor(int ms) {
  const auto start = Steady::now();
  while (msSince(start) < ms) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
}

sv::DashboardPageState* dashboardOf(sv::ui::Navigator& nav) {
  auto* top = nav.top();
  return top ? dynamic_cast<sv::DashboardPageState*>(top->state()) : nullptr;
}

// The grid was built with the list's devices as they are now (a large
// list is prepared in turns, while the grid goes on showing the one before).
bool gridHoldsTheList(const sv::widgets::DeviceListState& list) {
  const auto* grid = dynamic_cast<const sv::DevicesGridWidget*>(list.gridHost().page());
  return !list.preparing() && grid && grid->devices.size() == list.devices().size() && grid->devices == list.devices();
}

// The dashboard shows its devices page with the grid built and laid out.
bool gridShown(sv::ui::Navigator& nav, std::size_t devices) {
  auto* dash = dashboardOf(nav);
  if (!dash || !dash->initialised()) return false;
  auto* list = dash->deviceList();
  if (!list || list->devices().size() != devices) return false;
  const auto* grid = list->gridHost().state();
  return grid && grid->buildCount() > 0 && gridHoldsTheList(*list) && list->gridScroller().get_mapped();
}

// Runs the loop until the window has drawn the frame that follows now.
void waitForFrame(Gtk::Window& window) {
  bool drawn = false;
  window.add_tick_callback([&drawn](const Glib::RefPtr<Gdk::FrameClock>&) {
    drawn = true;
    return false;
  });
  window.queue_draw();
  pumpMeasuredUntil([&] { return drawn; }, 2000);
  while (g_main_context_pending(nullptr)) iterateMeasured(false);
}

sv::Task<void> readGroupsInto(std::shared_ptr<sv::DeviceGroups>* out, bool* done) {
  *out = co_await sv::GroupsService::getGroups();
  *done = true;
}

// A count given on the command line: a whole number from 1 to 65535.
int countArg(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end && end != text && *end == '\0' && value >= 1 && value <= 65535 ? static_cast<int>(value) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sv;
  const int deviceCount = argc > 1 ? countArg(argv[1]) : 500;
  const int groupCount = argc > 2 ? countArg(argv[2]) : 50;
  if (argc > 3 || deviceCount < 0 || groupCount < 0) {
    std::fprintf(stderr, "usage: dashboard_bench [DEVICES [GROUPS]]\n");
    return 2;
  }
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "dashboard_bench needs a D-Bus session with gnome-keyring (run ./scripts/bench)\n");
    return 1;
  }
  BenchProgram program(argv);
  const std::string& buildDir = program.buildDir;

  SvPluginHost* host = registerSecureStorage();

  BackendProcess backend(buildDir + "/testing/fake_backend/fake_backend_server",
                         {"--bench", "--devices", std::to_string(deviceCount), "--groups", std::to_string(groupCount)});
  if (backend.url.empty()) {
    std::fprintf(stderr, "the fake backend did not start\n");
    return 1;
  }
  AppConfig::setForTesting(AppConfig{backend.url, "0.8.46", "bench", "prod"});
  runSync(AppTranslations::load("en"));
  runSync(Storage::setTokens(signIn(backend.url)));
  runSync(Storage::saveIntInStorage("view", 0));

  BenchWindow screen({{"/", [](const ui::RouteArgs&) { return std::make_unique<LoadingPage>(); }}});
  auto& window = screen.window;
  auto& nav = screen.nav;
  nav.widget().show();
  window.show();
  const auto kDevices = static_cast<std::size_t>(deviceCount);

  // Memory: the loading page drawn, then the dashboard it leads to.
  nav.replaceAll(std::make_unique<LoadingPage>());
  waitForFrame(window);
  pumpFor(300);
  malloc_trim(0);
  const long anonLoading = statusKb("RssAnon:");
  if (!pumpUntil([&] { return gridShown(nav, kDevices); }, boundMs(60000))) {
    std::fprintf(stderr, "the dashboard did not show the devices\n");
    return 1;
  }
  waitForFrame(window);
  pumpFor(1000);
  malloc_trim(0);
  const long anonDashboard = statusKb("RssAnon:");

  auto* first = dashboardOf(nav);
  const DeviceList devices = first->devices();
  const auto groups = first->groups();
  auto streams = std::make_shared<StreamCatalogue>();
  auto limits = std::make_shared<DeviceLimits>(fake::benchLimits(deviceCount));

  // First build of the grid: a new dashboard with the same data.
  const int runs = RUNNING_ON_VALGRIND ? 3 : 9;
  std::vector<double> buildWall, buildCpu, buildLoop, buildStep;
  for (int i = 0; i < runs; ++i) {
    const double cpu0 = cpuMs();
    const double loop0 = mainLoopMs();
    const auto t0 = Steady::now();
    CALLGRIND_TOGGLE_COLLECT;
    longestStep = 0;
    const double replaced0 = mainLoopMs();
    nav.replaceAll(std::make_unique<DashboardPage>(devices, streams, groups, "user", 0, limits));
    longestStep = mainLoopMs() - replaced0;
    if (!pumpMeasuredUntil([&] { return gridShown(nav, kDevices); }, 10000)) {
      std::fprintf(stderr, "the new dashboard did not show the devices\n");
      return 1;
    }
    waitForFrame(window);
    CALLGRIND_TOGGLE_COLLECT;
    buildWall.push_back(msSince(t0));
    buildCpu.push_back(cpuMs() - cpu0);
    buildLoop.push_back(mainLoopMs() - loop0);
    buildStep.push_back(longestStep);
    pumpFor(200);
  }
  CALLGRIND_DUMP_STATS_AT("first builds");

  // A reload with one device renamed on the backend.
  std::vector<double> reloadWall, reloadCpu, reloadLoop, reloadStep;
  const auto token = runSync(Storage::getFromStorage("access_token")).value_or("");
  const auto session = runSync(Storage::getFromStorage("Session")).value_or("");
  for (int i = 0; i < runs; ++i) {
    auto* dash = dashboardOf(nav);
    const std::string mac = dash->devices()[7]->value("macAddress", "");
    const std::string name = "Renamed " + std::to_string(i);
    auto put = runSync(HttpClient::put(backend.url + "/devices/Sonvera/" + mac,
                                       {{"Authorization", token}, {"Session", session}},
                                       nlohmann::json{{"name", name}}.dump()));
    if (put.statusCode != 200) {
      std::fprintf(stderr, "renaming a device failed with %d\n", put.statusCode);
      return 1;
    }
    auto* list = dash->deviceList();
    const int builds = list->gridHost().state()->buildCount();
    const double cpu0 = cpuMs();
    const double loop0 = mainLoopMs();
    const auto t0 = Steady::now();
    CALLGRIND_TOGGLE_COLLECT;
    longestStep = 0;
    const double spawned0 = mainLoopMs();
    dash->spawn(dash->reloadData(dash->context()), "bench reload");
    longestStep = mainLoopMs() - spawned0;
    if (!pumpMeasuredUntil([&] { return list->gridHost().state()->buildCount() > builds && gridHoldsTheList(*list); },
                           10000)) {
      std::fprintf(stderr, "the reload did not reach the grid\n");
      return 1;
    }
    waitForFrame(window);
    CALLGRIND_TOGGLE_COLLECT;
    reloadWall.push_back(msSince(t0));
    reloadCpu.push_back(cpuMs() - cpu0);
    reloadLoop.push_back(mainLoopMs() - loop0);
    reloadStep.push_back(longestStep);
    pumpFor(200);
  }
  CALLGRIND_DUMP_STATS_AT("reloads");

  // The groups alone, as a reload reads them.
  std::vector<double> groupsWall, groupsLoop, groupsStep;
  for (int i = 0; i < runs; ++i) {
    std::shared_ptr<DeviceGroups> read;
    bool done = false;
    const double loop0 = mainLoopMs();
    const auto t0 = Steady::now();
    CALLGRIND_TOGGLE_COLLECT;
    longestStep = 0;
    Task<void> reading = readGroupsInto(&read, &done);
    spawn(std::move(reading), "bench groups read");
    if (!pumpMeasuredUntil([&] { return done; }, 10000)) {
      std::fprintf(stderr, "the groups were not read\n");
      return 1;
    }
    CALLGRIND_TOGGLE_COLLECT;
    groupsWall.push_back(msSince(t0));
    groupsLoop.push_back(mainLoopMs() - loop0);
    groupsStep.push_back(longestStep);
    if (!read || read->groups.size() != static_cast<std::size_t>(groupCount)) {
      std::fprintf(stderr, "the groups read were not the account's %d\n", groupCount);
      return 1;
    }
    read.reset();
    pumpFor(200);
  }
  CALLGRIND_DUMP_STATS_AT("groups reads");

  // Idle: nothing animates, nothing arrives.
  int wakeups = 0;
  const double idleCpu0 = cpuMs();
  const auto idle0 = Steady::now();
  while (msSince(idle0) < 5000) {
    GSource* limit = g_timeout_source_new(5000 - static_cast<guint>(msSince(idle0)));
    g_source_set_callback(
        limit, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(limit, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    ++wakeups;
  }
  const double idleCpu = cpuMs() - idleCpu0;

  // The budgets grow with the account, but slower than it.
  struct Budget {
    int devices, buildMs, reloadMs;
    long growthKb;
  };
  static constexpr Budget kBudgets[] = {{500, 30, 20, 15360}, {2000, 60, 15, 12288}, {5000, 150, 30, 30720}};
  const Budget* budget = nullptr;
  for (const Budget& b : kBudgets)
    if (!budget && deviceCount <= b.devices) budget = &b;
  std::printf("%d devices in %d groups, 1280x800 window\n", deviceCount, groupCount);
  std::printf(
      "first build of the device grid (new dashboard, the old one torn down, to its grid drawn): median "
      "%.1f ms wall, %.1f ms processor, %.1f ms main loop",
      median(buildWall), median(buildCpu), median(buildLoop));
  if (budget) std::printf(" (budget %d ms)", budget->buildMs);
  std::printf("; longest main-loop step median %.1f ms, worst %.1f ms", median(buildStep),
              *std::max_element(buildStep.begin(), buildStep.end()));
  std::printf(
      "\nlive-update reload, one device changed (fetch to grid drawn): median %.1f ms wall, %.1f ms "
      "processor, %.1f ms main loop",
      median(reloadWall), median(reloadCpu), median(reloadLoop));
  if (budget) std::printf(" (budget %d ms of main-loop time)", budget->reloadMs);
  std::printf("; longest main-loop step median %.1f ms, worst %.1f ms", median(reloadStep),
              *std::max_element(reloadStep.begin(), reloadStep.end()));
  std::printf(
      "\ngroups read (request to model, %d groups): median %.1f ms wall, %.1f ms main loop; longest main-loop step "
      "median %.1f ms, worst %.1f ms",
      groupCount, median(groupsWall), median(groupsLoop), median(groupsStep),
      *std::max_element(groupsStep.begin(), groupsStep.end()));
  std::printf("\nprivate resident memory: %ld kB on the loading page, %ld kB on the dashboard, growth %ld kB",
              anonLoading, anonDashboard, anonDashboard - anonLoading);
  if (budget) std::printf(" (budget %ld kB)", budget->growthKb);
  std::printf("\n");
  std::printf("idle dashboard for 5 s: %.1f ms processor, %d main-loop wake-ups\n", idleCpu, wakeups);

  WebSocketService::_instance().disconnect();
  nav.replaceAll(std::make_unique<LoadingPage>());
  pumpFor(100);
  releaseSecureStorage(host);
  return 0;
}
