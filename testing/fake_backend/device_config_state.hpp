// What the fake backend keeps of how each device plays (routes_device_config.cpp).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace sv::fake {

// One device's audio state and settings. Made with defaults the first time
// a known device is asked about (deviceConfigFor); tests and the demo may
// set any of it beforehand.
struct DeviceConfig {
  // The "audio" object of GET "/audio/device/{type}/{mac}": "volume",
  // "muted", "panel_controls_enabled", "playback_schedule_enabled",
  // "playback_schedule_active" and, when the device has one, "volume_range".
  nlohmann::ordered_json audio;
  // The selection last accepted (the "data" of a stream change); null for none.
  nlohmann::ordered_json stream;
  // The stored schedule; null for none.
  nlohmann::ordered_json playbackSchedule;
  // None: the settings carry "time": {}.
  std::optional<std::string> timezone;
  // The version reply, and its status (200 or 207).
  nlohmann::ordered_json version;
  int versionStatus = 200;
};

struct DeviceConfigState {
  std::map<std::string, DeviceConfig> devices;  // by MAC
  // Group id -> the selection last accepted for the whole group.
  std::map<std::string, nlohmann::ordered_json> groupStreams;
  // GET "/stream/group/{id}" answers the group's own selection
  // ({"success": true, "settings": ...}) instead of one per member.
  bool groupSettingsReplies = false;
  // Members that refuse a group's stream change: the change then answers
  // 207 with them under "failed" (and 500 when every member refuses).
  std::set<std::string> refusingMembers;
};

}  // namespace sv::fake
