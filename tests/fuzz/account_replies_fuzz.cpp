// The devices, user and limits readers and the groups and user-data
// services, each reading the input as the body of its 200 reply from the
// backend over loopback: each gives what its header promises or fails only
// in the promised ways.
//
// Input: the reply body, bytes as sent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/loopback.hpp"
#include "platform/errors.hpp"
#include "services/api_client.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/user_service.hpp"

namespace {

using sv::AppException;
using sv::FormatException;
using sv::fuzz::Loopback;
using sv::fuzz::require;

// The token the caller hands over; the backend's routes here answer
// whatever it is.
constexpr const char* kAccessToken = "fuzz-access-token";

void checkLimits(const sv::DeviceLimits& limits) {
  require(limits.is_object() && limits.size() == 2, "limits of another shape: " + sv::fuzz::shown(limits));
  auto it = limits.begin();
  require(it.key() == "streamer_devices" && it->is_number_integer(), "\"streamer_devices\" first, a whole number");
  ++it;
  require(it.key() == "basic_devices" && it->is_number_integer(), "\"basic_devices\" second, a whole number");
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
  if (auto user = loopback.run<FormatException>("getUserInfo", devices.getUserInfo(kAccessToken)))
    require(user->is_object(), "the user is no object");
  if (auto limits = loopback.run("getDeviceLimits", devices.getDeviceLimits(kAccessToken))) checkLimits(*limits);
  if (auto limits =
          loopback.run<AppException, FormatException>("readDeviceLimits", devices.readDeviceLimits(kAccessToken)))
    checkLimits(*limits);

  if (auto groups = loopback.run<FormatException>("getGroups", sv::GroupsService::getGroups()))
    require(*groups != nullptr, "no groups from a 200 reply with a session stored");

  sv::UserService users;
  loopback.run("getUserData", users.getUserData());
  return 0;
}
