// The account page's plans on the fake backend: what a subscription becomes
// on its cards, the details view, the cancellation, the failure view and the
// reload on order updates.
#include "pages/user_page_subscriptions.hpp"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/login_page.hpp"
#include "pages/pricing_configuration_page.hpp"
#include "pages/user_page_content.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/snack_bar.hpp"
#include "support/prerequisites.hpp"
#include "ui/user_page_session.hpp"
#include "utils/currency.hpp"

namespace sv {
namespace {

using billing::Device;
using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using Ordered = nlohmann::ordered_json;
using test::cancelOf;
using test::planCancelButton;
using test::t;

// Noon of a local calendar day, in ms since the epoch.
long long localNoon(int year, int month, int day) {
  // Noon is far from midnight, so a daylight-saving hour cannot push the time into a neighbouring
  // day.
  GDateTime* dt = g_date_time_new_local(year, month, day, 12, 0, 0);
  // GLib counts whole seconds, the records milliseconds.
  const long long ms = g_date_time_to_unix(dt) * 1000;
  g_date_time_unref(dt);
  return ms;
}

// One subscription as the backend writes it. The defaults give the figures the tests look for:
// 4999 is 49.99 a month or 599.88 a year, last updated on 05.03.2024 and next charged on
// 05.03.2025.
Ordered subscription(Ordered items, std::optional<long long> totalAmount = 4999, const char* provider = "stripe") {
  Ordered s = {{"items", std::move(items)},
               {"next_charge_date", fake::documentDate(localNoon(2025, 3, 5))},
               {"updated_at", fake::documentDate(localNoon(2024, 3, 5))},
               {"payment_provider", provider},
               {"payment_mode", "live"},
               {"cancel_requested", false}};
  // Without an amount the key is left out altogether, not written as null.
  if (totalAmount) s["total_amount"] = *totalAmount;
  return s;
}

Ordered plan(const char* time, long long quantity) { return {{"time", time}, {"quantity", quantity}}; }

// Goes through the same JSON reading as a real answer. The ordered JSON keeps the subscriptions as
// written, which the plan numbers depend on.
billing::SubscriptionsResponse responseOf(const Ordered& subscriptions) {
  return billing::SubscriptionsResponse::fromJson(Ordered{{"success", true}, {"subscriptions", subscriptions}});
}

// Each case sends one subscription through both conversions, convertToOldPlanFormat for the card
// and summarizeSubscription for the summary, because the two count differently. A second table
// then checks numbering and stopped renewals over several subscriptions at once.
TEST(AccountPlans, ASubscriptionBecomesItsPlanCardAndItsSummary) {
  // Polish has separate plural forms for 1, 2 and 5 stations, so the three station counts below
  // each test another form.
  runSync(AppTranslations::load("pl"));
  struct Case {
    const char* name;
    Ordered items;
    // What the card lists. With no device among the items it falls back to two Basic, whatever the
    // station count: five stations and no items at all both give {"Basic", 2}, while the summary's
    // basic count stays 0.
    std::vector<Device> devices;
    // The card's station line, or nullopt when the subscription has no station item.
    std::optional<std::string> station;
    // Only the word "year" counts, in any case of letters: "Year" is annual, "yearly" is not. An
    // empty time leaves the period set by an earlier item, so "year" followed by "" stays annual.
    bool annual;
    // A pro or premium item names the plan even beside a basic one; without either the name is
    // Basic, also when there are no items.
    std::string planName;
    // The summary adds up keys that differ only in capitals, while the card keeps the later one:
    // "basic" 2 and "Basic" 3 make 5 here and {"Basic", 3} on the card.
    std::int64_t basic, streamers, stations;
  };
  const std::vector<Case> cases = {
      {"basic yearly with a station",
       {{"basic", plan("year", 3)}, {"station", plan("year", 1)}},
       {{"Basic", 3}},
       "1 personalizowana stacja radiowa",
       true,
       "Basic",
       3,
       0,
       1},
      {"only stations",
       {{"station", plan("month", 2)}},
       {{"Basic", 2}},
       "2 personalizowane stacje radiowe",
       false,
       "Basic",
       0,
       0,
       2},
      {"no items", Ordered::object(), {{"Basic", 2}}, std::nullopt, false, "Basic", 0, 0, 0},
      {"keys in capitals, streamers after basic",
       {{"BASIC", plan("month", 4)}, {"Streamer", plan("month", 2)}},
       {{"Basic", 4}, {"Streamer", 2}},
       std::nullopt,
       false,
       "Basic",
       4,
       2,
       0},
      {"a later plan of the same key",
       {{"basic", plan("month", 2)}, {"Basic", plan("month", 3)}},
       {{"Basic", 3}},
       std::nullopt,
       false,
       "Basic",
       5,
       0,
       0},
      {"pro names the plan",
       {{"pro", plan("month", 1)}, {"basic", plan("month", 1)}},
       {{"Basic", 1}},
       std::nullopt,
       false,
       "Pro",
       1,
       0,
       0},
      {"an empty time keeps the period before it",
       {{"basic", plan("year", 1)}, {"premium", plan("", 1)}},
       {{"Basic", 1}},
       std::nullopt,
       true,
       "Premium",
       1,
       0,
       0},
      {"Year counts as annual", {{"basic", plan("Year", 1)}}, {{"Basic", 1}}, std::nullopt, true, "Basic", 1, 0, 0},
      {"yearly does not", {{"basic", plan("yearly", 1)}}, {{"Basic", 1}}, std::nullopt, false, "Basic", 1, 0, 0},
      {"five stations",
       {{"station", plan("month", 5)}},
       {{"Basic", 2}},
       "5 personalizowanych stacji radiowych",
       false,
       "Basic",
       0,
       0,
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = responseOf({{"sub_1", subscription(c.items)}});
    const auto plans = billing::convertToOldPlanFormat(response);
    // An assertion that stops the test, since the lines below index the first plan.
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].devices, c.devices);
    // Compared as optionals, so a missing station line fails as surely as a wrong text, and an
    // unexpected one does too.
    EXPECT_EQ(plans[0].radioStation ? std::optional<std::string>(plans[0].radioStation->text) : std::nullopt,
              c.station);
    if (plans[0].radioStation) {
      EXPECT_EQ(plans[0].radioStation->title, "Własna stacja radiowa");
    }
    EXPECT_EQ(plans[0].annual, c.annual);
    const auto summary = billing::summarizeSubscription(response.subscriptions[0]);
    EXPECT_EQ(summary.planName, c.planName);
    EXPECT_EQ(summary.annual, c.annual);
    EXPECT_EQ(summary.basicCount, c.basic);
    EXPECT_EQ(summary.streamerCount, c.streamers);
    EXPECT_EQ(summary.stationCount, c.stations);
  }

