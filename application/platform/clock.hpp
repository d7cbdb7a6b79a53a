// The one clock and timer facility. Every delay, debounce, time-out,
// countdown and periodic timer goes through it, so tests can swap in a fake
// clock and run ten-minute countdowns in milliseconds while I/O stays real.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/async.hpp"
#include "platform/errors.hpp"

namespace sv {

class Clock {
 public:
  using TimerId = std::uint64_t;
  virtual ~Clock() = default;
  virtual std::int64_t nowMs() const = 0;        // wall clock, ms since the epoch
  virtual std::int64_t monotonicMs() const = 0;  // never goes back
  virtual TimerId schedule(std::int64_t delayMs, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;
};

// The clock in force; the real one unless a test installed another.
Clock& clock();
void setClock(Clock* c);  // nullptr restores the real clock

class RealClock final : public Clock {
 public:
  std::int64_t nowMs() const override;
  std::int64_t monotonicMs() const override;
  TimerId schedule(std::int64_t delayMs, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  std::map<TimerId, unsigned> sources_;
  TimerId next_ = 1;
};

// Time moves only when told. advance() fires due timers in order and lets
// the GLib main context run between them, so real I/O completes meanwhile.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t startWallMs = 1'767'225'600'000);  // 2026-01-01 UTC
  ~FakeClock() override;
  std::int64_t nowMs() const override { return wall_; }
  std::int64_t monotonicMs() const override { return mono_; }
  TimerId schedule(std::int64_t delayMs, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  void advance(std::int64_t ms);
  void setWall(std::int64_t wallMs) { wall_ = wallMs; }
  std::size_t pending() const { return timers_.size(); }
  // Delay until the next timer, or -1 when none is scheduled.
  std::int64_t nextDelay() const;

 private:
  struct Entry {
    std::int64_t due;
    TimerId id;
    std::function<void()> fn;
  };
  std::int64_t wall_, mono_ = 0;
  TimerId next_ = 1;
  std::map<std::pair<std::int64_t, TimerId>, std::function<void()>> timers_;
};

// Drains whatever the GLib main context has ready, without blocking.
void pumpMainContext();

// A one-shot or periodic timer owned by its holder: destroying it cancels it.
class Timer {
 public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& o) noexcept;
  Timer& operator=(Timer&& o) noexcept;

  static Timer oneShot(std::int64_t ms, std::function<void()> fn);
  static Timer periodic(std::int64_t ms, std::function<void()> fn);
  void cancel();
  bool active() const { return state_ && state_->active; }

 private:
  struct State {
    bool active = true;
    bool periodic = false;
    std::int64_t interval = 0;
    Clock::TimerId id = 0;
    Clock* owner = nullptr;
    std::function<void()> fn;
  };
  static void arm(const std::shared_ptr<State>& st);
  std::shared_ptr<State> state_;
};

// Completes after `ms` on the clock in force.
Task<void> delay(std::int64_t ms);

// Measures elapsed time on the monotonic clock.
class Stopwatch {
 public:
  void start();
  void stop();
  void reset();
  std::int64_t elapsedMs() const;
  bool running() const { return running_; }

 private:
  bool running_ = false;
  std::int64_t startedAt_ = 0, accumulated_ = 0;
};

// Races a task against a time limit; on expiry the task is cancelled and
// TimeoutException is raised.
template <class T>
Task<T> withTimeout(Task<T> task, std::int64_t ms);

}  // namespace sv

#include "platform/clock_impl.hpp"
