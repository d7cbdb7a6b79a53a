#include "support/fake_clock_run.hpp"

#include <glib.h>

#include <stdexcept>
#include <string>

#include "support/wait.hpp"

namespace sv::test {
namespace {
std::int64_t lastElapsed = 0;
}  // namespace

bool settleMainContext(int quietMs, int limitMs) {
  GMainContext* ctx = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + gint64(limitMs) * 1000;
  while (true) {
    const int left = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
    if (left <= 0 || !drainMainLoop("settling the main loop", left)) {
      if (left <= 0)
        ADD_FAILURE() << runningTestName() << ": the main loop had no " << quietMs << " ms of quiet within " << limitMs
                      << " ms";
      return false;
    }
    bool fired = false;
    GSource* quiet = g_timeout_source_new(quietMs);
    // The lowest priority there is: a turn dispatches only the sources of
    // the most urgent priority that is ready, so our timeout runs only in a
    // turn where nothing else is ready. On a busy machine the process may
    // sleep past the quiet time while a timer comes due; that turn then
    // runs the timer, not our timeout, and the wait begins again.
    g_source_set_priority(quiet, G_MAXINT);
    g_source_set_callback(
        quiet,
        [](gpointer p) -> gboolean {
          *static_cast<bool*>(p) = true;
          return G_SOURCE_REMOVE;
        },
        &fired, nullptr);
    g_source_attach(quiet, ctx);
    g_main_context_iteration(ctx, TRUE);
    const bool onlyQuiet = fired && !g_main_context_pending(ctx);
    g_source_destroy(quiet);
    g_source_unref(quiet);
    // Woken by something other than our own timeout: more may follow.
    if (onlyQuiet) return true;
  }
}

std::int64_t lastFakeElapsedMs() { return lastElapsed; }

void stepFakeClockUntil(FakeClock& clock, const std::function<bool()>& done, std::int64_t stepMs, int realLimitMs) {
  detail::stepFakeClock(clock, done, stepMs, realLimitMs);
  noteStateReached();
}

namespace detail {

void stepFakeClock(FakeClock& clock, const std::function<bool()>& done, std::int64_t stepMs, int realLimitMs) {
  const gint64 deadline = g_get_monotonic_time() + gint64(realLimitMs) * 1000;
  auto fail = [&](const char* why) {
    throw std::runtime_error(runningTestName() + ": " + why + " within " + std::to_string(realLimitMs) +
                             " ms of real time");
  };
  while (!done()) {
    const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    if (left <= 0) fail("the task did not finish under the fake clock");
    if (!settleMainContext(2, static_cast<int>(left))) fail("the main loop never settled under the fake clock");
    if (done()) break;
    clock.advance(stepMs);
  }
}

void noteFakeElapsed(std::int64_t ms) { lastElapsed = ms; }
}  // namespace detail

}  // namespace sv::test
