#include "support/wait.hpp"

#include <glib.h>

#include <sstream>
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

bool runLoopQuietlyUntil(const std::function<bool()>& done, int limitMs) {
  if (done()) return true;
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
  return held;
}

bool runLoopUntil(const std::function<bool()>& done, int limitMs) {
  const bool held = runLoopQuietlyUntil(done, limitMs);
  if (held) noteStateReached();
  return held;
}

::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& done, int limitMs) {
  if (runLoopUntil(done, limitMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << limitMs << " ms for " << what;
}

void runLoopFor(int ms) {
  runLoopQuietlyUntil([] { return false; }, ms);
}

std::string runningTestName() {
  const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!running) return "(no test)";
  return std::string(running->test_suite_name()) + "." + running->name();
}

namespace {

// What the default context holds, for the message of a loop that never
// went idle: each source that may be ready (one without a time, an idle's
// or a file's, or one whose time has come) by id, name and priority; the
// ones waiting for a later time are only counted. Sources have no list of
// their own; their ids are handed out in order, so each id up to the
// newest is looked up.
std::string attachedSources(GMainContext* ctx) {
  GSource* probe = g_idle_source_new();
  const guint newest = g_source_attach(probe, ctx);
  g_source_destroy(probe);
  g_source_unref(probe);
  const gint64 now = g_get_monotonic_time();
  std::ostringstream out;
  int listed = 0, later = 0;
  for (guint id = 1; id < newest; ++id) {
    GSource* source = g_main_context_find_source_by_id(ctx, id);
    if (!source || g_source_is_destroyed(source)) continue;
    const gint64 ready = g_source_get_ready_time(source);
    if (ready > now) {
      ++later;
      continue;
    }
    if (++listed > 40) continue;
    const char* name = g_source_get_name(source);
    out << "\n  #" << id << " " << (name ? name : "(unnamed)") << ", priority " << g_source_get_priority(source)
        << (ready >= 0 ? ", due" : "");
  }
  if (listed > 40) out << "\n  and " << listed - 40 << " more";
  out << "\n  " << later << " waiting for a later time";
  return out.str();
}

}  // namespace

bool drainMainLoop(const std::string& what, int limitMs) {
  GMainContext* ctx = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + gint64(limitMs) * 1000;
  while (g_main_context_iteration(ctx, FALSE)) {
    if (g_get_monotonic_time() < deadline) continue;
    ADD_FAILURE() << runningTestName() << ": the main loop was still busy after " << limitMs << " ms of " << what
                  << "; its sources:" << attachedSources(ctx);
    return false;
  }
  return true;
}

}  // namespace sv::test
