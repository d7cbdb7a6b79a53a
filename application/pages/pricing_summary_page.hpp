// The checkout screen: a new order composed on the pricing configuration
// page, or an existing master order that is not fully paid.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pages/unified_order_confirmation_page.hpp"
#include "platform/clock.hpp"
#include "platform/subscription.hpp"
#include "platform/ui/lifecycle.hpp"
#include "platform/ui/page.hpp"
#include "services/calling_page.hpp"
#include "services/configuration_item.hpp"
#include "services/payment_providers.hpp"
#include "services/pricing.hpp"
#include "utils/currency.hpp"
#include "utils/ordered_map.hpp"
#include "widgets/payment_provider_controls.hpp"
#include "widgets/templates/back_keys.hpp"
#include "widgets/templates/tick_animation.hpp"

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

class PricingSummaryPageState : public ui::StateOf<PricingSummaryPage> {
 public:
  using Json = nlohmann::ordered_json;

  // Live updates for this order are folded into one read this long after
  // the last of them.
  static constexpr std::int64_t kOrderUpdateDebounceMs = 250;
  // Coming back to the window reads the order once, this long after the
  // last activation, so focus flicker gives one read.
  static constexpr std::int64_t kResumeDebounceMs = 500;
  // Side by side from this width of the sections area on.
  static constexpr int kSideBySideWidth = 1000;
  // Narrower windows get the compact title.
  static constexpr int kNarrowWindow = 600;
  // The focus key of the banner that tells the order exists.
  static constexpr const char* kOrderBannerKey = "order-banner";
  static constexpr const char* kBackKey = "summary-back";
  // The focus key of the devices' pay button, which opens the confirmation.
  static constexpr const char* kDevicesPayKey = "pay-devices";
  // The keys the order's creation and its payment starts run under: one
  // new order at a time, one start of each part of an order at a time. The
  // devices start shares its key with the device order confirmation, which
  // sends the same request.
  static constexpr const char* kCreateOrderKey = "order create";
  static std::string subscriptionStartKey(const std::string& orderId) { return "subscription start " + orderId; }
  static std::string devicesStartKey(const std::string& orderId) { return "payment start " + orderId; }

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  bool displayAsAnnual() const { return _displayAsAnnual; }
  bool orderCreated() const { return _orderCreated; }
  bool creatingOrder() const { return _creatingOrder; }
  const std::optional<std::string>& masterOrderId() const { return _masterOrderId; }
  const std::string& subscriptionStatus() const { return _subscriptionStatus; }
  const std::string& devicesStatus() const { return _devicesStatus; }
  bool termsAccepted() const { return _termsAccepted; }
  bool loadingProviders() const { return _loadingProviders; }
  bool startingPayment() const { return _startingSubscription || _startingInstallation; }

  // The display totals, afresh on every call.
  OrderedMap<Grosze> calculateDisplayPricing() const;
  // The "/create_order" body; empty for an existing order.
  Json _buildOrderConfiguration() const;
  // The devices the confirmation page is opened with.
  DeviceOrderConfiguration _installationData() const;
  std::string _getOrderStatusText() const;
  bool _hasSubscription() const;
  bool _hasInstallation() const;
  bool _areBothPaymentsDone() const;
  bool _canCreateOrder() const;
  PaymentProvider _paymentProvider() const;
  bool _canStartPayment() const;
  bool _canPaySubscription() const;
  bool _canPayDevices() const;
  // What the terms tick turns on: the confirmation, and each payment button
  // (whether it acts, whether it is drawn ready to).
  bool _confirmEnabled() const;
  bool _subscriptionPayActs() const;
  bool _subscriptionPayReady(bool existing) const;
  bool _devicesPayActs(bool existing) const;
  // A tick updates those buttons where they are, not by a rebuild that
  // would take the focused check box out of the page and put it back.
  void _showTermsTick();

