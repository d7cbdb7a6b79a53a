#include "app/providers.hpp"

namespace sv {

ProviderContainer& appContainer() {
  static auto* container = new ProviderContainer();
  return *container;
}

}  // namespace sv
