/*
 * Turns the backend's reply about unpaid orders into a foldable panel of cards and runs the
 * payments and cancellations started from it. Opening the panel, the refresh and retry buttons, a
 * closed payment page, a successful cancellation and a settled burst of live updates all lead to
 * _loadPendingOrders, which stores the providers and the reply together. build() then draws from
 * that stored state alone, going from the list to order cards to their parts. The payment and
 * cancel handlers mark their order busy in a map that the next build reads, and they hold an alive
 * token and the page context because their work may outlast the panel. The JSON helpers answer a
 * missing or wrongly typed member with null, none or a fallback, so an oddly shaped reply still
 * gives a drawable card.
 */
#include "widgets/pending_orders_widget.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "app/calling_page.hpp"
#include "models/pricing_summary_model.hpp"
#include "pages/pricing_summary_page.hpp"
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
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/fold_button.hpp"
#include "widgets/payment_provider_controls.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;
using summary::textForm;

// Looks a key up without throwing: null when the value is no object or lacks the key. A member
// that holds JSON null still gives a pointer, so callers check the type themselves. The pointer
// leads into the object passed in and is good only as long as that object stays unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A part of the order ("subscriptions", "devices") when it is a map.
const Json* orderPart(const Json& order, const char* key) {
  const Json* part = member(order, key);
  return part && part->is_object() ? part : nullptr;
}

// A text member; none when absent or of another type.
std::optional<std::string> textMember(const Json& object, const char* key) {
  // A status sent as a number counts as absent here, since get<std::string>() would throw on it.
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A part that is missing, or whose status is missing or not text, counts as settled, so no payment
// or cancel button is offered on its account.
bool unsettled(const Json* part) {
  if (!part) return false;
  const std::optional<std::string> status = textMember(*part, "status");
  return status && isUnsettledPaymentStatus(*status);
}

// A member's text form, or the fallback when it is absent.
std::string valueOr(const Json& object, const char* key, const char* fallback) {
  // JSON null is treated like an absent member, so {"time": null} reads as the fallback "monthly"
  // in a plan.
  const Json* value = member(object, key);
  return value && !value->is_null() ? textForm(*value) : std::string(fallback);
}

// Accepts the number 1, also written 1.0, and the exact text "1", so that both forms of a count
// get the singular word. The text "1.0" does not match and gets the plural.
bool isOne(const Json& value) {
  if (value.is_number()) return value.get<double>() == 1.0;
  return value.is_string() && value.get_ref<const std::string&>() == "1";
}

// The panel's labels wrap at the width they are given.
constexpr ui::LabelLayout kWrapping{.xalign = 0, .wrap = true, .maxWidthChars = 1};

// Gtk::manage leaves the widget to the container it is packed into, so the plain pointers returned
// by these builders must be packed and never deleted by hand.
Gtk::Separator* divider() {
  auto* line = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
  line->set_margin_top(8);
  line->set_margin_bottom(8);
  return line;
}

// The icon, the part's caption with its order id below, and the badge.
Gtk::Box* partHeader(const std::string& icon, const std::string& caption, const std::string& partId,
                     Gtk::Widget& badge) {
  // The badge is packed from the end and does not grow, while the texts take the remaining width,
  // so the badges line up at the right edge however short the caption is.
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->pack_start(*ui::themeIcon(icon, 20, "sv-account-icon-brand"), Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->pack_start(*ui::makeLabel(caption, "sv-account-orders-caption", kWrapping), Gtk::PACK_SHRINK);
  // An id is one word, which no wrap can break: a long one is cut with an
  // ellipsis (its accessible name keeps it whole) rather than widen the card.
  auto* id = ui::makeLabel(partId, "sv-account-orders-small", kWrapping);
  // kWrapping has just turned wrapping on, so it has to be switched off again before the ellipsis
  // can cut the id on a single line.
  id->set_line_wrap(false);
  id->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*id, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  badge.set_valign(Gtk::ALIGN_CENTER);
  row->pack_end(badge, Gtk::PACK_SHRINK);
  return row;
}

// A titled grey box of lines.
Gtk::Box* itemsBox(const std::string& title) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  box->set_margin_top(8);
  ui::addClasses(*box, "sv-account-order-items");
  box->pack_start(*ui::makeLabel(title, "sv-account-order-items-title", kWrapping), Gtk::PACK_SHRINK);
  return box;
}

}  // namespace

