#include "services/microsoft_auth.hpp"

#include "constants.hpp"
#include "services/google_auth.hpp"

namespace sv {

MicrosoftAuthService::MicrosoftAuthService(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {
  if (!GoogleAuthClient::acceptsBaseUrl(baseUrl_)) throw MicrosoftAuthException("invalid_configuration");
}

std::unique_ptr<MicrosoftAuthService> MicrosoftAuthService::forConfiguredBackend() {
  return std::make_unique<MicrosoftAuthService>(AppConfig::instance().backendUrl);
}

std::string microsoftAuthErrorKey(const std::exception_ptr& /*failure*/) {
  // "invalid_microsoft_login" and everything that is not the service's own
  // failure read the same here.
  return "microsoftAuth.failed";
}

}  // namespace sv
