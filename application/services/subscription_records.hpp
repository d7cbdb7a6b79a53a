// The account's active subscriptions as typed records, read from the answer
// of GET "/active-subscriptions". Dates come in the document store's
// extended form {"$date": {"$numberLong": "<ms since the epoch>"}}.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/payment_providers.hpp"

// The records live in their own namespace: sv::Subscription is the handle
// of a listener registration.
namespace sv::billing {

// An instant; pages show it in local time.
using DateTime = std::chrono::sys_time<std::chrono::milliseconds>;

struct SubscriptionPlan {
  std::string key;             // the backend's plan name
  std::string time = "month";  // billing period, "month" or "year"
  std::optional<std::int64_t> quantity;

  // "quantity", or "devices" when "quantity" is absent or null.
  static SubscriptionPlan fromJson(std::string key, const nlohmann::ordered_json& object);
};

struct Subscription {
  std::string id;
  std::vector<SubscriptionPlan> plans;  // order of "items"
  // Unknown (none) when the answer has no readable date: a made-up "now"
  // would show a charge that is not due.
  std::optional<DateTime> nextChargeDate;
  std::optional<DateTime> updatedAt;
  std::optional<std::int64_t> totalAmount;  // grosze
  PaymentProvider paymentProvider;
  bool cancelRequested = false;     // "cancel_requested" is exactly true
  bool stripeRenewalEnded = false;  // "stripe_renewal_ended" is exactly true

  static Subscription fromJson(std::string id, const nlohmann::ordered_json& object);
  // Exposed for tests.
  static std::optional<DateTime> _parseMongoDate(const nlohmann::ordered_json& value);
};

struct SubscriptionsResponse {
  bool success = false;
  std::vector<Subscription> subscriptions;  // order of the answer

  // A value of the wrong type anywhere, an amount beyond kAmountBound or a
  // quantity outside 0 to kQuantityBound raises FormatException; nothing
  // partial is returned.
  static SubscriptionsResponse fromJson(const nlohmann::ordered_json& object);
  // nullptr when there is none.
  const Subscription* firstSubscription() const { return subscriptions.empty() ? nullptr : &subscriptions.front(); }
};

}  // namespace sv::billing
