/*
 * Supplies time and timers from a replaceable clock: the real one runs on GLib time-outs, the fake
 * one on a sorted map that moves only in advance(). Timer wraps a clock's schedule and cancel in
 * an owning handle, and delay and Stopwatch build on the clock in force. A Timer remembers the
 * clock that armed it, so that clock must outlive it even after setClock installs another.
 */
#include "platform/clock.hpp"

#include <glib.h>

#include <string>

#include "platform/log.hpp"

namespace sv {

// Tenths are cut, not rounded: 2590 ms gives 2 and 590 / 100 = 5, hence "2.5 s".
TimeoutException::TimeoutException(long long limitMs)
    : std::runtime_error("TimeoutException after " + std::to_string(limitMs / 1000) + "." +
                         std::to_string(limitMs % 1000 / 100) + " s: no result in time"),
      limitMs_(limitMs) {}

namespace {
RealClock& realClock() {
  // Allocated once and never deleted, so timers cancelled during static destruction still find
  // their clock.
  static RealClock* c = new RealClock();
  return *c;
}
Clock*& installed() {
  static Clock* c = nullptr;
  return c;
}
}  // namespace

Clock& clock() { return installed() ? *installed() : realClock(); }
void setClock(Clock* c) { installed() = c; }

std::int64_t RealClock::nowMs() const { return g_get_real_time() / 1000; }
std::int64_t RealClock::monotonicMs() const { return g_get_monotonic_time() / 1000; }

namespace {
// A timer fires from the event loop (or from FakeClock::advance in tests):
// a callback's failure is logged there and goes no further.
void runTimerCallback(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    devLog(std::string("Unhandled error in timer callback: ") + e.what());
  } catch (...) {
    devLog("Unhandled error in timer callback");
  }
}

struct RealTimerData {
  RealClock* clock;
  Clock::TimerId id;
  std::function<void()> fn;
};
}  // namespace

Clock::TimerId RealClock::schedule(std::int64_t delayMs, std::function<void()> fn) {
  TimerId id = next_++;
  auto* data = new RealTimerData{this, id, std::move(fn)};
  unsigned src = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delayMs < 0 ? 0 : delayMs),
      [](gpointer p) -> gboolean {
        auto* d = static_cast<RealTimerData*>(p);
        // Forget the source first: the callback may cancel or schedule.
        d->clock->sources_.erase(d->id);
        // The function runs from a local, and the data block is freed by the destroy notifier once
        // the source is removed.
        auto fn = std::move(d->fn);
        runTimerCallback(fn);
        return G_SOURCE_REMOVE;
      },
      data, [](gpointer p) { delete static_cast<RealTimerData*>(p); });
  sources_[id] = src;
  return id;
}

void RealClock::cancel(TimerId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  unsigned src = it->second;
  sources_.erase(it);
  // Removing the source also runs its destroy notifier, which frees the timer data and the
  // callback in it.
  g_source_remove(src);
}

FakeClock::FakeClock(std::int64_t startWallMs) : wall_(startWallMs) {}
FakeClock::~FakeClock() {
  // Uninstalls itself so that clock() does not return a dangling pointer.
  if (&clock() == this) setClock(nullptr);
}

Clock::TimerId FakeClock::schedule(std::int64_t delayMs, std::function<void()> fn) {
  TimerId id = next_++;
  // Keyed by due time, then id, so timers due at the same moment fire in the order they were
  // scheduled.
  timers_.emplace(std::make_pair(mono_ + (delayMs < 0 ? 0 : delayMs), id), std::move(fn));
  return id;
}

void FakeClock::cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

std::int64_t FakeClock::nextDelay() const {
  if (timers_.empty()) return -1;
  return timers_.begin()->first.first - mono_;
}

// Steps from one due time to the next, so each callback sees the time it was due. With timers at
// 100 and 250, advance(200) from 0 fires the first at 100 and stops at 200, leaving nextDelay() at
// 50. A timer that a callback adds within the target also fires in this call.
void FakeClock::advance(std::int64_t ms) {
  const std::int64_t target = mono_ + ms;
  pumpMainContext();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto it = timers_.begin();
    std::int64_t due = it->first.first;
    auto fn = std::move(it->second);
    // Erased before the call, since the callback may schedule or cancel and change the map.
    timers_.erase(it);
    wall_ += due - mono_;
    mono_ = due;
    runTimerCallback(fn);
    pumpMainContext();
  }
  wall_ += target - mono_;
  mono_ = target;
  pumpMainContext();
}

void pumpMainContext() {
  GMainContext* ctx = g_main_context_default();
  while (g_main_context_iteration(ctx, FALSE)) {
  }
}

Timer::Timer(Timer&& o) noexcept : state_(std::move(o.state_)) {}
Timer& Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    cancel();
    state_ = std::move(o.state_);
  }
  return *this;
}

void Timer::arm(const std::shared_ptr<State>& st) {
  // A weak reference avoids a cycle: the state does not keep itself alive through the callback
  // scheduled for it.
  std::weak_ptr<State> weak = st;
  st->owner = &clock();
  st->id = st->owner->schedule(st->interval, [weak] {
    auto s = weak.lock();
    if (!s || !s->active) return;
    // The next round is armed before the callback runs, so a callback that cancels the timer stops
    // that round too.
    if (s->periodic)
      arm(s);
    else
      s->active = false;
    auto fn = s->fn;  // the callback may destroy the Timer that holds s
    fn();
  });
}

Timer Timer::oneShot(std::int64_t ms, std::function<void()> fn) {
  Timer t;
  t.state_ = std::make_shared<State>();
  t.state_->interval = ms;
  t.state_->fn = std::move(fn);
  arm(t.state_);
  return t;
}

Timer Timer::periodic(std::int64_t ms, std::function<void()> fn) {
  Timer t;
  t.state_ = std::make_shared<State>();
  t.state_->periodic = true;
  t.state_->interval = ms;
  t.state_->fn = std::move(fn);
  arm(t.state_);
  return t;
}

void Timer::cancel() {
  if (!state_) return;
  if (state_->active && state_->owner) state_->owner->cancel(state_->id);
  state_->active = false;
  state_.reset();
}

Task<void> delay(std::int64_t ms) {
  // The timer lives in the coroutine frame, so destroying a suspended delay cancels it.
  Timer timer;
  CompletionAwaiter<Unit> waiter(
      [&](std::shared_ptr<Completion<Unit>> c) { timer = Timer::oneShot(ms, [c] { c->complete(Unit{}); }); });
  co_await waiter;
}

void Stopwatch::start() {
  if (running_) return;
  running_ = true;
  startedAt_ = clock().monotonicMs();
}
void Stopwatch::stop() {
  if (!running_) return;
  accumulated_ += clock().monotonicMs() - startedAt_;
  running_ = false;
}
void Stopwatch::reset() {
  accumulated_ = 0;
  // Moving the start as well lets a running stopwatch carry on from zero.
  startedAt_ = clock().monotonicMs();
}
std::int64_t Stopwatch::elapsedMs() const { return accumulated_ + (running_ ? clock().monotonicMs() - startedAt_ : 0); }

}  // namespace sv
