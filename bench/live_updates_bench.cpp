// Memory under live updates, in a real window against the fake backend
// running as a process of its own: a second session of the account changes
// a device (a rename and a new volume) and the backend announces it on the
// live-update channel, 1,000 times for each screen:
//   - the dashboard with 50 devices in 5 groups, which reloads its devices
//     and groups after each announcement;
//   - the device configuration page of one device, which reloads the
//     device's state after each (the dashboard under it reloads as well);
//   - the group configuration page of a group, whose dashboard under it
//     reloads after each, and which reloads its own stream state as well
//     (its refresh action);
//   - the pricing summary page of a pending order, which reloads the order
//     after each announcement of it (the backend's payment page marks one
//     part paid);
//   - the account page with its pending orders open, which reloads its
//     subscriptions and the pending orders after each announcement of an
//     order change (the other session orders and pays a device, then
//     cancels that order).
// Private (anonymous) resident memory and the bytes the allocator hands out
// are read after 100 updates and after 1,000; their difference is what the
// updates kept (budget 512 kB). The debounce before each reload runs on the
// fake clock, so the run takes seconds instead of minutes; requests, the
// channel and the drawing are real. Runs inside the D-Bus session with
// gnome-keyring and the display that ./scripts/bench sets up.
//
// Arguments, for looking into one screen with a heap profiler:
//   --screens dashboard,device,group,summary,account   the screens to run
//                                                      (all by default)
//   --updates N      updates per screen (more than 100; 1,000 by default)
//   --leave-open     ends without closing the screens, so that a profiler
//                    sees what they hold at the end as not freed
#include <glib.h>
#include <gtkmm.h>
#include <malloc.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_backend.hpp"
#include "bench_keyring.hpp"
#include "bench_support.hpp"
#include "bench_window.hpp"
#include "constants.hpp"
#include "pages/config_page_state.hpp"
#include "pages/dashboard_page.hpp"
#include "pages/group_config_page_state.hpp"
#include "pages/pricing_summary_page.hpp"
#include "pages/user_page_content.hpp"
#include "platform/assets.hpp"
#include "platform/clock.hpp"
#include "platform/ui/theme.hpp"
#include "services/api_client.hpp"
#include "services/device_refresh_queue.hpp"
#include "services/storage.hpp"
#include "services/streams.hpp"
#include "services/websocket.hpp"
#include "translations/translation.hpp"
#include "widgets/device_list.hpp"
#include "widgets/pending_orders_widget.hpp"

namespace {

using namespace sv;
using namespace bench;

int kUpdates = 1000;
constexpr int kWarmUp = 100;
constexpr long kBudgetKb = 512;

struct Memory {
  long anonKb;
  long heapKb;  // what malloc has handed out and not had back
};

Memory memoryNow() {
  malloc_trim(0);
  return {statusKb("RssAnon:"), static_cast<long>(mallinfo2().uordblks / 1024)};
}

// Another session of the same account: where the changes come from.
struct Elsewhere {
  std::string url, token, session;
  // Renames the device (between two names) and sets its volume; the
  // backend announces the audio change on the channel.
  bool change(const std::string& mac, const std::string& name, int volume) const {
    const HttpHeaders headers{{"Authorization", token}, {"Session", session}};
    auto put =
        runSync(HttpClient::put(url + "/devices/Sonvera/" + mac, headers, nlohmann::json{{"name", name}}.dump()));
    auto post = runSync(HttpClient::post(url + "/audio/device/Sonvera", headers,
                                         nlohmann::json{{"device_id", mac}, {"data", {{"volume", volume}}}}.dump()));
    return put.statusCode == 200 && post.statusCode == 200;
  }

  // Orders one Box with a monthly licence; the order's id, or empty.
  std::string order() const {
    const HttpHeaders headers{{"Authorization", token}, {"Session", session}};
    const nlohmann::json body = {
        {"payment_provider", "stripe"}, {"basic", {{"devices", 1}, {"time", "month"}}}, {"devices", {{"box", 1}}}};
    auto reply = runSync(HttpClient::post(url + "/create_order", headers, body.dump()));
    auto json = nlohmann::json::parse(reply.body(), nullptr, false);
    return reply.statusCode == 200 && json.is_object() ? json.value("master_order_id", "") : "";
  }
  bool cancel(const std::string& orderId) const {
    const HttpHeaders headers{{"Authorization", token}, {"Session", session}};
    return runSync(HttpClient::del(url + "/delete-order/" + orderId, headers)).statusCode == 200;
  }
};

Gtk::Button* buttonNamed(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return dynamic_cast<Gtk::Button*>(&root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children())
      if (Gtk::Button* found = buttonNamed(*child, name)) return found;
  return nullptr;
}

// Runs the loop until `done` holds, moving the fake clock on whenever
// nothing else is ready (a page's first load waits on timers).
bool advanceUntil(FakeClock& fake, const std::function<bool()>& done, int limitMs = 20000) {
  const auto start = Steady::now();
  while (!done()) {
    if (msSince(start) > limitMs) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      fake.advance(50);
      g_usleep(500);
    }
  }
  return true;
}

