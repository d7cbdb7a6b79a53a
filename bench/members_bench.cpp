// Moving many devices into one group of an account with 500 groups, the
// two ways a user does it at once:
//   - the group card's members editor: every device that belongs to no
//     group put into the group, then applied;
//   - the device list's move of many devices into an existing group (the
//     group picker, the group pages).
// Each is measured with N devices moved (5,000 unless given as
// `members_bench N`) and with twice as many, the account's grouped devices
// growing with them (N in the 500 groups besides the N that move): the
// main-loop processor time (this thread's) from the start of the apply to
// its end, median of nine (a shared machine's neighbours move single runs
// by a third). Whatever the loop runs in that span counts (a
// redraw of the list's 500 group tiles while the answer is awaited would be
// in the move's figure); what the list's first build left is done before
// the span, and what follows the end on idle (the editor's view taken down)
// is not. The fake backend runs in-process
// and answers the group changes without reading them, so its share is the
// loopback exchange alone (under callgrind its handler is well under 1% of
// the instructions). Budget: 30 ms at N, and at most 2.3 times that at 2N.
// Each run also tells on stderr how much of its time the kernel took and its
// page faults. Under `valgrind --tool=callgrind --collect-atstart=no` it runs
// each measure once and collects only the measured spans, each in a dump of
// its own: instruction counts compare a change reliably on a busy machine.
// Runs in the private D-Bus session with gnome-keyring that ./scripts/bench
// sets up.
#include <glib.h>
#include <gtkmm.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "bench_keyring.hpp"
#include "bench_support.hpp"
#include "bench_window.hpp"
#include "constants.hpp"
#include "fake_backend/fake_backend.hpp"
#include "platform/ui/user_action.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/desktop_group_info_card.hpp"
#include "widgets/device_list.hpp"
#include "widgets/device_management_view.hpp"

