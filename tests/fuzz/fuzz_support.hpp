// What the fuzz targets share. A target checks what the readers promise
// and stops the process at the first breach, so that libFuzzer and the
// corpus replay of the test run both see a fault where a sanitizer would;
// a GLib warning or critical stops it too, as it fails a test.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "services/devices.hpp"

namespace sv::fuzz {

using Json = nlohmann::ordered_json;

// Says what broke and aborts.
[[noreturn]] void fault(std::string_view what);
inline void require(bool holds, std::string_view what) {
  if (!holds) fault(what);
}
// A failure of a type its reader does not promise.
[[noreturn]] void escaped(std::string_view where, const std::exception& error);

inline std::string textOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs `read`; true when it ends, false when it raises one of `Allowed`.
// Any other failure is a fault.
template <class... Allowed, class Read>
bool refusedOnlyAs(std::string_view where, Read&& read) {
  try {
    read();
    return true;
  } catch (const std::exception& error) {
    if ((... || (dynamic_cast<const Allowed*>(&error) != nullptr))) return false;
    escaped(where, error);
  } catch (...) {
    fault(std::string(where) + ": something that is no exception escaped");
  }
}

// The same values, kinds, keys and key order, numbers to the bit; walked
// without recursion, since the trees compared may nest deeply.
template <class Tree>
bool sameTree(const Tree& a, const Tree& b) {
  std::vector<std::pair<const Tree*, const Tree*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->type() != y->type() || x->size() != y->size()) return false;
    if (x->is_object()) {
      for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
        if (i.key() != j.key()) return false;
        pending.emplace_back(&*i, &*j);
      }
    } else if (x->is_array()) {
      for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (x->is_number_float()) {
      // -0.0 and 0.0 compare equal as numbers but are different readings.
      const double u = x->template get<double>(), v = y->template get<double>();
      if (std::memcmp(&u, &v, sizeof u) != 0) return false;
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}
// Levels of arrays and objects in the tree (a scalar is 0).
std::size_t depthOf(const Json& value);
// Levels of brackets in the text outside its strings, however malformed.
std::size_t nestingOf(std::string_view text);
// The tree's text when it is small enough to read in a fault message.
std::string shown(const Json& value);

// Deeper than any reply of the backend comes: a reader may refuse a text
// nested deeper than this as malformed instead of reading it.
inline constexpr std::size_t kRefusableNesting = 64;

// What the readers must make of a text, for the targets' oracles to start
// from: the library's reading of it as JSON, except that nothing but white
// space may follow the value (the library stops at a NUL byte, the readers
// refuse it). None when the text is no JSON. Only for texts nested no
// deeper than kRefusableNesting: those may be refused anyway, and the
// library's reading of a far deeper one would overflow the stack.
template <class Tree = Json>
std::optional<Tree> libraryReading(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    return Tree::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// What a loose whole number reads as (a limit, a count): a whole number as
// it is, clamped to the range of long long, never negative from a large
// value; another number truncated toward zero and clamped the same way;
// anything else as its text (null as ""), which must be a whole number in
// decimal or, after "0x", hexadecimal, with a sign and blanks around it
// allowed (otherwise 0), and is clamped the same way.
long long expectedWhole(const Json& value);

// The device records of the devices service, as its header describes
// them: the keys in their order, Sonvera devices before streamers, and a
// "service" only on Sonvera devices.
void checkDeviceRecords(const DeviceList& devices);

}  // namespace sv::fuzz
