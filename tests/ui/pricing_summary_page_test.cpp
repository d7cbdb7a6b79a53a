// The checkout screen on the fake backend: the amounts it shows, creating
// the order, the providers, the payment starts, reading the order again on
// live updates and on return to the window, and existing orders.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/pricing_summary_model.hpp"
#include "pages/loading_page.hpp"
#include "pages/pricing_summary_page.hpp"
#include "pages/unified_order_confirmation_page.hpp"
#include "platform/ui/lifecycle.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/transactions.hpp"
#include "services/websocket.hpp"
#include "ui/blank_page.hpp"
#include "ui/payment_session.hpp"
#include "ui/recording_launcher.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using Json = nlohmann::ordered_json;

// Named as the configuration page names them, in the language in force.
std::vector<ConfigurationItem> catalogue(int box, int mini, int player, int licences, int streamer, int station) {
  // Zero quantities stay in the list, so a test says what is ordered by the numbers alone:
  // catalogue(2, 0, 0, 0, 1, 0) is two boxes and one streamer. Two of the names are translated
  // here, at the call, so a test that changes the language has to load it before it calls this.
  return {
      {"sonvera_box", "Sonvera Box", "", "", "basic", false, box},
      {"sonvera_mini", "Sonvera Mini", "", "", "basic", false, mini},
      {"sonvera_player", "Sonvera Player", "", "", "basic", false, player},
      {"sonvera_subscription", AppTranslations::t("PricingPage.universalSubscription"), "", "", "subscription", false,
       licences},
      {"sonvera_streamer", "Sonvera Streamer", "", "", "streamer", false, streamer},
      {"radio_station", AppTranslations::t("PricingPage.deviceDescriptions.radioStationName"), "", "", "radio", false,
       station},
  };
}

// Amounts go in as text in grosze, net: "3750" is shown as 37.50 zł. The mini takes the box's
// price, while the streamer and the player have fixed ones, so a test that changes the box's price
// moves two devices at once.
Json priceList(const char* basicMonth, const char* basicYear, const char* box) {
  return Json{
      {"subscriptions",
       {{"Basic", {{"month", basicMonth}, {"year", basicYear}}}, {"Streamer", {{"month", "2400"}, {"year", "26400"}}}}},
      {"devices", {{"box", {{"price", box}}}, {"mini", {{"price", box}}}, {"player", {{"price", "20000"}}}}}};
}

// Opens the summary page in one of its two ways, for an order still being composed or for one the
// backend holds, and then works it as a user would. Widgets are looked up by name on demand,
// because the page replaces them when it rebuilds and a pointer kept from before may be stale.
class PricingSummaryPageTest : public test::PaymentSession {
 protected:
  // The lifecycle is one object for the whole process, so a state left by an earlier test would
  // still be in force. Starting from inactive makes a later `resumed` a real change, which is what
  // the test of coming back to the window counts on.
  void SetUp() override {
    PaymentSession::SetUp();
    // A skip in the base's SetUp returns only from that function, so this one has to stop for
    // itself.
    if (IsSkipped()) return;
    ui::Lifecycle::instance().inject(ui::AppLifecycleState::inactive);
  }

  // As the configuration page opens it: its totals, catalogue, rules, period
  // and price list.
  void openNew(std::vector<ConfigurationItem> items, bool annual, std::optional<Json> list) {
    // Without a list `data` stays empty and the rules come from the built-in ones alone. An empty
    // list and a missing one are therefore different cases to the page, and tests pass
    // std::nullopt for the second.
    std::optional<PricingData> data;
    if (list) data = PricingData::fromJson(*list);
    const PricingRules cennik = summary::displayRules(ExamplePricingRules::defaultCennik(), data, annual);
    // The totals are worked out while `items` is still whole: the push below moves the items into
    // the page.
    auto totals = summary::displayTotals(items, cennik, data, annual);
    // The blank page gives the summary something to return to, so leaving it shows as Blank on top
    // at depth 1. Replacing the whole stack also ends a summary opened earlier in the same test.
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<PricingSummaryPage>(totals, std::move(items), cennik, annual, data));
    waitForProviders();
  }
  // Unlike openNew this does not wait for the providers, since for some ids the page closes itself
  // and no state would be left to ask. Callers wait for what they need, mostly the installation
  // section and the end of the provider load.
  void openExisting(const std::string& id) {
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<PricingSummaryPage>(OrderedMap<Grosze>{}, std::vector<ConfigurationItem>{},
                                                    PricingRules{}, false, std::nullopt, id));
  }
  void waitForProviders() {
    // The state is asked for again on each pass and may be null at first, before the page has been
    // built.
    runUntil([&] { return state() && !state()->loadingProviders(); });
  }
  // An order the backend already holds.
  void keepOrder(Json order) { backend->state().payments.orders.push_back(std::move(order)); }
  // The amounts are gross and chosen to split evenly: 36900 is 30000 net and 6900 VAT at 23%,
  // which gives the three devices 10000 each. With the devices "pending" their payment goes
  // through the confirmation page for shipping data; with "registered" it starts straight away
  // without any.
  static Json pendingOrder(const std::string& id, const std::string& devicesStatus = "pending") {
    return Json{{"master_order_id", id},
                {"payment_provider", "stripe"},
                {"payment_mode", "sandbox"},
                {"subscriptions",
                 {{"order_id", "SUB-" + id},
                  {"status", "pending"},
                  {"items", {{"basic", {{"devices", 3}, {"time", "month"}}}}},
                  {"total_amount", 24600}}},
                {"devices",
                 {{"order_id", "DEV-" + id},
                  {"status", devicesStatus},
                  {"items", {{"box", 2}, {"mini", 1}}},
                  {"total_amount", 36900}}}};
  }

  // The summary page's state, also while a page covers it.
  PricingSummaryPageState* state() const {
    // Goes through the whole stack and not just its top, so a test can follow the summary while a
    // confirmation or a blank page lies over it. Null means that the page is gone, and some tests
    // wait for exactly that.
    for (const auto& host : nav_->pages())
      if (auto* found = dynamic_cast<PricingSummaryPageState*>(host->state())) return found;
    return nullptr;
  }
  // False also when there is no summary page, so a wait for the end of a start does not tell
  // whether the page is still there.
  bool starting() const { return state() && state()->startingPayment(); }
  // Looks at the top page only: once the confirmation closes this is null, and the tests call it
  // while they know the page to be open.
  UnifiedOrderConfirmationPageState* confirmation() const {
    return nav_->top() ? dynamic_cast<UnifiedOrderConfirmationPageState*>(nav_->top()->state()) : nullptr;
  }
  // Only shown widgets are searched, so null covers a widget that exists but is hidden as well as
  // one that was never built. That lets a test use EXPECT_EQ(named(...), nullptr) to say the user
  // does not see it.
  Gtk::Widget* named(const std::string& name) {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == name) return w;
    return nullptr;
  }
  // A missing section counts as not showing the text, which makes this usable as a wait condition
  // while the page is between two builds.
  bool sectionShows(const char* section, const std::string& text) {
    Gtk::Widget* box = named(section);
    return box && uitest::showsText(*box, text);
  }
  static std::string t(const TranslationKey& key) { return AppTranslations::t(key); }
  static std::string zl(const char* amount) { return std::string(amount) + " zł"; }
  // The click toggles, so the box has to be clear beforehand: on a ticked box it would take the
  // tick away and the wait would not be met. A provider load clears the tick, which is why tests
  // wait for the providers first and tick again after a retry.
  void tickTerms() {
    Gtk::CheckButton* check = uitest::termsBox(root());
    ASSERT_NE(check, nullptr);
    uitest::click(*check);
    runUntil([&] { return state()->termsAccepted(); });
  }
  Gtk::Button* button(const char* name) { return dynamic_cast<Gtk::Button*>(named(name)); }
  // A missing or insensitive button gives false and gets no click. ASSERT_TRUE(press(...)) thus
  // also checks that the user could have pressed it at that moment.
  bool press(const char* name) {
    uitest::pump();
    Gtk::Button* b = button(name);
    if (!b || !b->get_sensitive()) return false;
    uitest::click(*b);
    return true;
  }
  // Composes, ticks the terms, confirms and waits for the record and the
  // end of the creation, which outlives the page.
  void createOrder() {
    tickTerms();
    ASSERT_TRUE(press("confirm-plan"));
    // The order exists before its record has been read, and the payment button needs both. The
    // creation itself runs as a user action with a key of its own, so its end is waited for
    // separately; a test that went on earlier could find it still running when it opens the next
    // page.
    runUntil([&] {
      return state()->orderCreated() && backend->count("GET", "/get-order/{id}") > 0 && button("pay-subscription") &&
             !ui::userActionRunning(PricingSummaryPageState::kCreateOrderKey);
    });
  }
  // Counts since the log was last cleared. Tests that do not clear it take the number beforehand
  // and compare with that plus the reads they expect.
  std::size_t reads() const { return backend->requestsTo("GET", "/get-order/{id}").size(); }

  // Collects the addresses the page asks to open, in order, so that a test can compare them and
  // tell one payment start from two.
  uitest::RecordingLauncher launcher_;
};

