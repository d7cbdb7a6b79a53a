#include "pages/login_page.hpp"

namespace sv {
namespace {

class LoginPageState : public ui::StateOf<LoginPage> {
 public:
  Gtk::Widget* build() override {
    const auto& page = widget();
    auto* label = Gtk::manage(new Gtk::Label("LoginPage openedAfterRegistration=" +
                                            std::string(page.openedAfterRegistration ? "true" : "false") +
                                            " email=" + (page.email ? "\"" + *page.email + "\"" : "none")));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> LoginPage::createState() { return std::make_unique<LoginPageState>(); }

}  // namespace sv
