// The price list, order, subscription and payment-provider readers over
// any reply: each gives a record whose figures stay within their bounds or
// refuses the reply with FormatException, and the checks that never fail
// do not.
//
// Input: the text of a "/pricing", order, "/active-subscriptions" or
// "/payment-providers" reply (or a payment error envelope).
#include <cstddef>
#include <cstdint>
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

void readPriceList(const Json& reply) {
  refusedOnlyAs<FormatException>("PricingData::fromJson", [&] {
    const sv::PricingData prices = sv::PricingData::fromJson(reply);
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
      require(!subscription.totalAmount || sv::isBoundedAmount(*subscription.totalAmount),
              "subscription " + subscription.id + " has an amount beyond any real one");
      for (const auto& plan : subscription.plans)
        require(!plan.quantity || sv::isBoundedQuantity(*plan.quantity),
                "plan " + plan.key + " has a quantity beyond any real one");
    }
  });
}

void readProviders(const Json& reply) {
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

void readOrder(const Json& order) {
  sv::hasReadableFigures(order);
  sv::PaymentProvider::fromOrder(order);
  if (const Json& address = sv::jsonMember(order, "redirectUrl"); address.is_string()) {
    sv::isPaymentPageAddress(address.get<std::string>(), "https://api.sonvera.invalid");
    sv::isPaymentPageAddress(address.get<std::string>(), "http://127.0.0.1:18000");
  }
  for (const char* key : {"total_amount", "master_order_id"}) {
    sv::jsonWholeNumber(sv::jsonMember(order, key));
    sv::jsonWholeFigure(sv::jsonMember(order, key));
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
    refusedOnlyAs<>("paymentErrorTranslation", [&] { sv::paymentErrorTranslation(reply); });
  }

  Json reply;
  if (!refusedOnlyAs<FormatException>("decodeJsonObjectReply", [&] { reply = sv::decodeJsonObjectReply(text); }))
    return 0;
  readPriceList(reply);
  readSubscriptions(reply);
  readProviders(reply);
  readOrder(reply);
  readOrder(sv::jsonMember(reply, "order"));
  if (const Json& orders = sv::jsonMember(reply, "transactions"); orders.is_array())
    for (const Json& order : orders) readOrder(order);
  return 0;
}
