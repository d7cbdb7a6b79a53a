// The tile itself: what it asks for in size, and what a key or a change
// of the focus does to it.
#include "widgets/tile_view.hpp"

#include <gdk/gdk.h>

#include <exception>
#include <string>

#include "platform/log.hpp"

namespace sv {

TileView::TileView() {
  set_has_window(false);
  set_can_focus(true);
  // A new allocation alone does not make GTK redraw the tile.
  set_redraw_on_allocate(false);
  // Shift+F10 and the Menu key.
  g_signal_connect(gobj(), "popup-menu", G_CALLBACK(+[](GtkWidget*, gpointer self) -> gboolean {
                     auto* tile = static_cast<TileView*>(self);
                     // FALSE tells GTK the key was not handled here, so it can look further.
                     if (!tile->onMenuKey) return FALSE;
                     runAction(tile->onMenuKey, "menu key");
                     return TRUE;
                   }),
                   this);
}

// Both objects must drop their pointer to the widget before it goes. Only `accessible_` is
// unreferenced, because the tile owns that reference while `slot_` belongs to the layout.
TileView::~TileView() {
  // The item's object stays with the layout; it only forgets this tile.
  if (slot_) gtk_accessible_set_widget(GTK_ACCESSIBLE(slot_), nullptr);
  if (accessible_) {
    gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible_), nullptr);
    g_object_unref(accessible_);
  }
}

// Null while the tile has no parent or sits in another kind of container, so callers have to
// check.
TileLayout* TileView::layout() const { return dynamic_cast<TileLayout*>(const_cast<TileView*>(this)->get_parent()); }

// Nothing may be thrown through GTK's C frames, hence the catch-all after the standard exceptions.
// An empty action is skipped silently.
void TileView::runAction(const std::function<void()>& action, const char* what) {
  if (!action) return;
  try {
    action();
  } catch (const std::exception& e) {
    devLog(std::string("Error in tile ") + what + ": " + e.what());
  } catch (...) {
    devLog(std::string("Error in tile ") + what + ": unknown error");
  }
}

Gtk::SizeRequestMode TileView::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void TileView::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // A zero minimum lets the layout make columns as narrow as it needs.
  minimum = 0;
  natural = 150;
}

// Uses the same 150 as the natural width, so the two unconstrained answers describe one shape.
void TileView::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = heightForWidth(150); }

void TileView::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = heightForWidth(width);
}

void TileView::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  // The height is ignored because the tile derives its height from its width, not the other way
  // round.
  get_preferred_width_vfunc(minimum, natural);
}

bool TileView::on_focus_in_event(GdkEventFocus* event) {
  queue_draw();
  // Only for an object rebound to this tile by `bindSlot`; the redraw above happens regardless.
  if (slot_ && tellsFocus_) atk_object_notify_state_change(slot_, ATK_STATE_FOCUSED, TRUE);
  return Gtk::Widget::on_focus_in_event(event);
}

bool TileView::on_focus_out_event(GdkEventFocus* event) {
  queue_draw();
  if (slot_ && tellsFocus_) atk_object_notify_state_change(slot_, ATK_STATE_FOCUSED, FALSE);
  return Gtk::Widget::on_focus_out_event(event);
}

bool TileView::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      runAction(onTap, "tap");
      // The key counts as handled even when `onTap` is empty or throws, so it does not travel on
      // to the parent widgets.
      return true;
    default:
      return Gtk::Widget::on_key_press_event(event);
  }
}

}  // namespace sv
