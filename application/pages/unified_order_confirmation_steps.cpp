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
#include "platform/ui/navigator.hpp"
#include "platform/ui/focus.hpp"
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

std::string tr(const char* key) { return AppTranslations::t(key); }
// The overlay's texts stand in English when a language lacks them.
std::string trOr(const char* key, const char* fallback) {
  return AppTranslations::maybe(key).value_or(fallback);
}

Gtk::Box* card(const std::string& name) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  box->set_name(name);
  ui::setWidgetCss(*box, "border: 1px solid #E0E0E0; border-radius: 10px; padding: 16px; background-color: #FFFFFF;");
  return box;
}

}  // namespace

// ---------------------------------------------------------------------------
// Providers and the payment

bool UnifiedOrderConfirmationPageState::_canPay() const {
  return !_loadingProviders && _paymentProviders.supports(widget().paymentProvider);
}

Task<void> UnifiedOrderConfirmationPageState::_loadPaymentProviders() {
  const AliveToken alive = aliveToken();
  setState([this] { _loadingProviders = true; });
  PaymentProviders loaded = co_await loadConfiguredPaymentProviders();
  if (!isAlive(alive) || !mounted()) co_return;
  setState([&] {
    _paymentProviders = std::move(loaded);
    _loadingProviders = false;
  });
}

Task<void> UnifiedOrderConfirmationPageState::_processPayment() {
  if (!_canPay() || _paymentInProgress || _paymentStarting) co_return;
  // The user's action: the page is touched only while it is alive.
  const AliveToken alive = aliveToken();
  auto pageMounted = [&] { return isAlive(alive) && mounted(); };
  // From here until the start has returned no second one may begin, also
  // when the overlay is cancelled meanwhile: each would open its own
  // payment page for the same order.
  setState([this] { _paymentStarting = true; });
  Task<void> providers = _loadPaymentProviders();
  co_await providers;
  if (!pageMounted()) co_return;
  if (!_canPay()) {
    setState([this] { _paymentStarting = false; });
    co_return;
  }
  const int attempt = ++_paymentAttempt;
  setState([this] { _paymentInProgress = true; });
  // The end of this start takes down only the overlay it put up.
  auto finish = [this, attempt](bool keepOverlay) {
    setState([&] {
      _paymentStarting = false;
      if (!keepOverlay && _paymentAttempt == attempt) _paymentInProgress = false;
    });
  };

  const std::string id = widget().masterOrderId;
  std::optional<Json> reply = co_await getOrder(callingPage(context()), id, false);
  if (!pageMounted()) co_return;
  const Json* order = nullptr;
  std::string status;
  bool hasStatus = false;
  if (reply && reply->is_object())
    if (auto it = reply->find("order"); it != reply->end() && it->is_object()) order = &*it;
  if (order)
    if (auto part = order->find("devices"); part != order->end() && part->is_object())
      if (auto s = part->find("status"); s != part->end() && s->is_string()) {
        status = s->get<std::string>();
        hasStatus = true;
      }
  const bool succeeded = reply && reply->is_object() && reply->value("success", Json()) == Json(true);
  // The provider recorded on the order decides, not the one the page was
  // opened with.
  if (!succeeded || !order || !_paymentProviders.supports(PaymentProvider::fromOrder(*order)) || !hasStatus ||
      !isUnsettledPaymentStatus(status)) {
    finish(false);
    _showError(tr("payments.unavailable"));
    co_return;
  }

  // Shipping data go only with the first start; a payment that is already
  // registering keeps what was sent then.
  std::optional<Json> shipping;
  if (status == "pending") shipping = devicePaymentBody(_addresses, id);
  const bool started = co_await startPayment(callingPage(context()), id, std::move(shipping));
  if (pageMounted()) finish(started);
}

void UnifiedOrderConfirmationPageState::_concludeOrder() {
  if (auto* nav = navigator(); nav && context().isShown()) nav->pop();
}

