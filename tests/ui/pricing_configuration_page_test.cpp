// The pricing configuration page on the fake backend: the totals it shows
// for a price list, the auto-fill of licences for devices above the
// account's limits, typed quantities, the trial enquiry and what Continue
// hands to the summary page.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "pages/pricing_configuration_page.hpp"
#include "pages/pricing_summary_page.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "ui/blank_page.hpp"
#include "ui/recording_launcher.hpp"
#include "ui/signed_in_session.hpp"
#include "widgets/templates/footer.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::Reply;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// The quantity arrows: a triangle pointing the way it counts, in its colour.
TEST(ArrowPainterTest, PaintsOneTrianglePointingItsWay) {
  // Each case lists sample points instead of a whole picture, so the softened pixels along the
  // triangle's edges don't decide the result.
  struct Case {
    bool up;
    // Pixels of a 24 by 14 canvas well inside and outside the shape.
    std::vector<std::pair<int, int>> inked, blank;
  };
  // For the upward arrow the ink is sampled near the tip, (12, 4), and near both ends of the base,
  // (5, 12) and (18, 12), with the two top corners blank. The downward case turns this over: base
  // at the top, tip at (12, 10), bottom corners blank.
  const std::vector<Case> cases = {
      {true, {{12, 4}, {5, 12}, {18, 12}}, {{2, 2}, {21, 2}}},
      {false, {{4, 2}, {19, 2}, {12, 10}}, {{2, 12}, {21, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.up ? "up" : "down");
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 24, 14);
    ArrowPainter(0xFFFF0000, c.up).paint(Cairo::Context::create(surface), 24, 14);
    // Cairo may hold back drawing, so the surface has to be flushed before its bytes are read
    // directly.
    surface->flush();
    // Rows are stepped by the stride, which may be wider than 24 pixels of 4 bytes. ARGB32 stores
    // a pixel as one native-endian 32-bit value with premultiplied alpha; opaque red therefore
    // reads back as the same 0xFFFF0000 it was painted with, and an untouched pixel as 0.
    auto pixel = [&](int x, int y) {
      return *reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride() + 4 * x);
    };
    for (auto [x, y] : c.inked) EXPECT_EQ(pixel(x, y), 0xFFFF0000u) << x << "," << y;
    for (auto [x, y] : c.blank) EXPECT_EQ(pixel(x, y), 0u) << x << "," << y;
  }
  // A repaint is due when either the direction or the colour differs, and not for an equal painter
  // that is merely another object.
  const ArrowPainter upRed(0xFFFF0000, true);
  EXPECT_FALSE(upRed.shouldRepaint(ArrowPainter(0xFFFF0000, true)));
  EXPECT_TRUE(upRed.shouldRepaint(ArrowPainter(0xFFFF0000, false)));
  EXPECT_TRUE(upRed.shouldRepaint(ArrowPainter(0xFFFFFFFF, true)));
}

// Each test arranges the fake backend first, then calls open(), because the page reads its prices,
// limits and devices when it is opened. The helpers look widgets up afresh on each call, since a
// change of quantity rebuilds the page and a kept pointer could go stale.
class PricingConfigurationPageTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before the backend is used.
    if (IsSkipped()) return;
    fake::installPaymentRoutes(*backend);
    storeSession();
    test::runBounded(AppTranslations::load("en"), "loading the English texts");
    // The default account has 5 of 10 basic devices and 3 of 10 streamers, so a test that arranges
    // nothing else meets no auto-fill dialog.
    account(10, 10, 5, 3);
  }

  // The account's limits and as many basic devices and streamers.
  void account(int basicLimit, int streamerLimit, int basicDevices, int streamers) {
    // Replaces the limits of the demo account and the whole device list, so a second call within a
    // test starts clean. The first basicDevices entries are basic ones and the rest streamers:
    // account(3, 1, 5, 1) makes devices 0 to 4 basic and device 5 a streamer. Starting the last
    // part of the address at 10 keeps it at two digits for up to 90 devices.
    auto& state = backend->state();
    for (auto& entry : state.accounts)
      if (entry.value("email", "") == test::kDemoEmail)
        entry["limits"] = {{"streamer_devices", streamerLimit}, {"basic_devices", basicLimit}};
    state.devices = nlohmann::json::array();
    for (int i = 0; i < basicDevices + streamers; ++i)
      state.devices.push_back({{"macAddress", "00:00:00:00:00:" + std::to_string(10 + i)},
                               {"name", "Device " + std::to_string(i)},
                               {"deviceType", i < basicDevices ? "Sonvera" : "SonveraStreamer"},
                               {"service", "box"},
                               {"connected", true}});
  }
  // The text must be valid JSON, as parse throws otherwise. It takes effect at the next open(),
  // not on a page already shown.
  void priceList(const std::string& json) { backend->state().payments.pricing = Json::parse(json); }

  // Opens the page above another one and waits for the price list and the
  // device check to be settled.
  void open(const std::string& email = "jan@x.pl") {
    // Replacing the whole stack drops the page of an earlier pass, so a loop over cases gets a new
    // page state each time. The blank page underneath gives the back button somewhere to go.
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<PricingConfigurationPage>(23, email));
    // Both loading flags must be down and the totals on screen. Waiting for the prices alone would
    // let a test run ahead of the auto-fill, which could then change quantities under it.
    ASSERT_TRUE(uitest::waitUntil("the page is settled", [&] {
      auto* s = page();
      return s && !s->isLoadingPricing() && !s->isCheckingDevices() && totalsPanel();
    }));
  }
  // Null when another page is on top, which tests use to tell whether Continue left the page and
  // whether the way back has ended.
  PricingConfigurationPageState* page() {
    auto* top = nav().top();
    return top ? dynamic_cast<PricingConfigurationPageState*>(top->state()) : nullptr;
  }
  // An unknown id gives -1, so a misspelt one cannot pass for an item with quantity 0.
  int quantity(const std::string& id) {
    for (const auto& item : page()->items())
      if (item.id == id) return item.quantity;
    return -1;
  }

  // Searches shown widgets only, so null means "not on screen", and tests rely on that for the
  // banner, the totals and the plain quantities. With a repeated name the first match wins.
  Gtk::Widget* named(const std::string& name) {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == name) return w;
    return nullptr;
  }
  Gtk::Widget* totalsPanel() { return named("pricing-totals"); }
  // The totals panel's texts as a reader goes through them.
  Strings totalsShown() {
    Strings out;
    // Labels inside buttons are left out, so Continue's own caption does not mix with the sums.
    if (auto* panel = totalsPanel())
      for (Gtk::Widget* w : uitest::shownWidgets(*panel))
        if (auto* label = dynamic_cast<Gtk::Label*>(w); label && !gtk_widget_get_ancestor(w->gobj(), GTK_TYPE_BUTTON))
          out.push_back(label->get_text());
    return out;
  }
  Strings totalsFor(const std::string& monthly, const std::string& monthlyVat, const std::string& once,
                    const std::string& onceVat) {
    // Eight texts in reading order: the monthly caption, its gross sum, the VAT caption and the
    // VAT contained in it, then the same four for the installation. The amounts come in as
    // finished text, so the formatting is checked along with the arithmetic.
    auto t = [](const char* key) { return AppTranslations::t(key); };
    return {t("PricingPage.totalMonthly"),      monthly, t("PricingPage.includingVat"), monthlyVat,
            t("PricingPage.totalInstallation"), once,    t("PricingPage.includingVat"), onceVat};
  }
  std::string priceLine(const std::string& id) {
    // The cast on a null widget yields null too, so a missing price line becomes "(none)" and
    // shows up as a readable mismatch instead of a crash.
    auto* label = dynamic_cast<Gtk::Label*>(named("price-" + id));
    return label ? label->get_text() : "(none)";
  }
  bool more(const std::string& name, int times = 1) {
    // The button is looked up again for each press because the count before it rebuilt the page.
    // The first press that finds no button ends the loop with false. True means the presses
    // landed, not that each one counted: at the limit a press changes nothing.
    for (int i = 0; i < times; ++i)
      if (!uitest::clickButton(root(), TranslationKey("PricingPage.increaseQuantity", {{"name", name}}).tr()))
        return false;
    return true;
  }
  bool waitForDialog() {
    // Waits for exactly one dialog, so a proposal opened twice would fail as well.
    return uitest::runUntil([&] { return nav().dialogs().openCount() == 1; });
  }
};

