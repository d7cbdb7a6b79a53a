#include "pages/user_data_entry_page.hpp"

namespace sv {
namespace {

class UserDataEntryPageState : public ui::StateOf<UserDataEntryPage> {
 public:
  Gtk::Widget* build() override {
    auto* label = Gtk::manage(new Gtk::Label("UserDataEntryPage email=" + widget().email));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> UserDataEntryPage::createState() { return std::make_unique<UserDataEntryPageState>(); }

}  // namespace sv
