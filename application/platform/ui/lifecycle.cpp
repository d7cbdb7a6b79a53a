/*
 * Turns the signals of one attached window into a single application state and tells subscribers
 * when it changes. Window signals lead to recompute, which picks a state and hands it to set,
 * while inject goes to set directly. One shared instance holds the state, the listeners and the
 * window's connections.
 */
#include "platform/ui/lifecycle.hpp"

#include <algorithm>

#include "platform/log.hpp"

namespace sv::ui {

const char* toString(AppLifecycleState s) {
  switch (s) {
    case AppLifecycleState::resumed:
      return "resumed";
    case AppLifecycleState::inactive:
      return "inactive";
    case AppLifecycleState::hidden:
      return "hidden";
    case AppLifecycleState::paused:
      return "paused";
    case AppLifecycleState::detached:
      return "detached";
  }
  return "unknown";
}

Lifecycle& Lifecycle::instance() {
  static Lifecycle* lc = new Lifecycle();  // lives for the whole run
  return *lc;
}

Lifecycle::Subscription Lifecycle::subscribe(Listener listener) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [](const auto& e) { return !e.second; }),
                   listeners_.end());
  const std::uint64_t id = next_++;
  listeners_.emplace_back(id, std::move(listener));
  // Holds the id, not a position, because the sweep in subscribe shifts entries.
  return Subscription([id] {
    // Cleared rather than erased: a listener may unsubscribe while being told.
    for (auto& [each, fn] : Lifecycle::instance().listeners_)
      if (each == id) fn = nullptr;
  });
}

void Lifecycle::inject(AppLifecycleState s) { set(s); }

void Lifecycle::set(AppLifecycleState s) {
  if (state_ == s) return;
  // Stored before the calls, so a listener reading state() sees the new value.
  state_ = s;
  // By index: listeners added meanwhile are not told of this change.
  std::size_t n = listeners_.size();
  for (std::size_t i = 0; i < n && i < listeners_.size(); ++i) {
    // A copy keeps the function alive while it runs, even if it ends its own subscription or the
    // vector grows.
    auto fn = listeners_[i].second;
    if (!fn) continue;
    try {
      fn(s);
    } catch (const std::exception& ex) {
      devLog(std::string("Lifecycle listener failed: ") + ex.what());
    } catch (...) {
      devLog("Lifecycle listener failed");
    }
  }
}

void Lifecycle::attach(Gtk::Window& window) {
  // Drops the earlier window's handlers, so only one window feeds the state.
  detach();
  window_ = &window;
  iconified_ = false;
  conns_.push_back(window.property_is_active().signal_changed().connect([this] { recompute(); }));
  conns_.push_back(window.signal_map().connect([this] { recompute(); }));
  conns_.push_back(window.signal_unmap().connect([this] { recompute(); }));
  conns_.push_back(window.signal_hide().connect([this] { recompute(); }));
  conns_.push_back(window.signal_window_state_event().connect(
      [this](GdkEventWindowState* ev) {
        iconified_ = (ev->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
        recompute();
        // False lets the event go on to other handlers.
        return false;
      },
      false));
  // Lets go of the window as GTK destroys it, so window_ is not left dangling.
  destroyHandler_ = g_signal_connect(window.gobj(), "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                                       auto& lc = Lifecycle::instance();
                                       if (lc.window_ && lc.window_->gobj() == GTK_WINDOW(w)) lc.detach();
                                     }),
                                     nullptr);
  // Takes up the window's present state without waiting for a signal; one not yet mapped gives
  // hidden.
  recompute();
}

void Lifecycle::detach() {
  // This handler is not in conns_, so it is disconnected by its id while window_ is still set.
  // state_ keeps its last value.
  if (window_ && destroyHandler_) g_signal_handler_disconnect(window_->gobj(), destroyHandler_);
  destroyHandler_ = 0;
  for (auto& c : conns_) c.disconnect();
  conns_.clear();
  window_ = nullptr;
}

void Lifecycle::recompute() {
  if (!window_) return;
  // Tested before focus, so an iconified window is hidden even if it still counts as active.
  if (!window_->get_mapped() || iconified_)
    set(AppLifecycleState::hidden);
  else if (window_->is_active())
    set(AppLifecycleState::resumed);
  else
    set(AppLifecycleState::inactive);
}

}  // namespace sv::ui
