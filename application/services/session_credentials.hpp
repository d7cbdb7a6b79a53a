// The credentials of a request that the plain HTTP client sends itself (no
// hooks, no retry after a 401): the stored "Session" and access token, read
// at each call. An access token whose stored "access_expiration_time" has
// passed, or is less than kRenewAheadMs away, is renewed first through the
// shared single-flight refresh, so a user who stays on one screen past the
// token's lifetime is not refused although signed in. A renewal the backend
// refuses ends the session the way an expired one ends: the store is
// cleared and the user is sent to sign in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/subscription.hpp"

namespace sv {

struct SessionCredentials {
  std::string session;
  std::string accessToken;
};

inline constexpr std::int64_t kRenewAheadMs = 60'000;

// None when no session is stored, or no access token is stored and none is
// given (also after a refused renewal). A stored token wins over
// `givenToken`, one its caller read earlier: a token renewed since then is
// the one that goes out. The given one serves only while none is stored. A renewal that fails without an
// answer (no connection, a status other than 401) leaves the store alone:
// the request goes out with what is stored and meets its usual failure.
Task<std::optional<SessionCredentials>> readSessionCredentials(std::optional<std::string> givenToken = std::nullopt);

// What runs once a refused renewal has cleared the store: the application's
// navigator takes the user to sign in. One handler at a time; it stays set
// while the handle lives.
Subscription onSessionEnded(std::function<void()> handler);

}  // namespace sv
