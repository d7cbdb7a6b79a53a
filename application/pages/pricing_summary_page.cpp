#include "pages/pricing_summary_page.hpp"

namespace sv {
namespace {

// Temporary face until the checkout screen lands.
class PricingSummaryPageState : public ui::StateOf<PricingSummaryPage> {
 public:
  Gtk::Widget* build() override {
    return Gtk::manage(new Gtk::Label(widget().existingOrderId ? *widget().existingOrderId : std::string("new order")));
  }
};

}  // namespace

std::unique_ptr<ui::State> PricingSummaryPage::createState() { return std::make_unique<PricingSummaryPageState>(); }

}  // namespace sv
