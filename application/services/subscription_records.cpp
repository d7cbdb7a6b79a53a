/*
 * Converts the active-subscriptions answer into records, strict about types and figures but
 * lenient about dates. SubscriptionsResponse::fromJson goes through the subscriptions,
 * Subscription::fromJson through the plans of each, and an exception at any depth leaves the whole
 * conversion. An unreadable date leaves just its own field empty.
 */
#include "services/subscription_records.hpp"

#include <glib.h>

#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "utils/currency.hpp"
#include "utils/text.hpp"

namespace sv::billing {
namespace {

using Json = nlohmann::ordered_json;

// A whole number or null; anything else fails the answer, and so does a
// number outside what `fits` allows: a record with such a figure says
// nothing that could be shown.
std::optional<std::int64_t> optionalWholeNumber(const Json& value, const char* what, bool (*fits)(std::int64_t)) {
  // Null passes before the type check, so a missing figure stays distinct from 0.
  if (value.is_null()) return std::nullopt;
  if (auto n = jsonWholeNumber(value)) {
    if (!fits(*n)) throw FormatException(std::string(what) + " is beyond any real figure");
    return n;
  }
  throw FormatException(std::string(what) + " is not a whole number but " + value.type_name());
}

const Json& optionalObject(const Json& value, const char* what) {
  // Static, so the returned reference outlives the call. Callers can loop over the result
  // directly; for null the loop runs zero times.
  static const Json empty = Json::object();
  if (value.is_null()) return empty;
  if (!value.is_object()) throw FormatException(std::string(what) + " is not an object but " + value.type_name());
  return value;
}

// The range a GDateTime can hold (years 1 to 9999), which is what the pages
// render dates with.
bool representable(std::int64_t ms) {
  // GLib returns NULL for an instant outside its range, and otherwise a reference that must be
  // released. The division drops the milliseconds: 1500 is tested as second 1.
  GDateTime* dt = g_date_time_new_from_unix_utc(ms / 1000);
  if (!dt) return false;
  g_date_time_unref(dt);
  return true;
}

}  // namespace

SubscriptionPlan SubscriptionPlan::fromJson(std::string key, const Json& object) {
  SubscriptionPlan plan;
  plan.key = std::move(key);
  if (const Json& time = jsonMember(object, "time"); !time.is_null()) {
    if (!time.is_string()) throw FormatException(std::string("A plan's \"time\" is not text but ") + time.type_name());
    plan.time = time.get<std::string>();
  }
  const Json& quantity = jsonMember(object, "quantity");
  // Only null turns to "devices": a "quantity" of 0 is kept as 0.
  plan.quantity = quantity.is_null()
                      ? optionalWholeNumber(jsonMember(object, "devices"), "A plan's \"devices\"", &isBoundedQuantity)
                      : optionalWholeNumber(quantity, "A plan's \"quantity\"", &isBoundedQuantity);
  // The result is dropped on purpose of the check alone: the record has no cost field, but a
  // malformed or unbounded cost still fails the answer.
  optionalWholeNumber(jsonMember(object, "cost"), "A plan's \"cost\"", &isBoundedAmount);
  return plan;
}

std::optional<DateTime> Subscription::_parseMongoDate(const Json& value) {
  const Json& date = jsonMember(value, "$date");
  // A value without this form, such as null or plain text, gives none without a log line. Only a
  // "$numberLong" that is present but unusable is logged.
  if (!date.is_object() || !date.contains("$numberLong")) return std::nullopt;
  std::string error;
  const Json& number = date.at("$numberLong");
  if (!number.is_string()) {
    error = std::string("\"$numberLong\" is not text but ") + number.type_name();
  } else if (auto ms = parseWholeNumber(number.get_ref<const std::string&>()); !ms) {
    error = "\"$numberLong\" is not a whole number";
  } else if (!representable(*ms)) {
    error = "\"$numberLong\" is outside the range of a date";
  } else {
    return DateTime(std::chrono::milliseconds(*ms));
  }
  devLog("Error parsing date: " + error);
  return std::nullopt;
}

Subscription Subscription::fromJson(std::string id, const Json& object) {
  Subscription s;
  s.id = std::move(id);
  const Json& items = optionalObject(jsonMember(object, "items"), "\"items\"");
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (!it->is_object()) throw FormatException(std::string("A plan is not an object but ") + it->type_name());
    s.plans.push_back(SubscriptionPlan::fromJson(it.key(), *it));
  }
  s.nextChargeDate = _parseMongoDate(jsonMember(object, "next_charge_date"));
  s.updatedAt = _parseMongoDate(jsonMember(object, "updated_at"));
  s.totalAmount = optionalWholeNumber(jsonMember(object, "total_amount"), "\"total_amount\"", &isBoundedAmount);
  s.paymentProvider = PaymentProvider::fromOrder(object);
  // Comparing with a JSON true keeps other types out without raising: the text "true" and the
  // number 1 both give false.
  s.cancelRequested = jsonMember(object, "cancel_requested") == Json(true);
  s.stripeRenewalEnded = jsonMember(object, "stripe_renewal_ended") == Json(true);
  return s;
}

SubscriptionsResponse SubscriptionsResponse::fromJson(const Json& object) {
  SubscriptionsResponse r;
  // An absent or null "success" keeps the default false. The subscriptions are read whatever its
  // value, so callers must look at it themselves.
  if (const Json& success = jsonMember(object, "success"); !success.is_null()) {
    if (!success.is_boolean())
      throw FormatException(std::string("\"success\" is not a truth value but ") + success.type_name());
    r.success = success.get<bool>();
  }
  const Json& list = optionalObject(jsonMember(object, "subscriptions"), "\"subscriptions\"");
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!it->is_object()) throw FormatException(std::string("A subscription is not an object but ") + it->type_name());
    r.subscriptions.push_back(Subscription::fromJson(it.key(), *it));
  }
  return r;
}

}  // namespace sv::billing
