// The first screen of an order: the catalogue with its quantities, the
// billing period, the running monthly and one-time totals with VAT, the
// auto-fill of licences for devices above the account's limits, the offer
// link and the trial enquiry. Continue hands the composition to the summary
// page.
#pragma once

#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/configuration_item.hpp"
#include "services/pricing.hpp"
#include "utils/currency.hpp"
#include "utils/ordered_map.hpp"
#include "widgets/templates/back_keys.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

class PricingConfigurationPage : public ui::Page {
 public:
  // `vatPercent`: the VAT rate in whole percent (23); `email`: the account's
  // e-mail, may be empty.
  PricingConfigurationPage(int vatPercent, std::string email) : vatPercent(vatPercent), email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;

  int vatPercent;
  std::string email;
};

// The six catalogue items in their fixed order, quantities 0, names and
// descriptions in the current language.
std::vector<ConfigurationItem> pricingCatalogue();

// The rules the price list gives the catalogue for a billing period. A
// yearly price is shown per month, rounded to the grosz; the licence limit
// follows the auto-fill's count when there is one.
PricingRules rulesFromPriceList(const PricingData& pricing, bool annual, int basicOverLimitCount);

// The "mailto:" address of the trial enquiry for a language ("pl" writes
// Polish, anything else English) and the account's e-mail (left out when
// blank).
std::string trialEnquiryUrl(const std::string& languageCode, const std::string& accountEmail,
                            const std::string& salesEmail);

// The triangle of the quantity buttons.
class ArrowPainter {
 public:
  ArrowPainter(std::uint32_t color, bool up) : color(color), up(up) {}
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const ArrowPainter& old) const { return old.color != color || old.up != up; }

  std::uint32_t color;
  bool up;
};

class PricingConfigurationPageState : public ui::StateOf<PricingConfigurationPage> {
 public:
  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  // "monthly", "monthlyVat", "monthlyGross", "installation",
  // "installationVat", "installationGross", in this order: net sums of the
  // chosen items that have a rule, VAT once per sum.
  OrderedMap<Grosze> calculateTotalPricing() const;
  // {"basic": {"time", "devices"}, "streamer": {"time", "quantity"},
  // "station": {"time", "quantity"}}, each part only when chosen.
  nlohmann::ordered_json buildConfigurationData() const;

  const std::vector<ConfigurationItem>& items() const { return _items; }
  const PricingRules& effectiveCennik() const { return _effectiveCennik; }
  const std::optional<PricingData>& pricingData() const { return _pricingData; }
  bool isAnnual() const { return _isAnnual; }
  bool isLoadingPricing() const { return _isLoadingPricing; }
  bool isCheckingDevices() const { return _isCheckingDevices; }
  const std::optional<std::string>& autoFillMessage() const { return _autoFillMessage; }
  bool basicOverLimit() const { return _basicOverLimit; }
  bool streamerOverLimit() const { return _streamerOverLimit; }
  int basicOverLimitCount() const { return _basicOverLimitCount; }
  // The quantity field of an item; none before the price list has been
  // settled.
  Gtk::Entry* quantityField(const std::string& id) const;

 private:
  // Back to the page beneath: the arrow, Escape and Alt+Left.
  bool _back();
  void _initializeItems();
  Task<void> _fetchPricing();
  void _initializeControllers();
  void _buildEffectiveCennik();
  void _updateQuantity(const std::string& id, int delta);
  void _updateQuantityFromText(const std::string& id, const std::string& text);
  Task<void> _fetchAndSetBasicPlan();
  Task<void> _showOverLimitDialog(int basicExcess, int streamerExcess);
  void _navigateToSummary();
  Task<void> _sendTrialEnquiry();
  Task<void> _openOffer();

  ConfigurationItem* _item(const std::string& id);
  int _limitOf(const std::string& id) const;
  void _showQuantity(const std::string& id, int quantity);
  void _toggleBillingPeriod();

  Gtk::Widget* _buildLoadingScreen();
  Gtk::Widget* _buildHeader(int width);
  Gtk::Widget* _buildBillingSwitch(int width);
  Gtk::Widget* _buildOfferCard(int width);
  Gtk::Widget* _buildAutoFillBanner(int width);
  Gtk::Widget* _buildCategorySection(const std::string& category, const std::string& title, int width);
  Gtk::Widget* _buildProductCard(const ConfigurationItem& item, int width);
  Gtk::Widget* _buildQuantityControl(const ConfigurationItem& item, int width);
  Gtk::Widget* _buildImageWidget(const ConfigurationItem& item, bool inverted, int slotWidth);
  Gtk::Widget* _buildTotalsPanel(int width);

  std::vector<ConfigurationItem> _items;
  std::optional<PricingData> _pricingData;
  PricingRules _effectiveCennik;
  bool _isAnnual = false;
  bool _isLoadingPricing = true;
  bool _isCheckingDevices = false;
  std::optional<std::string> _autoFillMessage;
  bool _streamerOverLimit = false;
  bool _basicOverLimit = false;
  int _basicOverLimitCount = 0;
  // Made once the price list is settled; they keep their text, cursor and
  // focus across rebuilds.
  std::map<std::string, std::unique_ptr<Gtk::Entry>> _controllers;
  // Set while the page itself writes into a quantity field, so that the
  // write is not taken for typing.
  bool _writingField = false;

  // The billing switch keeps its knob's animation across rebuilds.
  Gtk::ToggleButton _billingSwitch;
  Gtk::DrawingArea _knobArea;
  ui::TickAnimation _knob{250, ui::easeInOutCurve};
  BackKeys _backKeys;

  ui::PageHost _languages;
  // The room under the offer that the floating totals stand over.
  Gtk::Widget* _totalsRoom = nullptr;
  int _width = 0;
  int _height = 0;
};

}  // namespace sv
