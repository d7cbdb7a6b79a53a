/*
 * Sends each launcher query as one asynchronous call with JSON arguments over the plug-in's
 * channel, and reduces the reply to a bool or a LauncherException.
 */
#include "platform/launcher.hpp"

#include "platform/channel.hpp"
#include "sonvera/url_launcher_plugin.h"

namespace sv {
namespace {

Task<bool> callForBool(std::string method, nlohmann::json args) {
  try {
    auto request = invokeMethod(SV_URL_LAUNCHER_CHANNEL, method, std::move(args));
    nlohmann::json result = co_await request;
    // This is no PlatformException, so the catch below lets it pass with its text unchanged.
    if (!result.is_boolean()) throw LauncherException("URL launcher \"" + method + "\" gave no truth value");
    co_return result.get<bool>();
  } catch (const PlatformException& e) {
    throw LauncherException("URL launcher \"" + method + "\" failed: " + e.message());
  }
}

}  // namespace

Task<bool> Launcher::canLaunch(std::string url) {
  nlohmann::json args = {{"url", url}};
  bool can = co_await callForBool("canLaunch", std::move(args));
  co_return can;
}

Task<bool> Launcher::launch(std::string url, LaunchMode mode) {
  // Any mode but externalApplication goes out as "platformDefault".
  const char* modeName = mode == LaunchMode::externalApplication ? "externalApplication" : "platformDefault";
  nlohmann::json args = {{"url", url}, {"mode", modeName}};
  bool launched = co_await callForBool("launch", std::move(args));
  co_return launched;
}

}  // namespace sv
