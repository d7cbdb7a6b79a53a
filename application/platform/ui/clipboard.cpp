/*
 * Sends text to the GTK clipboard, keeping a copy in-process.
 */
#include "platform/ui/clipboard.hpp"

#include <gtkmm.h>

namespace sv::ui {

namespace {
std::string& last() {
  static std::string s;
  return s;
}
}  // namespace

void setClipboardText(const std::string& text) {
  // Stored first, so the text is remembered even without a clipboard.
  last() = text;
  auto cb = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
  if (!cb) return;
  cb->set_text(text);
}

std::string lastClipboardText() { return last(); }

}  // namespace sv::ui
