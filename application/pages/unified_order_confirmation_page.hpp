// Completes the devices part of an existing master order in three steps:
// where the devices go (one or more shipments), who is billed, and a
// summary with the payment in the browser. Closing the page hands control
// back to the opener, which reads the order again.
#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/device_order_model.hpp"
#include "platform/clock.hpp"
#include "platform/ui/page.hpp"
#include "services/payment_providers.hpp"
#include "services/user_service.hpp"
#include "widgets/templates/back_keys.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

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

class UnifiedOrderConfirmationPageState : public ui::StateOf<UnifiedOrderConfirmationPage> {
 public:
  // Below this window width the narrow layout.
  static constexpr int kNarrowWidth = 600;
  // Above this page width the remaining-devices box takes less of it.
  static constexpr int kWideRemainingBoxWidth = 700;
  // A new shipment is scrolled to after this long, over this long.
  static constexpr std::int64_t kScrollDelayMs = 100;
  static constexpr std::int64_t kScrollMs = 300;
  // The focus key of what a step begins with: a step change puts the focus
  // there (the first field, or the summary's heading).
  static constexpr const char* kStepContentKey = "order-step-content";
  static constexpr const char* kAddAddressKey = "order-add-address";
  static constexpr const char* kContinueKey = "order-continue";

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  int currentStep() const { return _currentStep; }
  const std::vector<ShippingAddress>& addresses() const { return _addresses; }
  bool paymentInProgress() const { return _paymentInProgress; }
  // A payment start (its provider and order reads and the start itself) is
  // under way; the overlay's Cancel does not end it.
  bool paymentStarting() const { return _paymentStarting; }
  bool loadingProviders() const { return _loadingProviders; }
  bool loadingUserData() const { return _isLoadingUserData; }
  bool _canPay() const;
  // What the system's back action (Escape, Alt+Left) and the back arrow do:
  // close on the first step, one step back on a later one, nothing while a
  // payment is under way or still starting.
  void handleBack();

 private:
  using Entries = std::map<std::string, std::unique_ptr<Gtk::Entry>>;

  void _nextStep();
  void _previousStep();
  bool _validateShipping() const;
  bool _validateBilling() const;
  OrderedMap<int> _getRemainingDevices() const;
  bool _hasRemainingDevices() const;
  void _addNewAddress();
  void _removeAddress(std::size_t index);
  void _initializeControllers(std::size_t index);
  // What names shipment `index`'s controls for the focus: it goes with the
  // shipment when the ones before it are deleted and it is renumbered.
  std::string _shipmentKey(std::size_t index) const;
  static std::string _fieldKey(const std::string& shipment, const char* field) { return shipment + "-" + field; }
  void _disposeControllers();
  Task<void> _loadUserData();
  Task<void> _loadPaymentProviders();
  Task<void> _processPayment();
  void _concludeOrder();
  // The keyboard is on the payment overlay, or on nothing.
  bool _focusOnOverlay() const;
  static constexpr const char* kOverlayName = "order-payment-overlay";
  void _scrollToEnd();
  void _showInfo(const std::string& text);
  void _showError(const std::string& text);
  bool _isMobile() const { return _width < kNarrowWidth; }
  // The width of the boxes and forms of the billing and confirmation steps.
  int _formWidth() const;

  Gtk::Widget* _buildStepIndicator();
  Gtk::Widget* _buildShippingStep();
  Gtk::Widget* _buildRemainingBox(const OrderedMap<int>& remaining);
  Gtk::Widget* _buildAddressForm(std::size_t index, const OrderedMap<int>& remaining);
  Gtk::Widget* _buildBillingStep();
  Gtk::Widget* _buildConfirmationStep();
  Gtk::Widget* _buildInfoRow(const std::string& label, const std::string& value);
  Gtk::Widget* _buildPaymentButton(Grosze amount);
  Gtk::Widget* _buildContinueButton();
  Gtk::Widget* _buildPaymentOverlay();
  void _holdFocusIn(Gtk::Widget& overlay, std::vector<Gtk::Button*> buttons);
  // Sets a field up once: its keyboard, and what Enter does (the next
  // field, or on the last billing field the next step).
  void _prepareField(Gtk::Entry& entry, Gtk::InputPurpose keyboardType, bool isLast = false);
  // The label above the field, in each new tree.
  void _buildTextField(Gtk::Box& into, Gtk::Entry& entry, const std::string& label,
                       const std::optional<std::string>& hint = std::nullopt);

  std::vector<ShippingAddress> _addresses{ShippingAddress{}};
  // One per entry of `_addresses`, never used twice in a page's life.
  std::vector<int> _shipmentIds{0};
  int _nextShipmentId = 1;
  Entries _addressControllers, _cityControllers, _postalCodeControllers, _phoneControllers;
  Gtk::Entry _emailController, _nameController, _surnameController, _companyNameController, _taxNumberController;
  int _currentStep = 0;
  bool _isLoadingUserData = false;
  bool _userDataLoaded = false;
  UserService _userService;
  bool _paymentInProgress = false;
  bool _paymentStarting = false;
  int _paymentAttempt = 0;  // which start put the overlay up
  PaymentProviders _paymentProviders;
  bool _loadingProviders = true;
  bool _openedOnContent = false;
  // Which of the overlay's buttons (cancel, conclude) has the focus.
  std::size_t _overlayFocus = 1;

  Timer _scrollTimer;
  std::unique_ptr<ui::TickAnimation> _scrollAnimation;
  ui::ScrollArea* _scroller = nullptr;
  int _width = 0;
  int _height = 0;
  ui::PageHost _languages;
  BackKeys _backKeys;
};

}  // namespace sv
