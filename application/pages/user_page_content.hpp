// The account view of the dashboard: the user card, the personal and
// company data form, the password change, the account deletion, the
// login-method section, the plans with their details and cancellation, the
// pending orders and the contact banner of the support panel.
#pragma once

#include <gtkmm.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pages/change_password_dialog.hpp"
#include "pages/user_page_subscriptions.hpp"
#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/subscription.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/page.hpp"
#include "services/subscription_records.hpp"
#include "services/user_service.hpp"
#include "translations/translation.hpp"
#include "widgets/support_request_panel.hpp"
#include "widgets/templates/back_keys.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

class UserPageContent : public ui::Page {
 public:
  UserPageContent() = default;
  std::unique_ptr<ui::State> createState() override;
};

// "<count> " and the custom-station phrase in its counted form ("5
// personalizowanych stacji radiowych").
std::string customStationsText(long long count);

class UserPageContentState : public ui::StateOf<UserPageContent> {
 public:
  // Narrower windows get the one-column layout.
  static constexpr int kWideLayoutMinWidth = 800;
  static constexpr std::int64_t kFormScrollDelayMs = 50;
  static constexpr std::int64_t kFormScrollMs = 200;
  // Where a form just shown comes to rest below the top of the page's view.
  static constexpr int kFormLead = 200;
  // How far a focus mark reaches outside its control.
  static constexpr int kFocusRingReach = 4;
  static constexpr std::int64_t kFieldScrollMs = 220;
  static constexpr double kFieldScrollAlignment = 0.18;
  // Bursts of order updates fold into one reload of the plans.
  static constexpr std::int64_t kOrderUpdateDebounceMs = 250;

  // Stands in for the provider enumeration of the sign-in buttons until
  // those land; the order is theirs.
  enum class PopupAuthProvider { google, facebook, github, apple, linkedin, discord, twitch, amazon };

  UserPageContentState();
  ~UserPageContentState() override;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  bool isNarrow() const { return _narrow; }
  bool isBusy() const { return _busy; }
  bool isLoading() const { return _loading; }
  bool isSaving() const { return _saving; }
  bool formShown() const { return _formShown; }
  bool detailsShown() const { return _detailsShown; }
  bool passwordChangeRunning() const { return _passwordDialog.changeRunning(); }
  bool passwordDialogOpen() const { return _passwordDialog.isOpen(); }
  std::optional<PopupAuthProvider> loginMethodInProgress() const { return _loginMethodInProgress; }
  // nullptr before the first build.
  ui::ScrollArea* pageScroll() const { return _pageScroll; }
  bool scrolling() const { return _scrollAnimation && _scrollAnimation->running(); }
  // The field's text differs from what was loaded (its unsaved mark).
  bool fieldMarkedUnsaved(const Gtk::Entry& entry) const;

  bool subscriptionsLoading() const { return _subscriptionsLoading; }
  const std::vector<billing::OldSubscriptionPlan>& plans() const { return _plans; }
  const std::optional<std::string>& selectedSubscriptionId() const { return _selectedSubscriptionId; }
  // Where the pending orders panel sits in either layout.
  Gtk::Widget& pendingOrdersSlot() { return _pendingOrders.widget(); }
  ui::State* pendingOrdersState() const { return _pendingOrders.state(); }

  // Shows one subscription's details in place of the layout.
  void showSubscriptionDetails(std::string subscriptionId);
  // A back navigation: while the details are shown it closes them and
  // gives true; otherwise it is not taken.
  bool handleBack();

  bool _acquireLoginMethod(PopupAuthProvider provider);
  void _releaseLoginMethod(PopupAuthProvider provider, bool busy);

 private:
  enum Field { name, lastName, phoneNumber, street, town, postalCode, companyName, taxNumber, fieldCount };

  Task<void> _loadUserData();
  Task<void> _updateUserData();
  Task<std::string> _fetchEmail();
  Task<void> _readEmailForCard();