TEST_F(PricingSummaryPageTest, SectionsShowTheAmountsOfEachPeriodAndPriceList) {
  // An empty `installation` has a meaning of its own: the section must then be absent, not merely
  // without texts.
  struct Case {
    const char* what;
    std::vector<ConfigurationItem> items;
    bool annual;
    std::optional<Json> list;
    std::vector<std::string> subscription, installation;
  };
  // VAT is 23% rounded to whole grosze: 3750 gives 862.5, so 863 and a gross of 46.13; 2450 gives
  // 563.5, so 564 and 30.14. Two boxes and a streamer make 2 x 3100 + 2400 = 8600 net. The year of
  // 33599 has 7728 VAT, 41327 gross, and a twelfth of that is 34.44. A box priced "0" leaves no
  // installation section.
  const std::vector<Case> cases = {
      {"monthly, one box",
       catalogue(1, 0, 0, 0, 0, 0),
       false,
       priceList("3750", "45000", "2450"),
       {zl("37.50"), zl("8.63"), zl("46.13"), "1 x " + t("PricingPage.itemPerMonth")},
       {zl("24.50"), zl("5.64"), zl("30.14"), "1 x " + zl("24.50")}},
      {"two boxes and a streamer",
       catalogue(2, 0, 0, 0, 1, 0),
       false,
       priceList("3100", "33600", "40000"),
       {zl("86.00"), zl("19.78"), zl("105.78"), zl("62.00"), zl("24.00")},
       {zl("800.00"), zl("184.00"), zl("984.00")}},
      {"annual, one box",
       catalogue(1, 0, 0, 0, 0, 0),
       true,
       priceList("2700", "33599", "0"),
       {zl("335.99"), zl("77.28"), zl("413.27"), "(" + zl("34.44") + " / " + t("PricingPage.perMonthUnit") + ")",
        t("PricingPage.total") + " (" + t("PricingPage.perYear") + ")"},
       {}},
      {"built-in rules, a radio station",
       catalogue(0, 0, 0, 0, 0, 1),
       false,
       std::nullopt,
       {zl("415.00"), zl("95.45"), zl("510.45")},
       {}},
  };
  for (const auto& c : cases) {
    openNew(c.items, c.annual, c.list);
    // Fatal, because the checks below would otherwise repeat the same missing section once per
    // text.
    ASSERT_NE(named("subscription-section"), nullptr) << c.what;
    for (const auto& text : c.subscription)
      EXPECT_TRUE(sectionShows("subscription-section", text)) << c.what << ": " << text;
    EXPECT_EQ(named("installation-section") != nullptr, !c.installation.empty()) << c.what;
    for (const auto& text : c.installation)
      EXPECT_TRUE(sectionShows("installation-section", text)) << c.what << ": " << text;
    // In the annual case twelve months cost 12 x 2700 = 32400, less than the year's 33599, so
    // there is nothing to save. In the monthly cases the row is absent because the month is what
    // is shown.
    EXPECT_EQ(named("annual-savings"), nullptr) << c.what << ": a year dearer than its months saves nothing";
  }
}

// Each place of a period reads as its language says it: after an amount,
// in the total's brackets, after a slash and after a count.
TEST_F(PricingSummaryPageTest, ThePeriodReadsRightInEveryPlaceInBothLanguages) {
  // The expected texts are written out in both languages instead of being taken from the
  // translations, so a wrong wording in a translation fails here too. The three entries of `list`
  // are the month, the year and the box, in the order priceList takes them.
  struct Case {
    const char* language;
    bool annual;
    const char* list[3];
    std::vector<std::string> shown;
    std::string pay;
  };
  const std::vector<Case> cases = {
      {"en",
       false,
       {"3750", "45000", "2450"},
       {"1 x monthly subscription", "Total (per month)"},
       "Pay for the subscription: 46.13 zł per month"},
      {"en",
       true,
       {"2700", "33599", "2450"},
       {"1 x annual subscription", "Total (per year)", "(34.44 zł / month)"},
       "Pay for the subscription: 413.27 zł per year"},
      {"pl",
       false,
       {"3750", "45000", "2450"},
       {"1 x subskrypcja miesięczna", "Razem (miesięcznie)"},
       "Opłać subskrypcję: 46.13 zł miesięcznie"},
      {"pl",
       true,
       {"2700", "33599", "2450"},
       {"1 x subskrypcja roczna", "Razem (rocznie)", "(34.44 zł / mies.)"},
       "Opłać subskrypcję: 413.27 zł rocznie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.annual ? " annual" : " monthly"));
    // Has to come before openNew: the catalogue's names are translated when it is called and the
    // page's own texts when it is built.
    runSync(AppTranslations::load(c.language));
    openNew(catalogue(1, 0, 0, 0, 0, 0), c.annual, priceList(c.list[0], c.list[1], c.list[2]));
    for (const auto& text : c.shown) EXPECT_TRUE(sectionShows("subscription-section", text)) << text;
    createOrder();
    ASSERT_NE(button("pay-subscription"), nullptr);
    // The accessible name is compared whole, so it covers the wording, the amount and the period
    // together: 37.50 net is 46.13 gross a month, 335.99 net is 413.27 a year.
    EXPECT_EQ(uitest::accessibleName(*button("pay-subscription")), c.pay);
  }
}

TEST_F(PricingSummaryPageTest, SectionsSitSideBySideFromAThousandPixelsOn) {
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  // Resizes, then compares the tops of the two sections: equal means they share a row, different
  // means one lies under the other.
  auto sideBySide = [&](int windowWidth) {
    window_->window.resize(windowWidth, 720);
    // The sections area is the window less its two 20 px margins.
    runUntil([&] {
      Gtk::Widget* area = named("sections");
      return area && area->get_allocated_width() == windowWidth - 40 && named("installation-section");
    });
    return named("subscription-section")->get_allocation().get_y() ==
           named("installation-section")->get_allocation().get_y();
  };
  // A window of 1040 leaves the area exactly 1000 px, one of 1039 leaves 999, so the limit is
  // tested to the pixel. The third step goes back up, to show that the sections also return to one
  // row and do not just leave it.
  EXPECT_TRUE(sideBySide(1040));
  EXPECT_FALSE(sideBySide(1039));
  EXPECT_TRUE(sideBySide(1040));
}

// In the default font the page follows the window down to 500 px, before
// the order exists and after: its back button, the confirmation and the
// two payment buttons are whole inside the window.
TEST_F(PricingSummaryPageTest, ThePageHoldsAt500BeforeAndAfterTheOrderIsCreated) {
  // Boxes and a streamer together fill both sections, so both payment buttons exist after the
  // creation and can be looked for below.
  openNew(catalogue(2, 0, 0, 0, 1, 0), false, fake::defaultPriceList());
  const std::string back = t("PricingPage.backButton");
  EXPECT_TRUE(uitest::holdsAt500(window_->window, root(), {back, t("PricingPage.confirmPlan")})) << "composing";
  // Gives the order's creation a wide window again, so that the second check too starts from wide
  // and has to bring the page down to 500.
  window_->window.resize(1280, 720);
  createOrder();
  EXPECT_TRUE(uitest::holdsAt500(window_->window, root(), {back, "pay-subscription", "pay-devices"})) << "created";
}

TEST_F(PricingSummaryPageTest, TheAnnualSwitchShowsTheSavingsAndGoesBackToTheMonthExactly) {
  // By the month 2 x 3100 = 6200 net and 1426 VAT make 76.26. By the year 2 x 33600 = 67200 net
  // and 15456 VAT make 826.56. Twelve months would be 915.12, so the savings are 88.56.
  openNew(catalogue(2, 0, 0, 0, 0, 0), false, priceList("3100", "33600", "40000"));
  ASSERT_TRUE(sectionShows("subscription-section", zl("76.26")));
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  // Finds the switch as a screen reader would, by name and role, and asks for its checked state.
  // The missing switch is an EXPECT and a false result, since a fatal assertion cannot be used in
  // a function that returns a value.
  auto switchChecked = [&] {
    // Named as on the configuration page: on is the annual period.
    Gtk::Widget* toggle = uitest::find(root(), t("PricingPage.annualPayment"), Atk::ROLE_TOGGLE_BUTTON);
    EXPECT_NE(toggle, nullptr);
    return toggle && uitest::accessibleRole(*toggle) == Atk::ROLE_TOGGLE_BUTTON &&
           uitest::hasState(*toggle, Atk::STATE_CHECKED);
  };
  EXPECT_FALSE(switchChecked());
  ASSERT_TRUE(press("annual-switch"));
  runUntil([&] { return sectionShows("subscription-section", zl("826.56")); });
  EXPECT_TRUE(switchChecked()) << "a reader hears the annual period is on";
  EXPECT_TRUE(state()->displayAsAnnual());
  EXPECT_TRUE(sectionShows("subscription-section", t("PricingPage.yearlyPlan")));
  EXPECT_TRUE(sectionShows("annual-savings", zl("88.56")));
  EXPECT_TRUE(sectionShows("installation-section", zl("984.00"))) << "the devices do not depend on the period";

  ASSERT_TRUE(press("annual-switch"));
  runUntil([&] { return sectionShows("subscription-section", zl("76.26")); });
  EXPECT_FALSE(switchChecked());
  EXPECT_FALSE(state()->displayAsAnnual());
  // The month's VAT, checked as well as its total, shows that the way back starts from the month's
  // own prices and not from the year divided by twelve: 826.56 / 12 would be 68.88.
  EXPECT_TRUE(sectionShows("subscription-section", zl("14.26")));
  EXPECT_EQ(named("annual-savings"), nullptr);

  createOrder();
  EXPECT_EQ(named("annual-switch"), nullptr) << "the period is fixed once the order exists";
}

TEST_F(PricingSummaryPageTest, EveryTabStopShowsItsFocusBeforeAndAfterTheOrderIsCreated) {
  // Creating the order swaps the terms and the confirm button for the payment buttons, so the
  // stops differ and are walked a second time.
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, priceList("3750", "45000", "2450"));
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window)) << "composing";
  createOrder();
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window)) << "created";
}