// Lists the plans in a fixed order, basic, streamer, station, whatever their order in the reply,
// and leaves out other keys. With none of the three the text is empty.
std::string formatSubscriptionItems(const Json& items) {
  std::vector<std::string> parts;
  if (const Json* basic = member(items, "basic")) {
    // The contains() test must come first, because reading a missing key from a const JSON object
    // is undefined. A basic plan without a device count means one device: {"basic": {}} gives
    // "Basic (1 device, monthly)".
    const Json devices = basic->is_object() && basic->contains("devices") ? (*basic)["devices"] : Json(1);
    parts.push_back("Basic (" + textForm(devices) + " " + (isOne(devices) ? "device" : "devices") + ", " +
                    valueOr(*basic, "time", "monthly") + ")");
  }
  // The presence of the key is enough to list a plan, even if its value is no map: both details
  // then fall back, as in "Streamer (x1, monthly)".
  for (const auto& [key, name] : {std::pair{"streamer", "Streamer"}, std::pair{"station", "Station"}})
    if (const Json* plan = member(items, key))
      parts.push_back(std::string(name) + " (x" + valueOr(*plan, "quantity", "1") + ", " +
                      valueOr(*plan, "time", "monthly") + ")");
  std::string text;
  // The comma is added only once there is text before it, so a single plan stands without a
  // separator.
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Letter case is ignored for the match only: "Mini" looks up PendingOrders.devices.mini, while an
// unlisted kind keeps its own spelling.
std::string pendingOrderDeviceName(const std::string& kind) {
  const std::string lower = toLowerAscii(kind);
  if (lower == "box" || lower == "mini" || lower == "player")
    return AppTranslations::t("PendingOrders.devices." + lower);
  return kind;
}

// Several backend words share one look: "registering" and "registered" show as pending, "success"
// as completed. An unlisted status is shown untranslated in its original case. The badge does not
// decide whether a part can be paid; unsettled() does that separately, so a new status may need a
// change in both places.
StatusBadgeLook pendingOrderStatusBadge(const std::string& status) {
  const std::string lower = toLowerAscii(status);
  if (lower == "pending" || lower == "registering" || lower == "registered")
    return {AppTranslations::t("PendingOrders.status.pending"), "sv-account-badge-pending"};
  if (lower == "completed" || lower == "success")
    return {AppTranslations::t("PendingOrders.status.completed"), "sv-account-badge-completed"};
  if (lower == "failed") return {AppTranslations::t("PendingOrders.status.failed"), "sv-account-badge-failed"};
  return {status, "sv-account-badge-other"};
}

std::unique_ptr<ui::State> PendingOrdersWidget::createState() { return std::make_unique<PendingOrdersWidgetState>(); }

// ---------------------------------------------------------------------------
// Loading and live updates

void PendingOrdersWidgetState::initState() { spawn(_initWebSocket(), "pending orders: live updates"); }

// Stops both sources of later calls into this object: the delayed reload and the live update
// callback, each of which captured a plain this.
void PendingOrdersWidgetState::dispose() {
  _refreshTimer.cancel();
  _subscription.reset();
}

// Hands over the address of _subscription, the member that dispose() resets, so listening ends
// together with the panel.
Task<void> PendingOrdersWidgetState::_initWebSocket() {
  return listenToLiveUpdates(aliveToken(), &_subscription,
                             [this](const nlohmann::json& message) { _handleWsEvent(message); });
}

// Drops every message that does not announce an order change. Once a reply has been loaded the
// panel keeps following updates even while folded, so opening it again needs no new request.
void PendingOrdersWidgetState::_handleWsEvent(const nlohmann::json& message) {
  if (!mounted() || !message.is_object()) return;
  if (!WebSocketService::announcesOrderUpdate(message)) return;
  // A panel nobody has looked at has nothing to keep up to date.
  if (!_pendingReply && !_isExpanded) return;
  // Assigning a new timer replaces the one still waiting, so a burst becomes one load: messages at
  // 0, 100 and 200 ms lead to a single read at about 450 ms.
  _refreshTimer = Timer::oneShot(kOrderUpdateDebounceMs, [this, alive = aliveToken()] {
    // The token is tested first because mounted() itself reads this object, which may be gone by
    // the time the timer fires.
    if (!isAlive(alive) || !mounted()) return;
    // The false goes no further than getPendingTransactions. An exception from this load still
    // puts the error text into the panel.
    spawn(_loadPendingOrders(false), "pending orders: order updated");
  });
}

// The flag is flipped before it is tested, so the load starts on opening and not on folding. A
// failed first load leaves _pendingReply empty, which makes folding and reopening try again.
void PendingOrdersWidgetState::_toggleExpanded() {
  setState([this] { _isExpanded = !_isExpanded; });
  if (_isExpanded && !_pendingReply) _reload();
}

void PendingOrdersWidgetState::_reload() { spawn(_loadPendingOrders(true), "pending orders: load"); }

// Reads the providers first and the orders second, and shows the spinner in between. Every way out
// disposes the service: cancellation does so before passing the exception on, success and other
// failures at the end. A failure is turned into panel text and not rethrown, so a caller that
// awaits this cannot tell from it that the load failed.
Task<void> PendingOrdersWidgetState::_loadPendingOrders(bool showErrors) {
  setState([this] {
    _isLoading = true;
    _errorText.reset();
  });
  PaymentProvidersService service = PaymentProvidersService::configured();
  try {
    PaymentProviders providers = co_await service.load();
    // The panel may be taken down during either wait, so mounted() is asked after each one before
    // context() or setState is used. If it is gone after the first, the orders are not requested
    // at all.
    if (mounted()) {
      std::optional<Json> reply = co_await getPendingTransactions(callingPage(context()), showErrors);
      if (mounted())
        setState([&] {
          // Reply and providers change in one setState, so no card is built from new orders
          // against an older set of providers.
          _pendingReply = std::move(reply);
          _paymentProviders = std::move(providers);
          _isLoading = false;
        });
    }
  } catch (const CancelledException&) {
    // A cancelled load leaves the panel's state alone: it is neither a failure to show nor a
    // result to store.
    service.dispose();
    throw;
  } catch (...) {
    if (mounted())
      setState([this] {
        // The earlier reply is kept, but the list shows the error in its place until another load
        // clears _errorText.
        _errorText = AppTranslations::t("PendingOrders.failedToLoad");
        _isLoading = false;
      });
  }
  service.dispose();
}

// ---------------------------------------------------------------------------
// Paying and cancelling

Task<void> PendingOrdersWidgetState::_handlePayment(std::string orderId, std::string kind, PaymentProvider provider) {
  // Repeats the conditions that disable the button, since the panel's state may have changed
  // between the build and the press. When one fails the press is dropped without a message.
  if (_isLoading || !_paymentProviders.supports(provider) || !isUsableRecordId(orderId)) co_return;
  // Token and context are copied while the panel certainly exists. After a wait panelMounted()
  // asks the token before touching this, and the context still leads to a page for the message if
  // the panel has gone.
  const AliveToken alive = aliveToken();
  const ui::PageContext ctx = context();
  auto panelMounted = [&] { return isAlive(alive) && mounted(); };
  // Must be put together exactly as in isProcessing(), or the button would never show as busy:
  // order 42 with kind "device" gives "42-device" in both.
  const std::string key = orderId + "-" + kind;
  setState([&] { _processingPayments[key] = true; });
  try {
    ui::Navigator* nav = navigator();
    // Thrown inside the try on purpose of the handler below, so a missing navigator ends in the
    // same message as other payment errors.
    if (!nav) throw std::runtime_error("no navigator to open the order on");
    // Both parts are paid on the same screen; the kind only says which
    // button shows as busy meanwhile.
    ui::PageHost& summary = nav->push(std::make_unique<PricingSummaryPage>(
        OrderedMap<Grosze>{}, std::vector<ConfigurationItem>{}, PricingRules{}, false, std::nullopt, orderId));
    // Waits for the summary page to go away, whether or not anything was paid. The outcome is not
    // asked of the page; the reload after it reads the new statuses from the backend.
    Task<void> closed = nav->untilRemoved(&summary);
    co_await closed;
    if (panelMounted()) {
      Task<void> reload = _loadPendingOrders(true);
      co_await reload;
    }
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error processing payment: " + describeError(std::current_exception()));
    showMessageOn(ui::shownPage(ctx), "Error processing payment", ui::Tone::error);
  }
  // The busy mark stays until the reload has ended, so the part cannot be pressed again while its
  // old status is still held. A failed attempt clears it too, which makes the button usable for
  // another try.
  if (panelMounted()) setState([&] { _processingPayments.erase(key); });
}

// Only asks the question; the request itself is made by _cancelConfirmedOrder.
Task<void> PendingOrdersWidgetState::_handleCancelOrder(std::string orderId) {
  if (!isUsableRecordId(orderId)) co_return;
  // The flag starts false and only the confirm callback sets it, so closing the dialog in another
  // way keeps the order. It is shared because the callback moves away with the dialog's
  // configuration.
  auto confirmed = std::make_shared<bool>(false);
  ConfirmationPopupConfig dialog;
  dialog.icon = "dialog-warning-symbolic";
  dialog.title = AppTranslations::t("PendingOrders.cancelOrderTitle");
  dialog.subtitle = AppTranslations::t("PendingOrders.cancelOrderConfirm");
  dialog.confirmText = AppTranslations::t("PendingOrders.cancelOrder");
  dialog.cancelText = AppTranslations::t("General.cancel");
  dialog.confirmButtonTone = ui::Tone::error;
  dialog.borderTone = ui::Tone::error;
  dialog.onConfirm = [confirmed] { *confirmed = true; };
  dialog.onCancel = [] {};
  dialog.showCloseX = false;
  dialog.destructive = true;
  co_await ConfirmationPopupUtils::show(context(), std::move(dialog));
  // The panel must still be there at this point, since the next step begins by reading its token
  // and context and marking the order busy.
  if (!*confirmed || !mounted()) co_return;
  ui::runUserAction("order cancel " + orderId, _cancelConfirmedOrder(orderId));
}

// Once started, the request is carried through even if the panel disappears. The result message
// goes to the page shown at that time, and only the changes to the panel depend on panelMounted().
Task<void> PendingOrdersWidgetState::_cancelConfirmedOrder(std::string orderId) {
  const AliveToken alive = aliveToken();
  const ui::PageContext ctx = context();
  auto panelMounted = [&] { return isAlive(alive) && mounted(); };
  setState([&] { _cancellingOrders[orderId] = true; });
  // Stays false both when the backend refuses and when the call throws, so the two cases share the
  // failure message and only the exception is logged.
  bool cancelled = false;
  try {
    Task<bool> cancelling = cancelPendingOrder(orderId);
    cancelled = co_await cancelling;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error canceling pending order: " + describeError(std::current_exception()));
  }
  showMessageOn(ui::shownPage(ctx),
                AppTranslations::t(cancelled ? "PendingOrders.cancelOrderSuccess" : "PendingOrders.cancelOrderFailed"),
                cancelled ? ui::Tone::success : ui::Tone::error);
  if (!panelMounted()) co_return;
  // Cleared after success and failure alike, so a failed cancellation gives the button back. The
  // list is read again only on success, as a failure is taken to have changed nothing.
  setState([&] { _cancellingOrders.erase(orderId); });
  if (cancelled) _reload();
}

void PendingOrdersWidgetState::_showMessage(const std::string& text, ui::Tone tone) {
  showMessageOn(context(), text, tone);
}

// Static, so that it can run after the panel is gone. On a page without snack bars the message is
// dropped.
void PendingOrdersWidgetState::showMessageOn(const ui::PageContext& context, const std::string& text, ui::Tone tone) {
  auto* bars = context.snackBars();
  if (!bars) return;
  ui::SnackBarSpec bar{text, tone};
  bar.durationMs = kMessageMs;
  bars->show(std::move(bar));
}

// ---------------------------------------------------------------------------
// The panel

Gtk::Widget* PendingOrdersWidgetState::build() {
  // A folded panel is the header alone; the list is not even built, whatever has been loaded.
  // Building starts no request, so it can be repeated after any change of state.
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  card->set_name("pending-orders");
  ui::addClasses(*card, "sv-account-orders");
  card->pack_start(*_buildHeader(), Gtk::PACK_SHRINK);
  if (!_isExpanded) return card;

  card->pack_start(*divider(), Gtk::PACK_SHRINK);
  auto* caption = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  caption->pack_start(
      *ui::makeLabel(AppTranslations::t("PendingOrders.yourOrders"), "sv-account-orders-caption", kWrapping),
      Gtk::PACK_EXPAND_WIDGET);
  auto* refresh = Gtk::manage(new Gtk::Button());
  refresh->set_name("pending-orders-refresh");
  refresh->set_relief(Gtk::RELIEF_NONE);
  refresh->set_image(*ui::themeIcon("view-refresh-symbolic", 18, "sv-account-icon-brand"));
  // The button shows only an icon, so its name has to be given separately.
  ui::nameControl(*refresh, AppTranslations::t("UserPage.refresh"));
  // Unlike opening the panel, this loads even when a reply is already held.
  refresh->signal_clicked().connect([this] { _reload(); });
  caption->pack_end(*refresh, Gtk::PACK_SHRINK);
  card->pack_start(*caption, Gtk::PACK_SHRINK);
  card->pack_start(*_buildPendingOrdersList(), Gtk::PACK_SHRINK);
  return card;
}

Gtk::Widget* PendingOrdersWidgetState::_buildHeader() {
  auto* header = Gtk::manage(new FoldButton(_isExpanded));
  header->set_name("pending-orders-header");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->pack_start(*ui::themeIcon("x-office-document-symbolic", 24, "sv-account-icon-brand"), Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  const std::string title = AppTranslations::t("PendingOrders.title");
  texts->pack_start(*ui::makeLabel(title, "sv-account-orders-title", kWrapping), Gtk::PACK_SHRINK);
  const std::string hint =
      AppTranslations::t(_isExpanded ? "PendingOrders.clickToCollapse" : "PendingOrders.clickToView");
  texts->pack_start(*ui::makeLabel(hint, "sv-account-orders-small", kWrapping), Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->pack_end(*ui::themeIcon(_isExpanded ? "pan-up-symbolic" : "pan-down-symbolic", 20, "sv-account-icon-brand"),
                Gtk::PACK_SHRINK);
  header->add(*row);
  // The title alone is the button's name and the changing hint its description, so the name stays
  // the same whether the panel is open or folded. get_accessible() may give null, hence the test.
  setReaderName(*header, title);
  if (auto accessible = header->get_accessible()) accessible->set_description(hint);
  header->signal_clicked().connect([this] { _toggleExpanded(); });
  return header;
}

// Shows exactly one state, tested in this order: loading, error, nothing loaded, no orders, cards.
// The order matters, because the old reply is still held during a reload or after a failure and
// would otherwise be drawn as if current. A reload caused by a live update shows the spinner too.
Gtk::Widget* PendingOrdersWidgetState::_buildPendingOrdersList() {
  auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  list->set_name("pending-orders-list");
  list->set_margin_top(8);
  if (_isLoading) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    row->set_halign(Gtk::ALIGN_CENTER);
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(20, 20);
    spinner->start();
    row->pack_start(*spinner, Gtk::PACK_SHRINK);
    row->pack_start(
        *ui::makeLabel(AppTranslations::t("PendingOrders.loadingOrders"), "sv-account-orders-message", kWrapping),
        Gtk::PACK_SHRINK);
    list->pack_start(*row, Gtk::PACK_SHRINK);
    return list;
  }
  if (_errorText) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    row->set_halign(Gtk::ALIGN_CENTER);
    row->pack_start(*ui::themeIcon("dialog-error-symbolic", 32, "sv-account-icon-red"), Gtk::PACK_SHRINK);
    auto* text = ui::makeLabel(*_errorText, "sv-account-orders-message sv-account-orders-error", kWrapping);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_xalign(0.5);
    row->pack_start(*text, Gtk::PACK_SHRINK);
    auto* retry = Gtk::manage(new Gtk::Button(AppTranslations::t("PendingOrders.retry")));
    retry->get_style_context()->add_class(ui::kClassOutlinedButton);
    retry->set_halign(Gtk::ALIGN_CENTER);
    retry->signal_clicked().connect([this] { _reload(); });
    row->pack_start(*retry, Gtk::PACK_SHRINK);
    list->pack_start(*row, Gtk::PACK_SHRINK);
    return list;
  }
  // Without a reply nothing is known about the orders, so the box stays empty and does not claim
  // that all is up to date.
  if (!_pendingReply) return list;

  const Json* transactions = member(*_pendingReply, "transactions");
  // The pointers lead into _pendingReply, so they serve this build only. Entries that are no maps
  // are skipped: "transactions": [null, 5] leaves no orders and shows the up-to-date message, as a
  // missing array does.
  std::vector<const Json*> orders;
  if (transactions && transactions->is_array())
    for (const Json& entry : *transactions)
      if (entry.is_object()) orders.push_back(&entry);
  if (orders.empty()) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    row->set_halign(Gtk::ALIGN_CENTER);
    row->pack_start(*ui::themeIcon("emblem-ok-symbolic", 32, "sv-account-icon-green"), Gtk::PACK_SHRINK);
    for (const char* key : {"PendingOrders.noPendingOrders", "PendingOrders.allUpToDate"}) {
      auto* text = ui::makeLabel(AppTranslations::t(key), "sv-account-orders-message", kWrapping);
      text->set_xalign(0.5);
      text->set_justify(Gtk::JUSTIFY_CENTER);
      row->pack_start(*text, Gtk::PACK_SHRINK);
    }
    list->pack_start(*row, Gtk::PACK_SHRINK);
    return list;
  }
  // The newest order is the last one the backend lists.
  for (auto it = orders.rbegin(); it != orders.rend(); ++it) list->pack_start(*_buildOrderCard(**it), Gtk::PACK_SHRINK);
  return list;
}

