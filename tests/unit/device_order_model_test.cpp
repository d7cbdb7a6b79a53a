// The device order confirmation's figures: the amounts, what is left to
// ship, why the shipping step may not go on, and the payment body.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models/device_order_model.hpp"

namespace sv {
namespace {

// Checks the figures derived from a device order, with amounts as whole hundredths. boxAndMini
// builds the order and shipment builds an address that is complete unless a test spoils it, so
// each case differs from a valid one only in what it names. The order's units minus those in the
// shipments give the remaining counts, and the shipping check reports the first thing that stops
// the step, or nothing. The payment body is then built from the shipments alone, without the
// order.
DeviceOrderConfiguration boxAndMini(int boxes, int minis) {
  DeviceOrderConfiguration order;
  order.devices = {{"sonvera_box", "Sonvera Box", boxes, 10000, 10000 * boxes},
                   {"sonvera_mini", "Sonvera Mini", minis, 10000, 10000 * minis}};
  return order;
}

ShippingAddress shipment(OrderedMap<int> counts, std::string address = "Main 1") {
  return {std::move(address), "Kraków", "30-001", "500600700", std::move(counts)};
}

TEST(DeviceOrderTotals, TakeTheOrdersOwnFiguresAndFillInWhatIsMissing) {
  struct Case {
    const char* what;
    DeviceOrderConfiguration configuration;
    Grosze net, vat, gross;
  };
  DeviceOrderConfiguration both;
  both.totalNet = 2450;
  both.totalGross = 3014;
  DeviceOrderConfiguration existing = boxAndMini(2, 1);
  existing.totalNet = 30000;
  existing.totalGross = 36900;
  // The lines add up to 30000 net, so the VAT must come out as 36900 - 30000 = 6900 and not as the
  // 1 stored here.
  existing.vat = 1;  // never read: the VAT shown is the difference
  DeviceOrderConfiguration grossOnly;
  grossOnly.totalGross = 10000;
  DeviceOrderConfiguration netOnly;
  netOnly.totalNet = 5000;
  DeviceOrderConfiguration lines;
  lines.devices = {{"sonvera_box", "Sonvera Box", 2, 3100, 6200}};
  DeviceOrderConfiguration nameless;
  nameless.devices = {{"sonvera_box", "", 0, 3100, 0}, {"sonvera_mini", "", 3, 0, 0}};
  // A missing figure is worked out at 23 % VAT and rounded to whole hundredths. Gross 10000 / 1.23
  // is 8130.08, so net is 8130 and VAT the remaining 1870; net 5000 * 1.23 gives 6150. When both
  // totals are present they are taken as they stand, as with 2450 and 3014.
  const std::vector<Case> cases = {
      {"new order, both totals", both, 2450, 564, 3014},
      {"existing order", existing, 30000, 6900, 36900},
      {"gross only: its part before VAT", grossOnly, 8130, 1870, 10000},
      {"net only: VAT added", netOnly, 5000, 1150, 6150},
      {"no totals: the lines' sum", lines, 6200, 1426, 7626},
      {"lines without quantity or price count nothing", nameless, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const DeviceOrderTotals totals = DeviceOrderTotals::fromConfiguration(c.configuration);
    EXPECT_EQ(totals.netHundredths, c.net) << c.what;
    EXPECT_EQ(totals.vatHundredths(), c.vat) << c.what;
    EXPECT_EQ(totals.grossHundredths, c.gross) << c.what;
  }
}

TEST(DeviceOrderShipping, RemainingUnitsFollowTheShipmentsAndALaterLineReplacesTheQuantity) {
  DeviceOrderConfiguration order = boxAndMini(3, 1);
  // A second line for the same kind replaces the first quantity instead of adding to it: 2 boxes
  // are ordered here, not 5.
  order.devices.push_back({"sonvera_box", "Sonvera Box", 2, 10000, 20000});
  const OrderedMap<int> remaining =
      remainingDevices(order, {shipment({{"sonvera_box", 1}}), shipment({{"sonvera_player", 1}})});
  // Two boxes less one shipped leaves 1, and the untouched mini stays at 1. A kind that was
  // shipped but never ordered goes below zero, so the player ends at -1.
  EXPECT_EQ(remaining, (OrderedMap<int>{{"sonvera_box", 1}, {"sonvera_mini", 1}, {"sonvera_player", -1}}));
  EXPECT_TRUE(hasRemainingDevices(remaining));
  // Only counts above zero are left to ship; zero and negative ones are not.
  EXPECT_FALSE(hasRemainingDevices({{"sonvera_box", 0}, {"sonvera_player", -1}}));
}

TEST(DeviceOrderShipping, TheStepGoesOnOnlyWithEveryUnitInOneCompleteShipmentPerKind) {
  struct Case {
    const char* what;
    std::vector<ShippingAddress> addresses;
    std::optional<std::string> problem;
  };
  ShippingAddress spaces = shipment({{"sonvera_box", 2}, {"sonvera_mini", 1}}, " ");
  ShippingAddress noPhone = shipment({{"sonvera_box", 2}, {"sonvera_mini", 1}});
  noPhone.phone.clear();
  // The checks run in a fixed order: units left over, then a kind split over shipments, then
  // everything else, which shares the message about filling the addresses. Shipping 3 boxes of 2
  // leaves -1, which is not a unit left, so that case passes the first check and ends in the last
  // group.
  const std::vector<Case> cases = {
      {"all in one shipment", {shipment({{"sonvera_box", 2}, {"sonvera_mini", 1}})}, std::nullopt},
      {"one kind per shipment",
       {shipment({{"sonvera_box", 2}}), shipment({{"sonvera_mini", 1}}, "Side 2")},
       std::nullopt},
      {"a field of spaces counts as filled", {spaces}, std::nullopt},
      {"a unit left", {shipment({{"sonvera_box", 2}})}, "DeviceOrder.assignAllDevices"},
      {"units left come before an empty address", {ShippingAddress{}}, "DeviceOrder.assignAllDevices"},
      {"a kind split over two shipments",
       {shipment({{"sonvera_box", 1}, {"sonvera_mini", 1}}), shipment({{"sonvera_box", 1}}, "Side 2")},
       "DeviceOrder.oneAddressPerKind"},
      {"a split kind comes before an incomplete address",
       {shipment({{"sonvera_box", 1}, {"sonvera_mini", 1}}), ShippingAddress{"", "", "", "", {{"sonvera_box", 1}}}},
       "DeviceOrder.oneAddressPerKind"},
      {"a missing phone", {noPhone}, "DeviceOrder.fillAllAddresses"},
      {"a shipment without devices",
       {shipment({{"sonvera_box", 2}, {"sonvera_mini", 1}}), shipment({}, "Side 2")},
       "DeviceOrder.fillAllAddresses"},
      {"more units than ordered",
       {shipment({{"sonvera_box", 3}, {"sonvera_mini", 1}})},
       "DeviceOrder.fillAllAddresses"},
      {"a kind the order does not have",
       {shipment({{"sonvera_box", 2}, {"sonvera_mini", 1}, {"sonvera_player", 1}})},
       "DeviceOrder.fillAllAddresses"},
  };
  // Every case is measured against the same order of two boxes and one mini.
  for (const auto& c : cases) EXPECT_EQ(shippingProblem(boxAndMini(2, 1), c.addresses), c.problem) << c.what;
}

TEST(DeviceOrderPayment, TheBodyCarriesEachKindWithItsShipmentInTheOrderTheyWereAdded) {
  // The mini goes in before the box, so the body below can only match if it keeps the order of
  // insertion.
  ShippingAddress first = shipment({{"sonvera_mini", 1}, {"sonvera_box", 2}});
  ShippingAddress second{"Side 2", "Łódź", "90-001", "+48 600", {{"sonvera_player", 1}}};
  // The comparison is on the exact text, so the order of the keys counts as well as their values.
  // Each kind repeats the whole address of its shipment, and the phone goes out as it was entered,
  // with its plus sign and space.
  EXPECT_EQ(devicePaymentBody({first, second}, "MO-7").dump(),
            R"({"shipping_items":{"mini":{"quantity":1,"address":"Main 1","mobile_phone":"500600700",)"
            R"("postal_code":"30-001","city":"Kraków"},"box":{"quantity":2,"address":"Main 1",)"
            R"("mobile_phone":"500600700","postal_code":"30-001","city":"Kraków"},"player":{"quantity":1,)"
            R"("address":"Side 2","mobile_phone":"+48 600","postal_code":"90-001","city":"Łódź"}},)"
            R"("master_order_id":"MO-7"})");
  // Every "sonvera_" is taken out, wherever it stands and however often: the doubled prefix leaves
  // "mini", and the one in the middle leaves "custom_x". An id without it is used unchanged.
  for (const auto& [id, key] : std::vector<std::pair<std::string, std::string>>{{"sonvera_box", "box"},
                                                                                {"sonvera_sonvera_mini", "mini"},
                                                                                {"custom_sonvera_x", "custom_x"},
                                                                                {"player", "player"}})
    EXPECT_EQ(shippingItemKey(id), key) << id;
}

}  // namespace
}  // namespace sv
