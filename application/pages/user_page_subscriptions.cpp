// The account page's plans: the summary cards, the details view with one
// plan card per subscription, the cancellation and the reload on order
// updates.
#include "pages/user_page_subscriptions.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>

#include "pages/pricing_configuration_page.hpp"
#include "pages/user_page_content.hpp"
#include "pages/user_page_parts.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/live_updates.hpp"
#include "services/reply_json.hpp"
#include "services/storage.hpp"
#include "services/transactions.hpp"
#include "services/websocket.hpp"
#include "utils/currency.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace billing {
namespace {

// Lets plan keys and periods be compared without regard to case. The cast to unsigned char is
// needed because std::tolower is undefined for negative values, which a plain char can hold for
// bytes outside ASCII.
std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The period of a subscription: the time of its last plan that names one.
std::string periodOf(const Subscription& subscription) {
  // A subscription with no plans, or whose plans name no time, counts as monthly. A later plan
  // overrides an earlier one: the times "month", "" and "year" give "year".
  std::string period = "month";
  for (const SubscriptionPlan& plan : subscription.plans)
    if (!plan.time.empty()) period = plan.time;
  return period;
}

}  // namespace

// Gives one card per subscription in the order of the answer, numbered from 1. A card carries no
// amount: _buildPlanCard looks it up by the id kept here, so the response has to be stored next to
// the plans.
std::vector<OldSubscriptionPlan> convertToOldPlanFormat(const SubscriptionsResponse& response) {
  std::vector<OldSubscriptionPlan> plans;
  int number = 0;
  for (const Subscription& subscription : response.subscriptions) {
    ++number;
    devLog("Converting subscription: " + subscription.id);
    std::int64_t basic = 0, streamers = 0, stations = 0;
    for (const SubscriptionPlan& plan : subscription.plans) {
      // A missing quantity counts as zero, the same as a plan that is not there.
      const std::int64_t quantity = plan.quantity.value_or(0);
      devLog("Processing plan: " + plan.key + ", quantity: " + std::to_string(quantity) + ", time: " + plan.time);
      // Keys other than the three below are passed over and appear only in the log: a "premium"
      // plan adds nothing to the devices or stations.
      const std::string key = lowerCase(plan.key);
      if (key == "basic")
        basic = quantity;
      else if (key == "streamer")
        streamers = quantity;
      else if (key == "station")
        stations = quantity;
    }
    const std::string period = periodOf(subscription);

    OldSubscriptionPlan card;
    card.number = number;
    card.date = subscription.updatedAt;
    // A zero quantity leaves no line: basic 3 and streamers 0 give a single Basic entry of 3.
    if (basic > 0) card.devices.push_back({"Basic", basic});
    if (streamers > 0) card.devices.push_back({"Streamer", streamers});
    // A subscription without device plans still covers two basic devices.
    if (card.devices.empty()) card.devices.push_back({"Basic", 2});
    // Without a station radioStation stays empty, and _buildPlanCard then draws a small gap in its
    // place.
    if (stations >= 1) card.radioStation = RadioStation{kRadioStationTitle, customStationsText(stations)};
    devLog("Final conversion - Basic: " + std::to_string(basic) + ", Streamers: " + std::to_string(streamers) +
           ", Stations: " + std::to_string(stations) + ", Period: " + period);
    // Only "year", in upper or lower case, makes the card annual; any other period is shown as
    // monthly.
    card.annual = lowerCase(period) == "year";
    card.renewalDate = subscription.nextChargeDate;
    card.subscriptionId = subscription.id;
    // Only a Stripe subscription can count as stopped; for another provider the flag stays false
    // even when cancelRequested is set. In the renewal box the flag takes away the cancel button
    // and turns the date into the end of access.
    card.renewalStopped = subscription.paymentProvider.id == PaymentProviderId::stripe &&
                          (subscription.cancelRequested || subscription.stripeRenewalEnded);
    plans.push_back(std::move(card));
  }
  return plans;
}

