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
// catches its own failures; one that escapes is logged and the next change
// goes out all the same. `owed` is what the change still owes once it has
// gone out, a follow-up of its own (an unmute after a volume): it runs when
// the change has ended, however it ended, and a change replaced while it
// waits hands it on to the change that replaces it, so the debts of every
// replaced change run, in the order they were made, after the one sent. A
// key used here is never started with runUserAction directly.
void runNewestUserAction(std::string key, std::function<Task<void>()> send, std::function<void()> owed = {});

// How many changes of `key` were asked for so far.
std::uint64_t newestUserActionsAsked(const std::string& key);

// How many keys have a change running now.
std::size_t newestUserActionsRunning();

}  // namespace sv::ui
