// What the device order confirmation works on, without any screen: the
// devices of the order, the shipments they are spread over, the amounts and
// the body of the devices payment.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "utils/currency.hpp"
#include "utils/ordered_map.hpp"

namespace sv {

// One kind of device of the order.
struct OrderDeviceLine {
  std::string id;    // catalogue id, e.g. "sonvera_box"
  std::string name;  // display name
  int quantity = 0;
  Grosze price = 0;  // net, one unit
  Grosze total = 0;  // price × quantity
  bool operator==(const OrderDeviceLine&) const = default;
};

// The devices of the order in the order they are shown, with the totals
// when they are known.
struct DeviceOrderConfiguration {
  std::vector<OrderDeviceLine> devices;
  std::optional<Grosze> totalGross;
  std::optional<Grosze> totalNet;
  std::optional<Grosze> vat;
  bool operator==(const DeviceOrderConfiguration&) const = default;
};

// One shipment: where it goes and how many units of each kind it carries.
struct ShippingAddress {
  std::string address;
  std::string city;
  std::string postalCode;
  std::string phone;
  // Catalogue id → units, in the order the kinds were first added; a kind
  // is present only while it has at least one unit here.
  OrderedMap<int> deviceCounts;

  // Every text filled (white space counts) and at least one unit.
  bool isValid() const;
};

// Units of each kind of the order not yet put into a shipment: below 0 for
// a kind shipped more often than ordered (or not ordered at all).
OrderedMap<int> remainingDevices(const DeviceOrderConfiguration& order, const std::vector<ShippingAddress>& addresses);
bool hasRemainingDevices(const OrderedMap<int>& remaining);

// Why the shipping step may not go on, as the key of its message; none when
// it may. Units left come first; then a kind split over several shipments,
// since the payment carries one address per kind; then anything else
// (an incomplete address, a shipment without devices, too many units).
std::optional<std::string> shippingProblem(const DeviceOrderConfiguration& order,
                                           const std::vector<ShippingAddress>& addresses);

// The amounts of the devices part in grosze. The net is the order's own when
// it has one, else the part of its gross before VAT, else the sum of its
// lines; the gross is the order's own, else the net with VAT. The VAT shown
// is always the difference, so the three figures add up.
struct DeviceOrderTotals {
  Grosze netHundredths = 0;
  Grosze grossHundredths = 0;

  static DeviceOrderTotals fromConfiguration(const DeviceOrderConfiguration& configuration);
  Grosze vatHundredths() const { return subtractAmounts(grossHundredths, netHundredths); }
  bool operator==(const DeviceOrderTotals&) const = default;

 private:
  DeviceOrderTotals(Grosze net, Grosze gross) : netHundredths(net), grossHundredths(gross) {}
};

// The kind's key in the payment body: the catalogue id without "sonvera_".
std::string shippingItemKey(std::string catalogueId);

// The devices payment body: "shipping_items" (one member per kind, in the
// order of the shipments and of their kinds) and "master_order_id".
nlohmann::ordered_json devicePaymentBody(const std::vector<ShippingAddress>& addresses,
                                         const std::string& masterOrderId);

}  // namespace sv