DashboardPageState* dashboardOf(ui::Navigator& nav) {
  auto* top = nav.top();
  return top ? dynamic_cast<DashboardPageState*>(top->state()) : nullptr;
}

ConfigPageState* configPageOf(ui::Navigator& nav) {
  auto* top = nav.top();
  return top ? dynamic_cast<ConfigPageState*>(top->state()) : nullptr;
}

// One live update: the change made elsewhere, its announcement seen here,
// the debounce over, and `applied` true once the screen shows it.
struct Updates {
  FakeClock& fake;
  const Elsewhere& elsewhere;
  std::size_t& announced;

  bool run(const std::string& mac, const std::string& name, int volume, std::int64_t debounceMs,
           const std::function<bool()>& applied) {
    // The fake clock lets the access token expire every quarter hour; its
    // renewal reconnects the live-update channel, and an announcement sent
    // while it reconnects is lost (the backend keeps none). The change is
    // then made once more.
    bool seen = false;
    for (int attempt = 0; attempt < 2 && !seen; ++attempt) {
      const std::size_t before = announced;
      if (!elsewhere.change(mac, name, volume)) {
        std::fprintf(stderr, "the change made elsewhere was refused\n");
        return false;
      }
      seen = pumpUntil([&] { return announced > before; }, 10000);
    }
    if (!seen) {
      std::fprintf(stderr, "the change was not announced\n");
      return false;
    }
    fake.advance(debounceMs);
    if (!pumpUntil(applied, 30000)) {
      std::fprintf(stderr, "the screen did not show the change\n");
      return false;
    }
    return true;
  }
};