  // Numbers follow the answer's order; only a stripe renewal can be off.
  struct Renewal {
    const char* provider;
    const char* flag;
    bool stopped;
  };
  const std::vector<Renewal> renewals = {{"stripe", "cancel_requested", true},
                                         {"stripe", "stripe_renewal_ended", true},
                                         {"p24", "cancel_requested", false},
                                         {"stripe", nullptr, false}};
  Ordered list = Ordered::object();
  for (std::size_t i = 0; i < renewals.size(); ++i) {
    Ordered s = subscription({{"basic", plan("month", 1)}}, 100, renewals[i].provider);
    if (renewals[i].flag) s[renewals[i].flag] = true;
    // The ids run downwards, sub_9 to sub_6, so numbering by sorted id would give sub_6 the number
    // 1 and fail; in the answer's order sub_9 is plan 1.
    list["sub_" + std::to_string(9 - i)] = s;
  }
  const auto plans = billing::convertToOldPlanFormat(responseOf(list));
  ASSERT_EQ(plans.size(), renewals.size());
  for (std::size_t i = 0; i < renewals.size(); ++i) {
    EXPECT_EQ(plans[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(plans[i].subscriptionId, "sub_" + std::to_string(9 - i));
    EXPECT_EQ(plans[i].renewalStopped, renewals[i].stopped) << i;
  }
  // The texts are loaded through static calls and outlive the test, so they are reset for the next
  // one.
  AppTranslations::resetForTesting();
}

// Amounts are held in hundredths for one month, and a yearly plan shows twelve of them: 4999 * 12
// = 59988, written 599.88. No amount counts as 0.
TEST(AccountPlans, AmountsAndDatesAreWrittenWithDigitsOnly) {
  runSync(AppTranslations::load("en"));
  struct Case {
    std::optional<std::int64_t> amount;
    bool annual;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {4999, false, "49.99 zł / " + t("UserPage.perMonth")},
      {4999, true, "599.88 zł / " + t("UserPage.perYear")},
      {std::nullopt, false, "0.00 zł / " + t("UserPage.perMonth")},
      {5, true, "0.60 zł / " + t("UserPage.perYear")},
      // The most a record may hold, a year of it, and past anything a record
      // can hold: an edge, never a wrapped sign.
      {kAmountBound, true, "120000000000.00 zł / " + t("UserPage.perYear")},
      {-kAmountBound, true, "-120000000000.00 zł / " + t("UserPage.perYear")},
      {std::numeric_limits<std::int64_t>::max(), true, "92233720368547758.07 zł / " + t("UserPage.perYear")},
  };
  // The last case cannot be multiplied by 12 within 64 bits, so the result stops at
  // 9223372036854775807 hundredths, which reads 92233720368547758.07.
  for (const auto& c : cases) EXPECT_EQ(billing::planAmountText(c.amount, c.annual), c.expected);
  // If both periods had the same word, the cases above could not tell a monthly text from a yearly
  // one.
  EXPECT_NE(t("UserPage.perMonth"), t("UserPage.perYear"));
  using billing::DateTime;
  // Day and month keep two digits, so 5 March is 05.03.
  EXPECT_EQ(billing::formatAccountDate(DateTime(std::chrono::milliseconds(localNoon(2025, 3, 5)))), "05.03.2025");
  EXPECT_EQ(billing::formatAccountDate(DateTime(std::chrono::milliseconds(localNoon(1999, 12, 31)))), "31.12.1999");
  // A missing date is written as dots, not as an empty text.
  EXPECT_EQ(billing::formatAccountDate(std::nullopt), "...");
  AppTranslations::resetForTesting();
}

// A Polish numeric locale for this process, compiled into a temporary folder
// when the system has none; false when neither works.
bool usePolishNumbers(std::string& folder) {
  // With a system locale folder stays empty, which tells the caller there is nothing to delete.
  if (std::setlocale(LC_NUMERIC, "pl_PL.UTF-8")) return true;
  gchar* dir = g_dir_make_tmp("sv-locale-XXXXXX", nullptr);
  if (!dir) return false;
  // Set before anything can still fail, so the caller can remove the folder even when false is
  // returned.
  folder = dir;
  g_free(dir);
  const std::string target = folder + "/pl_PL.UTF-8";
  // The array only borrows target's characters, so target has to live until the spawn returns. The
  // closing null ends the argument list.
  const gchar* argv[] = {"localedef", "-i", "pl_PL", "-f", "UTF-8", target.c_str(), nullptr};
  gint status = 1;
  // Two different failures: the call returns false when localedef could not be started, and status
  // is not zero when it ran and failed.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, &status, nullptr) ||
      status != 0)
    return false;
  // The C library looks for locales in LOCPATH, so it has to be set before setlocale is tried
  // again.
  g_setenv("LOCPATH", folder.c_str(), TRUE);
  return std::setlocale(LC_NUMERIC, "pl_PL.UTF-8") != nullptr;
}

TEST(AccountPlans, AmountsKeepThePointUnderAPolishLocale) {
  std::string folder;
  const bool polish = usePolishNumbers(folder);
  // Puts back the numeric locale, the environment and the disk. Both are process-wide settings
  // that later tests would otherwise inherit.
  auto restore = [&] {
    std::setlocale(LC_NUMERIC, "C");
    g_unsetenv("LOCPATH");
    if (!folder.empty()) {
      const std::string command = "rm -rf '" + folder + "'";
      g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
  };
  // Done ahead of SV_NEEDS, so a folder left by a failed compilation does not outlive a test that
  // goes no further.
  if (!polish) restore();
  SV_NEEDS(polish, "a Polish locale (the locales package that ./scripts/setup installs)");
  char written[16];
  // Printing 1.5 with the C library shows whether the locale is truly in force; if it still wrote
  // a point, the amounts below would prove nothing.
  std::snprintf(written, sizeof written, "%.2f", 1.5);
  const std::string libc = written;
  runSync(AppTranslations::load("pl"));
  const std::string monthly = billing::planAmountText(4999, false);
  const std::string yearly = billing::planAmountText(4999, true);
  // The amounts are already made under the Polish locale. Restoring comes before the assertions
  // because ASSERT_EQ leaves the test at once when it fails.
  restore();
  AppTranslations::resetForTesting();
  ASSERT_EQ(libc, "1,50") << "the locale writes a comma";
  EXPECT_EQ(monthly, "49.99 zł / miesiąc");
  EXPECT_EQ(yearly, "599.88 zł / rok");
}

// Adds the subscriptions to the page session. A test sets the backend's answer with keep(), opens
// the page with openLoaded() and may go on to openDetails(); reads() tells it how often the page
// has asked.
class UserPlansTest : public test::UserPageSession {
 protected:
  // Call it before the page opens: a page that is already loaded shows the change only after its
  // next read.
  void keep(const Ordered& subscriptions) { backend->state().payments.subscriptions = subscriptions; }
  // Counts from the start of the test, so a test that waits for a new read compares with an
  // earlier value.
  std::size_t reads() const { return backend->count("GET", "/active-subscriptions"); }
  void openLoaded() {
    open();
    // The read count comes first, since the page is also not loading before it has asked at all.
    runUntil([&] { return reads() >= 1 && !page()->subscriptionsLoading(); });
  }
  Gtk::Button* summaryCard(const std::string& planName) {
    // The whole summary card is one button, named by the plan and the word for details, so two
    // plans of the same name cannot be told apart here.
    return uitest::findButton(root(), planName + ", " + t("UserPage.details"));
  }
  void openDetails(const std::string& planName = "Basic") {
    Gtk::Button* card = summaryCard(planName);
    ASSERT_NE(card, nullptr);
    uitest::click(*card);
    runUntil([&] { return named("subscription-details") != nullptr; });
  }
  // Empty while no card is shown, so the waits can poll it during a rebuild without a null check.
  std::string amount() { return named("plan-amount") ? uitest::visibleText(*named("plan-amount")) : ""; }
  Gtk::Switch* annualSwitch() {
    // Looked up by role as well as name, since the text alone could match the label beside the
    // switch. Null when there is none.
    return dynamic_cast<Gtk::Switch*>(uitest::find(root(), t("UserPage.annualPayment"), Atk::ROLE_TOGGLE_BUTTON));
  }
};

// Follows one yearly plan with a station from the summary to its card and back, and checks on the
// way which actions rebuild the page, reach the backend or change only the view.
TEST_F(UserPlansTest, TheSummaryLeadsToThePlanCard) {
  keep({{"sub_1", subscription({{"basic", plan("year", 3)}, {"station", plan("year", 1)}})}});
  openLoaded();
  EXPECT_TRUE(shows("Basic"));
  EXPECT_TRUE(shows(t("UserPage.annualSubscriptionFrom")));
  EXPECT_TRUE(shows("05.03.2024"));
  EXPECT_TRUE(shows("3 " + t("UserPage.devicesMany")));
  EXPECT_TRUE(shows("1 " + t("UserPage.radioStation")));
  EXPECT_TRUE(shows("0 " + t("UserPage.streamersMany")));
  EXPECT_TRUE(shows(AppTranslations::t(PaymentsText::providerLabel(t("payments.stripe")))));
  // Being in the tree is not enough: the slot has to be mapped as well, or it would be there
  // without being shown.
  EXPECT_TRUE(page()->pendingOrdersSlot().is_ancestor(root()) && page()->pendingOrdersSlot().get_mapped());
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());

  openDetails();
  EXPECT_EQ(named("user-page-wide"), nullptr);
  EXPECT_EQ(page()->selectedSubscriptionId(), "sub_1");
  EXPECT_TRUE(shows(t("UserPage.plan") + " 1"));
  EXPECT_TRUE(shows(t("UserPage.subscriptionFrom") + " 05.03.2024"));
  EXPECT_TRUE(shows("3 Basic"));
  EXPECT_TRUE(shows("Własna stacja radiowa"));
  EXPECT_TRUE(shows(customStationsText(1)));
  EXPECT_TRUE(shows(t("UserPage.lastPayment") + " 05.03.2024"));
  EXPECT_TRUE(shows(t("UserPage.nextPayment")));
  EXPECT_TRUE(shows("05.03.2025"));
  // The record holds 4999 for a month and the plan is yearly, so the card shows 49.99 * 12 =
  // 599.88.
  EXPECT_EQ(amount(), "599.88 zł / " + t("UserPage.perYear"));
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());

