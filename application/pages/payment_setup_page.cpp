#include "pages/payment_setup_page.hpp"

namespace sv {
namespace {

class PaymentSetupPageState : public ui::StateOf<PaymentSetupPage> {
 public:
  Gtk::Widget* build() override {
    auto* label = Gtk::manage(new Gtk::Label("PaymentSetupPage email=" + widget().email));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> PaymentSetupPage::createState() { return std::make_unique<PaymentSetupPageState>(); }

}  // namespace sv