TEST_F(PricingSummaryPageTest, ACreatedOrderPaysItsAmountsAndHandsTheDevicesOn) {
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, priceList("3750", "45000", "2450"));
  createOrder();
  // The buttons carry gross amounts, each of its own part: 3750 + 863 for the subscription and
  // 2450 + 564 for the devices. Mixing the two up would show here.
  EXPECT_EQ(uitest::accessibleName(*button("pay-subscription")),
            t("PricingPage.confirmSubscription") + " " + zl("46.13") + " " + t("PricingPage.perMonth"));
  EXPECT_EQ(uitest::accessibleName(*button("pay-devices")), t("PricingPage.orderDevices") + " " + zl("30.14"));
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());

  ASSERT_TRUE(press("pay-devices"));
  // The order is new and its devices still need an address, so the press opens the confirmation
  // instead of starting a payment.
  runUntil([&] { return isTop<UnifiedOrderConfirmationPage>(); });
  const auto* confirmation = top<UnifiedOrderConfirmationPage>();
  // The summary lies under the confirmation now, and state() still finds it there.
  EXPECT_EQ(confirmation->masterOrderId, *state()->masterOrderId());
  // The line holds quantity, unit price and line total, net in grosze, and the three sums below
  // have to agree with it: 2450 + 564 = 3014.
  EXPECT_EQ(confirmation->orderConfiguration.devices,
            (std::vector<OrderDeviceLine>{{"sonvera_box", "Sonvera Box", 1, 2450, 2450}}));
  EXPECT_EQ(confirmation->orderConfiguration.totalGross, 3014);
  EXPECT_EQ(confirmation->orderConfiguration.totalNet, 2450);
  EXPECT_EQ(confirmation->orderConfiguration.vat, 564);
  EXPECT_EQ(confirmation->paymentProvider, (PaymentProvider{PaymentProviderId::stripe, true}));
  EXPECT_TRUE(uitest::showsText(root(), "0 / 1")) << "the box is still to be shipped";
}

TEST_F(PricingSummaryPageTest, ConfirmingSendsTheComposedOrderAndReadsIt) {
  // Two boxes, a player and three licences each take a basic subscription, hence "devices": 6 in
  // the body below. The streamer is billed on its own line.
  openNew(catalogue(2, 0, 1, 3, 1, 0), false, fake::defaultPriceList());
  EXPECT_FALSE(button("confirm-plan")->get_sensitive()) << "not before the terms are accepted";
  // Opening the terms must not count as accepting them, so the link is followed first and the tick
  // is checked to be still missing.
  ASSERT_TRUE(uitest::openLink(root(), t("CreateAccount.termsAndConditions")));
  runUntil([&] { return !launcher_.launched.empty(); });
  EXPECT_EQ(launcher_.launched.back(), std::string(kProductWebsiteUrl) + "/regulamin/");
  EXPECT_FALSE(state()->termsAccepted());
  createOrder();
  ASSERT_EQ(backend->count("POST", "/create_order"), 1u);
  // The body is compared as text, so the order of its keys and what it leaves out count as well:
  // the mini, ordered zero times, does not appear.
  EXPECT_EQ(backend->last("POST", "/create_order")->body,
            R"({"basic":{"devices":6,"time":"month"},"streamer":{"quantity":1,"time":"month"},)"
            R"("devices":{"box":2,"player":1},"payment_provider":"stripe"})");
  // The id comes from the backend's own record of the order, and the read that follows the
  // creation has to name that same order.
  const std::string id = backend->state().payments.orders.back()["master_order_id"];
  EXPECT_EQ(backend->requestsTo("GET", "/get-order/{id}").back().path, "/get-order/" + id);
  EXPECT_EQ(named("confirm-plan"), nullptr);
  EXPECT_TRUE(uitest::showsText(root(), t(PricingPageText::orderPending(id))));
}

TEST_F(PricingSummaryPageTest, ACreationAnswerWithoutATextIdLeavesThePageComposing) {
  // The answer says success, but its id is a number. For a creation the page takes only a text id,
  // unlike the record read later, where a numeric id is accepted.
  backend->on("POST", "/create_order", [](const RecordedRequest&) {
    return Reply::json(Json{{"success", true}, {"master_order_id", 42}});
  });
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  tickTerms();
  ASSERT_TRUE(press("confirm-plan"));
  runUntil([&] { return nav().snackBars().currentText() == t("PricingPage.failedToCreateOrder"); });
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
  EXPECT_FALSE(state()->orderCreated());
  EXPECT_TRUE(state()->termsAccepted()) << "the choices are kept";
  // The button comes back only when the creation has ended, so the user can try again without
  // ticking or choosing anything anew.
  runUntil([&] { return button("confirm-plan") && button("confirm-plan")->get_sensitive(); });
  // Without an id there is no order to ask for.
  EXPECT_EQ(reads(), 0u);
}

TEST_F(PricingSummaryPageTest, ConfirmingWithoutCredentialsSaysSoOnce) {
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  tickTerms();
  // Done after the page has loaded and the terms are ticked, so that the missing credentials are
  // first met by the confirmation itself.
  clearStore();
  ASSERT_TRUE(press("confirm-plan"));
  // Waits for the end of the action and not for the bar's text: a second message, if there were
  // one, would have come by then and replaced the first.
  runUntil([&] { return !ui::userActionRunning(PricingSummaryPageState::kCreateOrderKey); });
  // A second bar would have taken the first one's place at once.
  EXPECT_EQ(nav().snackBars().currentText(), paymentTexts::kAuthenticationRequired);
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
  // The missing credentials are noticed before anything is sent, so no order can exist that the
  // page does not know of.
  EXPECT_EQ(backend->count("POST", "/create_order"), 0u);
  EXPECT_FALSE(state()->orderCreated());
}

// An order answered while the page is shown is told by its banner; a user
// who leaves before a bar could have been read hears of it where they go.
TEST_F(PricingSummaryPageTest, AnOrderLeftSoonAfterItsAnswerIsToldWhereTheUserGoes) {
  // `told` says whether the next page has to give the news again. The limit is the time a standard
  // bar stays up: a user who was on the page that long has had time to read the banner.
  struct Case {
    const char* name;
    std::int64_t stayMs;
    bool told;
  };
  const std::vector<Case> cases = {
      {"left at once", 0, true},
      {"left within a bar's time", ui::kStandardBarMs / 2, true},
      {"left after a bar's time", ui::kStandardBarMs + 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backend and the snack bars outlive a round of the loop. An old bar left standing could
    // pass for this round's, so both are emptied before the page opens.
    backend->state().payments.orders = Json::array();
    nav().snackBars().hide();
    openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
    createOrder();
    // Copied now, since the state goes away with the page and the text expected afterwards needs
    // the id.
    const std::string id = *state()->masterOrderId();
    EXPECT_EQ(nav().snackBars().currentText(), "") << "the banner says it while the page is shown";
    if (c.stayMs > 0) advance(c.stayMs);
    uitest::pressKey(window_->window, GDK_KEY_Escape);
    runUntil([&] { return !state(); });
    const std::string pending = t(PricingPageText::orderPending(id));
    if (c.told) {
      runUntil([&] { return nav().snackBars().currentText() == pending; });
      EXPECT_EQ(nav().snackBars().currentText(), pending);
      EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::brand);
    } else {
      // The fresh start has ended: anything the page's end would tell has come.
      runUntil([&] { return !isTop<LoadingPage>(); });
      EXPECT_NE(nav().snackBars().currentText(), pending);
    }
  }
}