// Works straight from the response, so the summary cards do not depend on the converted plans.
// Quantities under the same key add up: two streamer plans of 1 and 2 give a streamerCount of 3.
SubscriptionSummary summarizeSubscription(const Subscription& subscription) {
  SubscriptionSummary summary;
  summary.id = subscription.id;
  for (const SubscriptionPlan& plan : subscription.plans) {
    const std::int64_t quantity = plan.quantity.value_or(0);
    const std::string key = lowerCase(plan.key);
    if (key == "basic")
      summary.basicCount += quantity;
    else if (key == "streamer")
      summary.streamerCount += quantity;
    else if (key == "station")
      summary.stationCount += quantity;
    else if (key == "premium" || key == "pro") {
      // The key equals "premium" or "pro" here, so there is a first character to raise; the rest
      // keeps the spelling of the answer, and "premium" becomes "Premium". Without such a plan
      // planName keeps its initial value.
      summary.planName = plan.key;
      summary.planName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary.planName[0])));
    }
  }
  summary.annual = lowerCase(periodOf(subscription)) == "year";
  summary.date = subscription.updatedAt;
  summary.paymentProvider = subscription.paymentProvider;
  return summary;
}

// Writes the day in the machine's own time zone, so a moment late in the UTC evening can show as
// the next day further east. A missing date, or one that GLib cannot represent, gives "...".
std::string formatAccountDate(const std::optional<DateTime>& date) {
  if (!date) return "...";
  // GLib takes whole Unix seconds. floor rounds towards the past for times before 1970 too, where
  // plain truncation would move them forward.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(*date).time_since_epoch().count();
  GDateTime* local = g_date_time_new_from_unix_local(seconds);
  if (!local) return "...";
  // Digits only: no locale changes how a date is written here.
  char text[16];
  // Ten characters and the closing zero fit the buffer: 5 March 2024 becomes 05.03.2024.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", g_date_time_get_day_of_month(local), g_date_time_get_month(local),
                g_date_time_get_year(local));
  // The GDateTime came with a reference owned here, so it is given back once its parts are in the
  // text. The early return above has none to give back.
  g_date_time_unref(local);
  return text;
}

// The amount is taken as a monthly figure in grosze. For an annual plan it is multiplied by twelve
// before formatting, so 2000 becomes 24000; a missing amount is shown as zero.
std::string planAmountText(std::optional<std::int64_t> totalAmount, bool annual) {
  const Grosze monthly = totalAmount.value_or(0);
  // The bare number: an empty symbol before it.
  const std::string number =
      CurrencyService::formatAmount(annual ? multiplyAmount(monthly, 12) : monthly, CurrencyConfig{"PLN", "", false});
  return number + " zł / " + AppTranslations::t(annual ? "UserPage.perYear" : "UserPage.perMonth");
}

}  // namespace billing

// ---- the renewal box ----

SubscriptionRenewalDetails::SubscriptionRenewalDetails(std::optional<billing::DateTime> renewalDate,
                                                       bool renewalStopped, std::function<void()> onCancel,
                                                       std::string cancelKey, int planNumber)
    : TranslatedControl(Gtk::ORIENTATION_VERTICAL, 10),
      renewalDate(renewalDate),
      renewalStopped(renewalStopped),
      onCancel(std::move(onCancel)),
      cancelKey(std::move(cancelKey)),
      planNumber(planNumber) {
  set_name("subscription-renewal");
  // Comes last, once the fields that fill() reads have their values.
  relabel();
}

