#include "app/providers.hpp"

#include <memory>
#include <utility>

#include "services/api_client.hpp"
#include "services/devices.hpp"

namespace sv {

ProviderContainer& appContainer() {
  static auto* container = new ProviderContainer();
  return *container;
}

// The application's one REST client (its container holds it for the run).
const Provider<ApiClient> apiClientProvider([](ProviderContainer&) { return std::make_shared<ApiClient>(); });

const Provider<DeviceService> deviceServiceProvider([](ProviderContainer& container) {
  auto api = container.read(apiClientProvider);
  if (!api) api = std::make_shared<ApiClient>();
  return std::make_shared<DeviceService>(std::move(api));
});

}  // namespace sv