// The order's creation and its two payment starts are the user's, not the
// page's: leaving or covering the page before the answer cuts none of them
// off, the same start from a page opened again meanwhile sends nothing, and
// the end is told on the page shown then.
TEST_F(PricingSummaryPageTest, AnOrderOrAPaymentStartedBeforeLeavingEndsOnceAndIsTold) {
  // `pattern` is the route whose replies are held back, `path` the exact address whose requests
  // are counted. `key` names the user action, and an empty `checkout` marks the case that creates
  // an order and opens no payment page.
  struct Case {
    const char* name;
    const char* pattern;
    std::string path;
    std::function<void()> open;
    const char* button;
    std::string key;
    std::string refused;
    std::string checkout;  // the payment page a start opens
  };
  // Both ways of opening end with the terms ticked, so the button of the case can be pressed right
  // after open(), the second time too.
  auto composed = [this] {
    openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
    tickTerms();
  };
  auto recorded = [this] {
    openExisting("77");
    runUntil([&] { return button("pay-subscription") && !state()->loadingProviders(); });
    tickTerms();
  };
  // The creation has one key for the whole program, while the payment starts have a key per order
  // and part. That is how a page opened again finds out that its own start is still running.
  const std::vector<Case> cases = {
      {"order", "/create_order", "/create_order", composed, "confirm-plan", PricingSummaryPageState::kCreateOrderKey,
       t("PricingPage.failedToCreateOrder"), ""},
      {"subscription", "/create-transaction/{id}/{kind}", "/create-transaction/77/subscription", recorded,
       "pay-subscription", PricingSummaryPageState::subscriptionStartKey("77"), paymentTexts::kServerError,
       "/checkout/77/subscription"},
      {"devices", "/create-transaction/{id}/{kind}", "/create-transaction/77/payment", recorded, "pay-devices",
       PricingSummaryPageState::devicesStartKey("77"), paymentTexts::kServerError, "/checkout/77/payment"},
  };
  // Three starts, each with the page left or covered and with the answer good or bad, make twelve
  // rounds. The backend, the launcher and the snack bars are shared by them, so each round starts
  // by resetting all three.
  for (const Case& c : cases)
    for (const bool cover : {false, true})
      for (const bool accept : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (cover ? ", covered" : ", left") + (accept ? ", accepted" : ", refused"));
        backend->clearFaults();
        backend->clearLog();
        // With one order in store beforehand the count at the end tells everything: two orders
        // after an accepted creation, one after anything else. "registered" lets the devices'
        // payment start without shipping data.
        backend->state().payments.orders = Json::array({pendingOrder("77", "registered")});
        launcher_.launched.clear();
        nav().snackBars().hide();
        // Adds one for each POST to exactly this path. The payments share a pattern, so counting
        // by pattern would not tell the two parts apart.
        auto sent = [&] {
          std::size_t n = 0;
          for (const auto& r : backend->requests()) n += r.method == "POST" && r.path == c.path;
          return n;
        };
        c.open();
        // The answer is kept back from here on, so the page can be left or covered while the
        // request is still under way.
        backend->holdReplies("POST", c.pattern);
        ASSERT_TRUE(press(c.button));
        runUntil([&] { return backend->heldCount() == 1; });
        ASSERT_EQ(backend->heldCount(), 1u) << "the request is on its way";
        if (cover) {
          nav().push(std::make_unique<uitest::Blank>());
        } else {
          // Opening replaces the whole stack, so the page that sent the request is gone and a new
          // one stands in its place.
          c.open();
          ASSERT_TRUE(press(c.button)) << "the page opened again offers the same start";
          // The press is accepted by the button but meets the running action's key. The new page
          // must not show itself as busy either, because the start it would wait for is not its
          // own.
          EXPECT_FALSE(state()->creatingOrder() || starting()) << "which starts nothing while the first runs";
        }
        // One held reply means two things at once: the first request was not dropped with its
        // page, and the second press sent none.
        ASSERT_EQ(backend->heldCount(), 1u) << "leaving cut nothing off";

        // No value lets the backend's own answer through, 500 puts a refusal in its place.
        backend->release(accept ? std::nullopt : std::optional<int>(500));
        runUntil([&] { return !ui::userActionRunning(c.key); });
        const bool creates = c.checkout.empty();
        const std::size_t orders = accept && creates ? 2 : 1;
        // A payment page opens only if the start was accepted and the summary that asked for it
        // still exists. When that summary was left, the user gets a message and no browser window.
        const bool browser = accept && cover && !creates;
        if (browser) {
          // The page is still there beneath: it opens the payment page, as
          // it does when shown, and reads the order again.
          runUntil([&] { return !launcher_.launched.empty() && !starting(); });
          EXPECT_EQ(launcher_.launched, std::vector<std::string>{backend->baseUrl() + c.checkout});
          EXPECT_EQ(nav().snackBars().currentText(), "");
        } else {
          // What the bar has to say: the refusal's text, or that the order is pending. For a
          // creation the id is the one the backend has just given, for a payment it is the order's
          // own.
          std::string told = c.refused;
          if (accept) {
            const auto& made = backend->state().payments.orders.back()["master_order_id"];
            told = t(PricingPageText::orderPending(creates ? made.get<std::string>() : "77"));
          }
          runUntil([&] { return nav().snackBars().currentText() == told; });
          EXPECT_EQ(nav().snackBars().currentText(), told);
          EXPECT_EQ(nav().snackBars().currentTone(), accept ? ui::Tone::brand : ui::Tone::error);
          EXPECT_TRUE(launcher_.launched.empty()) << "no payment page opens";
        }
        EXPECT_EQ(sent(), 1u);
        EXPECT_EQ(backend->state().payments.orders.size(), orders) << "no second order";
        if (cover) {
          EXPECT_TRUE(isTop<uitest::Blank>()) << "the page shown stays";
          // The covered page gets its result too, and a flag left set there would keep its buttons
          // blocked when the user comes back to it.
          runUntil([&] { return !state()->creatingOrder() && !starting(); });
          EXPECT_FALSE(state()->creatingOrder() || starting()) << "the page beneath is usable again";
          // Only a creation changes this: in the payment cases the order existed before the page
          // was opened.
          if (creates) {
            EXPECT_EQ(state()->orderCreated(), accept);
          }
        }
      }
}

TEST_F(PricingSummaryPageTest, ALiveProviderInATestBuildIsUnavailableUntilASandboxOneComes) {
  // The only provider is in live mode, which a test build does not accept. The page then has
  // nobody to pay with, and it has to say so instead of offering the order.
  backend->state().payments.providers =
      Json::parse(R"({"providers": [{"id": "stripe", "mode": "live"}], "default": "stripe"})");
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  EXPECT_TRUE(uitest::showsText(root(), t("payments.unavailable")));
  tickTerms();
  // The terms are ticked, so the provider is the only thing left that can keep the button off.
  EXPECT_FALSE(button("confirm-plan")->get_sensitive());

  backend->state().payments.providers = fake::defaultPaymentProviders();
  ASSERT_TRUE(uitest::clickButton(root(), t("payments.retry")));
  // The button of the new provider shows that the retry's answer is in use and not just that the
  // loading is over.
  runUntil([&] { return uitest::findButton(root(), t("payments.stripe")) != nullptr && !state()->loadingProviders(); });
  EXPECT_FALSE(state()->termsAccepted()) << "a provider load clears the tick";
  EXPECT_FALSE(button("confirm-plan")->get_sensitive());
  // The retry cleared the tick, so the same page needs a second one before it can confirm.
  tickTerms();
  EXPECT_TRUE(press("confirm-plan"));
  runUntil([&] { return state()->orderCreated() && !ui::userActionRunning(PricingSummaryPageState::kCreateOrderKey); });
}

TEST_F(PricingSummaryPageTest, PaymentStartsPostWithoutABodyAndReadTheOrderAgain) {
  // "registered" means the devices' shipping data is already known, so both payments can start
  // from this page.
  keepOrder(pendingOrder("77", "registered"));
  openExisting("77");
  runUntil([&] { return button("pay-subscription") && !state()->loadingProviders(); });
  EXPECT_FALSE(button("pay-subscription")->get_sensitive()) << "the terms come first here";
  tickTerms();

  std::size_t before = reads();
  ASSERT_TRUE(press("pay-subscription"));
  // After a start the page reads the order once more, and the wait takes both the read and the end
  // of the start. An exact count is asked for, so a double read would fail it.
  runUntil([&] { return reads() == before + 1 && !starting(); });
  auto start = backend->last("POST", "/create-transaction/{id}/{kind}");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->path, "/create-transaction/77/subscription");
  EXPECT_EQ(start->body, "");
  ASSERT_EQ(launcher_.launched.size(), 1u);
  EXPECT_EQ(launcher_.launched[0], backend->baseUrl() + "/checkout/77/subscription");
  // Consecutive numbers in the backend's log: the read is the very next request after the start,
  // with nothing sent between them.
  EXPECT_EQ(backend->requestsTo("POST", "/create-transaction/{id}/{kind}").back().seq + 1,
            backend->requestsTo("GET", "/get-order/{id}").back().seq);

  before = reads();
  ASSERT_TRUE(press("pay-devices"));
  runUntil([&] { return reads() == before + 1 && !starting(); });
  start = backend->last("POST", "/create-transaction/{id}/{kind}");
  // The devices' part goes by "payment" in the address, not by "devices".
  EXPECT_EQ(start->path, "/create-transaction/77/payment");
  EXPECT_EQ(start->body, "") << "no shipping data once registered";
  EXPECT_FALSE(isTop<UnifiedOrderConfirmationPage>());
}

TEST_F(PricingSummaryPageTest, AnExistingOrderShowsTheBackendsGrossAndSplitsItForTheConfirmation) {
  keepOrder(pendingOrder("55"));
  openExisting("55");
  // The section appears when the order has been read, the providers come separately; the terms can
  // be relied on only after both.
  runUntil([&] { return named("installation-section") && !state()->loadingProviders(); });
  // The backend's 24600 and 36900 are already gross and are shown as they are. Adding VAT to them
  // would give 302.58 and 453.87.
  EXPECT_TRUE(sectionShows("subscription-section", zl("246.00")));
  EXPECT_TRUE(sectionShows("subscription-section", "3 devices - billed monthly"));
  EXPECT_TRUE(sectionShows("installation-section", zl("369.00")));
  EXPECT_TRUE(sectionShows("installation-section", "Sonvera Mini"));
  EXPECT_TRUE(uitest::showsText(root(), t("PricingPage.completeYourOrder")));

  tickTerms();
  // Taken before the confirmation opens: the count has to stand still while it is open and go up
  // by one when it closes.
  const std::size_t before = reads();
  ASSERT_TRUE(press("pay-devices"));
  runUntil([&] { return isTop<UnifiedOrderConfirmationPage>(); });
  const auto& devices = top<UnifiedOrderConfirmationPage>()->orderConfiguration;
  EXPECT_EQ(devices.devices, (std::vector<OrderDeviceLine>{{"sonvera_box", "Sonvera Box", 2, 10000, 20000},
                                                           {"sonvera_mini", "Sonvera Mini", 1, 10000, 10000}}));
  EXPECT_EQ(devices.totalGross, 36900);
  EXPECT_EQ(devices.totalNet, 30000);
  EXPECT_EQ(devices.vat, 6900);
  EXPECT_EQ(reads(), before) << "nothing is read while the confirmation is open";

  ASSERT_TRUE(uitest::clickButton(root(), t("PricingPage.backButton")));
  // Closing the confirmation counts as the end of the start, paid or not, so the order is read
  // again to learn which it was.
  runUntil([&] { return reads() == before + 1 && !starting(); });
  EXPECT_TRUE(button("pay-devices")->get_sensitive()) << "usable again after closing without paying";
}

