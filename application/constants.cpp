#include "constants.hpp"

#include "build_config.hpp"
#include "platform/errors.hpp"
#include "utils/text.hpp"

namespace sv {

std::optional<AppConfig>& AppConfig::_slot() {
  static std::optional<AppConfig> slot;
  return slot;
}

Task<void> AppConfig::load() {
  auto& slot = _slot();
  if (slot) throw AppException("AppConfig is already loaded");
  slot = AppConfig{build::kBackendUrl, "0.8.46", "6973862e9", build::kEnvironment};
  co_return;
}

const AppConfig& AppConfig::instance() {
  auto& slot = _slot();
  if (!slot) throw AppException("AppConfig is not loaded");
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
