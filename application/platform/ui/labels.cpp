/*
 * Builds labels from a text, a layout and a class list, and changes style classes on widgets
 * through their style context.
 */
#include "platform/ui/labels.hpp"

#include <string_view>

namespace sv::ui {

void addClasses(Gtk::Widget& w, const char* classes) {
  auto style = w.get_style_context();
  // A null list counts as an empty one and adds nothing.
  std::string_view rest = classes ? classes : "";
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    // For "a  b" this adds "a", skips both spaces, then adds "b", where end is npos and substr
    // takes the rest.
    style->add_class(std::string(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
}

void switchClass(Gtk::Widget& w, bool state, const char* on, const char* off) {
  auto style = w.get_style_context();
  const char* shown = state ? on : off;
  const char* hidden = state ? off : on;
  // Removal comes first, so a class given as both on and off stays set.
  if (hidden && *hidden) style->remove_class(hidden);
  if (shown && *shown) style->add_class(shown);
}

Gtk::Label* makeLabel(const std::string& text, const char* classes, const LabelLayout& layout) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_xalign(layout.xalign);
  // wrapChars turns wrapping on by itself, since the wrap mode has no effect without it.
  if (layout.wrap || layout.wrapChars) {
    label->set_line_wrap(true);
    if (layout.wrapChars) label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  }
  if (layout.centred) label->set_justify(Gtk::JUSTIFY_CENTER);
  if (layout.maxWidthChars >= 0) label->set_max_width_chars(layout.maxWidthChars);
  addClasses(*label, classes);
  return label;
}

}  // namespace sv::ui
