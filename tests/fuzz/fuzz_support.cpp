#include "fuzz/fuzz_support.hpp"

#include <cxxabi.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string shown(const Json& value) {
  if (depthOf(value) > 32) return "(a tree " + std::to_string(depthOf(value)) + " levels deep)";
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > 400) text = text.substr(0, 400) + "…";
  return text;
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
