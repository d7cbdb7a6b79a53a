// The one way a test waits for what it then checks: run the GLib main loop
// until a condition holds, with a bound in real time. A slow or busy machine
// only makes the wait longer; it never makes the test look too early.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sv::test {

// Long enough for a machine under heavy load, short enough that a state
// that never comes fails the test well within its time-out.
inline constexpr int kWaitLimitMs = 10000;

// Runs the main loop until `done()` holds; false when `limitMs` of real time
// pass first. The loop blocks between events, so a waiting test does not
// take the processor from the work it waits for.
bool runLoopUntil(const std::function<bool()>& done, int limitMs = kWaitLimitMs);

// The same, as a test assertion naming what it waited for:
//   ASSERT_TRUE(waitUntil("the logo is sized", [&] { return ...; }));
[[nodiscard]] ::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& done,
                                                   int limitMs = kWaitLimitMs);

// Runs the main loop for `ms` of real time. Only for checking that something
// does not happen; anything that should happen is waited for with the above.
void runLoopFor(int ms);

// "Suite.Test" of the test running now, or "(no test)" outside one: a wait
// that fails in a fixture or a teardown names the test it held up.
std::string runningTestName();

// Runs what the main loop has ready until nothing is. A loop still busy
// after `limitMs` of real time (something that is always ready: an idle
// that adds itself again, an animation that never ends) fails the running
// test, with `what`, the test's name and the sources the loop has, instead
// of hanging it; the answer is false then.
bool drainMainLoop(const std::string& what, int limitMs = kWaitLimitMs);

// Runs the main loop until `done()` holds, as runLoopUntil does, but as
// plumbing of a fixture rather than a state the test has reached (no hook
// of addOnStateReached runs).
bool runLoopQuietlyUntil(const std::function<bool()>& done, int limitMs = kWaitLimitMs);

// Called whenever a wait (this one or the fake clock's) sees the state it
// waited for: the state a test has reached is a screen worth reading (by a
// screen reader, or drawn to a picture). Hooks run in the order added and
// stay for the program's life.
void addOnStateReached(std::function<void()> hook);
// Calls the hooks; a hook's own waits do not call them again.
void noteStateReached();

}  // namespace sv::test
