// A page's subscription to the live-update channel: connecting it, hearing
// its messages for as long as the page lives, and leaving out the echo of
// the program's own changes. What a message means is each page's own.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/subscription.hpp"

namespace sv {

struct LiveUpdateRules {
  // Reads the own "Session" first and leaves out every message whose
  // "source" is that session: a change this program made, which the page
  // shows already.
  bool ignoreOwnEcho = false;
  // Says so in the log each time it leaves out such an echo.
  bool logIgnoredEcho = false;
  // Listens before connecting rather than once connected, so what arrives
  // while the connect is waited for is heard too.
  bool listenBeforeConnect = false;
};

// Connects the live-update channel and hands each message to `onMessage`
// while `alive` lives, through the subscription it puts in `*into` (the
// page's own, so the page stops listening by dropping it). Nothing is put
// there, nor heard, once `alive` has gone.
Task<void> listenToLiveUpdates(AliveToken alive, Subscription* into,
                               std::function<void(const nlohmann::json&)> onMessage, LiveUpdateRules rules = {});

// Whether `message` came from `ownSession` (none never matches).
bool isOwnEcho(const nlohmann::json& message, const std::optional<std::string>& ownSession);

}  // namespace sv
