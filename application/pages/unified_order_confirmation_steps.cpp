// The device order confirmation's last step: the summary with the amounts,
// the providers, the payment of the devices part and the overlay that waits
// for the user to come back from the browser.
#include <algorithm>
#include <exception>

#include "app/calling_page.hpp"
#include "pages/pricing_summary_parts.hpp"
#include "pages/unified_order_confirmation_page.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/transactions.hpp"
#include "translations/translation.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/device_order_widgets.hpp"
#include "widgets/payment_provider_controls.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

using summary::kEndText;
using summary::kMiddleText;
using summary::kStartText;

// The caller packs the returned box into a container, which then owns it, since the box is
// managed. The name goes on the widget as its identifier, while the look comes from the shared
// style class.
Gtk::Box* card(const std::string& name) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  box->set_name(name);
  box->get_style_context()->add_class("sv-order-card");
  return box;
}

}  // namespace

// ---------------------------------------------------------------------------
// Providers and the payment

bool UnifiedOrderConfirmationPageState::_canPay() const {
  // False during every load of the providers, so the button is inert while a reload runs. This
  // tests the provider the page was opened with; _processPayment tests the one recorded on the
  // order separately.
  return !_loadingProviders && _paymentProviders.supports(widget().paymentProvider);
}

// Runs for the notice's retry and again at the start of each payment. The previous provider set
// stays in place until the new one arrives, but _canPay() ignores it while the loading flag is up.
Task<void> UnifiedOrderConfirmationPageState::_loadPaymentProviders() {
  const AliveToken alive = aliveToken();
  setState([this] { _loadingProviders = true; });
  PaymentProviders loaded = co_await loadConfiguredPaymentProviders();
  // The page may have gone during the wait. The token is tested first because mounted() already
  // reads the page itself.
  if (!isAlive(alive) || !mounted()) co_return;
  // The set and the flag change in one step, so a build cannot see the flag down together with the
  // old providers.
  setState([&] {
    _paymentProviders = std::move(loaded);
    _loadingProviders = false;
  });
}