  // The switch changes only what is shown; the next load brings the period back.
  ASSERT_NE(annualSwitch(), nullptr);
  EXPECT_TRUE(annualSwitch()->get_active());
  annualSwitch()->set_active(false);
  runUntil([&] { return amount() == "49.99 zł / " + t("UserPage.perMonth"); });
  EXPECT_FALSE(annualSwitch()->get_active());
  // The switch must not touch the subscription itself, so no request goes to the cancellation
  // route.
  EXPECT_EQ(backend->count("*", "/delete-subscription/{id}"), 0u);

  // A language change relabels the renewal box in place.
  auto* renewal = dynamic_cast<SubscriptionRenewalDetails*>(named("subscription-renewal"));
  ASSERT_NE(renewal, nullptr);
  // An unchanged build count shows that the labels were changed in place; it also means the
  // renewal pointer still refers to the box on the page.
  const int builds = page()->buildCount();
  runSync(AppTranslations::load("pl"));
  EXPECT_TRUE(uitest::showsText(*renewal, "Następna płatność"));
  EXPECT_NE(uitest::findButton(*renewal, cancelOf(1)), nullptr);
  EXPECT_EQ(page()->buildCount(), builds);
  runSync(AppTranslations::load("en"));

  // Back clears the choice as well.
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.goBack")));
  runUntil([&] { return named("user-page-wide") != nullptr; });
  // If the id stayed chosen, the page would still hold a plan the user has left.
  EXPECT_EQ(page()->selectedSubscriptionId(), std::nullopt);
  EXPECT_FALSE(page()->plans()[0].annual) << "the shown period holds until the next load";
}

// Both subscriptions carry the cancel request, so only the provider can explain why one renewal is
// off and the other still offers its cancellation. The amounts, 1000 and 2000, tell the two cards
// apart.
TEST_F(UserPlansTest, RenewalBoxFollowsTheProviderAndTheCancelRequest) {
  Ordered stopped = subscription({{"basic", plan("month", 1)}}, 1000, "stripe");
  stopped["cancel_requested"] = true;
  Ordered p24 = subscription({{"basic", plan("month", 1)}}, 2000, "p24");
  p24["cancel_requested"] = true;
  keep({{"sub_stripe", stopped}, {"sub_p24", p24}});
  openLoaded();
  // Chosen by id, because both summary cards are named Basic and a search by name would find only
  // the first.
  page()->showSubscriptionDetails("sub_stripe");
  runUntil([&] { return named("subscription-details") != nullptr; });
  EXPECT_TRUE(shows(t("UserPage.renewalDisabled")));
  EXPECT_TRUE(shows(AppTranslations::t(UserPageText::accessUntil("05.03.2025"))));
  EXPECT_EQ(planCancelButton(root()), nullptr);
  EXPECT_EQ(amount(), "10.00 zł / " + t("UserPage.perMonth"));

  page()->showSubscriptionDetails("sub_p24");
  // Waits for the amount and not for the details view, which is already up for the other plan and
  // would end the wait too early.
  runUntil([&] { return amount() == "20.00 zł / " + t("UserPage.perMonth"); });
  EXPECT_TRUE(shows(t("UserPage.nextPayment")));
  EXPECT_NE(planCancelButton(root()), nullptr);

  // An id no plan has shows them all.
  page()->showSubscriptionDetails("sub_gone");
  // Each card has one amount to pay, so two of these labels mean both plans are shown.
  runUntil([&] { return uitest::findAll(root(), t("UserPage.amountToPay")).size() == 2; });
}

// Whether the answer is empty, refused, unreadable or never comes, the page has to stop loading
// and offer a new subscription, without a message to the user. The cases differ only in what the
// log says.
TEST_F(UserPlansTest, EveryFailureEndsInTheNoPlanCard) {
  struct Case {
    const char* name;
    // Runs after the routes and demo plans are put back, so it changes a working backend.
    std::function<void()> arrange;
    const char* logLine;      // nullptr: none of the error lines
    bool unreadable = false;  // the records refused the answer
  };
  const std::vector<Case> cases = {
      {"nothing active", [&] { keep(Ordered::object()); }, nullptr},
      {"success false",
       [&] {
         // The answer still carries a subscription, so showing no plan proves that the success
         // flag is obeyed.
         backend->on("GET", "/active-subscriptions", [](const RecordedRequest&) {
           return Reply::json(Ordered{{"success", false}, {"subscriptions", {{"sub_1", subscription({})}}}});
         });
       },
       nullptr},
      {"not JSON",
       [&] {
         // The content type claims JSON, so the failure comes from parsing the body and not from
         // its declared type.
         backend->on("GET", "/active-subscriptions",
                     [](const RecordedRequest&) { return Reply::text("<html>", 200, "application/json"); });
       },
       "Error getting subscriptions: "},
      {"a plan cost that is not whole",
       [&] {
         // Valid JSON with a value the records refuse: 12.5 is not a whole number. This fails one
         // step later than broken JSON, hence the other log line and the stack trace.
         backend->on("GET", "/active-subscriptions", [](const RecordedRequest&) {
           return Reply::json(
               Ordered{{"success", true}, {"subscriptions", {{"sub_1", {{"items", {{"basic", {{"cost", 12.5}}}}}}}}}});
         });
       },
       "Error loading subscriptions: ", true},
      {"500", [&] { backend->fault("GET", "/active-subscriptions", Fault::withStatus(500)); },
       "Failed to get subscriptions - status code: 500"},
      {"dropped", [&] { backend->fault("GET", "/active-subscriptions", Fault::dropped()); },
       "Error getting subscriptions: "},
      {"stalled", [&] { backend->fault("GET", "/active-subscriptions", Fault::stalled()); },
       "Error getting subscriptions: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one backend, so faults and replaced routes of the case before have to go
    // first.
    backend->clearFaults();
    fake::installSubscriptionRoutes(*backend);
    // Plans are there again before each case; otherwise the empty list of the first one would
    // explain the missing plans in all the others.
    fake::loadDemoSubscriptions(backend->state());
    c.arrange();
    LogCapture log;
    // The count keeps growing over the cases, so each waits for a read beyond this value, which
    // can only be its own.
    const std::size_t before = reads();
    nav().replaceAll(std::make_unique<UserPageContent>());
    runUntil([&] { return page() && reads() > before && !page()->subscriptionsLoading(); });
    EXPECT_NE(named("no-active-plan"), nullptr);
    EXPECT_TRUE(shows(t("UserPage.startNewSubscription")));
    EXPECT_TRUE(page()->plans().empty());
    EXPECT_FALSE(nav().snackBars().visible());
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    }
    // Checked both ways: the stack trace has to appear for the refused record and must stay out of
    // the log for the other failures.
    EXPECT_EQ(log.contains("Stack trace: "), c.unreadable);
    // The body of a broken answer must not be copied into the log.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("<html>"), std::string::npos) << line;
  }
}

// Adds the way to the confirmation dialog, which comes between the button and any request.
class UserPlansCancelTest : public UserPlansTest {
 protected:
  void askToCancel() {
    // Takes the lowest numbered plan on view, so with several cards shown this is the first one's
    // button.
    Gtk::Button* cancel = planCancelButton(root());
    ASSERT_NE(cancel, nullptr);
    uitest::click(*cancel);
    runUntil([&] { return dialogContent() != nullptr; });
    EXPECT_TRUE(uitest::showsText(*dialogContent(), t("UserPage.cancelSubscriptionTitle")));
  }
};

// Each plan's "Cancel subscription" names its plan, as the card's heading
// does, so a reader knows which one it ends.
TEST_F(UserPlansCancelTest, EachCancelNamesItsPlan) {
  keep({{"sub_1", subscription({{"basic", plan("year", 3)}})}, {"sub_2", subscription({{"basic", plan("month", 1)}})}});
  openLoaded();
  // An id no plan has shows them all.
  page()->showSubscriptionDetails("sub_none");
  runUntil([&] { return named("subscription-details") != nullptr; });
  // Both cards are on view together, so a button that named the wrong plan would be found on the
  // wrong card.
  for (int number : {1, 2}) {
    SCOPED_TRACE(number);
    Gtk::Widget* cancel = nullptr;
    // The condition stores the button while testing it, so cancel is set once the wait succeeds.
    ASSERT_TRUE(
        uitest::waitUntil("its cancel", [&] { return (cancel = uitest::findButton(root(), cancelOf(number))); }));
    // Climbs from the button to the card around it; the heading is then searched inside that card
    // only, not on the whole page. Without such a card the climb ends in null.
    Gtk::Widget* card = cancel;
    while (card && card->get_name() != "plan-card") card = card->get_parent();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(uitest::showsText(*card, t("UserPage.plan") + " " + std::to_string(number)));
  }
}

// Follows one cancellation from the dialog through the request to the empty page, with the reply
// held back so that the busy state in between can be seen.
TEST_F(UserPlansCancelTest, ACancelledLastPlanClosesTheDetails) {
  keep({{"sub_1", subscription({{"basic", plan("year", 3)}})}});
  openLoaded();
  openDetails();
  // Has to be in place before the request goes out, or the reply could end the busy state before
  // the test looks.
  backend->holdReplies("DELETE", "/delete-subscription/{id}");

  // Declining sends nothing.
  askToCancel();
  ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("General.cancel")));
  runUntil([&] { return nav().dialogs().openCount() == 0; });
  EXPECT_EQ(backend->count("DELETE", "/delete-subscription/{id}"), 0u);

  askToCancel();
  ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.yesCancelSubscription")));
  // One held reply means that the request has arrived while the page still shows its progress.
  runUntil(
      [&] { return page()->isBusy() && shows(t("UserPage.cancellingSubscription")) && backend->heldCount() == 1; });
  backend->release();
  runUntil([&] { return nav().snackBars().visible(); });
  EXPECT_EQ(nav().snackBars().currentText(), t("UserPage.subscriptionCancelledSuccess"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::success);
  const auto request = backend->last("DELETE", "/delete-subscription/{id}");
  ASSERT_TRUE(request);
  // The id of the chosen plan goes into the path.
  EXPECT_EQ(request->path, "/delete-subscription/sub_1");
  EXPECT_EQ(request->header("Authorization"), *stored("access_token")) << "the bare token";
  EXPECT_EQ(request->header("Session"), *stored("Session"));

  // Reloaded after the cancellation, and once more when the backend
  // announces it.
  runUntil([&] { return reads() >= 3 && !page()->subscriptionsLoading(); });
  EXPECT_FALSE(page()->isBusy());
  // With no plan left the details close by themselves; nobody pressed back.
  EXPECT_FALSE(page()->detailsShown());
  runUntil([&] { return named("no-active-plan") != nullptr; });
}

