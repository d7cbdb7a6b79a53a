/*
 * Works out which ordered units still lack a shipment, whether the shipping step may go on, what
 * the devices cost and what the payment request carries. shippingProblem takes the leftovers from
 * remainingDevices and then asks isValid of the shipments. devicePaymentBody repeats none of those
 * checks, so it needs shipments that shippingProblem has passed: a kind present in two of them
 * would keep only the later address and count.
 */
#include "models/device_order_model.hpp"

#include <set>

namespace sv {

bool ShippingAddress::isValid() const {
  if (address.empty() || city.empty() || postalCode.empty() || phone.empty()) return false;
  for (const auto& [id, count] : deviceCounts)
    if (count > 0) return true;
  return false;
}

OrderedMap<int> remainingDevices(const DeviceOrderConfiguration& order, const std::vector<ShippingAddress>& addresses) {
  OrderedMap<int> remaining;
  for (const auto& line : order.devices) remaining.set(line.id, line.quantity);
  // Each shipment takes its units off: 3 ordered and 2 shipped twice leave -1.
  for (const auto& shipment : addresses)
    for (const auto& [id, count] : shipment.deviceCounts) remaining[id] -= count;
  return remaining;
}

bool hasRemainingDevices(const OrderedMap<int>& remaining) {
  for (const auto& [id, left] : remaining)
    if (left > 0) return true;
  return false;
}

std::optional<std::string> shippingProblem(const DeviceOrderConfiguration& order,
                                           const std::vector<ShippingAddress>& addresses) {
  const OrderedMap<int> remaining = remainingDevices(order, addresses);
  if (hasRemainingDevices(remaining)) return "DeviceOrder.assignAllDevices";
  // Only kinds with units enter the set, so a zero count elsewhere is no second address.
  std::set<std::string> seen;
  for (const auto& shipment : addresses)
    for (const auto& [id, count] : shipment.deviceCounts)
      if (count > 0 && !seen.insert(id).second) return "DeviceOrder.oneAddressPerKind";
  for (const auto& shipment : addresses)
    if (!shipment.isValid()) return "DeviceOrder.fillAllAddresses";
  // Units left have already returned above, so this catches negative counts, such as 2 ordered and
  // 3 shipped.
  for (const auto& [id, left] : remaining)
    if (left != 0) return "DeviceOrder.fillAllAddresses";
  return std::nullopt;
}

DeviceOrderTotals DeviceOrderTotals::fromConfiguration(const DeviceOrderConfiguration& configuration) {
  Grosze net = 0;
  if (configuration.totalNet) {
    net = *configuration.totalNet;
  } else if (configuration.totalGross) {
    net = vatFromGross(*configuration.totalGross).net;
  } else {
    for (const auto& line : configuration.devices) net = addAmounts(net, multiplyAmount(line.price, line.quantity));
  }
  // The order's own gross is kept as it stands; VAT is added to the net only when there is none.
  const Grosze gross = configuration.totalGross ? *configuration.totalGross : vatFromNet(net).gross;
  return DeviceOrderTotals(net, gross);
}

std::string shippingItemKey(std::string catalogueId) {
  static constexpr std::string_view prefix = "sonvera_";
  // Each occurrence found is cut, not just a leading one, and the search resumes at the cut:
  // "sonvera_box" becomes "box".
  for (std::size_t at = catalogueId.find(prefix); at != std::string::npos; at = catalogueId.find(prefix, at))
    catalogueId.erase(at, prefix.size());
  return catalogueId;
}

nlohmann::ordered_json devicePaymentBody(const std::vector<ShippingAddress>& addresses,
                                         const std::string& masterOrderId) {
  nlohmann::ordered_json items = nlohmann::ordered_json::object();
  for (const auto& shipment : addresses)
    for (const auto& [id, count] : shipment.deviceCounts) {
      if (count <= 0) continue;
      items[shippingItemKey(id)] = {{"quantity", count},
                                    {"address", shipment.address},
                                    {"mobile_phone", shipment.phone},
                                    {"postal_code", shipment.postalCode},
                                    {"city", shipment.city}};
    }
  return {{"shipping_items", std::move(items)}, {"master_order_id", masterOrderId}};
}

}  // namespace sv
