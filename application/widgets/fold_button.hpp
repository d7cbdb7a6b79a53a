// Buttons a screen reader hears with a state of their own. A StateButton is
// a toggle that says whether it is checked (the choice in force) and, once
// it opens a part of the screen, that it is expandable and whether that
// part is open. A FoldButton opens and closes a part of the screen below it
// (a question's answer, a licence text, a list): checked while open, the
// way the toolkit's own expander is heard.
#pragma once

#include <gtkmm.h>

#include <string>

namespace sv {

class StateButton : public Gtk::Button {
 public:
  StateButton();

  bool checked() const { return checked_; }
  bool expanded() const { return expanded_; }
  // Each tells a screen reader that listens when the state changes in place.
  void setChecked(bool checked);
  // Makes the button expandable.
  void setExpanded(bool expanded);

 protected:
  // For a subclass with a type name of its own.
  explicit StateButton(const char* typeName);

 private:
  void store();
  bool checked_ = false, expandable_ = false, expanded_ = false;
};

class FoldButton : public StateButton {
 public:
  explicit FoldButton(bool expanded = false);

  void setExpanded(bool expanded);
};

}  // namespace sv
