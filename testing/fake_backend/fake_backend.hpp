// The in-memory backend the tests and the demo run talk to: a SoupServer on
// 127.0.0.1, on the default GLib main context, so in-process tests drive the
// client and the server from the same loop.
//
// It records every request, answers through registered routes, injects
// faults (a status, a delay, a stall, a body that is not JSON, a dropped
// connection) and serves the live-update WebSocket at "/ws".
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sv::fake {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::size_t seq = 0;  // 1 for the first request the backend saw
  std::string method;
  std::string path;   // as sent, still percent-encoded
  std::string query;  // raw, without "?"; "" when none
  std::map<std::string, std::string> queryParams;  // decoded
  Headers headers;                                 // as received
  std::string body;
  std::map<std::string, std::string> params;  // path parameters of the matched route, decoded

  // Case-insensitive; "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::string queryParam(const std::string& name) const;
  // The body as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  Headers headers;

  static Reply json(const nlohmann::json& body, int status = 200);
  static Reply json(const nlohmann::ordered_json& body, int status = 200);
  static Reply text(std::string body, int status = 200,
                    std::string contentType = "text/plain; charset=utf-8");
  static Reply bytes(std::string body, std::string contentType, int status = 200);
  static Reply empty(int status);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// What goes wrong with a request. Kinds combine where it makes sense: a
// delayed 500, a delayed body that is not JSON.
struct Fault {
  std::optional<int> status;  // answer this status with a small JSON body
  int delayMs = 0;            // answer this many real milliseconds later (keep it small)
  bool stall = false;         // never answer
  bool malformed = false;     // a body that is not JSON (status 200 unless set)
  bool drop = false;          // close the socket without a reply
  bool garbage = false;       // answer bytes that are not HTTP, then close
  int times = -1;             // how many requests it hits; -1 for every one

  static Fault withStatus(int status);
  static Fault delayed(int ms);
  static Fault stalled();
  static Fault malformedBody();
  static Fault dropped();
  static Fault garbageReply();
  Fault& forTimes(int n) {
    times = n;
    return *this;
  }
};

// The accounts, tokens, devices and groups the endpoints serve.
struct State {
  nlohmann::json accounts = nlohmann::json::array();
  nlohmann::json tokens = nlohmann::json::array();
  nlohmann::json devices = nlohmann::json::array();
  nlohmann::json groups = nlohmann::json::array();
};

// A small account for the demo run.
void loadDemoState(State& state);

struct WsReceived {
  std::size_t connection = 0;  // 1 for the first connection accepted
  bool isText = true;
  std::string data;
};

class FakeBackend {
 public:
  // Port 0 picks a free one.
  explicit FakeBackend(unsigned port = 0);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  unsigned port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  std::string wsUrl() const;    // "ws://127.0.0.1:PORT/ws"

  // Routes: method ("GET", ..., or "*") and a path pattern whose "{name}"
  // segments match one segment each, e.g. "/devices/{type}/{mac}". A later
  // registration of a matching route wins over an earlier one.
  void on(std::string method, std::string pattern, Handler handler);

  // Faults for the requests matching method and pattern, or for all.
  void fault(std::string method, std::string pattern, Fault f);
  void faultAll(Fault f);
  void clearFaults();

  // The request log, WebSocket handshakes included.
  const std::vector<RecordedRequest>& requests() const { return log_; }
  std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& pattern) const;
  std::size_t count(const std::string& method, const std::string& pattern) const;
  std::optional<RecordedRequest> last(const std::string& method, const std::string& pattern) const;
  void clearLog();
  // Stalled or delayed requests whose client went away before the answer.
  std::size_t abandonedCount() const { return abandoned_; }
  // Requests held by a stall right now.
  std::size_t stalledCount() const;

  // WebSocket at "/ws".
  std::size_t wsOpenCount() const;
  std::size_t wsAcceptedCount() const { return wsAccepted_; }
  const std::vector<WsReceived>& wsReceived() const { return wsReceived_; }
  void clearWsReceived() { wsReceived_.clear(); }
  void setPongs(bool on) { pongs_ = on; }
  // Sends the text to every open connection.
  void pushToAll(const std::string& text);
  void pushToAll(const nlohmann::json& message);
  void closeAll(int code, const std::string& reason = {});
  // Answers upgrades with this status (e.g. 403, 503); 0 accepts again.
  void refuseUpgrades(int status) { refuseStatus_ = status; }

  State& state() { return state_; }

  struct Impl;

 private:
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<RecordedRequest> log_;
  std::size_t abandoned_ = 0;
  std::size_t wsAccepted_ = 0;
  std::vector<WsReceived> wsReceived_;
  bool pongs_ = true;
  int refuseStatus_ = 0;
  State state_;
};

// Sessions and tokens (routes_session.cpp). A token entry in
// State::tokens holds "email", "session", "access_token", "refresh_token",
// "access_expiration_time" and "refresh_expiration_time" (ms since the epoch,
// real time); tests may edit them, e.g. to expire a token.
inline constexpr long long kAccessTokenLifetimeMs = 15LL * 60 * 1000;
inline constexpr long long kRefreshTokenLifetimeMs = 30LL * 24 * 60 * 60 * 1000;
// Issues a fresh session with its tokens for the account and answers the
// token set as the backend sends it ("success", "session", "access_token",
// "refresh_token", "access_expiration_time").
nlohmann::json issueTokens(FakeBackend& backend, const std::string& email);
// True when the request's "Authorization" (the access token, no scheme word)
// and "Session" belong to one live, unexpired token entry.
bool validCredentials(FakeBackend& backend, const RecordedRequest& request);
// GET "/refresh": "Authorization" = refresh token, "Session" = session. A
// known, unexpired pair is rotated (new session, access and refresh token;
// the old ones stop working); anything else gets 401.
void installSessionRoutes(FakeBackend& backend);

// True when `path` matches `pattern`; fills `params` with the decoded
// values of its "{name}" segments.
bool matchPath(const std::string& pattern, const std::string& path,
               std::map<std::string, std::string>* params = nullptr);

// "/client-usage", "/streams" and the time-zone lists "/timezones/1" and
// "/timezones/2" (routes_catalogue.cpp).
void installCatalogueRoutes(FakeBackend& backend);

// The account (routes_account.cpp): "/login/user/linux" (password
// credential), "/registration" (keeps a six-digit activation code),
// "/registration-verify", "/reset-pass", "/password", "/logout" (refresh
// token and session), "/version"; and, for valid credentials (see
// validCredentials), "/devices" (GET; DELETE "/devices/{type}"; PUT
// "/devices/{type}/{mac}"), "/user", "/limits" and "/groups" (GET, POST,
// PATCH, PUT; DELETE "/groups/{id}"). An account entry in State::accounts
// holds "email", "password", "activated" and optionally "name", "user_type",
// "userdata" and "limits"; a device in State::devices "macAddress", "name",
// "deviceType", "service", "connected"; a group in State::groups "id"
// (text), "name", "devices".
inline constexpr const char* kFakeBackendVersion = "1.4.2";
void installAccountRoutes(FakeBackend& backend);
// The account's own data (routes_user.cpp), installed with the account
// routes: GET "/user", PATCH "/user" (merged into "userdata"; null clears a
// key, "address" merges part by part) and DELETE "/user-delete" (the account
// and its sessions go).
void installUserRoutes(FakeBackend& backend);
// The activation code kept for a registration not verified yet.
std::optional<std::string> activationCodeFor(FakeBackend& backend, const std::string& email);

}  // namespace sv::fake
