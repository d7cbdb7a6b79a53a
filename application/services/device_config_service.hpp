// The client of what one device or one group plays and how: a device's
// audio state and settings, volume and mute, stream, time zone, identify
// signal and versions, and a group's stream.
//
// Every request goes through the plain HTTP client with the stored "Session"
// and access token as "Authorization" (no scheme word; the token parameters
// give way to the stored one, renewed ahead of its expiry, see
// session_credentials.hpp). Without stored credentials nothing is sent and
// the neutral result comes back (an empty object, none, false, or an
// unknown version). No request is retried after a 401; each ends at the
// client's ceiling (kRequestCeilingMs) at
// the latest, as that operation's failure. A request cancelled on its way
// raises CancelledException: it is no failure, and no neutral result stands
// for it. Type, MAC and group id go into
// the path as one percent-encoded segment each.
//
// The service holds nothing: make an instance where one is needed and call
// it on that named instance.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "services/stream_selection.hpp"

namespace sv {

// The versions a device reports.
struct Version {
  std::string firmware = "unknown";
  std::string hardware = "unknown";

  // "Firmware: <firmware>, Hardware: <hardware>"
  std::string toString() const;
  bool operator==(const Version&) const = default;
};

// Firmware from "firmware"."version" ("unknown" when absent), hardware as
// "<major>.<minor>" of "hardware" (each 0 when absent). Raises
// FormatException when the firmware version is present but not text.
Version parseVersion(const nlohmann::ordered_json& reply);

class DeviceConfigService {
 public:
  // The reply object of GET "/audio/device/{type}/{mac}"; an empty object on
  // any failure (logged).
  Task<nlohmann::ordered_json> getDeviceAudio(std::string accessToken, std::string mac, std::string deviceType);
  // The reply object of GET "/device/settings/{type}/{mac}"; an empty object
  // on any failure (logged).
  Task<nlohmann::ordered_json> getDeviceSettings(std::string accessToken, std::string mac, std::string deviceType);
  // POST "/device/settings/{type}" {"device_id", "data": settings}; true on 200.
  Task<bool> updateDeviceSettings(std::string accessToken, std::string mac, std::string deviceType,
                                  nlohmann::ordered_json settings);
  // POST "/audio/device/{type}" {"device_id", "data": {"volume", "muted"}},
  // each data key only when given; false without a request when neither is.
  Task<bool> changeDeviceAudio(std::string accessToken, std::string mac, std::string deviceType,
                               std::optional<std::int64_t> volume = std::nullopt,
                               std::optional<bool> muted = std::nullopt);
  Task<bool> muteDevice(std::string accessToken, std::string mac, bool muted, std::string deviceType);
  // Volumes go out whole: a device's range reaches up to 2^53 - 1.
  Task<bool> changeDeviceVolume(std::string accessToken, std::string mac, std::int64_t volume, std::string deviceType);
  // POST "/stream/device/{type}" {"device_id", "data": selection}; true on 200.
  Task<bool> changeDeviceStream(std::string accessToken, std::string mac, std::string stream, std::string streamGroup,
                                std::string quality, std::string deviceType);
  // POST "/device/{type}/{mac}/timezone" {"timezone"}; true on 200.
  Task<bool> updateTimezone(std::string accessToken, std::string mac, std::string deviceType, std::string timezone);
  // Start: POST "/device/{type}/{mac}/identify", with {"mode"} when a mode is
  // given. Stop: DELETE on the same path, without a body. True on 200.
  Task<bool> identifyDevice(std::string accessToken, std::string mac, std::string deviceType, bool start,
                            std::optional<std::string> mode = std::nullopt);
  // GET "/device/{type}/{mac}/version"; parseVersion of the reply on 200 or
  // 207, else unknown. Unlike the others it raises: transport failures, a
  // reply that is no JSON object and a firmware version that is no text.
  Task<Version> getDeviceVersion(std::string accessToken, std::string mac, std::string deviceType);
  // GET "/stream/group/{id}"; none on any failure, and without a request for
  // an empty id.
  Task<std::optional<GroupStreamResult>> getGroupStream(std::string accessToken, std::string groupId);
  // POST "/stream/group/{id}" {"group_id", "data": selection}; true on 200
  // or 207 (some members took it); false without a request for an empty id.
  Task<bool> changeGroupStream(std::string accessToken, std::string groupId, std::string stream,
                               std::string streamGroup, std::string quality);
};

}  // namespace sv
