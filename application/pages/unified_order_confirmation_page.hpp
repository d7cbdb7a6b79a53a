// Completes the devices part of an existing master order: where the devices
// go, who is billed, and the payment. For now a plain view of what it was
// opened with, closed with one button.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/page.hpp"
#include "services/payment_providers.hpp"
#include "utils/currency.hpp"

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

class UnifiedOrderConfirmationPage : public ui::Page {
 public:
  UnifiedOrderConfirmationPage(DeviceOrderConfiguration orderConfiguration, std::string masterOrderId,
                               PaymentProvider paymentProvider)
      : orderConfiguration(std::move(orderConfiguration)),
        masterOrderId(std::move(masterOrderId)),
        paymentProvider(paymentProvider) {}
  std::unique_ptr<ui::State> createState() override;

  DeviceOrderConfiguration orderConfiguration;
  std::string masterOrderId;
  PaymentProvider paymentProvider;
};

}  // namespace sv
