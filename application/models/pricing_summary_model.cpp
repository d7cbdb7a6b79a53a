/*
 * Computes what the checkout shows and sends for a new order, and reads the devices and statuses
 * out of a recorded one. For a new order, displayRules picks the prices, displayTotals multiplies
 * them out, and newOrderDevices looks up its installation totals by key, so the keys of the two
 * must agree. For a recorded order, recordedOrderDevices goes through orderPart, partItems and the
 * whole-figure readers, which answer null or no value for a part of the wrong shape. No state is
 * kept between calls. The pointers handed out by the readers point into the record passed in, so
 * they must not outlive it.
 */
#include "models/pricing_summary_model.hpp"

#include <cctype>

#include "services/reply_json.hpp"
#include "services/transactions.hpp"

namespace sv::summary {
namespace {

// The category decides here, not the id, so licences and devices add up to one "basic" count.
bool countsAsBasic(const ConfigurationItem& item) {
  return item.quantity > 0 && (item.category == "basic" || item.category == "subscription");
}

// The first match wins when an id occurs twice. The pointer leads into the vector and is lost once
// that changes.
const ConfigurationItem* itemById(const std::vector<ConfigurationItem>& items, const std::string& id) {
  for (const auto& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

}  // namespace

std::string planOf(const std::string& itemId) {
  if (itemId == "sonvera_box" || itemId == "sonvera_mini" || itemId == "sonvera_player" ||
      itemId == "sonvera_subscription")
    return "Basic";
  if (itemId == "sonvera_streamer") return "Streamer";
  if (itemId == "radio_station") return "Station";
  return {};
}

PricingRules displayRules(const PricingRules& cennik, const std::optional<PricingData>& pricingData, bool annual) {
  if (!pricingData) return cennik;
  auto plan = [&](const char* name) {
    // A yearly price of 10000 shows as 833 a month. Twelve of those make 9996, so yearly sums must
    // start from the yearly price, as periodUnitPrice does.
    return annual ? divideRounded(pricingData->getYearlyPrice(name), 12) : pricingData->getMonthlyPrice(name);
  };
  return {
      {"sonvera_box", {plan("Basic"), pricingData->getDevicePrice("box"), 50}},
      {"sonvera_mini", {plan("Basic"), pricingData->getDevicePrice("mini"), 50}},
      {"sonvera_player", {plan("Basic"), pricingData->getDevicePrice("player"), 50}},
      {"sonvera_streamer", {plan("Streamer"), 0, 100}},
      {"sonvera_subscription", {plan("Basic"), 0, 200}},
      {"radio_station", {plan("Station"), 0, 10}},
  };
}

Grosze periodUnitPrice(const ConfigurationItem& item, const PricingRule& rule,
                       const std::optional<PricingData>& pricingData, bool annual) {
  if (!annual) return rule.monthlyPrice;
  // The year is the price list's own figure, never twelve rounded months.
  if (pricingData) return pricingData->getYearlyPrice(planOf(item.id));
  return multiplyAmount(rule.monthlyPrice, 12);
}

OrderedMap<Grosze> displayTotals(const std::vector<ConfigurationItem>& items, const PricingRules& rules,
                                 const std::optional<PricingData>& pricingData, bool annual) {
  Grosze period = 0, installation = 0;
  for (const auto& item : items) {
    if (item.quantity <= 0) continue;
    const PricingRule* rule = rules.find(item.id);
    if (!rule) continue;
    // Both sums stay net until all items are in. Two units at 5000 a period and 30000 installation
    // add 10000 and 60000; the installation is charged once, whatever the period.
    period = addAmounts(period, multiplyAmount(periodUnitPrice(item, *rule, pricingData, annual), item.quantity));
    installation = addAmounts(installation, multiplyAmount(rule->installationPrice, item.quantity));
  }
  const VatAmounts plan = vatFromNet(period), devices = vatFromNet(installation);
  return {
      {"monthly", plan.net},         {"monthlyVat", plan.vat},         {"monthlyGross", plan.gross},
      {"installation", devices.net}, {"installationVat", devices.vat}, {"installationGross", devices.gross},
  };
}

// yearGross has to cover the same items and include VAT, since it is taken from a gross amount.
// Two units at 1000 a month make 1000 × 12 × 2 = 24000 net, and VAT is added to that sum before
// the subtraction. The result is negative when the year costs more than twelve months.
Grosze annualSavings(const std::vector<ConfigurationItem>& items, const std::optional<PricingData>& pricingData,
                     Grosze yearGross) {
  if (!pricingData) return 0;
  Grosze monthlyYear = 0;
  for (const auto& item : items) {
    if (item.quantity <= 0) continue;
    const std::string plan = planOf(item.id);
    if (plan.empty()) continue;
    monthlyYear =
        addAmounts(monthlyYear, multiplyAmount(multiplyAmount(pricingData->getMonthlyPrice(plan), 12), item.quantity));
  }
  return subtractAmounts(vatFromNet(monthlyYear).gross, yearGross);
}

Json createOrderBody(const std::vector<ConfigurationItem>& items, bool annual) {
  const std::string time = annual ? "year" : "month";
  Json body = Json::object();
  // A device counts twice in the body: as a licence under "basic" and as hardware under "devices".
  // Two boxes of category "basic" and three items of category "subscription" give 5 basic devices,
  // but only 2 under "box".
  long long basic = 0;
  for (const auto& item : items)
    if (countsAsBasic(item)) basic += item.quantity;
  if (basic > 0) body["basic"] = {{"devices", basic}, {"time", time}};
  for (const auto& [id, key] : {std::pair{"sonvera_streamer", "streamer"}, std::pair{"radio_station", "station"}}) {
    const ConfigurationItem* item = itemById(items, id);
    if (item && item->quantity > 0) body[key] = {{"quantity", item->quantity}, {"time", time}};
  }
  Json devices = Json::object();
  for (const auto& [id, key] :
       {std::pair{"sonvera_box", "box"}, std::pair{"sonvera_mini", "mini"}, std::pair{"sonvera_player", "player"}}) {
    const ConfigurationItem* item = itemById(items, id);
    // The same test as for the basic count, so a device listed here has its licence counted above.
    if (item && countsAsBasic(*item)) devices[key] = item->quantity;
  }
  if (!devices.empty()) body["devices"] = std::move(devices);
  return body;
}

DeviceOrderConfiguration newOrderDevices(const std::vector<ConfigurationItem>& items, const PricingRules& cennik,
                                         const OrderedMap<Grosze>& totalPricing) {
  DeviceOrderConfiguration out;
  for (const auto& item : items) {
    if (item.quantity <= 0) continue;
    const PricingRule* rule = cennik.find(item.id);
    // Items charged only per period have nothing to ship or install, so they get no line.
    if (!rule || rule->installationPrice <= 0) continue;
    out.devices.push_back({item.id, item.name, item.quantity, rule->installationPrice,
                           multiplyAmount(rule->installationPrice, item.quantity)});
  }
  // A missing key stays empty instead of becoming 0: DeviceOrderTotals::fromConfiguration derives
  // an absent figure from the others, but would take a 0 as the real amount.
  auto total = [&](const char* key) -> std::optional<Grosze> {
    if (const Grosze* value = totalPricing.find(key)) return *value;
    return std::nullopt;
  };
  out.totalGross = total("installationGross");
  out.totalNet = total("installation");
  out.vat = total("installationVat");
  return out;
}

DeviceOrderConfiguration recordedOrderDevices(const Json& order) {
  DeviceOrderConfiguration out;
  const Json* part = orderPart(order, "devices");
  // A record whose figures are out of all bounds prices nothing.
  if (!part || !hasReadableFigures(order)) return out;
  const Json* items = partItems(order, "devices");
  // Reading an absent key of a const object is undefined in nlohmann::json, so contains has to
  // come first.
  const std::optional<Grosze> amount = wholeAmount(part->contains("total_amount") ? (*part)["total_amount"] : Json());
  if (!items || !amount) return out;
  std::int64_t units = 0;
  // An unreadable quantity counts as 0 here and again in the lines below, which keeps the divisor
  // and the lines in step.
  for (const auto& [kind, quantity] : items->items()) units += wholeQuantity(quantity).value_or(0);
  const VatAmounts split = vatFromGross(*amount);
  out.totalGross = split.gross;
  out.totalNet = split.net;
  out.vat = split.vat;
  // Nothing to spread the amount over: no lines rather than a division by 0.
  if (units <= 0) return out;
  // The rounded unit price can leave the lines slightly off the total: 10000 net over 3 units
  // gives 3333 each and 9999 together, while totalNet stays 10000.
  const Grosze unit = divideRounded(split.net, units);
  for (const auto& [kind, quantity] : items->items()) {
    const int n = static_cast<int>(wholeQuantity(quantity).value_or(0));
    // The prefix turns the record's kind into a catalogue id, which shippingItemKey undoes for the
    // payment body.
    out.devices.push_back({"sonvera_" + kind, deviceName(kind), n, unit, multiplyAmount(unit, n)});
  }
  return out;
}

std::string deviceName(const std::string& kind) {
  std::string lower = kind;
  // std::tolower is undefined for negative values, hence the cast. Only the comparison uses the
  // lowered copy; an unmatched kind keeps its own spelling.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "box") return "Sonvera Box";
  if (lower == "mini") return "Sonvera Mini";
  if (lower == "player") return "Sonvera Player";
  return kind;
}

const Json* orderPart(const Json& order, const char* part) {
  if (!order.is_object()) return nullptr;
  auto it = order.find(part);
  return it != order.end() && it->is_object() ? &*it : nullptr;
}

std::string partStatus(const Json& order, const char* part) {
  const Json* p = orderPart(order, part);
  if (!p) return "pending";
  // A status of null is present, so it reads as "null" and not as "pending".
  auto it = p->find("status");
  if (it == p->end()) return "pending";
  return textForm(*it);
}

const Json* partItems(const Json& order, const char* part) {
  const Json* p = orderPart(order, part);
  if (!p) return nullptr;
  auto it = p->find("items");
  return it != p->end() && it->is_object() && !it->empty() ? &*it : nullptr;
}

std::optional<Grosze> wholeAmount(const Json& value) {
  const std::optional<std::int64_t> n = jsonWholeFigure(value);
  if (!n || !isBoundedAmount(*n)) return std::nullopt;
  return *n;
}

std::optional<std::int64_t> wholeQuantity(const Json& value) {
  const std::optional<std::int64_t> n = jsonWholeFigure(value);
  if (!n || !isBoundedQuantity(*n)) return std::nullopt;
  return n;
}

std::optional<std::string> idText(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return isUsableRecordId(text) ? std::optional<std::string>(text) : std::nullopt;
  }
  // The integer 42 becomes "42"; a number with a fraction part, such as 42.0, is no id.
  if (value.is_number_integer()) return value.dump();
  return std::nullopt;
}

std::string textForm(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The match is exact, letter case included.
bool isPaidStatus(const std::string& status) { return status == "completed" || status == "success"; }

}  // namespace sv::summary
