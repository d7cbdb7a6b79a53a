// Template parts of async.hpp that need GLib.
#pragma once

#include <glib.h>

namespace sv {

// Runs the task and files its value or exception in the shared outcome. Either path sets done, so
// the loop in runSync ends after a failure too.
template <class T>
Task<void> captureOutcome(Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out->value.emplace();
    } else {
      out->value.emplace(co_await task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Rethrows a stored error first. The value is moved out, so take it once.
template <class T>
T Outcome<T>::take() {
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

template <class T>
T runSync(Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  auto runner = captureOutcome<T>(std::move(task), out);
  auto h = runner.release();
  h.promise().state = detail::ChildState::ParentSuspended;
  h.resume();
  GMainContext* ctx = g_main_context_default();
  while (!out->done) g_main_context_iteration(ctx, TRUE);
  // The frame goes only after done is set; the outcome survives through this function's own
  // pointer.
  h.destroy();
  return out->take();
}

}  // namespace sv
