/*
 * Decides which payment provider may be used, from the backend's reply and from what this build
 * allows. PaymentProvidersService works out the allowed modes from its environment and base
 * address, fetches the reply and passes both to PaymentProviders::fromJson, which gives one Stripe
 * entry or the empty set. An order's own provider, read by fromOrder, can then be held against
 * that set with supports.
 */
#include "services/payment_providers.hpp"

#include "build_config.hpp"
#include "constants.hpp"
#include "platform/http.hpp"
#include "services/reply_json.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kLoadLimitMs = 8000;

const Json& member(const Json& object, const char* key) { return jsonMember(object, key); }

bool isText(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::string normalizedEnvironment(const std::string& environment) { return toLowerAscii(trimWhitespace(environment)); }

}  // namespace

PaymentProviderId paymentProviderIdFromStoredValue(const Json& value) {
  return isText(value, "stripe") ? PaymentProviderId::stripe : PaymentProviderId::p24;
}

std::string_view paymentProviderIdName(PaymentProviderId id) {
  return id == PaymentProviderId::stripe ? "stripe" : "p24";
}

PaymentProvider PaymentProvider::fromOrder(const Json& object) {
  PaymentProvider provider;
  provider.id = paymentProviderIdFromStoredValue(member(object, "payment_provider"));
  const Json& mode = member(object, "payment_mode");
  // A mode that is present decides alone, and any value but "sandbox" means live. Without one, a
  // Stripe order gives true and a p24 order false.
  provider.sandbox = mode.is_null() ? provider.id == PaymentProviderId::stripe : isText(mode, "sandbox");
  return provider;
}

const PaymentProviders& PaymentProviders::none() {
  static const PaymentProviders empty;
  return empty;
}

PaymentProviders PaymentProviders::fromJson(const Json& object, bool allowsLive, bool allowsSandbox) {
  const Json& list = member(object, "providers");
  // Two providers are refused even when one of them is an acceptable Stripe entry.
  if (!list.is_array() || list.size() != 1) return none();
  if (!isText(member(object, "default"), "stripe")) return none();
  if (!member(object, "error").is_null()) return none();
  const Json& entry = list.front();
  if (!entry.is_object() || !isText(member(entry, "id"), "stripe")) return none();
  const Json& mode = member(entry, "mode");
  const bool sandbox = isText(mode, "sandbox");
  // The mode has to be known and allowed: "live" with allowsLive false is refused, and so is a
  // missing mode or any other text, since both tests then fail.
  if (!(sandbox && allowsSandbox) && !(isText(mode, "live") && allowsLive)) return none();
  PaymentProviders set;
  set.providers.push_back({PaymentProviderId::stripe, sandbox});
  set.defaultProvider = PaymentProviderId::stripe;
  return set;
}

// The pointer leads into `providers`, so it holds only while this set lives and its list is
// unchanged.
const PaymentProvider* PaymentProviders::providerFor(PaymentProviderId id) const {
  for (const auto& provider : providers)
    if (provider.id == id) return &provider;
  return nullptr;
}

bool PaymentProviders::supports(const PaymentProvider& provider) const {
  if (provider.id == PaymentProviderId::p24) return false;
  const PaymentProvider* offered = providerFor(provider.id);
  // The mode has to match too: a sandbox order is not supported while the backend offers Stripe
  // live.
  return offered && offered->sandbox == provider.sandbox;
}

bool isUnsettledPaymentStatus(std::string_view status) {
  return status == "pending" || status == "registering" || status == "registered";
}

PaymentProvidersService PaymentProvidersService::configured() {
  const AppConfig& config = AppConfig::instance();
  return PaymentProvidersService(config.backendUrl, config.environment, build::kProductionBackendHost);
}

PaymentProvidersService::PaymentProvidersService(std::string backendUrl, std::string environment,
                                                 std::string productionHost)
    : _backendUrl(std::move(backendUrl)),
      _environment(std::move(environment)),
      _productionHost(toLowerAscii(productionHost)) {
  // With the lower-casing above, "Example.COM." is kept as "example.com", the form both host
  // comparisons below rely on. One trailing dot at most is removed.
  if (!_productionHost.empty() && _productionHost.back() == '.') _productionHost.pop_back();
}

bool PaymentProvidersService::allowsStripeLive() const {
  const std::string env = normalizedEnvironment(_environment);
  if (env != "prod" && env != "rc") return false;
  auto address = originOf(_backendUrl);
  // The whole host has to be equal, so a subdomain of the production host does not allow live
  // payments.
  return address && address->scheme == "https" && address->host == _productionHost;
}

bool PaymentProvidersService::allowsStripeSandbox() const {
  if (normalizedEnvironment(_environment) != "dev") return false;
  auto address = originOf(_backendUrl);
  // A base address that originOf cannot read allows neither mode, rather than counting as another
  // host.
  return address && address->host != _productionHost;
}

Task<PaymentProviders> PaymentProvidersService::load() {
  if (_disposed) co_return PaymentProviders::none();
  const bool live = allowsStripeLive(), sandbox = allowsStripeSandbox();
  try {
    auto response = co_await HttpClient::get(_backendUrl + "/payment-providers", {}, kLoadLimitMs);
    if (response.statusCode != 200) co_return PaymentProviders::none();
    Json body = parseOrderedJsonOrDiscarded(response.body());
    if (!body.is_object()) co_return PaymentProviders::none();
    co_return PaymentProviders::fromJson(body, live, sandbox);
  } catch (const CancelledException&) {
    // Passed on ahead of the general handler, so that a cancelled load ends as cancelled and does
    // not look like an empty offer.
    throw;
  } catch (const std::exception&) {
    co_return PaymentProviders::none();
  }
}

Task<PaymentProviders> loadConfiguredPaymentProviders() {
  PaymentProvidersService service = PaymentProvidersService::configured();
  PaymentProviders loaded;
  try {
    loaded = co_await service.load();
  } catch (...) {
    // Catches everything, cancellation included, only to dispose the service before the failure
    // goes on to the caller.
    service.dispose();
    throw;
  }
  service.dispose();
  co_return loaded;
}

}  // namespace sv
