// The checkout screen's state: the order it shows, reading it again, the
// providers, creating the order and the page frame. The two sections and
// the payment starts are in pricing_summary_sections.cpp.
#include "pages/pricing_summary_page.hpp"

#include <exception>
#include <utility>

#include "app/calling_page.hpp"
#include "app/navigation.hpp"
#include "models/pricing_summary_model.hpp"
#include "pages/pricing_summary_parts.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/live_updates.hpp"
#include "services/transactions.hpp"
#include "services/websocket.hpp"
#include "translations/translation.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/payment_provider_controls.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/snack_bar_shower.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {

using summary::Json;

std::unique_ptr<ui::State> PricingSummaryPage::createState() { return std::make_unique<PricingSummaryPageState>(); }

// Runs before the first build. A new order gets its figures at once from what the page was opened
// with; an existing one starts empty and is filled by the read spawned here. The providers are
// loaded in both cases.
void PricingSummaryPageState::initState() {
  // The sizes are needed before the first allocation arrives, since the first build already
  // chooses its layout by _width.
  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
  // The callback holds the page itself, so the subscription has to end with the page; dispose()
  // resets it.
  _lifecycleSubscription =
      ui::Lifecycle::instance().subscribe([this](ui::AppLifecycleState state) { didChangeAppLifecycleState(state); });
  spawn(_initWebSocket(), "pricing summary: live updates");
  if (!widget().isExistingOrderMode()) {
    _displayAsAnnual = widget().isAnnual;
    // Sets the knob at its end without a slide, so the switch is drawn in the right place from the
    // first frame.
    _knob.setValue(_displayAsAnnual ? 1.0 : 0.0);
    _recalculatePricing();
  } else {
    // The id is known before the order is read, so a live update that arrives meanwhile is already
    // recognised as this order's.
    _masterOrderId = widget().existingOrderId;
    _displayAsAnnual = false;
    _displayCennik = {};
    spawn(_loadExistingOrder(*widget().existingOrderId), "pricing summary: open order");
  }
  spawn(_loadPaymentProviders(), "pricing summary: providers");

  _switchDrawing.set_size_request(80, 40);
  // The drawing depends on the knob's position alone and not on the toggle's state, which lets it
  // slide after the toggle has already changed.
  _switchDrawing.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    summary::drawSwitch(cr, _knob.curved(), ui::palette::kBrand);
    return true;
  });
  _annualSwitch.set_relief(Gtk::RELIEF_NONE);
  _annualSwitch.set_name("annual-switch");
  _annualSwitch.get_style_context()->add_class("sv-order-switch");
  _annualSwitch.add(_switchDrawing);
  // The page's flag leads; each tree sets the toggle to it, which is not a
  // press.
  own(_annualSwitch.signal_toggled().connect([this] {
    // build code that sets the toggle to the flag ends here, as the two then agree. Only a real
    // change goes on to flip the flag, reprice and start the slide.
    if (_annualSwitch.get_active() == _displayAsAnnual) return;
    setState([this] {
      _displayAsAnnual = !_displayAsAnnual;
      _recalculatePricing();
    });
    if (_displayAsAnnual)
      _knob.forward();
    else
      _knob.reverse();
  }));
  _knob.attach(_switchDrawing);
  // A tick of the animation redraws the switch alone; the page is not rebuilt while the knob
  // moves.
  _knob.onTick = [this](double) { _switchDrawing.queue_draw(); };
}

void PricingSummaryPageState::dispose() {
  // An order made less than kStandardBarMs ago may not have been noticed on this page's banner.
  // The idle callback runs when the page is gone, so it holds copies of the context and the id,
  // and _tellOrderPending() has to stay callable without a page object.
  if (_orderAnswered && clock().monotonicMs() - _orderAnswered->atMs < ui::kStandardBarMs) {
    // After the page's end, once the page the user went to is on top.
    Glib::signal_idle().connect_once(
        [context = context(), id = _orderAnswered->orderId] { _tellOrderPending(context, id); });
  }
  // What follows stops the sources that call back into the page: keys, lifecycle, both timers,
  // live updates and the knob. One left running would reach an object that no longer exists.
  _backKeys.stop();
  _lifecycleSubscription.reset();
  _refreshTimer.cancel();
  _resumeTimer.cancel();
  _wsSubscription.reset();
  _knob.stop();
  _knob.detach();
}