// Both replies count as refusals, the first despite its status 200: without a body that reports
// success the plan is not taken as cancelled. The page stays on the details, so the second case
// can ask again from there.
TEST_F(UserPlansCancelTest, ARefusedCancellationKeepsThePlans) {
  keep({{"sub_1", subscription({{"basic", plan("year", 3)}})}, {"sub_2", subscription({{"basic", plan("month", 1)}})}});
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"200 with an empty body", Reply::text("", 200, "application/json")},
      {"404", Reply::json(Ordered{{"success", false}}, 404)},
  };
  openLoaded();
  openDetails();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler keeps its own copy of the reply, because it stays installed after this pass of
    // the loop.
    backend->on("DELETE", "/delete-subscription/{id}", [reply = c.reply](const RecordedRequest&) { return reply; });
    // A message left from the case before would satisfy the wait below at once.
    nav().snackBars().hide();
    askToCancel();
    ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.yesCancelSubscription")));
    runUntil([&] { return nav().snackBars().visible(); });
    EXPECT_EQ(nav().snackBars().currentText(), t("UserPage.subscriptionCancelledFailed"));
    EXPECT_EQ(nav().snackBars().currentTone(), std::optional<ui::Tone>(ui::Tone::error));
    EXPECT_FALSE(page()->isBusy());
    EXPECT_TRUE(page()->detailsShown());
    EXPECT_EQ(page()->plans().size(), 2u);
    EXPECT_EQ(reads(), 1u) << "no reload after a refusal";
  }
}

