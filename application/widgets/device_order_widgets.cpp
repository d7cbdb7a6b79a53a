/*
 * Provides a container that gives its child a preferred width but lets it shrink, a three-row
 * summary of order amounts, and a payment button that uses the container when it has a finite
 * width. The summary and the button build their content in fill() from members set by their
 * constructors, using the current translations and formatted amounts.
 */
#include "widgets/device_order_widgets.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"

namespace sv {
// At least 1, so a zero or negative width never reaches the size requests.
PreferredWidthBin::PreferredWidthBin(Gtk::Widget& child, int width) : _width(std::max(width, 1)) {
  set_halign(Gtk::ALIGN_FILL);
  add(child);
}

Gtk::SizeRequestMode PreferredWidthBin::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// The preferred width, cut to the room but not below the child's minimum. With a preference of 400
// and room for 300 the child gets 300; if its minimum is 350 it gets 350.
int PreferredWidthBin::childWidth(int room) const {
  const Gtk::Widget* child = get_child();
  int minimum = 0, natural = 0;
  if (child) child->get_preferred_width(minimum, natural);
  return std::max(minimum, std::min(_width, room));
}

void PreferredWidthBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_width(minimum, natural);
  // The minimum stays the child's own, which is what allows the bin to shrink in a narrow window,
  // while the natural width asks for the preference.
  natural = std::max(minimum, _width);
}

void PreferredWidthBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  // Measured at the width the child will really get and not at the bin's, since a wrapping label
  // in a wide bin would otherwise report too few lines.
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_height_for_width(childWidth(width), minimum, natural);
}

void PreferredWidthBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  get_preferred_height_for_width_vfunc(_width, minimum, natural);
}

void PreferredWidthBin::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void PreferredWidthBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  // childWidth can exceed the room because of the child's minimum; this outer limit keeps the
  // child inside the bin.
  const int width = std::min(childWidth(allocation.get_width()), std::max(allocation.get_width(), 0));
  // Centres the child: 300 px in a 500 px bin starts 100 px from the left.
  Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y(), width,
                        allocation.get_height());
  child->size_allocate(inner);
}

DeviceOrderAmountSummary::DeviceOrderAmountSummary(DeviceOrderTotals totals)
    : TranslatedControl(Gtk::ORIENTATION_VERTICAL, 6), totals(totals) {
  // fill() reads totals, so the member is set in the initialiser list before relabel() is called.
  set_name("device-order-amounts");
  relabel();
}

void DeviceOrderAmountSummary::fill() {
  auto row = [this](const std::string& label, Grosze amount, bool total) {
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    line->pack_start(*ui::makeLabel(label, total ? "sv-order-amount-total" : "sv-order-text", {.xalign = 0}),
                     Gtk::PACK_EXPAND_WIDGET);
    line->pack_end(
        *ui::makeLabel(Currency::format(amount),
                       total ? "sv-order-amount-total sv-order-amount-total-value" : "sv-order-text", {.xalign = 1}),
        Gtk::PACK_SHRINK);
    pack_start(*line, Gtk::PACK_SHRINK);
  };
  row(AppTranslations::t("PricingPage.subtotal"), totals.netHundredths, false);
  row(AppTranslations::t("PricingPage.includingVat"), totals.vatHundredths(), false);
  row(AppTranslations::t("DeviceOrder.total"), totals.grossHundredths, true);
}

DeviceOrderPaymentButton::DeviceOrderPaymentButton(Grosze amount, double width, std::function<void()> onPressed)
    : amount(amount), width(width), onPressed(std::move(onPressed)) {
  relabel();
}

std::string DeviceOrderPaymentButton::caption() const {
  return AppTranslations::t("DeviceOrder.payNow") + " " + Currency::format(amount);
}

void DeviceOrderPaymentButton::fill() {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_name("device-order-pay");
  ui::setFocusKey(*button, kFocusKey);
  button->set_size_request(-1, 50);
  ui::addClasses(*button, onPressed ? "sv-order-pay" : "sv-order-pay sv-order-pay-off");
  const std::string label = caption();
  // Wraps on a narrow button rather than cut the amount off.
  auto* caption = ui::makeLabel(keepAmountsWhole(label), "sv-order-pay-text", {.wrap = true, .centred = true});
  button->add(*caption);
  // Readers get the caption as it was before keepAmountsWhole prepared it for wrapping.
  setReaderName(*button, label);
  // Without a callback the button stays visible with its amount but cannot be pressed, matching
  // the style class chosen above.
  button->set_sensitive(static_cast<bool>(onPressed));
  button->signal_clicked().connect([this] {
    if (onPressed) onPressed();
  });
  // An infinite width means no preference and lets the button fill its row; it also must not reach
  // the cast, since an infinite value has no int. A fraction is cut off, so 320.9 becomes 320.
  if (std::isfinite(width))
    pack_start(*Gtk::manage(new PreferredWidthBin(*button, static_cast<int>(width))), Gtk::PACK_EXPAND_WIDGET);
  else
    pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace sv