// ---------------------------------------------------------------------------
// Figures

void PricingSummaryPageState::_recalculatePricing() {
  // An existing order's prices come from its record, so there is nothing to compose from the
  // page's own price rules.
  if (widget().isExistingOrderMode()) return;
  // Worked out from the rules the page was given and not from the last result, so switching the
  // period back and forth does not pile one change on another.
  _displayCennik = summary::displayRules(widget().cennik, widget().pricingData, _displayAsAnnual);
}

// For an existing order these are the totals of an empty list, and callers look at the record
// instead. For a new one they follow the period now shown.
OrderedMap<Grosze> PricingSummaryPageState::calculateDisplayPricing() const {
  if (widget().isExistingOrderMode()) return summary::displayTotals({}, {}, std::nullopt, false);
  return summary::displayTotals(widget().items, _displayCennik, widget().pricingData, _displayAsAnnual);
}

// The period sent is the one shown when this is called, which may differ from the one the page was
// opened with. An existing order has nothing to create and gives an empty object.
Json PricingSummaryPageState::_buildOrderConfiguration() const {
  if (widget().isExistingOrderMode()) return Json::object();
  return summary::createOrderBody(widget().items, _displayAsAnnual);
}

// An existing order gives the devices in its record, or an empty configuration until that is read.
// A new one is composed from the page's items, and stays so after it has been created.
DeviceOrderConfiguration PricingSummaryPageState::_installationData() const {
  if (widget().isExistingOrderMode())
    return _order ? summary::recordedOrderDevices(*_order) : DeviceOrderConfiguration{};
  return summary::newOrderDevices(widget().items, widget().cennik, widget().totalPricing);
}

// Once the backend's record is there, it says which parts the order has;
// before, the composed amounts do.
bool PricingSummaryPageState::_hasSubscription() const {
  if (_order) return summary::partItems(*_order, "subscriptions") != nullptr;
  if (widget().isExistingOrderMode()) return false;
  // The result of find() is used without a test, so displayTotals() has to supply this key even
  // when the amount is 0. The installation's test below relies on its own key in the same way.
  return *calculateDisplayPricing().find("monthlyGross") > 0;
}

bool PricingSummaryPageState::_hasInstallation() const {
  if (_order) return summary::partItems(*_order, "devices") != nullptr;
  if (widget().isExistingOrderMode()) return false;
  return *calculateDisplayPricing().find("installationGross") > 0;
}

// Also false between the creation of an order and the first reading of its record, when
// _orderCreated is set but _order is still empty.
bool PricingSummaryPageState::_areBothPaymentsDone() const {
  // Nothing counts as paid before the record says so.
  if (!_orderCreated || !_order) return false;
  // A part the order lacks counts as done. An order of a subscription alone is complete once that
  // is paid, whatever the devices' status holds.
  const bool subscriptionDone = !_hasSubscription() || summary::isPaidStatus(_subscriptionStatus);
  const bool devicesDone = !_hasInstallation() || summary::isPaidStatus(_devicesStatus);
  return subscriptionDone && devicesDone;
}

// A failure outweighs a payment: with the subscription paid and the devices failed the text says
// failed. A status counts only if the order has that part. Without a record the text is empty.
std::string PricingSummaryPageState::_getOrderStatusText() const {
  if (!_order) return {};
  if ((_hasSubscription() && _subscriptionStatus == "failed") || (_hasInstallation() && _devicesStatus == "failed"))
    return AppTranslations::t("PricingPage.statusFailed");
  if (_areBothPaymentsDone()) return AppTranslations::t("PricingPage.statusPaid");
  // The id is taken from the record itself; if it is missing or cannot be read as text, the
  // pending message is made with an empty one.
  auto it = _order->find("master_order_id");
  const std::string id = it != _order->end() ? summary::idText(*it).value_or("") : "";
  return AppTranslations::t(PricingPageText::orderPending(id));
}

// ---------------------------------------------------------------------------
// Providers

