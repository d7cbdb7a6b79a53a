/*
 * Races a task against a one-shot timer over one shared completion. feed runs in a scope and
 * delivers the task's value or exception, while the timer delivers TimeoutException; withTimeout
 * awaits the completion and then cancels both.
 */
#pragma once

namespace sv {
namespace detail {
template <class T>
Task<void> feed(Task<T> task, std::shared_ptr<Completion<ValueOrUnit<T>>> out) {
  try {
    // A void task has no value to pass on, so Unit stands in for it.
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out->complete(Unit{});
    } else {
      out->complete(co_await task);
    }
  } catch (...) {
    out->fail(std::current_exception());
  }
}
}  // namespace detail

template <class T>
Task<T> withTimeout(Task<T> task, std::int64_t ms) {
  using V = ValueOrUnit<T>;
  auto scope = std::make_shared<Scope>();
  Timer timer;
  CompletionAwaiter<V> waiter([&](std::shared_ptr<Completion<V>> c) {
    timer = Timer::oneShot(ms, [c, ms] { c->fail(std::make_exception_ptr(TimeoutException(ms))); });
    scope->spawn(detail::feed<T>(std::move(task), c), "timeout");
  });
  if constexpr (std::is_void_v<T>) {
    co_await waiter;
    timer.cancel();
    scope->cancel();
  } else {
    V v = co_await waiter;
    timer.cancel();
    scope->cancel();
    co_return v;
  }
}

}  // namespace sv
