// Runs a task to completion under a fake clock while real I/O (the keyring,
// loopback HTTP) goes on: fake time moves in small steps, and only while the
// main context has had nothing to do for a moment, so I/O limits kept on the
// same clock do not expire while the I/O is still under way.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "support/wait.hpp"

namespace sv::test {

// Runs the main context until nothing is ready for `quietMs` of real time;
// a loop that has no such quiet within `limitMs` (an animation that never
// ends) fails the running test and the answer is false.
bool settleMainContext(int quietMs = 2, int limitMs = kWaitLimitMs);

// How much fake time the last runWithFakeClock call let pass.
std::int64_t lastFakeElapsedMs();

// Steps the fake clock until `done()` holds; raises std::runtime_error after
// `realLimitMs` of real time so that a stuck task fails the test instead of
// hanging it.
void stepFakeClockUntil(FakeClock& clock, const std::function<bool()>& done, std::int64_t stepMs = 10,
                        int realLimitMs = 20000);

namespace detail {
void noteFakeElapsed(std::int64_t ms);
// The steps alone: a task run to its end is no screen a test has reached.
void stepFakeClock(FakeClock& clock, const std::function<bool()>& done, std::int64_t stepMs, int realLimitMs);

}  // namespace detail

// The clock must already be installed with setClock(&clock).
template <class T>
T runWithFakeClock(Task<T> task, FakeClock& clock, std::int64_t stepMs = 10) {
  auto box = std::make_shared<Outcome<T>>();
  Scope scope;
  scope.spawn(captureOutcome<T>(std::move(task), box), "runWithFakeClock");
  const std::int64_t start = clock.monotonicMs();
  detail::stepFakeClock(
      clock, [&] { return box->done; }, stepMs, 20000);
  detail::noteFakeElapsed(clock.monotonicMs() - start);
  return box->take();
}

}  // namespace sv::test