TEST_F(PricingSummaryPageTest, TheDevicesOfAnExistingOrderArePaidWithTheirShippingData) {
  keepOrder(pendingOrder("55"));
  // Stored before the page opens; the billing step further down has to show this address in its
  // email field.
  put("email", test::kDemoEmail);
  openExisting("55");
  runUntil([&] { return named("installation-section") && !state()->loadingProviders(); });
  tickTerms();
  ASSERT_TRUE(press("pay-devices"));
  runUntil([&] { return isTop<UnifiedOrderConfirmationPage>() && !confirmation()->loadingProviders(); });

  // Two boxes and one mini, just what the order holds, go into the first shipment one press at a
  // time.
  for (const char* device : {"Sonvera Box", "Sonvera Box", "Sonvera Mini"}) {
    // A press rebuilds the confirmation, and its button is a new widget afterwards. Waiting for a
    // higher build count keeps the next round from clicking one that is about to be replaced.
    const int builds = confirmation()->buildCount();
    // The accessible name is made of two translations, the second put inside the first: "increase
    // the quantity" of this device, in shipment 1. Several shipments would otherwise have buttons
    // with the same name.
    const std::string plus =
        TranslationKey(
            "DeviceOrder.inShipment",
            {{"control", TranslationKey("PricingPage.increaseQuantity", {{"name", device}}).tr()}, {"number", "1"}})
            .tr();
    ASSERT_TRUE(uitest::clickButton(*named("shipment-1"), plus)) << plus;
    runUntil([&] { return confirmation()->buildCount() > builds; });
  }
  const std::pair<const char*, const char*> fields[] = {{"DeviceOrder.addressLabel", "Main 1"},
                                                        {"UserData.city", "Kraków"},
                                                        {"UserData.postalCode", "30-001"},
                                                        {"DeviceOrder.phoneLabel", "500600700"}};
  for (const auto& [label, text] : fields) uitest::findEntry(*named("shipment-1"), t(label))->set_text(text);
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.continue")));
  // The step changes before the user's data has arrived, and the form is complete only with it.
  runUntil([&] {
    return confirmation()->currentStep() == 1 && !confirmation()->loadingUserData() && named("order-billing-form");
  });
  EXPECT_EQ(uitest::findEntry(root(), t("DeviceOrder.email"))->get_text(), test::kDemoEmail);
  EXPECT_EQ(backend->count("GET", "/user"), 1u);
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.continue")));
  runUntil([&] { return confirmation()->currentStep() == 2 && named("device-order-amounts"); });
  // Net, VAT and gross of the order's 36900. They are the same as in the confirmation's
  // configuration, so adding shipping data has not changed the price.
  for (const char* amount : {"300.00", "69.00", "369.00"})
    EXPECT_TRUE(uitest::showsText(*named("device-order-amounts"), zl(amount))) << amount;

  // Both counts are taken before paying, because the confirmation asks again for the providers and
  // for the order before it starts the payment, instead of relying on what it loaded when it
  // opened.
  const std::size_t providers = backend->count("GET", "/payment-providers");
  const std::size_t before = reads();
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.payNow") + " " + zl("369.00")));
  runUntil([&] { return !launcher_.launched.empty(); });
  EXPECT_EQ(backend->count("GET", "/payment-providers"), providers + 1);
  EXPECT_EQ(reads(), before + 1);
  EXPECT_EQ(backend->requestsTo("GET", "/get-order/{id}").back().path, "/get-order/55");
  auto start = backend->last("POST", "/create-transaction/{id}/{kind}");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->path, "/create-transaction/55/payment");
  // Each kind of device carries its quantity and the whole address, although both go in the same
  // shipment. The player, which was not ordered, is left out.
  EXPECT_EQ(start->body,
            R"({"shipping_items":{"box":{"quantity":2,"address":"Main 1","mobile_phone":"500600700",)"
            R"("postal_code":"30-001","city":"Kraków"},"mini":{"quantity":1,"address":"Main 1",)"
            R"("mobile_phone":"500600700","postal_code":"30-001","city":"Kraków"}},"master_order_id":"55"})");
  EXPECT_EQ(launcher_.launched.back(), backend->baseUrl() + "/checkout/55/payment");
  EXPECT_TRUE(confirmation()->paymentInProgress());

  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.concludeOrder")));
  // One read was made by the confirmation when paying; the second is the summary's own when it is
  // shown again.
  runUntil([&] { return isTop<PricingSummaryPage>() && reads() == before + 2 && !starting(); });
}

TEST_F(PricingSummaryPageTest, OrdersThatCannotBePaidHereOfferNoPayment) {
  struct Case {
    const char* what;
    Json order;
    std::string shown;
    bool retry;
  };
  // Neither the provider nor its mode is known for this order, so there is nobody to start a
  // payment with, even though both parts are still pending.
  Json retired = pendingOrder("61");
  retired.erase("payment_provider");
  retired.erase("payment_mode");
  Json cancelled = pendingOrder("62");
  // With the subscription completed, the devices' unknown status is the only thing that stands
  // between this order and a way to the account page.
  cancelled["subscriptions"]["status"] = "completed";
  cancelled["devices"]["status"] = "cancelled";
  const std::vector<Case> cases = {
      {"no provider: an old Przelewy24 order", retired, t("payments.providerRetired"), false},
      {"a status the page does not know", cancelled, "cancelled", false},
  };
  for (const auto& c : cases) {
    keepOrder(c.order);
    openExisting(c.order["master_order_id"]);
    runUntil([&] { return named("installation-section") && !state()->loadingProviders(); });
    // The tick takes the terms out of the question: if the button stays off, it is because of the
    // order.
    tickTerms();
    EXPECT_TRUE(uitest::showsText(root(), c.shown)) << c.what;
    EXPECT_EQ(uitest::findButton(root(), t("payments.retry")) != nullptr, c.retry) << c.what;
    EXPECT_FALSE(button("pay-devices")->get_sensitive()) << c.what;
    // A status the page does not know must not count as paid, or the user would be sent on with
    // the devices unpaid.
    EXPECT_EQ(named("complete-order"), nullptr) << c.what;
  }
}

TEST_F(PricingSummaryPageTest, LicencesOnlyOnBuiltInRulesKeepTheirSectionUntilPaid) {
  // Two licences and no price list: there is an order to make but no price for it, so the section
  // has nothing to show while composing.
  openNew(catalogue(0, 0, 0, 2, 0, 0), false, std::nullopt);
  EXPECT_EQ(named("subscription-section"), nullptr) << "the built-in rules price no licences";
  createOrder();
  // Once the order exists the section is there for its status, which the user needs until the
  // subscription is paid, with or without an amount.
  runUntil([&] { return named("subscription-section") != nullptr; });
  EXPECT_TRUE(sectionShows("subscription-section", t("PricingPage.statusPending")));
  EXPECT_EQ(named("complete-order"), nullptr);
}

TEST_F(PricingSummaryPageTest, AFailedReadAfterCreationIsRetriedFromTheNotice) {
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  // Set after the page has opened and for one request only: the read right after the creation
  // fails, the next one goes through.
  backend->fault("GET", "/get-order/{id}", Fault::withStatus(500).forTimes(1));
  tickTerms();
  ASSERT_TRUE(press("confirm-plan"));
  // The order exists although its record could not be read, so the page must not go back to
  // composing, where a second order could be made.
  runUntil([&] {
    return state()->orderCreated() && reads() == 1 && uitest::findButton(root(), t("payments.retry")) &&
           !ui::userActionRunning(PricingSummaryPageState::kCreateOrderKey);
  });
  EXPECT_TRUE(uitest::showsText(root(), t("PricingPage.orderConfirmed")));
  ASSERT_TRUE(uitest::clickButton(root(), t("payments.retry")));
  // The retry loads both the record and the providers. The badge shows that the first has arrived,
  // the flag that the second has.
  runUntil([&] { return reads() == 2 && named("status-badge") && !state()->loadingProviders(); });
  EXPECT_TRUE(uitest::showsText(root(), t(PricingPageText::orderPending(*state()->masterOrderId()))));
  EXPECT_EQ(uitest::findButton(root(), t("payments.retry")), nullptr) << "payable now";
  EXPECT_FALSE(state()->termsAccepted()) << "the provider reload clears the tick";
}

TEST_F(PricingSummaryPageTest, AnExistingOrderThatCannotBeReadClosesThePage) {
  // Ids that name no order ask nothing; a record with a figure past any real
  // one is as unreadable as a refused read.
  Json broken = pendingOrder("MO-9");
  // This is 2^64 - 1, more than a signed 64-bit amount can hold, so reading it as an ordinary
  // number would wrap round to a wrong one.
  broken["devices"]["total_amount"] = 18446744073709551615ULL;
  keepOrder(broken);
  struct Case {
    const char* id;
    bool asks;
  };
  // "." and ".." would change the path of the request instead of naming an order, and the empty id
  // would leave its last part blank. These three are turned down before anything is sent; the
  // other two cost one read each.
  for (const Case& c : {Case{"404", true}, Case{".", false}, Case{"..", false}, Case{"", false}, Case{"MO-9", true}}) {
    SCOPED_TRACE(std::string("\"") + c.id + "\"");
    // Clearing the log makes reads() start from zero, and hiding the bar keeps the previous id's
    // message from passing for this one's.
    backend->clearLog();
    nav().snackBars().hide();
    openExisting(c.id);
    // Nothing has been waited for yet, so the page may still be loading or may have closed
    // already.
    EXPECT_TRUE(uitest::showsText(root(), "Loading order...") || isTop<uitest::Blank>());
    runUntil([&] { return isTop<uitest::Blank>() && nav().depth() == 1; });
    EXPECT_EQ(nav().snackBars().currentText(), "Failed to load order. Please try again.");
    EXPECT_EQ(reads(), c.asks ? 1u : 0u);
  }

  // A record that names its order with a number reads like any other.
  Json numbered = pendingOrder("x");
  numbered["master_order_id"] = 4321;
  // Answers for one id and refuses the others. It stays in force to the end of the test, so the id
  // 404 used below is refused by this handler.
  backend->on("GET", "/get-order/{id}", [numbered](const RecordedRequest& r) {
    if (r.params.at("id") != "4321") return Reply::json(Json{{"success", false}}, 404);
    return Reply::json(Json{{"success", true}, {"order", numbered}});
  });
  openExisting("4321");
  runUntil([&] { return state() && state()->orderCreated(); });
  // The number in the record becomes the text 4321, the same form the page was opened with, so
  // later requests can use it in a path.
  EXPECT_EQ(state()->masterOrderId(), "4321");

  // A page over it does not keep it: it takes its own route away and
  // leaves the one on top where it is.
  backend->holdReplies("GET", "/get-order/{id}");
  openExisting("404");
  runUntil([&] { return backend->heldCount() == 1; });
  nav().push(std::make_unique<uitest::Blank>());
  // The blank page at the bottom, the summary and the blank page over it. One fewer at the end,
  // with a blank page still on top, means the summary took out itself and not its cover.
  ASSERT_EQ(nav().depth(), 3u);
  ASSERT_EQ(backend->heldCount(), 1u) << "the read is still under way when the page is covered";
  backend->release();
  runUntil([&] { return state() == nullptr; });
  EXPECT_EQ(nav().depth(), 2u);
  EXPECT_TRUE(isTop<uitest::Blank>());
}

