// The account's devices, user information and device limits, through the
// REST client (which adds the Session header and renews a rejected token
// once).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async.hpp"

namespace sv {

class ApiClient;

// One device, keys in this order: "macAddress", "name", "group",
// "connected", "deviceType" ("Sonvera" or "SonveraStreamer") and, for Sonvera
// devices whose reply names one, "service". Records are shared between
// pages, which change "name" and "group" in place.
using DeviceRecord = nlohmann::ordered_json;
using DeviceRecordPtr = std::shared_ptr<DeviceRecord>;
using DeviceList = std::vector<DeviceRecordPtr>;

// The record's value under `key` as text: a text as it is, another value in
// its JSON form, `absent` when absent or null.
std::string textOf(const DeviceRecord& record, const char* key, const std::string& absent = {});

// The record's "connected" when it is a truth value, `otherwise` when it is
// absent or of another kind. The device list, the tiles and the group page
// read a device as online only by the value true; the device page reads it
// as offline only by the value false.
bool connectedOf(const DeviceRecord& record, bool otherwise = false);

struct ResponseGet {
  int statusCode = 500;  // 500 when the reply carries none
  DeviceList devices;    // empty unless status 200 and "success" true
  // Where the reply stands among the overlapping reads of one ReplyOrder
  // (0 without one), and whether its reading stopped because a later
  // reply had arrived (the devices are then empty).
  std::uint64_t turn = 0;
  bool superseded = false;
};

// Orders the overlapping reads of one list: each reply takes a turn as it
// arrives, and a reply that arrived later supersedes one still being read,
// whose reading stops, so an older list never replaces a newer one.
class ReplyOrder {
 public:
  std::uint64_t arrived() { return ++last_; }
  bool latest(std::uint64_t turn) const { return turn == last_; }
  std::uint64_t arrivals() const { return last_; }

 private:
  std::uint64_t last_ = 0;
};

struct ResponsePost {
  int statusCode = 500;
  bool success = false;   // status == 200; the body is not read
  bool reserved = false;  // part of the result's shape; always false here
};

// {"streamer_devices": n, "basic_devices": m}, in this order; 0 = not known.
using DeviceLimits = nlohmann::ordered_json;

class DeviceService {
 public:
  // The client must be non-null; each operation keeps it alive until done.
  explicit DeviceService(std::shared_ptr<ApiClient> api);

  // Sonvera devices first, then streamers, each in the reply's order.
  // Raises the REST client's request errors and FormatException for a body
  // that is text but not JSON. A large reply is read and its records built
  // a slice per turn of the main loop; with `order`, a reply that arrives
  // while this one is read supersedes it.
  Task<ResponseGet> getDevices(std::string accessToken, std::shared_ptr<ReplyOrder> order = nullptr);
  // The same read for callers that must tell "no devices" from "not known":
  // also raises AppException for a status other than 200 or a reply whose
  // "success" is not true.
  Task<ResponseGet> readDevices(std::string accessToken);
  // The user object; an empty object unless status 200, "success" true and
  // a "user" map. Stores the display name under "username". Raises as
  // getDevices does.
  Task<nlohmann::json> getUserInfo(std::string accessToken);
  // Never raises: zeros stand for limits that are not known.
  Task<DeviceLimits> getDeviceLimits(std::string accessToken);
  // The same read for callers that must tell "no limits" from "not known":
  // raises AppException for a status other than 200 or a reply that is not
  // an object, FormatException for a body that is text but not JSON, and
  // the REST client's request errors.
  Task<DeviceLimits> readDeviceLimits(std::string accessToken);
  Task<ResponsePost> deleteDevice(std::string macAddress, std::string accessToken, std::string deviceType);
  // Sends every key of the record but "macAddress", "deviceType",
  // "connected" and "group" (and nulls) as text.
  Task<ResponsePost> modifyDevice(DeviceRecord device, std::string accessToken, std::string deviceType);

  static DeviceLimits zeroLimits();

  // The loose readers every reply goes through.
  // A JSON object (or a non-empty text holding one); none otherwise. Text
  // that is not JSON raises FormatException.
  static std::optional<nlohmann::ordered_json> _asJsonMap(const nlohmann::ordered_json& value);
  // Whole numbers as they are, other numbers truncated toward zero, text
  // parsed (blanks, a sign and "0x" allowed); 0 for anything unreadable.
  // A value beyond the range gives the largest (or smallest) long long, so
  // a limit never turns negative from a large value.
  static long long _asInt(const nlohmann::ordered_json& value);
  static DeviceList _parseDevices(const nlohmann::ordered_json& devices);

 private:
  std::shared_ptr<ApiClient> _api;
};

}  // namespace sv
