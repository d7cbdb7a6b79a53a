// The parts of the account a live-update message asks readers to reload
// ("devices", "groups", ...): each named once, in the order the message or
// the event table names them, so a log line reads the way the backend said it.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class RefreshTargets {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  RefreshTargets() = default;
  RefreshTargets(std::initializer_list<std::string> targets) {
    for (const auto& t : targets) insert(t);
  }

  // False when the target is there already; the first mention keeps its place.
  bool insert(std::string target) {
    if (contains(target)) return false;
    items_.push_back(std::move(target));
    return true;
  }
  bool contains(std::string_view target) const {
    return std::find(items_.begin(), items_.end(), target) != items_.end();
  }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  // Same targets in the same order.
  bool operator==(const RefreshTargets&) const = default;

 private:
  std::vector<std::string> items_;
};

}  // namespace sv
