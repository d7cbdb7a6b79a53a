/*
 * Turns each device or group operation into one HTTP request and its reply into a plain result.
 * The methods share a path: read the stored credentials, return a neutral value if there are none,
 * build the body, pass it all to send() and judge the status code. Most catch what goes wrong on
 * the way and return the neutral value, but let cancellation through; getDeviceVersion() catches
 * nothing. No state is kept between calls.
 */
#include "services/device_config_service.hpp"

#include <exception>
#include <utility>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/session_credentials.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonContentType = "application/json; charset=utf-8";

std::string seg(const std::string& raw) { return encodePathSegment(raw); }

// "/device/<type>/<mac>/<what>", each outside value one segment.
std::string devicePath(const std::string& deviceType, const std::string& mac, const char* what) {
  // Encoding each value on its own keeps a "/" inside it from splitting the path. The last part is
  // appended as it is, so it must be a literal that needs no encoding.
  return "/device/" + seg(deviceType) + "/" + seg(mac) + "/" + what;
}

// Works only inside a catch block, where std::current_exception() refers to the exception being
// handled.
std::string currentError() { return describeError(std::current_exception()); }

// One request with this service's headers. Every request but the identify
// ones names the JSON content type, a GET included. No limit of its own: the
// client's ceiling ends a request that stalls.
Task<HttpResponse> send(std::string method, std::string path, SessionCredentials credentials, std::optional<Json> body,
                        bool jsonContentType) {
  // The parameters are taken by value because this is a coroutine: its frame owns them across the
  // suspension, even when the caller passed temporaries.
  HttpRequest request;
  request.method = std::move(method);
  // The two parts are joined without a separator, so the path has to begin with "/".
  request.url = AppConfig::instance().backendUrl + path;
  request.headers = {{"Authorization", std::move(credentials.accessToken)},
                     {"Session", std::move(credentials.session)}};
  if (jsonContentType) request.headers.emplace_back("Content-Type", kJsonContentType);
  // Without a body the request keeps its default one; an empty JSON object would still go out as
  // "{}".
  if (body) request.body = body->dump();
  co_return co_await HttpClient::send(std::move(request));
}

// {"device_id": MAC, "data": data}
Json deviceBody(const std::string& mac, Json data) {
  Json body = Json::object();
  body["device_id"] = mac;
  body["data"] = std::move(data);
  return body;
}

// Replies are UTF-8 JSON whatever their content type says.
Json objectReply(const HttpResponse& response) { return decodeJsonObjectReply(response.bodyBytes); }

}  // namespace

std::string Version::toString() const { return "Firmware: " + firmware + ", Hardware: " + hardware; }

// A reply of {"firmware": {"version": "1.2"}, "hardware": {"major": 3}} gives firmware "1.2" and
// hardware "3.0"; an empty object gives "unknown" and "0.0".
Version parseVersion(const Json& reply) {
  Version version;
  version.firmware = "unknown";
  const Json& firmware = jsonMember(reply, "firmware");
  if (firmware.is_object() && firmware.contains("version")) {
    const Json& text = firmware.at("version");
    // The key being there is enough to require a text, so an explicit null raises as well instead
    // of counting as absent.
    if (!text.is_string())
      throw FormatException(std::string("Firmware version must be a text, got ") + text.type_name());
    version.firmware = text.get<std::string>();
  }
  const Json& hardware = jsonMember(reply, "hardware");
  // Turns one hardware number into text, with "0" for a null value, so the joined version has both
  // parts in every case.
  auto part = [&](const char* key) -> std::string {
    const Json& value = jsonMember(hardware, key);
    if (value.is_null()) return "0";
    // Text as it is; anything else in its JSON form (5, 2.5, true).
    return value.is_string() ? value.get<std::string>() : value.dump();
  };
  version.hardware = part("major") + "." + part("minor");
  return version;
}

Task<Json> DeviceConfigService::getDeviceAudio(std::string accessToken, std::string mac, std::string deviceType) {
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return Json::object();
  try {
    auto response =
        co_await send("GET", "/audio/device/" + seg(deviceType) + "/" + seg(mac), *credentials, std::nullopt, true);
    // Any other status falls through to the empty object below without a log line; only exceptions
    // are logged.
    if (response.statusCode == 200) co_return objectReply(response);
  } catch (const CancelledException&) {
    // Has to stand before the catch-all, which would otherwise turn a cancelled request into an
    // ordinary empty result. The other methods with a catch-all follow the same order.
    throw;
  } catch (...) {
    devLog("Error getting device audio: " + currentError());
  }
  co_return Json::object();
}

Task<Json> DeviceConfigService::getDeviceSettings(std::string accessToken, std::string mac, std::string deviceType) {
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return Json::object();
  try {
    auto response =
        co_await send("GET", "/device/settings/" + seg(deviceType) + "/" + seg(mac), *credentials, std::nullopt, true);
    if (response.statusCode == 200) co_return objectReply(response);
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error getting device settings: " + currentError());
  }
  co_return Json::object();
}

// The MAC travels in the body as "device_id", while the path names only the device type. The
// reply's content is not read; the status alone decides.
Task<bool> DeviceConfigService::updateDeviceSettings(std::string accessToken, std::string mac, std::string deviceType,
                                                     Json settings) {
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return false;
  try {
    auto response = co_await send("POST", "/device/settings/" + seg(deviceType), *credentials,
                                  deviceBody(mac, std::move(settings)), true);
    co_return response.statusCode == 200;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error updating device settings: " + currentError());
  }
  co_return false;
}