TEST_F(PricingConfigurationPageTest, WhileThePriceListLoadsOnlyTheSpinnerAndItsLineShow) {
  // A stalled reply holds the page in its loading state for as long as the test needs. open()
  // would not do here, since it waits for that state to end.
  backend->fault("GET", "/pricing", Fault::stalled());
  nav().replaceAll(std::make_unique<uitest::Blank>());
  nav().push(std::make_unique<PricingConfigurationPage>(23, ""));
  ASSERT_TRUE(uitest::waitUntil(
      "the loading line", [&] { return uitest::showsText(root(), AppTranslations::t("PricingPage.loadingPricing")); }));
  EXPECT_TRUE(page()->isLoadingPricing());
  EXPECT_EQ(totalsPanel(), nullptr);
  EXPECT_EQ(uitest::findButton(root(), AppTranslations::t("PricingPage.back")), nullptr);
  EXPECT_EQ(page()->quantityField("sonvera_box"), nullptr) << "no field before the rules are settled";
  // Takes the page away while its price request is still outstanding, so leaving in the middle of
  // loading is exercised too.
  nav().replaceAll(std::make_unique<uitest::Blank>());
}

TEST_F(PricingConfigurationPageTest, EveryTabStopShowsItsFocus) {
  open();
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window));
}

// Tab reads the page from its top: the back button, the title's links, the
// offer and its cards; the totals floating beside them, with Continue,
// come last.
TEST_F(PricingConfigurationPageTest, TabGoesFromTheBackButtonDownAndReachesTheTotalsLast) {
  open();
  const std::vector<Gtk::Widget*> stops = uitest::tabStops(window_->window);
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops.front()->get_name(), "back-arrow") << uitest::describe(*stops.front());
  // Asks whether the stop lies anywhere inside the panel, so Continue and other nested controls
  // count as part of the totals.
  auto inTotals = [&](Gtk::Widget* w) { return w->is_ancestor(*totalsPanel()); };
  const auto first = std::find_if(stops.begin(), stops.end(), inTotals);
  ASSERT_NE(first, stops.end());
  // At least six stops must come before the panel; otherwise the totals would have slipped in
  // ahead of the cards.
  EXPECT_GT(first - stops.begin(), 5) << "the offer's controls come before the totals";
  // From the first stop in the panel to the end, each one must be in the panel, which rules out a
  // page control reached between or after them.
  EXPECT_TRUE(std::all_of(first, stops.end(), inTotals)) << "nothing of the page after the totals";
}

