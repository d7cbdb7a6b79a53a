// The place of each text among tens of thousands, in one open-addressed
// table: no node per text, so filling it and letting it go cost a pass over
// the texts, not an allocation and a free for each. The texts are viewed,
// not copied; they must stay where they are while the table is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace sv {

class TextPlaces {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Room for `count` texts.
  explicit TextPlaces(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, 0);
    entries_.reserve(count);
  }

  // The place given with the first `text` added, which is `place` when
  // `text` is new.
  std::size_t firstOf(std::string_view text, std::size_t place) {
    std::uint32_t& slot = slots_[slotOf(text)];
    if (slot) return entries_[slot - 1].second;
    entries_.emplace_back(text, place);
    slot = static_cast<std::uint32_t>(entries_.size());
    return place;
  }

  // The place of `text`; npos when it was not added.
  std::size_t find(std::string_view text) const {
    const std::uint32_t slot = slots_[slotOf(text)];
    return slot ? entries_[slot - 1].second : npos;
  }

 private:
  // The slot that holds `text`, or the free one where it would go.
  std::size_t slotOf(std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string_view>()(text) & mask;
    while (slots_[at] && entries_[slots_[at] - 1].first != text) at = (at + 1) & mask;
    return at;
  }

  std::vector<std::pair<std::string_view, std::size_t>> entries_;
  std::vector<std::uint32_t> slots_;  // 1 + the entry's place; 0 is free
};

}  // namespace sv