// Draws one master order. The id is kept in two forms: `id` may be none and decides what can be
// done, while `orderId` always has text and is used for display and the focus key. Requests must
// take the first, since the second may be the translated word for unknown.
Gtk::Widget* PendingOrdersWidgetState::_buildOrderCard(const Json& order) {
  const Json* idValue = member(order, "master_order_id");
  const std::optional<std::string> id = idValue ? summary::idText(*idValue) : std::nullopt;
  const std::string orderId = id.value_or(AppTranslations::t("PendingOrders.unknown"));
  const PaymentProvider provider = PaymentProvider::fromOrder(order);
  const Json* subscription = orderPart(order, "subscriptions");
  const Json* devices = orderPart(order, "devices");
  // Without an id the order can be looked at but not acted on: any request
  // would name an order that is not this one.
  const bool anyUnsettled = unsettled(subscription) || unsettled(devices);
  const bool actionable = id.has_value();

  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  // The order's id goes into keys, never into names: GTK keeps every widget
  // name it has seen until the program ends, and each order brings new ones.
  card->set_name("pending-order");
  ui::setFocusKey(*card, "pending-order-" + orderId);
  ui::addClasses(*card, "sv-account-order");

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->pack_start(*ui::makeLabel(AppTranslations::t("PendingOrders.order"), "sv-account-order-caption", kWrapping),
                    Gtk::PACK_SHRINK);
  auto* idLabel = ui::makeLabel(orderId, "sv-account-order-id", {.xalign = 0});
  idLabel->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*idLabel, Gtk::PACK_SHRINK);
  header->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  header->pack_end(*ui::themeIcon("x-office-document-symbolic", 20, "sv-account-icon-brand"), Gtk::PACK_SHRINK);
  card->pack_start(*header, Gtk::PACK_SHRINK);
  card->pack_start(*Gtk::manage(new PaymentProviderLabel(provider)), Gtk::PACK_SHRINK);

  // The notice appears only while something is left to pay. A p24 order counts as retired and gets
  // an empty callback; for other providers retry loads the panel again, which also reads the
  // providers anew.
  if (anyUnsettled && !_paymentProviders.supports(provider)) {
    std::function<void()> retry;
    if (provider.id != PaymentProviderId::p24) retry = [this] { _reload(); };
    card->pack_start(*Gtk::manage(new PaymentAvailabilityNotice(provider.id == PaymentProviderId::p24, retry)),
                     Gtk::PACK_SHRINK);
  }
  if (subscription) card->pack_start(*_buildPart(*subscription, true, id, provider), Gtk::PACK_SHRINK);
  if (devices) card->pack_start(*_buildPart(*devices, false, id, provider), Gtk::PACK_SHRINK);
  // One unsettled part is enough. If the subscription is settled and the devices are not, the card
  // has a payment button in the devices part only and a cancel button for the whole order. The
  // dereference relies on `actionable`.
  if (anyUnsettled && actionable) card->pack_start(*_buildCancelOrderButton(*id), Gtk::PACK_SHRINK);
  return card;
}

