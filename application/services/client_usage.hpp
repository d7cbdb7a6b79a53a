// The usage heartbeat: while a user is signed in, tells the backend which
// build runs, since when, for how long and whether it is in the foreground.
// One instance for the whole run; it changes nothing in the application and
// reports no failure.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/clock.hpp"

namespace sv {

// The five platform fields of a report.
struct ClientUsageProfile {
  std::string platform;
  std::string osFamily;
  std::optional<std::string> browserFamily;
  std::optional<std::string> browserMajorVersion;
  std::string displayMode;

  // This desktop build: the operating system's name, no browser, "native".
  static ClientUsageProfile native();
  nlohmann::ordered_json toJson() const;
};

ClientUsageProfile collectClientUsageProfile();

// What one report reads from the key store.
struct ClientUsageCredentials {
  std::optional<std::string> accessToken;
  std::optional<std::string> session;
  // The stored user name in lower case when there is one, else the session.
  std::string identity;

  static ClientUsageCredentials from(std::optional<std::string> accessToken, std::optional<std::string> session,
                                     std::optional<std::string> username);
  bool usable() const { return accessToken && !accessToken->empty() && session && !session->empty(); }
};

// The application lifecycle as the heartbeat needs it, kept free of the
// toolkit: the entry adapts the UI layer's lifecycle to it.
struct ClientUsageLifecycle {
  // Whether the application is visible now (resumed or inactive); none
  // while the toolkit does not know.
  std::function<std::optional<bool>()> currentForeground;
  // Registers a listener for the rest of the run; it hears the foreground
  // value after every lifecycle change.
  std::function<void(std::function<void(bool)>)> observe;
};

class ClientUsageService {
 public:
  struct Options {
    std::string backendUrl;
    std::string appVersion;
    std::string buildCommit;
    std::string environment;
    std::int64_t startTimeUtcMs = 0;
    std::function<std::int64_t()> uptimeMs;  // ms since start
    // Defaults: the stored credentials, this desktop's profile, 16 secure
    // random bytes.
    std::function<Task<ClientUsageCredentials>()> credentials;
    std::function<ClientUsageProfile()> profile;
    std::function<std::string()> sessionId;
    ClientUsageLifecycle lifecycle;
  };

  explicit ClientUsageService(Options options);
  ~ClientUsageService();
  ClientUsageService(const ClientUsageService&) = delete;
  ClientUsageService& operator=(const ClientUsageService&) = delete;

  // Creates the one instance from the configuration and starts it; a
  // second call does nothing. A failure leaves the run without a heartbeat.
  static void startDefault(std::int64_t startTimeUtcMs, Stopwatch& uptime, ClientUsageLifecycle lifecycle = {});

  // The check timer, the lifecycle observation and a first forced report;
  // only the first call does anything.
  void start();
  // Never fails. While one runs, a forced request is kept for right after
  // it and an unforced one is dropped.
  Task<void> report(bool force = false);

  bool reporting() const { return _reporting; }

  static constexpr std::int64_t kCheckIntervalMs = 15'000;
  static constexpr std::int64_t kDueAfterSuccessMs = 60'000;
  static constexpr std::int64_t kDueAfterFailureMs = 15'000;
  static constexpr std::int64_t kRequestTimeoutMs = 5'000;

  // "access_token", "Session" and "username" from the key store.
  static Task<ClientUsageCredentials> _storedCredentials();
  // 32 lower-case hexadecimal digits from 16 bytes of getrandom(2).
  static std::string _randomSessionId();
  // ISO 8601 in UTC with milliseconds and "Z".
  static std::string utcIsoTimestamp(std::int64_t epochMs);

 private:
  Task<void> _attempt(bool force);
  void _onForeground(bool foreground);
  void _spawnReport(bool force);
  nlohmann::ordered_json _body(std::int64_t uptimeMs);

  std::string _endpoint;
  std::string _appVersion;
  std::string _buildCommit;
  std::string _environment;
  std::string _startedAt;
  std::function<Task<ClientUsageCredentials>()> _credentials;
  std::function<ClientUsageProfile()> _profile;
  std::function<std::string()> _sessionIdGenerator;
  std::function<std::int64_t()> _uptime;
  ClientUsageLifecycle _lifecycle;

  std::optional<std::string> _lastIdentity;
  std::optional<std::int64_t> _nextDueMs;
  bool _foreground = true;
  bool _reporting = false;
  bool _forcedReportPending = false;
  bool _started = false;
  long long _sequence = 0;
  std::string _usageSessionId;

  Timer _timer;
  Liveness _liveness;
  Scope _scope;  // last: its reports die before the fields they use

  static std::unique_ptr<ClientUsageService>& _instance();
};

}  // namespace sv
