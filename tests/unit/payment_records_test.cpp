// The records of the payment endpoints: the price list, the built-in rules,
// the subscriptions answer and the provider set, from their reply shapes.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/payment_providers.hpp"
#include "services/pricing.hpp"
#include "services/subscription_records.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;
using billing::DateTime;
using billing::Subscription;
using billing::SubscriptionsResponse;

// ---- price list -------------------------------------------------------------

TEST(PricingDataTest, PricesAreReadFromTheirTextsInReplyOrder) {
  // The sections are deliberately not in alphabetical order: a sorted container would return Basic
  // before Station and box before player. The ordered JSON type keeps the order of the text, and
  // the parsed maps must keep it too.
  PricingData data = PricingData::fromJson(Json::parse(R"({
    "subscriptions": {"Station": {"month": "41500", "year": "448200"}, "Basic": {"month": "3100"},
                      "Streamer": {"month": "29.99", "year": null}},
    "devices": {"player": {"price": "20000"}, "box": {}, "mini": {"price": "-500"}},
    "result": "ok"
  })"));
  std::vector<std::string> plans, kinds;
  for (const auto& [k, v] : data.subscriptions) plans.push_back(k);
  for (const auto& [k, v] : data.devices) kinds.push_back(k);
  EXPECT_EQ(plans, (std::vector<std::string>{"Station", "Basic", "Streamer"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"player", "box", "mini"}));

  struct Case {
    const char* what;
    Grosze got, want;
  };
  // Prices arrive as whole numbers in text. Text that is not a whole number, such as "29.99",
  // reads as 0 rather than 29 or 2999, and so do a missing price, a null one and an unknown name.
  // A minus sign is kept, so callers can receive -500. Names are matched exactly, which is why
  // "basic" finds nothing.
  const std::vector<Case> cases = {
      {"Station month", data.getMonthlyPrice("Station"), 41500},
      {"Station year", data.getYearlyPrice("Station"), 448200},
      {"Basic month", data.getMonthlyPrice("Basic"), 3100},
      {"Basic year missing", data.getYearlyPrice("Basic"), 0},
      {"a fraction is no price", data.getMonthlyPrice("Streamer"), 0},
      {"null year", data.getYearlyPrice("Streamer"), 0},
      {"unknown plan", data.getMonthlyPrice("basic"), 0},
      {"player", data.getDevicePrice("player"), 20000},
      {"no price key", data.getDevicePrice("box"), 0},
      {"negative", data.getDevicePrice("mini"), -500},
      {"unknown kind", data.getDevicePrice("speaker"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The missing year is stored as the text "0", so the zero returned by the yearly price above
  // comes from the record itself and not from a failed lookup.
  EXPECT_EQ(data.subscriptions.find("Basic")->year, "0");
}

// Absent and null sections both count as empty, and lookups in the empty list return 0. A value of
// the wrong JSON type throws instead.
TEST(PricingDataTest, AWrongTypeAnywhereRefusesTheWholeList) {
  for (const char* empty : {"{}", R"({"subscriptions": null, "devices": null, "result": null})"}) {
    PricingData data = PricingData::fromJson(Json::parse(empty));
    EXPECT_TRUE(data.subscriptions.empty() && data.devices.empty()) << empty;
    EXPECT_EQ(data.getMonthlyPrice("Basic") + data.getYearlyPrice("Basic") + data.getDevicePrice("box"), 0);
  }
  // The type of a price is checked, not its content: the number 3100 is refused here, while the
  // text "29.99" is accepted in the test above and reads as 0. In the second entry a valid Basic
  // comes before the bad Pro, which shows that no partial list is returned.
  for (const char* bad : {
           R"({"subscriptions": {"Basic": {"month": 3100}}})",
           R"({"subscriptions": {"Basic": {"month": "3100"}, "Pro": ["month"]}})",
           R"({"subscriptions": []})",
           R"({"devices": {"box": {"price": 40000}}})",
           R"({"devices": {"box": "40000"}})",
           R"({"devices": "none"})",
           R"({"result": 1})",
           R"([])",
       })
    EXPECT_THROW(PricingData::fromJson(Json::parse(bad)), FormatException) << bad;
}

TEST(PricingDataTest, BuiltInRulesAreANewMapOnEveryRead) {
  PricingRules first = ExamplePricingRules::defaultCennik();
  std::vector<std::string> ids;
  for (const auto& [id, rule] : first) ids.push_back(id);
  // The rules iterate in the order they were inserted; sorted by key, "radio_station" would come
  // first.
  EXPECT_EQ(ids, (std::vector<std::string>{"sonvera_box", "sonvera_mini", "sonvera_player", "sonvera_streamer",
                                           "radio_station"}));
  EXPECT_EQ(*first.find("sonvera_box"), (PricingRule{3100, 40000, 50}));
  EXPECT_EQ(*first.find("sonvera_mini"), (PricingRule{2100, 40000, 50}));
  EXPECT_EQ(*first.find("sonvera_player"), (PricingRule{3100, 20000, 50}));
  EXPECT_EQ(*first.find("sonvera_streamer"), (PricingRule{2400, 0, 100}));
  EXPECT_EQ(*first.find("radio_station"), (PricingRule{41500, 0, 10}));
  EXPECT_FALSE(first.contains("sonvera_subscription"));

  // Changes one rule and adds another in the first map, then reads the defaults again. If both
  // reads shared one map, the second would show a price of 1 and the extra key.
  first["sonvera_box"].monthlyPrice = 1;
  first["sonvera_subscription"] = {};
  PricingRules second = ExamplePricingRules::defaultCennik();
  EXPECT_EQ(second.find("sonvera_box")->monthlyPrice, 3100);
  EXPECT_FALSE(second.contains("sonvera_subscription"));
}

// ---- subscriptions ----------------------------------------------------------

// 2025-01-01 00:00 UTC.
constexpr std::int64_t kNewYear2025Ms = 1735689600000;

TEST(SubscriptionRecordsTest, AnswersBecomeRecordsInTheirOrder) {
  // Has to exist before the answer is parsed, since the check near the end looks for date errors
  // logged during parsing.
  LogCapture log;
  auto r = SubscriptionsResponse::fromJson(Json::parse(R"({
    "success": true,
    "subscriptions": {
      "sub_b": {
        "items": {"basic": {"devices": 3}, "streamer": {"time": "year", "quantity": null, "devices": 2},
                  "station": {"quantity": 1, "devices": 5, "cost": 41500}, "pro": {}},
        "next_charge_date": {"$date": {"$numberLong": "1735689600000"}},
        "updated_at": {"$date": {"$numberLong": "-86400000"}},
        "total_amount": 12300,
        "payment_provider": "stripe", "payment_mode": "live",
        "cancel_requested": true, "stripe_renewal_ended": "true"
      },
      "sub_a": {"payment_provider": "p24", "cancel_requested": "true", "total_amount": null}
    }
  })"));
  EXPECT_TRUE(r.success);
  ASSERT_EQ(r.subscriptions.size(), 2u);
  // The pointer is null when there are no subscriptions, so it is checked before the next line
  // follows it.
  ASSERT_NE(r.firstSubscription(), nullptr);
  EXPECT_EQ(r.firstSubscription()->id, "sub_b");

  const Subscription& b = r.subscriptions[0];
  struct PlanWant {
    const char* key;
    const char* time;
    std::optional<std::int64_t> quantity;
  };
  // The quantity is taken from "quantity" when that is present and not null, otherwise from
  // "devices", otherwise it stays unknown. So basic gets 3 and streamer 2 from their devices,
  // station keeps its own 1 despite 5 devices, and pro has none. A missing "time" means "month".
  const std::vector<PlanWant> plans = {
      {"basic", "month", 3}, {"streamer", "year", 2}, {"station", "month", 1}, {"pro", "month", std::nullopt}};
  ASSERT_EQ(b.plans.size(), plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    EXPECT_EQ(b.plans[i].key, plans[i].key);
    EXPECT_EQ(b.plans[i].time, plans[i].time) << plans[i].key;
    EXPECT_EQ(b.plans[i].quantity, plans[i].quantity) << plans[i].key;
  }
  // Dates come as milliseconds since 1970 written in text: 1735689600000 is 20089 days of 86400000
  // ms. The next value, one day below zero, shows that dates before 1970 are accepted.
  EXPECT_EQ(b.nextChargeDate, DateTime(std::chrono::milliseconds(kNewYear2025Ms)));
  EXPECT_EQ(b.updatedAt, DateTime(std::chrono::milliseconds(-86400000)));
  EXPECT_EQ(b.totalAmount, 12300);
  EXPECT_EQ(b.paymentProvider, (PaymentProvider{PaymentProviderId::stripe, false}));
  EXPECT_TRUE(b.cancelRequested);
  EXPECT_FALSE(b.stripeRenewalEnded) << "only the truth value true counts";

  const Subscription& a = r.subscriptions[1];
  EXPECT_TRUE(a.plans.empty());
  EXPECT_EQ(a.nextChargeDate, std::nullopt);
  EXPECT_EQ(a.updatedAt, std::nullopt);
  EXPECT_EQ(a.totalAmount, std::nullopt);
  EXPECT_EQ(a.paymentProvider, (PaymentProvider{PaymentProviderId::p24, false}));
  // This record holds the text "true" where the other holds a real true, so the flag stays false
  // without an error. The "success" field is stricter: text there makes the whole answer fail.
  EXPECT_FALSE(a.cancelRequested);
  EXPECT_FALSE(log.contains("Error parsing date")) << "absent dates are no error";

  // An empty answer and a missing one differ only in the success flag, which defaults to false.
  // Neither throws.
  auto none = SubscriptionsResponse::fromJson(Json::parse(R"({"success": true, "subscriptions": {}})"));
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.firstSubscription(), nullptr);
  auto bare = SubscriptionsResponse::fromJson(Json::object());
  EXPECT_FALSE(bare.success);
  EXPECT_TRUE(bare.subscriptions.empty());
}

TEST(SubscriptionRecordsTest, UnreadableDatesAreUnknownAndOnlyBrokenDateObjectsAreLogged) {
  struct Case {
    const char* value;
    bool logged;
  };
  // A value without the nested "$date" and "$numberLong" keys is treated as no date and passes
  // silently. Once both keys are there, a value that cannot be used is logged. That covers a
  // number in place of text, text that is not a whole number, and numbers that parse but fall
  // outside the accepted dates: the largest 64-bit value lies some 292 million years ahead, and
  // the last entry falls before year 1.
  const std::vector<Case> cases = {
      {R"(null)", false},
      {R"("2025-01-01T00:00:00Z")", false},
      {R"(1735689600000)", false},
      {R"({"$date": "2025-01-01T00:00:00Z"})", false},
      {R"({"$date": {"$numberInt": "1"}})", false},
      {R"({"$numberLong": "1735689600000"})", false},
      {R"({"$date": {"$numberLong": 1735689600000}})", true},
      {R"({"$date": {"$numberLong": "soon"}})", true},
      {R"({"$date": {"$numberLong": "1735689600000.5"}})", true},
      {R"({"$date": {"$numberLong": "9223372036854775807"}})", true},
      {R"({"$date": {"$numberLong": "-62198755200000"}})", true},  // year 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // A new capture for each case keeps the count below to that case alone; one shared by the loop
    // would add up the earlier errors.
    LogCapture log;
    EXPECT_EQ(Subscription::_parseMongoDate(Json::parse(c.value)), std::nullopt);
    EXPECT_EQ(log.count("Error parsing date: "), c.logged ? 1u : 0u);
    // The log line may report the failure but must not repeat the value received. Only the "soon"
    // case can trip this check.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("soon"), std::string::npos) << line;
  }
}

TEST(SubscriptionRecordsTest, AWrongTypeInACheckedPlaceFailsTheWholeAnswer) {
  // Unlike an unreadable date, which only becomes unknown, each of these throws. Amounts and
  // quantities must be whole numbers, so 2.5 is not rounded, though null is allowed for quantity
  // and total_amount. The last entry puts a valid subscription before the bad one to show that
  // nothing is kept.
  const char* bad[] = {
      R"({"success": "true"})",
      R"({"subscriptions": []})",
      R"({"subscriptions": {"s": "active"}})",
      R"({"subscriptions": {"s": {"items": []}}})",
      R"({"subscriptions": {"s": {"items": {"basic": 3}}}})",
      R"({"subscriptions": {"s": {"items": {"basic": {"time": 12}}}}})",
      R"({"subscriptions": {"s": {"items": {"basic": {"quantity": "3"}}}}})",
      R"({"subscriptions": {"s": {"items": {"basic": {"devices": 2.5}}}}})",
      R"({"subscriptions": {"s": {"items": {"basic": {"cost": 12.5}}}}})",
      R"({"subscriptions": {"s": {"total_amount": "12300"}}})",
      R"({"subscriptions": {"ok": {}, "s": {"total_amount": 1.5}}})",
  };
  for (const char* text : bad)
    EXPECT_THROW(SubscriptionsResponse::fromJson(Json::parse(text)), FormatException) << text;
}

// ---- payment providers ------------------------------------------------------

TEST(PaymentProviderTest, TheProviderOfAnOrderFromItsProviderAndMode) {
  struct Case {
    const char* order;
    PaymentProvider want;
  };
  // Only the exact text "stripe" selects Stripe; anything else, even a number or "Stripe", falls
  // back to p24. A missing or null mode means sandbox for Stripe but not for p24. When a mode is
  // given, only the exact "sandbox" counts, so "Sandbox" reads as not sandbox.
  const std::vector<Case> cases = {
      {R"({})", {PaymentProviderId::p24, false}},
      {R"({"payment_provider": "stripe"})", {PaymentProviderId::stripe, true}},
      {R"({"payment_provider": "stripe", "payment_mode": null})", {PaymentProviderId::stripe, true}},
      {R"({"payment_provider": "stripe", "payment_mode": "live"})", {PaymentProviderId::stripe, false}},
      {R"({"payment_provider": "stripe", "payment_mode": "Sandbox"})", {PaymentProviderId::stripe, false}},
      {R"({"payment_provider": "Stripe"})", {PaymentProviderId::p24, false}},
      {R"({"payment_provider": "p24", "payment_mode": "sandbox"})", {PaymentProviderId::p24, true}},
      {R"({"payment_provider": 1})", {PaymentProviderId::p24, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(PaymentProvider::fromOrder(Json::parse(c.order)), c.want) << c.order;
  EXPECT_EQ(paymentProviderIdFromStoredValue(Json()), PaymentProviderId::p24);
  EXPECT_EQ(paymentProviderIdName(PaymentProviderId::stripe), "stripe");
  EXPECT_EQ(paymentProviderIdName(PaymentProviderId::p24), "p24");
}

TEST(PaymentProviderTest, OnlyOneStripeProviderInAnAllowedModeIsAccepted) {
  const char* live = R"({"providers": [{"id": "stripe", "mode": "live"}], "default": "stripe"})";
  const char* sandbox = R"({"providers": [{"id": "stripe", "mode": "sandbox"}], "default": "stripe"})";
  struct Case {
    const char* answer;
    bool allowsLive, allowsSandbox;
    // Three states: no value means the answer is refused, false means accepted as live, true means
    // accepted as sandbox.
    std::optional<bool> acceptedAsSandbox;  // none: refused
  };
  // The first four cases cross the two modes with the two permissions. The remaining ones allow
  // both modes, so a refusal there can only come from the answer itself: two entries, a default
  // that does not match, an unknown mode, or an "error" key with any value but null, even false.
  const std::vector<Case> cases = {
      {live, true, false, false},
      {sandbox, true, false, std::nullopt},
      {sandbox, false, true, true},
      {live, false, true, std::nullopt},
      {R"({"providers": [{"id": "stripe", "mode": "live"}, {"id": "stripe", "mode": "live"}], "default": "stripe"})",
       true, true, std::nullopt},
      {R"({"providers": [{"id": "stripe", "mode": "live"}], "default": "p24"})", true, true, std::nullopt},
      {R"({"providers": [{"id": "stripe", "mode": "live"}], "default": "stripe", "error": false})", true, true,
       std::nullopt},
      {R"({"providers": [{"id": "stripe", "mode": "live"}], "default": "stripe", "error": null})", true, true, false},
      {R"({"providers": [{"id": "p24", "mode": "live"}], "default": "stripe"})", true, true, std::nullopt},
      {R"({"providers": [{"id": "stripe", "mode": "test"}], "default": "stripe"})", true, true, std::nullopt},
      {R"({"providers": [], "default": "stripe"})", true, true, std::nullopt},
      {R"({"providers": ["stripe"], "default": "stripe"})", true, true, std::nullopt},
      {R"({"providers": {"id": "stripe", "mode": "live"}, "default": "stripe"})", true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    PaymentProviders set = PaymentProviders::fromJson(Json::parse(c.answer), c.allowsLive, c.allowsSandbox);
    // Tests whether a value is present, not whether it is true: the first case holds false and
    // must go on to the accepted branch. A refused answer gives an empty set rather than an
    // exception, so callers have to ask isAvailable().
    if (!c.acceptedAsSandbox) {
      EXPECT_FALSE(set.isAvailable());
      EXPECT_TRUE(set.providers.empty());
      EXPECT_EQ(set.defaultProvider, std::nullopt);
      continue;
    }
    EXPECT_TRUE(set.isAvailable());
    ASSERT_EQ(set.providers.size(), 1u);
    EXPECT_EQ(set.providers[0], (PaymentProvider{PaymentProviderId::stripe, *c.acceptedAsSandbox}));
    EXPECT_EQ(set.defaultProvider, PaymentProviderId::stripe);
  }
}

// Both the provider and its mode must match the offer. With a live Stripe offer, sandbox Stripe is
// unsupported, and looking up p24 yields a null pointer that callers must check.
TEST(PaymentProviderTest, SupportsOnlyTheOfferedProviderInItsMode) {
  PaymentProviders live = PaymentProviders::fromJson(
      Json::parse(R"({"providers": [{"id": "stripe", "mode": "live"}], "default": "stripe"})"), true, false);
  ASSERT_TRUE(live.isAvailable());
  EXPECT_TRUE(live.supports({PaymentProviderId::stripe, false}));
  EXPECT_FALSE(live.supports({PaymentProviderId::stripe, true}));
  EXPECT_FALSE(live.supports({PaymentProviderId::p24, false}));
  EXPECT_EQ(live.providerFor(PaymentProviderId::p24), nullptr);
  EXPECT_FALSE(PaymentProviders::none().supports({PaymentProviderId::stripe, false}));
  EXPECT_FALSE(PaymentProviders::none().isAvailable());
}

TEST(PaymentProviderTest, LiveOnlyAgainstTheProductionHostAndSandboxOnlyAgainstAnother) {
  // The host comes from the build configuration and is also handed to the service, so the cases
  // hold whatever host is configured.
  const std::string prod = build::kProductionBackendHost;
  std::string upper = prod;
  // The ASCII function ignores the locale; a locale-aware one could map some letters differently,
  // and the upper-case host would no longer be the same name.
  for (char& ch : upper) ch = static_cast<char>(g_ascii_toupper(ch));
  struct Case {
    std::string environment, backendUrl;
    bool live, sandbox;
  };
  // Live needs "prod" or "rc", https and exactly the production host. Spaces and case in the
  // environment, case in the host, a trailing dot and a port make no difference, but a subdomain
  // does. Sandbox needs "dev" and a readable address on another host, where plain http is enough.
  // No case allows both, and "dev" against the production host allows neither.
  const std::vector<Case> cases = {
      {"prod", "https://" + prod, true, false},          {" RC ", "https://" + upper + ".", true, false},
      {"rc", "https://" + prod + ":8443", true, false},  {"prod", "http://" + prod, false, false},
      {"prod", "https://staging." + prod, false, false}, {"prod", "not an address", false, false},
      {"dev", "https://" + prod, false, false},          {"dev", "https://" + upper + ".", false, false},
      {"dev", "http://127.0.0.1:18471", false, true},    {"Dev", "https://staging.example", false, true},
      {"dev", "not an address", false, false},           {"test", "https://staging.example", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment + " " + c.backendUrl);
    // The constructor takes the address before the environment, the reverse of the order in Case.
    // Both are strings, so swapping them would still compile.
    PaymentProvidersService service(c.backendUrl, c.environment, prod);
    EXPECT_EQ(service.allowsStripeLive(), c.live);
    EXPECT_EQ(service.allowsStripeSandbox(), c.sandbox);
  }
}

TEST(PaymentProviderTest, UnsettledStatusesAreComparedExactly) {
  // The status is not trimmed or folded to lower case: "pending " and "Pending" count as settled
  // here, as does an empty status.
  for (const char* s : {"pending", "registering", "registered"}) EXPECT_TRUE(isUnsettledPaymentStatus(s)) << s;
  for (const char* s : {"Pending", "pending ", "completed", "success", "failed", "cancelled", ""})
    EXPECT_FALSE(isUnsettledPaymentStatus(s)) << s;
}

}  // namespace
}  // namespace sv
