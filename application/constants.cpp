/*
 * Keeps the one configuration in a function-local slot that load() fills and instance() reads. The
 * backend address passes through configuredAddress() on its way in, so a test build's loopback
 * origin is settled at load and later changes to the environment do not reach the record.
 */
#include "constants.hpp"

#include <glib.h>

#include <string_view>

#include "build_config.hpp"
#include "platform/errors.hpp"
#include "utils/text.hpp"

namespace sv {

namespace {

#if SONVERA_ACCEPTS_TEST_BACKEND
// "http://" and a loopback host, with a port or without, and nothing more:
// whatever else the environment says leaves the build's own backend.
bool isLoopbackOrigin(const char* url) {
  GUri* uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  const std::string_view h = host ? host : "";
  // The address check keeps out names that merely begin like loopback, such as "127.example.com".
  const bool loopback =
      h == "localhost" || h == "::1" || (host && g_hostname_is_ip_address(host) && h.rfind("127.", 0) == 0);
  // The path must be empty, so even a trailing slash is refused; configuredAddress() appends paths
  // that bring their own.
  const bool origin = std::string_view(g_uri_get_scheme(uri)) == "http" && !g_uri_get_userinfo(uri) &&
                      std::string_view(g_uri_get_path(uri)).empty() && !g_uri_get_query(uri) &&
                      !g_uri_get_fragment(uri);
  // The host view points into the parsed address, so both answers are computed before it is
  // released.
  g_uri_unref(uri);
  return loopback && origin;
}
#endif

}  // namespace

std::string configuredAddress(const std::string& address) {
#if SONVERA_ACCEPTS_TEST_BACKEND
  const char* harness = g_getenv("SONVERA_TEST_BACKEND_URL");
  if (!harness || !isLoopbackOrigin(harness)) return address;
  const std::string configured = build::kBackendUrl;
  if (address == configured) return harness;
  if (address.rfind(configured + "/", 0) == 0) return harness + address.substr(configured.size());
#endif
  return address;
}

std::optional<AppConfig>& AppConfig::_slot() {
  static std::optional<AppConfig> slot;
  return slot;
}

Task<void> AppConfig::load() {
  auto& slot = _slot();
  if (slot) throw AppException("AppConfig is already loaded");
  slot = AppConfig{configuredAddress(build::kBackendUrl), "0.8.46", "6973862e9", build::kEnvironment};
  co_return;
}

const AppConfig& AppConfig::instance() {
  auto& slot = _slot();
  if (!slot) throw AppException("AppConfig is not loaded");
  // The reference points into the slot, so it must not be used after resetForTesting().
  return *slot;
}

std::string AppConfig::streamerUrlForEnvironment() const { return streamerUrlFor(environment); }

std::string AppConfig::streamerUrlFor(std::string_view environment) {
  std::string env = toLowerAscii(trimWhitespace(environment));
  if (env == "dev") return build::kStreamerUrlDev;
  if (env == "rc") return build::kStreamerUrlRc;
  return build::kStreamerUrlProd;
}

void AppConfig::resetForTesting() { _slot().reset(); }

void AppConfig::setForTesting(AppConfig config) { _slot() = std::move(config); }

}  // namespace sv
