/*
 * Gives the fuzz targets their way to fail and the reference answers they hold a reader to. A
 * broken expectation ends in fault, which prints one line and aborts, so no check hands back an
 * error. Both depth measures keep their own state instead of recursing, so a very deep input can
 * be measured before anything recursive, such as the dump in shown, touches it.
 */
#include "fuzz/fuzz_support.hpp"

#include <cxxabi.h>
#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace sv::fuzz {

namespace {
// Set before the first input: every target links this unit.
[[maybe_unused]] const bool warningsStop =
    (g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)),
     true);
}  // namespace

void fault(std::string_view what) {
  std::fprintf(stderr, "fuzz fault: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

void escaped(std::string_view where, const std::exception& error) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status),
                                              std::free);
  fault(std::string(where) + ": " + (status == 0 && name ? name.get() : typeid(error).name()) +
        " escaped: " + error.what());
}

std::size_t depthOf(const Json& value) {
  std::size_t deepest = 0;
  // Each entry pairs a node with the number of containers around it. For [[1],2] the outer array
  // gives 1, the inner one 2, and scalars are skipped, so the result is 2; an empty array still
  // counts as 1.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& item : *v) pending.emplace_back(&item, depth + 1);
  }
  return deepest;
}

std::size_t nestingOf(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escape = false;
  for (char c : text) {
    if (inString) {
      if (escape)
        escape = false;
      else if (c == '\\')
        escape = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Brackets are counted without matching their kinds, and a closing one at depth 0 is
      // ignored, which keeps the unsigned count from wrapping. The text ][{"]"} reaches 2, as the
      // bracket in the string is not seen.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string shown(const Json& value) {
  if (depthOf(value) > 32) return "(a tree " + std::to_string(depthOf(value)) + " levels deep)";
  // Invalid UTF-8 is replaced, since the default handler would throw and hide the fault being
  // reported.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > 400) text = text.substr(0, 400) + "…";
  return text;
}

long long expectedWhole(const Json& value) {
  constexpr long long kLargest = std::numeric_limits<long long>::max();
  constexpr long long kSmallest = std::numeric_limits<long long>::min();
  // Asked first because is_number_integer also holds for unsigned values, and reading one above
  // the signed maximum as int64 would turn it negative.
  if (value.is_number_unsigned()) {
    const std::uint64_t n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(kLargest) ? kLargest : static_cast<long long>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double whole = std::trunc(value.get<double>());
    // 2^63 is the first double past the range, as the maximum itself has no exact double; -2^63
    // does fit, hence the strict comparison below. Casting a value outside the range would be
    // undefined.
    if (whole >= 0x1p63) return kLargest;
    if (whole < -0x1p63) return kSmallest;
    return static_cast<long long>(whole);
  }
  const std::string text = value.is_null()     ? std::string()
                           : value.is_string() ? value.get<std::string>()
                                               : value.dump();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t from = 0, to = text.size();
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  bool negative = false;
  if (from < to && (text[from] == '+' || text[from] == '-')) negative = text[from++] == '-';
  unsigned base = 10;
  // " -0x1F " loses its blanks and sign, then its prefix, and 1 * 16 + 15 gives -31. A bare "0x"
  // leaves no digits and reads as 0.
  if (to - from > 1 && text[from] == '0' && (text[from + 1] == 'x' || text[from + 1] == 'X')) {
    base = 16;
    from += 2;
  }
  if (from == to) return 0;
  // The magnitude in 128 bits, up to just past the range.
  using Wide = unsigned __int128;
  Wide magnitude = 0;
  // A negative number may reach 2^63, one more than a positive one.
  const Wide limit = negative ? Wide{1} << 63 : static_cast<Wide>(kLargest);
  bool beyond = false;
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return 0;
    // Stops growing once past the limit, so no length of text overflows the 128 bits, but the loop
    // goes on: a later bad character must still give 0, not a clamped value.
    if (!beyond) magnitude = magnitude * base + digit;
    beyond = beyond || magnitude > limit;
  }
  if (beyond) return negative ? kSmallest : kLargest;
  return negative ? static_cast<long long>(-static_cast<__int128>(magnitude)) : static_cast<long long>(magnitude);
}

void checkDeviceRecords(const DeviceList& devices) {
  bool streamers = false;
  for (const auto& record : devices) {
    require(record && record->is_object(), "a device record that is no object");
    const auto& fields = record->get_ref<const Json::object_t&>();
    static const char* const kKeys[] = {"macAddress", "name", "group", "connected", "deviceType", "service"};
    require(fields.size() == 5 || fields.size() == 6, "a device record of " + std::to_string(fields.size()) + " keys");
    std::size_t i = 0;
    for (const auto& [key, value] : fields) {
      // The size check above keeps i inside kKeys. With the order fixed, five fields can only be
      // the first five keys, and a sixth only "service".
      require(key == kKeys[i], "device record key " + std::to_string(i) + " is \"" + key + "\"");
      if (i < 3) require(value.is_string(), "device record \"" + key + "\" is no text: " + shown(*record));
      ++i;
    }
    const std::string type = (*record)["deviceType"].get<std::string>();
    require(type == "Sonvera" || type == "SonveraStreamer", "device type \"" + type + "\"");
    if (type == "SonveraStreamer") {
      streamers = true;
      require(fields.size() == 5, "a streamer record with a \"service\"");
    } else {
      require(!streamers, "a Sonvera device after a streamer");
    }
    for (const char* key : kKeys) sv::textOf(*record, key);
  }
}

}  // namespace sv::fuzz
