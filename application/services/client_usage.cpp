/*
 * Sends the backend a recurring usage report while credentials are present. The check timer, the
 * lifecycle listener and start() all go through _spawnReport() to report(), which lets one
 * _attempt() run at a time. An attempt reads the credentials, compares the identity with the
 * previous one, checks the due time against the uptime clock and posts what _body() builds.
 * Session id, sequence and due time carry over between attempts and start afresh when the user
 * changes or signs out. The constructor sends nothing; start() does.
 */
#include "services/client_usage.hpp"

#include <glib.h>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/random.hpp"
#include "services/storage.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

// Android toolchains define __linux__ too, so the Android test has to come first or such a build
// would report "linux".
const char* operatingSystemName() {
#if defined(__ANDROID__)
  return "android";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "unknown";
#endif
}

// The match is exact and case-sensitive: "Prod" or an empty value goes out as "unknown".
std::string knownEnvironment(const std::string& env) {
  return (env == "dev" || env == "rc" || env == "prod") ? env : "unknown";
}

// An absent value becomes an explicit JSON null, so its key stays in the report.
nlohmann::ordered_json textOrNull(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

ClientUsageProfile ClientUsageProfile::native() {
  ClientUsageProfile p;
  p.platform = operatingSystemName();
  p.osFamily = p.platform;
  p.displayMode = "native";
  return p;
}

nlohmann::ordered_json ClientUsageProfile::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["platform"] = platform;
  j["os_family"] = osFamily;
  j["browser_family"] = textOrNull(browserFamily);
  j["browser_major_version"] = textOrNull(browserMajorVersion);
  j["display_mode"] = displayMode;
  return j;
}

ClientUsageProfile collectClientUsageProfile() { return ClientUsageProfile::native(); }

ClientUsageCredentials ClientUsageCredentials::from(std::optional<std::string> accessToken,
                                                    std::optional<std::string> session,
                                                    std::optional<std::string> username) {
  ClientUsageCredentials c;
  // Has to run before session is moved from below. Lower-casing makes "User1" and "user1" the same
  // identity, so a change of case starts no new usage session.
  c.identity = (username && !username->empty()) ? toLowerAscii(*username) : session.value_or("");
  c.accessToken = std::move(accessToken);
  c.session = std::move(session);
  return c;
}

Task<ClientUsageCredentials> ClientUsageService::_storedCredentials() {
  auto accessToken = co_await Storage::getFromStorage("access_token");
  auto session = co_await Storage::getFromStorage("Session");
  auto username = co_await Storage::getFromStorage("username");
  co_return ClientUsageCredentials::from(std::move(accessToken), std::move(session), std::move(username));
}

