#include "pages/customer_help_page_content.hpp"

namespace sv {
namespace {

class CustomerHelpPageContentState : public ui::StateOf<CustomerHelpPageContent> {
 public:
  Gtk::Widget* build() override {
    auto* label = Gtk::manage(new Gtk::Label("CustomerHelpPageContent"));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> CustomerHelpPageContent::createState() { return std::make_unique<CustomerHelpPageContentState>(); }

}  // namespace sv
