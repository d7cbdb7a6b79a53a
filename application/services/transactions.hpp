// The client of the order and payment endpoints: create and read orders,
// start the payment of an order's devices or subscription in the browser,
// list pending orders and active subscriptions, cancel either.
//
// Every call reads the stored "Session" and "access_token" afresh (an access
// token about to expire is renewed first, see session_credentials.hpp) and
// sends them as "Session" and "Authorization" (no scheme word); nothing is
// retried after a 401. No call raises: each failure ends in the
// call's neutral result (none or false). Ids always travel as one path
// segment, and an id that cannot (empty, "." or "..") sends nothing. Logs
// carry statuses and ids, never reply bodies.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/http.hpp"
#include "services/calling_page.hpp"
#include "services/payment_providers.hpp"
#include "translations/translation_keys.hpp"

namespace sv {

namespace paymentTexts {
inline constexpr const char* kAuthenticationRequired = "Authentication required - please log in again";
inline constexpr const char* kOrderStatusFailed = "Failed to get order information";
inline constexpr const char* kOrderNetworkError = "Network error while getting order";
inline constexpr const char* kNoRedirectUrl = "Payment initialization failed - no redirect URL received";
inline constexpr const char* kServerError = "Payment initialization failed - server error";
inline constexpr const char* kNetworkError = "Payment initialization failed - network error";
// Translated: the user can act on it, unlike the failures of the backend above.
inline constexpr const char* kBrowserFailedKey = "payments.browserFailed";
}  // namespace paymentTexts

// Sends one order creation.
class PaymentOrderService {
 public:
  explicit PaymentOrderService(std::string backendUrl) : _backendUrl(std::move(backendUrl)) {}

  // Only for Stripe; any other provider gives none without a request. The
  // configuration is sent with "payment_provider" set to "stripe" (in its
  // place when the key is there, else last). Raises on transport and
  // decoding failures; createOrder catches them.
  Task<std::optional<std::string>> create(nlohmann::ordered_json configuration, PaymentProviderId provider,
                                          std::string session, std::string accessToken);
  // Requests go through the shared connection pool, so there is no client
  // of its own to close: a disposed service only stops sending.
  void dispose() { _disposed = true; }

 private:
  std::string _backendUrl;
  bool _disposed = false;
};

// POST "/create_order" (8 s). The new order's "master_order_id", also kept
// under "last_order_id"; none on any failure (only missing credentials are
// shown).
Task<std::optional<std::string>> createOrder(CallingPage page, nlohmann::ordered_json configuration,
                                             PaymentProviderId provider);

// GET "/get-order/{id}" (8 s): the reply object unchanged, or none.
Task<std::optional<nlohmann::ordered_json>> getOrder(CallingPage page, std::string orderId, bool showErrors);

// POST "/create-transaction/{id}/payment" (30 s) with the shipping data as
// its body when given, and opens the answer's "redirectUrl" in the browser.
// True only when the payment page was handed to the browser.
Task<bool> startPayment(CallingPage page, std::string orderId,
                        std::optional<nlohmann::ordered_json> shippingData = std::nullopt);

// POST "/create-transaction/{id}/subscription" (30 s), no body; otherwise as
// startPayment. Without an id nothing is sent: the order paid is always the
// one on the caller's screen.
Task<bool> startSubscription(CallingPage page, std::optional<std::string> orderId);

// The translation key of a payment error envelope's "error"."code", or none.
std::optional<TranslationKey> paymentErrorTranslation(const HttpResponse& reply);

// GET "/pending-transactions" (8 s): the reply object unchanged, or none.
Task<std::optional<nlohmann::ordered_json>> getPendingTransactions(CallingPage page, bool showErrors);

// DELETE "/delete-order/{id}" (8 s). True for a 2xx with an empty body or a
// JSON object whose "success" is not false.
Task<bool> cancelPendingOrder(std::string orderId);

// GET "/active-subscriptions" (8 s): the reply object, or none.
Task<std::optional<nlohmann::ordered_json>> getSubscriptions();

// DELETE "/delete-subscription/{id}" (8 s). True for a 200 with a JSON
// object.
Task<bool> cancelSubscription(std::string subscriptionId);

// Whether the payment page address from the backend may be opened: the
// whole text an address (no control character, no space, no NUL hiding a
// tail), https with a host and no user-info; http only for a loopback host
// while the backend itself is on loopback (test and demo builds).
bool isPaymentPageAddress(const std::string& url, const std::string& backendUrl);

// An order or subscription id that can name its record in a request path:
// not empty, and not "." or "..", which no encoding keeps from being read
// as a dot segment.
bool isUsableRecordId(const std::string& id);

// Whether an order record's figures can be shown and counted: each part's
// "total_amount" a whole number of grosze within kAmountBound, each quantity
// of its "items" a whole number from 0 to kQuantityBound. Values that are no
// numbers are left to the pages, which show them as text and count none.
// The order reads give a record that fails this as their failure.
bool hasReadableFigures(const nlohmann::ordered_json& order);

}  // namespace sv