// Draws either kind of part. The part's own order_id is only displayed; payment uses the master id
// passed in as `orderId`, so both parts open the same order.
Gtk::Widget* PendingOrdersWidgetState::_buildPart(const Json& part, bool subscription,
                                                  const std::optional<std::string>& orderId,
                                                  const PaymentProvider& provider) {
  auto* section = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  const std::string name = subscription ? "subscription-part" : "devices-part";
  section->set_name(name);
  ui::setFocusKey(*section, name + "-" + orderId.value_or(AppTranslations::t("PendingOrders.unknown")));
  section->pack_start(*divider(), Gtk::PACK_SHRINK);
  const std::string status = textMember(part, "status").value_or("unknown");
  section->pack_start(
      *partHeader(subscription ? "view-list-symbolic" : "computer-symbolic",
                  AppTranslations::t(subscription ? "PendingOrders.subscription" : "PendingOrders.devicesOrder"),
                  valueOr(part, "order_id", "N/A"), *_buildStatusBadge(status)),
      Gtk::PACK_SHRINK);

  const Json* items = member(part, "items");
  // Items that are missing or not a map leave out the grey box, while the header and any payment
  // button are still shown.
  if (items && items->is_object()) {
    if (subscription) {
      auto* box = itemsBox(AppTranslations::t("PendingOrders.subscriptionPlan"));
      box->pack_start(*ui::makeLabel(formatSubscriptionItems(*items), "sv-account-order-line", kWrapping),
                      Gtk::PACK_SHRINK);
      section->pack_start(*box, Gtk::PACK_SHRINK);
    } else {
      auto* box = itemsBox(AppTranslations::t("PendingOrders.items"));
      // An ordered_json keeps the order of the reply, so the rows do too: {"mini": 2, "box": 1}
      // gives the mini with "x 2" first, then the box with "x 1".
      for (const auto& [kind, count] : items->items()) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        row->pack_start(*ui::makeLabel(pendingOrderDeviceName(kind), "sv-account-order-line", kWrapping),
                        Gtk::PACK_EXPAND_WIDGET);
        auto* amount = ui::makeLabel("x " + textForm(count), "sv-account-order-line sv-account-order-count", kWrapping);
        // Undoes what kWrapping set: with a limit of one character the count could break over
        // lines, so wrapping is turned off, -1 lifts the limit, and the text is set to the right
        // edge.
        amount->set_line_wrap(false);
        amount->set_max_width_chars(-1);
        amount->set_xalign(1);
        row->pack_end(*amount, Gtk::PACK_SHRINK);
        box->pack_start(*row, Gtk::PACK_SHRINK);
      }
      section->pack_start(*box, Gtk::PACK_SHRINK);
    }
  }
  // The provider is not tested here: with an unsupported one the button is still drawn, but
  // disabled. The word "subscription" must match the comparison in _buildPaymentButton, where any
  // other kind is captioned as devices.
  if (unsettled(&part) && orderId)
    section->pack_start(*_buildPaymentButton(*orderId, subscription ? "subscription" : "device", provider),
                        Gtk::PACK_SHRINK);
  return section;
}

