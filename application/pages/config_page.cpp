#include "pages/config_page.hpp"

#include "pages/config_placeholder.hpp"

namespace sv {
namespace {

using config_placeholder::textOf;

// Until the configuration screen is built: the device's name, address,
// type and group, and the way back.
class ConfigPageState : public ui::StateOf<ConfigPage> {
 public:
  Gtk::Widget* build() override {
    const auto& page = widget();
    const DeviceRecord empty = DeviceRecord::object();
    const DeviceRecord& device = page.device ? *page.device : empty;
    const std::string name = textOf(device, "name");
    return config_placeholder::build(*this, "config-page", name.empty() ? page.macAddress : name,
                                     {"MAC: " + page.macAddress, textOf(device, "deviceType"), textOf(device, "group")});
  }
};

}  // namespace

std::unique_ptr<ui::State> ConfigPage::createState() { return std::make_unique<ConfigPageState>(); }

}  // namespace sv