// Builds the whole content from the stored fields and the current translations. It only adds
// children, so it counts on the control being empty when it runs. A missing renewal date shows as
// "..." through formatAccountDate.
void SubscriptionRenewalDetails::fill() {
  const std::string date = billing::formatAccountDate(renewalDate);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  ui::addClasses(*box, "sv-account-renewal");
  box->pack_start(
      *ui::makeLabel(AppTranslations::t(renewalStopped ? "UserPage.renewalDisabled" : "UserPage.nextPayment"),
                     "sv-account-renewal-title", account::wrapped()),
      Gtk::PACK_SHRINK);
  // With the renewal stopped the date becomes part of the access phrase; otherwise it stands alone
  // under the title.
  box->pack_start(*ui::makeLabel(renewalStopped ? AppTranslations::t(UserPageText::accessUntil(date)) : date,
                                 "sv-account-renewal-date", account::wrapped()),
                  Gtk::PACK_SHRINK);
  pack_start(*box, Gtk::PACK_SHRINK);
  // A stopped renewal leaves nothing to cancel, so the box ends with the date.
  if (renewalStopped) return;
  auto* cancel = account::filledButton(AppTranslations::t("UserPage.cancelSubscriptionTitle"),
                                       "sv-account-button-danger", "", account::ButtonText::renewal);
  // Each plan's button says which plan it ends, as a pending order's does.
  if (planNumber > 0)
    ui::nameControl(*cancel, AppTranslations::t(TranslationKey("UserPage.cancelSubscriptionOf",
                                                               {{"number", std::to_string(planNumber)}})));
  if (!cancelKey.empty()) ui::setFocusKey(*cancel, cancelKey);
  ui::setDestructiveControl(*cancel);
  // The test is needed because calling an empty std::function throws std::bad_function_call.
  cancel->signal_clicked().connect([this] {
    if (onCancel) onCancel();
  });
  pack_start(*cancel, Gtk::PACK_SHRINK);
}

// ---- loading ----

Task<void> UserPageContentState::_loadSubscriptions() {
  // The summary shows its spinner from here until the plans are stored or cleared. The former
  // plans stay in place meanwhile, so an open details view keeps its cards during a reload.
  setState([this] { _subscriptionsLoading = true; });
  try {
    std::optional<nlohmann::ordered_json> answer = co_await getSubscriptions();
    // A page that has gone keeps nothing of the answer.
    if (!mounted()) co_return;
    // Key names only: the answer holds amounts and the account's plans.
    devLog("Raw API Response: " + (answer ? jsonKeyNames(nlohmann::json(*answer)) : std::string("null")));
    // No answer, an answer without success and an empty list all end in _clearSubscriptions, so
    // the page shows the card for no active plan and not the plans of an earlier load.
    if (!answer) {
      devLog("API response is null");
      _clearSubscriptions();
      co_return;
    }
    billing::SubscriptionsResponse response = billing::SubscriptionsResponse::fromJson(*answer);
    devLog(std::string("Parsed response - success: ") + (response.success ? "true" : "false") +
           ", subscriptions count: " + std::to_string(response.subscriptions.size()));
    if (!response.success || response.subscriptions.empty()) {
      devLog("No subscriptions found or success is false");
      _clearSubscriptions();
      co_return;
    }
    // The conversion reads the response, so it must come before the move below. If it throws,
    // nothing has been stored yet and the handler clears the page.
    std::vector<billing::OldSubscriptionPlan> plans = _convertToOldPlanFormat(response);
    devLog("Converted plans count: " + std::to_string(plans.size()));
    // Response and plans change in one step. _buildPlanCard takes its amount from the response by
    // the id in the plans, and a rebuild between the two would pair new data with old.
    setState([&] {
      _subscriptionsResponse = std::move(response);
      _plans = std::move(plans);
      _subscriptionsLoading = false;
    });
  } catch (const CancelledException&) {
    // Cancellation has to travel on to whoever waits for this task. In the general handler below
    // it would count as a failed load and empty the plans.
    throw;
  } catch (...) {
    devLog("Error loading subscriptions: " + describeError(std::current_exception()));
    // C++ exceptions carry no trace; the line names where it was caught.
    devLog("Stack trace: UserPageContentState::_loadSubscriptions");
    // The failure can arrive after the page has gone, when there is no view left to update.
    if (mounted()) _clearSubscriptions();
  }
}

// Drops the response and the plans together, since the cards read both, and ends the loading
// state. The details flag and the selected id stay as they are; _cancelConfirmedSubscription
// closes the details itself when no plan remains.
void UserPageContentState::_clearSubscriptions() {
  setState([this] {
    _subscriptionsResponse.reset();
    _plans.clear();
    _subscriptionsLoading = false;
  });
}

