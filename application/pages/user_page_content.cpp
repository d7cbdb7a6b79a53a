#include "pages/user_page_content.hpp"

namespace sv {
namespace {

class UserPageContentState : public ui::StateOf<UserPageContent> {
 public:
  Gtk::Widget* build() override {
    auto* label = Gtk::manage(new Gtk::Label("UserPageContent"));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> UserPageContent::createState() { return std::make_unique<UserPageContentState>(); }

}  // namespace sv