// Two flags carry a start: _paymentStarting blocks a second start until this one has returned, and
// _paymentInProgress shows the overlay. They fall separately, because Cancel may clear the second
// while the requests here still run.
Task<void> UnifiedOrderConfirmationPageState::_processPayment() {
  // There is no suspension between this test and the raising of _paymentStarting below, so a
  // second press on the UI thread cannot slip in between.
  if (!_canPay() || _paymentInProgress || _paymentStarting) co_return;
  // The user's action: the page is touched only while it is alive.
  const AliveToken alive = aliveToken();
  // To be asked after each co_await before the page is touched again. The token lives in the
  // coroutine's frame, so it can be read even when the page is gone.
  auto pageMounted = [&] { return isAlive(alive) && mounted(); };
  // From here until the start has returned no second one may begin, also
  // when the overlay is cancelled meanwhile: each would open its own
  // payment page for the same order.
  setState([this] { _paymentStarting = true; });
  // The providers are read afresh, as the set shown with the button may be old by the time it is
  // pressed.
  Task<void> providers = _loadPaymentProviders();
  co_await providers;
  if (!pageMounted()) co_return;
  // The reload has replaced the set, so the first check no longer counts. The overlay is not up
  // yet, so lowering the starting flag is enough to end the attempt.
  if (!_canPay()) {
    setState([this] { _paymentStarting = false; });
    co_return;
  }
  const int attempt = ++_paymentAttempt;
  // The overlay goes up before the order is read, so it covers the page during both requests and
  // not just once the browser is open.
  setState([this] { _paymentInProgress = true; });
  // The end of this start takes down only the overlay it put up. The
  // keyboard it held goes back to the pay button beneath, not to whatever
  // now stands where the overlay's button stood.
  auto finish = [this, attempt](bool keepOverlay) {
    // False when the start succeeded, and also when the user has pressed Cancel meanwhile:
    // _paymentInProgress is down by then and there is nothing left to take away.
    const bool takesDown = !keepOverlay && _paymentAttempt == attempt && _paymentInProgress;
    // Read before the state changes, because once the overlay is gone nothing tells where the
    // keyboard was.
    const bool keyboardOnOverlay = takesDown && _focusOnOverlay();
    setState([&] {
      _paymentStarting = false;
      if (takesDown) _paymentInProgress = false;
    });
    // Comes after the state change: while _paymentStarting is up the pay button is built without
    // an action.
    if (keyboardOnOverlay) moveFocusTo(DeviceOrderPaymentButton::kFocusKey);
  };

  const std::string id = widget().masterOrderId;
  std::optional<Json> reply = co_await getOrder(callingPage(context()), id, false);
  if (!pageMounted()) co_return;
  // Points into reply, so reply must stay alive and unchanged while it is used. It stays null
  // unless the reply holds an object under "order", and the check below tests that before
  // dereferencing it.
  const Json* order = nullptr;
  std::string status;
  // Tells a missing or non-text status from one that was really read.
  bool hasStatus = false;
  if (reply && reply->is_object())
    if (auto it = reply->find("order"); it != reply->end() && it->is_object()) order = &*it;
  if (order)
    if (auto part = order->find("devices"); part != order->end() && part->is_object())
      if (auto s = part->find("status"); s != part->end() && s->is_string()) {
        status = s->get<std::string>();
        hasStatus = true;
      }
  // Just the JSON boolean true counts. A missing key gives null, and neither the number 1 nor the
  // text "true" equals it.
  const bool succeeded = reply && reply->is_object() && reply->value("success", Json()) == Json(true);
  // The provider recorded on the order decides, not the one the page was
  // opened with.
  if (!succeeded || !order || !_paymentProviders.supports(PaymentProvider::fromOrder(*order)) || !hasStatus ||
      !isUnsettledPaymentStatus(status)) {
    // Ends the start before the message is shown, so the overlay is down and the starting flag
    // cleared by then.
    finish(false);
    _showError(AppTranslations::t("payments.unavailable"));
    co_return;
  }

  // Shipping data go only with the first start; a payment that is already
  // registering keeps what was sent then.
  std::optional<Json> shipping;
  // For "pending" the body is built from the shipments as they stand now; for another unsettled
  // status shipping stays empty.
  if (status == "pending") shipping = devicePaymentBody(_addresses, id);
  const bool started = co_await startPayment(callingPage(context()), id, std::move(shipping));
  // A true result leaves the overlay up for the user's return from the browser, until Cancel or
  // Conclude is pressed. A false one takes it down. In both cases a new start is possible once the
  // overlay is gone.
  if (pageMounted()) finish(started);
}

// Climbs from the focused widget through its parents until one bears the overlay's name, so a
// focused button inside the overlay counts as well.
bool UnifiedOrderConfirmationPageState::_focusOnOverlay() const {
  // A page that is not shown counts as not holding the keyboard, which keeps finish() from pulling
  // the focus away from whatever is shown instead.
  Gtk::Window* win = context().isShown() ? window() : nullptr;
  if (!win) return false;
  for (Gtk::Widget* w = win->get_focus(); w; w = w->get_parent())
    if (w->get_name() == kOverlayName) return true;
  // Parked on nothing while the start ran.
  return win->get_focus() == nullptr;
}

// Does not ask how the payment went. The pop is skipped unless this page is the one shown, as it
// could otherwise close a different page.
void UnifiedOrderConfirmationPageState::_concludeOrder() {
  if (auto* nav = navigator(); nav && context().isShown()) nav->pop();
}