  Gtk::Widget* _buildDesktopLayout();
  Gtk::Widget* _buildMobileLayout();
  Gtk::Widget* _buildHeader();
  Gtk::Widget* _buildUserInfoCard();
  Gtk::Widget* _buildInfoRow(const std::string& label, const std::string& value);
  Gtk::Widget* _buildAccountButtons();
  Gtk::Widget* _buildUserDataForm();
  Gtk::Widget* _buildFormField(Field field);
  Gtk::Widget* _buildActionPill();
  Gtk::Widget* _buildLoginMethods();
  Gtk::Widget* _buildPlanColumn(bool compact);
  Gtk::Widget* _buildBusyLayer();

  void _toggleForm();
  void _scrollToForm();
  void _attachUserDataFocusListeners();
  void _scrollToUserDataField(Field field);
  void _animateScrollTo(double target, std::int64_t durationMs);
  void _markUnsaved(Field field);
  std::string _loadedValue(Field field) const;
  void _followWindowWidth();

  Task<void> _loadSubscriptions();
  void _clearSubscriptions();
  std::vector<billing::OldSubscriptionPlan> _convertToOldPlanFormat(const billing::SubscriptionsResponse& response);
  // Indices into the plans: those of the selected subscription, or all.
  std::vector<std::size_t> _visiblePlans() const;
  Gtk::Widget* _buildSubscriptionCard();
  Gtk::Widget* _buildSubscriptionSummaryCard(const billing::SubscriptionSummary& summary);
  Gtk::Widget* _buildSubscriptionDetailsDesktopLayout();
  Gtk::Widget* _buildSubscriptionDetailsMobileLayout();
  Gtk::Widget* _buildSubscriptionDetails(bool compact);
  Gtk::Widget* _buildPlanCard(std::size_t index);
  std::string _localizedCount(std::int64_t count, const PluralForms& forms) const;
  std::string _formatDate(const std::optional<billing::DateTime>& date) const;
  Task<void> _handleCancelSubscription(std::string subscriptionId);
  Task<void> _cancelConfirmedSubscription(std::string subscriptionId);
  Task<void> _initWebSocket();
  void _handleWsEvent(const nlohmann::json& message);
  Task<void> _addAnotherPlan();

  Task<void> _showDeleteAccountDialog();
  static Task<void> _deleteAccount(ui::PageContext context, AliveToken alive, UserPageContentState* self);

  void _setBusy(bool busy, const std::string& textKey = {});

  std::array<Gtk::Entry, fieldCount> _fields;
  // Kept across rebuilds, as the fields are: the focus on them stays with
  // the same control while the page changes around it.
  Gtk::Button _formToggle, _saveButton, _cancelButton;
  std::array<Gtk::Widget*, fieldCount> _fieldKeys{};
  Gtk::Widget* _formKey = nullptr;
  std::optional<std::string> _taxNumberError;

  bool _narrow = false;
  bool _busy = false;
  std::string _busyTextKey = "UserPage.changingPassword";
  bool _saving = false;
  bool _formShown = false;
  bool _loading = false;
  std::optional<std::string> _formError, _formSuccess;
  std::optional<UserData> _userData;
  std::optional<std::string> _email;  // read once per state
  UserService _userService;
  SupportRequestPanel _support;

  bool _detailsShown = false;
  std::optional<std::string> _selectedSubscriptionId;
  std::optional<billing::SubscriptionsResponse> _subscriptionsResponse;
  std::vector<billing::OldSubscriptionPlan> _plans;
  bool _subscriptionsLoading = false;
  Subscription _wsSubscription;
  Timer _wsDebounce;
  ui::PageHost _pendingOrders;
  std::optional<PopupAuthProvider> _loginMethodInProgress;

  ChangePasswordDialog _passwordDialog;

  ui::ScrollArea* _pageScroll = nullptr;
  std::unique_ptr<ui::TickAnimation> _scrollAnimation;
  Timer _formScrollTimer;
  BackKeys _backKeys;
};

}  // namespace sv
