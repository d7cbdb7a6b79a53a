// A fixture that runs the in-process fake backend for one test, with a fake
// clock on request, and helpers to run tasks without risking a hung test.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "fake_backend/fake_backend.hpp"
#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "support/fake_clock_run.hpp"
#include "support/wait.hpp"

namespace sv::test {

// Runs the GLib main context until `done()` holds or `limitMs` of real time
// passed; answers whether it holds. The same wait as runLoopUntil.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = kWaitLimitMs) {
  return runLoopUntil(done, limitMs);
}
// Runs the GLib main context for `ms` of real time.
inline void pumpFor(int ms) { runLoopFor(ms); }

// A task running in its own scope while the test looks on. Destroying it
// (or cancel()) destroys the task wherever it is suspended.
template <class T>
class Background {
 public:
  using Value = ValueOrUnit<T>;

  explicit Background(Task<T> task) : box_(std::make_shared<Outcome<T>>()) {
    scope_ = std::make_unique<Scope>();
    scope_->spawn(captureOutcome<T>(std::move(task), box_), "test");
  }
  bool done() const { return box_->done; }
  void cancel() { scope_.reset(); }
  // The result; rethrows the task's failure.
  Value take() {
    if (!box_->done) throw std::logic_error("task has not finished");
    if (box_->error) std::rethrow_exception(box_->error);
    return std::move(*box_->value);
  }
  std::exception_ptr error() const { return box_->error; }

 private:
  std::shared_ptr<Outcome<T>> box_;
  std::unique_ptr<Scope> scope_;
};

// Runs a task to its end, as runSync does, for a fixture's own steps (its
// set-up and clean-up, a session it stores): a task still running after
// `limitMs` of real time fails the running test, naming it and `what`, and
// throws, instead of hanging the test until it is killed.
template <class T>
auto runBounded(Task<T> task, const std::string& what, int limitMs = kWaitLimitMs) {
  Background<T> bg(std::move(task));
  if (!runLoopQuietlyUntil([&] { return bg.done(); }, limitMs)) {
    const std::string message =
        runningTestName() + ": " + what + " did not finish within " + std::to_string(limitMs) + " ms";
    ADD_FAILURE() << message;
    throw std::runtime_error(message);
  }
  return bg.take();
}

class FakeBackendTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs a fake clock for the rest of the test.
  FakeClock& useFakeClock();
  std::string url(const std::string& path) const { return backend->baseUrl() + path; }

  // Runs a task to its end on the main context; a task still running after
  // `limitMs` of real time fails the test instead of hanging it.
  template <class T>
  auto run(Task<T> task, int limitMs = 10000) {
    Background<T> bg(std::move(task));
    if (!pumpUntil([&] { return bg.done(); }, limitMs))
      throw std::runtime_error("task did not finish within the test's limit");
    return bg.take();
  }

  // Runs a task to its end under the fake clock (useFakeClock first), fake
  // time moving in `stepMs` steps.
  template <class T>
  T go(Task<T> task, std::int64_t stepMs = 10) {
    return runWithFakeClock(std::move(task), *fakeClock, stepMs);
  }

  // Answers every `method` request to `path` with `reply`.
  void answer(const std::string& method, const std::string& path, fake::Reply reply) {
    backend->on(method, path, [reply](const fake::RecordedRequest&) { return reply; });
  }

  std::unique_ptr<fake::FakeBackend> backend;
  std::unique_ptr<FakeClock> fakeClock;
};

}  // namespace sv::test