// The chosen plan is the one cancelled, so its id no longer matches anything, yet the details must
// stay open with what is left.
TEST_F(UserPlansCancelTest, SuccessWithPlansLeftKeepsTheDetailsOpen) {
  keep({{"sub_1", subscription({{"basic", plan("year", 3)}})}, {"sub_2", subscription({{"basic", plan("month", 1)}})}});
  openLoaded();
  openDetails();
  ASSERT_EQ(page()->selectedSubscriptionId(), "sub_1");
  askToCancel();
  ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.yesCancelSubscription")));
  // Two reads: the one on opening and the reload after the success.
  runUntil([&] { return reads() == 2 && !page()->subscriptionsLoading(); });
  ASSERT_EQ(page()->plans().size(), 1u);
  // The chosen subscription is gone: the remaining plan shows.
  EXPECT_TRUE(page()->detailsShown());
  // The cancelled plan was yearly at 599.88, the remaining one is monthly at 49.99, so this amount
  // can only come from the second plan.
  runUntil([&] { return amount() == "49.99 zł / " + t("UserPage.perMonth"); });
  EXPECT_TRUE(shows("1 Basic"));
}

// A plan cancelled from the keyboard goes, and the other plan takes its
// place: the focus never moves to that plan's own "Cancel subscription",
// where Space would start cancelling a plan the user never reached.
TEST_F(UserPlansCancelTest, ACancelledPlansFocusNeverGoesToTheNextPlansCancel) {
  keep({{"sub_1", subscription({{"basic", plan("year", 3)}})}, {"sub_2", subscription({{"basic", plan("month", 1)}})}});
  openLoaded();
  openDetails();
  Gtk::Window& win = window_->window;
  // The window is made active first, so that keyboard focus behaves as it does for a user.
  uitest::activate(win);
  Gtk::Widget* cancel = planCancelButton(root());
  ASSERT_NE(cancel, nullptr);
  // The focus has to sit on the very button that disappears, since its removal is what makes the
  // focus move.
  cancel->grab_focus();
  askToCancel();
  ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.yesCancelSubscription")));
  runUntil([&] { return reads() == 2 && !page()->subscriptionsLoading() && !page()->isBusy(); });
  ASSERT_EQ(page()->plans().size(), 1u);
  // The focus is read only once the remaining plan's card is drawn, when its own button is there
  // to receive it.
  runUntil([&] { return amount() == "49.99 zł / " + t("UserPage.perMonth"); });
  Gtk::Widget* focus = win.get_focus();
  ASSERT_NE(focus, nullptr) << "a control of the page keeps the keyboard";
  // Only the start is compared, so whatever follows the title in the name makes no difference.
  EXPECT_FALSE(uitest::accessibleName(*focus).starts_with(t("UserPage.cancelSubscriptionTitle")))
      << uitest::accessibleName(*focus);
  // Wider than the name check: the focus must not land on any other destructive control either.
  EXPECT_FALSE(ui::isDestructiveControl(*focus)) << uitest::accessibleName(*focus);
}

