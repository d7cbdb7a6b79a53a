#include "widgets/devices_grid_widget.hpp"

namespace sv {
namespace {

// Temporary face until the tiles land: one line per device.
class DevicesGridWidgetState : public ui::StateOf<DevicesGridWidget> {
 public:
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    for (const auto& device : widget().devices) {
      auto it = device->find("macAddress");
      box->pack_start(*Gtk::manage(new Gtk::Label(it != device->end() && it->is_string() ? it->get<std::string>()
                                                                                           : std::string("Unknown"))),
                      Gtk::PACK_SHRINK);
    }
    return box;
  }
};

}  // namespace

std::unique_ptr<ui::State> DevicesGridWidget::createState() { return std::make_unique<DevicesGridWidgetState>(); }

}  // namespace sv
