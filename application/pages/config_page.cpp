#include "pages/config_page.hpp"

#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"

namespace sv {
namespace {

std::string textOf(const DeviceRecord& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Gtk::Label* plainLine(const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_halign(Gtk::ALIGN_START);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  return label;
}

// Until the configuration screen is built: the device's name, address,
// type and group, and the way back.
class ConfigPageState : public ui::StateOf<ConfigPage> {
 public:
  Gtk::Widget* build() override {
    const auto& page = widget();
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    box->set_name("config-page");
    box->set_margin_start(24);
    box->set_margin_end(24);
    box->set_margin_top(16);
    const DeviceRecord empty = DeviceRecord::object();
    const DeviceRecord& device = page.device ? *page.device : empty;
    const std::string name = textOf(device, "name");
    auto* title = plainLine(name.empty() ? page.macAddress : name);
    ui::setWidgetCss(*title, "font-size: 25px; font-weight: bold; color: black;");
    box->pack_start(*title, Gtk::PACK_SHRINK);
    box->pack_start(*plainLine("MAC: " + page.macAddress), Gtk::PACK_SHRINK);
    box->pack_start(*plainLine(textOf(device, "deviceType")), Gtk::PACK_SHRINK);
    box->pack_start(*plainLine(textOf(device, "group")), Gtk::PACK_SHRINK);
    auto* back = Gtk::manage(new Gtk::Button(AppTranslations::t("General.close")));
    back->set_halign(Gtk::ALIGN_START);
    back->signal_clicked().connect([this] {
      if (auto* nav = navigator(); nav && context().isShown()) nav->pop();
    });
    box->pack_start(*back, Gtk::PACK_SHRINK);
    return box;
  }
};

}  // namespace

std::unique_ptr<ui::State> ConfigPage::createState() { return std::make_unique<ConfigPageState>(); }

}  // namespace sv