std::vector<billing::OldSubscriptionPlan> UserPageContentState::_convertToOldPlanFormat(
    const billing::SubscriptionsResponse& response) {
  return billing::convertToOldPlanFormat(response);
}

// Without a selection, or when the selected id matches no plan after a reload, all plans are
// given, so the details view is empty only if there are no plans. For the ids a, b, a the
// selection a gives 0 and 2, and the selection c gives 0, 1 and 2.
std::vector<std::size_t> UserPageContentState::_visiblePlans() const {
  std::vector<std::size_t> all, selected;
  for (std::size_t i = 0; i < _plans.size(); ++i) {
    all.push_back(i);
    if (_selectedSubscriptionId && _plans[i].subscriptionId == *_selectedSubscriptionId) selected.push_back(i);
  }
  return selected.empty() ? all : selected;
}

// The forms hold separate keys for one, few and many because Polish uses a different form of the
// noun after 1, 2 and 5.
std::string UserPageContentState::_localizedCount(std::int64_t count, const PluralForms& forms) const {
  return std::to_string(count) + " " + AppTranslations::plural(count, forms);
}

std::string UserPageContentState::_formatDate(const std::optional<billing::DateTime>& date) const {
  return billing::formatAccountDate(date);
}

// ---- the summary cards ----

Gtk::Widget* UserPageContentState::_buildSubscriptionCard() {
  // The order of the tests matters: loading comes first, so a reload shows the spinner even while
  // the former response is still stored. The card for no active plan is what remains when neither
  // the spinner nor a subscription applies.
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->set_name("subscription-card");
  if (_subscriptionsLoading) {
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    ui::addClasses(*card, "sv-account-plan-loading");
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(32, 32);
    spinner->start();
    ui::addClasses(*spinner, "sv-account-plan-spinner");
    card->pack_start(*spinner, Gtk::PACK_SHRINK);
    column->pack_start(*card, Gtk::PACK_SHRINK);
    return column;
  }
  if (_subscriptionsResponse && !_subscriptionsResponse->subscriptions.empty()) {
    // Counts how often an id has come up so far, which keeps the focus keys distinct: two entries
    // with the id a get subscription-summary-a#0 and subscription-summary-a#1.
    std::map<std::string, int> turns;
    for (const billing::Subscription& subscription : _subscriptionsResponse->subscriptions) {
      Gtk::Widget* card = _buildSubscriptionSummaryCard(billing::summarizeSubscription(subscription));
      // One per subscription: found again by its id, as the plan cards are.
      ui::setFocusKey(*card,
                      "subscription-summary-" + subscription.id + "#" + std::to_string(turns[subscription.id]++));
      column->pack_start(*card, Gtk::PACK_SHRINK);
    }
    return column;
  }
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  card->set_name("no-active-plan");
  ui::addClasses(*card, "sv-account-no-plan");
  card->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.noActivePlan"), "sv-account-no-plan-title", account::wrapped()),
      Gtk::PACK_SHRINK);
  card->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.startNewSubscription"), "sv-account-on-plan", account::wrapped()),
      Gtk::PACK_SHRINK);
  column->pack_start(*card, Gtk::PACK_SHRINK);
  return column;
}

