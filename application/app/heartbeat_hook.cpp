/*
 * Holds one replaceable starter in a function-local static, which is ready even for a registration
 * during static initialisation.
 */
#include "app/heartbeat_hook.hpp"

namespace sv {
namespace {
HeartbeatStarter& starter() {
  static HeartbeatStarter s;
  return s;
}
}  // namespace

void setHeartbeatStarter(HeartbeatStarter s) { starter() = std::move(s); }

void startHeartbeat(std::int64_t startTimeUtcMs, Stopwatch& uptime) {
  if (auto& s = starter()) s(startTimeUtcMs, uptime);
}

}  // namespace sv
