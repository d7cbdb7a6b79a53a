// How the entry starts the usage heartbeat without depending on it: the
// heartbeat registers its starter here; until it does, starting is a no-op.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.hpp"

namespace sv {

// `startTimeUtcMs`: the application's start, ms since the epoch (UTC);
// `uptime`: running since then, alive for the whole run.
using HeartbeatStarter = std::function<void(std::int64_t startTimeUtcMs, Stopwatch& uptime)>;

void setHeartbeatStarter(HeartbeatStarter starter);
void startHeartbeat(std::int64_t startTimeUtcMs, Stopwatch& uptime);

}  // namespace sv
