// The price list: a monthly and a yearly price per subscription plan and a
// one-time price per kind of device, as whole grosze written as text, and
// the price rules the ordering pages price their catalogue items with.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "platform/async.hpp"
#include "utils/currency.hpp"
#include "utils/ordered_map.hpp"

namespace sv {

struct SubscriptionPricing {
  std::string month = "0";  // grosze as text; "0" when absent or null
  std::string year = "0";

  // Raises FormatException for a value that is not an object or a price that
  // is neither text nor null.
  static SubscriptionPricing fromJson(const nlohmann::ordered_json& object);
  Grosze monthInPLN() const { return groszeFromPriceText(month); }
  Grosze yearInPLN() const { return groszeFromPriceText(year); }
};

struct DevicePricing {
  std::string price = "0";

  static DevicePricing fromJson(const nlohmann::ordered_json& object);
  Grosze priceInPLN() const { return groszeFromPriceText(price); }
};

struct PricingData {
  OrderedMap<SubscriptionPricing> subscriptions;  // plan key, reply order
  OrderedMap<DevicePricing> devices;              // device kind, reply order

  // All or nothing: a value of the wrong type anywhere, or a whole number of
  // grosze beyond kAmountBound, raises FormatException.
  static PricingData fromJson(const nlohmann::ordered_json& object);

  // In grosze; 0 for a plan or kind the list does not hold and for a price
  // text that is not a whole number.
  Grosze getMonthlyPrice(const std::string& plan) const;
  Grosze getYearlyPrice(const std::string& plan) const;
  Grosze getDevicePrice(const std::string& kind) const;
};

// How one catalogue item is priced.
struct PricingRule {
  Grosze monthlyPrice = 0;       // per unit and month
  Grosze installationPrice = 0;  // per unit, once
  int maxQuantity = 0;           // the most units one order may hold
  bool operator==(const PricingRule&) const = default;
};

// Catalogue item id -> rule.
using PricingRules = OrderedMap<PricingRule>;

class ExamplePricingRules {
 public:
  ExamplePricingRules() = delete;
  // The built-in rules for when the price list cannot be had; a new map on
  // every call, so a page may change its copy.
  static PricingRules defaultCennik();
};

class PricingService {
 public:
  // GET "/pricing" with the stored credentials, at most 10 s. Never fails:
  // no credentials, another status, a stall or a malformed list give none
  // after one log line.
  Task<std::optional<PricingData>> getPricing();
};

}  // namespace sv
