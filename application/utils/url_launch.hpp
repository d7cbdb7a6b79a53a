// Opening outside addresses in the system's handlers. Only the schemes a
// link of this application can need are opened: https, mailto, tel, sms,
// and http for a loopback host (the local demo backend); anything else,
// whoever handed it to us, is refused without a launch.
#pragma once

#include <string>

#include "platform/async.hpp"
#include "platform/launcher.hpp"

namespace sv {

// What openURL launches through; tests install their own.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual Task<bool> canLaunch(std::string url) = 0;
  virtual Task<bool> launch(std::string url, LaunchMode mode) = 0;
};

// The launcher in force: the URL-launcher plug-in unless a test installed
// another. nullptr restores the plug-in.
UrlLauncher& urlLauncher();
void setUrlLauncher(UrlLauncher* launcher);

bool isAllowedUrl(const std::string& url);

// True when the address was handed to a handler. Mail, telephone and text
// links try the platform default, then an external application; web
// addresses are checked with canLaunch first. A failing launch of a web
// address reaches the caller.
Task<bool> launchUrl(std::string url);

}  // namespace sv
