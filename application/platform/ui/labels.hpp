// Labels and classes: the one way a screen makes a text and names its look.
#pragma once

#include <gtkmm.h>

#include <string>

namespace sv::ui {

// How a label lays its text out; its look (size, weight, colour) is the
// classes it is given.
struct LabelLayout {
  float xalign = 0.5f;
  bool wrap = false;
  // Wraps within a word too, for text with long unbroken runs (addresses,
  // codes).
  bool wrapChars = false;
  // Lines centred on one another.
  bool centred = false;
  // -1 leaves it to GTK; 1 makes a wrapping label take the width it is
  // given rather than ask for the width of its longest line.
  int maxWidthChars = -1;
};

// A managed label showing `text` as plain text (never markup), with the
// style classes in `classes` (separated by spaces).
Gtk::Label* makeLabel(const std::string& text, const char* classes = "", const LabelLayout& layout = {});

// Adds the style classes in `classes` (separated by spaces) to `w`.
void addClasses(Gtk::Widget& w, const char* classes);
// Gives `w` the class `on` when `state` holds and `off` otherwise (either
// may be empty), so a state that switches switches a class.
void switchClass(Gtk::Widget& w, bool state, const char* on, const char* off = "");

}  // namespace sv::ui