// The texts are composed once and used twice, for the labels and for the accessible description,
// so what is read aloud matches what is drawn. A station count below one leaves its text empty,
// and both places then leave it out.
Gtk::Widget* UserPageContentState::_buildSubscriptionSummaryCard(const billing::SubscriptionSummary& summary) {
  const char* white = "sv-account-on-plan";
  // The whole card opens the details, by pointer and by keyboard.
  auto* card = Gtk::manage(new Gtk::Button());
  card->set_name("subscription-summary");
  ui::addClasses(*card, "sv-account-plan-summary");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));

  const std::string since =
      AppTranslations::t(summary.annual ? "UserPage.annualSubscriptionFrom" : "UserPage.monthlySubscriptionFrom");
  const std::string devices = _localizedCount(
      summary.basicCount, {.one = "UserPage.device", .few = "UserPage.devices", .many = "UserPage.devicesMany"});
  const std::string stations = summary.stationCount >= 1
                                   ? _localizedCount(summary.stationCount, {.one = "UserPage.radioStation",
                                                                            .few = "UserPage.radioStations",
                                                                            .many = "UserPage.radioStationsMany"})
                                   : std::string();
  const std::string streamers =
      _localizedCount(summary.streamerCount,
                      {.one = "UserPage.streamer", .few = "UserPage.streamers", .many = "UserPage.streamersMany"});
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  top->pack_start(*ui::makeLabel(summary.planName, "sv-account-plan-name", account::wrapped()),
                  Gtk::PACK_EXPAND_WIDGET);
  auto* sinceBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  sinceBox->pack_start(*ui::makeLabel(since, white, account::wrapped(1)), Gtk::PACK_SHRINK);
  sinceBox->pack_start(*ui::makeLabel(_formatDate(summary.date), "sv-account-plan-date", account::wrapped(1)),
                       Gtk::PACK_SHRINK);
  top->pack_start(*sinceBox, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  column->pack_start(*Gtk::manage(new PaymentProviderLabel(summary.paymentProvider, true)), Gtk::PACK_SHRINK);
  column->pack_start(*ui::makeLabel(devices, white, account::wrapped()), Gtk::PACK_SHRINK);
  if (!stations.empty()) column->pack_start(*ui::makeLabel(stations, white, account::wrapped()), Gtk::PACK_SHRINK);
  auto* bottom = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  bottom->pack_start(*ui::makeLabel(streamers, white, account::wrapped()), Gtk::PACK_EXPAND_WIDGET);
  const std::string details = AppTranslations::t("UserPage.details");
  auto* pill = ui::makeLabel(details, "sv-account-plan-details-pill", account::wrapped());
  pill->set_valign(Gtk::ALIGN_CENTER);
  bottom->pack_start(*pill, Gtk::PACK_SHRINK);
  column->pack_start(*bottom, Gtk::PACK_SHRINK);

  card->add(*column);
  ui::nameControl(*card, summary.planName + ", " + details);
  // What the card draws, read after its name.
  std::string drawn = since + " " + _formatDate(summary.date) + ", " + devices;
  if (!stations.empty()) drawn += ", " + stations;
  drawn += ", " + streamers;
  if (auto acc = card->get_accessible()) acc->set_description(drawn);
  // The id is copied into the handler: summary refers to a temporary of _buildSubscriptionCard
  // that is gone long before a click.
  card->signal_clicked().connect([this, id = summary.id] { showSubscriptionDetails(id); });
  return card;
}

// ---- the details view ----

Gtk::Widget* UserPageContentState::_buildSubscriptionDetailsDesktopLayout() { return _buildSubscriptionDetails(false); }
Gtk::Widget* UserPageContentState::_buildSubscriptionDetailsMobileLayout() { return _buildSubscriptionDetails(true); }

// Serves both layouts: compact only adds a class to the title and a gap of 40 pixels at the end.
// Which cards appear is left to _visiblePlans, so a selection that has vanished falls back to the
// full list.
Gtk::Widget* UserPageContentState::_buildSubscriptionDetails(bool compact) {
  auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  view->set_name("subscription-details");
  auto* back = Gtk::manage(new Gtk::Button());
  back->get_style_context()->add_class(ui::kClassTextButton);
  back->set_halign(Gtk::ALIGN_START);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->pack_start(*ui::themeIcon("go-previous-symbolic", 16, "sv-account-icon-brand"), Gtk::PACK_SHRINK);
  const std::string goBack = AppTranslations::t("UserPage.goBack");
  row->pack_start(*ui::makeLabel(goBack, "sv-account-back-text", account::wrapped()), Gtk::PACK_SHRINK);
  back->add(*row);
  ui::nameControl(*back, goBack);
  back->signal_clicked().connect([this] {
    // Both members change in one setState. Clearing the selection on its own would make the open
    // view list every plan for a moment before it closes.
    setState([this] {
      _selectedSubscriptionId.reset();
      _detailsShown = false;
    });
  });
  view->pack_start(*back, Gtk::PACK_SHRINK);
  view->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.selectedPlan"),
                                  compact ? "sv-account-details-title sv-account-compact" : "sv-account-details-title",
                                  account::wrapped()),
                   Gtk::PACK_SHRINK);
  for (std::size_t index : _visiblePlans()) view->pack_start(*_buildPlanCard(index), Gtk::PACK_SHRINK);
  if (compact) {
    auto* bottom = Gtk::manage(new Gtk::Box());
    bottom->set_size_request(-1, 40);
    view->pack_start(*bottom, Gtk::PACK_SHRINK);
  }
  return view;
}

