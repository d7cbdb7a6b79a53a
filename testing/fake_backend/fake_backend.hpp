// The in-memory backend the tests and the demo run talk to: a SoupServer on
// 127.0.0.1, on the default GLib main context, so in-process tests drive the
// client and the server from the same loop.
//
// It records every request, answers through registered routes, injects
// faults (a status, a delay, a stall, a body that is not JSON, a dropped
// connection), holds replies until the test releases them, streams large bodies without holding them and serves the
// live-update WebSocket at "/ws", whose upgrades it can refuse or leave
// unanswered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_backend/device_config_state.hpp"

namespace sv::fake {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::size_t seq = 0;  // 1 for the first request the backend saw
  std::string method;
  std::string path;                                // as sent, still percent-encoded
  std::string query;                               // raw, without "?"; "" when none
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
  // When set, the body is this many filler bytes written piece by piece as
  // the client takes them, never held whole: chunked, or with its length
  // declared up front.
  std::size_t streamBytes = 0;
  bool streamDeclaresLength = false;
  bool streamStalls = false;  // nothing after the first piece; the connection stays open

  static Reply json(const nlohmann::json& body, int status = 200);
  static Reply json(const nlohmann::ordered_json& body, int status = 200);
  static Reply text(std::string body, int status = 200, std::string contentType = "text/plain; charset=utf-8");
  static Reply bytes(std::string body, std::string contentType, int status = 200);
  static Reply empty(int status);
  static Reply redirect(std::string location, int status = 302);
  static Reply streamed(std::size_t bytes, bool declareLength = false,
                        std::string contentType = "application/octet-stream");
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

// The price list and the provider set every backend starts with
// (routes_payments.cpp).
nlohmann::ordered_json defaultPriceList();
nlohmann::ordered_json defaultPaymentProviders();

// What the payment endpoints serve and keep.
struct PaymentsState {
  nlohmann::ordered_json pricing = defaultPriceList();                      // the "/pricing" answer
  nlohmann::ordered_json providers = defaultPaymentProviders();             // the "/payment-providers" answer
  nlohmann::ordered_json orders = nlohmann::ordered_json::array();          // order records, oldest first
  nlohmann::ordered_json subscriptions = nlohmann::ordered_json::object();  // id -> subscription
  // One entry per accepted payment start: "master_order_id", "part"
  // ("payment" or "subscription") and "body" (the JSON sent, null for none).
  nlohmann::ordered_json paymentStarts = nlohmann::ordered_json::array();
  int nextOrderNumber = 1001;
};

// One flow the provider sign-in routes started.
struct ProviderFlow {
  std::string provider;
  std::string flowId;
  std::string codeChallenge;
};

// What the provider sign-in routes answer (routes_provider.cpp). Scripted
// answers go first, in order; the defaults follow once they are used up.
struct ProviderState {
  // Providers whose config answers {"enabled": true}; the others false.
  std::set<std::string> enabled;
  // A scripted config answer per provider, in place of the default.
  std::map<std::string, Handler> configReplies;
  std::deque<Handler> startReplies;
  std::deque<Handler> pollReplies;
  // The code the backend's page would show after the provider's sign-in.
  std::string completionCode = "sonvera-demo-completion-code";
  // Who the provider signs in.
  std::string email = "demo@sonvera.test";
  bool newUser = false;
  std::vector<ProviderFlow> flows;
  int nextFlow = 1;
};

// A message the backend would have sent by e-mail.
struct Mail {
  std::string to;
  std::string text;  // what it says, in one line: "activation code 123456"
};

// The accounts, tokens, devices and groups the endpoints serve.
struct State {
  nlohmann::json accounts = nlohmann::json::array();
  nlohmann::json tokens = nlohmann::json::array();
  nlohmann::json devices = nlohmann::json::array();
  nlohmann::json groups = nlohmann::json::array();
  PaymentsState payments;
  ProviderState provider;
  DeviceConfigState deviceConfig;
  // Hears of every e-mail the backend would send, as it goes; the demo
  // program prints them, since no mail leaves the fake backend.
  std::function<void(const Mail&)> onMail;
};

// A small account for the demo run.
void loadDemoState(State& state);
// The demo account with `devices` devices (every tenth a streamer, every
// fifth offline) in `groups` groups, which hold nine of every ten devices
// (500 in 50 groups: nine in each, the last fifty in none), for the
// benchmarks.
void loadBenchState(State& state, int devices = 500, int groups = 50);
// The plan of the bench account with `devices` devices: one that holds them
// all (at least 60 streamers and 500 others), so no over-limit dialog
// covers the dashboard.
nlohmann::json benchLimits(int devices);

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
  // Holds the requests matching method and pattern from now until
  // clearFaults(): each is recorded at once, but its route runs and its
  // answer goes only at release(), so a test decides when a reply arrives
  // and how it ends, however slow the machine.
  void holdReplies(std::string method, std::string pattern);
  // Answers the `atMost` oldest held requests whose client is still there,
  // through their route, or with `refusal` as the status and a refusal body
  // (the route does not run). The number answered.
  std::size_t release(std::optional<int> refusal = std::nullopt, std::size_t atMost = SIZE_MAX);
  // Held requests waiting for release() whose client is still there.
  std::size_t heldCount() const;
  // Stalled or delayed requests whose client went away before the answer.
  std::size_t abandonedCount() const { return abandoned_; }
  // Requests held by a stall right now.
  std::size_t stalledCount() const;
  // Body bytes of streamed replies handed to the connection so far, and the
  // streams still being written.
  std::size_t streamedBytes() const { return streamed_; }
  std::size_t activeStreams() const;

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
  // Takes the upgrade requests that come while on and never answers them
  // (they count in stalledCount()); off lets later ones through again.
  void stallUpgrades(bool on) { stallUpgrades_ = on; }

