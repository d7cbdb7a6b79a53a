// The build configuration: one record, fixed when the program is built.
// Nothing at run time (file, environment, argument) changes it, but for the
// loopback backend of a test harness (configuredAddress).
#pragma once

#include <optional>
#include <string>

#include "platform/async.hpp"

namespace sv {

// An address of the build configuration as the program uses it. In a build
// with its tests for a loopback backend, SONVERA_TEST_BACKEND_URL (a plain
// http:// loopback origin, nothing else) replaces the configured backend,
// and an address under it (such a build's time-zone sources) moves along;
// any other build, or any other value, leaves the address as configured.
std::string configuredAddress(const std::string& address);

class AppConfig {
 public:
  std::string backendUrl;  // scheme and host, no path, no trailing slash
  std::string appVersion;
  std::string buildCommit;
  std::string environment;  // "dev", "rc" or "prod"

  // Sets the one configuration; a second call raises AppException.
  static Task<void> load();
  // Raises AppException before load().
  static const AppConfig& instance();

  // The browser streamer host for the configured environment.
  std::string streamerUrlForEnvironment() const;
  // The same rule for any environment text: trimmed and lower-cased, "dev"
  // and "rc" pick their hosts, everything else production.
  static std::string streamerUrlFor(std::string_view environment);

  // Tests only: forget the loaded configuration.
  static void resetForTesting();
  // Tests only: put this configuration in force (e.g. the fake backend's
  // loopback address), replacing a loaded one.
  static void setForTesting(AppConfig config);

 private:
  static std::optional<AppConfig>& _slot();
};

}  // namespace sv
