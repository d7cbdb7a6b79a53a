// Account operations other than provider sign-in: password login, the
// session check, registration and its verification, password reset and
// change, logout and the backend reachability check.
//
// Every request goes through the plain HTTP client to the configured backend
// (no hooks, no automatic renewal). The service keeps no state: all of it
// lives in the secure store. The operations are static so that a caller's
// instance (or a temporary) never has to outlive an operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"

namespace sv {

class AuthService {
 public:
  // True when the backend accepted the credentials and the token set it
  // answered was stored and reads back. A refusal gives false; failures
  // (network, time-out, a reply that is not JSON or lacks "success") are
  // raised after a 2 s pause.
  static Task<bool> login(std::string email, std::string password);
  // True when a session is stored and its access token has not expired, or
  // it could be renewed. Failures of the renewal are raised.
  static Task<bool> checkLoginStatus();
  // Renews through the shared refresher; anything but true signs out
  // locally and gives false.
  static Task<bool> doRefreshToken(std::string refreshToken);
  // Closes the live-update channel and clears the store.
  static Task<void> softlogout();
  // None on success; the backend's refusal text otherwise; "error" when the
  // request failed.
  static Task<std::optional<std::string>> createAccount(std::string email, std::string password);
  static Task<bool> verifyRegistration(std::string email, std::string code);
  static Task<bool> ressetPassword(std::string email);
  // Never fails: up to three attempts to tell the backend, then the channel
  // is closed and the store cleared regardless.
  static Task<void> logout();
  // Up to three attempts 2 s apart on failures; a refusal gives false at
  // once; the third failure is raised.
  static Task<bool> changePassword(std::string email, std::string currentPassword, std::string newPassword);
  // Whether GET "/version" answers 200 with a non-empty "version"; failures
  // are logged and raised.
  static Task<bool> checkVersion();

  static constexpr std::int64_t kAccountTimeoutMs = 10'000;
  static constexpr std::int64_t kLogoutTimeoutMs = 8'000;
  static constexpr std::int64_t kRetryPauseMs = 2'000;

  // One logout attempt; raises when the request failed. `seenSession`, when
  // given, receives the "Session" the attempt read.
  static Task<void> _logout(std::shared_ptr<std::optional<std::string>> seenSession = nullptr);
  // "Bearer " + base64("<email>:<password>").
  static std::string _passwordCredential(const std::string& email, const std::string& password);
};

}  // namespace sv
