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

// Called whenever a wait (this one or the fake clock's) sees the state it
// waited for: the state a test has reached is a screen worth reading (by a
// screen reader, or drawn to a picture). Hooks run in the order added and
// stay for the program's life.
void addOnStateReached(std::function<void()> hook);
// Calls the hooks; a hook's own waits do not call them again.
void noteStateReached();

}  // namespace sv::test
