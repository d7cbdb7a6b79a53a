#include "widgets/device_order_widgets.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/focus.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"

namespace sv {
namespace {

Gtk::Label* text(const std::string& value, const std::string& css, float xalign) {
  auto* label = Gtk::manage(new Gtk::Label(value));
  label->set_xalign(xalign);
  ui::setWidgetCss(*label, css);
  return label;
}

}  // namespace

PreferredWidthBin::PreferredWidthBin(Gtk::Widget& child, int width) : _width(std::max(width, 1)) {
  set_halign(Gtk::ALIGN_FILL);
  add(child);
}

Gtk::SizeRequestMode PreferredWidthBin::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

int PreferredWidthBin::childWidth(int room) const {
  const Gtk::Widget* child = get_child();
  int minimum = 0, natural = 0;
  if (child) child->get_preferred_width(minimum, natural);
  return std::max(minimum, std::min(_width, room));
}

void PreferredWidthBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) child->get_preferred_width(minimum, natural);
  natural = std::max(minimum, _width);
}

void PreferredWidthBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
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
  const int width = std::min(childWidth(allocation.get_width()), std::max(allocation.get_width(), 0));
  Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y(), width,
                        allocation.get_height());
  child->size_allocate(inner);
}

DeviceOrderAmountSummary::DeviceOrderAmountSummary(DeviceOrderTotals totals)
    : TranslatedControl(Gtk::ORIENTATION_VERTICAL, 6), totals(totals) {
  set_name("device-order-amounts");
  relabel();
}

void DeviceOrderAmountSummary::fill() {
  auto row = [this](const std::string& label, Grosze amount, bool total) {
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    line->pack_start(*text(label, total ? "font-weight: bold; font-size: 18px;" : "font-size: 14px;", 0),
                     Gtk::PACK_EXPAND_WIDGET);
    line->pack_end(*text(Currency::format(amount),
                         total ? "font-weight: bold; font-size: 18px; color: " + ui::cssColor(ui::kBrandColor) + ";"
                               : "font-size: 14px;",
                         1),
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
  const std::uint32_t background = onPressed ? ui::kGreenColor : 0xFFBDBDBD;
  ui::setWidgetCss(*button, "background-image: none; background-color: " + ui::cssColor(background) +
                                "; border: none; border-radius: 10px;");
  const std::string label = caption();
  // Wraps on a narrow button rather than cut the amount off.
  auto* caption = text(keepAmountsWhole(label), "color: #FFFFFF; font-weight: bold; font-size: 16px;", 0.5);
  caption->set_line_wrap(true);
  caption->set_justify(Gtk::JUSTIFY_CENTER);
  button->add(*caption);
  setReaderName(*button, label);
  button->set_sensitive(static_cast<bool>(onPressed));
  button->signal_clicked().connect([this] {
    if (onPressed) onPressed();
  });
  if (std::isfinite(width))
    pack_start(*Gtk::manage(new PreferredWidthBin(*button, static_cast<int>(width))), Gtk::PACK_EXPAND_WIDGET);
  else
    pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace sv
