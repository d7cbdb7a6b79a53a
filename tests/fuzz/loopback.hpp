// For the targets whose readers sit behind a request: the fake backend
// in this process on loopback, answering each request with the input
// under test, and what a signed-in program holds (its configuration and a
// secure store in memory with a live session).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "fake_backend/fake_backend.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/async.hpp"
#include "support/memory_secure_storage.hpp"
#include "support/wait.hpp"

namespace sv::fuzz {

class Loopback {
 public:
  // Made on the first call; lives as long as the process.
  static Loopback& instance();

  fake::FakeBackend& backend() { return *backend_; }
  // What the secure store holds, as the program wrote it.
  const test::MemorySecureStorage& store() const { return *store_; }
  std::string baseUrl() const { return backend_->baseUrl(); }

  // From now on `method` `path` is answered with this status and body.
  void answer(const std::string& method, const std::string& path, int status, std::string body,
              std::string contentType = "application/json");
  // Lets go of what the backend and the store recorded, which would
  // otherwise grow with every input.
  void forgetHistory();

  // Runs `task` to its end. One still running after kLimitMs is a fault (a
  // reply that hangs a reader); a failure other than `Allowed` is one too,
  // and an allowed one gives none.
  template <class... Allowed, class T>
  std::optional<ValueOrUnit<T>> run(std::string_view what, Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    {
      Scope scope;
      scope.spawn(captureOutcome<T>(std::move(task), outcome), std::string(what));
      if (!test::runLoopUntil([&] { return outcome->done; }, kLimitMs))
        fault(std::string(what) + " did not end within " + std::to_string(kLimitMs / 1000) + " s");
    }
    std::optional<ValueOrUnit<T>> value;
    refusedOnlyAs<Allowed...>(what, [&] {
      if constexpr (std::is_void_v<T>) {
        outcome->take();
        value.emplace();
      } else {
        value.emplace(outcome->take());
      }
    });
    return value;
  }

  static constexpr int kLimitMs = 20000;

 private:
  Loopback();

  std::unique_ptr<test::MemorySecureStorage> store_;
  std::unique_ptr<fake::FakeBackend> backend_;
  std::map<std::string, std::shared_ptr<fake::Reply>> replies_;
};

}  // namespace sv::fuzz
