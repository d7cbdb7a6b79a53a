#include "platform/ui/newest_action.hpp"

#include <map>
#include <utility>
#include <vector>

#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/user_action.hpp"

namespace sv::ui {
namespace {

struct Line {
  std::function<Task<void>()> waiting;
  // The debts of the waiting change and of every change it replaced.
  std::vector<std::function<void()>> owed;
  std::uint64_t asked = 0;
};

std::map<std::string, Line>& lines() {
  static std::map<std::string, Line> all;
  return all;
}

// What escaped a change, or what it owed, is logged so that the changes
// behind it still go out: a drain that ended here would leave them waiting
// until another change of the key came.
void logFailure(const std::string& key, const char* what) {
  try {
    throw;
  } catch (const std::exception& e) {
    devLog("A change of " + key + " failed" + what + ": " + e.what());
  } catch (...) {
    devLog("A change of " + key + " failed" + what);
  }
}

Task<void> drain(std::string key) {
  for (;;) {
    auto it = lines().find(key);
    if (it == lines().end() || !it->second.waiting) co_return;
    std::function<Task<void>()> send = std::exchange(it->second.waiting, nullptr);
    std::vector<std::function<void()>> owed = std::exchange(it->second.owed, {});
    try {
      Task<void> change = send();
      co_await change;
    } catch (const CancelledException&) {
      // The program took the change back (a sign-out, the end): what waits
      // behind it is not the user's to send any more.
      it = lines().find(key);
      if (it != lines().end()) {
        it->second.waiting = nullptr;
        it->second.owed.clear();
      }
      throw;
    } catch (...) {
      logFailure(key, "");
    }
    for (auto& debt : owed) {
      try {
        debt();
      } catch (...) {
        logFailure(key, " in what it owed");
      }
    }
  }
}

}  // namespace

void runNewestUserAction(std::string key, std::function<Task<void>()> send, std::function<void()> owed) {
  Line& line = lines()[key];
  ++line.asked;
  line.waiting = std::move(send);
  if (owed) line.owed.push_back(std::move(owed));
  if (!userActionRunning(key)) runUserAction(key, drain(key));
}

std::uint64_t newestUserActionsAsked(const std::string& key) {
  auto it = lines().find(key);
  return it == lines().end() ? 0 : it->second.asked;
}

std::size_t newestUserActionsRunning() {
  std::size_t running = 0;
  for (const auto& [key, line] : lines())
    if (userActionRunning(key)) ++running;
  return running;
}

}  // namespace sv::ui
