/*
 * Names of pending reloads gather in a set, and a timer callback works through them, groups before
 * devices. A name leaves the set just before its callback starts, while a refused device reload
 * stays there for the next round. Disposal empties the set and blocks later requests.
 */
#include "services/device_refresh_queue.hpp"

#include <exception>

#include "platform/log.hpp"

namespace sv {

namespace {
// The timer calls in from the event loop: nothing may escape into it.
void runGuarded(const std::function<void()>& callback, const char* what) {
  if (!callback) return;
  try {
    callback();
  } catch (const std::exception& e) {
    devLog(std::string("Error refreshing ") + what + ": " + e.what());
  } catch (...) {
    devLog(std::string("Error refreshing ") + what);
  }
}
}  // namespace

DeviceRefreshQueue::DeviceRefreshQueue(std::function<bool()> canRefreshDevices, std::function<void()> refreshDevices,
                                       std::function<void()> refreshGroups)
    : canRefreshDevices(std::move(canRefreshDevices)),
      refreshDevices(std::move(refreshDevices)),
      refreshGroups(std::move(refreshGroups)) {}

void DeviceRefreshQueue::request(const RefreshTargets& targets) {
  if (_disposed) return;
  for (const char* known : {"devices", "groups"})
    if (targets.contains(known)) _pending.insert(known);
  // The test covers the whole set, so a message without a known target also puts off a device
  // reload that is still waiting.
  if (!_pending.empty()) _schedule();
}

void DeviceRefreshQueue::_schedule() {
  _debounce = Timer::oneShot(kDebounceMs, [this] { _refresh(); });
}

void DeviceRefreshQueue::_refresh() {
  if (_disposed) return;
  // A callback may remove the page, and this queue with it.
  auto alive = _alive.token();
  // Erasing first keeps a "groups" request made inside the callback for the next round.
  if (_pending.erase("groups")) runGuarded(refreshGroups, "groups");
  // The token comes first, because _disposed may be read only while the queue exists.
  if (!isAlive(alive) || _disposed) return;
  if (!_pending.count("devices")) return;
  bool allowed = false;
  try {
    allowed = canRefreshDevices && canRefreshDevices();
  } catch (const std::exception& e) {
    devLog(std::string("Error refreshing devices: ") + e.what());
  }
  if (!isAlive(alive) || _disposed) return;
  if (allowed) {
    _pending.erase("devices");
    runGuarded(refreshDevices, "devices");
  } else {
    // "devices" is still pending, so the question is asked again every kDebounceMs.
    _schedule();
  }
}

void DeviceRefreshQueue::dispose() {
  _disposed = true;
  _pending.clear();
  _debounce.cancel();
}

}  // namespace sv
