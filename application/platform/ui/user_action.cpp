/*
 * Keeps the keys of running actions in one set and ties each key to a hold owned by the action's
 * coroutine frame. Telling an outcome is gated apart from that, by a session counter.
 */
#include "platform/ui/user_action.hpp"

#include <memory>
#include <set>
#include <utility>

#include "platform/ui/navigator.hpp"

namespace sv::ui {
namespace {

std::set<std::string>& runningKeys() {
  static std::set<std::string> keys;
  return keys;
}

// Frees the key when the action's frame goes, whether it ended, threw or
// was destroyed with the application's scope.
struct KeyHold {
  explicit KeyHold(std::string k) : key(std::move(k)) { runningKeys().insert(key); }
  ~KeyHold() { runningKeys().erase(key); }
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;
  std::string key;
};

// The unused parameter matters: it lives in this coroutine's frame, so the key is freed when the
// frame goes.
Task<void> holding([[maybe_unused]] std::shared_ptr<KeyHold> hold, Task<void> action) { co_await action; }

}  // namespace

bool runUserAction(std::string key, Task<void> action) {
  if (userActionRunning(key)) return false;
  // The key is taken before the spawn, so a second start is refused even before the action's first
  // step.
  auto hold = std::make_shared<KeyHold>(key);
  globalScope().spawn(holding(std::move(hold), std::move(action)), "user action: " + key);
  return true;
}

bool userActionRunning(const std::string& key) { return runningKeys().count(key) > 0; }

void endSessionOutcomes() { ++detail::sessionEra(); }

PageContext shownPage(const PageContext& from) {
  if (from.sessionEra() != detail::sessionEra()) return PageContext();
  Navigator* nav = from.navigator();
  PageHost* top = nav ? nav->top() : nullptr;
  return top ? top->context() : PageContext();
}

}  // namespace sv::ui
