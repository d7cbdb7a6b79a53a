// Template parts of async.hpp that need GLib.
#pragma once

#include <glib.h>

namespace sv {

namespace detail {
template <class T>
struct SyncBox {
  std::optional<std::conditional_t<std::is_void_v<T>, Unit, T>> value;
  std::exception_ptr error;
  bool done = false;
};

template <class T>
Task<void> runInto(Task<T> task, SyncBox<T>* box) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      box->value.emplace();
    } else {
      box->value.emplace(co_await task);
    }
  } catch (...) {
    box->error = std::current_exception();
  }
  box->done = true;
}
}  // namespace detail

template <class T>
T runSync(Task<T> task) {
  detail::SyncBox<T> box;
  auto runner = detail::runInto<T>(std::move(task), &box);
  auto h = runner.release();
  h.promise().state = detail::ChildState::ParentSuspended;
  h.resume();
  GMainContext* ctx = g_main_context_default();
  while (!box.done) g_main_context_iteration(ctx, TRUE);
  h.destroy();
  if (box.error) std::rethrow_exception(box.error);
  if constexpr (!std::is_void_v<T>) return std::move(*box.value);
}

}  // namespace sv
