#include "pages/unified_order_confirmation_page.hpp"

#include "platform/ui/navigator.hpp"
#include "translations/translation.hpp"
#include "widgets/payment_provider_controls.hpp"

namespace sv {
namespace {

class UnifiedOrderConfirmationPageState : public ui::StateOf<UnifiedOrderConfirmationPage> {
 public:
  Gtk::Widget* build() override {
    const auto& page = widget();
    const auto& order = page.orderConfiguration;
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    column->set_name("order-confirmation-page");
    column->set_border_width(20);
    auto line = [column](const std::string& text) {
      auto* label = Gtk::manage(new Gtk::Label(text));
      label->set_xalign(0);
      column->pack_start(*label, Gtk::PACK_SHRINK);
    };
    line(AppTranslations::t("PricingPage.orderId") + ": " + page.masterOrderId);
    column->pack_start(*Gtk::manage(new PaymentProviderLabel(page.paymentProvider)), Gtk::PACK_SHRINK);
    for (const auto& device : order.devices)
      line(device.name + " (" + device.id + "): " + std::to_string(device.quantity) + " x " +
           Currency::format(device.price) + " = " + Currency::format(device.total));
    if (order.totalNet) line(AppTranslations::t("PricingPage.subtotal") + ": " + Currency::format(*order.totalNet));
    if (order.vat) line(AppTranslations::t("PricingPage.includingVat") + ": " + Currency::format(*order.vat));
    if (order.totalGross) line(AppTranslations::t("PricingPage.total") + ": " + Currency::format(*order.totalGross));

    auto* close = Gtk::manage(new Gtk::Button(AppTranslations::t("General.close")));
    close->set_halign(Gtk::ALIGN_START);
    close->signal_clicked().connect([this] {
      if (auto* nav = navigator()) nav->pop();
    });
    column->pack_start(*close, Gtk::PACK_SHRINK);
    return column;
  }
};

}  // namespace

std::unique_ptr<ui::State> UnifiedOrderConfirmationPage::createState() {
  return std::make_unique<UnifiedOrderConfirmationPageState>();
}

}  // namespace sv
