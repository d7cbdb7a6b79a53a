/*
 * Tells the backend to start or stop a device's identify signal and keeps the matching end time in
 * the key store. The backend is asked first and the store changes only once it accepts, so a
 * refusal leaves the stored times untouched. Both directions share changeStoredEndTime, which
 * reads the whole map through storedEndTimes, changes one entry and writes the map back.
 */
#include "services/identify_service.hpp"

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "services/device_config_service.hpp"
#include "services/storage.hpp"

namespace sv {
namespace {

// A start and a stop each rewrite the whole map, so an unreadable value is
// replaced by a clean one.
Task<void> changeStoredEndTime(std::string macAddress, std::optional<std::int64_t> endTime) {
  nlohmann::json timers = co_await IdentifyService::storedEndTimes();
  devLog("Identify timers before: " + timers.dump());
  if (endTime)
    timers[macAddress] = *endTime;
  else
    timers.erase(macAddress);
  devLog("Identify timers after: " + timers.dump());
  // Entries that storedEndTimes left out as not whole numbers disappear from the store with this
  // save.
  co_await Storage::saveMap(IdentifyService::kStoreKey, timers);
}

}  // namespace

IdentifyService& IdentifyService::instance() {
  static IdentifyService service;
  return service;
}

Task<nlohmann::json> IdentifyService::storedEndTimes() {
  std::optional<nlohmann::json> stored = co_await Storage::getMap(kStoreKey);
  nlohmann::json timers = nlohmann::json::object();
  if (!stored || !stored->is_object()) co_return timers;
  for (const auto& [mac, end] : stored->items())
    if (end.is_number_integer()) timers[mac] = end;
  co_return timers;
}

Task<bool> IdentifyService::startIdentify(std::string macAddress, std::string deviceType, std::string accessToken) {
  DeviceConfigService service;
  const bool accepted =
      co_await service.identifyDevice(std::move(accessToken), macAddress, std::move(deviceType), true, "medium");
  if (!accepted) co_return false;
  devLog("Starting identify for " + macAddress);
  // The clock is read after the backend's answer, so the window counts from acceptance: accepted
  // at 1000000 ms, the stored end is 1060000.
  co_await changeStoredEndTime(macAddress, clock().nowMs() + kWindowMs);
  co_return true;
}

Task<bool> IdentifyService::stopIdentify(std::string macAddress, std::string deviceType, std::string accessToken) {
  DeviceConfigService service;
  const bool accepted =
      co_await service.identifyDevice(std::move(accessToken), macAddress, std::move(deviceType), false, std::nullopt);
  if (!accepted) co_return false;
  co_await changeStoredEndTime(std::move(macAddress), std::nullopt);
  co_return true;
}

}  // namespace sv
