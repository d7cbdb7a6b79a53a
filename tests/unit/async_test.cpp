/*
 * Checks coroutine tasks, the scope that owns spawned ones, and the timers behind their delays.
 * The Task tests drive a coroutine to its end with runSync; the Scope and Clock tests mostly spawn
 * bodies that suspend, then move time by hand. The fake clock is set globally, so it has to be
 * installed before a delay or timer is created and stay in place until they are gone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "support/fake_backend_fixture.hpp"

namespace sv {
namespace {

Task<int> leaf(int v) { co_return v; }

// throwsAt(3) nests four frames, so the exception from depth 0 has to pass through three co_await
// expressions before it reaches runSync.
Task<int> throwsAt(int depth) {
  if (depth == 0) throw std::runtime_error("deep failure");
  int v = co_await throwsAt(depth - 1);
  co_return v + 1;
}

TEST(Task, ExceptionTravelsThroughThreeLevels) {
  try {
    runSync(throwsAt(3));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "deep failure");
  }
}

Task<long> manySyncAwaits(int n) {
  long sum = 0;
  // leaf finishes without suspending, so an await that resumed its caller by a nested call would
  // use stack in proportion to n.
  for (int i = 0; i < n; ++i) sum += co_await leaf(1);
  co_return sum;
}

TEST(Task, HundredThousandSynchronousAwaitsDoNotGrowTheStack) { EXPECT_EQ(runSync(manySyncAwaits(100000)), 100000); }

TEST(Task, LazyUntilAwaited) {
  bool ran = false;
  auto body = [&]() -> Task<void> {
    ran = true;
    co_return;
  };
  {
    auto t = body();
    EXPECT_FALSE(ran);
  }
  EXPECT_FALSE(ran);
}

struct FakeClockGuard {
  FakeClock clock;
  FakeClockGuard() { setClock(&clock); }
  // Runs before the clock member is destroyed, so the global pointer is dropped while its target
  // still exists.
  ~FakeClockGuard() { setClock(nullptr); }
};

TEST(Scope, CancellingDestroysSuspendedTasksAndAbandonsTheirWait) {
  FakeClockGuard g;
  int after = 0;
  bool abandoned = false;
  {
    Scope scope;
    auto body = [&]() -> Task<void> {
      // Nothing ever completes this wait, so destroying the scope is the way out of it.
      CompletionAwaiter<Unit> w([&](std::shared_ptr<Completion<Unit>> c) { c->onAbandon = [&] { abandoned = true; }; });
      co_await w;
      ++after;
    };
    scope.spawn(body());
    EXPECT_EQ(scope.size(), 1u);
  }
  EXPECT_TRUE(abandoned);
  EXPECT_EQ(after, 0);
}

TEST(Scope, EscapedFailureIsLoggedNotThrown) {
  LogCapture log;
  Scope scope;
  auto body = []() -> Task<void> {
    throw std::runtime_error("boom");
    co_return;
  };
  // The body throws before its first suspension, so the failure arises while spawn is still
  // running.
  scope.spawn(body(), "demo");
  EXPECT_TRUE(log.contains("boom"));
  EXPECT_EQ(scope.size(), 0u);
}

TEST(Scope, TaskCancellingItsOwnScopeDiesAtItsNextWait) {
  FakeClockGuard g;
  int steps = 0;
  auto scope = std::make_unique<Scope>();
  Scope* raw = scope.get();
  auto body = [&, raw]() -> Task<void> {
    ++steps;
    raw->cancel();  // still on the stack: must not be destroyed now
    ++steps;
    co_await delay(10);
    ++steps;  // never reached: cancelled
  };
  raw->spawn(body());
  EXPECT_EQ(steps, 2);
  // Goes well past the delay of 10, so a wait that survived the cancel would show up as a third
  // step.
  g.clock.advance(50);
  pumpMainContext();
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(raw->size(), 0u);
}

TEST(Clock, FakeDelayAndTimeout) {
  FakeClockGuard g;
  std::vector<std::string> order;
  Scope scope;
  auto slow = [&]() -> Task<int> {
    co_await delay(5000);
    order.push_back("slow done");
    co_return 1;
  };
  auto body = [&]() -> Task<void> {
    try {
      auto s = slow();
      co_await withTimeout(std::move(s), 1000);
      order.push_back("no timeout");
    } catch (const TimeoutException& e) {
      order.push_back("timeout");
    }
  };
  scope.spawn(body());
  g.clock.advance(999);
  EXPECT_TRUE(order.empty());
  g.clock.advance(1);
  ASSERT_EQ(order, std::vector<std::string>{"timeout"});
  g.clock.advance(10000);  // the slow task was cancelled with the race
  EXPECT_EQ(order.size(), 1u);
  EXPECT_EQ(g.clock.pending(), 0u);
}

// A failure escaping a timer would otherwise unwind into GLib's dispatch
// (the real clock) or out of advance() (the fake one).
TEST(Clock, AFailingTimerCallbackIsLoggedAndTheNextOneStillRuns) {
  for (bool fake : {true, false}) {
    SCOPED_TRACE(fake ? "fake clock" : "real clock");
    // Engaged in the fake round alone; its destructor ends that round with the real clock back in
    // place.
    std::optional<FakeClockGuard> g;
    if (fake) g.emplace();
    LogCapture log;
    bool later = false;
    auto failing = Timer::oneShot(0, [] { throw std::runtime_error("tick went wrong"); });
    auto next = Timer::oneShot(1, [&] { later = true; });
    if (fake)
      g->clock.advance(1);
    else
      ASSERT_TRUE(test::pumpUntil([&] { return later; }));
    EXPECT_TRUE(later);
    EXPECT_EQ(log.count("Unhandled error in timer callback: tick went wrong"), 1u);
  }
}

TEST(Clock, PeriodicTimerStopsWhenDestroyed) {
  FakeClockGuard g;
  int ticks = 0;
  {
    auto t = Timer::periodic(30000, [&] { ++ticks; });
    // One advance across three periods has to fire all three ticks: 90000 / 30000 = 3.
    g.clock.advance(90000);
    EXPECT_EQ(ticks, 3);
  }
  g.clock.advance(90000);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace sv