// Updates are gathered and the page reads again 250 ms after the last one. The test clock is moved
// by hand, so the limits can be checked from both sides.
TEST_F(UserPlansTest, OrderUpdatesReloadOnceAfterTheLastOfABurst) {
  openLoaded();
  // Updates arrive over the channel, so it has to be up before the first push.
  waitForChannel();
  const std::size_t before = reads();
  const nlohmann::json update = {{"type", "ORDER_UPDATED"}, {"refresh", {"subscriptions"}}};
  // Pushed at 0, 50 and 100 ms.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) advance(50);
    push(update);
  }
  const std::int64_t last = clock_->monotonicMs();
  // This is 340 ms after the first update but only 240 after the last. A wait counted from the
  // first would already have ended at 250 and caused a read.
  advance(240);
  EXPECT_EQ(reads(), before);
  runUntil([&] { return reads() == before + 1; });
  EXPECT_GE(clock_->monotonicMs() - last, 250);
  // Long enough for reads by the two earlier updates to show up, had each kept its own timer.
  advance(1000);
  EXPECT_EQ(reads(), before + 1);

  // "orders" counts too, and "event" as well as "type" names the update.
  push(nlohmann::json{{"event", "ORDER_UPDATED"}, {"refresh", {" orders "}}});
  runUntil([&] { return reads() == before + 2; });

  // Nothing without a list that names them, nor for other updates.
  for (const auto& message : {nlohmann::json{{"event", "ORDER_UPDATED"}, {"master_order_id", "MO-1000"}},
                              nlohmann::json{{"type", "ORDER_UPDATED"}, {"refresh", {"devices"}}},
                              nlohmann::json{{"type", "DEVICE_ADDED"}, {"refresh", {"subscriptions"}}}})
    push(message);
  // Far past the 250 ms wait, so a reload that was merely late would be seen.
  advance(1000);
  EXPECT_EQ(reads(), before + 2);

  // Nor once the page has gone, whether the update came before or after.
  push(update);
  nav().replaceAll(std::make_unique<LoginPage>(false));
  push(update);
  advance(1000);
  EXPECT_EQ(reads(), before + 2);
}

