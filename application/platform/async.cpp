/*
 * Runs detached coroutines on the GLib main loop and lets their owner destroy them midway.
 * Spawning wraps a task in a self-destroying frame, lists its record in the scope and resumes it
 * at once, up to its first real suspension. Scope and frame share that record, and its finished
 * flag lets only one path end the frame: its own completion or a cancel.
 */
#include "platform/async.hpp"

#include <algorithm>

#include "platform/log.hpp"

namespace sv {

struct Scope::Impl {
  std::vector<std::shared_ptr<detail::RootRecord>> roots;
};

namespace detail {
namespace {
std::shared_ptr<RootRecord>& current() {
  static std::shared_ptr<RootRecord> r;
  return r;
}

void forget(const std::shared_ptr<RootRecord>& rec) {
  if (auto scope = rec->scope.lock()) {
    auto& v = scope->roots;
    v.erase(std::remove(v.begin(), v.end(), rec), v.end());
  }
}

// Marking the record finished and clearing its handle before destroy() makes the promise
// destructor skip its own cleanup, and a second call returns at once.
void destroyRoot(const std::shared_ptr<RootRecord>& rec) {
  if (rec->finished || !rec->handle) return;
  rec->finished = true;
  auto h = std::exchange(rec->handle, {});
  forget(rec);
  h.destroy();
}

// The detached wrapper: owns its frame, destroys itself at the end.
struct Detached {
  struct promise_type {
    std::shared_ptr<RootRecord> rec;
    Detached get_return_object() noexcept { return Detached{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    // Not suspending at the end lets the frame free itself, which runs the promise destructor
    // below and takes the record off its scope's list.
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
    ~promise_type() {
      if (rec && !rec->finished) {
        rec->finished = true;
        rec->handle = {};
        forget(rec);
      }
    }
  };
  std::coroutine_handle<promise_type> h;
};

Detached runDetached(Task<void> task, std::string label) {
  try {
    co_await task;
  } catch (const std::exception& e) {
    devLog("Unhandled error in task" + (label.empty() ? std::string() : " " + label) + ": " + e.what());
  } catch (...) {
    devLog("Unhandled error in task" + (label.empty() ? std::string() : " " + label));
  }
}
}  // namespace

std::shared_ptr<RootRecord> currentRoot() { return current(); }

// Guards nest: if task A spawns B, the current record goes A, B, A, and both running counts are 1
// while B runs.
RootGuard::RootGuard(std::shared_ptr<RootRecord> r) : prev(current()), cur(std::move(r)) {
  if (cur) ++cur->running;
  current() = cur;
}
RootGuard::~RootGuard() {
  if (cur) --cur->running;
  current() = prev;
}

}  // namespace detail

Scope::Scope() : impl_(std::make_shared<Impl>()) {}
Scope::~Scope() { cancel(); }

void Scope::spawn(Task<void> task, std::string label) {
  auto rec = std::make_shared<detail::RootRecord>();
  rec->label = label;
  rec->scope = impl_;
  auto d = detail::runDetached(std::move(task), std::move(label));
  // The wrapper starts suspended, so the record is attached and listed before any task code runs;
  // a task that ends without waiting can then take itself off the list again.
  d.h.promise().rec = rec;
  rec->handle = d.h;
  impl_->roots.push_back(rec);
  detail::RootGuard guard(rec);
  d.h.resume();
}

void Scope::cancel() {
  auto roots = impl_->roots;  // destroying a frame edits the list
  for (auto& rec : roots) {
    if (rec->finished) continue;
    rec->cancelled = true;
    if (rec->running > 0) {
      // It is on the stack right now (it cancelled its own scope): let it
      // unwind to its next suspension, then destroy it from the loop.
      auto* keep = new std::shared_ptr<detail::RootRecord>(rec);
      g_idle_add_full(
          G_PRIORITY_HIGH_IDLE,
          [](gpointer p) -> gboolean {
            auto* r = static_cast<std::shared_ptr<detail::RootRecord>*>(p);
            detail::destroyRoot(*r);
            return G_SOURCE_REMOVE;
          },
          keep, [](gpointer p) { delete static_cast<std::shared_ptr<detail::RootRecord>*>(p); });
    } else {
      detail::destroyRoot(rec);
    }
  }
}

std::size_t Scope::size() const { return impl_->roots.size(); }

Scope& globalScope() {
  static Scope* s = new Scope();  // never destroyed: lives for the whole run
  return *s;
}

Task<void> nextLoopTurn() {
  CompletionAwaiter<Unit> turn([](std::shared_ptr<Completion<Unit>> c) {
    auto* keep = new std::shared_ptr<Completion<Unit>>(c);
    const guint source = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          (*static_cast<std::shared_ptr<Completion<Unit>>*>(p))->complete(Unit{});
          return G_SOURCE_REMOVE;
        },
        keep, [](gpointer p) { delete static_cast<std::shared_ptr<Completion<Unit>>*>(p); });
    // Abandoning the wait removes the idle source, which also deletes `keep`. Once the source has
    // fired, the completion is done and the awaiter no longer calls this.
    c->onAbandon = [source] { g_source_remove(source); };
  });
  co_await turn;
}

}  // namespace sv