// ---------------------------------------------------------------------------
// Confirmation step

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildInfoRow(const std::string& label, const std::string& value) {
  // At a page width of 599 the value stands under its label, at 600 beside it.
  if (_isMobile()) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    column->pack_start(*ui::makeLabel(label, "sv-order-caption", kStartText), Gtk::PACK_SHRINK);
    column->pack_start(*ui::makeLabel(value, "sv-order-text", kStartText), Gtk::PACK_SHRINK);
    return column;
  }
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* name = ui::makeLabel(label, "sv-order-caption", kStartText);
  // A minimum width, so the values of successive rows begin at the same place; a label wider than
  // 120 pushes its own value further right. The height of -1 leaves it natural.
  name->set_size_request(120, -1);
  row->pack_start(*name, Gtk::PACK_SHRINK);
  row->pack_start(*ui::makeLabel(value, "sv-order-text", kStartText), Gtk::PACK_EXPAND_WIDGET);
  return row;
}

// Reads the entries, the shipments and the configuration anew at each build and keeps no copy, so
// changes made in earlier steps show up here. The totals are computed once and serve both the
// amount summary and the pay button, so the two agree.
Gtk::Widget* UnifiedOrderConfirmationPageState::_buildConfirmationStep() {
  const DeviceOrderConfiguration& order = widget().orderConfiguration;
  const DeviceOrderTotals totals = DeviceOrderTotals::fromConfiguration(order);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  // The step begins with its heading: the focus lands there, ahead of the
  // billing data it sums up, never on the pay button.
  const std::string title = AppTranslations::t("DeviceOrder.orderSummary");
  auto* heading =
      summary::focusableText(*ui::makeLabel(title, "sv-order-heading", kMiddleText), Atk::ROLE_HEADING, title);
  ui::setFocusKey(*heading, kStepContentKey);
  column->pack_start(*heading, Gtk::PACK_SHRINK);
  auto place = [&](Gtk::Widget* box) {
    // A card joins the page when it is placed, so the order of these calls is the order on screen.
    column->pack_start(*Gtk::manage(new PreferredWidthBin(*box, _formWidth())), Gtk::PACK_SHRINK);
  };

  auto* billing = card("order-billing-summary");
  billing->pack_start(*ui::makeLabel(AppTranslations::t("DeviceOrder.billingInfo"), "sv-order-subheading", kStartText),
                      Gtk::PACK_SHRINK);
  // The entries belong to the page state and not to the billing step's tree, so their text can
  // still be read here. A field left blank still gets its row, with an empty value.
  const std::pair<const char*, const Gtk::Entry*> fields[] = {
      {"DeviceOrder.email", &_emailController},         {"DeviceOrder.name", &_nameController},
      {"DeviceOrder.surname", &_surnameController},     {"DeviceOrder.companyName", &_companyNameController},
      {"DeviceOrder.taxNumber", &_taxNumberController},
  };
  for (const auto& [key, entry] : fields)
    billing->pack_start(*_buildInfoRow(AppTranslations::t(key) + ":", entry->get_text()), Gtk::PACK_SHRINK);
  place(billing);

  auto* devices = card("order-devices-summary");
  devices->pack_start(
      *ui::makeLabel(AppTranslations::t("DeviceOrder.orderedDevices"), "sv-order-subheading", kStartText),
      Gtk::PACK_SHRINK);
  for (const auto& line : order.devices) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    const std::string name = line.name.empty() ? AppTranslations::t("DeviceOrder.unknown") : line.name;
    row->pack_start(*ui::makeLabel(name + " x " + std::to_string(line.quantity), "sv-order-text", kStartText),
                    Gtk::PACK_EXPAND_WIDGET);
    // The amount for the whole line, not for one piece: quantity 3 shows "x 3" on the left and
    // three times the price here.
    row->pack_end(
        *ui::makeLabel(Currency::format(multiplyAmount(line.price, line.quantity)), "sv-order-text", kEndText),
        Gtk::PACK_SHRINK);
    devices->pack_start(*row, Gtk::PACK_SHRINK);
  }
  devices->pack_start(*summary::divider(17), Gtk::PACK_SHRINK);
  devices->pack_start(*Gtk::manage(new DeviceOrderAmountSummary(totals)), Gtk::PACK_SHRINK);
  place(devices);

  for (std::size_t i = 0; i < _addresses.size(); ++i) {
    const ShippingAddress& shipment = _addresses[i];
    // Numbered by position, from 1: index 0 becomes "order-shipment-summary-1". After a deletion
    // the later shipments move up, unlike the entries of _shipmentIds, which stay with their
    // shipment.
    auto* box = card("order-shipment-summary-" + std::to_string(i + 1));
    box->pack_start(*ui::makeLabel(AppTranslations::t("DeviceOrder.shipment") + " " + std::to_string(i + 1),
                                   "sv-order-subheading", kStartText),
                    Gtk::PACK_SHRINK);
    box->pack_start(*ui::makeLabel(shipment.address, "sv-order-text", kStartText), Gtk::PACK_SHRINK);
    box->pack_start(*ui::makeLabel(shipment.postalCode + " " + shipment.city, "sv-order-text", kStartText),
                    Gtk::PACK_SHRINK);
    box->pack_start(*ui::makeLabel("Tel: " + shipment.phone, "sv-order-text", kStartText), Gtk::PACK_SHRINK);
    box->pack_start(*summary::divider(17), Gtk::PACK_SHRINK);
    box->pack_start(*ui::makeLabel(AppTranslations::t("DeviceOrder.devicesInShipment"), "sv-order-strong", kStartText),
                    Gtk::PACK_SHRINK);
    for (const auto& [id, count] : shipment.deviceCounts) {
      // A shipment holds just device ids and counts, so the name is looked up among the ordered
      // devices.
      auto line = std::find_if(order.devices.begin(), order.devices.end(), [&](const auto& l) { return l.id == id; });
      // The end test must come first, since the iterator may not be dereferenced when the id was
      // not found. An unmatched id and an empty name both show the same fallback text.
      const std::string name =
          line == order.devices.end() || line->name.empty() ? AppTranslations::t("DeviceOrder.unknown") : line->name;
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
      row->pack_start(*ui::makeLabel(name, "sv-order-text", kStartText), Gtk::PACK_EXPAND_WIDGET);
      row->pack_end(*ui::makeLabel("x " + std::to_string(count), "sv-order-text", kEndText), Gtk::PACK_SHRINK);
      box->pack_start(*row, Gtk::PACK_SHRINK);
    }
    place(box);
  }

  // The amount is for display: _processPayment sends the order id and, for a pending order, the
  // shipping data, but not this sum.
  column->pack_start(*_buildPaymentButton(totals.grossHundredths), Gtk::PACK_SHRINK);
  return column;
}