TEST_F(PricingSummaryPageTest, LiveUpdatesForThisOrderAreFoldedIntoOneRead) {
  keepOrder(pendingOrder("123"));
  openExisting("123");
  runUntil([&] { return named("installation-section") != nullptr; });
  waitForChannel();
  const std::size_t before = reads();
  // The messages come at 0, 100 and 200 ms. The event's name is under "event" this time and "type"
  // says something else, and the id is a number while the page holds it as text; both still have
  // to match.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) advance(100);
    push(nlohmann::json{{"event", "ORDER_UPDATED"}, {"type", "other"}, {"master_order_id", 123}});
  }
  const std::int64_t third = clock_->monotonicMs();
  // By now 440 ms have passed since the first message but only 240 since the third. No read yet
  // means that each message starts the 250 ms wait anew.
  advance(240);
  EXPECT_EQ(reads(), before);
  runUntil([&] { return reads() == before + 1; });
  EXPECT_GE(clock_->monotonicMs() - third, 250);
  // Long enough for reads left over from the first two messages to show themselves.
  advance(1000);
  EXPECT_EQ(reads(), before + 1);

  // Other orders and messages of the wrong shape start nothing.
  for (const auto& message : {nlohmann::json{{"type", "ORDER_UPDATED"}, {"master_order_id", "124"}},
                              nlohmann::json{{"type", "ORDER_UPDATED"}},
                              nlohmann::json{{"type", "ORDER_UPDATED"}, {"master_order_id", {{"id", 123}}}},
                              nlohmann::json{{"type", 7}, {"master_order_id", 123}}})
    push(message);
  // Well past the 250 ms wait, so a read that one of these messages had started would be in the
  // count. They are another order's id, no id, an id that is an object and a type that is not
  // text.
  advance(1000);
  EXPECT_EQ(reads(), before + 1);
}

TEST_F(PricingSummaryPageTest, ComingBackToTheWindowReadsOnceAfterTheLastActivation) {
  keepOrder(pendingOrder("88"));
  openExisting("88");
  runUntil([&] { return named("installation-section") != nullptr; });
  const std::size_t before = reads();
  auto& lifecycle = ui::Lifecycle::instance();
  // The activations come at 0 and 100 ms with a loss of the window between them, as when a user
  // passes quickly over several windows.
  lifecycle.inject(ui::AppLifecycleState::resumed);
  advance(50);
  lifecycle.inject(ui::AppLifecycleState::inactive);
  advance(50);
  lifecycle.inject(ui::AppLifecycleState::resumed);
  const std::int64_t last = clock_->monotonicMs();
  // 590 ms after the first activation and 490 after the second: a wait that still ran from the
  // first would have read by now.
  advance(490);
  EXPECT_EQ(reads(), before);
  runUntil([&] { return reads() == before + 1; });
  EXPECT_GE(clock_->monotonicMs() - last, 500);
  advance(1000);
  EXPECT_EQ(reads(), before + 1);
}

TEST_F(PricingSummaryPageTest, APaidOrderOffersTheWayToTheAccountPage) {
  keepOrder(pendingOrder("99"));
  openExisting("99");
  runUntil([&] { return named("installation-section") != nullptr; });
  // The changes below reach the page as live updates, so the channel has to be open before they
  // are made or they would go unheard.
  waitForChannel();
  EXPECT_EQ(named("complete-order"), nullptr);
  // The two parts use different words for being paid, "completed" and "success". The way on
  // appears only when both are, so each is set here.
  ASSERT_TRUE(fake::setOrderPartStatus(*backend, "99", "subscriptions", "completed"));
  ASSERT_TRUE(fake::setOrderPartStatus(*backend, "99", "devices", "success"));
  // Nothing is pressed in between: the page learns of the payment from the update and the read
  // that follows it.
  runUntil([&] { return named("complete-order") != nullptr; });
  EXPECT_EQ(uitest::visibleText(*named("order-status-text")), t("PricingPage.statusPaid"));
  EXPECT_TRUE(sectionShows("installation-section", t("PricingPage.devicesPaid")));
  EXPECT_FALSE(button("pay-devices")->get_sensitive());

  ASSERT_TRUE(press("complete-order"));
  runUntil([&] { return isTop<LoadingPage>(); });
  // The paid order sends the loading page to a definite place. Leaving an unpaid one by the back
  // keys gives no target.
  EXPECT_EQ(top<LoadingPage>()->targetThing, 4);
}

TEST_F(PricingSummaryPageTest, NoShownTextKeepsACurrencyPlaceholder) {
  for (const char* language : {"en", "pl"}) {
    runSync(AppTranslations::load(language));
    // An annual order with a box, a licence and a streamer brings up the savings row as well, so
    // its text is among those searched.
    openNew(catalogue(2, 0, 0, 1, 1, 0), true, fake::defaultPriceList());
    ASSERT_NE(named("annual-savings"), nullptr) << language;
    createOrder();
    // Walked after the creation, over both what is drawn and what a reader is told, as a text may
    // be right in one and not in the other. A translation key left in brackets counts as a fault
    // just like an open placeholder.
    for (Gtk::Widget* w : uitest::shownWidgets(root())) {
      const std::string text = uitest::visibleText(*w) + uitest::accessibleName(*w);
      EXPECT_EQ(text.find("{currency}"), std::string::npos) << language << ": " << text;
      EXPECT_EQ(text.find("[PricingPage."), std::string::npos) << language << ": " << text;
    }
  }
}

// Space on the terms box and Enter on a pay button act where the keyboard
// is, and it is still there for the next press once the page has rebuilt.
TEST_F(PricingSummaryPageTest, TheTermsBoxAndThePayButtonKeepTheKeyboard) {
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  Gtk::Window& win = window_->window;
  auto builds = [&] { return state()->buildCount(); };
  Gtk::CheckButton* check = uitest::termsBox(root());
  ASSERT_NE(check, nullptr);
  // A tick changes the page in place (ATickKeepsTheFocusedCheckBoxInPlace):
  // here it is the way to the payment.
  uitest::activate(win);
  // The keyboard is put on the box once; from there Space has to do the ticking, without a mouse
  // click.
  check->grab_focus();
  uitest::pressKey(win, GDK_KEY_space);
  ASSERT_TRUE(uitest::waitUntil("the terms ticked", [&] { return state()->termsAccepted(); }));

  ASSERT_TRUE(press("confirm-plan"));
  runUntil([&] {
    return state()->orderCreated() && button("pay-subscription") && button("pay-subscription")->get_sensitive();
  });
  Gtk::Button* pay = button("pay-subscription");
  ASSERT_NE(pay, nullptr);
  // The name is kept and not the widget: a start rebuilds the page, and the button to be found
  // afterwards is known only by its name.
  const std::string name = uitest::accessibleName(*pay);
  // Makes the condition for the n-th start. `n` is captured by value because the condition is
  // asked long after this call has returned.
  auto started = [&](std::size_t n) { return [this, n] { return launcher_.launched.size() == n && !starting(); }; };
  // The second Enter is pressed without moving the focus first, so it can start a payment only if
  // the keyboard is still on the button after the rebuild.
  EXPECT_TRUE(uitest::pressInTurn(win, *pay, builds,
                                  {{GDK_KEY_Return, "start the subscription's payment", started(1), name},
                                   {GDK_KEY_Return, "start it again", started(2), name}}));
}

// A tick by the keyboard changes what it turns on (the confirm button
// follows it) without rebuilding the page: the check box the user is on
// stays the same object and never loses the focus, so a reader says its
// new state and not the whole sentence again.
TEST_F(PricingSummaryPageTest, ATickKeepsTheFocusedCheckBoxInPlace) {
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  auto checkBox = [&] { return uitest::termsBox(root()); };
  Gtk::CheckButton* check = checkBox();
  ASSERT_NE(check, nullptr);
  std::vector<bool> focusEvents;
  AtkObject* acc = check->get_accessible()->gobj();
  // A reference of its own keeps the accessible object valid until the handler is disconnected,
  // even if the check box were replaced in the meantime.
  g_object_ref(acc);
  // A C signal takes a plain function, which the `+` makes of the lambda; it can capture nothing,
  // so the vector goes in as the user data. The handler is removed at the end, before the vector
  // is gone.
  const gulong id =
      g_signal_connect(acc, "state-change::focused", G_CALLBACK(+[](AtkObject*, gchar*, gboolean on, gpointer events) {
                         static_cast<std::vector<bool>*>(events)->push_back(on);
                       }),
                       &focusEvents);
  check->grab_focus();
  // The one focus event of the way in; from here on there is to be none.
  ASSERT_TRUE(uitest::waitUntil("the check box focused",
                                [&] { return check->has_focus() && focusEvents == std::vector<bool>{true}; }));
  // The arrival has been recorded; what is added from now on belongs to the key presses.
  focusEvents.clear();
  // Clearing the tick and setting it again are tried as well, since the confirm button has to
  // follow in both directions.
  for (bool accepted : {true, false, true}) {
    SCOPED_TRACE(accepted ? "ticked" : "cleared");
    const int builds = state()->buildCount();
    uitest::pressKey(win, GDK_KEY_space);
    ASSERT_TRUE(uitest::waitUntil("the confirm button follows the tick", [&] {
      return state()->termsAccepted() == accepted && button("confirm-plan") &&
             button("confirm-plan")->get_sensitive() == accepted;
    }));
    // Leaves time for a rebuild that comes late, so that the unchanged build count below means
    // something.
    uitest::runFor(100);
    EXPECT_EQ(state()->buildCount(), builds) << "no rebuild";
    // Compared by address: a new box that looked the same and had taken the focus would still make
    // a reader start over.
    EXPECT_EQ(checkBox(), check) << "the same check box";
    EXPECT_TRUE(check->has_focus());
    EXPECT_EQ(check->get_active(), accepted);
    // GTK holds the keyboard for a Space press and tells the box's focus
    // again when it lets go; the box itself never loses it.
    EXPECT_EQ(std::count(focusEvents.begin(), focusEvents.end(), false), 0) << "the check box lost the focus";
  }
  g_signal_handler_disconnect(acc, id);
  g_object_unref(acc);
}

