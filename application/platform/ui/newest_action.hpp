// A setting the user may change again while the last change is still on
// its way (a device's volume, its mute flag, a group's stream): each change
// runs as the user's action (runUserAction) under the setting's key, one at
// a time, so the backend takes them in the order the user made them. A
// change made while one runs waits behind it, in place of any change still
// waiting there: the setting ends on the newest value and nothing the user
// asked for last is dropped or sent twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/async.hpp"

namespace sv::ui {

// Runs `send()` under `key` at once when nothing of `key` runs, else once
// the running one has ended, unless a newer change of `key` came meanwhile.
// `send` calls a coroutine that takes everything it uses by value and
// catches its own failures. A key used here is never started with
// runUserAction directly.
void runNewestUserAction(std::string key, std::function<Task<void>()> send);

// How many changes of `key` were asked for so far.
std::uint64_t newestUserActionsAsked(const std::string& key);

// How many keys have a change running now.
std::size_t newestUserActionsRunning();

}  // namespace sv::ui
