/*
 * Decodes the price list and fetches it with the stored credentials. PricingService::getPricing
 * sends the request and hands the decoded body to PricingData::fromJson, which builds each plan
 * and device kind through its own fromJson. Every price passes through priceText, so the rules for
 * null, type and range sit in one place. A FormatException from any of these steps drops the whole
 * list, and getPricing turns it into none.
 */
#include "services/pricing.hpp"

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/session_credentials.hpp"
#include "services/storage.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kPricingLimitMs = 10000;

// Without this check jsonMember would answer null for a text or a list, and every price read from
// it would quietly become "0".
const Json& requireObject(const Json& value, const char* what) {
  if (!value.is_object()) throw FormatException(std::string(what) + " is not an object but " + value.type_name());
  return value;
}

// A price text, "0" when absent or null.
std::string priceText(const Json& object, const char* key) {
  const Json& value = jsonMember(object, key);
  if (value.is_null()) return "0";
  if (!value.is_string())
    throw FormatException(std::string("Price \"") + key + "\" is not text but " + value.type_name());
  // A figure no real price comes near says the list is broken; the built-in
  // rules are safer than any amount made of it.
  if (!boundedPriceText(value.get_ref<const std::string&>()))
    throw FormatException(std::string("Price \"") + key + "\" is beyond any real price");
  return value.get<std::string>();
}

}  // namespace

SubscriptionPricing SubscriptionPricing::fromJson(const Json& object) {
  requireObject(object, "A plan's prices");
  SubscriptionPricing p;
  // {"month": "2999"} gives month "2999" and year "0".
  p.month = priceText(object, "month");
  p.year = priceText(object, "year");
  return p;
}

DevicePricing DevicePricing::fromJson(const Json& object) {
  requireObject(object, "A device's price");
  DevicePricing p;
  p.price = priceText(object, "price");
  return p;
}

PricingData PricingData::fromJson(const Json& object) {
  requireObject(object, "The price list");
  PricingData data;
  // A missing or null section leaves its map empty; one of another type is refused.
  if (const Json& plans = jsonMember(object, "subscriptions"); !plans.is_null()) {
    requireObject(plans, "\"subscriptions\"");
    for (auto it = plans.begin(); it != plans.end(); ++it)
      data.subscriptions.set(it.key(), SubscriptionPricing::fromJson(*it));
  }
  if (const Json& kinds = jsonMember(object, "devices"); !kinds.is_null()) {
    requireObject(kinds, "\"devices\"");
    for (auto it = kinds.begin(); it != kinds.end(); ++it) data.devices.set(it.key(), DevicePricing::fromJson(*it));
  }
  if (const Json& result = jsonMember(object, "result"); !result.is_null() && !result.is_string())
    throw FormatException(std::string("\"result\" is not text but ") + result.type_name());
  return data;
}

Grosze PricingData::getMonthlyPrice(const std::string& plan) const {
  // An unknown plan gives 0, the same as a price of "0"; a caller that must tell them apart has to
  // look in subscriptions itself.
  const SubscriptionPricing* p = subscriptions.find(plan);
  return p ? p->monthInPLN() : 0;
}

Grosze PricingData::getYearlyPrice(const std::string& plan) const {
  const SubscriptionPricing* p = subscriptions.find(plan);
  return p ? p->yearInPLN() : 0;
}

Grosze PricingData::getDevicePrice(const std::string& kind) const {
  const DevicePricing* p = devices.find(kind);
  return p ? p->priceInPLN() : 0;
}

PricingRules ExamplePricingRules::defaultCennik() {
  // Figures follow PricingRule's field order: {3100, 40000, 50} is 31.00 zł a month, 400.00 zł
  // once and at most 50 units.
  return {
      {"sonvera_box", {3100, 40000, 50}},   {"sonvera_mini", {2100, 40000, 50}}, {"sonvera_player", {3100, 20000, 50}},
      {"sonvera_streamer", {2400, 0, 100}}, {"radio_station", {41500, 0, 10}},
  };
}

Task<std::optional<PricingData>> PricingService::getPricing() {
  auto credentials = co_await readSessionCredentials();
  if (!credentials) {
    devLog("🚨 No session or token available for pricing request");
    co_return std::nullopt;
  }
  std::string error;
  try {
    HttpHeaders headers = {{"Session", credentials->session}, {"Authorization", credentials->accessToken}};
    auto response =
        co_await HttpClient::get(AppConfig::instance().backendUrl + "/pricing", std::move(headers), kPricingLimitMs);
    if (response.statusCode != 200) {
      devLog("🚨 Failed to fetch pricing: " + std::to_string(response.statusCode));
      co_return std::nullopt;
    }
    PricingData data = PricingData::fromJson(decodeJsonObjectReply(response.body()));
    devLog("✅ Pricing data received successfully");
    co_return data;
  } catch (const CancelledException&) {
    // Cancellation goes on to the caller instead of becoming none; this handler has to stand
    // before the general one, since the first that matches is taken.
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  devLog("🚨 Error fetching pricing: " + error);
  co_return std::nullopt;
}

}  // namespace sv