  State& state() { return state_; }

  struct Impl;

 private:
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<RecordedRequest> log_;
  std::size_t abandoned_ = 0;
  std::size_t streamed_ = 0;
  std::size_t wsAccepted_ = 0;
  std::vector<WsReceived> wsReceived_;
  bool pongs_ = true;
  int refuseStatus_ = 0;
  bool stallUpgrades_ = false;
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
// "/timezones/2" (routes_catalogue.cpp). These routes ask only that
// credentials be present.
void installCatalogueRoutes(FakeBackend& backend);
// The catalogue "/streams" answers.
nlohmann::ordered_json streamsReply();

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
// and its sessions go; 204 without a body).
void installUserRoutes(FakeBackend& backend);
// Messages to support (routes_support.cpp), installed with the account
// routes: POST "/email-support" wants "Authorization" = "Bearer " + a live
// access token and its "Session" (else 401); a "message" that is not blank
// gives 200 {"success": true}, anything else 400 {"success": false}.
void installSupportRoutes(FakeBackend& backend);
// The activation code kept for a registration not verified yet.
std::optional<std::string> activationCodeFor(FakeBackend& backend, const std::string& email);
// The account routes' e-mails (State::onMail): an accepted registration
// sends "activation code " and the code it keeps, an accepted reset request
// "password-reset link".
//
// The line the demo program prints for a mail, "e-mail to ADDRESS: TEXT";
// control characters of the address (which the client sent) are written as
// \xNN, so that one mail stays one line and cannot steer the terminal.
std::string mailLine(const Mail& mail);

// Payments (routes_payments.cpp), for valid credentials but where noted:
// "/pricing"; "/create_order" (keeps an order built from the body, its
// parts "pending" with gross totals from the price list; a provider other
// than "stripe" is refused as retired); "/get-order/{id}" (404 with
// {"success": false} when unknown); "/create-transaction/{id}/payment" and
// ".../subscription" (records the body, answers a "redirectUrl" to the
// checkout page); "/pending-transactions" (orders with a part not paid);
// "/delete-order/{id}"; "/payment-providers" without credentials.
// The checkout page GET "/checkout/{id}/{part}" stands in for the payment
// provider: it marks the part "completed". Every change of a part and every
// deletion of an order is announced (announceOrderChange).
void installPaymentRoutes(FakeBackend& backend);
// Pushes on "/ws" {"event": "ORDER_UPDATED", "master_order_id": id,
// "refresh": ["orders"]}, with "subscriptions" added to "refresh" when the
// change made a subscription active, and "source" when the change came from
// a session (not from the checkout page).
void announceOrderChange(FakeBackend& backend, const std::string& masterOrderId, const std::string& source,
                         bool subscriptionsChanged);
// Part "subscriptions" or "devices". False when the order or the part is
// unknown.
bool setOrderPartStatus(FakeBackend& backend, const std::string& masterOrderId, const std::string& part,
                        const std::string& status);
nlohmann::ordered_json* findOrder(State& state, const std::string& masterOrderId);
// The demo account's pending order.
void loadDemoPayments(State& state);

// Active subscriptions (routes_subscriptions.cpp), for valid credentials:
// GET "/active-subscriptions" answers {"success": true, "subscriptions":
// PaymentsState::subscriptions}; DELETE "/delete-subscription/{id}" takes
// the subscription off that list, answers 200 {} (404 when unknown) and
// announces {"event": "ORDER_UPDATED", "refresh": ["subscriptions"],
// "source": the request's "Session"} on "/ws".
void installSubscriptionRoutes(FakeBackend& backend);
// The demo account's one subscription: three basic licences and a station,
// yearly, stripe, "total_amount" 4999.
void loadDemoSubscriptions(State& state);
// A date as the backend's document store writes it, from ms since the epoch.
nlohmann::ordered_json documentDate(long long ms);

// Provider sign-in (routes_provider.cpp): GET "/auth/{provider}/config",
// POST "/auth/{provider}/start" (a flow on the provider's own authorization
// page, the challenge kept) and POST "/auth/{provider}/poll" ("pending"
// until the completion code comes, then a fresh token set for
// ProviderState::email; a verifier that does not fit the challenge is
// refused).
void installProviderRoutes(FakeBackend& backend);
// A "complete" poll answer with a real token set for the account.
nlohmann::json providerCompleteAnswer(FakeBackend& backend, const std::string& email, bool isNewUser);
// base64url(SHA-256(verifier)) without padding.
std::string providerChallengeFor(const std::string& verifier);

// What one device and one group play and how (routes_device_config.cpp),
// for valid credentials and a device of State::devices (else 404):
// POST and DELETE "/device/{type}/{mac}/identify" (a start's body, when it
// has one, must be {"mode": text}); GET "/audio/device/{type}/{mac}"
// ({"audio": ...}), GET "/device/settings/{type}/{mac}" ({"stream", "audio":
// {"panel_controls_enabled", "playback_schedule",
// "playback_schedule_enabled"}, "time": {"timezone"?}}), GET
// "/device/{type}/{mac}/version"; the changes POST "/audio/device/{type}"
// (a whole volume on the device's steps, a truth value for "muted"), POST
// "/device/settings/{type}" ({"audio": ...} with those three keys), POST
// "/stream/device/{type}" (a selection), POST "/device/{type}/{mac}/timezone";
// GET and POST "/stream/group/{id}" for a group of State::groups. A body of
// the wrong shape gets 400. Accepted changes are kept in
// State::deviceConfig and pushed on "/ws" as {"event": "AUDIO_UPDATED",
// "source": <the request's Session>}. The covers GET
// "/stream/{group}/{stream}/cover.jpg" are a small JPEG, without credentials.
void installDeviceConfigRoutes(FakeBackend& backend);
// A device's configuration, made with defaults on first use: volume 8 of
// 0-21 (40 of 0-100 in steps of 5 for a streamer), not muted, panel
// unlocked, no schedule, "rock_classics" in auto quality, "Europe/Warsaw".
DeviceConfig& deviceConfigFor(State& state, const std::string& mac);
// The demo devices' own settings: a schedule, a missing time zone, a fixed
// quality.
void loadDemoDeviceConfig(State& state);

}  // namespace sv::fake