// Besides the two buttons, this checks that the column holding them survives the change to the
// narrow layout.
TEST_F(UserPlansTest, AnotherPlanAndTheHistoryButtons) {
  // Stored before the page opens; the pricing page is expected to receive this address.
  put("email", test::kDemoEmail);
  openLoaded();
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.transactionHistory")));
  runUntil([&] { return nav().snackBars().visible(); });
  EXPECT_EQ(nav().snackBars().currentText(), t("UserPage.transactionHistoryComingSoon"));
  // Compared with a default spec, so the notice is held to the ordinary tone whatever that is.
  EXPECT_EQ(nav().snackBars().currentTone(), ui::SnackBarSpec{}.tone);

  // The narrow layout has the same column.
  window_->window.resize(640, 720);
  runUntil([&] { return named("user-page-narrow") != nullptr; });
  // The same slot has to move into the new layout and be shown there, not stay behind with the
  // wide one.
  runUntil([&] { return page()->pendingOrdersSlot().is_ancestor(root()) && page()->pendingOrdersSlot().get_mapped(); });
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.addAnotherPlan")));
  runUntil([&] { return isTop<PricingConfigurationPage>(); });
  EXPECT_EQ(top<PricingConfigurationPage>()->email, test::kDemoEmail);
  EXPECT_EQ(top<PricingConfigurationPage>()->vatPercent, 23);
  // The pricing page lies on top of the account page, so going back returns to it.
  EXPECT_EQ(nav().depth(), 2u);
}

