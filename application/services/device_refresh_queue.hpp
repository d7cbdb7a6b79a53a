// Turns a burst of live-update messages into at most one reload of a
// device's state and one of its group, 500 ms after the last message. The
// device reload waits while its owner says it may not run (for instance
// while the user is still changing the device).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "platform/clock.hpp"
#include "services/refresh_targets.hpp"

namespace sv {

class DeviceRefreshQueue {
 public:
  static constexpr std::int64_t kDebounceMs = 500;

  // The callbacks are started from the timer and not waited for.
  DeviceRefreshQueue(std::function<bool()> canRefreshDevices, std::function<void()> refreshDevices,
                     std::function<void()> refreshGroups);
  DeviceRefreshQueue(const DeviceRefreshQueue&) = delete;
  DeviceRefreshQueue& operator=(const DeviceRefreshQueue&) = delete;

  // Takes refresh targets as WebSocketService::getRefreshTargets gives them;
  // only "devices" and "groups" count.
  void request(const RefreshTargets& targets);
  // Stops the queue for good.
  void dispose();

  bool pending(const std::string& target) const { return _pending.count(target) > 0; }

 private:
  void _schedule();
  void _refresh();

  std::function<bool()> canRefreshDevices;
  std::function<void()> refreshDevices;
  std::function<void()> refreshGroups;
  std::set<std::string> _pending;
  Timer _debounce;
  bool _disposed = false;
  Liveness _alive;
};

}  // namespace sv