bool PricingSummaryPageState::_canCreateOrder() const {
  // Creation needs the loaded list, an available provider and Stripe as the choice. With another
  // provider chosen the confirm button stays off and _confirmOrder() returns at once.
  return !_loadingProviders && _paymentProviders.isAvailable() && _selectedProvider == PaymentProviderId::stripe;
}

// The record comes first, because an order keeps the provider it was made with. Before there is
// one, the chosen provider counts if it is on offer. The last line gives callers a value when
// neither applies, such as before the list has loaded.
PaymentProvider PricingSummaryPageState::_paymentProvider() const {
  if (_order) return PaymentProvider::fromOrder(*_order);
  if (_selectedProvider)
    if (const PaymentProvider* offered = _paymentProviders.providerFor(*_selectedProvider)) return *offered;
  return PaymentProvider{PaymentProviderId::stripe, false};
}

// Needs the record and not just an order id, so payment stays closed in the moments after the
// creation until the order has been read.
bool PricingSummaryPageState::_canStartPayment() const {
  return !_loadingProviders && _order && _paymentProviders.supports(_paymentProvider());
}

bool PricingSummaryPageState::_canPaySubscription() const {
  // Both payment tests share the provider's condition and differ in the status, so one part can
  // still be paid when the other is already settled.
  return _canStartPayment() && isUnsettledPaymentStatus(_subscriptionStatus);
}

bool PricingSummaryPageState::_canPayDevices() const {
  return _canStartPayment() && isUnsettledPaymentStatus(_devicesStatus);
}

// Used for the first load and for trying again. Acceptance of the terms is cleared before the
// request and once more with the reply, so a tick made during the wait does not carry over to the
// provider that arrives.
Task<void> PricingSummaryPageState::_loadPaymentProviders() {
  setState([this] {
    _loadingProviders = true;
    _termsAccepted = false;
  });
  PaymentProviders loaded = co_await loadConfiguredPaymentProviders();
  // The page can end during the wait, and its state must not be changed after that.
  if (!mounted()) co_return;
  setState([&] {
    _paymentProviders = std::move(loaded);
    // The default is taken only while no order exists. Once there is one, its record has set the
    // provider, and a late list must not replace it.
    if (!widget().isExistingOrderMode() && !_orderCreated) _selectedProvider = _paymentProviders.defaultProvider;
    _termsAccepted = false;
    _loadingProviders = false;
  });
}

// Payment needs both the record and the provider list, and either can be what is lacking, so both
// are asked for again. Without an id there is no order to read.
void PricingSummaryPageState::_retryAvailability() {
  if (_masterOrderId && !_masterOrderId->empty()) spawn(_refreshQuietly(), "pricing summary: read order");
  spawn(_loadPaymentProviders(), "pricing summary: providers");
}

// ---------------------------------------------------------------------------
// The order

Task<bool> PricingSummaryPageState::_refreshOrderState(bool showErrors, std::optional<std::string> orderId) {
  // An id given by the caller goes before the page's own; with neither, or an empty one, nothing
  // is requested and the answer is false.
  const std::optional<std::string> id = orderId ? orderId : _masterOrderId;
  if (!id || id->empty()) co_return false;
  // The user's actions read here after their request, and they may outlive
  // the page.
  const AliveToken alive = aliveToken();
  Task<std::optional<Json>> reading = getOrder(callingPage(context()), *id, showErrors);
  std::optional<Json> reply = co_await reading;
  // A reply without an order object is no record, whatever "success" says.
  const bool read = reply && reply->is_object() && reply->value("success", Json()) == Json(true) &&
                    reply->contains("order") && (*reply)["order"].is_object();
  // The token is tested first, because mounted() may be called only on a page that still exists.
  // The result still tells whether the record was read, even when there is no page left to show it
  // on.
  if (!isAlive(alive) || !mounted() || !read) co_return read;
  setState([&] { _applyOrderState((*reply)["order"]); });
  co_return true;
}

// For readings the user did not ask for: errors are not shown and the result is dropped, so a
// failed one leaves the last record in place.
Task<void> PricingSummaryPageState::_refreshQuietly() { co_await _refreshOrderState(false); }