// Read in Polish as a screen reader reads them, the account page and what
// opens from it speak no icon name, widget id or English: the page with its
// plans and pending orders, the data form, the password and deletion
// dialogs, the support panel and a plan's card.
TEST_F(UserPlansTest, InPolishTheAccountScreensSpeakNoIconNameIdOrEnglish) {
  keep({{"sub_1", subscription({{"basic", plan("year", 3)}, {"station", plan("year", 1)}})}});
  // Replaces the English from SetUp before the page is built, so the texts are Polish from the
  // first build on.
  runSync(AppTranslations::load("pl"));
  auto dialogShown = [&] { return dialogContent() != nullptr; };
  // Waits until the dialog is really gone; otherwise the next screen's check for a dialog would be
  // met by the old one.
  auto closeDialog = [&] {
    nav().dialogs().closeAll();
    runUntil([&] { return nav().dialogs().openCount() == 0; });
  };
  // The screens are visited in this order in one window, and each starts from what the one before
  // left open: the deletion dialog first closes the password dialog, and the support panel closes
  // the deletion dialog.
  struct Screen {
    const char* name;
    std::function<void()> open;
    std::function<bool()> shown;
  } screens[] = {
      {"the account page", [&] { openLoaded(); }, [&] { return summaryCard("Basic") != nullptr; }},
      {"its pending orders", [&] { ASSERT_TRUE(uitest::clickButton(root(), t("PendingOrders.title"))); },
       [&] { return named("pending-orders-list") != nullptr; }},
      {"the data form", [&] { showForm(); }, [&] { return field("UserData.nip") != nullptr; }},
      {"the password dialog",
       [&] {
         openPasswordDialog();
         passwordField("UserPage.newPassword")->set_text("abc");
       },
       dialogShown},
      {"the deletion dialog",
       [&] {
         closeDialog();
         ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.deleteAccount")));
       },
       dialogShown},
      {"the support panel",
       [&] {
         closeDialog();
         ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerOpenButton")));
       },
       [&] { return uitest::find(root(), t("UserPage.contactBannerPlaceholder"), Atk::ROLE_TEXT) != nullptr; }},
      {"a plan's card",
       [&] {
         // Opens the page afresh, because the form and the panel visited before have changed it.
         openLoaded();
         openDetails();
       },
       [&] { return named("subscription-details") != nullptr; }},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    screen.open();
    runUntil(screen.shown);
    uitest::pump();
    // Reads the whole window and not just root(), so that what lies outside the page's own tree is
    // included.
    EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, screen.name));
  }
}

// An order of long ids and large numbers on a 500 px window, in both
// languages: each text fits in the window, and one cut with an ellipsis
// still says its whole text to a screen reader.
TEST_F(UserPlansTest, LongOrderIdsAndLargeNumbersStayInsideTheirCardsAt500) {
  // Text widths depend on the font, so a fixed one keeps the measurements the same from machine to
  // machine.
  uitest::useBundledFont();
  // Sixty equal digits give the ids, 63 and 64 characters long, no space to wrap at.
  const std::string longId = "MO-" + std::string(60, '7'), partId = "DEV-" + std::string(60, '8');
  // Added before the page opens, beside the orders already there, so all of them are measured.
  backend->state().payments.orders.push_back(Ordered{{"master_order_id", longId},
                                                     {"payment_provider", "stripe"},
                                                     {"payment_mode", "sandbox"},
                                                     {"devices",
                                                      {{"order_id", partId},
                                                       {"status", "pending"},
                                                       {"items", {{"box", 123456}, {"mini", 999999}}},
                                                       {"total_amount", 99999999999}}}});
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    runSync(AppTranslations::load(language));
    window_->window.resize(500, 800);
    openLoaded();
    ASSERT_TRUE(uitest::clickButton(root(), t("PendingOrders.title")));
    // The resize takes effect later, and measuring at the old width would make the limit of 500
    // meaningless.
    runUntil([&] { return named("pending-orders-list") != nullptr && window_->window.get_allocated_width() == 500; });
    uitest::pump();
    std::vector<std::string> overflowing;
    for (Gtk::Widget* w : uitest::shownWidgets(root())) {
      auto* label = dynamic_cast<Gtk::Label*>(w);
      // Labels that are empty or not mapped have no drawn text to measure.
      if (!label || label->get_text().empty() || !label->get_mapped()) continue;
      int x = 0, y = 0, drawn = 0, height = 0;
      // A label knows its place only within its parent, so its left edge is converted to window
      // coordinates.
      label->translate_coordinates(window_->window, 0, 0, x, y);
      // The width of the drawn text, which can be larger than the room the label was given.
      label->get_layout()->get_pixel_size(drawn, height);
      const bool ellipsized = label->get_layout()->is_ellipsized();
      // Two ways to fail: a label at x 300 with a width of 210 ends at 510, past the window; or
      // uncut text is wider than its label, where one pixel is allowed for rounding. Text with an
      // ellipsis is exempt from the second, as it is cut to fit.
      if (x + label->get_allocated_width() > 500 || (!ellipsized && drawn > label->get_allocated_width() + 1))
        overflowing.push_back(label->get_text());
      if (ellipsized) {
        EXPECT_EQ(uitest::accessibleName(*label), label->get_text());
      }
    }
    // Compared with an empty list so that a failure prints the texts that did not fit.
    EXPECT_EQ(overflowing, std::vector<std::string>{});
    EXPECT_TRUE(uitest::showsText(root(), partId)) << "the whole id is the label's text";
  }
}

}  // namespace
}  // namespace sv