void report(const char* what, const Memory& at100, const Memory& at1000) {
  const long anon = at1000.anonKb - at100.anonKb, heap = at1000.heapKb - at100.heapKb;
  std::printf(
      "%s: private resident memory %ld kB after %d updates, %ld kB after %d, difference %+ld kB "
      "(budget %ld kB)%s\n",
      what, at100.anonKb, kWarmUp, at1000.anonKb, kUpdates, anon, kBudgetKb, anon < kBudgetKb ? "" : " OVER");
  std::printf("  allocated heap %ld kB after %d, %ld kB after %d, difference %+ld kB\n", at100.heapKb, kWarmUp,
              at1000.heapKb, kUpdates, heap);
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> screens{"dashboard", "device", "group", "summary", "account"};
  bool leaveOpen = false;
  for (int a = 1; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--screens") && a + 1 < argc) {
      screens.clear();
      std::istringstream list(argv[++a]);
      for (std::string screen; std::getline(list, screen, ',');) screens.insert(screen);
    } else if (!std::strcmp(argv[a], "--updates") && a + 1 < argc) {
      kUpdates = std::atoi(argv[++a]);
    } else if (!std::strcmp(argv[a], "--leave-open")) {
      leaveOpen = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--screens dashboard,device,group,summary,account] [--updates N] [--leave-open]\n",
                   argv[0]);
      return 2;
    }
  }
  if (kUpdates <= kWarmUp) {
    std::fprintf(stderr, "--updates must be more than %d\n", kWarmUp);
    return 2;
  }
  auto wants = [&screens](const char* screen) { return screens.count(screen) > 0; };
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "live_updates_bench needs a D-Bus session with gnome-keyring (run ./scripts/bench)\n");
    return 1;
  }
  BenchProgram program(argv);
  const std::string& buildDir = program.buildDir;
  SvPluginHost* host = registerSecureStorage();

  BackendProcess backend(buildDir + "/testing/fake_backend/fake_backend_server",
                         {"--bench", "--devices", "50", "--groups", "5"});
  if (backend.url.empty()) {
    std::fprintf(stderr, "the fake backend did not start\n");
    return 1;
  }
  AppConfig::setForTesting(AppConfig{backend.url, "0.8.46", "bench", "prod"});
  runSync(AppTranslations::load("en"));
  const nlohmann::json own = signIn(backend.url);
  runSync(Storage::setTokens(own));
  runSync(Storage::saveIntInStorage("view", 0));
  const nlohmann::json other = signIn(backend.url);
  const Elsewhere elsewhere{backend.url, other.value("access_token", ""), other.value("session", "")};

  const std::string token = own.value("access_token", "");
  DeviceService devicesService(std::make_shared<ApiClient>());
  ResponseGet devices = runSync(devicesService.getDevices(token));
  std::shared_ptr<DeviceGroups> groups = runSync(GroupsService::getGroups());
  StreamService streamService;
  auto streams = std::make_shared<StreamCatalogue>(runSync(streamService.getStreams(token)));
  if (devices.statusCode != 200 || devices.devices.size() != 50 || !groups) {
    std::fprintf(stderr, "the bench account did not load\n");
    return 1;
  }
  auto limits = std::make_shared<DeviceLimits>(DeviceLimits{{"streamer_devices", 60}, {"basic_devices", 500}});

  // From here every timer of the program runs on this clock.
  FakeClock fake(g_get_real_time() / 1000);
  setClock(&fake);

  std::size_t announced = 0, orderAnnounced = 0;
  Subscription counting =
      WebSocketService::_instance().messages().listen([&announced, &orderAnnounced](const nlohmann::json& m) {
        announced += WebSocketService::getRefreshTargets(m).contains("devices");
        orderAnnounced += WebSocketService::announcesOrderUpdate(m);
      });

  BenchWindow screen({{"/", [](const ui::RouteArgs&) { return std::make_unique<Blank>(); }}});
  screen.window.show_all();
  screen.nav.replaceAll(std::make_unique<DashboardPage>(devices.devices, streams, groups, "user", 0, limits));
  auto& nav = screen.nav;
  // Shown with its grid, and listening on a connected channel.
  if (!advanceUntil(fake, [&] {
        auto* dash = dashboardOf(nav);
        auto* list = dash ? dash->deviceList() : nullptr;
        return list && list->gridHost().state() && list->gridScroller().get_mapped() &&
               WebSocketService::_instance().hasConnection() &&
               WebSocketService::_instance().messages().listenerCount() >= 2;
      })) {
    std::fprintf(stderr, "the dashboard did not show its devices\n");
    return 1;
  }

  Updates updates{fake, elsewhere, announced};
  // The speakers (the streamers take other volume steps), each with the
  // name it has on the backend.
  std::vector<std::pair<std::string, std::string>> speakers;
  for (const auto& d : devices.devices)
    if (d->value("deviceType", "") == "Sonvera")
      speakers.emplace_back(d->value("macAddress", ""), d->value("name", ""));

  // The dashboard: every update renames one of the devices on the grid,
  // between two names.
  Memory dashAt100{}, dashAt1000{};
  for (int i = 1; wants("dashboard") && i <= kUpdates; ++i) {
    auto* dash = dashboardOf(nav);
    const auto& [mac, baseName] = speakers[i % speakers.size()];
    const std::string name = baseName + ((i / speakers.size()) % 2 ? "" : " renamed");
    auto* list = dash->deviceList();
    const int builds = list->gridHost().state()->buildCount();
    if (!updates.run(mac, name, 5 + i % 2, DashboardPageState::kReloadDebounceMs, [&] {
          if (list->gridHost().state()->buildCount() <= builds) return false;
          for (const auto& d : list->devices())
            if (d->value("macAddress", "") == mac) return d->value("name", "") == name;
          return false;
        })) {
      std::fprintf(stderr, "dashboard update %d failed\n", i);
      return 1;
    }
    if (i == kWarmUp) dashAt100 = memoryNow();
  }
  dashAt1000 = memoryNow();

  // The device page of a device in a group, opened from the grid.
  auto* list = dashboardOf(nav)->deviceList();
  DeviceRecordPtr device;
  for (const auto& d : list->devices())
    if (!d->value("group", "").empty() && d->value("deviceType", "") == "Sonvera" && d->value("connected", false))
      device = d;
  const std::string mac = device->value("macAddress", "");
  const std::string baseName = device->value("name", "");
  Memory pageAt100{}, pageAt1000{};
  if (wants("device")) {
    list->openConfigPage(list->context(), mac, device->value("name", ""), device);
    if (!advanceUntil(fake, [&] {
          auto* page = configPageOf(nav);
          return page && !page->_loading && page->_audioConfig && page->_slider.get_mapped();
        })) {
      std::fprintf(stderr, "the device page did not load\n");
      return 1;
    }
    for (int i = 1; i <= kUpdates; ++i) {
      auto* page = configPageOf(nav);
      const int volume = 4 + i % 3;
      const int builds = page->buildCount();
      if (!updates.run(mac, baseName + (i % 2 ? " renamed" : ""), volume, DeviceRefreshQueue::kDebounceMs, [&] {
            return page->buildCount() > builds && page->_audioConfig && page->_audioConfig->volume == volume &&
                   static_cast<int>(page->_slider.scale().get_value()) == volume;
          })) {
        std::fprintf(stderr, "device page update %d failed\n", i);
        return 1;
      }
      if (i == kWarmUp) pageAt100 = memoryNow();
    }
    pageAt1000 = memoryNow();
    nav.pop();
  }

  // The group page of the device's group, opened from the grid's list
  // over the dashboard.
  Memory groupAt100{}, groupAt1000{};
  if (wants("group")) {
    auto* dash = dashboardOf(nav);
    list = dash->deviceList();
    const std::string groupId = dash->groups()->getGroupIdForDevice(mac).value_or("");
    const std::string groupName = device->value("group", "");
    sv::DeviceList members;
    for (const auto& d : list->devices())
      if (d->value("group", "") == groupName) members.push_back(d);
    list->onOpenDevicesFromGroup(list->context(), groupId, groupName, members);
    auto groupPageOf = [&] {
      auto* top = nav.top();
      return top ? dynamic_cast<GroupConfigPageState*>(top->state()) : nullptr;
    };
    if (!advanceUntil(fake,
                      [&] { return groupPageOf() && !groupPageOf()->_loading && groupPageOf()->buildCount() > 1; })) {
      std::fprintf(stderr, "the group page did not load\n");
      return 1;
    }
    for (int i = 1; i <= kUpdates; ++i) {
      auto* group = groupPageOf();
      auto* underneath = dash->deviceList();
      const int gridBuilds = underneath->gridHost().state()->buildCount();
      const std::string name = baseName + (i % 2 ? "" : " renamed");
      bool refreshed = false;
      if (!updates.run(mac, name, 4 + i % 3, DashboardPageState::kReloadDebounceMs,
                       [&] { return underneath->gridHost().state()->buildCount() > gridBuilds; })) {
        std::fprintf(stderr, "group page update %d failed\n", i);
        return 1;
      }
      auto refresh = [](GroupConfigPageState* page, bool* done) -> Task<void> {
        Task<void> running = page->_refreshDeviceData();
        co_await running;
        *done = true;
      };
      group->spawn(refresh(group, &refreshed), "bench refresh");
      if (!pumpUntil([&] { return refreshed; }, 30000)) {
        std::fprintf(stderr, "the group page did not reload %d\n", i);
        return 1;
      }
      if (i == kWarmUp) groupAt100 = memoryNow();
    }
    groupAt1000 = memoryNow();
  }

  // The pricing summary page of the pending order, over the group page.
  Memory summaryAt100{}, summaryAt1000{};
  if (wants("summary")) {
    constexpr const char* kOrder = "MO-1000";
    nav.push(std::make_unique<PricingSummaryPage>(OrderedMap<Grosze>{}, std::vector<ConfigurationItem>{},
                                                  PricingRules{}, false, std::nullopt, kOrder));
    auto summaryOf = [&] {
      auto* top = nav.top();
      return top ? dynamic_cast<PricingSummaryPageState*>(top->state()) : nullptr;
    };
    if (!advanceUntil(fake,
                      [&] { return summaryOf() && summaryOf()->orderCreated() && summaryOf()->buildCount() > 1; })) {
      std::fprintf(stderr, "the pricing summary did not load\n");
      return 1;
    }
    for (int i = 1; i <= kUpdates; ++i) {
      auto* summary = summaryOf();
      const int builds = summary->buildCount();
      const std::size_t before = orderAnnounced;
      auto paid = runSync(HttpClient::get(backend.url + "/checkout/" + kOrder + "/payment"));
      if (paid.statusCode != 200 || !pumpUntil([&] { return orderAnnounced > before; }, 10000)) {
        std::fprintf(stderr, "the order change %d was not announced\n", i);
        return 1;
      }
      fake.advance(PricingSummaryPageState::kOrderUpdateDebounceMs);
      if (!pumpUntil([&] { return summary->buildCount() > builds; }, 30000)) {
        std::fprintf(stderr, "the pricing summary did not reload %d\n", i);
        return 1;
      }
      if (i == kWarmUp) summaryAt100 = memoryNow();
    }
    summaryAt1000 = memoryNow();
  }

  // The account page over the pricing summary, its pending orders open.
  Memory accountAt100{}, accountAt1000{};
  if (wants("account")) {
    nav.push(std::make_unique<UserPageContent>());
    auto accountOf = [&] {
      auto* top = nav.top();
      return top ? dynamic_cast<UserPageContentState*>(top->state()) : nullptr;
    };
    auto panelOf = [&]() -> PendingOrdersWidgetState* {
      auto* account = accountOf();
      return account ? dynamic_cast<PendingOrdersWidgetState*>(account->pendingOrdersState()) : nullptr;
    };
    Gtk::Button* header = nullptr;
    if (!advanceUntil(fake, [&] {
          auto* account = accountOf();
          if (!account || account->isLoading() || account->subscriptionsLoading() || account->plans().empty() ||
              !panelOf())
            return false;
          header = buttonNamed(account->pendingOrdersSlot(), "pending-orders-header");
          return header && header->get_mapped();
        })) {
      std::fprintf(stderr, "the account page did not load\n");
      return 1;
    }
    header->clicked();
    auto pendingOrders = [&]() -> long {
      auto* panel = panelOf();
      if (!panel || panel->isLoading() || !panel->pendingReply()) return -1;
      const auto& reply = *panel->pendingReply();
      return reply.contains("transactions") && reply["transactions"].is_array()
                 ? static_cast<long>(reply["transactions"].size())
                 : -1;
    };
    if (!advanceUntil(fake, [&] { return panelOf()->isExpanded() && pendingOrders() == 1; })) {
      std::fprintf(stderr, "the pending orders did not open\n");
      return 1;
    }
    std::string extraOrder;
    for (int i = 1; i <= kUpdates; ++i) {
      auto* account = accountOf();
      const std::size_t before = orderAnnounced;
      const int builds = account->buildCount();
      bool changed;
      if (i % 2) {
        // Ordered and its device paid: a second pending order, still owing
        // its licence.
        extraOrder = elsewhere.order();
        changed = !extraOrder.empty() &&
                  runSync(HttpClient::get(backend.url + "/checkout/" + extraOrder + "/payment")).statusCode == 200;
      } else {
        changed = elsewhere.cancel(extraOrder);
      }
      if (!changed || !pumpUntil([&] { return orderAnnounced > before; }, 10000)) {
        std::fprintf(stderr, "the order change %d was not made or not announced\n", i);
        return 1;
      }
      fake.advance(
          std::max(UserPageContentState::kOrderUpdateDebounceMs, PendingOrdersWidgetState::kOrderUpdateDebounceMs));
      // Both reload: the page is rebuilt with its subscriptions back, the
      // panel shows the new list.
      if (!pumpUntil(
              [&] {
                return account->buildCount() > builds && !account->subscriptionsLoading() &&
                       !account->plans().empty() && pendingOrders() == (i % 2 ? 2 : 1);
              },
              30000)) {
        std::fprintf(stderr,
                     "the account page did not reload %d (%d builds, subscriptions loading %d, %zu plans, %ld pending "
                     "orders)\n",
                     i, account->buildCount() - builds, account->subscriptionsLoading(), account->plans().size(),
                     pendingOrders());
        return 1;
      }
      if (i == kWarmUp) accountAt100 = memoryNow();
    }
    accountAt1000 = memoryNow();
  }

  if (wants("dashboard") || wants("device") || wants("group"))
    std::printf("%d live updates per screen, each a device renamed and its volume changed in another session\n",
                kUpdates);
  if (wants("dashboard")) report("dashboard, 50 devices in 5 groups", dashAt100, dashAt1000);
  if (wants("device")) report("device configuration page (and the dashboard under it)", pageAt100, pageAt1000);
  if (wants("group"))
    report("group configuration page, its own reload after each (and the dashboard under it)", groupAt100, groupAt1000);
  if (wants("summary")) {
    std::printf("%d announcements of a pending order's payment\n", kUpdates);
    report("pricing summary page of the order", summaryAt100, summaryAt1000);
  }
  if (wants("account")) {
    std::printf("%d announcements of an order change made in another session\n", kUpdates);
    report("account page, its subscriptions and its pending orders open", accountAt100, accountAt1000);
  }
  std::fflush(stdout);
  if (leaveOpen) {
    kill(backend.pid, SIGTERM);
    _exit(0);
  }

  counting.reset();
  WebSocketService::_instance().disconnect();
  nav.replaceAll(std::make_unique<Blank>());
  pumpUntil([] { return false; }, 100);
  setClock(nullptr);
  releaseSecureStorage(host);
  return 0;
}