// The index must lie within _plans, as those from _visiblePlans do. The reference is good only
// while the card is being built: a reload replaces the vector, so the handlers below copy the id
// and number they need.
Gtk::Widget* UserPageContentState::_buildPlanCard(std::size_t index) {
  const billing::OldSubscriptionPlan& plan = _plans[index];
  auto* card = account::whiteCard();
  card->set_name("plan-card");

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  header->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.plan") + " " + std::to_string(plan.number),
                                    "sv-account-plan-heading", account::wrapped()),
                     Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.subscriptionFrom") + " " + _formatDate(plan.date),
                                    "sv-account-plan-since", account::wrapped(1)),
                     Gtk::PACK_SHRINK);
  card->pack_start(*header, Gtk::PACK_SHRINK);
  card->pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);

  // The period switch only changes what is shown; the next load restores it.
  auto* period = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  // The period in force stands out.
  const char* inForce = "sv-account-period sv-account-in-force";
  const char* other = "sv-account-period";
  period->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.monthlyPayment"), plan.annual ? other : inForce, account::wrapped()),
      Gtk::PACK_SHRINK);
  // Plans repeat their controls: each is found again by its own plan, the
  // subscription's id (its number is its place, which changes when one
  // before it goes); the rare id that repeats is told apart by its turn.
  int turn = 0;
  // Only earlier plans with the same id are counted: for the ids a, b, a the last card gets turn 1
  // and the key plan-a#1. Counting over all of _plans and not just the visible ones keeps a card's
  // key the same whether or not a selection narrows the view.
  for (std::size_t i = 0; i < index; ++i)
    if (_plans[i].subscriptionId == plan.subscriptionId) ++turn;
  const std::string planKey = "plan-" + plan.subscriptionId + "#" + std::to_string(turn);
  auto* annual = Gtk::manage(new Gtk::Switch());
  ui::setFocusKey(*annual, planKey + "-annual");
  // Set before the handler is connected. The other way round, an annual plan would fire the
  // handler here and call setState in the middle of a build.
  annual->set_active(plan.annual);
  annual->set_valign(Gtk::ALIGN_CENTER);
  ui::nameControl(*annual, AppTranslations::t("UserPage.annualPayment"));
  // The plan is looked up again at the time of the switch, by id and number together, because the
  // id alone would also change a second card that shares it. If a reload has removed the plan,
  // nothing matches and nothing changes.
  annual->property_active().signal_changed().connect([this, annual, id = plan.subscriptionId, number = plan.number] {
    const bool on = annual->get_active();
    setState([&] {
      for (auto& p : _plans)
        if (p.subscriptionId == id && p.number == number) p.annual = on;
    });
  });
  period->pack_start(*annual, Gtk::PACK_SHRINK);
  period->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.annualPayment"), plan.annual ? inForce : other, account::wrapped()),
      Gtk::PACK_SHRINK);
  card->pack_start(*period, Gtk::PACK_SHRINK);
  card->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.moreSavings"), "sv-account-plan-hint", account::wrapped()),
      Gtk::PACK_SHRINK);

  card->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.basicPlan"), "sv-account-plan-heading", account::wrapped()),
      Gtk::PACK_SHRINK);
  for (const billing::Device& device : plan.devices)
    card->pack_start(*ui::makeLabel(std::to_string(device.quantity) + " " + device.name, "", account::wrapped()),
                     Gtk::PACK_SHRINK);
  if (plan.radioStation) {
    card->pack_start(*ui::makeLabel(plan.radioStation->title, "sv-account-plan-station", account::wrapped()),
                     Gtk::PACK_SHRINK);
    card->pack_start(*ui::makeLabel(plan.radioStation->text, "", account::wrapped()), Gtk::PACK_SHRINK);
  } else {
    auto* space = Gtk::manage(new Gtk::Box());
    space->set_size_request(-1, 8);
    card->pack_start(*space, Gtk::PACK_SHRINK);
  }
  card->pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);

  // The first subscription with the plan's id gives the amount; without a match it stays empty and
  // is shown as zero. The amount itself does not change with the period switch: planAmountText
  // works out the yearly figure from plan.annual at each build.
  std::optional<std::int64_t> amount;
  if (_subscriptionsResponse)
    for (const billing::Subscription& s : _subscriptionsResponse->subscriptions)
      if (s.id == plan.subscriptionId) {
        amount = s.totalAmount;
        break;
      }
  auto* pay = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  pay->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.amountToPay"), "sv-account-plan-amount-label", account::wrapped()),
      Gtk::PACK_EXPAND_WIDGET);
  auto* price =
      ui::makeLabel(billing::planAmountText(amount, plan.annual), "sv-account-plan-amount", account::wrapped(1));
  price->set_name("plan-amount");
  pay->pack_start(*price, Gtk::PACK_SHRINK);
  card->pack_start(*pay, Gtk::PACK_SHRINK);

  auto* last = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  last->pack_start(*ui::themeIcon("emblem-ok-symbolic", 18, "sv-account-icon-green"), Gtk::PACK_SHRINK);
  last->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.lastPayment") + " " + _formatDate(plan.date),
                                  "sv-account-plan-last-payment", account::wrapped()),
                   Gtk::PACK_SHRINK);
  card->pack_start(*last, Gtk::PACK_SHRINK);

  // The click handler cannot wait for the dialog, so it spawns the cancellation as a task and
  // returns. That task gets its own copy of the id, which holds even if a reload replaces the
  // plans while the question is open.
  card->pack_start(
      *Gtk::manage(new SubscriptionRenewalDetails(
          plan.renewalDate, plan.renewalStopped,
          [this, id = plan.subscriptionId] { spawn(_handleCancelSubscription(id), "account: cancel subscription"); },
          planKey + "-cancel", plan.number)),
      Gtk::PACK_SHRINK);
  return card;
}