TEST_F(PricingConfigurationPageTest, TheTotalsPanelShowsTheSumsOfThePriceListRoundedOncePerSum) {
  // Amounts in the price lists are in grosze, a hundredth of a złoty, and the page is opened with
  // 23 per cent VAT. The panel shows gross sums: in the monthly case 2 × 31.00 + 24.00 = 86.00
  // net, VAT 19.78, gross 105.78. Installation is 2 × 400.00 = 800.00 net, VAT 184.00, gross
  // 984.00.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::pair<std::string, int>> chosen;  // item name, presses of its up arrow
    bool annual;
    Strings totals;
    std::string boxPrice;  // the price line of the Box card
  };
  const std::string perDevice = " " + AppTranslations::t("PricingPage.perDevicePerMonth");
  // In the first case 23 per cent of 3750 is 862.5, rounded up to 863, giving 46.13 gross; 23 per
  // cent of 2450 is 563.5, rounded up to 564, giving 30.14. In the annual case 33600 / 12 = 2800
  // and 26400 / 12 = 2200, so 2 × 28.00 + 22.00 = 78.00 net, VAT 17.94, gross 95.94. The last two
  // cases fall back to the built-in rules, where a station costs 415.00 net a month; the wrong
  // shape there is a price given as a number instead of a string. Its annual choice leaves those
  // prices as they are.
  const std::vector<Case> cases = {
      {"half a grosz of VAT rounds up",
       [&] { priceList(R"({"subscriptions": {"Basic": {"month": "3750"}}, "devices": {"box": {"price": "2450"}}})"); },
       {{"Sonvera Box", 1}},
       false,
       totalsFor("46.13 zł", "8.63 zł", "30.14 zł", "5.64 zł"),
       "37.50 zł" + perDevice},
      {"monthly",
       [&] {
         priceList(R"({"subscriptions": {"Basic": {"month": "3100", "year": "33600"},
                                         "Streamer": {"month": "2400", "year": "26400"}},
                       "devices": {"box": {"price": "40000"}}})");
       },
       {{"Sonvera Box", 2}, {"Sonvera Streamer", 1}},
       false,
       totalsFor("105.78 zł", "19.78 zł", "984.00 zł", "184.00 zł"),
       "31.00 zł" + perDevice},
      {"annual: a twelfth of the yearly price",
       [&] {
         priceList(R"({"subscriptions": {"Basic": {"month": "3100", "year": "33600"},
                                         "Streamer": {"month": "2400", "year": "26400"}},
                       "devices": {"box": {"price": "40000"}}})");
       },
       {{"Sonvera Box", 2}, {"Sonvera Streamer", 1}},
       true,
       totalsFor("95.94 zł", "17.94 zł", "984.00 zł", "184.00 zł"),
       "28.00 zł" + perDevice},
      {"no price list: the built-in rules",
       [&] { backend->fault("GET", "/pricing", Fault::withStatus(500)); },
       {{AppTranslations::t("PricingPage.deviceDescriptions.radioStationName"), 1}},
       false,
       totalsFor("510.45 zł", "95.45 zł", "0.00 zł", "0.00 zł"),
       "31.00 zł" + perDevice},
      {"a price list of the wrong shape: the built-in rules",
       [&] { priceList(R"({"subscriptions": {"Station": {"month": 3100}}})"); },
       {{AppTranslations::t("PricingPage.deviceDescriptions.radioStationName"), 1}},
       true,
       totalsFor("510.45 zł", "95.45 zł", "0.00 zł", "0.00 zł"),
       "31.00 zł" + perDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the refused price request of an earlier case, which would otherwise hide the next
    // price list behind the built-in rules.
    backend->clearFaults();
    c.arrange();
    open();
    // A new page starts with nothing chosen, so quantities from the case before must not have
    // carried over.
    EXPECT_EQ(totalsShown(), totalsFor("0.00 zł", "0.00 zł", "0.00 zł", "0.00 zł"));
    for (const auto& [name, presses] : c.chosen) ASSERT_TRUE(more(name, presses));
    if (c.annual) {
      ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.annualPayment")));
    }
    Strings expected = c.totals;
    // Paying yearly adds the note on promotions as the last text of the panel, also when the
    // built-in rules are in force.
    if (c.annual) expected.push_back(AppTranslations::t("PricingPage.promotionsNote"));
    // The result of the wait is ignored on purpose: if the texts do not arrive, the comparison
    // below prints both lists, which says more than a timeout.
    uitest::runUntil([&] { return totalsShown() == expected; });
    EXPECT_EQ(totalsShown(), expected);
    EXPECT_EQ(priceLine("sonvera_box"), c.boxPrice);
  }
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
}

TEST_F(PricingConfigurationPageTest, AutoFillProposesLicencesForDevicesAboveTheLimitsAndEachWayOutOfTheDialog) {
  // Limits 3 basic and 1 streamer, devices 5 and 1: two licences, no streamer.
  struct Case {
    const char* how;
    int licencesAfter;
  };
  const std::vector<Case> cases = {
      {"Keep them", 2},
      {"Cancel", 0},
      {"Close", 0},  // the cross takes the proposal back as Cancel does
      {"scrim", 2},  // a click beside only closes it
  };
  // Basic devices are 5 - 3 = 2 above the limit, and the one streamer just fills its limit, which
  // does not count as exceeding it.
  account(3, 1, 5, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Opened anew for each way out, since an answered dialog leaves its quantities behind and the
    // next case needs a fresh proposal.
    open();
    ASSERT_TRUE(waitForDialog());
    EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("PricingPage.overLimitPopupTitle")));
    EXPECT_TRUE(page()->basicOverLimit());
    EXPECT_FALSE(page()->streamerOverLimit());
    EXPECT_EQ(quantity("sonvera_subscription"), 2);
    EXPECT_EQ(quantity("sonvera_streamer"), 0);
    // The excess also becomes the cap: no more than 2 licences can be chosen, where an account
    // within its limits may take up to 200.
    EXPECT_EQ(page()->effectiveCennik().find("sonvera_subscription")->maxQuantity, 2);
    EXPECT_EQ(*page()->autoFillMessage(), AppTranslations::t(PricingPageText::overLimit(2, 0)));
    ASSERT_TRUE(uitest::runUntil([&] { return uitest::showsText(root(), *page()->autoFillMessage()); }));
    ASSERT_NE(uitest::findEntry(root(), "Quantity of " + AppTranslations::t("PricingPage.universalSubscription")),
              nullptr)
        << "the licence section is shown with its field";

    // Compared as a std::string because == on two C strings would compare pointers. The scrim is
    // no button with a name, so it is pressed directly.
    if (std::string(c.how) == "scrim")
      uitest::pressOn(*nav().dialogs().topScrim());
    else
      ASSERT_TRUE(uitest::clickButton(root(), c.how));
    ASSERT_TRUE(uitest::runUntil([&] { return nav().dialogs().openCount() == 0; }));
    // Only the quantity depends on the way out. The field must show the same number as the item,
    // and the cap and the over-limit flag outlast a refusal, so the user can still type the
    // licences in later.
    EXPECT_EQ(quantity("sonvera_subscription"), c.licencesAfter);
    EXPECT_EQ(page()->quantityField("sonvera_subscription")->get_text(), std::to_string(c.licencesAfter));
    EXPECT_EQ(page()->effectiveCennik().find("sonvera_subscription")->maxQuantity, 2) << "the limit stays";
    EXPECT_TRUE(page()->basicOverLimit());
  }
}

