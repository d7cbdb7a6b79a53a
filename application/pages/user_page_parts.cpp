/*
 * Builds the styled pieces that the account views are put together from: cards, filled buttons and
 * message boxes. New widgets are made with Gtk::manage, so the container they are packed into owns
 * them and the caller must add them to one. filledButton creates a button and leaves its content
 * to fillButton, which also refreshes buttons that outlive a rebuild, so both kinds look the same.
 */
#include "pages/user_page_parts.hpp"

#include "platform/ui/theme.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv::account {

Gtk::Box* whiteCard() {
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  ui::addClasses(*card, "sv-account-card");
  return card;
}

Gtk::Button* filledButton(const std::string& text, const char* tone, const std::string& icon, ButtonText size) {
  auto* button = Gtk::manage(new Gtk::Button());
  fillButton(*button, text, tone, icon, size);
  return button;
}

void fillButton(Gtk::Button& into, const std::string& text, const char* tone, const std::string& icon,
                ButtonText size) {
  Gtk::Button* button = &into;
  // A Gtk::Button holds a single child, so the former row is destroyed before add(); a new button
  // has none.
  if (Gtk::Widget* old = button->get_child()) gtk_widget_destroy(old->gobj());
  ui::addClasses(*button, "sv-account-button");
  ui::addClasses(*button, tone);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->set_halign(Gtk::ALIGN_CENTER);
  // The icon is four pixels larger than the caption size: compact, 13, gives 17.
  if (!icon.empty())
    row->pack_start(*ui::themeIcon(icon, static_cast<int>(size) + 4, "sv-account-on-fill"), Gtk::PACK_SHRINK);
  const char* caption = size == ButtonText::compact   ? "sv-account-button-caption sv-account-compact"
                        : size == ButtonText::renewal ? "sv-account-button-caption sv-account-renewal-caption"
                                                      : "sv-account-button-caption";
  auto* shown = ui::makeLabel(text, caption, wrapped());
  shown->set_justify(Gtk::JUSTIFY_CENTER);
  row->pack_start(*shown, Gtk::PACK_SHRINK);
  button->add(*row);
  button->show_all();
  ui::nameControl(*button, text);
}

Gtk::Widget* messageBox(const std::string& text, bool error) {
  auto* box = Gtk::manage(new Gtk::EventBox());
  box->set_name(error ? "error-box" : "success-box");
  ui::addClasses(*box, error ? "sv-account-message sv-account-error" : "sv-account-message sv-account-success");
  auto* message = ui::makeLabel(text, error ? "sv-account-error-text" : "sv-account-success-text", wrapped());
  message->set_margin_top(10);
  message->set_margin_bottom(10);
  message->set_margin_start(12);
  message->set_margin_end(12);
  box->add(*message);
  return box;
}

}  // namespace sv::account
