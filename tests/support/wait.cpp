#include "support/wait.hpp"

#include <glib.h>

#include <vector>

namespace sv::test {

namespace {
std::vector<std::function<void()>>& onStateReached() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
bool inHook = false;
}  // namespace

void addOnStateReached(std::function<void()> hook) { onStateReached().push_back(std::move(hook)); }

void noteStateReached() {
  if (onStateReached().empty() || inHook) return;
  inHook = true;
  for (const auto& hook : onStateReached()) hook();
  inHook = false;
}

bool runLoopUntil(const std::function<bool()>& done, int limitMs) {
  if (done()) {
    noteStateReached();
    return true;
  }
  GMainContext* ctx = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + gint64(limitMs) * 1000;
  // A short tick wakes the blocked loop now and then, so a condition that
  // changes without a source of its own (another process, a file) is seen
  // too, and the deadline is kept.
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, ctx);
  bool held = false;
  while (!(held = done()) && g_get_monotonic_time() < deadline) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  if (held) noteStateReached();
  return held;
}

::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& done, int limitMs) {
  if (runLoopUntil(done, limitMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << limitMs << " ms for " << what;
}

void runLoopFor(int ms) {
  runLoopUntil([] { return false; }, ms);
}

}  // namespace sv::test