// Takes provider, statuses and id from one record in one step, so they do not mix two readings. It
// is called inside setState(), which the caller has to see to.
void PricingSummaryPageState::_applyOrderState(const Json& order) {
  _order = order;
  _orderCreated = true;
  // A record without a readable id leaves the known one alone; live updates and later readings
  // depend on it.
  if (auto it = order.find("master_order_id"); it != order.end())
    if (auto id = summary::idText(*it)) _masterOrderId = *id;
  // This replaces a choice the user made on the page. A record without the field is passed on as a
  // null value.
  _selectedProvider =
      paymentProviderIdFromStoredValue(order.contains("payment_provider") ? order["payment_provider"] : Json());
  // The two parts are paid separately, so each has a status of its own, and the pay buttons and
  // the banner go by these.
  _subscriptionStatus = summary::partStatus(order, "subscriptions");
  _devicesStatus = summary::partStatus(order, "devices");
}

// The id is taken by value because the coroutine goes on after the caller's expression has ended,
// when a reference could point nowhere.
Task<void> PricingSummaryPageState::_loadExistingOrder(std::string orderId) {
  setState([this] { _loadingOrder = true; });
  const bool ok = co_await _refreshOrderState(true, orderId);
  if (!mounted()) co_return;
  setState([this] { _loadingOrder = false; });
  if (ok) {
    // Opened while the order was read, the page had no control to take the
    // keyboard: it comes to the content now, unless the user has put it
    // somewhere meanwhile.
    Gtk::Window* win = context().isShown() ? window() : nullptr;
    // The focus moves only if the page is on screen and its window has none; otherwise it would be
    // taken from where the user is working.
    if (win && !win->get_focus()) moveFocusTo(kBackKey);
    co_return;
  }
  _showError("Failed to load order. Please try again.");
  // Nothing here can be used without the order: the page leaves even when
  // another page covers it, and takes only its own route with it.
  if (auto* nav = navigator()) nav->remove(context());
}

// Creates the order once, then shows it and reads its record. It goes on after the page is left,
// so each step after the wait either uses local copies or first tests that the page still exists.
Task<void> PricingSummaryPageState::_confirmOrder() {
  // These conditions are tested here as well as on the button, so a second press while the first
  // request runs sends no second order.
  if (widget().isExistingOrderMode() || _orderCreated || _creatingOrder || !_canCreateOrder() || !_termsAccepted)
    co_return;
  // The backend has usually made the order by the time a slow answer comes:
  // leaving meanwhile cuts nothing off, and the page is touched only while
  // it is alive.
  const AliveToken alive = aliveToken();
  // A copy, because context() is a member and cannot be called once the page is gone, while the
  // messages below still need the context.
  const ui::PageContext ctx = context();
  auto pageMounted = [&] { return isAlive(alive) && mounted(); };
  setState([this] { _creatingOrder = true; });
  Json body = _buildOrderConfiguration();
  // Shared between this coroutine and the error callback, which may be kept by the call and so
  // must not point into a local variable. It becomes true once the request has shown an error of
  // its own.
  auto told = std::make_shared<bool>(false);
  const CallingPage calls = _callsTellingShownPage(ctx, told);
  Task<std::optional<std::string>> creating = createOrder(calls, std::move(body), *_selectedProvider);
  const std::optional<std::string> id = co_await creating;
  if (!id) {
    // Clearing the flag gives the confirm button back, so the user can try again with the same
    // choices.
    if (pageMounted()) setState([this] { _creatingOrder = false; });
    // The creation has said why itself (no credentials): a second bar
    // would only hide the reason.
    if (!*told) calls.error(AppTranslations::t("PricingPage.failedToCreateOrder"));
    co_return;
  }
  // Gone, the order waits on the account page's pending orders; covered,
  // the page beneath shows it once it is back on top.
  if (!ctx.isShown()) _tellOrderPending(ctx, *id);
  if (!pageMounted()) co_return;
  // Shown, the banner tells it; a page left before a bar's reading time
  // tells it where the user goes (dispose).
  if (ctx.isShown()) _orderAnswered = OrderAnswer{*id, clock().monotonicMs()};
  // The keyboard was on the confirm button, parked while it was busy:
  // the button is gone with the composing, so it goes to the news that
  // replaces it, unless the user has gone elsewhere.
  Gtk::Window* win = ctx.isShown() ? context().window() : nullptr;
  Gtk::Widget* focus = win ? win->get_focus() : nullptr;
  // Has to be worked out before setState() below, since the rebuild drops the confirm button and
  // with it the answer. No focus at all counts as here too, as a button that is switched off can
  // lose it.
  const bool keyboardHere = win && (!focus || focus->get_name() == "confirm-plan");
  setState([&] {
    _creatingOrder = false;
    _orderCreated = true;
    // From now on live updates for this order are recognised, and returning to the window reads it
    // again.
    _masterOrderId = *id;
  });
  // Comes after setState(), because the banner is built only once _orderCreated is set.
  if (keyboardHere) moveFocusTo(kOrderBannerKey);
  // Fetches the record that the statuses and the pay buttons need. If this fails no error is
  // shown; the order stands and the banner keeps its general text.
  Task<bool> reading = _refreshOrderState(false);
  co_await reading;
}

