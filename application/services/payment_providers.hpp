// Payment providers: who takes the payment of an order or subscription, and
// which providers the backend offers right now. New payments go only through
// Stripe, and only in the mode (live or sandbox) this build may use: live
// against the production backend, sandbox against any other.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async.hpp"

namespace sv {

// Wire and stored values are the member names.
enum class PaymentProviderId { stripe, p24 };

// stripe for exactly the text "stripe"; p24 for anything else, absent and
// null included.
PaymentProviderId paymentProviderIdFromStoredValue(const nlohmann::ordered_json& value);
std::string_view paymentProviderIdName(PaymentProviderId id);

// The provider of one order or subscription.
struct PaymentProvider {
  PaymentProviderId id = PaymentProviderId::p24;
  bool sandbox = false;  // payments go to the provider's test environment

  // From "payment_provider" and "payment_mode"; without a mode a Stripe
  // order counts as sandbox.
  static PaymentProvider fromOrder(const nlohmann::ordered_json& object);
  bool operator==(const PaymentProvider&) const = default;
};

// The providers the backend offers now.
struct PaymentProviders {
  std::vector<PaymentProvider> providers;
  std::optional<PaymentProviderId> defaultProvider;

  // The one empty set every refusal gives.
  static const PaymentProviders& none();
  // Anything but exactly one Stripe provider in a mode the build allows,
  // with "default" "stripe" and no "error", is refused as a whole.
  static PaymentProviders fromJson(const nlohmann::ordered_json& object, bool allowsLive, bool allowsSandbox);

  bool isAvailable() const { return !providers.empty() && defaultProvider.has_value(); }
  // The first provider with that id; nullptr when there is none.
  const PaymentProvider* providerFor(PaymentProviderId id) const;
  // p24 never; otherwise the offered provider with that id in the same mode.
  bool supports(const PaymentProvider& provider) const;
};

// True for the statuses of a payment that has begun and not ended:
// exactly "pending", "registering" or "registered".
bool isUnsettledPaymentStatus(std::string_view status);

// Loads the provider set, without credentials. One instance per load; the
// creator calls dispose() when done, also after a failed load.
class PaymentProvidersService {
 public:
  // The backend base URL and the environment of AppConfig, the production
  // host of the build.
  static PaymentProvidersService configured();
  PaymentProvidersService(std::string backendUrl, std::string environment, std::string productionHost);

  // Never fails: every failure gives PaymentProviders::none(). Logs nothing.
  Task<PaymentProviders> load();

  // Live payments: environment "prod" or "rc", an https base URL on the
  // production host.
  bool allowsStripeLive() const;
  // Sandbox payments: environment "dev" and a base URL on any other host.
  bool allowsStripeSandbox() const;

  // Requests go through the shared connection pool, so there is no client
  // of its own to close: a disposed service only stops sending.
  void dispose() { _disposed = true; }

 private:
  std::string _backendUrl;
  std::string _environment;
  std::string _productionHost;
  bool _disposed = false;
};

// Reads the providers with a configured service of its own, disposed once
// the read has ended, failed or been cancelled.
Task<PaymentProviders> loadConfiguredPaymentProviders();

}  // namespace sv
