// What one device plays and how: the identify signal.
#include <string>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

Reply fail(int status, const std::string& message) {
  return Reply::json(nlohmann::json{{"success", false}, {"message", message}}, status);
}
Reply ok() { return Reply::json(nlohmann::json{{"success", true}}); }
Reply unauthorized() { return fail(401, "Unauthorized"); }

nlohmann::json* findDevice(State& state, const std::string& type, const std::string& mac) {
  for (auto& device : state.devices)
    if (device.value("macAddress", "") == mac && device.value("deviceType", "Sonvera") == type) return &device;
  return nullptr;
}

// An identify start carries no body or exactly {"mode": text}.
bool acceptableIdentifyBody(const RecordedRequest& req) {
  if (req.body.empty()) return true;
  const nlohmann::json body = req.json();
  return body.is_object() && body.size() == 1 && body.contains("mode") && body["mode"].is_string();
}

}  // namespace

void installDeviceConfigRoutes(FakeBackend& backend) {
  auto identify = [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    if (req.method == "POST" && !acceptableIdentifyBody(req)) return fail(400, "Bad body");
    if (!findDevice(backend.state(), req.params.at("type"), req.params.at("mac")))
      return fail(404, "Device not found");
    return ok();
  };
  backend.on("POST", "/device/{type}/{mac}/identify", identify);
  backend.on("DELETE", "/device/{type}/{mac}/identify", identify);
}

}  // namespace sv::fake
