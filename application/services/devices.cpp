#include "services/devices.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/api_client.hpp"
#include "services/reply_json.hpp"
#include "services/storage.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {

std::string textOf(const DeviceRecord& record, const char* key, const std::string& absent) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return absent;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool connectedOf(const DeviceRecord& record, bool otherwise) {
  auto it = record.find("connected");
  return it != record.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

namespace {

using Json = nlohmann::ordered_json;

bool isTrue(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A reference, not a copy: the device list of a large account is a large
// tree, and a reply is read through several of these.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// `value` itself when it is an object, else what _asJsonMap makes of it,
// kept in `decoded`; nullptr when it is neither.
const Json* asMap(const Json& value, std::optional<Json>& decoded) {
  if (value.is_object()) return &value;
  decoded = DeviceService::_asJsonMap(value);
  return decoded ? &*decoded : nullptr;
}

// Records of a large reply built per turn of the main loop, a small part of
// a frame's time.
constexpr std::size_t kRecordSlice = 2000;

// The readers' one failure for a body the library refuses, whichever of
// its errors it raised: where and what, never the reply's text.
[[noreturn]] void notJson(const Json::exception& error) {
  throw FormatException("Reply is not JSON: " + jsonErrorText(error));
}

// The reply body with the backend's key order (the device lists keep it),
// read a slice per turn of the main loop; none when `stop` says the reader
// no longer wants it. Null for an empty body.
Task<std::optional<Json>> readBody(ApiResponse response, std::function<bool()> stop) {
  if (response.text.empty()) co_return Json();
  std::optional<Json> parsed;
  try {
    Task<std::optional<Json>> reading = readOrderedJsonInTurns(response.text, std::move(stop));
    parsed = co_await reading;
  } catch (const Json::exception& e) {
    // A number out of range as much as a syntax error or a reply nested
    // too deep.
    notJson(e);
  }
  co_return parsed;
}

// The same at once, for the small replies.
Json bodyOf(const ApiResponse& response) {
  if (response.text.empty()) return Json();
  try {
    return parseOrderedJson(response.text);
  } catch (const Json::exception& e) {
    notJson(e);
  }
}

// A loose text value: "" for absent or null, the JSON text of anything that
// is not a text.
std::string looseText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

DeviceRecordPtr buildRecord(const std::string& mac, const Json& value, const char* deviceType, bool basic) {
  static const Json noEntry = Json::object();
  std::optional<Json> decoded;
  const Json* found = asMap(value, decoded);
  const Json& entry = found ? *found : noEntry;
  auto record = std::make_shared<DeviceRecord>(DeviceRecord::object());
  // The keys are distinct, so each goes last without a look-up, into room
  // made once: a record list of thousands is built on every reload.
  auto& fields =
      static_cast<std::vector<std::pair<const std::string, DeviceRecord>>&>(record->get_ref<DeviceRecord::object_t&>());
  fields.reserve(6);
  fields.emplace_back("macAddress", mac);
  fields.emplace_back("name", looseText(member(entry, "name")));
  fields.emplace_back("group", looseText(member(entry, "group")));
  const Json& connected = member(entry, "connected");
  fields.emplace_back("connected", connected.is_null() ? DeviceRecord(true) : DeviceRecord(connected));
  fields.emplace_back("deviceType", deviceType);
  if (basic) {
    const Json& service = member(entry, "service");
    if (!service.is_null()) fields.emplace_back("service", DeviceRecord(service));
  }
  return record;
}

// The records of a reply's "devices", Sonvera devices first, then
// streamers, a given number at a time. It owns the list it reads and lets
// go of its entries a number at a time too, so a large reply is never
// freed in one go.
class RecordReader {
 public:
  explicit RecordReader(Json devices) : devices_(std::move(devices)) {
    Json* all = mapOf(devices_, decodedAll_);
    if (!all) return;
    kinds_[0].map = mapOf(entryOf(*all, "Sonvera"), decodedBasic_);
    kinds_[1].map = mapOf(entryOf(*all, "SonveraStreamer"), decodedStreamers_);
  }
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Adds up to `count` records to `out` (or, once all are there, lets go
  // of up to `count` entries); true once all are made and let go of.
  bool advance(std::size_t count, DeviceList& out) {
    for (; kind_ < 2; ++kind_, next_ = 0) {
      const Kind& kind = kinds_[kind_];
      if (!kind.map) continue;
      auto& members = kind.map->get_ref<Json::object_t&>();
      for (; next_ < members.size(); ++next_) {
        if (count-- == 0) return false;
        const auto& [mac, value] = *(members.begin() + static_cast<std::ptrdiff_t>(next_));
        out.push_back(buildRecord(mac, value, kind.type, kind_ == 0));
      }
    }
    // Let go of once every record is made, so that the records do not
    // fill the holes of the reply and keep its pages from being returned.
    for (const Kind& kind : kinds_) {
      if (!kind.map) continue;
      auto& members = kind.map->get_ref<Json::object_t&>();
      while (!members.empty()) {
        if (count-- == 0) return false;
        members.pop_back();
      }
    }
    return true;
  }

 private:
  static Json& entryOf(Json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end()) return *it;
    static Json none;
    none = nullptr;
    return none;
  }
  static Json* mapOf(Json& value, std::optional<Json>& decoded) {
    if (value.is_object()) return &value;
    decoded = DeviceService::_asJsonMap(value);
    return decoded ? &*decoded : nullptr;
  }
  struct Kind {
    Json* map = nullptr;
    const char* type;
  };
  Json devices_;
  std::optional<Json> decodedAll_, decodedBasic_, decodedStreamers_;
  Kind kinds_[2] = {{nullptr, "Sonvera"}, {nullptr, "SonveraStreamer"}};
  int kind_ = 0;
  std::size_t next_ = 0;
};

std::string trimmed(const std::string& s) { return trimWhitespace(s); }

// "userdata"."name" when it is a text with something in it, else "user"
// likewise, else "".
std::string displayNameOf(const Json& user) {
  auto userdata = member(user, "userdata");
  auto name = member(userdata, "name");
  if (name.is_string() && !trimmed(name.get<std::string>()).empty()) return name.get<std::string>();
  auto login = member(user, "user");
  if (login.is_string() && !trimmed(login.get<std::string>()).empty()) return login.get<std::string>();
  return {};
}

std::string textForm(const DeviceRecord& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

ResponsePost postResult(const ApiResponse& response) {
  int status = response.statusCode > 0 ? response.statusCode : 500;
  return ResponsePost{status, status == 200, false};
}

int statusOf(const ApiResponse& response) { return response.statusCode > 0 ? response.statusCode : 500; }

// The service's operations run as free coroutines that hold their own
// reference to the client, so a DeviceService made for one call may go away
// while the request is under way.
// `strict`: a refused read raises instead of giving an empty list.
Task<ResponseGet> fetchDevices(std::shared_ptr<ApiClient> api, std::string accessToken, bool strict,
                               std::shared_ptr<ReplyOrder> order) {
  auto response = co_await api->get("/devices", ApiClient::withAuthorization(accessToken));
  ResponseGet result;
  result.statusCode = statusOf(response);
  result.turn = order ? order->arrived() : 0;
  const std::uint64_t turn = result.turn;
  std::function<bool()> superseded = [order, turn] { return order && !order->latest(turn); };
  Task<std::optional<Json>> reading = readBody(std::move(response), superseded);
  std::optional<Json> parsed = co_await reading;
  if (!parsed) {
    result.superseded = true;
    co_return result;
  }
  std::optional<Json> decoded;
  const Json* body = asMap(*parsed, decoded);
  if (result.statusCode == 200 && body && isTrue(*body, "success")) {
    DeviceList devices;
    // `body` is the parsed reply, or what it decoded to: the reader takes
    // the list out of it.
    Json& reply = decoded ? *decoded : *parsed;
    auto list = reply.find("devices");
    RecordReader records(list == reply.end() ? Json() : std::move(*list));
    while (!records.advance(kRecordSlice, devices)) {
      co_await nextLoopTurn();
      if (superseded()) {
        result.superseded = true;
        co_return result;
      }
    }
    result.devices = std::move(devices);
    co_await Storage::updateInStorage("numberOfDevices", std::to_string(result.devices.size()));
  } else if (strict) {
    throw AppException("The device list could not be read (status " + std::to_string(result.statusCode) + ")");
  }
  co_return result;
}

Task<nlohmann::json> fetchUserInfo(std::shared_ptr<ApiClient> api, std::string accessToken) {
  auto response = co_await api->get("/user", ApiClient::withAuthorization(accessToken));
  auto body = DeviceService::_asJsonMap(bodyOf(response));
  if (statusOf(response) != 200 || !body || !isTrue(*body, "success")) co_return nlohmann::json::object();
  auto user = DeviceService::_asJsonMap(member(*body, "user"));
  if (!user) co_return nlohmann::json::object();
  co_await Storage::saveInStorage("username", displayNameOf(*user));
  co_return nlohmann::json(*user);
}

// None for a status other than 200 or a reply that is not an object.
Task<std::optional<DeviceLimits>> queryLimits(std::shared_ptr<ApiClient> api, std::string accessToken) {
  auto response = co_await api->get("/limits", ApiClient::withAuthorization(accessToken));
  auto body = DeviceService::_asJsonMap(bodyOf(response));
  if (statusOf(response) != 200 || !body) co_return std::nullopt;
  DeviceLimits limits = DeviceLimits::object();
  limits["streamer_devices"] = DeviceService::_asInt(member(*body, "streamer_devices"));
  limits["basic_devices"] = DeviceService::_asInt(member(*body, "basic_devices"));
  co_return limits;
}

Task<DeviceLimits> fetchLimits(std::shared_ptr<ApiClient> api, std::string accessToken) {
  try {
    auto limits = co_await queryLimits(api, std::move(accessToken));
    if (limits) co_return std::move(*limits);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error fetching device limits: ") + e.what());
  }
  co_return DeviceService::zeroLimits();
}

Task<DeviceLimits> readLimits(std::shared_ptr<ApiClient> api, std::string accessToken) {
  auto limits = co_await queryLimits(std::move(api), std::move(accessToken));
  if (!limits) throw AppException("Device limits could not be read");
  co_return std::move(*limits);
}

Task<ResponsePost> sendDelete(std::shared_ptr<ApiClient> api, std::string macAddress, std::string accessToken,
                              std::string deviceType) {
  Json body = {{"id", macAddress}};
  auto response =
      co_await api->del("/devices/" + encodePathSegment(deviceType), body, ApiClient::withAuthorization(accessToken));
  co_return postResult(response);
}

Task<ResponsePost> sendModify(std::shared_ptr<ApiClient> api, DeviceRecord device, std::string accessToken,
                              std::string deviceType) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  for (const auto& [key, value] : device.items()) {
    if (key == "macAddress" || key == "deviceType" || key == "connected" || key == "group") continue;
    if (value.is_null()) continue;
    body[key] = textForm(value);
  }
  std::string mac = device.is_object() && device.contains("macAddress") ? textForm(device["macAddress"]) : "";
  if (device.is_object() && device.contains("macAddress") && device["macAddress"].is_null()) mac.clear();
  auto path = "/devices/" + encodePathSegment(deviceType) + "/" + encodePathSegment(mac);
  auto response = co_await api->put(path, std::move(body), ApiClient::withAuthorization(accessToken));
  co_return postResult(response);
}

}  // namespace

DeviceService::DeviceService(std::shared_ptr<ApiClient> api) : _api(std::move(api)) {
  if (!_api) throw AppException("DeviceService needs a REST client");
}

Task<ResponseGet> DeviceService::getDevices(std::string accessToken, std::shared_ptr<ReplyOrder> order) {
  return fetchDevices(_api, std::move(accessToken), false, std::move(order));
}

Task<ResponseGet> DeviceService::readDevices(std::string accessToken) {
  return fetchDevices(_api, std::move(accessToken), true, nullptr);
}

Task<nlohmann::json> DeviceService::getUserInfo(std::string accessToken) {
  return fetchUserInfo(_api, std::move(accessToken));
}

Task<DeviceLimits> DeviceService::getDeviceLimits(std::string accessToken) {
  return fetchLimits(_api, std::move(accessToken));
}

Task<DeviceLimits> DeviceService::readDeviceLimits(std::string accessToken) {
  return readLimits(_api, std::move(accessToken));
}

Task<ResponsePost> DeviceService::deleteDevice(std::string macAddress, std::string accessToken,
                                               std::string deviceType) {
  return sendDelete(_api, std::move(macAddress), std::move(accessToken), std::move(deviceType));
}

Task<ResponsePost> DeviceService::modifyDevice(DeviceRecord device, std::string accessToken, std::string deviceType) {
  return sendModify(_api, std::move(device), std::move(accessToken), std::move(deviceType));
}

DeviceLimits DeviceService::zeroLimits() {
  DeviceLimits limits = DeviceLimits::object();
  limits["streamer_devices"] = 0;
  limits["basic_devices"] = 0;
  return limits;
}

std::optional<nlohmann::ordered_json> DeviceService::_asJsonMap(const nlohmann::ordered_json& value) {
  if (value.is_object()) return value;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    Json decoded;
    try {
      decoded = parseOrderedJson(text);
    } catch (const Json::exception& e) {
      notJson(e);
    }
    if (decoded.is_object()) return decoded;
  }
  return std::nullopt;
}

long long DeviceService::_asInt(const nlohmann::ordered_json& value) {
  constexpr long long kLargest = std::numeric_limits<long long>::max();
  constexpr long long kSmallest = std::numeric_limits<long long>::min();
  // Unsigned first: the library counts an unsigned number as an integer
  // too, and reading one of 2^63 or more as signed would wrap it negative.
  if (value.is_number_unsigned()) {
    auto u = value.get<unsigned long long>();
    return u > static_cast<unsigned long long>(kLargest) ? kLargest : static_cast<long long>(u);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double d = std::trunc(value.get<double>());
    if (std::isnan(d)) return 0;
    // 2^63 itself is out of range: compared as a double, not converted.
    if (d >= static_cast<double>(kLargest)) return kLargest;
    if (d <= static_cast<double>(kSmallest)) return kSmallest;
    return static_cast<long long>(d);
  }
  std::string text = value.is_null() ? std::string() : value.is_string() ? value.get<std::string>() : value.dump();
  text = trimWhitespace(text);
  if (text.empty()) return 0;
  bool negative = false;
  std::size_t pos = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    pos = 1;
  }
  int base = 10;
  if (text.size() > pos + 1 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= text.size()) return 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
    if (!ok) return 0;
  }
  // A whole number beyond the range is as large as a count can be (or as
  // small), like the numbers above: a limit written as text stays large.
  errno = 0;
  char* end = nullptr;
  unsigned long long magnitude = std::strtoull(text.c_str() + pos, &end, base);
  const bool tooLarge = errno == ERANGE;
  if (negative) {
    if (tooLarge || magnitude > static_cast<unsigned long long>(kLargest) + 1ULL) return kSmallest;
    return static_cast<long long>(0ULL - magnitude);
  }
  if (tooLarge || magnitude > static_cast<unsigned long long>(kLargest)) return kLargest;
  return static_cast<long long>(magnitude);
}

DeviceList DeviceService::_parseDevices(const nlohmann::ordered_json& devices) {
  DeviceList out;
  RecordReader(devices).advance(std::numeric_limits<std::size_t>::max(), out);
  return out;
}

}  // namespace sv
