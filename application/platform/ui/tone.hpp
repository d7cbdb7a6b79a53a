// The palette's roles a shared widget is painted in: a message bar's
// background, a dialog card's border, a button's face. Each tone is one
// class of the sheets; a widget adds it beside its own class and the sheet
// of its area says what the tone paints on it (assets/style/).
#pragma once

#include "platform/ui/palette.hpp"

namespace sv::ui {

enum class Tone {
  neutral,    // the plain dark message bar
  brand,      // the brand blue: information, the way back, a cancel choice
  action,     // the order and sign-up screens' blue, a step off the brand's
  success,    // the second brand colour, green: done, confirm
  saved,      // the lighter green a few pages report a change they sent with
  error,      // red: a failure, a delete
  danger,     // the darker red of what cannot be undone (deleting the account)
  warning,    // orange: nothing done, something to look at
  secondary,  // the program's own grey: the lesser of two choices
  off,        // the light grey of a main button that cannot be pressed yet
  white,      // white: a page, or an action's text on a coloured bar
  page,       // the grey background of the pages
};

// The class that paints `tone`.
const char* toneClass(Tone tone);

// The palette's colour of `tone`, for what code draws or sets as text
// attributes in it (a question's emphasised name).
palette::Colour toneColour(Tone tone);

}  // namespace sv::ui
