// A registration that ends when its handle goes: listeners, observers and
// streams hand one out, and whoever keeps it decides how long it lasts.
#pragma once

#include <functional>
#include <utility>

namespace sv {

class Subscription {
 public:
  Subscription() = default;
  // `release` undoes the registration; it runs at most once.
  explicit Subscription(std::function<void()> release) : release_(std::move(release)) {}
  Subscription(Subscription&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      release_ = std::exchange(o.release_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }
  void cancel() { reset(); }
  bool active() const { return bool(release_); }

 private:
  std::function<void()> release_;
};

}  // namespace sv