std::string ClientUsageService::_randomSessionId() {
  const std::string bytes = secureRandomBytes(16);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  // Taking each byte as unsigned keeps the shift from giving a negative index above 0x7F; 0xA7
  // becomes "a7".
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string ClientUsageService::utcIsoTimestamp(std::int64_t epochMs) {
  std::int64_t secs = epochMs / 1000, millis = epochMs % 1000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives 0 s and -1 ms,
  // then -1 s and 999 ms, printed as 1969-12-31T23:59:59.999Z.
  if (millis < 0) millis += 1000, secs -= 1;
  GDateTime* dt = g_date_time_new_from_unix_utc(secs);
  if (!dt) return {};
  gchar* text = g_date_time_format(dt, "%Y-%m-%dT%H:%M:%S");
  char frac[8];
  g_snprintf(frac, sizeof frac, ".%03d", static_cast<int>(millis));
  std::string out = std::string(text ? text : "") + frac + "Z";
  g_free(text);
  g_date_time_unref(dt);
  return out;
}

ClientUsageService::ClientUsageService(Options o)
    : _appVersion(std::move(o.appVersion)),
      _buildCommit(std::move(o.buildCommit)),
      _environment(knownEnvironment(o.environment)),
      _startedAt(utcIsoTimestamp(o.startTimeUtcMs)),
      _credentials(o.credentials ? std::move(o.credentials) : std::function(&ClientUsageService::_storedCredentials)),
      _profile(o.profile ? std::move(o.profile) : std::function(&collectClientUsageProfile)),
      _sessionIdGenerator(o.sessionId ? std::move(o.sessionId) : std::function(&ClientUsageService::_randomSessionId)),
      _uptime(std::move(o.uptimeMs)),
      _lifecycle(std::move(o.lifecycle)) {
  // Trailing slashes go first, so "host/api//" and "host/api" both end up as
  // "host/api/client-usage".
  std::string base = std::move(o.backendUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  _endpoint = base + "/client-usage";
  if (!_uptime) throw AppException("ClientUsageService needs an uptime clock");
  _usageSessionId = _sessionIdGenerator();
}

ClientUsageService::~ClientUsageService() {
  // The sources of new reports stop before the scope does: the dead token silences the lifecycle
  // listener, the cancelled timer starts no more checks, and then the running reports are
  // cancelled.
  _liveness.kill();
  _timer.cancel();
  _scope.cancel();
}

std::unique_ptr<ClientUsageService>& ClientUsageService::_instance() {
  // Never released: it runs until the process ends.
  static auto* instance = new std::unique_ptr<ClientUsageService>();
  return *instance;
}

void ClientUsageService::startDefault(std::int64_t startTimeUtcMs, Stopwatch& uptime, ClientUsageLifecycle lifecycle) {
  auto& instance = _instance();
  if (instance) return;
  try {
    const AppConfig& config = AppConfig::instance();
    Options o;
    o.backendUrl = config.backendUrl;
    o.appVersion = config.appVersion;
    o.buildCommit = config.buildCommit;
    o.environment = config.environment;
    o.startTimeUtcMs = startTimeUtcMs;
    // Holds the stopwatch by reference, so it must live as long as the instance, which is until
    // the process ends.
    o.uptimeMs = [&uptime] { return uptime.elapsedMs(); };
    o.lifecycle = std::move(lifecycle);
    instance = std::make_unique<ClientUsageService>(std::move(o));
    instance->start();
  } catch (...) {
    // No heartbeat for this run; the application works without it.
    instance.reset();
  }
}

void ClientUsageService::start() {
  if (_started) return;
  _started = true;
  if (_lifecycle.currentForeground)
    if (auto fg = _lifecycle.currentForeground()) _foreground = *fg;
  if (_lifecycle.observe) {
    // The listener has no way to be unregistered, so the token is what keeps a late call from
    // touching a destroyed service.
    _lifecycle.observe([this, alive = _liveness.token()](bool foreground) {
      if (isAlive(alive)) _onForeground(foreground);
    });
  }
  _timer = Timer::periodic(kCheckIntervalMs, [this] { _spawnReport(false); });
  _spawnReport(true);
}

void ClientUsageService::_onForeground(bool foreground) {
  if (foreground == _foreground) return;
  _foreground = foreground;
  _spawnReport(true);
}

void ClientUsageService::_spawnReport(bool force) {
  try {
    _scope.spawn(report(force), "client-usage");
  } catch (...) {
    // Called from timers and lifecycle callbacks: nothing may escape.
  }
}

Task<void> ClientUsageService::report(bool force) {
  // A forced request during a running report only sets a flag, so several of them collapse into
  // one follow-up.
  if (_reporting) {
    if (force) _forcedReportPending = true;
    co_return;
  }
  _reporting = true;
  try {
    co_await _attempt(force);
  } catch (...) {
    // A failed or unanswered report only leaves the due time where it got to.
  }
  // Must be cleared before the follow-up is spawned, or that report could find the flag still set
  // and merely mark itself pending again.
  _reporting = false;
  if (_forcedReportPending) {
    _forcedReportPending = false;
    _spawnReport(true);
  }
}

Task<void> ClientUsageService::_attempt(bool force) {
  Task<ClientUsageCredentials> read = _credentials();
  ClientUsageCredentials creds = co_await withTimeout(std::move(read), kRequestTimeoutMs);

  if (!creds.usable()) {
    // Draws a new id only if somebody was signed in before. Repeated signed-out checks therefore
    // leave it alone, and the first user gets the id made in the constructor.
    if (_lastIdentity) {
      _usageSessionId = _sessionIdGenerator();
      _sequence = 0;
      _lastIdentity.reset();
    }
    _nextDueMs.reset();
    co_return;
  }
  // Another user took over without a signed-out check in between: the new identity gets its own
  // session id, a sequence from 1 and a report at once.
  if (_lastIdentity && *_lastIdentity != creds.identity) {
    _usageSessionId = _sessionIdGenerator();
    _sequence = 0;
    _nextDueMs.reset();
  }
  _lastIdentity = creds.identity;

  const std::int64_t uptime = _uptime();
  if (!force && _nextDueMs && uptime < *_nextDueMs) co_return;

  ++_sequence;
  std::string body = _body(uptime).dump();
  // Set before the request, so an exception from the post still leaves a retry time. Sent at
  // uptime 100000, the next report is due at 115000, or at 160000 after a 2xx reply.
  _nextDueMs = uptime + kDueAfterFailureMs;
  HttpHeaders headers = {
      {"Authorization", *creds.accessToken}, {"Session", *creds.session}, {"Content-Type", "application/json"}};
  auto response = co_await HttpClient::post(_endpoint, std::move(headers), std::move(body), kRequestTimeoutMs);
  if (response.statusCode >= 200 && response.statusCode <= 299) _nextDueMs = uptime + kDueAfterSuccessMs;
}

nlohmann::ordered_json ClientUsageService::_body(std::int64_t uptimeMs) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["usage_session_id"] = _usageSessionId;
  j["app"] = "user_app";
  const auto profile = _profile().toJson();
  // The profile's keys are merged into the top level, not nested; ordered_json keeps them between
  // "app" and "app_version".
  for (auto it = profile.begin(); it != profile.end(); ++it) j[it.key()] = it.value();
  j["app_version"] = _appVersion;
  j["git_commit"] = _buildCommit;
  j["environment"] = _environment;
  j["started_at"] = _startedAt;
  j["sequence"] = _sequence;
  j["uptime_seconds"] = uptimeMs / 1000;
  j["foreground"] = _foreground;
  return j;
}

}  // namespace sv
