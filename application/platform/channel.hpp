// The library's side of the embedding's method channel: calls into the
// native plug-ins that the program registered.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/async.hpp"

typedef struct _SvMessenger SvMessenger;

namespace sv {

// A plug-in answered with an error, or no plug-in serves the channel
// (code "no_handler"), or no messenger was set (code "no_messenger").
class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string code, std::string message);
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::string code_, message_;
};

// The messenger in force (a reference is kept); nullptr drops it.
void setMessenger(SvMessenger* messenger);
SvMessenger* messenger();

// Invokes `method` on `channel` with `args`; completes with the plug-in's
// result. Destroying the awaiting task cancels the plug-in's operation.
Task<nlohmann::json> invokeMethod(std::string channel, std::string method, nlohmann::json args);

}  // namespace sv
