// A JSON value nested as deep as asked: objects and arrays in turn, one in
// the other, around a number. Far past what any reader takes, it shows
// that a reply cannot reach the recursive copies and dumps by its depth.
#pragma once

#include <cstddef>
#include <string>

namespace sv::test {

inline constexpr std::size_t kVeryDeep = 200000;

inline std::string nestedJson(std::size_t levels) {
  std::string open, close;
  open.reserve(levels * 5);
  close.reserve(levels);
  for (std::size_t i = 0; i < levels; ++i) {
    open += i % 2 ? "[" : "{\"a\":";
    close += i % 2 ? ']' : '}';
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

// The same in two bytes a level: the deepest value that fits a frame of
// the live-update channel, whose transport takes frames of 128 KiB.
inline std::string nestedArrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace sv::test
