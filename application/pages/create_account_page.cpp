#include "pages/create_account_page.hpp"

namespace sv {
namespace {

class CreateAccountPageState : public ui::StateOf<CreateAccountPage> {
 public:
  Gtk::Widget* build() override {
    const auto& page = widget();
    auto* label = Gtk::manage(new Gtk::Label("CreateAccountPage email=\"" + page.email + "\""));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> CreateAccountPage::createState() { return std::make_unique<CreateAccountPageState>(); }

}  // namespace sv