// ---- cancelling ----

Task<void> UserPageContentState::_handleCancelSubscription(std::string subscriptionId) {
  // This task only asks the question; the request to cancel starts in onConfirm. The id is taken
  // by value because a reference parameter of a coroutine could dangle once it has been suspended.
  CustomConfirmationOptions options;
  options.confirmButtonTone = ui::Tone::error;
  options.highlightTone = ui::Tone::error;
  options.highlightText = AppTranslations::t("UserPage.cancelSubscriptionHighlight");
  options.widthFactor = 0.45;
  // Shows the "General.cancel" button beside the confirmation.
  options.onCancel = [] {};
  // A paid plan ends here: Enter pressed by habit must not confirm.
  options.destructive = true;
  // Everything the dialog takes is named first: temporaries in an awaited
  // call are destroyed twice by this compiler.
  const std::string confirm = AppTranslations::t("UserPage.yesCancelSubscription");
  const std::string message = AppTranslations::t("UserPage.cancelSubscriptionConfirm");
  const std::string title = AppTranslations::t("UserPage.cancelSubscriptionTitle");
  // The answer may come after the page has gone. The token is tested first, since mounted() is a
  // member call and must not be made on a destroyed state.
  std::function<void()> onConfirm = [this, alive = aliveToken(), subscriptionId] {
    if (isAlive(alive) && mounted())
      ui::runUserAction("subscription cancel " + subscriptionId, _cancelConfirmedSubscription(subscriptionId));
  };
  co_await ConfirmationPopupUtils::showCustomConfirmation(context(), "process-stop-symbolic", confirm,
                                                          std::move(onConfirm), message, title, std::move(options));
}

