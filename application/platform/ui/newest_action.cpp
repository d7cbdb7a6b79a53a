#include "platform/ui/newest_action.hpp"

#include <map>
#include <utility>

#include "platform/ui/user_action.hpp"

namespace sv::ui {
namespace {

struct Line {
  std::function<Task<void>()> waiting;
  std::uint64_t asked = 0;
};

std::map<std::string, Line>& lines() {
  static std::map<std::string, Line> all;
  return all;
}

Task<void> drain(std::string key) {
  for (;;) {
    auto it = lines().find(key);
    if (it == lines().end() || !it->second.waiting) co_return;
    std::function<Task<void>()> send = std::exchange(it->second.waiting, nullptr);
    Task<void> change = send();
    co_await change;
  }
}

}  // namespace

void runNewestUserAction(std::string key, std::function<Task<void>()> send) {
  Line& line = lines()[key];
  ++line.asked;
  line.waiting = std::move(send);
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
