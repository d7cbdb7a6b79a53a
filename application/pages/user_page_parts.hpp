// The small building blocks the account page's files share.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>

namespace sv::account {

// A wrapping label styled by CSS declarations.
Gtk::Label* label(const std::string& text, const std::string& css, float xalign = 0);
// The page's framed white card.
Gtk::Box* whiteCard(int padding);
// A filled button with an optional icon before its text.
Gtk::Button* filledButton(const std::string& text, std::uint32_t background, const std::string& icon, int fontSize);
// The red or green box above a form's fields.
Gtk::Widget* messageBox(const std::string& text, bool error);

}  // namespace sv::account