// The base class gives the badge its shape and the class from pendingOrderStatusBadge its tone, so
// a new tone needs a style of that name.
Gtk::Widget* PendingOrdersWidgetState::_buildStatusBadge(const std::string& status) {
  const StatusBadgeLook look = pendingOrderStatusBadge(status);
  auto* badge = ui::makeLabel(look.text, "sv-account-badge");
  badge->set_name("status-badge");
  ui::addClasses(*badge, look.tone);
  return badge;
}

// The busy look comes from _processingPayments, so it survives a rebuild of the panel. Each kind
// has its own key, and while one part is being paid only that part's button shows the spinner.
Gtk::Widget* PendingOrdersWidgetState::_buildPaymentButton(const std::string& orderId, const std::string& kind,
                                                           const PaymentProvider& provider) {
  const bool processing = isProcessing(orderId, kind);
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_name("pay-" + kind);
  ui::setFocusKey(*button, "pay-" + orderId + "-" + kind);
  button->set_margin_top(8);
  button->get_style_context()->add_class(ui::kClassGreenButton);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  const std::string text = processing ? "Processing..." : AppTranslations::t("PendingOrders.completePayment");
  if (processing) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(16, 16);
    ui::addClasses(*spinner, "sv-account-pay-spinner");
    spinner->start();
    row->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else {
    row->pack_start(*ui::themeIcon("emblem-ok-symbolic", 16, "sv-account-on-fill"), Gtk::PACK_SHRINK);
  }
  auto* caption = ui::makeLabel(text, "sv-account-pay-caption");
  row->pack_start(*caption, Gtk::PACK_SHRINK);
  button->add(*row);
  // Each order has one of these per part: the name says which one it pays.
  const std::string part =
      AppTranslations::t(kind == "subscription" ? "PendingOrders.subscription" : "PendingOrders.devicesOrder");
  setReaderName(*button, processing ? text
                                    : AppTranslations::t(TranslationKey("PendingOrders.completePaymentOf",
                                                                        {{"part", part}, {"orderId", orderId}})));
  // Needs all three: this part not busy, no load running, and a provider that can take the
  // payment. The handler checks the last two once more when pressed.
  button->set_sensitive(!processing && !_isLoading && _paymentProviders.supports(provider));
  // One summary page per order: a second press before the rebuild that
  // shows this one busy opens nothing.
  button->signal_clicked().connect([this, orderId, kind, provider] {
    ui::runUserAction("order pay " + orderId, _handlePayment(orderId, kind, provider));
  });
  return button;
}

