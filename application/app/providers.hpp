// The application-wide provider container: shared services created on first
// read and kept for the whole run.
//
//   auto devices = appContainer().read(deviceServiceProvider);
#pragma once

#include <functional>
#include <map>
#include <memory>

namespace sv {

class ProviderContainer;

template <class T>
class Provider {
 public:
  using Factory = std::function<std::shared_ptr<T>(ProviderContainer&)>;
  explicit Provider(Factory create) : create_(std::move(create)) {}
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

 private:
  friend class ProviderContainer;
  Factory create_;
};

class ProviderContainer {
 public:
  ProviderContainer() = default;
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;

  // The provider's value in this container, created on the first read.
  template <class T>
  std::shared_ptr<T> read(const Provider<T>& provider) {
    auto it = values_.find(&provider);
    if (it != values_.end()) return std::static_pointer_cast<T>(it->second);
    std::shared_ptr<T> value = provider.create_(*this);
    values_[&provider] = value;
    return value;
  }

  // Drops every value (tests).
  void clear() { values_.clear(); }

 private:
  std::map<const void*, std::shared_ptr<void>> values_;
};

// The container the root application runs in; it has no overrides.
ProviderContainer& appContainer();

class ApiClient;
class DeviceService;

// Both are defined in providers.cpp, so this header needs neither class and
// the services need no provider.

// One ApiClient for the whole application.
extern const Provider<ApiClient> apiClientProvider;
// One DeviceService over the client of apiClientProvider (a new ApiClient
// when the container gives none).
extern const Provider<DeviceService> deviceServiceProvider;

}  // namespace sv
