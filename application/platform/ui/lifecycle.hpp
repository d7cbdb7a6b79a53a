// The application's lifecycle, taken from the toplevel window: focused is
// resumed; shown but unfocused is inactive; iconified or hidden is hidden.
// Tests inject states directly.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/async.hpp"
#include "platform/subscription.hpp"

namespace sv::ui {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };
const char* toString(AppLifecycleState s);

class Lifecycle {
 public:
  using Listener = std::function<void(AppLifecycleState)>;

  using Subscription = sv::Subscription;

  static Lifecycle& instance();

  // Nothing until a window is attached or a state injected.
  std::optional<AppLifecycleState> state() const { return state_; }
  // Follows the window's focus, mapping and iconified state from now on.
  void attach(Gtk::Window& window);
  void detach();
  // Sets the state as if the window had changed; listeners hear of it when
  // it differs from the current one.
  void inject(AppLifecycleState s);

  [[nodiscard]] Subscription subscribe(Listener listener);

 private:
  Lifecycle() = default;
  void set(AppLifecycleState s);
  void recompute();
  std::optional<AppLifecycleState> state_;
  std::vector<std::pair<std::uint64_t, Listener>> listeners_;
  std::uint64_t next_ = 1;
  Gtk::Window* window_ = nullptr;
  std::vector<sigc::connection> conns_;
  bool iconified_ = false;
  gulong destroyHandler_ = 0;
};

}  // namespace sv::ui