CallingPage PricingSummaryPageState::_callsTellingShownPage(const ui::PageContext& context,
                                                            std::shared_ptr<bool> told) {
  CallingPage page = callingPage(context);
  // The page on screen is looked up when the error occurs and not when the request starts, so the
  // bar appears where the user has gone meanwhile.
  page.showError = [context, told](std::string text) {
    *told = true;
    showPageBar(ui::shownPage(context), text, ui::Tone::error);
  };
  return page;
}

void PricingSummaryPageState::_tellOrderPending(const ui::PageContext& context, const std::string& orderId) {
  showPageBar(ui::shownPage(context), AppTranslations::t(PricingPageText::orderPending(orderId)), ui::Tone::brand);
}

// ---------------------------------------------------------------------------
// Live updates and the way back to the window

Task<void> PricingSummaryPageState::_initWebSocket() {
  // The subscription is stored in the page's member through its address, which lets dispose() end
  // it. The token goes along because the page may be gone before the connection is ready.
  return listenToLiveUpdates(aliveToken(), &_wsSubscription,
                             [this](const nlohmann::json& message) { _handleWsEvent(message); });
}

// A message serves only as a signal: it has to announce an order update and carry this order's id.
// No status is taken from it; the record is read again instead.
void PricingSummaryPageState::_handleWsEvent(const nlohmann::json& message) {
  if (!mounted() || !message.is_object()) return;
  if (!WebSocketService::announcesOrderUpdate(message)) return;
  auto it = message.find("master_order_id");
  if (it == message.end()) return;
  // Both ids are compared as text, so the message's id goes through the same conversion as the
  // record's.
  const std::optional<std::string> id = summary::idText(Json(*it));
  if (!id || !_masterOrderId || *id != *_masterOrderId) return;
  // A new message puts a fresh timer in place of the waiting one, so several in quick succession
  // end in one reading, kOrderUpdateDebounceMs after the last.
  _refreshTimer = Timer::oneShot(kOrderUpdateDebounceMs, [this, alive = aliveToken()] {
    if (!isAlive(alive) || !mounted()) return;
    spawn(_refreshQuietly(), "pricing summary: order updated");
  });
}

// Coming back to the window reads the order again, which picks up a change made while the user was
// elsewhere. Other changes of state, and a page without an order yet, are passed over.
void PricingSummaryPageState::didChangeAppLifecycleState(ui::AppLifecycleState state) {
  if (!mounted() || state != ui::AppLifecycleState::resumed) return;
  if (!_masterOrderId || _masterOrderId->empty()) return;
  // A timer apart from the live updates' one, so that neither cancels the other's pending reading.
  _resumeTimer = Timer::oneShot(kResumeDebounceMs, [this, alive = aliveToken()] {
    if (!isAlive(alive) || !mounted()) return;
    spawn(_refreshQuietly(), "pricing summary: resumed");
  });
}

// ---------------------------------------------------------------------------
// The frame

void PricingSummaryPageState::_showError(const std::string& text) { showPageBar(context(), text, ui::Tone::error); }