// The button is packed in every state. What changes is the text or notice above it and whether it
// is given an action.
Gtk::Widget* UnifiedOrderConfirmationPageState::_buildPaymentButton(Grosze amount) {
  auto* area = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  area->set_name("order-payment-area");
  if (_loadingProviders) {
    area->pack_start(*ui::makeLabel(AppTranslations::t("payments.loadingProviders"), "sv-order-muted", kMiddleText),
                     Gtk::PACK_SHRINK);
  } else if (!_canPay()) {
    // For this provider the notice gets no retry. With any other one, retry reloads the providers,
    // which brings back the loading text until the answer is in.
    const bool retired = widget().paymentProvider.id == PaymentProviderId::p24;
    std::function<void()> retry;
    if (!retired) retry = [this] { spawn(_loadPaymentProviders(), "order confirmation: providers"); };
    auto* notice = Gtk::manage(new PaymentAvailabilityNotice(retired, std::move(retry)));
    notice->set_halign(Gtk::ALIGN_CENTER);
    area->pack_start(*notice, Gtk::PACK_SHRINK);
  }
  // Left empty while a start is still running, so after Cancel the button is visible again but
  // cannot begin a second payment until finish() has run.
  std::function<void()> pay;
  if (_canPay() && !_paymentStarting)
    pay = [this] { ui::runUserAction("payment start " + widget().masterOrderId, _processPayment()); };
  // A third of the page on wide layouts: 1200 gives 400. Dividing by 3.0 keeps the fraction.
  const double width = _isMobile() ? DeviceOrderPaymentButton::kFullWidth : _width / 3.0;
  area->pack_start(*Gtk::manage(new DeviceOrderPaymentButton(amount, width, std::move(pay))), Gtk::PACK_SHRINK);
  return area;
}