// The news that the order exists is read once: the status a reader lands
// on says its text, and nothing inside it (its picture, its label) is read
// after it.
TEST_F(PricingSummaryPageTest, TheOrdersNewsIsReadOnce) {
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  createOrder();
  Gtk::Widget* banner = named("order-banner");
  ASSERT_NE(banner, nullptr);
  // The status role sits on the banner's parent, and that is the object the keyboard lands on, so
  // the reading starts there.
  Gtk::Widget* place = banner->get_parent();
  ASSERT_NE(place, nullptr);
  ASSERT_EQ(uitest::accessibleRole(*place), Atk::ROLE_STATUSBAR);
  // What a reader says of an object and all it holds: each name, an
  // unnamed picture as "icon", each text.
  std::vector<std::string> said;
  // Goes down the tree and calls itself for the children, which is why it is a std::function and
  // not a plain lambda. A child is read even when its parent has a name, so a label repeating the
  // parent's text would appear twice in `said`.
  std::function<void(AtkObject*)> read = [&](AtkObject* object) {
    const gchar* name = atk_object_get_name(object);
    if (name && *name)
      said.push_back(name);
    else if (atk_object_get_role(object) == ATK_ROLE_ICON || atk_object_get_role(object) == ATK_ROLE_IMAGE)
      said.push_back("icon");
    else if (ATK_IS_TEXT(object)) {
      // The text returned is the caller's own and has to be freed; a child taken below likewise
      // comes with a reference that has to be given back.
      gchar* text = atk_text_get_text(ATK_TEXT(object), 0, -1);
      if (text && *text) said.push_back(text);
      g_free(text);
    }
    for (int i = 0, n = atk_object_get_n_accessible_children(object); i < n; ++i)
      if (AtkObject* child = atk_object_ref_accessible_child(object, i)) {
        read(child);
        g_object_unref(child);
      }
  };
  read(place->get_accessible()->gobj());
  // Exactly one entry, equal to the drawn text: nothing is missing for a reader and nothing is
  // said twice.
  EXPECT_EQ(said, std::vector<std::string>{uitest::visibleText(*named("order-status-text"))});
}

// Side by side, the sections' payments come in reading order, the
// subscription's before the devices', whichever section is taller: new
// orders once created (the sections as tall as their content, the
// subscription's taller for some, the devices' for others) and an order
// that exists (the two as tall as each other).
TEST_F(PricingSummaryPageTest, ThePaymentsComeInReadingOrderSideBySide) {
  struct Case {
    const char* what;
    std::vector<ConfigurationItem> items;  // none: the existing order
  };
  const Case cases[] = {
      {"one box", catalogue(1, 0, 0, 0, 0, 0)},
      {"a box, a streamer, licences and a station", catalogue(1, 0, 0, 2, 1, 1)},
      {"many devices", catalogue(3, 2, 2, 0, 0, 0)},
      {"an existing order", {}},
  };
  // Records which section was the taller in each case. The order of the stops could come out right
  // by chance if the heights were always alike, so the test checks at the end that the telling
  // case took place.
  std::set<int> taller;  // -1 the subscription's, 1 the devices', 0 neither
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_->window.resize(1280, 720);
    if (c.items.empty()) {
      keepOrder(pendingOrder("55"));
      openExisting("55");
      runUntil([&] { return named("installation-section") && !state()->loadingProviders(); });
      tickTerms();
    } else {
      openNew(c.items, false, fake::defaultPriceList());
      createOrder();
    }
    // Positions and sensitivity settle some time after the order is made. An insensitive button is
    // not a tab stop, so both payments have to be usable before the stops are listed.
    ASSERT_TRUE(uitest::waitUntil("side by side, both payable", [&] {
      Gtk::Widget *left = named("subscription-section"), *right = named("installation-section");
      return left && right && left->get_allocation().get_y() == right->get_allocation().get_y() &&
             button("pay-subscription") && button("pay-subscription")->get_sensitive() && button("pay-devices") &&
             button("pay-devices")->get_sensitive();
    }));
    const int left = named("subscription-section")->get_allocated_height();
    const int right = named("installation-section")->get_allocated_height();
    taller.insert(left > right ? -1 : left < right ? 1 : 0);
    uitest::activate(window_->window);
    const std::vector<Gtk::Widget*> stops = uitest::tabStops(window_->window);
    // Gives the place in the tab order, or the number of stops if the widget is not among them.
    const auto at = [&](Gtk::Widget* w) { return std::find(stops.begin(), stops.end(), w) - stops.begin(); };
    const auto subscription = at(button("pay-subscription")), devices = at(button("pay-devices"));
    // Rules out that "not found" passes for "last". With the devices' place known to be real, the
    // comparison below settles it for the subscription's as well.
    ASSERT_LT(devices, static_cast<long>(stops.size())) << "the devices' payment is a stop";
    EXPECT_LT(subscription, devices) << left << " px beside " << right << " px";
  }
  EXPECT_TRUE(taller.count(-1)) << "a case with the subscription's section taller";
}

