#include "pages/loading_page.hpp"

namespace sv {
namespace {

class LoadingPageState : public ui::StateOf<LoadingPage> {
 public:
  Gtk::Widget* build() override {
    const auto& page = widget();
    auto* label = Gtk::manage(new Gtk::Label("LoadingPage targetThing=" +
                                            (page.targetThing ? std::to_string(*page.targetThing) : "none")));
    label->show();
    return label;
  }
};

}  // namespace

std::unique_ptr<ui::State> LoadingPage::createState() { return std::make_unique<LoadingPageState>(); }

}  // namespace sv
