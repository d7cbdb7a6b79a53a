// Client of the URL-launcher plug-in: opens addresses in the system's
// handlers through GIO, never through a shell.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/async.hpp"

namespace sv {

enum class LaunchMode { platformDefault, externalApplication };

class LauncherException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Launcher {
 public:
  // Whether a default handler exists for the address's scheme.
  static Task<bool> canLaunch(std::string url);
  // True when the address was handed to a handler; raises LauncherException
  // when the plug-in reports a failure.
  static Task<bool> launch(std::string url, LaunchMode mode);
};

}  // namespace sv