// ---------------------------------------------------------------------------
// The overlay while the payment page is open in the browser

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildPaymentOverlay() {
  // An event box has a window of its own and so receives presses over its whole area, which a
  // plain box would not. Presses on the two buttons reach those first and still work.
  auto* scrim = Gtk::manage(new Gtk::EventBox());
  scrim->set_name(kOverlayName);
  scrim->get_style_context()->add_class("sv-order-payment-scrim");
  // Nothing beneath may be pressed while the payment runs.
  scrim->signal_button_press_event().connect([](GdkEventButton*) { return true; }, false);
  const std::string titleText = AppTranslations::tOr("DeviceOrder.paymentInProgress", "Payment In Progress");
  const std::string messageText = AppTranslations::tOr(
      "DeviceOrder.completePaymentMessage",
      "Please complete the payment process. When finished, return here and click \"Conclude Order\".");
  // The overlay is a widget within the page and not a real dialog window, so assistive tools have
  // to be told its role, title and message.
  if (auto accessible = scrim->get_accessible()) {
    accessible->set_role(Atk::ROLE_DIALOG);
    accessible->set_name(titleText);
    accessible->set_description(messageText);
  }

  const int available = std::max(_width, 1);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  box->set_name("order-payment-card");
  box->get_style_context()->add_class("sv-order-payment-card");

  auto* icon = ui::themeIcon("auth-smartcard-symbolic", 48, "sv-order-icon-brand");
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  constexpr ui::LabelLayout centred{.wrap = true, .centred = true};
  box->pack_start(*ui::makeLabel(titleText, "sv-order-heading", centred), Gtk::PACK_SHRINK);
  box->pack_start(*ui::makeLabel(messageText, "sv-order-text", centred), Gtk::PACK_SHRINK);
  auto* info = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  info->get_style_context()->add_class("sv-order-payment-info");
  info->pack_start(*ui::themeIcon("dialog-information-symbolic", 18, "sv-order-icon-brand"), Gtk::PACK_SHRINK);
  info->pack_start(
      *ui::makeLabel(AppTranslations::tOr("DeviceOrder.doNotCloseApp", "Do not close until payment is complete."),
                     "sv-order-payment-info-text", kStartText),
      Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*info, Gtk::PACK_SHRINK);

  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  buttons->set_homogeneous(false);
  auto* cancel = Gtk::manage(new Gtk::Button());
  const std::string cancelText = AppTranslations::tOr("DeviceOrder.cancel", "Cancel");
  cancel->add(*ui::makeLabel(cancelText, "sv-order-payment-cancel-text", kMiddleText));
  cancel->get_style_context()->add_class("sv-order-payment-cancel");
  setReaderName(*cancel, cancelText);
  cancel->set_size_request(-1, 44);
  cancel->set_name("order-payment-cancel");
  // Closing the overlay hands the keyboard back to the pay button it covered
  // (or, while the start still runs, once it can take it).
  ui::setFocusKey(*cancel, DeviceOrderPaymentButton::kFocusKey);
  // Takes down the overlay and nothing more: no request is sent and a start still under way goes
  // on. _paymentStarting stays up until that start returns.
  cancel->signal_clicked().connect([this] {
    if (mounted()) setState([this] { _paymentInProgress = false; });
  });
  auto* conclude = summary::roundButton(AppTranslations::tOr("DeviceOrder.concludeOrder", "Conclude Order"), 44,
                                        "sv-order-conclude", false);
  conclude->set_name("order-payment-conclude");
  conclude->signal_clicked().connect([this] { _concludeOrder(); });
  // The conclusion is the way on: twice the room of the cancel button.
  auto* grid = Gtk::manage(new Gtk::Grid());
  grid->set_column_spacing(12);
  // Three equal columns, one for cancel and two for conclude. With 336 to share, the two gaps of
  // 12 leave 104 a column, so cancel gets 104 and conclude 220, its inner gap included.
  grid->set_column_homogeneous(true);
  grid->attach(*cancel, 0, 0, 1, 1);
  grid->attach(*conclude, 1, 0, 2, 1);
  cancel->set_hexpand(true);
  conclude->set_hexpand(true);
  buttons->pack_start(*grid, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*buttons, Gtk::PACK_SHRINK);

  // Half the page from 600 up, nine tenths below: 599 gives 539 and 600 gives 300. This 600 is
  // written separately from kNarrowWidth, so changing one does not move the other.
  auto* placed = Gtk::manage(new PreferredWidthBin(*box, static_cast<int>(available * (available >= 600 ? 0.5 : 0.9))));
  placed->set_valign(Gtk::ALIGN_CENTER);
  scrim->add(*placed);
  // The order of the list matters: _overlayFocus is an index into it and starts at 1, which is
  // conclude.
  _holdFocusIn(*scrim, {cancel, conclude});
  return scrim;
}

