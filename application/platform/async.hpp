// Coroutines on the GLib main context.
//
// Task<T> is lazy: nothing runs until it is awaited or spawned. A child
// completes into its parent through a handshake (await_suspend returns bool)
// rather than symmetric transfer: g++ 12 overflows the stack in debug and
// sanitizer builds with the latter, while the handshake keeps a loop of
// synchronously completing awaits flat.
//
// Destroying a suspended task destroys its frame, and with it the awaiter it
// is suspended on; leaf awaiters cancel their operation in their destructor.
// That is how a page's pending requests die with the page.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sv {

template <class T = void>
class Task;

namespace detail {

enum class ChildState { NotStarted, Running, ParentSuspended, DoneEarly };

struct PromiseBase {
  std::coroutine_handle<> continuation;
  ChildState state = ChildState::NotStarted;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.state == ChildState::Running) {
        // The parent is still inside its await_suspend: tell it to carry on
        // without suspending.
        p.state = ChildState::DoneEarly;
        return true;
      }
      // Completed later from the event loop: resume the parent directly.
      auto cont = p.continuation;
      p.state = ChildState::DoneEarly;
      if (cont) cont.resume();
      return true;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T>
struct Promise : PromiseBase {
  std::variant<std::monostate, T, std::exception_ptr> result;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    result.template emplace<1>(std::forward<U>(v));
  }
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    return std::move(std::get<1>(result));
  }
};

template <>
struct Promise<void> : PromiseBase {
  std::exception_ptr error;
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle h) noexcept : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return bool(h_); }

  struct Awaiter {
    Handle h;
    bool await_ready() noexcept { return !h; }
    bool await_suspend(std::coroutine_handle<> parent) {
      auto& p = h.promise();
      p.continuation = parent;
      p.state = detail::ChildState::Running;
      h.resume();
      if (p.state == detail::ChildState::DoneEarly) return false;
      p.state = detail::ChildState::ParentSuspended;
      return true;
    }
    T await_resume() {
      if (!h) throw std::logic_error("awaiting an empty task");
      return h.promise().take();
    }
  };
  Awaiter operator co_await() & noexcept { return Awaiter{h_}; }
  Awaiter operator co_await() && noexcept { return Awaiter{h_}; }

  // For spawn(): hand the frame over.
  Handle release() noexcept { return std::exchange(h_, {}); }

 private:
  void reset() noexcept {
    if (h_) {
      h_.destroy();
      h_ = {};
    }
  }
  Handle h_{};
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Liveness: a page hands out weak tokens; a continuation after a wait checks
// that its owner still exists before touching it.

class Liveness {
 public:
  Liveness() : token_(std::make_shared<char>(0)) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;
  std::weak_ptr<char> token() const { return token_; }
  void kill() { token_.reset(); }
  bool alive() const { return bool(token_); }

 private:
  std::shared_ptr<char> token_;
};

using AliveToken = std::weak_ptr<char>;
inline bool isAlive(const AliveToken& t) { return !t.expired(); }

// ---------------------------------------------------------------------------
// Fire-and-forget tasks. A Scope owns the tasks spawned into it and destroys
// those still suspended when it is cancelled or destroyed. A task that escapes
// with an exception has it logged, never rethrown into the event loop.

class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  void spawn(Task<void> task, std::string label = {});
  // Destroys every suspended task of this scope. Safe to call from inside
  // one of its own tasks: that one is only flagged and dies at its next
  // suspension point.
  void cancel();
  std::size_t size() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Runs `task` for what it does, dropping what it gives.
template <class T>
Task<void> ignoreResult(Task<T> task) {
  co_await task;
}

// The process-wide scope: tasks that belong to no page.
Scope& globalScope();
inline void spawn(Task<void> task, std::string label = {}) { globalScope().spawn(std::move(task), std::move(label)); }

namespace detail {
// The spawned task a running coroutine belongs to. Leaf awaiters remember it
// when they suspend, so a completion can tell that its task was cancelled in
// the meantime and must not be resumed.
struct RootRecord {
  std::coroutine_handle<> handle;
  int running = 0;
  bool cancelled = false;
  bool finished = false;
  std::string label;
  std::weak_ptr<Scope::Impl> scope;
};
std::shared_ptr<RootRecord> currentRoot();
// Makes `r` current for the lifetime of the guard.
struct RootGuard {
  explicit RootGuard(std::shared_ptr<RootRecord> r);
  ~RootGuard();
  RootGuard(const RootGuard&) = delete;
  RootGuard& operator=(const RootGuard&) = delete;
  std::shared_ptr<RootRecord> prev, cur;
};
}  // namespace detail

// ---------------------------------------------------------------------------
// Bridging callbacks into coroutines.
//
// Completion<T> is the shared state between a leaf awaiter and the callback
// that completes it. The callback may fire after the awaiting frame is gone;
// it then finds `abandoned` set and does nothing.

template <class T>
struct Completion {
  std::coroutine_handle<> waiter;
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  bool abandoned = false;
  std::function<void()> onAbandon;  // cancels the operation behind it
  std::shared_ptr<detail::RootRecord> root;

  // True while someone still waits for the result.
  bool wanted() const { return !done && !abandoned && !(root && root->cancelled); }

  void complete(T v) {
    if (done || abandoned) return;
    value.emplace(std::move(v));
    finish();
  }
  void fail(std::exception_ptr e) {
    if (done || abandoned) return;
    error = std::move(e);
    finish();
  }

 private:
  void finish() {
    done = true;
    auto w = std::exchange(waiter, {});
    if (!w) return;                       // completed before the awaiter suspended
    if (root && root->cancelled) return;  // the frame is about to be destroyed
    detail::RootGuard guard(root);
    w.resume();
  }
};

// Awaits a Completion that something else fills in. The starter is called
// once on the first suspension with the shared state.
template <class T>
class CompletionAwaiter {
 public:
  using Starter = std::function<void(std::shared_ptr<Completion<T>>)>;
  explicit CompletionAwaiter(Starter start) : state_(std::make_shared<Completion<T>>()), start_(std::move(start)) {}
  CompletionAwaiter(CompletionAwaiter&&) = default;
  ~CompletionAwaiter() {
    if (state_ && !state_->done) {
      state_->abandoned = true;
      state_->waiter = {};
      if (auto f = std::move(state_->onAbandon)) f();
    }
  }
  bool await_ready() noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    auto st = state_;
    st->root = detail::currentRoot();
    start_(st);
    if (st->done) return false;
    st->waiter = h;
    return true;
  }
  T await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(*state_->value);
  }

 private:
  std::shared_ptr<Completion<T>> state_;
  Starter start_;
};

struct Unit {};
template <class T>
using ValueOrUnit = std::conditional_t<std::is_void_v<T>, Unit, T>;

// What a finished task left behind: its value or its failure.
template <class T>
struct Outcome {
  std::optional<ValueOrUnit<T>> value;
  std::exception_ptr error;
  bool done = false;
  // The value, or the failure rethrown.
  T take();
};
// Runs `task` to its end and records the outcome; for drivers that start a
// task and look at its result later (tests, runSync).
template <class T>
Task<void> captureOutcome(Task<T> task, std::shared_ptr<Outcome<T>> out);

// Completes on a later turn of the main loop, once what is due before idle
// work (input, timers, drawing) has run: a long piece of work awaits it
// between its slices so that the window stays responsive.
Task<void> nextLoopTurn();

// Runs the GLib main context until the task completes; only for tests and
// tools, never inside the program (no nested main loops there).
template <class T>
T runSync(Task<T> task);

}  // namespace sv

#include "platform/async_impl.hpp"
