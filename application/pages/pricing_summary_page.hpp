// The checkout screen: a new order composed on the pricing configuration
// page, or an existing master order that is not fully paid.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/page.hpp"
#include "services/configuration_item.hpp"
#include "services/pricing.hpp"
#include "utils/currency.hpp"
#include "utils/ordered_map.hpp"

namespace sv {

class PricingSummaryPage : public ui::Page {
 public:
  // New order: the configuration page's totals ("monthly", "monthlyVat",
  // "monthlyGross", "installation", "installationVat", "installationGross",
  // in grosze), the whole catalogue with its quantities, the rules in force,
  // the annual choice and the price list when there was one. Existing
  // order: empty totals, items and rules, not annual, no price list, and the
  // master order id.
  PricingSummaryPage(OrderedMap<Grosze> totalPricing, std::vector<ConfigurationItem> items, PricingRules cennik,
                     bool isAnnual, std::optional<PricingData> pricingData,
                     std::optional<std::string> existingOrderId = std::nullopt)
      : totalPricing(std::move(totalPricing)),
        items(std::move(items)),
        cennik(std::move(cennik)),
        isAnnual(isAnnual),
        pricingData(std::move(pricingData)),
        existingOrderId(std::move(existingOrderId)) {}
  std::unique_ptr<ui::State> createState() override;

  bool isExistingOrderMode() const { return existingOrderId.has_value(); }

  OrderedMap<Grosze> totalPricing;
  std::vector<ConfigurationItem> items;
  PricingRules cennik;
  bool isAnnual;
  std::optional<PricingData> pricingData;
  std::optional<std::string> existingOrderId;
};

}  // namespace sv
