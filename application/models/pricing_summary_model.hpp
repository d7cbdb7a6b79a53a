// The figures of the checkout screen, apart from its widgets: the rules and
// totals it shows for a new order, the order creation body, the devices
// handed to the order confirmation, and how a master order record is read.
// All money is whole grosze; VAT is taken once per sum.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "models/device_order_model.hpp"
#include "services/configuration_item.hpp"
#include "services/pricing.hpp"
#include "utils/currency.hpp"
#include "utils/ordered_map.hpp"

namespace sv::summary {

using Json = nlohmann::ordered_json;

// The price-list plan a catalogue item is charged by: "Basic" for the three
// devices and the licences, "Streamer", "Station"; empty for anything else.
std::string planOf(const std::string& itemId);

// The rules behind the shown amounts. With a price list: its prices, an
// annual month being a twelfth of the year rounded half up; without one, the
// configuration page's own rules.
PricingRules displayRules(const PricingRules& cennik, const std::optional<PricingData>& pricingData, bool annual);

// What one unit of an item costs for the period shown: a month, or a year
// (the price list's yearly price, else twelve months of the rule).
Grosze periodUnitPrice(const ConfigurationItem& item, const PricingRule& rule,
                       const std::optional<PricingData>& pricingData, bool annual);

// "monthly", "monthlyVat", "monthlyGross" (the period's amounts, a whole
// year when annual) and "installation", "installationVat",
// "installationGross", over the items with a quantity and a rule.
OrderedMap<Grosze> displayTotals(const std::vector<ConfigurationItem>& items, const PricingRules& rules,
                                 const std::optional<PricingData>& pricingData, bool annual);

// A year at monthly prices, gross, less the year's gross; 0 without a price
// list. Licences count at the "Basic" month.
Grosze annualSavings(const std::vector<ConfigurationItem>& items, const std::optional<PricingData>& pricingData,
                     Grosze yearGross);

// The "/create_order" body without the provider.
Json createOrderBody(const std::vector<ConfigurationItem>& items, bool annual);

// The devices of a new order, priced by the configuration page's rules, and
// its installation totals.
DeviceOrderConfiguration newOrderDevices(const std::vector<ConfigurationItem>& items, const PricingRules& cennik,
                                         const OrderedMap<Grosze>& totalPricing);
// The devices of a recorded order: the net share of "total_amount" spread
// evenly over the units.
DeviceOrderConfiguration recordedOrderDevices(const Json& order);

// "Sonvera Box", "Sonvera Mini", "Sonvera Player"; any other kind unchanged.
std::string deviceName(const std::string& kind);

// Reading a master order record.
// The part ("subscriptions", "devices") when it is an object.
const Json* orderPart(const Json& order, const char* part);
// The part's status as text (a status of another type in its JSON form,
// which no status matches); "pending" when the part or its status is absent.
std::string partStatus(const Json& order, const char* part);
// The part's "items" when they are a non-empty object.
const Json* partItems(const Json& order, const char* part);
// A whole amount of grosze within kAmountBound; none for anything else.
std::optional<Grosze> wholeAmount(const Json& value);
// A whole number of units from 0 to kQuantityBound; none for anything else.
std::optional<std::int64_t> wholeQuantity(const Json& value);
// An id sent as text that can name an order (isUsableRecordId) or as a whole
// number, as text.
std::optional<std::string> idText(const Json& value);
// Text shown as it is; anything else in its JSON form.
std::string textForm(const Json& value);

bool isPaidStatus(const std::string& status);

}  // namespace sv::summary
