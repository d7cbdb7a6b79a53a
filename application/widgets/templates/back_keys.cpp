/*
 * Turns Escape, Alt+Left and mouse button 8 on the page's window into one callback, run only while
 * the page is shown without open dialogs.
 */
#include "widgets/templates/back_keys.hpp"

#include "platform/ui/dialog_host.hpp"

namespace sv {

bool isBackKey(const GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape) return true;
  return (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left) && (event->state & GDK_MOD1_MASK);
}

// A repeat call for the same window swaps only context and callback, so handlers never pile up.
void BackKeys::follow(const ui::PageContext& context, std::function<bool()> onBack) {
  context_ = context;
  onBack_ = std::move(onBack);
  Gtk::Window* win = context.window();
  if (!win || win == window_) return;
  stop();
  window_ = win;
  // False connects ahead of the window's default handler, which would pass the key to the focused
  // widget.
  key_ =
      win->signal_key_press_event().connect([this](GdkEventKey* event) { return isBackKey(event) && take(); }, false);
  button_ = win->signal_button_press_event().connect(
      [this](GdkEventButton* event) { return event->type == GDK_BUTTON_PRESS && event->button == 8 && take(); }, false);
}

void BackKeys::stop() {
  key_.disconnect();
  button_.disconnect();
  window_ = nullptr;
}

// False lets the event travel on.
bool BackKeys::take() {
  if (!onBack_ || !context_.mounted() || !context_.isShown()) return false;
  if (auto* dialogs = context_.dialogs(); dialogs && dialogs->openCount() > 0) return false;
  return onBack_();
}

}  // namespace sv
