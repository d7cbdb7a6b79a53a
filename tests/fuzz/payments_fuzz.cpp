// The price list, order, subscription and payment-provider readers over
// any reply: each gives a record whose figures stay within their bounds or
// refuses the reply with FormatException, and the checks that never fail
// do not.
//
// Input: the text of a "/pricing", order, "/active-subscriptions" or
// "/payment-providers" reply (or a payment error envelope).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "services/payment_providers.hpp"
#include "services/pricing.hpp"
#include "services/reply_json.hpp"
#include "services/subscription_records.hpp"
#include "services/transactions.hpp"
#include "utils/currency.hpp"

namespace {

using sv::FormatException;
using sv::fuzz::Json;
using sv::fuzz::refusedOnlyAs;
using sv::fuzz::require;

// Only FormatException may leave the reader; another exception is a fault. A refused reply skips
// the checks, since there is no record to look at.
void readPriceList(const Json& reply) {
  refusedOnlyAs<FormatException>("PricingData::fromJson", [&] {
    const sv::PricingData prices = sv::PricingData::fromJson(reply);
    // The prices are asked for again by key rather than read from the entry, so the lookup is
    // exercised together with the bound.
    for (const auto& [plan, pricing] : prices.subscriptions) {
      require(sv::isBoundedAmount(prices.getMonthlyPrice(plan)) && sv::isBoundedAmount(prices.getYearlyPrice(plan)),
              "plan " + plan + " has a price beyond any real one");
    }
    for (const auto& [kind, pricing] : prices.devices)
      require(sv::isBoundedAmount(prices.getDevicePrice(kind)), "device " + kind + " has a price beyond any real one");
  });
}

void readSubscriptions(const Json& reply) {
  refusedOnlyAs<FormatException>("SubscriptionsResponse::fromJson", [&] {
    const auto response = sv::billing::SubscriptionsResponse::fromJson(reply);
    for (const auto& subscription : response.subscriptions) {
      // An absent amount or quantity passes; the bound holds only for one that was read.
      require(!subscription.totalAmount || sv::isBoundedAmount(*subscription.totalAmount),
              "subscription " + subscription.id + " has an amount beyond any real one");
      for (const auto& plan : subscription.plans)
        require(!plan.quantity || sv::isBoundedQuantity(*plan.quantity),
                "plan " + plan.key + " has a quantity beyond any real one");
    }
  });
}

void readProviders(const Json& reply) {
  // All four settings are tried on the same reply. With live and sandbox both false, the mode
  // check at the end fails for a provider of either kind, so only an empty set passes.
  for (bool live : {false, true}) {
    for (bool sandbox : {false, true}) {
      const sv::PaymentProviders offered = sv::PaymentProviders::fromJson(reply, live, sandbox);
      require(!offered.supports({sv::PaymentProviderId::p24, false}) &&
                  !offered.supports({sv::PaymentProviderId::p24, true}),
              "a p24 provider is supported");
      if (!offered.isAvailable()) {
        require(offered.providers.empty() && !offered.defaultProvider, "a refused provider set that is not empty");
        continue;
      }
      require(offered.providers.size() == 1 && offered.providers[0].id == sv::PaymentProviderId::stripe &&
                  offered.defaultProvider == sv::PaymentProviderId::stripe,
              "a provider set other than Stripe alone");
      require(offered.providers[0].sandbox ? sandbox : live, "a provider in a mode the build does not allow");
    }
  }
}

// A whole number that fits 64 bits.
std::optional<std::int64_t> expectedWholeNumber(const Json& value) {
  // Unsigned comes first, as is_number_integer holds for it too. 9223372036854775808 is one past
  // the signed maximum and gives none; it is not clamped, unlike in expectedWhole.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The same, or a number with a zero fraction no larger than 2^53, where a
// double still tells every whole number from its neighbours.
std::optional<std::int64_t> expectedWholeFigure(const Json& value) {
  if (!value.is_number_float()) return expectedWholeNumber(value);
  const double d = value.get<double>();
  // 3.0 gives 3, while 2.5 has a fraction and 1e16 is past 2^53, so both give none. The bound also
  // keeps the cast below within range.
  if (std::trunc(d) != d || std::fabs(d) > 0x1p53) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Each part's "total_amount" and each quantity of its "items", where they
// are numbers, whole and within the bounds of real ones.
bool expectedReadable(const Json& order) {
  const auto fits = [](const Json& value, std::int64_t low, std::int64_t high) {
    // A value of another kind, such as text, does not make the order unreadable; only a number can
    // fail.
    if (!value.is_number()) return true;
    const auto n = expectedWholeFigure(value);
    return n && *n >= low && *n <= high;
  };
  for (const char* name : {"subscriptions", "devices"}) {
    const Json& part = sv::jsonMember(order, name);
    if (!part.is_object()) continue;
    if (!fits(sv::jsonMember(part, "total_amount"), -sv::kAmountBound, sv::kAmountBound)) return false;
    const Json& items = sv::jsonMember(part, "items");
    if (!items.is_object()) continue;
    for (const Json& item : items) {
      // An item is either an object, whose two counts must both fit, or the count itself.
      // {"devices": 2, "quantity": 2.5} fails because 2.5 gives none, and that one item makes the
      // whole order unreadable.
      const bool counts = item.is_object() ? fits(sv::jsonMember(item, "devices"), 0, sv::kQuantityBound) &&
                                                 fits(sv::jsonMember(item, "quantity"), 0, sv::kQuantityBound)
                                           : fits(item, 0, sv::kQuantityBound);
      if (!counts) return false;
    }
  }
  return true;
}

// Must cope with more than orders: the caller passes the whole reply, its "order" member and each
// entry of "transactions". No call here is wrapped in refusedOnlyAs, so an exception would leave
// the target and end the run as a crash.
void readOrder(const Json& order) {
  // Compared for equality, so accepting a bad figure is as much a breach as refusing a good one.
  if (sv::hasReadableFigures(order) != expectedReadable(order))
    sv::fuzz::fault(std::string("hasReadableFigures says ") + (expectedReadable(order) ? "no" : "yes") +
                    " to the figures of " + sv::fuzz::shown(order));
  sv::PaymentProvider::fromOrder(order);
  if (const Json& address = sv::jsonMember(order, "redirectUrl"); address.is_string()) {
    // The answer is dropped; the call only has to return, for an https base address and for a
    // plain one on loopback with a port.
    sv::isPaymentPageAddress(address.get<std::string>(), "https://api.sonvera.invalid");
    sv::isPaymentPageAddress(address.get<std::string>(), "http://127.0.0.1:18000");
  }
  for (const char* key : {"total_amount", "master_order_id"}) {
    const Json& value = sv::jsonMember(order, key);
    // The two expected readings part at doubles: 5.0 gives none here and 5 for jsonWholeFigure.
    if (sv::jsonWholeNumber(value) != expectedWholeNumber(value))
      sv::fuzz::fault("jsonWholeNumber of " + sv::fuzz::shown(value));
    if (sv::jsonWholeFigure(value) != expectedWholeFigure(value))
      sv::fuzz::fault("jsonWholeFigure of " + sv::fuzz::shown(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = sv::fuzz::textOf(data, size);

  // The error envelope is read from any reply, JSON or not, in any charset.
  for (const char* charset : {"", "utf-8", "iso-8859-1"}) {
    sv::HttpResponse reply;
    reply.statusCode = 409;
    reply.bodyBytes = text;
    reply.mimeType = "application/json";
    reply.charset = charset;
    // With no allowed types the fold over them is false, so an exception of whatever type is a
    // fault.
    refusedOnlyAs<>("paymentErrorTranslation", [&] { sv::paymentErrorTranslation(reply); });
  }

  Json reply;
  // The assignment happens inside the call, so reply is filled only when decoding succeeds; a
  // refusal ends the input here.
  if (!refusedOnlyAs<FormatException>("decodeJsonObjectReply", [&] { reply = sv::decodeJsonObjectReply(text); }))
    return 0;
  // Each reader gets the same reply whatever kind it was meant to be, so each also meets shapes
  // written for the others.
  readPriceList(reply);
  readSubscriptions(reply);
  readProviders(reply);
  readOrder(reply);
  readOrder(sv::jsonMember(reply, "order"));
  if (const Json& orders = sv::jsonMember(reply, "transactions"); orders.is_array())
    for (const Json& order : orders) readOrder(order);
  return 0;
}