namespace {

using namespace bench;
using namespace sv;

constexpr int kGroups = 500;
constexpr double kBudgetMs = 30;
constexpr double kDoublingBudget = 2.3;

// Under valgrind: the measured spans are collected (the warm-up is not),
// each in a dump of its own.
bool collecting = false;
void toggleCollect() {
  if (collecting) CALLGRIND_TOGGLE_COLLECT;
}
void endCollect(const char* what) {
  toggleCollect();
  if (collecting) CALLGRIND_DUMP_STATS_AT(what);
}

// Valgrind runs the program some fifty times slower.
int boundMs(int ms) { return RUNNING_ON_VALGRIND ? ms * 50 : ms; }

// The kernel's share of the main loop's time and its page faults: what the
// instruction counts do not show.
struct KernelShare {
  double systemMs;
  long faults;
};
KernelShare kernelShare() {
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return {use.ru_stime.tv_sec * 1e3 + use.ru_stime.tv_usec / 1e3, use.ru_minflt + use.ru_majflt};
}
void tellKernelShare(const char* what, int moved, const KernelShare& before, double spent) {
  const KernelShare after = kernelShare();
  std::fprintf(stderr, "%s, %d devices: %.1f ms, of which %.1f ms in the kernel, %ld page faults\n", what, moved, spent,
               after.systemMs - before.systemMs, after.faults - before.faults);
}

double mainLoopMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string macOf(int i) {
  char mac[18];
  std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
  return mac;
}

// `moved` devices in no group, and as many again spread over the 500
// groups (group "1" among them).
struct Account {
  sv::DeviceList grouped, loose;
  std::shared_ptr<DeviceGroups> groups;
};

Account account(int moved) {
  Account out;
  GroupMap map;
  const int perGroup = moved / kGroups;
  for (int g = 0; g < kGroups; ++g) {
    std::vector<std::string> members;
    for (int k = 0; k < perGroup; ++k) {
      const int i = g * perGroup + k;
      members.push_back(macOf(i));
      out.grouped.push_back(std::make_shared<DeviceRecord>(DeviceRecord{{"macAddress", macOf(i)},
                                                                        {"name", "Speaker " + std::to_string(i)},
                                                                        {"deviceType", "Sonvera"},
                                                                        {"connected", true}}));
    }
    map.set(std::to_string(g + 1), std::make_shared<DeviceGroup>("Zone " + std::to_string(g + 1), members));
  }
  for (int k = 0; k < moved; ++k) {
    const int i = kGroups * perGroup + k;
    out.loose.push_back(std::make_shared<DeviceRecord>(DeviceRecord{{"macAddress", macOf(i)},
                                                                    {"name", "New " + std::to_string(i)},
                                                                    {"deviceType", "Sonvera"},
                                                                    {"connected", false}}));
  }
  out.groups = std::make_shared<DeviceGroups>(std::move(map));
  return out;
}

sv::DeviceList everyDevice(const Account& a) {
  sv::DeviceList all = a.grouped;
  all.insert(all.end(), a.loose.begin(), a.loose.end());
  return all;
}

template <class S>
S* topState(ui::Navigator& nav) {
  return nav.top() ? dynamic_cast<S*>(nav.top()->state()) : nullptr;
}

// The card's apply with every loose device put into group "1".
double cardApply(ui::Navigator& nav, int moved) {
  const Account a = account(moved);
  DeviceGroupPtr group = a.groups->getGroupById("1");
  auto members = std::make_shared<sv::DeviceList>();
  nav.replaceAll(std::make_unique<DesktopGroupInfoCard>(group->name, "1", static_cast<int>(group->devices.size()),
                                                        members, everyDevice(a), a.groups, nullptr, nullptr, nullptr,
                                                        nullptr));
  pumpUntil([&] { return topState<DesktopGroupInfoCardState>(nav) != nullptr; });
  auto* card = topState<DesktopGroupInfoCardState>(nav);
  card->_toggleDeviceManagement();
  ManagementLists lists = formManagementLists(everyDevice(a), group.get(), *a.groups);
  lists.inGroup.insert(lists.inGroup.end(), lists.available.begin(), lists.available.end());
  lists.available.clear();
  card->editor()->reset(std::move(lists));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  const std::string key = "group members 1";
  toggleCollect();
  const KernelShare k0 = kernelShare();
  const double c0 = mainLoopMs();
  ui::runUserAction(key, card->_applyDeviceManagementChanges());
  if (!pumpUntil([&] { return !ui::userActionRunning(key); }, boundMs(60000))) {
    std::fprintf(stderr, "the card's apply did not end\n");
    std::exit(1);
  }
  const double spent = mainLoopMs() - c0;
  endCollect("card apply");
  tellKernelShare("card", moved, k0, spent);
  if (a.groups->getGroupById("1")->devices.size() != group->devices.size() + a.loose.size()) {
    std::fprintf(stderr, "the card's apply did not put the devices into the group\n");
    std::exit(1);
  }
  return spent;
}

Task<void> moveInto(widgets::DeviceListState* list, sv::DeviceList devices, bool* done, bool* accepted) {
  *accepted = co_await list->_modifyDevicesGroup(std::move(devices), GroupTarget::existing("1"));
  *done = true;
}

// The device list's move of every loose device into group "1".
double listMove(ui::Navigator& nav, int moved) {
  const Account a = account(moved);
  const std::size_t before = a.groups->getGroupById("1")->devices.size();
  // The move works on the records it is given and on the list's groups;
  // the list's own grid is left empty, so its redraw is no part of it.
  nav.replaceAll(std::make_unique<widgets::DeviceList>(
      sv::DeviceList{}, a.groups, std::make_shared<StreamCatalogue>(),
      [](sv::DeviceList, std::shared_ptr<DeviceGroups>) {}, [](ui::PageContext, int) -> Task<void> { co_return; },
      "user", 1, 0, [] {}, 100000, 100000));
  pumpUntil([&] { return topState<widgets::DeviceListState>(nav) != nullptr; });
  auto* list = topState<widgets::DeviceListState>(nav);
  pumpUntil([] { return false; }, 200);
  // Whatever the list's first build left to do is done before the move.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  bool done = false, accepted = false;
  toggleCollect();
  const KernelShare k0 = kernelShare();
  const double c0 = mainLoopMs();
  list->spawn(moveInto(list, a.loose, &done, &accepted), "bench move");
  if (!pumpUntil([&] { return done; }, boundMs(60000))) {
    std::fprintf(stderr, "the list's move did not end\n");
    std::exit(1);
  }
  const double spent = mainLoopMs() - c0;
  endCollect("list move");
  tellKernelShare("list", moved, k0, spent);
  if (a.groups->getGroupById("1")->devices.size() != before + a.loose.size()) {
    std::fprintf(stderr, "the list's move did not put the devices into the group (%s, busy %d, %zu of %zu)\n",
                 accepted ? "accepted" : "refused", list->busy(), a.groups->getGroupById("1")->devices.size(),
                 before + a.loose.size());
    std::exit(1);
  }
  return spent;
}

void report(const char* what, int moved, std::vector<double> once, std::vector<double> twice) {
  const double n = median(std::move(once)), n2 = median(std::move(twice));
  const double ratio = n > 0 ? n2 / n : 0;
  const bool within = n <= kBudgetMs && ratio <= kDoublingBudget;
  std::printf("%s: %d devices %.1f ms main loop, %d devices %.1f ms (%.2f times); budget %.0f ms and %.1f times: %s\n",
              what, moved, n, 2 * moved, n2, ratio, kBudgetMs, kDoublingBudget, within ? "within" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  const int moved = argc > 1 ? std::atoi(argv[1]) : 5000;
  if (argc > 2 || moved < kGroups || moved > 100000) {
    std::fprintf(stderr, "usage: members_bench [DEVICES, %d to 100000]\n", kGroups);
    return 2;
  }
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "members_bench needs a D-Bus session with gnome-keyring (run ./scripts/bench)\n");
    return 1;
  }
  BenchProgram program(argv);
  SvPluginHost* host = registerSecureStorage();

  fake::FakeBackend backend;
  fake::installSessionRoutes(backend);
  backend.on("PUT", "/groups", [](const fake::RecordedRequest&) {
    return fake::Reply::json(nlohmann::json{{"success", true}});
  });
  AppConfig::setForTesting(AppConfig{backend.baseUrl(), "0.8.46", "bench", "prod"});
  runSync(AppTranslations::load("en"));
  runSync(Storage::setTokens(fake::issueTokens(backend, "bench@example.com")));

  // Not shown: the lists' widgets are made but never drawn, which is not
  // what is measured.
  BenchWindow screen({{"/", [](const ui::RouteArgs&) { return std::make_unique<Blank>(); }}});
  auto& nav = screen.nav;

  std::printf("%d groups; devices moved into one of them\n", kGroups);
  cardApply(nav, kGroups);  // the keyring and the connection warmed
  std::vector<double> card, card2, list, list2;
  // Under valgrind one run of each, collected: its counts do not vary.
  collecting = RUNNING_ON_VALGRIND;
  const int runs = RUNNING_ON_VALGRIND ? 1 : 9;
  for (int run = 0; run < runs; ++run) {
    card.push_back(cardApply(nav, moved));
    card2.push_back(cardApply(nav, 2 * moved));
    list.push_back(listMove(nav, moved));
    list2.push_back(listMove(nav, 2 * moved));
  }
  nav.replaceAll(std::make_unique<Blank>());
  report("group card's apply", moved, card, card2);
  report("device list's move", moved, list, list2);
  releaseSecureStorage(host);
  return 0;
}
