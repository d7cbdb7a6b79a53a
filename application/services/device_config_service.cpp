#include "services/device_config_service.hpp"

#include <exception>
#include <utility>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/storage.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonContentType = "application/json; charset=utf-8";

std::string backend(const std::string& path) { return AppConfig::instance().backendUrl + path; }

// "/device/<type>/<mac>/<what>", each outside value one segment.
std::string devicePath(const std::string& deviceType, const std::string& mac, const char* what) {
  return "/device/" + encodePathSegment(deviceType) + "/" + encodePathSegment(mac) + "/" + what;
}

std::string currentError() { return describeError(std::current_exception()); }

}  // namespace

Task<bool> DeviceConfigService::identifyDevice(std::string accessToken, std::string mac, std::string deviceType,
                                               bool start, std::optional<std::string> mode) {
  auto session = co_await Storage::getFromStorage("Session");
  if (!session) co_return false;
  try {
    HttpRequest request;
    request.method = start ? "POST" : "DELETE";
    request.url = backend(devicePath(deviceType, mac, "identify"));
    request.headers = {{"Authorization", accessToken}, {"Session", *session}};
    if (start && mode) {
      request.headers.emplace_back("Content-Type", kJsonContentType);
      request.body = Json{{"mode", *mode}}.dump();
    }
    auto response = co_await HttpClient::send(std::move(request));
    co_return response.statusCode == 200;
  } catch (...) {
    devLog("Error identifying device: " + currentError());
  }
  co_return false;
}

}  // namespace sv
