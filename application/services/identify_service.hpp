// Starts and stops a device's identify signal and remembers, in the key
// store under "identify_timers", when each running signal ends, so that an
// identify entry made later (the menu opened again, the program started
// again) resumes the countdown.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async.hpp"

namespace sv {

class IdentifyService {
 public:
  static constexpr std::int64_t kWindowMs = 60000;
  static constexpr const char* kStoreKey = "identify_timers";

  static IdentifyService& instance();

  // True when the backend accepted the start; only then is the end time
  // stored.
  Task<bool> startIdentify(std::string macAddress, std::string deviceType, std::string accessToken);
  // True when the backend accepted the stop; only then is the stored end
  // time dropped (a refused stop leaves the signal running).
  Task<bool> stopIdentify(std::string macAddress, std::string deviceType, std::string accessToken);

  // The stored end times by MAC: an empty map when nothing readable is
  // stored; entries that are not whole numbers are left out.
  static Task<nlohmann::json> storedEndTimes();
};

}  // namespace sv
