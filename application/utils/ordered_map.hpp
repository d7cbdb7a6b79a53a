// A small map from text keys that keeps the order keys were added in (price
// lists and rule sets are shown in that order). Lookups walk the entries,
// which suits the handful of keys these maps hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sv {

template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& [key, value] : entries) set(key, value);
  }

  // A new key goes last; an existing key keeps its place and takes the value.
  void set(std::string key, V value) {
    if (V* existing = find(key))
      *existing = std::move(value);
    else
      entries_.emplace_back(std::move(key), std::move(value));
  }
  V& operator[](const std::string& key) {
    if (V* existing = find(key)) return *existing;
    return entries_.emplace_back(key, V{}).second;
  }

  const V* find(std::string_view key) const {
    for (const auto& entry : entries_)
      if (entry.first == key) return &entry.second;
    return nullptr;
  }
  V* find(std::string_view key) {
    for (auto& entry : entries_)
      if (entry.first == key) return &entry.second;
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The others keep their order; false when the key was not there.
  bool erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == key) {
        entries_.erase(it);
        return true;
      }
    return false;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

  bool operator==(const OrderedMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace sv