Task<bool> DeviceConfigService::changeDeviceAudio(std::string accessToken, std::string mac, std::string deviceType,
                                                  std::optional<std::int64_t> volume, std::optional<bool> muted) {
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return false;
  Json data = Json::object();
  // The test is whether a value was given, not what it is: volume 0 and muted false are both sent.
  if (volume) data["volume"] = *volume;
  if (muted) data["muted"] = *muted;
  // With nothing to change there is no request, and the caller gets the same false as for a failed
  // one.
  if (data.empty()) co_return false;
  try {
    auto response =
        co_await send("POST", "/audio/device/" + seg(deviceType), *credentials, deviceBody(mac, std::move(data)), true);
    co_return response.statusCode == 200;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
  }
  co_return false;
}

Task<bool> DeviceConfigService::muteDevice(std::string accessToken, std::string mac, bool muted,
                                           std::string deviceType) {
  // The empty volume keeps that key out of the body, so muting leaves the request silent about the
  // volume.
  co_return co_await changeDeviceAudio(std::move(accessToken), std::move(mac), std::move(deviceType), std::nullopt,
                                       muted);
}

Task<bool> DeviceConfigService::changeDeviceVolume(std::string accessToken, std::string mac, std::int64_t volume,
                                                   std::string deviceType) {
  // The counterpart of muteDevice(): the data holds "volume" alone and says nothing about the mute
  // state.
  co_return co_await changeDeviceAudio(std::move(accessToken), std::move(mac), std::move(deviceType), volume,
                                       std::nullopt);
}

Task<bool> DeviceConfigService::changeDeviceStream(std::string accessToken, std::string mac, std::string stream,
                                                   std::string streamGroup, std::string quality,
                                                   std::string deviceType) {
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return false;
  try {
    // The payload helper takes group, quality, stream, while this method takes stream, group,
    // quality. All are strings, so the compiler would not notice a swap.
    auto response = co_await send("POST", "/stream/device/" + seg(deviceType), *credentials,
                                  deviceBody(mac, streamSelectionPayload(streamGroup, quality, stream)), true);
    co_return response.statusCode == 200;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
  }
  co_return false;
}

Task<bool> DeviceConfigService::updateTimezone(std::string accessToken, std::string mac, std::string deviceType,
                                               std::string timezone) {
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return false;
  try {
    // The path already carries the MAC here, so the body holds just the zone and does not go
    // through deviceBody().
    Json body = Json::object();
    body["timezone"] = timezone;
    auto response = co_await send("POST", devicePath(deviceType, mac, "timezone"), *credentials, std::move(body), true);
    co_return response.statusCode == 200;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error updating timezone: " + currentError());
  }
  co_return false;
}

Task<bool> DeviceConfigService::identifyDevice(std::string accessToken, std::string mac, std::string deviceType,
                                               bool start, std::optional<std::string> mode) {
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return false;
  try {
    // Only a start with a mode has a body, and only a body names its type.
    std::optional<Json> body;
    // A mode passed along with a stop is ignored. Start with a mode gives a typed POST, start
    // without one a bare POST, and stop a bare DELETE.
    if (start && mode) {
      body = Json::object();
      (*body)["mode"] = *mode;
    }
    const bool typed = body.has_value();
    auto response = co_await send(start ? "POST" : "DELETE", devicePath(deviceType, mac, "identify"), *credentials,
                                  std::move(body), typed);
    co_return response.statusCode == 200;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error identifying device: " + currentError());
  }
  co_return false;
}

Task<Version> DeviceConfigService::getDeviceVersion(std::string accessToken, std::string mac, std::string deviceType) {
  auto credentials = co_await readSessionCredentials(accessToken);
  // Both fields read "unknown" here, which differs from a reply without hardware data, where
  // parseVersion() gives "0.0".
  if (!credentials) co_return Version{};
  // Nothing is caught here: the page reports a failed read itself.
  auto response = co_await send("GET", devicePath(deviceType, mac, "version"), *credentials, std::nullopt, true);
  // A 207 reply is parsed like a 200, and parseVersion() fills in whatever parts it lacks.
  if (response.statusCode != 200 && response.statusCode != 207) co_return Version{};
  co_return parseVersion(objectReply(response));
}

Task<std::optional<GroupStreamResult>> DeviceConfigService::getGroupStream(std::string accessToken,
                                                                           std::string groupId) {
  // No group to ask about: "/stream/group/" would name the collection.
  if (groupId.empty()) co_return std::nullopt;
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return std::nullopt;
  try {
    auto response = co_await send("GET", "/stream/group/" + seg(groupId), *credentials, std::nullopt, true);
    // Decoding happens inside the try, so a reply that cannot be read also ends as none, just like
    // another status.
    if (response.statusCode == 200) co_return GroupStreamResult::fromJson(objectReply(response));
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
  }
  co_return std::nullopt;
}

Task<bool> DeviceConfigService::changeGroupStream(std::string accessToken, std::string groupId, std::string stream,
                                                  std::string streamGroup, std::string quality) {
  // Checked before the credentials are read, so an empty id costs neither a key store access nor a
  // request.
  if (groupId.empty()) co_return false;
  auto credentials = co_await readSessionCredentials(accessToken);
  if (!credentials) co_return false;
  try {
    Json body = Json::object();
    // The group id goes out twice: raw in the body and percent-encoded in the path.
    body["group_id"] = groupId;
    body["data"] = streamSelectionPayload(streamGroup, quality, stream);
    auto response = co_await send("POST", "/stream/group/" + seg(groupId), *credentials, std::move(body), true);
    // Partial success counts as success here, unlike the single-device changes, which accept 200
    // only. The caller cannot tell the two apart from the result.
    co_return response.statusCode == 200 || response.statusCode == 207;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
  }
  co_return false;
}

}  // namespace sv
