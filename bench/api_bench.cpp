// Client-side cost of backend access: one authenticated REST round trip
// (store read, hooks, loopback HTTP, JSON decoding) against the same plain
// request, what reading the credentials costs, and a burst of 1,000
// live-update messages through the channel to one listener. Runs in the
// private D-Bus session with gnome-keyring that ./scripts/bench sets up;
// the fake backend runs in-process on the same loop, so its share is in the
// figures too (it is small next to the keyring reads).
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_keyring.hpp"
#include "bench_support.hpp"
#include "constants.hpp"
#include "fake_backend/fake_backend.hpp"
#include "platform/http.hpp"
#include "platform/secure_store.hpp"
#include "services/api_client.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"

using namespace bench;

int main() {
  using namespace sv;
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "api_bench needs a D-Bus session with gnome-keyring (run ./scripts/bench)\n");
    return 1;
  }
  SvPluginHost* host = registerSecureStorage();

  fake::FakeBackend backend;
  fake::installSessionRoutes(backend);
  backend.on("GET", "/probe", [&backend](const fake::RecordedRequest& req) {
    if (!fake::validCredentials(backend, req)) return fake::Reply::json(nlohmann::json{{"success", false}}, 401);
    return fake::Reply::json(nlohmann::json{{"success", true}, {"devices", nlohmann::json::array()}});
  });
  AppConfig::setForTesting(AppConfig{backend.baseUrl(), "0.8.46", "bench", "prod"});
  runSync(Storage::setTokens(fake::issueTokens(backend, "bench@example.com")));

  constexpr int kRequests = 200;
  {
    ApiClient client;
    for (int i = 0; i < 10; ++i) runSync(client.get("/probe"));  // warm the pool and the keyring
    std::vector<double> api, plain;
    const std::string url = backend.baseUrl() + "/probe";
    const auto& tokens = backend.state().tokens[0];
    HttpHeaders headers = {{"Authorization", tokens["access_token"]}, {"Session", tokens["session"]}};
    for (int i = 0; i < kRequests; ++i) {
      auto t = Steady::now();
      auto reply = runSync(client.get("/probe"));
      api.push_back(msSince(t));
      if (reply.statusCode != 200) {
        std::fprintf(stderr, "unexpected status %d\n", reply.statusCode);
        return 1;
      }
      t = Steady::now();
      runSync(HttpClient::get(url, headers));
      plain.push_back(msSince(t));
    }
    std::printf("authenticated REST round trip (ApiClient, %d requests): median %.3f ms, p90 %.3f ms\n", kRequests,
                median(api), percentile(api, 0.9));
    std::printf("  plain HTTP on loopback (same request, no hooks): median %.3f ms; authenticated costs %.3f ms more\n",
                median(plain), median(api) - median(plain));

    // What the request hook pays for its credentials: both in one call,
    // against one call a key.
    std::vector<double> together, oneByOne;
    for (int i = 0; i < kRequests; ++i) {
      auto t = Steady::now();
      runSync(SecureStore::readMany({"Session", "access_token"}));
      together.push_back(msSince(t));
      t = Steady::now();
      runSync(SecureStore::read("Session"));
      runSync(SecureStore::read("access_token"));
      oneByOne.push_back(msSince(t));
    }
    std::printf("  the two credentials from the keyring: median %.3f ms in one call, %.3f ms one call a key\n",
                median(together), median(oneByOne));
  }

  constexpr int kMessages = 1000;
  {
    WebSocketService& ws = WebSocketService::_instance();
    runSync(ws.connect());
    if (!ws.hasConnection()) {
      std::fprintf(stderr, "the channel did not connect\n");
      return 1;
    }
    std::size_t received = 0;
    auto sub = ws.messages().listen([&](const nlohmann::json& m) {
      if (!WebSocketService::getRefreshTargets(m).empty()) ++received;
    });
    std::vector<std::string> frames;
    for (int i = 0; i < kMessages; ++i)
      frames.push_back(nlohmann::json{{"event", i % 2 ? "DEVICE_MODIFIED" : "GROUP_UPDATED"},
                                      {"source", "session-of-another-window"},
                                      {"device", "00:11:22:33:44:" + std::to_string(i % 100)}}
                           .dump());
    // Reset the peak to the current size so that the peak after the burst
    // is the burst's own.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long rssBefore = statusKb("VmRSS:");
    const auto t = Steady::now();
    for (const auto& f : frames) backend.pushToAll(f);
    if (!pumpUntil([&] { return received == kMessages; }, 30000)) {
      std::fprintf(stderr, "only %zu of %d messages arrived\n", received, kMessages);
      return 1;
    }
    const double elapsed = msSince(t);
    const long hwmAfter = statusKb("VmHWM:");
    std::printf("burst of %d live-update messages to one listener: %.1f ms (%.1f us per message)\n", kMessages, elapsed,
                elapsed * 1000.0 / kMessages);
    std::printf("  resident memory: %ld kB before, peak growth %ld kB, %ld kB after\n", rssBefore, hwmAfter - rssBefore,
                statusKb("VmRSS:"));
    ws.disconnect();
  }

  releaseSecureStorage(host);
  return 0;
}
