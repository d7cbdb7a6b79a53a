#include "pages/config_placeholder.hpp"

#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"

namespace sv::config_placeholder {
namespace {

// The label is managed, so the box it is packed into owns it. Ellipsizing lets a long text be cut
// short instead of widening the page.
Gtk::Label* plainLine(const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_halign(Gtk::ALIGN_START);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  return label;
}

}  // namespace

std::string textOf(const DeviceRecord& record, const char* key) {
  auto it = record.find(key);
  // The type check comes before the conversion, since get<std::string>() throws on a number or
  // null.
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Gtk::Widget* build(ui::State& state, const std::string& name, const std::string& title,
                   const std::vector<std::string>& lines) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  box->set_name(name);
  box->set_margin_start(24);
  box->set_margin_end(24);
  box->set_margin_top(16);
  auto* heading = plainLine(title);
  ui::setWidgetCss(*heading, "font-size: 25px; font-weight: bold; color: black;");
  box->pack_start(*heading, Gtk::PACK_SHRINK);
  for (const auto& line : lines) box->pack_start(*plainLine(line), Gtk::PACK_SHRINK);
  auto* back = Gtk::manage(new Gtk::Button(AppTranslations::t("General.close")));
  back->set_halign(Gtk::ALIGN_START);
  back->signal_clicked().connect([&state] {
    // pop() names no page, so the shown check keeps a late click from closing some other page.
    if (auto* nav = state.navigator(); nav && state.context().isShown()) nav->pop();
  });
  box->pack_start(*back, Gtk::PACK_SHRINK);
  return box;
}

}  // namespace sv::config_placeholder
