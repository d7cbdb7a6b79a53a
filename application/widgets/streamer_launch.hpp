// The address of the browser streamer: the streamer host of the configured
// environment with the session, the access token and the account's e-mail
// as its three path segments. It carries live credentials: it is shown
// masked, copied and opened whole, and never written to the log.
#pragma once

#include <string>

#include "platform/async.hpp"

namespace sv {

// The base64url text (URL-safe alphabet, "=" padding kept) of the bytes.
std::string base64UrlPadded(const std::string& bytes);

// `base` is scheme and host; each value becomes one percent-encoded path
// segment, the e-mail as its base64url text. Empty values give empty
// segments.
std::string streamerLaunchUrl(const std::string& base, const std::string& session, const std::string& accessToken,
                              const std::string& email);

// The address from what the key store holds now ("Session",
// "access_token", "email"; an absent value counts as empty).
Task<std::string> buildStreamerLaunchUrl();

}  // namespace sv