 private:
  void didChangeAppLifecycleState(ui::AppLifecycleState state);
  Task<void> _initWebSocket();
  void _handleWsEvent(const nlohmann::json& message);
  Task<void> _loadExistingOrder(std::string orderId);
  // True when the backend gave an order record (applied while the page is
  // shown).
  Task<bool> _refreshOrderState(bool showErrors, std::optional<std::string> orderId = std::nullopt);
  void _applyOrderState(const Json& order);
  Task<void> _loadPaymentProviders();
  // The notice's retry: the order again when there is one, and the providers.
  void _retryAvailability();
  void _recalculatePricing();
  // The user's actions below run to their end when the page goes and tell
  // how they ended on the page shown then.
  Task<void> _confirmOrder();
  void _startSubscriptionPayment();
  void _startInstallationFlow();
  Task<void> _runPaymentStart(bool PricingSummaryPageState::*busy, bool subscription, std::string orderId);
  // The devices of a pending part get their shipping data on the
  // confirmation page, which pays them itself.
  Task<void> _openDeviceOrder(std::string orderId);
  // The service side of such an action: its red bars go to the page shown
  // when they come, and `told` records that one came.
  static CallingPage _callsTellingShownPage(const ui::PageContext& context, std::shared_ptr<bool> told);
  // An order that exists on the backend, told where the user is now when
  // the page that made or paid it has gone or is covered.
  static void _tellOrderPending(const ui::PageContext& context, const std::string& orderId);
  Task<void> _refreshQuietly();
  void _showError(const std::string& text);
  // The back button's way: the configuration page while the order is being
  // composed, else the application starts over with fresh data.
  void _goBack();
  void _openTerms();
  bool _isNarrow() const;

  Gtk::Widget* _buildContent();
  Gtk::Widget* _buildLoading();
  Gtk::Widget* _buildOrderBanner();
  Gtk::Widget* _buildSections();
  Gtk::Widget* _buildSubscriptionSection();
  Gtk::Widget* _buildInstallationSection();
  Gtk::Widget* _buildNewSubscriptionBody(Gtk::Box& section, const OrderedMap<Grosze>& totals);
  Gtk::Widget* _buildExistingSubscriptionBody(Gtk::Box& section);
  Gtk::Widget* _buildNewInstallationBody(Gtk::Box& section, const OrderedMap<Grosze>& totals);
  Gtk::Widget* _buildExistingInstallationBody(Gtk::Box& section);
  Gtk::Box* _buildRecordedPart(const char* partName, const char* itemsTitle,
                               Gtk::Widget* (PricingSummaryPageState::*items)(const Json&));
  Gtk::Widget* _buildSubscriptionItems(const Json& items);
  Gtk::Widget* _buildDeviceItems(const Json& items);
  Gtk::Widget* _buildAnnualSwitch();
  Gtk::Widget* _buildProviderArea();
  Gtk::Widget* _buildCheckoutTermsCheckbox();
  Gtk::Widget* _buildConfirmButton();
  Gtk::Widget* _buildCompletionButton();
  Gtk::Widget* _buildStatusRow(const std::string& status);
  Gtk::Widget* _buildSubscriptionPayButton(bool existing, const OrderedMap<Grosze>& totals);
  Gtk::Widget* _buildDevicesPayButton(bool existing, const OrderedMap<Grosze>& totals);

  bool _displayAsAnnual = false;
  PricingRules _displayCennik;
  bool _orderCreated = false;
  bool _creatingOrder = false;
  bool _loadingOrder = false;
  std::optional<Json> _order;
  std::string _subscriptionStatus = "pending";
  std::string _devicesStatus = "pending";
  std::optional<std::string> _masterOrderId;
  bool _termsAccepted = false;
  PaymentProviders _paymentProviders;
  std::optional<PaymentProviderId> _selectedProvider;
  bool _loadingProviders = true;
  // The order this page made, answered while it was shown, and when.
  struct OrderAnswer {
    std::string orderId;
    std::int64_t atMs = 0;
  };
  std::optional<OrderAnswer> _orderAnswered;
  bool _startingSubscription = false;
  bool _startingInstallation = false;
  Subscription _wsSubscription;
  Subscription _lifecycleSubscription;
  Timer _refreshTimer;
  Timer _resumeTimer;
  std::unique_ptr<PaymentProviderTerms> _terms;
  // The buttons a tick updates, as the last build made them.
  Gtk::Button* _confirmButton = nullptr;
  Gtk::Button* _paySubscriptionButton = nullptr;
  Gtk::Button* _payDevicesButton = nullptr;
  // The annual switch lives across rebuilds, so its knob can slide.
  Gtk::ToggleButton _annualSwitch;
  Gtk::DrawingArea _switchDrawing;
  ui::TickAnimation _knob{250, ui::easeInOutCurve};
  int _width = 0;
  int _height = 0;
  int _sectionsWidth = 0;
  ui::PageHost _languages;
  BackKeys _backKeys;
};

}  // namespace sv
