// The account's pending orders as a collapsible panel: each master order
// with its subscription and devices parts, their statuses and items, a way
// to pay an unpaid part on the checkout screen and a way to cancel the
// order. The list is read when the panel is first opened, on demand, after
// a payment screen or a cancellation, and shortly after the backend
// announces a change of an order.
#pragma once

#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/subscription.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/tone.hpp"
#include "services/payment_providers.hpp"

namespace sv {

class PendingOrdersWidget : public ui::Page {
 public:
  PendingOrdersWidget() = default;
  std::unique_ptr<ui::State> createState() override;
};

// The plan of a subscription part in fixed English, e.g. {"basic":
// {"devices": 3, "time": "year"}, "station": {"quantity": 2}} gives
// "Basic (3 devices, year), Station (x2, monthly)".
std::string formatSubscriptionItems(const nlohmann::ordered_json& items);

// The shown name of a device kind: the translated name of a box, mini or
// player, any other kind as it came.
std::string pendingOrderDeviceName(const std::string& kind);

// What a part's status badge shows and the class of its tone.
struct StatusBadgeLook {
  std::string text;
  const char* tone;  // "sv-account-badge-pending", "-completed", "-failed" or "-other"
};
StatusBadgeLook pendingOrderStatusBadge(const std::string& status);

class PendingOrdersWidgetState : public ui::StateOf<PendingOrdersWidget> {
 public:
  using Json = nlohmann::ordered_json;

  // Live updates are folded into one read this long after the last of them.
  static constexpr std::int64_t kOrderUpdateDebounceMs = 250;
  static constexpr std::int64_t kMessageMs = 2000;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  bool isExpanded() const { return _isExpanded; }
  bool isLoading() const { return _isLoading; }
  const std::optional<Json>& pendingReply() const { return _pendingReply; }
  const std::optional<std::string>& errorText() const { return _errorText; }
  bool isProcessing(const std::string& orderId, const std::string& kind) const {
    return _processingPayments.count(orderId + "-" + kind) > 0;
  }
  bool isCancelling(const std::string& orderId) const { return _cancellingOrders.count(orderId) > 0; }

 private:
  Task<void> _initWebSocket();
  void _handleWsEvent(const nlohmann::json& message);
  void _toggleExpanded();
  Task<void> _loadPendingOrders(bool showErrors = true);
  void _reload();

  Gtk::Widget* _buildHeader();
  Gtk::Widget* _buildPendingOrdersList();
  Gtk::Widget* _buildOrderCard(const Json& order);
  // `orderId` is none for an order without a usable id: no payment button.
  Gtk::Widget* _buildPart(const Json& part, bool subscription, const std::optional<std::string>& orderId,
                          const PaymentProvider& provider);
  Gtk::Widget* _buildStatusBadge(const std::string& status);
  Gtk::Widget* _buildPaymentButton(const std::string& orderId, const std::string& kind,
                                   const PaymentProvider& provider);
  Task<void> _handlePayment(std::string orderId, std::string kind, PaymentProvider provider);
  Gtk::Widget* _buildCancelOrderButton(const std::string& orderId);
  Task<void> _handleCancelOrder(std::string orderId);
  // The user's action once confirmed: safe to outlive the panel.
  Task<void> _cancelConfirmedOrder(std::string orderId);
  void _showMessage(const std::string& text, ui::Tone tone);
  static void showMessageOn(const ui::PageContext& context, const std::string& text, ui::Tone tone);

  bool _isExpanded = false;
  bool _isLoading = false;
  std::optional<Json> _pendingReply;
  std::optional<std::string> _errorText;
  PaymentProviders _paymentProviders;
  Subscription _subscription;
  Timer _refreshTimer;
  std::map<std::string, bool> _processingPayments;
  std::map<std::string, bool> _cancellingOrders;
};

}  // namespace sv