Task<void> UserPageContentState::_cancelConfirmedSubscription(std::string subscriptionId) {
  // Taken before the wait: afterwards the state may no longer exist, and these two locals are all
  // that is needed to report the result and to find that out.
  const AliveToken alive = aliveToken();
  const ui::PageContext ctx = context();
  _setBusy(true, "UserPage.cancellingSubscription");
  const bool cancelled = co_await cancelSubscription(subscriptionId);
  // The result is announced before the test below, so someone who has left the page still learns
  // whether the plan was cancelled. Without a snack bar host the message is passed over.
  if (auto* bars = ui::shownPage(ctx).snackBars())
    bars->show(ui::SnackBarSpec{AppTranslations::t(cancelled ? "UserPage.subscriptionCancelledSuccess"
                                                             : "UserPage.subscriptionCancelledFailed"),
                                cancelled ? ui::Tone::success : ui::Tone::error});
  // Members are used from here on, so the task ends if the state was destroyed or unmounted during
  // the request.
  if (!isAlive(alive) || !mounted()) co_return;
  _setBusy(false);
  // After a failed request the view stays as it was, with its plans still listed and no reload.
  if (!cancelled) co_return;
  // What is left of the plans belongs to the view.
  spawn(
      [](UserPageContentState* self) -> Task<void> {
        // The lambda captures nothing and takes the state as a parameter. Parameters of a
        // coroutine are kept in its frame, while captures would be lost with the lambda object at
        // the end of the spawn statement, before the load is done.
        Task<void> load = self->_loadSubscriptions();
        co_await load;
        // Without plans the details view would be a title with no cards, so it closes and the
        // layout returns. This also covers a reload that failed, as that clears the plans too.
        if (self->mounted() && self->_plans.empty()) self->setState([self] { self->_detailsShown = false; });
      }(this),
      "account: cancel subscription");
}

// ---- live updates ----

Task<void> UserPageContentState::_initWebSocket() {
  // Not a coroutine itself: it hands on the task of listenToLiveUpdates, so awaiting or spawning
  // the result acts on that task directly. The handler refers to this state, which is why the
  // alive token goes along.
  return listenToLiveUpdates(aliveToken(), &_wsSubscription,
                             [this](const nlohmann::json& message) { _handleWsEvent(message); });
}

// A message leads to a reload only if the page is mounted, the message is a JSON object that
// announces an order update, and its targets name subscriptions or orders. The object test comes
// first because the service functions read the message after it.
void UserPageContentState::_handleWsEvent(const nlohmann::json& message) {
  if (!mounted() || !message.is_object()) return;
  if (!WebSocketService::announcesOrderUpdate(message)) return;
  const RefreshTargets targets = WebSocketService::getRefreshTargets(message);
  if (!targets.contains("subscriptions") && !targets.contains("orders")) return;
  // A new timer takes the place of the one still waiting, so each message starts the delay again:
  // messages at 0, 100 and 200 ms lead to one load at 450 ms. The token is tested when the timer
  // fires, as the state may be gone by then.
  _wsDebounce = Timer::oneShot(kOrderUpdateDebounceMs, [this, alive = aliveToken()] {
    if (isAlive(alive) && mounted()) spawn(_loadSubscriptions(), "account: order updated");
  });
}

// ---- another plan ----

Task<void> UserPageContentState::_addAnotherPlan() {
  // The stored email goes along to the pricing page; if there is none, an empty text is passed.
  std::optional<std::string> email = co_await Storage::getFromStorage("email");
  // While the email is read, the user may have left this page or opened another over it. Pushing
  // then would put the pricing page on top of something else.
  if (!mounted() || !context().isShown()) co_return;
  if (auto* nav = navigator()) nav->push(std::make_unique<PricingConfigurationPage>(23, email.value_or("")));
}

}  // namespace sv
