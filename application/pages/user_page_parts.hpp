// The small building blocks the account page's files share.
#pragma once

#include <gtkmm.h>

#include <string>

#include "platform/ui/labels.hpp"

namespace sv::account {

// The page's texts wrap, within a word too (addresses, plan names).
constexpr ui::LabelLayout wrapped(float xalign = 0) { return {.xalign = xalign, .wrapChars = true}; }

// The page's framed white card.
Gtk::Box* whiteCard();

// The caption sizes of the filled buttons: the narrow layout's, the renewal
// box's and the wide layout's.
enum class ButtonText { compact = 13, renewal = 14, regular = 15 };
// A filled button with an optional icon before its text; `tone` is one of
// the "sv-account-button-…" classes that give its fill.
Gtk::Button* filledButton(const std::string& text, const char* tone, const std::string& icon, ButtonText size);
// The same look given to a button that lives on (one kept across
// rebuilds), its former text and icon replaced.
void fillButton(Gtk::Button& button, const std::string& text, const char* tone, const std::string& icon,
                ButtonText size);

// The red or green box above a form's fields.
Gtk::Widget* messageBox(const std::string& text, bool error);

}  // namespace sv::account