// ---------------------------------------------------------------------------
// Confirmation step

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildInfoRow(const std::string& label, const std::string& value) {
  if (_isMobile()) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    column->pack_start(*summary::label(label, "font-size: 13px; color: #757575;"), Gtk::PACK_SHRINK);
    column->pack_start(*summary::label(value, "font-size: 14px;"), Gtk::PACK_SHRINK);
    return column;
  }
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* name = summary::label(label, "font-size: 13px; color: #757575;");
  name->set_size_request(120, -1);
  row->pack_start(*name, Gtk::PACK_SHRINK);
  row->pack_start(*summary::label(value, "font-size: 14px;"), Gtk::PACK_EXPAND_WIDGET);
  return row;
}

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildConfirmationStep() {
  const DeviceOrderConfiguration& order = widget().orderConfiguration;
  const DeviceOrderTotals totals = DeviceOrderTotals::fromConfiguration(order);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  // The step begins with its heading: the focus lands there, ahead of the
  // billing data it sums up, never on the pay button.
  // (A label takes the focus only when its text is selectable: a box
  // around it takes it, and reads as the heading it holds.)
  const std::string title = tr("DeviceOrder.orderSummary");
  auto* heading = Gtk::manage(new Gtk::EventBox());
  heading->set_visible_window(false);
  heading->set_can_focus(true);
  ui::markFocusWithin(*heading);
  heading->add(*summary::label(title, "font-weight: bold; font-size: 20px;", 0.5));
  if (auto acc = heading->get_accessible()) {
    acc->set_role(Atk::ROLE_HEADING);
    acc->set_name(title);
  }
  ui::setFocusKey(*heading, kStepContentKey);
  column->pack_start(*heading, Gtk::PACK_SHRINK);
  auto place = [&](Gtk::Widget* box) {
    column->pack_start(*Gtk::manage(new PreferredWidthBin(*box, _formWidth())), Gtk::PACK_SHRINK);
  };

  auto* billing = card("order-billing-summary");
  billing->pack_start(*summary::label(tr("DeviceOrder.billingInfo"), "font-weight: bold; font-size: 16px;"),
                      Gtk::PACK_SHRINK);
  const std::pair<const char*, const Gtk::Entry*> fields[] = {
      {"DeviceOrder.email", &_emailController},
      {"DeviceOrder.name", &_nameController},
      {"DeviceOrder.surname", &_surnameController},
      {"DeviceOrder.companyName", &_companyNameController},
      {"DeviceOrder.taxNumber", &_taxNumberController},
  };
  for (const auto& [key, entry] : fields)
    billing->pack_start(*_buildInfoRow(tr(key) + ":", entry->get_text()), Gtk::PACK_SHRINK);
  place(billing);

  auto* devices = card("order-devices-summary");
  devices->pack_start(*summary::label(tr("DeviceOrder.orderedDevices"), "font-weight: bold; font-size: 16px;"),
                      Gtk::PACK_SHRINK);
  for (const auto& line : order.devices) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    const std::string name = line.name.empty() ? tr("DeviceOrder.unknown") : line.name;
    row->pack_start(*summary::label(name + " x " + std::to_string(line.quantity), "font-size: 14px;"),
                    Gtk::PACK_EXPAND_WIDGET);
    row->pack_end(*summary::label(Currency::format(multiplyAmount(line.price, line.quantity)), "font-size: 14px;", 1),
                  Gtk::PACK_SHRINK);
    devices->pack_start(*row, Gtk::PACK_SHRINK);
  }
  devices->pack_start(*summary::divider(17), Gtk::PACK_SHRINK);
  devices->pack_start(*Gtk::manage(new DeviceOrderAmountSummary(totals)), Gtk::PACK_SHRINK);
  place(devices);

  for (std::size_t i = 0; i < _addresses.size(); ++i) {
    const ShippingAddress& shipment = _addresses[i];
    auto* box = card("order-shipment-summary-" + std::to_string(i + 1));
    box->pack_start(*summary::label(tr("DeviceOrder.shipment") + " " + std::to_string(i + 1),
                                    "font-weight: bold; font-size: 16px;"),
                    Gtk::PACK_SHRINK);
    box->pack_start(*summary::label(shipment.address, "font-size: 14px;"), Gtk::PACK_SHRINK);
    box->pack_start(*summary::label(shipment.postalCode + " " + shipment.city, "font-size: 14px;"), Gtk::PACK_SHRINK);
    box->pack_start(*summary::label("Tel: " + shipment.phone, "font-size: 14px;"), Gtk::PACK_SHRINK);
    box->pack_start(*summary::divider(17), Gtk::PACK_SHRINK);
    box->pack_start(*summary::label(tr("DeviceOrder.devicesInShipment"), "font-weight: bold;"), Gtk::PACK_SHRINK);
    for (const auto& [id, count] : shipment.deviceCounts) {
      auto line = std::find_if(order.devices.begin(), order.devices.end(), [&](const auto& l) { return l.id == id; });
      const std::string name =
          line == order.devices.end() || line->name.empty() ? tr("DeviceOrder.unknown") : line->name;
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
      row->pack_start(*summary::label(name, "font-size: 14px;"), Gtk::PACK_EXPAND_WIDGET);
      row->pack_end(*summary::label("x " + std::to_string(count), "font-size: 14px;", 1), Gtk::PACK_SHRINK);
      box->pack_start(*row, Gtk::PACK_SHRINK);
    }
    place(box);
  }

  column->pack_start(*_buildPaymentButton(totals.grossHundredths), Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildPaymentButton(Grosze amount) {
  auto* area = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  area->set_name("order-payment-area");
  if (_loadingProviders) {
    area->pack_start(*summary::label(tr("payments.loadingProviders"), "font-size: 13px; color: #616161;", 0.5),
                     Gtk::PACK_SHRINK);
  } else if (!_canPay()) {
    const bool retired = widget().paymentProvider.id == PaymentProviderId::p24;
    std::function<void()> retry;
    if (!retired) retry = [this] { spawn(_loadPaymentProviders(), "order confirmation: providers"); };
    auto* notice = Gtk::manage(new PaymentAvailabilityNotice(retired, std::move(retry)));
    notice->set_halign(Gtk::ALIGN_CENTER);
    area->pack_start(*notice, Gtk::PACK_SHRINK);
  }
  std::function<void()> pay;
  if (_canPay() && !_paymentStarting)
    pay = [this] { ui::runUserAction("payment start " + widget().masterOrderId, _processPayment()); };
  const double width = _isMobile() ? DeviceOrderPaymentButton::kFullWidth : _width / 3.0;
  area->pack_start(*Gtk::manage(new DeviceOrderPaymentButton(amount, width, std::move(pay))), Gtk::PACK_SHRINK);
  return area;
}

// ---------------------------------------------------------------------------
// The overlay while the payment page is open in the browser

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildPaymentOverlay() {
  auto* scrim = Gtk::manage(new Gtk::EventBox());
  scrim->set_name("order-payment-overlay");
  ui::setWidgetCss(*scrim, "background-color: rgba(0,0,0,0.6);");
  // Nothing beneath may be pressed while the payment runs.
  scrim->signal_button_press_event().connect([](GdkEventButton*) { return true; }, false);
  const std::string titleText = trOr("DeviceOrder.paymentInProgress", "Payment In Progress");
  const std::string messageText = trOr(
      "DeviceOrder.completePaymentMessage",
      "Please complete the payment process. When finished, return here and click \"Conclude Order\".");
  if (auto accessible = scrim->get_accessible()) {
    accessible->set_role(Atk::ROLE_DIALOG);
    accessible->set_name(titleText);
    accessible->set_description(messageText);
  }

  const int available = std::max(_width, 1);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  box->set_name("order-payment-card");
  ui::setWidgetCss(*box, "background-color: #FFFFFF; border-radius: 16px; padding: 24px;");

  auto* icon = decorativeIcon("auth-smartcard-symbolic", 48, ui::kBrandColor);
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* title = summary::label(titleText, "font-weight: bold; font-size: 20px;", 0.5);
  title->set_justify(Gtk::JUSTIFY_CENTER);
  box->pack_start(*title, Gtk::PACK_SHRINK);
  auto* message = summary::label(messageText, "font-size: 14px;", 0.5);
  message->set_justify(Gtk::JUSTIFY_CENTER);
  box->pack_start(*message, Gtk::PACK_SHRINK);
  auto* info = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  ui::setWidgetCss(*info, "border: 1px solid " + ui::cssColor(ui::kBrandColor) + "; background-color: " +
                              ui::cssColor(0x1A13A6DC) + "; border-radius: 8px; padding: 10px;");
  info->pack_start(*decorativeIcon("dialog-information-symbolic", 18, ui::kBrandColor), Gtk::PACK_SHRINK);
  info->pack_start(*summary::label(trOr("DeviceOrder.doNotCloseApp", "Do not close until payment is complete."),
                                   "font-size: 13px; color: " + ui::cssColor(ui::kBrandColor) + ";"),
                   Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*info, Gtk::PACK_SHRINK);

  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  buttons->set_homogeneous(false);
  auto* cancel = Gtk::manage(new Gtk::Button());
  const std::string cancelText = trOr("DeviceOrder.cancel", "Cancel");
  cancel->add(*summary::label(cancelText, "font-weight: bold; color: " + ui::cssColor(ui::kBrandColor) + ";", 0.5));
  ui::setWidgetCss(*cancel, "background: none; border: 1px solid " + ui::cssColor(ui::kBrandColor) +
                                "; border-radius: 10px; box-shadow: none;");
  setReaderName(*cancel, cancelText);
  cancel->set_size_request(-1, 44);
  cancel->set_name("order-payment-cancel");
  // Closing the overlay hands the keyboard back to the pay button it covered
  // (or, while the start still runs, once it can take it).
  ui::setFocusKey(*cancel, DeviceOrderPaymentButton::kFocusKey);
  cancel->signal_clicked().connect([this] {
    if (mounted()) setState([this] { _paymentInProgress = false; });
  });
  auto* conclude = summary::roundButton(trOr("DeviceOrder.concludeOrder", "Conclude Order"), 44, 10,
                                        ui::kGreenColor, false, 15);
  conclude->set_name("order-payment-conclude");
  conclude->signal_clicked().connect([this] { _concludeOrder(); });
  // The conclusion is the way on: twice the room of the cancel button.
  auto* grid = Gtk::manage(new Gtk::Grid());
  grid->set_column_spacing(12);
  grid->set_column_homogeneous(true);
  grid->attach(*cancel, 0, 0, 1, 1);
  grid->attach(*conclude, 1, 0, 2, 1);
  cancel->set_hexpand(true);
  conclude->set_hexpand(true);
  buttons->pack_start(*grid, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*buttons, Gtk::PACK_SHRINK);

  auto* placed = Gtk::manage(new PreferredWidthBin(*box, static_cast<int>(available * (available >= 600 ? 0.5 : 0.9))));
  placed->set_valign(Gtk::ALIGN_CENTER);
  scrim->add(*placed);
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
    button->signal_focus_in_event().connect([this, i](GdkEventFocus*) {
      _overlayFocus = i;
      return false;
    });
  }
  const std::size_t first = std::min(_overlayFocus, buttons.size() - 1);
  Gtk::Widget* layer = &overlay;
  overlay.signal_map().connect([this, layer, target = buttons[first]] {
    if (!mounted() || !_paymentInProgress) return;
    Gtk::Window* win = window();
    Gtk::Widget* focus = win ? win->get_focus() : nullptr;
    if (focus && focus->is_ancestor(*layer)) return;
    target->grab_focus();
  });
  overlay.signal_key_press_event().connect(
      [buttons](GdkEventKey* event) {
        const bool forward = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab;
        const bool backward = event->keyval == GDK_KEY_ISO_Left_Tab ||
                              ((forward) && (event->state & GDK_SHIFT_MASK));
        if (!forward && !backward) return false;
        std::size_t at = buttons.size();
        for (std::size_t i = 0; i < buttons.size(); ++i)
          if (buttons[i]->has_focus()) at = i;
        const std::size_t n = buttons.size();
        const std::size_t next = at == n ? (backward ? n - 1 : 0) : (backward ? (at + n - 1) % n : (at + 1) % n);
        buttons[next]->grab_focus();
        return true;
      },
      false);
}

}  // namespace sv
