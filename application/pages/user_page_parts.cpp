#include "pages/user_page_parts.hpp"

#include "platform/ui/focus.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv::account {

Gtk::Label* label(const std::string& text, const std::string& css, float xalign) {
  auto* l = Gtk::manage(new Gtk::Label(text));
  l->set_xalign(xalign);
  l->set_line_wrap(true);
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  ui::setWidgetCss(*l, css);
  return l;
}

Gtk::Box* whiteCard(int padding) {
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  ui::setWidgetCss(*card, "background-color: #FFFFFF; border: 2px solid " + ui::cssColor(ui::kGreenColor) +
                              "; border-radius: 12px; padding: " + std::to_string(padding) + "px;");
  return card;
}

Gtk::Button* filledButton(const std::string& text, std::uint32_t background, const std::string& icon, int fontSize) {
  auto* button = Gtk::manage(new Gtk::Button());
  ui::setWidgetCss(*button, "background-image: none; background-color: " + ui::cssColor(background) +
                                "; border: none; border-radius: 10px; padding: 10px 12px;");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->set_halign(Gtk::ALIGN_CENTER);
  if (!icon.empty()) row->pack_start(*decorativeIcon(icon, fontSize + 4, ui::kWhiteColor), Gtk::PACK_SHRINK);
  auto* caption = label(text, "color: #FFFFFF; font-weight: bold; font-size: " + std::to_string(fontSize) + "px;");
  caption->set_justify(Gtk::JUSTIFY_CENTER);
  row->pack_start(*caption, Gtk::PACK_SHRINK);
  button->add(*row);
  ui::nameControl(*button, text);
  return button;
}

Gtk::Widget* messageBox(const std::string& text, bool error) {
  auto* box = Gtk::manage(new Gtk::EventBox());
  box->set_name(error ? "error-box" : "success-box");
  ui::setWidgetCss(*box, error ? "background-color: #FFEBEE; border: 1px solid " + ui::cssColor(ui::kRedColor) +
                                     "; border-radius: 8px;"
                               : "background-color: #E8F5E9; border: 1px solid " + ui::cssColor(ui::kGreenColor) +
                                     "; border-radius: 8px;");
  auto* message = label(text, error ? "color: #B71C1C;" : "color: #1B5E20;");
  message->set_margin_top(10);
  message->set_margin_bottom(10);
  message->set_margin_start(12);
  message->set_margin_end(12);
  box->add(*message);
  return box;
}

}  // namespace sv::account