void PricingSummaryPageState::_openTerms() {
  // The context is a parameter and not a capture. A coroutine keeps its parameters until it ends,
  // while captures would vanish with the temporary lambda at its first wait.
  sv::spawn(
      [](ui::PageContext context) -> Task<void> {
        co_await openURL(context, std::string(kProductWebsiteUrl) + "/regulamin/", "terms");
      }(context()),
      "pricing summary: terms");
}

bool PricingSummaryPageState::_isNarrow() const { return _width < kNarrowWindow; }

// Once there is an order, going back must not lead to composing it again, so the way leads to the
// dashboard, refreshed. Before that the page is simply taken off and the one beneath appears as it
// was.
void PricingSummaryPageState::_goBack() {
  if (_orderCreated || widget().isExistingOrderMode())
    goToDashboard(context(), DashboardRefresh::start);
  else if (auto* nav = navigator())
    nav->pop();
}

Gtk::Widget* PricingSummaryPageState::build() {
  // Escape and Alt+Left go where the back button goes; the loading view
  // has none.
  _backKeys.follow(context(), [this] {
    // Returning false leaves the key unhandled, so it does nothing here until the order is loaded
    // or the page has left by itself.
    if (_loadingOrder) return false;
    _goBack();
    return true;
  });
  // These point into the previous tree. They are cleared first and set again only by the builders
  // that run, so _showTermsTick() finds null for a button this tree does not have.
  _confirmButton = _paySubscriptionButton = _payDevicesButton = nullptr;
  auto* root = Gtk::manage(new Gtk::Overlay());
  root->set_name("pricing-summary-page");
  root->signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    if (mounted()) followAllocation(*this, allocation, _width, _height);
  });
  // The loading view ends here, without footer or language picker, and the three button pointers
  // stay null.
  if (_loadingOrder) {
    root->add(*_buildLoading());
    return root;
  }
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  page->get_style_context()->add_class("sv-order-page");
  ui::ScrollArea& scroller = scrollArea("summary");
  // Laid out for the width it has (the sections side by side from 1000 px):
  // that layout must not hold the window at its width while it narrows.
  scroller.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroller.setContent(*_buildContent());
  page->pack_start(scroller, Gtk::PACK_EXPAND_WIDGET);
  page->pack_end(*Gtk::manage(new FooterWidget(context())), Gtk::PACK_SHRINK);
  root->add(*page);

  // The picker is the page's own widget and moves from tree to tree, so a rebuild does not set it
  // up afresh.
  Gtk::Widget& languages = reuse(_languages.widget());
  languages.set_halign(Gtk::ALIGN_END);
  languages.set_valign(Gtk::ALIGN_START);
  languages.set_margin_top(5);
  languages.set_margin_end(5);
  root->add_overlay(languages);
  ui::setFloatingPart(languages);
  return root;
}

