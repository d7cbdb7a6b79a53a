#include "pages/microsoft_callback_page.hpp"

namespace sv {
namespace {

class MicrosoftCallbackPageState : public ui::StateOf<MicrosoftCallbackPage> {
 public:
  Gtk::Widget* build() override {
    auto* label = Gtk::manage(new Gtk::Label("MicrosoftCallbackPage"));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> MicrosoftCallbackPage::createState() { return std::make_unique<MicrosoftCallbackPageState>(); }

}  // namespace sv
