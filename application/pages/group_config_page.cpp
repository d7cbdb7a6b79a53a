#include "pages/group_config_page.hpp"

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

// Until the group screen is built: the group's name and its members, and
// the way back.
class GroupConfigPageState : public ui::StateOf<GroupConfigPage> {
 public:
  Gtk::Widget* build() override {
    const auto& page = widget();
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    box->set_name("group-config-page");
    box->set_margin_start(24);
    box->set_margin_end(24);
    box->set_margin_top(16);
    auto* title = plainLine(page.groupName);
    ui::setWidgetCss(*title, "font-size: 25px; font-weight: bold; color: black;");
    box->pack_start(*title, Gtk::PACK_SHRINK);
    for (const auto& device : page.devices) {
      if (!device) continue;
      const std::string name = textOf(*device, "name");
      box->pack_start(*plainLine(name.empty() ? textOf(*device, "macAddress") : name), Gtk::PACK_SHRINK);
    }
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

std::unique_ptr<ui::State> GroupConfigPage::createState() { return std::make_unique<GroupConfigPageState>(); }

}  // namespace sv