// A payment button that cannot be pressed looks it: before the terms are
// ticked "Order the devices" of an existing order is insensitive and drawn
// grey, as the subscription's is, and in the brand's colour once it acts.
TEST_F(PricingSummaryPageTest, AnInsensitivePaymentButtonLooksInsensitive) {
  keepOrder(pendingOrder("55"));
  openExisting("55");
  runUntil([&] { return button("pay-devices") && !state()->loadingProviders(); });
  // Colours are compared as text, in the form GTK itself gives, so both sides are rounded and
  // written alike.
  const std::string brand = ui::rgba(ui::palette::kBrand).to_string();
  for (const char* name : {"pay-subscription", "pay-devices"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(button(name), nullptr);
    EXPECT_FALSE(button(name)->get_sensitive());
    EXPECT_NE(uitest::backgroundOf(*button(name)).to_string(), brand);
  }
  tickTerms();
  for (const char* name : {"pay-subscription", "pay-devices"}) {
    SCOPED_TRACE(name);
    // Restyled with the next frame.
    EXPECT_TRUE(uitest::waitUntil("it acts and looks it", [&] {
      // The button is looked up on each pass, as ticking changes the page while the wait is
      // running.
      return button(name) && button(name)->get_sensitive() && uitest::backgroundOf(*button(name)).to_string() == brand;
    })) << uitest::backgroundOf(*button(name)).to_string();
  }
}

// Tab from the page's top onto the terms: the check box comes to rest
// whole, with its ring, above the footer.
TEST_F(PricingSummaryPageTest, TheFocusedTermsRestWholeAboveTheFooter) {
  Gtk::Window& win = window_->window;
  const std::string consent =
      t("PricingPage.checkoutTermsPrefix") + t("CreateAccount.termsAndConditions") + t("payments.stripeConsent");
  // The window is made active before the page opens, so the focus the page sets for itself is a
  // real one.
  uitest::activate(win);
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  // The check box is recognised by role and by its whole sentence, put together above from the
  // same three translations.
  auto onTerms = [&] {
    Gtk::Widget* f = win.get_focus();
    return f && uitest::accessibleRole(*f) == Atk::ROLE_CHECK_BOX && uitest::accessibleName(*f) == consent;
  };
  // Sixty steps are a limit against going round for ever if the terms are not reachable; the
  // assertion after the loop then reports it.
  for (int i = 0; i < 60 && !onTerms(); ++i) uitest::moveFocus(win, Gtk::DIR_TAB_FORWARD);
  ASSERT_TRUE(onTerms());
  Gtk::Widget* terms = win.get_focus();
  // Moving the focus makes the page scroll, which takes a while, so the position is waited for and
  // the last reason is printed if it never comes right.
  EXPECT_TRUE(uitest::waitUntil("it rests above the footer", [&] {
    return bool(uitest::shownAboveFooter(*terms, win));
  })) << uitest::shownAboveFooter(*terms, win).message();
}

// The page opens on its content, not on the banner's link away from it;
// from the top, Tab meets only named controls that are on screen, and the
// terms are one stop: the check box named by their sentence, whose link
// Enter follows while Space ticks it.
TEST_F(PricingSummaryPageTest, ItOpensOnItsContentAndTheTermsAreOneStopWithTheirLink) {
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  Gtk::Widget* first = win.get_focus();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(uitest::accessibleName(*first), t("PricingPage.backButton"));

  const std::string consent =
      t("PricingPage.checkoutTermsPrefix") + t("CreateAccount.termsAndConditions") + t("payments.stripeConsent");
  // Without a focused widget the first Tab starts from the top of the window, so the banner's
  // controls are walked too.
  win.unset_focus();
  std::vector<Gtk::Widget*> stops;
  std::vector<Gtk::Widget*> consentStops;
  for (int i = 0; i < 60; ++i) {
    Gtk::Widget* stop = uitest::moveFocus(win, Gtk::DIR_TAB_FORWARD);
    // Ends when Tab is back at the first stop or finds none; sixty is the limit if neither
    // happens.
    if (!stop || (!stops.empty() && stop == stops.front())) break;
    stops.push_back(stop);
    const std::string name = uitest::accessibleName(*stop);
    EXPECT_FALSE(name.empty()) << "an unnamed stop of role " << int(uitest::accessibleRole(*stop));
    // A control of a pixel or less can take the keyboard while the user sees nothing of it.
    EXPECT_TRUE(stop->get_allocated_width() > 1 && stop->get_allocated_height() > 1) << name;
    if (name == consent) consentStops.push_back(stop);
  }
  ASSERT_EQ(consentStops.size(), 1u);
  Gtk::Widget& terms = *consentStops.front();
  EXPECT_EQ(uitest::accessibleRole(terms), Atk::ROLE_CHECK_BOX);

  // The link is there for a reader, named by its text, without a stop.
  Gtk::Widget* sentence = uitest::findById(root(), "terms-sentence");
  ASSERT_NE(sentence, nullptr);
  AtkObject* text = sentence->get_accessible()->gobj();
  std::vector<std::string> links;
  // The link is looked for among the sentence's accessible children, because it is not a tab stop
  // and the walk above cannot meet it. Each child comes with a reference that is given back.
  for (int i = 0; i < atk_object_get_n_accessible_children(text); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(text, i);
    if (atk_object_get_role(child) == ATK_ROLE_LINK) links.push_back(atk_object_get_name(child) ?: "");
    g_object_unref(child);
  }
  EXPECT_EQ(links, std::vector<std::string>{t("CreateAccount.termsAndConditions")});

  // On this one stop the two keys do different things: Enter opens the terms and leaves the tick
  // alone, Space ticks.
  terms.grab_focus();
  uitest::pressKey(win, GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitUntil("the terms opened", [&] { return !launcher_.launched.empty(); }));
  EXPECT_EQ(launcher_.launched.back(), std::string(kProductWebsiteUrl) + "/regulamin/");
  EXPECT_FALSE(state()->termsAccepted()) << "following the link ticks nothing";
  uitest::pressKey(win, GDK_KEY_space);
  EXPECT_TRUE(uitest::waitUntil("the terms ticked", [&] { return state()->termsAccepted(); }));
}

// Enter on "Confirm the order" puts the keyboard on the news that the order
// exists, and the next Tab on its payment, never on the language flag.
TEST_F(PricingSummaryPageTest, AfterConfirmingTheKeyboardIsOnTheCreatedOrder) {
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
  tickTerms();
  ASSERT_TRUE(uitest::waitUntil("the confirm button enabled", [&] {
    Gtk::Button* confirm = button("confirm-plan");
    return confirm && confirm->get_sensitive();
  }));
  // Confirmed by the keyboard on purpose: the button disappears with the order's creation, and the
  // focus has to go somewhere sensible instead of back to the top of the window.
  button("confirm-plan")->grab_focus();
  uitest::pressKey(win, GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitUntil("the keyboard on the created order's news", [&] {
    Gtk::Widget* focus = win.get_focus();
    return !ui::userActionRunning(PricingSummaryPageState::kCreateOrderKey) && state()->orderCreated() &&
           button("pay-subscription") && focus && focus->is_visible() &&
           uitest::accessibleRole(*focus) == Atk::ROLE_STATUSBAR &&
           uitest::accessibleName(*focus) == uitest::visibleText(*named("order-status-text"));
  }));
  // Its ring runs round the banner, clear of its border, and not round the
  // room above it.
  Gtk::Widget* banner = named("order-banner");
  ASSERT_NE(banner, nullptr);
  // GTK draws the ring only while focus is marked visible, so it is switched on before the window
  // is painted.
  gtk_window_set_focus_visible(win.gobj(), TRUE);
  const auto painted = uitest::paintedWindow(win);
  int x = 0, y = 0;
  ASSERT_TRUE(banner->translate_coordinates(win, 0, 0, x, y));
  const int w = banner->get_allocated_width(), h = banner->get_allocated_height();
  int on = 0, off = 0;
  // The area searched is the banner with 10 px round it and 30 px above, where a ring round the
  // larger parent would show. The bounds are cut to the picture, so no pixel outside it is read.
  for (int row = std::max(0, y - 30); row < std::min(painted->get_height(), y + h + 10); ++row)
    for (int col = std::max(0, x - 10); col < std::min(painted->get_width(), x + w + 10); ++col) {
      // A pixel is 32 bits wide and a row is `stride` bytes long, which can be more than its width
      // needs. The mask leaves out the topmost byte, so only the colour is compared.
      const auto pixel = reinterpret_cast<const std::uint32_t*>(painted->get_data() + row * painted->get_stride())[col];
      if ((pixel & 0xFFFFFF) != (ui::palette::kFocus & 0xFFFFFF)) continue;
      // True for the frame of 4 px just outside the banner. The banner's own inside is excluded,
      // so a focus-coloured pixel in there counts as misplaced.
      const bool hugs = row >= y - 4 && row < y + h + 4 && col >= x - 4 && col < x + w + 4 &&
                        !(row >= y && row < y + h && col >= x && col < x + w);
      (hugs ? on : off)++;
    }
  // The outline of the banner is 2 x (w + h) long, so even a line one pixel thick needs that many:
  // for 600 by 50 that is 1300. A ring broken on one side falls short.
  EXPECT_GE(on, 2 * (w + h)) << "the ring goes round the banner";
  EXPECT_EQ(off, 0) << "and lies nowhere else";
  Gtk::Widget* next = uitest::moveFocus(win, Gtk::DIR_TAB_FORWARD);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next, button("pay-subscription"));
}

// From the pending orders (an order that exists) the summary opens on its
// content once the order is read, not on the language flag; "Order the
// devices" opens the confirmation on its first field, and back from it, by
// Escape or its back button, the keyboard is on "Order the devices" again.
TEST_F(PricingSummaryPageTest, TheWayToTheConfirmationAndBackKeepsTheKeyboardOnOrderTheDevices) {
  keepOrder(pendingOrder("55"));
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  openExisting("55");
  runUntil([&] { return named("installation-section") && !state()->loadingProviders(); });
  const std::string back = t("PricingPage.backButton"), orderDevices = t("PricingPage.orderDevicesButton");
  EXPECT_TRUE(uitest::waitUntil("the keyboard on the content", [&] {
    return focusRest() == test::FocusRest{Atk::ROLE_PUSH_BUTTON, back, ""};
  })) << describe(focusRest());
  tickTerms();
  ASSERT_TRUE(uitest::waitUntil("the devices payable", [&] {
    Gtk::Button* pay = button("pay-devices");
    return pay && pay->get_sensitive();
  }));

  // The last part names the group the field is in, here the first shipment, so a field with the
  // same label elsewhere would not pass.
  const test::FocusRest firstField{Atk::ROLE_TEXT, t("DeviceOrder.addressLabel"), t("DeviceOrder.shipment") + " 1"};
  const test::FocusRest onOrderDevices{Atk::ROLE_PUSH_BUTTON, orderDevices, ""};
  auto confirmationOpen = [this] {
    return isTop<UnifiedOrderConfirmationPage>() && !confirmation()->loadingProviders();
  };
  auto summaryAgain = [this] { return isTop<PricingSummaryPage>() && !starting(); };
  // Says where the keyboard has to be put before a press. Steps with std::nullopt press where the
  // step before left it, which is how the returned focus is tested in use.
  auto on = [](const std::string& name) { return std::make_pair(Atk::ROLE_PUSH_BUTTON, name); };
  // Two rounds, so that both ways in (Enter and Space) and both ways out (Escape and the back
  // button) are taken, and the second round depends on the first having left the keyboard on
  // "Order the devices".
  EXPECT_TRUE(pressesRest({
      {"open the confirmation", on(orderDevices), GDK_KEY_Return, confirmationOpen, firstField},
      {"leave it by Escape", std::nullopt, GDK_KEY_Escape, summaryAgain, onOrderDevices},
      {"open it again", std::nullopt, GDK_KEY_space, confirmationOpen, firstField},
      {"leave it by its back button", on(back), GDK_KEY_Return, summaryAgain, onOrderDevices},
  }));
}

// Escape and Alt+Left go where the back button goes: back to the
// configuration while the order is composed, a fresh start once it exists.
TEST_F(PricingSummaryPageTest, TheBackKeysGoWhereTheBackButtonGoes) {
  // The key and the modifiers held with it; Escape needs none, the arrow acts as "back" only
  // together with Alt.
  const std::pair<guint, guint> keys[] = {{GDK_KEY_Escape, 0}, {GDK_KEY_Left, GDK_MOD1_MASK}};
  for (const auto& [key, modifiers] : keys) {
    SCOPED_TRACE(gdk_keyval_name(key));
    openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
    uitest::pressKey(window_->window, key, modifiers);
    EXPECT_TRUE(uitest::waitUntil("the page below again", [&] { return isTop<uitest::Blank>(); }));

    // The page is opened anew, since the first half has just closed it. This time the order is
    // created before the key is pressed.
    openNew(catalogue(1, 0, 0, 0, 0, 0), false, fake::defaultPriceList());
    createOrder();
    uitest::pressKey(window_->window, key, modifiers);
    EXPECT_TRUE(uitest::waitUntil("the loading page", [&] { return isTop<LoadingPage>(); }));
    ASSERT_NE(top<LoadingPage>(), nullptr);
    // Without a target the start is an ordinary one, unlike after a paid order, where a certain
    // place is asked for.
    EXPECT_FALSE(top<LoadingPage>()->targetThing.has_value());
  }
}

}  // namespace
}  // namespace sv