Gtk::Widget* PricingSummaryPageState::_buildLoading() {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* spinner = Gtk::manage(new Gtk::Spinner());
  spinner->set_size_request(20, 20);
  spinner->start();
  spinner->get_style_context()->add_class("sv-order-spinner");
  column->pack_start(*spinner, Gtk::PACK_SHRINK);
  auto* text = ui::makeLabel("Loading order...", "sv-order-lead");
  column->pack_start(*text, Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* PricingSummaryPageState::_buildContent() {
  const bool existing = widget().isExistingOrderMode();
  // The width may still be 0 before the first allocation; the floor of 1 keeps the figure
  // positive. The banner takes a fifth of it, so 1000 gives 200 px.
  const int contentWidth = std::max(_width, 1);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));

  auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
  banner->set_size_request(-1, contentWidth / 5);
  column->pack_start(*banner, Gtk::PACK_SHRINK);

  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  body->set_margin_start(20);
  body->set_margin_end(20);
  column->pack_start(*body, Gtk::PACK_SHRINK);

  auto* back = summary::pillButton(AppTranslations::t("PricingPage.backButton"), "go-previous-symbolic");
  back->set_margin_top(20);
  // The key lets _loadExistingOrder() find this button in the new tree and bring the keyboard to
  // it.
  ui::setFocusKey(*back, kBackKey);
  back->signal_clicked().connect([this] { _goBack(); });
  body->pack_start(*back, Gtk::PACK_SHRINK);

  auto* title =
      ui::makeLabel(AppTranslations::t(existing ? "PricingPage.completeYourOrder" : "PricingPage.summaryTitle"),
                    _isNarrow() ? "sv-order-heading" : "sv-order-summary-title", {.wrap = true, .centred = true});
  title->set_margin_top(20);
  body->pack_start(*title, Gtk::PACK_SHRINK);

  // Reading a record sets _orderCreated too, so an existing order also shows the banner once it is
  // loaded.
  if (_orderCreated) body->pack_start(*_buildOrderBanner(), Gtk::PACK_SHRINK);

  auto* sections = _buildSections();
  sections->set_margin_top(30);
  body->pack_start(*sections, Gtk::PACK_SHRINK);
  body->pack_start(*_buildProviderArea(), Gtk::PACK_SHRINK);
  body->pack_start(*_buildCheckoutTermsCheckbox(), Gtk::PACK_SHRINK);
  // The confirm button and the completion button exclude each other: the first needs an order not
  // yet made, the second one made and fully paid. In between neither is shown.
  if (!existing && !_orderCreated) body->pack_start(*_buildConfirmButton(), Gtk::PACK_SHRINK);
  if (_orderCreated && _areBothPaymentsDone()) body->pack_start(*_buildCompletionButton(), Gtk::PACK_SHRINK);
  auto* room = Gtk::manage(new Gtk::Box());
  room->set_size_request(-1, 100);
  body->pack_start(*room, Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* PricingSummaryPageState::_buildOrderBanner() {
  auto* banner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  banner->set_name("order-banner");
  banner->get_style_context()->add_class("sv-order-banner");
  banner->pack_start(*ui::themeIcon("emblem-ok-symbolic", 20, "sv-order-icon-green"), Gtk::PACK_SHRINK);
  // Between the creation and the first reading there is no status to report, so the text only
  // confirms the order.
  auto* text = ui::makeLabel(_order ? _getOrderStatusText() : AppTranslations::t("PricingPage.orderConfirmed"),
                             "sv-order-banner-text", summary::kStartText);
  text->set_name("order-status-text");
  banner->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  // Where the keyboard goes once the order exists: the news first, then
  // the payments below it.
  auto* place = summary::focusableText(*banner, Atk::ROLE_STATUSBAR, text->get_text());
  // The room above is the place's, so its ring goes round the banner.
  place->set_margin_top(20);
  ui::setFocusKey(*place, kOrderBannerKey);
  return place;
}

// Before an order exists the provider can be chosen here. Afterwards it is fixed, and the area
// shows its name with a notice if it is a sandbox or cannot take a payment.
Gtk::Widget* PricingSummaryPageState::_buildProviderArea() {
  auto* area = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  area->set_margin_top(10);
  area->set_margin_bottom(20);
  if (!widget().isExistingOrderMode() && !_orderCreated) {
    // Left empty while the order is being created, so the selector has no way to change the
    // provider the request was sent with.
    std::function<void(PaymentProviderId)> onChanged;
    if (!_creatingOrder)
      onChanged = [this](PaymentProviderId id) {
        setState([this, id] {
          _selectedProvider = id;
          // Acceptance holds for the provider it was given for, so choosing another means ticking
          // the box again.
          _termsAccepted = false;
        });
      };
    area->pack_start(*Gtk::manage(new PaymentProviderSelector(
                         _paymentProviders, _selectedProvider, std::move(onChanged),
                         [this] { spawn(_loadPaymentProviders(), "pricing summary: providers"); }, _loadingProviders)),
                     Gtk::PACK_SHRINK);
    return area;
  }
  const PaymentProvider provider = _paymentProvider();
  area->pack_start(*Gtk::manage(new PaymentProviderLabel(provider)), Gtk::PACK_SHRINK);
  if (provider.sandbox) {
    auto* notice = ui::makeLabel(AppTranslations::t("payments.sandboxNotice"), "sv-order-detail", summary::kStartText);
    area->pack_start(*notice, Gtk::PACK_SHRINK);
  }
  // Also true while the providers load, when the notice stands without its retry action. With
  // everything paid nothing needs to start, and the notice is left out.
  if (!_canStartPayment() && !_areBothPaymentsDone()) {
    std::function<void()> retry;
    if (!_loadingProviders) retry = [this] { _retryAvailability(); };
    area->pack_start(*Gtk::manage(new PaymentAvailabilityNotice(provider.id == PaymentProviderId::p24, retry)),
                     Gtk::PACK_SHRINK);
  }
  return area;
}

Gtk::Widget* PricingSummaryPageState::_buildCheckoutTermsCheckbox() {
  // One box for the page's life: a tick rebuilds the page around it, and
  // the focused check box stays where it is.
  if (!_terms) {
    _terms = std::make_unique<PaymentProviderTerms>(
        _paymentProvider().id, _termsAccepted,
        [this](bool accepted) {
          // A tick does not go through setState(): the box and the buttons that depend on it are
          // changed in place. The flag has to be set first, because _showTermsTick() reads it.
          _termsAccepted = accepted;
          _terms->update(_paymentProvider().id, accepted);
          _showTermsTick();
        },
        [this] { _openTerms(); });
    _terms->set_margin_bottom(20);
  } else {
    // Brings the box in line with changes made elsewhere, such as another provider or an
    // acceptance cleared by a new load.
    _terms->update(_paymentProvider().id, _termsAccepted);
  }
  return &reuse(*_terms);
}

// _showTermsTick() and _buildConfirmButton() both ask here, so a tick in place and a full rebuild
// give the same button.
bool PricingSummaryPageState::_confirmEnabled() const { return _termsAccepted && !_creatingOrder && _canCreateOrder(); }

// Repeats for the standing buttons what their builders decided. A new condition on the terms has
// to be added in both places, or the button would be right only after the next rebuild.
void PricingSummaryPageState::_showTermsTick() {
  const bool existing = widget().isExistingOrderMode();
  if (_confirmButton) {
    _confirmButton->set_sensitive(_confirmEnabled());
    ui::switchClass(*_confirmButton, !_confirmEnabled(), "sv-order-round-off");
  }
  if (_paySubscriptionButton) {
    // Whether the button can be pressed and how it looks are two separate tests, so it can accept
    // a press while it still has the look of one switched off.
    _paySubscriptionButton->set_sensitive(_subscriptionPayActs());
    ui::switchClass(*_paySubscriptionButton, !_subscriptionPayReady(existing), "sv-order-round-off");
  }
  if (_payDevicesButton) _payDevicesButton->set_sensitive(_devicesPayActs(existing));
}

Gtk::Widget* PricingSummaryPageState::_buildConfirmButton() {
  const bool enabled = _confirmEnabled();
  auto* button = summary::roundButton(
      AppTranslations::t("PricingPage.confirmPlan"), 60,
      enabled ? "sv-order-summary-confirm" : "sv-order-summary-confirm sv-order-round-off", _creatingOrder);
  // _confirmOrder() knows the focused button by this name when it decides whether to move the
  // keyboard, so the two have to stay the same.
  button->set_name("confirm-plan");
  button->set_sensitive(enabled);
  // The button belongs to the tree; this pointer only lets a tick reach it and is cleared at the
  // start of the next build.
  _confirmButton = button;
  button->signal_clicked().connect([this] { ui::runUserAction(kCreateOrderKey, _confirmOrder()); });
  return button;
}

Gtk::Widget* PricingSummaryPageState::_buildCompletionButton() {
  auto* button = summary::roundButton("Complete - Go to Dashboard", 60, "sv-order-summary-confirm sv-order-complete",
                                      false, "emblem-ok-symbolic");
  button->set_name("complete-order");
  button->set_margin_top(20);
  // Leads to the dashboard with a refresh, as _goBack() does once there is an order, but also
  // passes a target for where to arrive.
  button->signal_clicked().connect([this] {
    goToDashboard(context(), DashboardRefresh::start, LoadingTarget{std::nullopt, 4});
  });
  return button;
}

}  // namespace sv
