// The checkout screen's figures: totals for a period, savings, the order
// creation body and the devices handed to the order confirmation.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "models/pricing_summary_model.hpp"
#include "platform/errors.hpp"
#include "services/subscription_records.hpp"
#include "services/transactions.hpp"

namespace sv {
namespace {

using summary::Json;

// The catalogue in its fixed order with the given quantities.
std::vector<ConfigurationItem> catalogue(int box, int mini, int player, int licences, int streamer, int station) {
  // Items with a quantity of zero stay in the list, so the functions under test have to leave them
  // out. Box, mini and player are of the "basic" kind and licences of "subscription", yet with a
  // price list both are charged at the Basic price.
  return {
      {"sonvera_box", "Sonvera Box", "", "", "basic", false, box},
      {"sonvera_mini", "Sonvera Mini", "", "", "basic", false, mini},
      {"sonvera_player", "Sonvera Player", "", "", "basic", false, player},
      {"sonvera_subscription", "Licence", "", "", "subscription", false, licences},
      {"sonvera_streamer", "Sonvera Streamer", "", "", "streamer", false, streamer},
      {"radio_station", "Radio station", "", "", "radio", false, station},
  };
}

// Amounts are whole grosze given as text, so "3750" is 37.50. One argument prices both box and
// mini, and the player is fixed at 20000, which matters for the sums at the bounds further down.
PricingData priceList(const char* basicMonth, const char* basicYear, const char* streamerMonth,
                      const char* streamerYear, const char* box) {
  return PricingData::fromJson(
      Json{{"subscriptions",
            {{"Basic", {{"month", basicMonth}, {"year", basicYear}}},
             {"Streamer", {{"month", streamerMonth}, {"year", streamerYear}}}}},
           {"devices", {{"box", {{"price", box}}}, {"mini", {{"price", box}}}, {"player", {{"price", "20000"}}}}}});
}

TEST(PricingSummaryFigures, PeriodAndInstallationTotalsTakeVatOncePerSum) {
  struct Case {
    const char* what;
    std::vector<ConfigurationItem> items;
    std::optional<PricingData> data;
    bool annual;
    VatAmounts plan, devices;
  };
  // VAT is 23% of the summed net, rounded half up: 3750 gives 862.5, so 863 and a gross of 4613.
  // With two boxes and a streamer the plan net is 2 × 3100 + 2400 = 8600. Under the built-in rules
  // a year is twelve months, 12 × 41500 = 498000.
  const std::vector<Case> cases = {
      {"monthly, one box",
       catalogue(1, 0, 0, 0, 0, 0),
       priceList("3750", "0", "0", "0", "2450"),
       false,
       {3750, 863, 4613},
       {2450, 564, 3014}},
      {"two boxes and a streamer",
       catalogue(2, 0, 0, 0, 1, 0),
       priceList("3100", "33600", "2400", "26400", "40000"),
       false,
       {8600, 1978, 10578},
       {80000, 18400, 98400}},
      // A year is the list's yearly price, not twelve rounded months (28.00).
      {"annual, a year that is no whole number of months",
       catalogue(1, 0, 0, 0, 0, 0),
       priceList("3000", "33599", "0", "0", "0"),
       true,
       {33599, 7728, 41327},
       {0, 0, 0}},
      {"built-in rules, one station",
       catalogue(0, 0, 0, 0, 0, 1),
       std::nullopt,
       false,
       {41500, 9545, 51045},
       {0, 0, 0}},
      {"built-in rules, annual: twelve months",
       catalogue(0, 0, 0, 0, 0, 1),
       std::nullopt,
       true,
       {498000, 114540, 612540},
       {0, 0, 0}},
      // The built-in rules have none for licences: they add nothing.
      {"built-in rules, licences only", catalogue(0, 0, 0, 3, 0, 0), std::nullopt, false, {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The same rules and list go to both calls: displayRules() yields the unit prices for the
    // period, and displayTotals() takes the list again because a rounded monthly rule cannot give
    // the exact yearly price.
    const PricingRules rules = summary::displayRules(ExamplePricingRules::defaultCennik(), c.data, c.annual);
    const auto totals = summary::displayTotals(c.items, rules, c.data, c.annual);
    const std::vector<std::string> keys = {"monthly",      "monthlyVat",      "monthlyGross",
                                           "installation", "installationVat", "installationGross"};
    std::vector<std::string> order;
    // The monthly keys hold the chosen period's sum, which is a whole year when annual is set. The
    // order of the keys is part of the check.
    for (const auto& [key, value] : totals) order.push_back(key);
    EXPECT_EQ(order, keys) << c.what;
    EXPECT_EQ((VatAmounts{*totals.find("monthly"), *totals.find("monthlyVat"), *totals.find("monthlyGross")}), c.plan)
        << c.what;
    EXPECT_EQ(
        (VatAmounts{*totals.find("installation"), *totals.find("installationVat"), *totals.find("installationGross")}),
        c.devices)
        << c.what;
  }
}

TEST(PricingSummaryFigures, AnAnnualRuleIsATwelfthOfTheYearRoundedHalfUp) {
  // No own rules are passed, so these come from the list alone. 33599 / 12 is 2799.92 and becomes
  // 2800; licences take the same Basic price as the box, and 26406 / 12 is the exact half that
  // shows the rounding direction.
  const auto rules = summary::displayRules({}, priceList("3000", "33599", "2400", "26406", "100"), true);
  EXPECT_EQ(rules.find("sonvera_box")->monthlyPrice, 2800);
  EXPECT_EQ(rules.find("sonvera_subscription")->monthlyPrice, 2800);
  EXPECT_EQ(rules.find("sonvera_streamer")->monthlyPrice, 2201);  // 2200.5 up
  EXPECT_EQ(rules.find("sonvera_box")->installationPrice, 100);
  // Without a list the page's own rules stand, whatever the period.
  const PricingRules own = {{"sonvera_box", {1, 2, 3}}};
  EXPECT_EQ(summary::displayRules(own, std::nullopt, true), own);
}

TEST(PricingSummaryFigures, SavingsCountLicencesAtTheBasicMonth) {
  // Two units cost 2 × 3100 × 12 = 74400 net by the month, 91512 gross. By the year they cost 2 ×
  // 33600 = 67200 net, 82656 gross, and the difference is 8856.
  const auto list = priceList("3100", "33600", "2400", "26400", "40000");
  // Savings compare gross with gross, so the amount paid for the year is taken from
  // displayTotals() with annual set; its key is still called monthlyGross.
  auto savingsFor = [&](const std::vector<ConfigurationItem>& items) {
    const auto rules = summary::displayRules({}, list, true);
    return summary::annualSavings(items, list, *summary::displayTotals(items, rules, list, true).find("monthlyGross"));
  };
  EXPECT_EQ(savingsFor(catalogue(2, 0, 0, 0, 0, 0)), 8856);
  EXPECT_EQ(savingsFor(catalogue(0, 0, 0, 2, 0, 0)), 8856) << "licences save like devices";
  EXPECT_EQ(summary::annualSavings(catalogue(2, 0, 0, 0, 0, 0), std::nullopt, 1000), 0);
}

TEST(PricingSummaryFigures, TheCreationBodyCountsBasicDevicesAndLicencesTogether) {
  // Two boxes, one player and three licences make 6 Basic devices, while the devices part counts
  // only hardware. Ids lose their prefix there and items with no quantity are left out. Licences
  // alone therefore produce no devices part, and an empty catalogue an empty object.
  EXPECT_EQ(summary::createOrderBody(catalogue(2, 0, 1, 3, 1, 0), false).dump(),
            R"({"basic":{"devices":6,"time":"month"},"streamer":{"quantity":1,"time":"month"},)"
            R"("devices":{"box":2,"player":1}})");
  EXPECT_EQ(summary::createOrderBody(catalogue(0, 1, 0, 0, 0, 2), true).dump(),
            R"({"basic":{"devices":1,"time":"year"},"station":{"quantity":2,"time":"year"},"devices":{"mini":1}})");
  EXPECT_EQ(summary::createOrderBody(catalogue(0, 0, 0, 3, 0, 0), false).dump(),
            R"({"basic":{"devices":3,"time":"month"}})");
  EXPECT_EQ(summary::createOrderBody(catalogue(0, 0, 0, 0, 0, 0), false).dump(), "{}");
}

TEST(PricingSummaryFigures, ANewOrdersDevicesArePricedByTheConfigurationRules) {
  const PricingRules cennik = {{"sonvera_box", {3100, 2450, 50}}, {"sonvera_player", {3100, 0, 50}}};
  const OrderedMap<Grosze> totals = {{"installation", 4900}, {"installationVat", 1127}, {"installationGross", 6027}};
  const auto devices = summary::newOrderDevices(catalogue(2, 1, 1, 0, 0, 0), cennik, totals);
  // The mini has no rule, the player no installation price.
  EXPECT_EQ(devices.devices, (std::vector<OrderDeviceLine>{{"sonvera_box", "Sonvera Box", 2, 2450, 4900}}));
  EXPECT_EQ(devices.totalNet, 4900);
  EXPECT_EQ(devices.vat, 1127);
  EXPECT_EQ(devices.totalGross, 6027);
}

TEST(PricingSummaryFigures, ARecordedOrdersDevicesShareTheNetAmountPerUnit) {
  auto order = [](Json devices) { return Json{{"master_order_id", "7"}, {"devices", std::move(devices)}}; };
  // The recorded amount is gross. 36900 holds 30000 net and 6900 VAT, and 30000 over three units
  // is 10000 each, the same for box and mini because the record has no price per kind.
  const auto split =
      summary::recordedOrderDevices(order({{"items", {{"box", 2}, {"mini", 1}}}, {"total_amount", 36900}}));
  EXPECT_EQ(split.devices, (std::vector<OrderDeviceLine>{{"sonvera_box", "Sonvera Box", 2, 10000, 20000},
                                                         {"sonvera_mini", "Sonvera Mini", 1, 10000, 10000}}));
  EXPECT_EQ(split.totalGross, 36900);
  EXPECT_EQ(split.totalNet, 30000);
  EXPECT_EQ(split.vat, 6900);

  // Units that do not divide the net evenly: each line is unit × quantity.
  const auto uneven = summary::recordedOrderDevices(order({{"items", {{"player", 3}}}, {"total_amount", 10000}}));
  ASSERT_EQ(uneven.devices.size(), 1u);
  EXPECT_EQ(uneven.devices[0].price, 2710);  // 8130 / 3
  EXPECT_EQ(uneven.devices[0].total, 8130);

  const auto none = summary::recordedOrderDevices(order({{"items", {{"box", 0}}}, {"total_amount", 36900}}));
  EXPECT_TRUE(none.devices.empty()) << "nothing to divide by";
  EXPECT_EQ(none.totalGross, 36900);

  // With zero units the gross is still reported, but here a part that lacks items or a whole
  // amount, or is no object at all, yields neither lines nor a gross. 12.5 is not rounded to fit.
  for (const Json& part : {Json{{"items", {{"box", 1}}}}, Json{{"total_amount", 100}},
                           Json{{"items", {{"box", 1}}}, {"total_amount", 12.5}}, Json("devices")}) {
    const auto absent = summary::recordedOrderDevices(order(part));
    EXPECT_TRUE(absent.devices.empty()) << part.dump();
    EXPECT_FALSE(absent.totalGross.has_value()) << part.dump();
  }
}

TEST(PricingSummaryFigures, OrderRecordsAreReadByType) {
  // A status of another type is turned into text, a missing one reads as pending, and an explicit
  // null reads as "null" so that it does not pass for pending.
  const Json order = {{"subscriptions", {{"status", 5}, {"items", Json::object()}}}, {"devices", "not an object"}};
  EXPECT_EQ(summary::partStatus(order, "subscriptions"), "5") << "shown as text";
  EXPECT_EQ(summary::partStatus(Json{{"devices", {{"status", nullptr}}}}, "devices"), "null") << "not payable";
  EXPECT_EQ(summary::partStatus(Json{{"devices", Json::object()}}, "devices"), "pending");
  EXPECT_EQ(summary::partStatus(order, "devices"), "pending");
  EXPECT_EQ(summary::orderPart(order, "devices"), nullptr);
  EXPECT_EQ(summary::partItems(order, "subscriptions"), nullptr) << "empty items are no part";

  EXPECT_EQ(summary::idText(Json(123)), "123");
  EXPECT_EQ(summary::idText(Json("MO-1")), "MO-1");
  for (const Json& bad : {Json(""), Json(1.5), Json(nullptr), Json::object()})
    EXPECT_EQ(summary::idText(bad), std::nullopt) << bad.dump();

  // A number counts when it is whole, even if stored as floating point, so 24600.0 passes and
  // 246.5 does not. Text is refused here, unlike in the price list, where amounts arrive as text.
  EXPECT_EQ(summary::wholeAmount(Json(24600)), 24600);
  EXPECT_EQ(summary::wholeAmount(Json(24600.0)), 24600);
  for (const Json& bad : {Json(246.5), Json("24600"), Json(nullptr)})
    EXPECT_EQ(summary::wholeAmount(bad), std::nullopt) << bad.dump();

  EXPECT_EQ(summary::deviceName("BOX"), "Sonvera Box");
  EXPECT_EQ(summary::deviceName("speaker"), "speaker");
}

// Figures read from the backend at and past their bounds: the price list
// falls back, an order or subscription record is unreadable, and nothing in
// between shows a wrapped amount.
TEST(PricingSummaryFigures, FiguresPastTheirBoundsAreRefusedWhereTheyAreRead) {
  const std::string top = std::to_string(kAmountBound), past = std::to_string(kAmountBound + 1);
  struct PriceCase {
    std::string price;
    bool readable;
  };
  // The bound itself is accepted on both sides and one past it is refused. The last two texts are
  // 2^63 - 1 and 2^64 - 1; the second does not even fit a signed 64-bit amount, so parsing has to
  // catch it too.
  const std::vector<PriceCase> prices = {
      {top, true},
      {"-" + top, true},
      {past, false},
      {"-" + past, false},
      {"9223372036854775807", false},
      {"18446744073709551615", false},
  };
  for (const auto& c : prices) {
    SCOPED_TRACE(c.price);
    for (const char* place : {"month", "year"}) {
      const Json plan = {{"subscriptions", {{"Basic", {{place, c.price}}}}}};
      if (c.readable)
        EXPECT_NO_THROW(PricingData::fromJson(plan));
      else
        EXPECT_THROW(PricingData::fromJson(plan), FormatException);
    }
    const Json device = {{"devices", {{"box", {{"price", c.price}}}}}};
    if (c.readable)
      EXPECT_NO_THROW(PricingData::fromJson(device));
    else
      EXPECT_THROW(PricingData::fromJson(device), FormatException);
  }

  // The largest list it accepts, at the largest quantities the pages allow:
  // exact sums, none wrapped.
  const PricingData most = priceList(top.c_str(), top.c_str(), top.c_str(), top.c_str(), top.c_str());
  const auto items = catalogue(50, 50, 50, 200, 100, 0);
  for (bool annual : {false, true}) {
    SCOPED_TRACE(annual ? "annual" : "monthly");
    const PricingRules rules = summary::displayRules({}, most, annual);
    // In the annual run a rounded twelfth of 10^12 times twelve would give 999999999996 per unit.
    // The exact equality below thus holds only when the year's own price is summed.
    const auto totals = summary::displayTotals(items, rules, most, annual);
    // A month, or the list's own year: either is the bound per unit.
    const Grosze period = kAmountBound * (50 + 50 + 50 + 200 + 100);
    EXPECT_EQ(*totals.find("monthly"), period);
    EXPECT_EQ(*totals.find("monthlyGross"), vatFromNet(period).gross);
    EXPECT_EQ(*totals.find("installationGross"), vatFromNet(kAmountBound * 100 + 20000 * 50).gross)
        << "boxes and minis at the bound, players at the list's 200.00";
    // The saving is twelve months' gross less the gross passed in. In the monthly run that is a
    // single month's, so the case checks arithmetic, not a real offer.
    EXPECT_EQ(summary::annualSavings(items, most, *totals.find("monthlyGross")),
              vatFromNet(kAmountBound * 12 * 450).gross - *totals.find("monthlyGross"));
  }
  // Rules that never came through a list (the configuration page's own):
  // the sums stop at the edge.
  constexpr Grosze largest = std::numeric_limits<Grosze>::max();
  // Passed without a list, so the bound check on reading never ran for these. Twice the largest
  // value, times twelve for the year, and VAT on top would each overflow; the results have to stay
  // at the maximum.
  const PricingRules huge = {{"sonvera_box", {largest, largest, 50}}};
  const auto edge = summary::displayTotals(catalogue(2, 0, 0, 0, 0, 0), huge, std::nullopt, true);
  for (const char* key : {"monthly", "monthlyGross", "installation", "installationGross"})
    EXPECT_EQ(*edge.find(key), largest) << key;

  // Order records.
  struct OrderCase {
    const char* what;
    Json order;
    bool readable;
  };
  auto devices = [](Json items, Json amount) {
    return Json{{"master_order_id", "MO-1"},
                {"devices", {{"items", std::move(items)}, {"total_amount", std::move(amount)}}}};
  };
  auto plans = [](Json items, Json amount) {
    return Json{{"master_order_id", "MO-1"},
                {"subscriptions", {{"items", std::move(items)}, {"total_amount", std::move(amount)}}}};
  };
  // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits, so it must be refused before
  // any narrowing. Figures that are not numbers at all do not make a record unreadable.
  const std::vector<OrderCase> orders = {
      {"at the bounds", devices({{"box", kQuantityBound}}, kAmountBound), true},
      {"negative amount within the bound", devices({{"box", 1}}, -kAmountBound), true},
      {"no figures at all", devices({{"box", "two"}}, "much"), true},
      {"amount 10^12 + 1", devices({{"box", 1}}, kAmountBound + 1), false},
      {"amount -(10^12 + 1)", devices({{"box", 1}}, -kAmountBound - 1), false},
      {"amount 2^63 - 1", devices({{"box", 1}}, std::numeric_limits<std::int64_t>::max()), false},
      {"amount 2^64 - 1", devices({{"box", 1}}, std::numeric_limits<std::uint64_t>::max()), false},
      {"amount 1e300", devices({{"box", 1}}, 1e300), false},
      {"quantity -1", devices({{"box", -1}}, 100), false},
      {"quantity 4294967297", devices({{"box", 4294967297LL}}, 100), false},
      {"quantity 10^6 + 1", devices({{"mini", kQuantityBound + 1}}, 100), false},
      {"quantity 2.5", devices({{"box", 2.5}}, 100), false},
      {"plan devices 4294967297", plans({{"basic", {{"devices", 4294967297LL}}}}, 100), false},
      {"plan quantity -1", plans({{"streamer", {{"quantity", -1}}}}, 100), false},
      {"plan amount 2^64 - 1", plans({{"basic", {{"devices", 1}}}}, std::numeric_limits<std::uint64_t>::max()), false},
      {"plan at the bounds", plans({{"station", {{"quantity", kQuantityBound}}}}, kAmountBound), true},
  };
  for (const auto& c : orders) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hasReadableFigures(c.order), c.readable);
    // Called for unreadable records too: it has to refuse them itself and not rely on a caller
    // having asked hasReadableFigures() first.
    const auto split = summary::recordedOrderDevices(c.order);
    if (!c.readable) {
      EXPECT_TRUE(split.devices.empty());
      EXPECT_FALSE(split.totalGross.has_value()) << "no figure from a record that cannot be read";
    }
    for (const auto& line : split.devices) {
      EXPECT_GE(line.quantity, 0);
      // The line total is rebuilt from the rounded unit price, so it can differ from the recorded
      // net by the rounding.
      EXPECT_EQ(line.total, line.price * line.quantity);
    }
  }
  const auto mostUnits = summary::recordedOrderDevices(devices({{"box", kQuantityBound}}, kAmountBound));
  ASSERT_EQ(mostUnits.devices.size(), 1u);
  EXPECT_EQ(mostUnits.devices[0].quantity, kQuantityBound);
  EXPECT_EQ(mostUnits.totalGross, kAmountBound);
  // 10^12 gross is about 813008130081 net, and over 10^6 units that rounds to 813008 each.
  EXPECT_EQ(mostUnits.devices[0].price, divideRounded(vatFromGross(kAmountBound).net, kQuantityBound));

  // Subscription records.
  struct SubscriptionCase {
    const char* what;
    Json subscription;
    bool readable;
  };
  // A single figure past its bound is enough to refuse the record, be it total, quantity, devices
  // or cost; figures that are missing are no failure.
  const std::vector<SubscriptionCase> subscriptions = {
      {"at the bounds", {{"total_amount", kAmountBound}, {"items", {{"basic", {{"quantity", kQuantityBound}}}}}}, true},
      {"total 10^12 + 1", {{"total_amount", kAmountBound + 1}}, false},
      {"total -(10^12 + 1)", {{"total_amount", -kAmountBound - 1}}, false},
      {"total 2^64 - 1", {{"total_amount", std::numeric_limits<std::uint64_t>::max()}}, false},
      {"quantity -1", {{"items", {{"basic", {{"quantity", -1}}}}}}, false},
      {"quantity 4294967297", {{"items", {{"streamer", {{"quantity", 4294967297LL}}}}}}, false},
      {"devices 10^6 + 1", {{"items", {{"basic", {{"devices", kQuantityBound + 1}}}}}}, false},
      {"cost 10^12 + 1", {{"items", {{"basic", {{"cost", kAmountBound + 1}}}}}}, false},
  };
  for (const auto& c : subscriptions) {
    SCOPED_TRACE(c.what);
    // fromJson() takes a whole answer, so the record goes in under an id, and one bad record makes
    // the entire answer throw.
    const Json answer = {{"success", true}, {"subscriptions", {{"s1", c.subscription}}}};
    if (c.readable)
      EXPECT_NO_THROW(billing::SubscriptionsResponse::fromJson(answer));
    else
      EXPECT_THROW(billing::SubscriptionsResponse::fromJson(answer), FormatException);
  }
}

}  // namespace
}  // namespace sv
