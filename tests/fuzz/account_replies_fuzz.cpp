// The devices, user and limits readers and the groups and user-data
// services, each reading the input as the body of its 200 reply from the
// backend over loopback: each gives what its header promises or fails only
// in the promised ways; the limits are the reply's two values as loose
// whole numbers and the user data the reply's texts, as derived here from
// the library's reading of the reply.
//
// Input: the reply body, bytes as sent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/loopback.hpp"
#include "platform/errors.hpp"
#include "services/api_client.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/user_service.hpp"

namespace {

using sv::AppException;
using sv::DeviceService;
using sv::FormatException;
using sv::fuzz::Json;
using sv::fuzz::Loopback;
using sv::fuzz::require;

// The token the caller hands over; the backend's routes here answer
// whatever it is.
constexpr const char* kAccessToken = "fuzz-access-token";

void checkLimits(const sv::DeviceLimits& limits) {
  if (!limits.is_object() || limits.size() != 2) sv::fuzz::fault("limits of another shape: " + sv::fuzz::shown(limits));
  auto it = limits.begin();
  require(it.key() == "streamer_devices" && it->is_number_integer(), "\"streamer_devices\" first, a whole number");
  ++it;
  require(it.key() == "basic_devices" && it->is_number_integer(), "\"basic_devices\" second, a whole number");
}

// How the devices service takes a loose value as an object: an object as
// it is, a non-empty text as the object it holds; `notJson` for a text
// that is no JSON at all.
std::optional<Json> looseObject(const Json& value, bool& notJson) {
  notJson = false;
  if (value.is_object()) return value;
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  auto decoded = sv::fuzz::libraryReading(value.get_ref<const std::string&>());
  notJson = !decoded;
  if (decoded && decoded->is_object()) return decoded;
  return std::nullopt;
}

// What the limits read gives for a reply of status 200 with this body:
// the two values as loose whole numbers when the body is an object (or
// the text of one); none otherwise, `notJson` when that is because the
// body, or the text it holds, is no JSON.
std::optional<Json> expectedLimits(const std::string& body, bool& notJson) {
  notJson = false;
  Json reply;  // an empty body reads as null
  if (!body.empty()) {
    auto read = sv::fuzz::libraryReading(body);
    if (!read) {
      notJson = true;
      return std::nullopt;
    }
    reply = std::move(*read);
  }
  const auto object = looseObject(reply, notJson);
  if (!object) return std::nullopt;
  Json limits = Json::object();
  for (const char* key : {"streamer_devices", "basic_devices"})
    limits[key] = sv::fuzz::expectedWhole(object->contains(key) ? (*object)[key] : Json());
  return limits;
}

// readDeviceLimits, its refusal of a body that is no JSON told apart from
// the others.
sv::Task<sv::DeviceLimits> readLimits(DeviceService& devices, bool& notJson) {
  try {
    co_return co_await devices.readDeviceLimits(kAccessToken);
  } catch (const FormatException&) {
    notJson = true;
  }
  throw AppException("refused as no JSON");
}

void requireLimits(const Json& read, const Json& expected, const char* how) {
  if (read != expected)
    sv::fuzz::fault(std::string(how) + " gives " + sv::fuzz::shown(read) + " where the reply holds " +
                    sv::fuzz::shown(expected));
}

// The user record the devices service gives for a reply of status 200 with
// this body: its "user" object (or the text of one) when "success" is
// true, else an empty object; `notJson` when the body, or a text it holds
// where an object may be, is no JSON, which is raised.
nlohmann::json expectedUserInfo(const std::string& body, bool& notJson) {
  notJson = false;
  Json reply;  // an empty body reads as null
  if (!body.empty()) {
    auto read = sv::fuzz::libraryReading(body);
    if (!read) {
      notJson = true;
      return nlohmann::json::object();
    }
    reply = std::move(*read);
  }
  const auto object = looseObject(reply, notJson);
  if (!object || !object->contains("success") || (*object)["success"] != true) return nlohmann::json::object();
  const auto user = looseObject(object->contains("user") ? (*object)["user"] : Json(), notJson);
  return user ? nlohmann::json(*user) : nlohmann::json::object();
}

// The account's own data as the user service must read it from the body:
// the texts of "user"."userdata" and its "address", or none when the body
// is no JSON object or any of them is missing or of another kind.
struct ExpectedUser {
  std::optional<std::string> taxNumber, name, lastName, companyName, phoneNumber;
  bool hasAddress = false;
  std::optional<std::string> street, town, postalCode;
};

bool textOrNothing(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<ExpectedUser> expectedUser(const std::string& body) {
  const auto reply = sv::fuzz::libraryReading<nlohmann::json>(body);
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto user = reply->find("user");
  if (user == reply->end() || !user->is_object()) return std::nullopt;
  const auto data = user->find("userdata");
  if (data == user->end() || !data->is_object()) return std::nullopt;
  ExpectedUser e;
  if (!textOrNothing(*data, "tax_number", e.taxNumber) || !textOrNothing(*data, "name", e.name) ||
      !textOrNothing(*data, "last_name", e.lastName) || !textOrNothing(*data, "company_name", e.companyName) ||
      !textOrNothing(*data, "phone_number", e.phoneNumber))
    return std::nullopt;
  const auto address = data->find("address");
  if (address == data->end() || address->is_null()) return e;
  if (!address->is_object()) return std::nullopt;
  e.hasAddress = true;
  if (!textOrNothing(*address, "street", e.street) || !textOrNothing(*address, "town", e.town) ||
      !textOrNothing(*address, "postal_code", e.postalCode))
    return std::nullopt;
  return e;
}

void checkUser(const std::optional<sv::UserData>& read, const std::optional<ExpectedUser>& expected) {
  require(read.has_value() == expected.has_value(),
          read ? "user data read from a reply that holds none" : "no user data read from a reply that holds it");
  if (!read) return;
  require(read->taxNumber() == expected->taxNumber && read->name() == expected->name &&
              read->lastName() == expected->lastName && read->companyName() == expected->companyName &&
              read->phoneNumber() == expected->phoneNumber,
          "user data other than the reply's");
  require(read->address().has_value() == expected->hasAddress, "an address read where the reply has none, or lost");
  if (read->address())
    require(read->address()->street == expected->street && read->address()->town == expected->town &&
                read->address()->postalCode == expected->postalCode,
            "an address other than the reply's");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Loopback::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Loopback& loopback = Loopback::instance();
  loopback.forgetHistory();
  const std::string body = sv::fuzz::textOf(data, size);
  for (const char* path : {"/devices", "/user", "/limits", "/groups"}) loopback.answer("GET", path, 200, body);

  sv::DeviceService devices(std::make_shared<sv::ApiClient>());
  if (auto read = loopback.run<FormatException>("getDevices", devices.getDevices(kAccessToken))) {
    require(read->statusCode == 200 && !read->superseded, "getDevices of a 200 reply");
    sv::fuzz::checkDeviceRecords(read->devices);
  }
  if (auto read = loopback.run<FormatException, AppException>("readDevices", devices.readDevices(kAccessToken)))
    sv::fuzz::checkDeviceRecords(read->devices);
  // Texts nested past what a reader may refuse get no oracle of their values.
  const bool shallow = sv::fuzz::nestingOf(body) <= sv::fuzz::kRefusableNesting;
  const auto user = loopback.run<FormatException>("getUserInfo", devices.getUserInfo(kAccessToken));
  if (user) require(user->is_object(), "the user is no object");
  if (shallow) {
    bool notJson = false;
    const auto expected = expectedUserInfo(body, notJson);
    require(user.has_value() != notJson,
            user ? "getUserInfo reads a text that is no JSON" : "getUserInfo refuses JSON");
    if (user && *user != expected) sv::fuzz::fault("getUserInfo gives another user than the reply's");
  }
  bool notJson = false;
  const std::optional<Json> limitsHeld = shallow ? expectedLimits(body, notJson) : std::nullopt;
  if (auto limits = loopback.run("getDeviceLimits", devices.getDeviceLimits(kAccessToken))) {
    checkLimits(*limits);
    if (shallow) requireLimits(*limits, limitsHeld.value_or(DeviceService::zeroLimits()), "getDeviceLimits");
  }
  bool refusedAsNotJson = false;
  auto strictLimits = loopback.run<AppException>("readDeviceLimits", readLimits(devices, refusedAsNotJson));
  if (strictLimits) checkLimits(*strictLimits);
  if (shallow) {
    require(strictLimits.has_value() == limitsHeld.has_value(),
            strictLimits ? "readDeviceLimits reads limits from a reply that holds none"
                         : "readDeviceLimits refuses limits");
    if (strictLimits) requireLimits(*strictLimits, *limitsHeld, "readDeviceLimits");
    if (!strictLimits)
      require(refusedAsNotJson == notJson, notJson ? "limits that are no JSON refused as something else"
                                                   : "limits refused as no JSON that are JSON");
  }

  if (auto groups = loopback.run<FormatException>("getGroups", sv::GroupsService::getGroups()))
    require(*groups != nullptr, "no groups from a 200 reply with a session stored");

  sv::UserService users;
  if (auto user = loopback.run("getUserData", users.getUserData()); user && shallow)
    checkUser(*user, expectedUser(body));
  return 0;
}