TEST_F(PricingConfigurationPageTest, WithinTheLimitsNothingIsFilledAndNoDialogOpens) {
  // One device of room on both sides: 5 of 6 basic and 3 of 4 streamers.
  account(6, 4, 5, 3);
  open();
  // The message is set even though no banner shows it, so the state alone does not tell whether
  // the user sees anything.
  EXPECT_EQ(*page()->autoFillMessage(), AppTranslations::t(PricingPageText::withinLimits(5, 6, 3, 4)));
  EXPECT_EQ(nav().dialogs().openCount(), 0u);
  EXPECT_EQ(named("pricing-auto-fill"), nullptr) << "the banner is for limits exceeded";
  EXPECT_EQ(quantity("sonvera_subscription"), 0);
  EXPECT_EQ(page()->effectiveCennik().find("sonvera_subscription")->maxQuantity, 200);
}

TEST_F(PricingConfigurationPageTest, AFailedLimitsOrDevicesReadShowsTheErrorFillsNothingAndTheBannerTriesAgain) {
  // A device list that could not be read is no empty account: it fails the
  // auto-fill as unreadable limits do, never "within the limits".
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // Between them the cases cover an error status on either read, a well-formed answer that reports
  // no success, and a connection that breaks off.
  const std::vector<Case> cases = {
      {"limits refused", [&] { backend->fault("GET", "/limits", Fault::withStatus(500)); }},
      {"devices refused", [&] { backend->fault("GET", "/devices", Fault::withStatus(500)); }},
      {"devices not successful",
       [&] {
         backend->on("GET", "/devices", [](const fake::RecordedRequest&) {
           return fake::Reply::json(nlohmann::json{{"success", false}});
         });
       }},
      {"devices dropped", [&] { backend->fault("GET", "/devices", Fault::dropped()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The account is over its limits in each case, 5 basic devices for 3, so an auto-fill that
    // went ahead on partial data would show up as a dialog or a quantity.
    account(3, 1, 5, 1);
    backend->clearLog();
    c.arrange();
    open();
    const std::string error = AppTranslations::t("PricingPage.errorFetchingDevices");
    // Compares the optional itself with the text, so a message that was not set fails the check
    // without being dereferenced.
    EXPECT_EQ(page()->autoFillMessage(), error);
    ASSERT_TRUE(uitest::runUntil([&] { return uitest::showsText(root(), error); })) << "shown on a first run too";
    // Looks the message up at each call, as the retry below rebuilds the banner, and reads the
    // colour for the widget's current state, the one it is drawn with.
    auto colourOfMessage = [&] {
      Gtk::Widget* message = named("pricing-auto-fill-message");
      return message ? message->get_style_context()->get_color(message->get_state_flags()).to_string() : "(none)";
    };
    EXPECT_EQ(colourOfMessage(), ui::rgba(ui::palette::kRed).to_string());
    EXPECT_EQ(nav().dialogs().openCount(), 0u);
    // Without both answers nothing is known to be exceeded, so the flag stays down and neither
    // quantity is touched.
    EXPECT_FALSE(page()->basicOverLimit());
    EXPECT_EQ(quantity("sonvera_subscription"), 0);
    EXPECT_EQ(quantity("sonvera_streamer"), 0);

    backend->clearFaults();
    // Clearing the faults does not remove the handler that one case put on the device route, so
    // the ordinary account routes are installed again over it.
    fake::installAccountRoutes(*backend);
    // Counted just before the press, so the checks below see the retry alone. It repeats both
    // reads, including the one that had succeeded, and each goes out exactly once.
    const std::size_t limitReads = backend->count("GET", "/limits"), deviceReads = backend->count("GET", "/devices");
    ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.auto-fill")));
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(backend->count("GET", "/limits"), limitReads + 1);
    EXPECT_EQ(backend->count("GET", "/devices"), deviceReads + 1);
    EXPECT_EQ(quantity("sonvera_subscription"), 2);
    EXPECT_EQ(*page()->autoFillMessage(), AppTranslations::t(PricingPageText::overLimit(2, 0)));
    ASSERT_TRUE(uitest::runUntil([&] { return uitest::showsText(root(), *page()->autoFillMessage()); }));
    EXPECT_NE(colourOfMessage(), ui::rgba(ui::palette::kRed).to_string()) << "only the failure is red";
    // The next case expects no open dialog, so the proposal brought up by the retry has to go
    // first.
    nav().dialogs().closeAll();
  }
}

TEST_F(PricingConfigurationPageTest, TheDeviceListAndTheLimitsAreReadAtOnce) {
  // Each read is held in turn. If one waited for the other, holding the first would keep the
  // second from being sent, and its count would stay at 0 in one of the two passes.
  for (const char* held : {"/limits", "/devices"}) {
    SCOPED_TRACE(held);
    backend->clearFaults();
    backend->clearLog();
    backend->fault("GET", held, Fault::stalled());
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<PricingConfigurationPage>(23, ""));
    const std::string other = std::string(held) == "/limits" ? "/devices" : "/limits";
    EXPECT_TRUE(uitest::waitUntil("both reads are under way", [&] {
      return backend->count("GET", held) == 1 && backend->count("GET", other) == 1;
    }));
    // One answer is not enough: the check goes on until the held read is settled too, which is
    // also why this test cannot use open().
    EXPECT_TRUE(page()->isCheckingDevices());
  }
  nav().replaceAll(std::make_unique<uitest::Blank>());
}

TEST_F(PricingConfigurationPageTest, TypedQuantitiesTakeDigitsWithinTheLimitAndTheArrowsStopAtTheEnds) {
  open();
  Gtk::Entry* box = uitest::findEntry(root(), "Quantity of Sonvera Box");
  ASSERT_NE(box, nullptr);
  box->grab_focus();
  // Clears the initial 0 so the digits typed next stand alone.
  box->set_text("");
  uitest::typeInto(*box, "5");
  EXPECT_EQ(quantity("sonvera_box"), 5);
  uitest::typeInto(*box, "x-");
  EXPECT_EQ(box->get_text(), "5") << "only digits are taken";
  // Position -1 is the end of the text, so the next digit is appended: 5 and 1 would make 51,
  // while 5 and 0 make 50. A refused digit leaves both the text and the quantity at 5.
  box->set_position(-1);
  uitest::typeInto(*box, "1");  // 51, above the limit of 50
  EXPECT_EQ(box->get_text(), "5");
  EXPECT_EQ(quantity("sonvera_box"), 5);
  box->set_position(-1);
  uitest::typeInto(*box, "0");  // 50 is the limit itself
  EXPECT_EQ(quantity("sonvera_box"), 50);

  // An empty field counts as 0 at once, but the 0 is not written into it, or it would get in the
  // way of whoever is about to type a new number. Activating the entry, as Enter does, fills it
  // in.
  box->set_text("");
  EXPECT_EQ(quantity("sonvera_box"), 0);
  EXPECT_EQ(box->get_text(), "") << "an emptied field stays empty until submitted";
  box->activate();
  EXPECT_EQ(box->get_text(), "0");

  // The arrows: nothing below 0, nothing above the limit.
  const std::string station = AppTranslations::t("PricingPage.deviceDescriptions.radioStationName");
  // The press must land although the quantity is already 0; it simply changes nothing.
  ASSERT_TRUE(uitest::clickButton(root(), "Decrease the quantity of " + station));
  EXPECT_EQ(quantity("radio_station"), 0);
  // Eleven presses against a limit of 10: the last one lands without counting, and the field shows
  // the same 10 as the item.
  ASSERT_TRUE(more(station, 11));
  EXPECT_EQ(quantity("radio_station"), 10);
  EXPECT_EQ(uitest::findEntry(root(), "Quantity of " + station)->get_text(), "10");
}

TEST_F(PricingConfigurationPageTest, TheTrialEnquiryWritesTheMailInTheLanguageInForce) {
  const std::string sales = build::kSalesEmail;
  struct Case {
    const char* language;
    std::string email;
    std::string url;
  };
  // The Polish case gives the address with spaces around it and expects it trimmed and encoded,
  // with @ as %40. In the English case the address is only blanks, so the whole line about the
  // account is left out of the body. Spaces are %20 and line breaks %0A in both; a + would be read
  // literally in a mailto link.
  const std::vector<Case> cases = {
      {"pl", " jan@x.pl ",
       "mailto:" + sales +
           "?subject=Sonvera%20-%20okres%20pr%C3%B3bny&body=Dzie%C5%84%20dobry%2C%0Ajestem%20zainteresowany%20okresem"
           "%20pr%C3%B3bnym%20Sonvera.%0AProsz%C4%99%20o%20kontakt%20w%20sprawie%20warunk%C3%B3w%20oraz%20dalszych"
           "%20krok%C3%B3w.%0AEmail%20konta%3A%20jan%40x.pl%0A%0APozdrawiam"},
      {"en", "  ",
       "mailto:" + sales +
           "?subject=Sonvera%20-%20trial%20period&body=Hello%2C%0AI%20am%20interested%20in%20a%20Sonvera%20trial"
           "%20period.%0APlease%20contact%20me%20regarding%20the%20terms%20and%20next%20steps.%0A%0ABest%20regards"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // The language has to be loaded before the page opens, so the button's name and the mail come
    // from the same texts.
    runSync(AppTranslations::load(c.language));
    // Created anew for each language, so the first recorded launch belongs to this case.
    uitest::RecordingLauncher launcher;
    open(c.email);
    ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.trialContactAction")));
    ASSERT_TRUE(uitest::runUntil([&] { return !launcher.launched.empty(); }));
    EXPECT_EQ(launcher.launched.front(), c.url);
    // An absence needs time to be worth anything: a snack bar shown slightly late would slip past
    // an immediate check.
    uitest::runFor(100);
    EXPECT_FALSE(nav().snackBars().visible()) << "nothing to offer when the mail client opened";
  }
}

TEST_F(PricingConfigurationPageTest, TheOfferLinkShowsTheAddressWithoutItsSchemeAndOpensIt) {
  uitest::RecordingLauncher launcher;
  open();
  const std::string address = std::string(kMakerWebsiteUrl) + "/oferta";
  ASSERT_EQ(address.rfind("https://", 0), 0u);
  ASSERT_TRUE(uitest::clickButton(root(), address.substr(8)));
  ASSERT_TRUE(uitest::runUntil([&] { return !launcher.launched.empty(); }));
  EXPECT_EQ(launcher.launched, Strings{address});
}

TEST_F(PricingConfigurationPageTest, AMailClientThatDoesNotOpenLeavesTheAddressToCopy) {
  const std::string sales = build::kSalesEmail;
  runSync(AppTranslations::load("pl"));
  // Returning false plays a system with no program for the link, which is what brings up the snack
  // bar with the address.
  uitest::RecordingLauncher launcher([](const std::string&) { return false; });
  open();
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.trialContactAction")));
  const std::string failed = AppTranslations::t(PricingPageText::trialContactOpenFailed(sales));
  ASSERT_TRUE(uitest::runUntil([&] { return nav().snackBars().currentText() == failed; }));
  EXPECT_NE(failed.find(sales), std::string::npos);
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::warning);
  // Moves the clock far ahead, so a bar that closes by itself would be gone by now. This one
  // carries the address, which the user needs time to copy.
  advance(60000);
  EXPECT_EQ(nav().snackBars().currentText(), failed) << "it stays until dismissed";

  Gtk::Button* copy = uitest::findButton(root(), AppTranslations::t("PricingPage.trialContactCopy"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->get_style_context()->get_color(copy->get_state_flags()).to_string(), "rgb(255,255,255)")
      << "the action reads white on the orange bar";
  // The copy action does two things: it puts the bare address on the clipboard and replaces the
  // warning with a confirmation in the success tone.
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.trialContactCopy")));
  EXPECT_EQ(ui::lastClipboardText(), sales);
  EXPECT_EQ(nav().snackBars().currentText(), AppTranslations::t("PricingPage.trialContactCopied"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::success);
}

TEST_F(PricingConfigurationPageTest, ContinueNeedsAChoiceAndHandsTheWholeCompositionToTheSummary) {
  // Two basic devices over the limit: three licences after the auto-fill.
  account(2, 5, 5, 3);
  open();
  ASSERT_TRUE(waitForDialog());
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.overLimitPopupConfirm")));
  ASSERT_TRUE(uitest::runUntil([&] { return nav().dialogs().openCount() == 0; }));
  // The licences were the only thing chosen, so setting them to 0 leaves an empty composition, and
  // Continue then warns instead of moving on.
  page()->quantityField("sonvera_subscription")->set_text("0");
  EXPECT_EQ(page()->buildConfigurationData(), Json::object());
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.continue")));
  EXPECT_EQ(nav().snackBars().currentText(), AppTranslations::t("PricingPage.selectAtLeastOneDevice"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::warning);
  EXPECT_NE(page(), nullptr) << "the page stays";

  const std::string station = AppTranslations::t("PricingPage.deviceDescriptions.radioStationName");
  ASSERT_TRUE(more(station));
  // Compared as text, so the order of the keys counts too; ordered_json keeps them as they were
  // inserted. Kinds with nothing chosen are left out, not sent with a 0.
  EXPECT_EQ(page()->buildConfigurationData().dump(), R"({"station":{"time":"month","quantity":1}})");
  ASSERT_TRUE(uitest::clickButton(root(), "Decrease the quantity of " + station));

  // Three is 5 devices minus the limit of 2, the most the auto-fill allows here. Boxes, minis and
  // licences are all billed as basic devices, so 2 + 1 + 3 gives the 6 below, while the streamer
  // is counted apart.
  page()->quantityField("sonvera_subscription")->set_text("3");
  ASSERT_TRUE(more("Sonvera Box", 2));
  ASSERT_TRUE(more("Sonvera Mini"));
  ASSERT_TRUE(more("Sonvera Streamer"));
  EXPECT_EQ(page()->buildConfigurationData().dump(),
            R"({"basic":{"time":"month","devices":6},"streamer":{"time":"month","quantity":1}})");
  // The billing period changes only the time in each entry; the quantities stay as chosen.
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.annualPayment")));
  EXPECT_EQ(page()->buildConfigurationData().dump(),
            R"({"basic":{"time":"year","devices":6},"streamer":{"time":"year","quantity":1}})");
  // Copied while the page is still on top, because page() gives null once the summary covers it.
  const PricingRules rules = page()->effectiveCennik();
  const std::vector<ConfigurationItem> items = page()->items();

  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.continue")));
  ASSERT_TRUE(uitest::runUntil([&] { return isTop<PricingSummaryPage>(); }));
  const PricingSummaryPage& summary = *top<PricingSummaryPage>();
  // Yearly prices a twelfth a month: Basic 336.00 → 28.00, Streamer 259.00 → 21.58.
  const OrderedMap<Grosze> totals = {
      {"monthly", 18958},       {"monthlyVat", 4360},       {"monthlyGross", 23318},
      {"installation", 120000}, {"installationVat", 27600}, {"installationGross", 147600},
  };
  EXPECT_EQ(summary.totalPricing, totals);
  // Items with quantity 0 are handed over as well, so the summary gets the full list in the page's
  // order, and the player and the station arrive as zeros.
  ASSERT_EQ(summary.items.size(), 6u);
  Strings ids;
  std::vector<int> quantities;
  for (const auto& item : summary.items) {
    ids.push_back(item.id);
    quantities.push_back(item.quantity);
  }
  EXPECT_EQ(ids, (Strings{"sonvera_box", "sonvera_mini", "sonvera_player", "sonvera_subscription", "sonvera_streamer",
                          "radio_station"}));
  EXPECT_EQ(quantities, (std::vector<int>{2, 1, 0, 3, 1, 0}));
  EXPECT_EQ(summary.items[3].category, "subscription");
  // The rules travel as the page applied them, with the yearly price worked out per month (2800
  // for a box) and the licence cap of 3 from the auto-fill.
  EXPECT_EQ(summary.cennik, rules);
  EXPECT_EQ(*summary.cennik.find("sonvera_box"), (PricingRule{2800, 40000, 50}));
  EXPECT_EQ(summary.cennik.find("sonvera_subscription")->maxQuantity, 3);
  EXPECT_TRUE(summary.isAnnual);
  ASSERT_TRUE(summary.pricingData.has_value());
  // The price list itself goes along unchanged: it still gives 3100 for a month of Basic although
  // the year is chosen.
  EXPECT_EQ(summary.pricingData->getMonthlyPrice("Basic"), 3100);
  EXPECT_FALSE(summary.existingOrderId.has_value());

  // Back from the summary, the composition is as it was left.
  nav().pop();
  // The page was kept beneath the summary, so it returns with its own state and is not built from
  // a new price list.
  ASSERT_TRUE(uitest::runUntil([&] { return page() != nullptr; }));
  EXPECT_TRUE(page()->isAnnual());
  EXPECT_EQ(quantity("sonvera_box"), 2);
}

// The layout follows the window, which the cards laid out for a wide
// window must not hold at that width.
TEST_F(PricingConfigurationPageTest, TheBillingSwitchIsAToggleThatSaysWhetherTheYearIsChosen) {
  open();
  const std::string name = AppTranslations::t("PricingPage.annualPayment");
  // The same button is pressed twice: the first press chooses the year, the second goes back to
  // the month.
  for (bool annual : {true, false}) {
    ASSERT_TRUE(uitest::clickButton(root(), name));
    ASSERT_TRUE(uitest::waitUntil("the period changes", [&] {
      // Found by its role as well as its name, so a plain button with the same caption would not
      // do. The page's state and the checked state given to assistive tools must agree.
      Gtk::Widget* toggle = uitest::find(root(), name, Atk::ROLE_TOGGLE_BUTTON);
      return page()->isAnnual() == annual && toggle && uitest::hasState(*toggle, Atk::STATE_CHECKED) == annual;
    })) << annual;
  }
}

// In the bundled font each card's price line shows whole at 1280 px, in
// both languages.
TEST_F(PricingConfigurationPageTest, ThePriceLinesShowWholeOnAWideWindow) {
  // With a font from the system, the text widths, and so the result, would differ from one machine
  // to the next.
  uitest::useBundledFont();
  window_->window.resize(1280, 720);
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    runSync(AppTranslations::load(language));
    open();
    // A resize takes effect only after a later layout pass, so the labels are measured once the
    // window really has its new width.
    ASSERT_TRUE(uitest::waitUntil("the page at 1280 px with its prices", [&] {
      return window_->window.get_allocated_width() == 1280 && priceLine("sonvera_box") != "(none)";
    }));
    for (Gtk::Widget* w : uitest::shownWidgets(root())) {
      auto* label = dynamic_cast<Gtk::Label*>(w);
      // rfind with position 0 tests for a prefix, which picks out the labels named "price-" plus
      // an item id.
      if (!label || label->get_name().raw().rfind("price-", 0) != 0) continue;
      // An unmapped label proves nothing about the space it has, so it must be mapped as well as
      // free of an ellipsis.
      EXPECT_TRUE(uitest::waitUntil("the price line " + label->get_text() + " is whole",
                                    [&] { return label->get_mapped() && !label->get_layout()->is_ellipsized(); }));
    }
  }
}

TEST_F(PricingConfigurationPageTest, OnAWideWindowTheFloatingTotalsNeverCoverAProductsName) {
  window_->window.resize(1280, 720);
  open();
  Gtk::Window& win = window_->window;
  ASSERT_TRUE(uitest::waitUntil("the page at 1280 px", [&] {
    return win.get_allocated_width() == 1280 && totalsPanel() && totalsPanel()->get_allocated_width() > 1;
  }));
  Gtk::ScrolledWindow* scroller = nullptr;
  for (Gtk::Widget* w : uitest::shownWidgets(root()))
    if (auto* s = dynamic_cast<Gtk::ScrolledWindow*>(w); s && !scroller) scroller = s;
  ASSERT_NE(scroller, nullptr);
  // Brings a widget's area into window coordinates. The panel floats outside the scrolled content,
  // so only a common origin makes the two comparable.
  auto rect = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(win, 0, 0, x, y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
  };
  // The names of the product cards in sight that the panel lies over.
  auto covered = [&] {
    std::vector<std::string> out;
    Gdk::Rectangle panel = rect(*totalsPanel());
    Gdk::Rectangle view = rect(*scroller);
    // Only the label whose text is the item's name counts, not the rest of the card, and only if
    // it meets the visible part of the scroller. A name scrolled out of sight cannot be covered.
    for (const auto& item : page()->items()) {
      Gtk::Widget* card = named("product-" + item.id);
      if (!card) continue;
      for (Gtk::Widget* w : uitest::shownWidgets(*card)) {
        auto* label = dynamic_cast<Gtk::Label*>(w);
        if (!label || label->get_text() != item.name) continue;
        Gdk::Rectangle name = rect(*label);
        if (name.intersects(view) && name.intersects(panel)) out.push_back(item.name);
      }
    }
    return out;
  };
  auto adjustment = scroller->get_vadjustment();
  for (double at : {0.0, 0.5, 1.0}) {
    // The furthest scroll position is the upper bound less one page. With bounds 0 and 2000 and a
    // page of 700, the three stops would be 0, 650 and 1300.
    const double value = adjustment->get_lower() + at * (adjustment->get_upper() - adjustment->get_page_size());
    adjustment->set_value(value);
    EXPECT_TRUE(uitest::runUntil([&] { return covered().empty(); }))
        << "scrolled to " << at << ": " << (covered().empty() ? "" : covered().front());
  }
}

TEST_F(PricingConfigurationPageTest, ANarrowWindowShowsPlainQuantitiesAndAPanelOfTwoThirds) {
  struct Case {
    int width;
    bool fields;
    int panelWidth;
  };
  open();
  // 599 and 600 stand on either side of the width at which the layout changes. One page serves the
  // three widths, so it has to follow each resize without being opened again.
  for (const Case& c : {Case{599, false, 401}, Case{600, true, 320}, Case{1280, true, 320}}) {
    SCOPED_TRACE(c.width);
    window_->window.resize(c.width, 720);
    EXPECT_TRUE(uitest::waitUntil("the page is laid out for the width", [&] {
      Gtk::Widget* panel = totalsPanel();
      return panel && panel->get_allocated_width() == c.panelWidth &&
             (uitest::findEntry(root(), "Quantity of Sonvera Box") != nullptr) == c.fields;
    }));
    // Exactly one of the two shows at a time: the plain number on the narrow window, the entry on
    // the others.
    EXPECT_EQ(named("quantity-sonvera_box") != nullptr, !c.fields) << "the plain number stands in for the field";
  }
}

// Enter or Space on a quantity button counts, and the keyboard stays on it
// for the next press, across the rebuild each count makes.
TEST_F(PricingConfigurationPageTest, TheQuantityButtonsKeepTheKeyboardPressAfterPress) {
  open();
  const std::string more = TranslationKey("PricingPage.increaseQuantity", {{"name", "Sonvera Box"}}).tr();
  const std::string fewer = TranslationKey("PricingPage.decreaseQuantity", {{"name", "Sonvera Box"}}).tr();
  // The build count lets the key helper see the rebuild that each press causes, so that the focus
  // is judged on the new button.
  auto builds = [&] { return page()->buildCount(); };
  // Gives back a condition that is run later, after this call has ended, so n is captured by
  // value.
  auto boxes = [&](int n) { return [this, n] { return quantity("sonvera_box") == n; }; };
  Gtk::Button* up = uitest::findButton(root(), more);
  ASSERT_NE(up, nullptr);
  // Each step names a key, the quantity it must lead to and the button that must hold the focus
  // afterwards. Return, Space and the keypad's Enter count alike, from 0 up to 3.
  EXPECT_TRUE(uitest::pressInTurn(window_->window, *up, builds,
                                  {{GDK_KEY_Return, "add a box", boxes(1), more},
                                   {GDK_KEY_space, "add another", boxes(2), more},
                                   {GDK_KEY_KP_Enter, "add a third", boxes(3), more}}));
  Gtk::Button* down = uitest::findButton(root(), fewer);
  ASSERT_NE(down, nullptr);
  // Goes on from the 3 boxes left by the steps above, down to 1, so the button stays clear of the
  // lower end.
  EXPECT_TRUE(uitest::pressInTurn(
      window_->window, *down, builds,
      {{GDK_KEY_space, "take one away", boxes(2), fewer}, {GDK_KEY_Return, "take another away", boxes(1), fewer}}));
}

// The page follows the window down to 500 px: the back arrow, the quantity
// buttons and Continue are whole inside the window.
TEST_F(PricingConfigurationPageTest, ThePageHoldsAt500) {
  open();
  EXPECT_TRUE(
      uitest::holdsAt500(window_->window, root(),
                         {AppTranslations::t("PricingPage.back"), AppTranslations::t("PricingPage.continue"),
                          TranslationKey("PricingPage.increaseQuantity", {{"name", "Sonvera Box"}}).tr(),
                          TranslationKey("PricingPage.decreaseQuantity", {{"name", "Sonvera Streamer"}}).tr()}));
}

// The back arrow and the language flag ride on the banner: on a narrow
// window scrolled down they cover none of the page's texts or controls.
TEST_F(PricingConfigurationPageTest, TheBackBarCoversNothingOnANarrowScrolledPage) {
  open();
  EXPECT_TRUE(uitest::backBarCoversNothingAt500(window_->window, root()));
}

// Read in Polish as a screen reader reads them, the way to an order speaks
// no icon name, widget id or English: the proposal for devices above the
// limits, the price list with chosen quantities, and the summary.
TEST_F(PricingConfigurationPageTest, InPolishTheWayToAnOrderSpeaksNoIconNameIdOrEnglish) {
  // Loaded before the page opens, so that its texts and the names read out are made in Polish from
  // the start.
  runSync(AppTranslations::load("pl"));
  // Three basic devices above the limit, so that the proposal opens and can be read as the first
  // of the three screens.
  account(2, 5, 5, 3);
  open();
  ASSERT_TRUE(waitForDialog());
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the proposal"));
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.overLimitPopupConfirm")));
  ASSERT_TRUE(uitest::runUntil([&] { return nav().dialogs().openCount() == 0; }));
  ASSERT_TRUE(more("Sonvera Box", 2));
  ASSERT_TRUE(more(AppTranslations::t("PricingPage.deviceDescriptions.radioStationName")));
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the price list"));
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PricingPage.continue")));
  ASSERT_TRUE(uitest::runUntil([&] { return isTop<PricingSummaryPage>(); }));
  // Lets pending events run, so the summary is read as it stands after it has come to the top.
  uitest::pump();
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the summary"));
}

}  // namespace
}  // namespace sv