// The mark in _cancellingOrders is kept per order and not per part, as one request cancels both.
// It is set only after the dialog has been confirmed, so the button keeps its normal look while
// the question is open.
Gtk::Widget* PendingOrdersWidgetState::_buildCancelOrderButton(const std::string& orderId) {
  const bool cancelling = isCancelling(orderId);
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_name("cancel-order");
  ui::setFocusKey(*button, "cancel-" + orderId);
  ui::setDestructiveControl(*button);
  button->set_margin_top(8);
  ui::addClasses(*button, "sv-account-cancel-order");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  const std::string text =
      AppTranslations::t(cancelling ? "PendingOrders.cancellingOrder" : "PendingOrders.cancelOrder");
  if (cancelling) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(16, 16);
    ui::addClasses(*spinner, "sv-account-cancel-spinner");
    spinner->start();
    row->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else {
    row->pack_start(*ui::themeIcon("process-stop-symbolic", 16, "sv-account-icon-red"), Gtk::PACK_SHRINK);
  }
  auto* caption = ui::makeLabel(text, "sv-account-cancel-caption");
  row->pack_start(*caption, Gtk::PACK_SHRINK);
  button->add(*row);
  // Named by its order, as the payment buttons are.
  setReaderName(
      *button,
      cancelling ? text : AppTranslations::t(TranslationKey("PendingOrders.cancelOrderOf", {{"orderId", orderId}})));
  // While the cancellation runs the button does nothing.
  if (!cancelling)
    button->signal_clicked().connect([this, orderId] { spawn(_handleCancelOrder(orderId), "pending orders: cancel"); });
  return button;
}

}  // namespace sv
