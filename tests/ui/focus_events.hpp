// Every focus change inside a window, as a client that follows focus events
// sees it: the window's focus widget set (to nothing included), and each
// focus-in and focus-out a widget in the window is sent.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "ui/ui_test_support.hpp"

namespace sv::uitest {

class FocusEvents {
 public:
  explicit FocusEvents(Gtk::Window& window) : window_(window) {
    setFocus_ = window.signal_set_focus().connect([this](Gtk::Widget* w) { note("set", w); });
    for (const char* signal : {"focus-in-event", "focus-out-event"}) {
      const guint id = g_signal_lookup(signal, GTK_TYPE_WIDGET);
      hooks_.emplace_back(id, g_signal_add_emission_hook(id, 0, &FocusEvents::onFocusEvent, this, nullptr));
    }
  }
  ~FocusEvents() {
    setFocus_.disconnect();
    for (const auto& [signal, hook] : hooks_) g_signal_remove_emission_hook(signal, hook);
  }
  FocusEvents(const FocusEvents&) = delete;
  FocusEvents& operator=(const FocusEvents&) = delete;

  // What happened since the last take, in order, e.g. "out: text \"E-mail\"".
  std::vector<std::string> take() { return std::exchange(events_, {}); }

 private:
  static gboolean onFocusEvent(GSignalInvocationHint* hint, guint, const GValue* params, gpointer data) {
    auto* self = static_cast<FocusEvents*>(data);
    auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
    // The window's own focus events say whether it has the keyboard at all
    // (the window manager's doing), not where in it the keyboard is.
    GtkWidget* top = GTK_WIDGET(self->window_.gobj());
    if (widget != top && gtk_widget_get_toplevel(widget) == top)
      self->note(g_signal_name(hint->signal_id) == std::string("focus-in-event") ? "in" : "out", Glib::wrap(widget));
    return TRUE;  // stays for the next one
  }
  void note(const char* what, Gtk::Widget* w) {
    events_.push_back(std::string(what) + ": " + (w ? describe(*w) : std::string("nothing")));
  }

  Gtk::Window& window_;
  sigc::connection setFocus_;
  std::vector<std::pair<guint, gulong>> hooks_;
  std::vector<std::string> events_;
};

}  // namespace sv::uitest
