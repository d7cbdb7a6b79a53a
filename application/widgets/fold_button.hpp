// A button that opens and closes a part of the screen below it (a question's
// answer, a licence text, a list). A screen reader hears it as a fold: a
// toggle that is expandable and says whether it is open, the way the
// toolkit's own expander is heard.
#pragma once

#include <gtkmm.h>

#include <string>

namespace sv {

class FoldButton : public Gtk::Button {
 public:
  explicit FoldButton(bool expanded = false);

  bool expanded() const { return expanded_; }
  // Tells a screen reader that listens when the state changes in place.
  void setExpanded(bool expanded);

 private:
  bool expanded_ = false;
};

}  // namespace sv
