#include "pages/server_down_page.hpp"

namespace sv {
namespace {

class ServerDownPageState : public ui::StateOf<ServerDownPage> {
 public:
  Gtk::Widget* build() override {
    auto* label = Gtk::manage(new Gtk::Label("ServerDownPage"));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> ServerDownPage::createState() { return std::make_unique<ServerDownPageState>(); }

}  // namespace sv
