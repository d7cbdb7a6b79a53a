#include "widgets/pending_orders_widget.hpp"

namespace sv {
namespace {

class PendingOrdersWidgetState : public ui::StateOf<PendingOrdersWidget> {
 public:
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->set_name("pending-orders");
    box->show();
    return box;
  }
};

}  // namespace

std::unique_ptr<ui::State> PendingOrdersWidget::createState() { return std::make_unique<PendingOrdersWidgetState>(); }

}  // namespace sv