// The overlay is modal: the focus moves into it when it appears (onto the
// button that last had it, the conclusion at first), Tab and Shift+Tab go
// round its two buttons, and what lies beneath is insensitive meanwhile.
void UnifiedOrderConfirmationPageState::_holdFocusIn(Gtk::Widget& overlay, std::vector<Gtk::Button*> buttons) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    Gtk::Button* button = buttons[i];
    button->set_can_focus(true);
    // The index is kept in the page state because a rebuild makes new buttons, and the new overlay
    // must return to the same one. Returning false lets the button's own focus handling go on.
    button->signal_focus_in_event().connect([this, i](GdkEventFocus*) {
      _overlayFocus = i;
      return false;
    });
  }
  // The list must not be empty: the unsigned size minus one would wrap round and the lookup below
  // would run past the end.
  const std::size_t first = std::min(_overlayFocus, buttons.size() - 1);
  Gtk::Widget* layer = &overlay;
  // Waits for the overlay to be mapped, because before that it is not yet on screen to take the
  // keyboard.
  overlay.signal_map().connect([this, layer, target = buttons[first]] {
    if (!mounted() || !_paymentInProgress) return;
    Gtk::Window* win = window();
    Gtk::Widget* focus = win ? win->get_focus() : nullptr;
    // The focus is already on something inside the overlay, so it is left there.
    if (focus && focus->is_ancestor(*layer)) return;
    target->grab_focus();
  });
  // Connected ahead of the default handler, so Tab is dealt with before GTK's own focus movement
  // could carry it out of the overlay. The list is captured by value because the parameter is gone
  // once this function returns.
  overlay.signal_key_press_event().connect(
      [buttons](GdkEventKey* event) {
        const bool forward = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab;
        // Shift+Tab may arrive as its own key value or as Tab with the shift state. In the second
        // case forward is true as well, so backward has to be asked first below.
        const bool backward = event->keyval == GDK_KEY_ISO_Left_Tab || ((forward) && (event->state & GDK_SHIFT_MASK));
        // Other keys, such as Enter on a button, go on to their usual handling.
        if (!forward && !backward) return false;
        // One past the last index stands for neither button having the focus.
        std::size_t at = buttons.size();
        for (std::size_t i = 0; i < buttons.size(); ++i)
          if (buttons[i]->has_focus()) at = i;
        const std::size_t n = buttons.size();
        // With two buttons, forward from 1 gives 2 % 2 = 0 and backward from 0 gives (0 + 2 - 1) %
        // 2 = 1; adding n first keeps the unsigned value from dropping below zero. With neither
        // focused, forward enters at the first and backward at the last.
        const std::size_t next = at == n ? (backward ? n - 1 : 0) : (backward ? (at + n - 1) % n : (at + 1) % n);
        buttons[next]->grab_focus();
        return true;
      },
      false);
}

}  // namespace sv
