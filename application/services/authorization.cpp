/*
 * Signs the user in and out and manages the account over plain HTTP, with the secure store
 * carrying the credentials from one operation to the next. Login stores the tokens it receives and
 * reads the session back before reporting success. The session check accepts an unexpired access
 * token and otherwise turns to the shared refresher, signing out locally when that declines. Where
 * a pause must follow a failure, the failure is noted first and awaited on outside the handler,
 * since C++ forbids co_await inside one. Cancellation is passed on instead of being retried or
 * turned into a result.
 */
#include "services/authorization.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <exception>

#include "constants.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/api_client.hpp"
#include "services/reply_json.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

constexpr int kSessionReadBacks = 5;
// Counts the first run too, as does the limit for password changes.
constexpr int kLogoutRuns = 3;
constexpr int kPasswordChangeAttempts = 3;

HttpHeaders jsonHeaders() { return {{"Content-Type", "application/json"}}; }

std::string urlFor(const char* path) { return AppConfig::instance().backendUrl + path; }

// GLib allocates the encoded text, so it is copied and then released with g_free, which accepts
// null.
std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = encoded ? encoded : "";
  g_free(encoded);
  return out;
}

// Translates the JSON library's exception into FormatException, so callers meet one kind of error
// for every malformed reply.
nlohmann::json parseReply(const HttpResponse& response) {
  try {
    return parseJson(response.body());
  } catch (const nlohmann::json::exception& e) {
    throw FormatException("Reply is not JSON: " + jsonErrorText(e));
  }
}

// "success" must be a truth value; anything else is a malformed reply.
bool successOf(const nlohmann::json& answer) {
  if (!answer.is_object()) throw FormatException("Reply is not a JSON object");
  auto it = answer.find("success");
  if (it == answer.end() || !it->is_boolean()) throw FormatException("Reply has no truth value \"success\"");
  return it->get<bool>();
}

// A key that is absent, null, not a text or empty counts as missing.
bool hasText(const nlohmann::json& answer, const char* key) {
  auto it = answer.find(key);
  return it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Reads "Session" until it equals `expected`, at most five times; a read
// that gives nothing (or another value) is repeated at once, a read that
// fails waits 100 ms times its number first.
Task<bool> sessionReadsBack(std::string expected) {
  for (int attempt = 1; attempt <= kSessionReadBacks; ++attempt) {
    bool failed = false;
    try {
      auto stored = co_await Storage::getFromStorage("Session");
      if (stored && *stored == expected) co_return true;
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      failed = true;
    }
    // The waits grow from 100 to 500 ms, 1.5 s in total if all five reads fail.
    if (failed) co_await delay(attempt * 100);
  }
  co_return false;
}

Task<bool> loginRequest(std::string email, std::string password) {
  HttpHeaders headers = {{"Authorization", AuthService::_passwordCredential(email, password)}};
  auto response = co_await HttpClient::post(urlFor("/login/user/linux"), std::move(headers), std::nullopt,
                                            AuthService::kAccountTimeoutMs);
  // The status is tested before the body is parsed, so a refusal with a body that is not JSON
  // gives false instead of raising.
  if (response.statusCode != 200) co_return false;
  auto answer = parseReply(response);
  if (!successOf(answer)) co_return false;
  // A token set without all three credentials would leave a half-signed-in
  // store behind; it is not a sign-in.
  if (!hasText(answer, "session") || !hasText(answer, "access_token") || !hasText(answer, "refresh_token"))
    co_return false;
  co_await Storage::setTokens(answer);
  // Storing without an exception is not taken as proof: the sign-in counts only once the store
  // returns the same session. The username is saved after that, so a sign-in that did not persist
  // leaves it untouched.
  bool persisted = co_await sessionReadsBack(answer["session"].get<std::string>());
  if (!persisted) co_return false;
  co_await Storage::saveInStorage("username", email);
  co_return true;
}

Task<bool> passwordRequest(std::string email, std::string currentPassword, std::string newPassword,
                           std::string session) {
  co_await Storage::saveInStorage("username", email);
  HttpHeaders headers = {{"Authorization", AuthService::_passwordCredential(email, currentPassword)},
                         {"Content-Type", "application/json"},
                         {"Session", session}};
  // The new password travels in the body as base64 of its bytes; the current one goes into the
  // "Authorization" header together with the email.
  nlohmann::ordered_json body = {{"new_password", base64(newPassword)}};
  auto response =
      co_await HttpClient::post(urlFor("/password"), std::move(headers), body.dump(), AuthService::kAccountTimeoutMs);
  if (response.statusCode != 200) co_return false;
  co_return successOf(parseReply(response));
}

}  // namespace

// For email "a" and password "b" the encoded text is "a:b", which gives "Bearer YTpi".
std::string AuthService::_passwordCredential(const std::string& email, const std::string& password) {
  return "Bearer " + base64(email + ":" + password);
}

// Makes a single attempt. The pause delays only the raising of a failure; a refusal returns false
// at once.
Task<bool> AuthService::login(std::string email, std::string password) {
  std::exception_ptr failure;
  try {
    co_return co_await loginRequest(std::move(email), std::move(password));
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await delay(kRetryPauseMs);
  std::rethrow_exception(failure);
}

Task<bool> AuthService::checkLoginStatus() {
  auto accessToken = co_await Storage::getFromStorage("access_token");
  auto refreshToken = co_await Storage::getFromStorage("refresh_token");
  auto session = co_await Storage::getFromStorage("Session");
  auto expiry = co_await Storage::getFromStorage("access_expiration_time");

  // Without a session nothing is renewed or cleared, even if other credentials are still stored.
  if (!session) co_return false;
  if (accessToken && expiry) {
    // A token set without expiry is stored as the text "null": no known
    // expiry, so the session is renewed rather than rejected for good.
    if (auto expiresAt = parseWholeNumber(*expiry)) {
      // The stored expiry is compared in milliseconds, and strictly: a token whose expiry equals
      // the current time is already due for renewal.
      if (clock().nowMs() < *expiresAt) co_return true;
    }
  }
  if (!refreshToken) co_return false;
  co_return co_await doRefreshToken(*refreshToken);
}

// Only the refresh token is passed as rejected; no access token is given. If the refresher raises,
// the sign-out is skipped, so a network failure leaves the stored credentials in place.
Task<bool> AuthService::doRefreshToken(std::string refreshToken) {
  bool renewed = co_await SessionRefresh::shared().refresh(std::nullopt, std::move(refreshToken));
  if (renewed) co_return true;
  co_await softlogout();
  co_return false;
}

// Waits until the store is cleared, unlike logout, which lets the clearing run on its own.
Task<void> AuthService::softlogout() {
  WebSocketService::_instance().disconnect();
  co_await Storage::clearStorage();
}

Task<std::optional<std::string>> AuthService::createAccount(std::string email, std::string password) {
  try {
    nlohmann::ordered_json body = {{"email", email}, {"password", base64(password)}};
    auto response = co_await HttpClient::post(urlFor("/registration"), jsonHeaders(), body.dump(), kAccountTimeoutMs);
    if (response.statusCode == 200) co_return std::nullopt;
    // Any status but 200 is a refusal, and its body is returned unparsed as the text for the
    // caller.
    co_return response.body();
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("account creation error: ") + e.what());
  }
  co_return std::string("error");
}

Task<bool> AuthService::verifyRegistration(std::string email, std::string code) {
  try {
    nlohmann::ordered_json body = {{"email", email}, {"code", code}};
    auto response =
        co_await HttpClient::post(urlFor("/registration-verify"), jsonHeaders(), body.dump(), kAccountTimeoutMs);
    // The body is ignored; the status alone decides. A failed request also ends as false, so
    // callers cannot tell it from a refused code.
    co_return response.statusCode == 200;
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("account creation error: ") + e.what());
  }
  co_return false;
}

Task<bool> AuthService::ressetPassword(std::string email) {
  try {
    nlohmann::ordered_json body = {{"email", email}};
    auto response = co_await HttpClient::post(urlFor("/reset-pass"), jsonHeaders(), body.dump(), kAccountTimeoutMs);
    // As with the verification, a refusal and a failed request both give false; only the failure
    // is logged.
    co_return response.statusCode == 200;
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Reset password error: ") + e.what());
  }
  co_return false;
}

namespace {

// A session stored after the first logout run read the store belongs to a
// newer sign-in: the logout must neither clear nor send it.
Task<bool> signedInSince(std::shared_ptr<std::optional<std::string>> firstSession) {
  auto now = co_await Storage::getFromStorage("Session");
  // An empty store gives false, and so does one that still holds the first session; only a
  // different stored session counts as newer.
  co_return now&& now != *firstSession;
}

}  // namespace

Task<void> AuthService::_logout(std::shared_ptr<std::optional<std::string>> seenSession) {
  auto session = co_await Storage::getFromStorage("Session");
  // Handed over before the later steps, so the caller has the session even when the request fails
  // afterwards.
  if (seenSession) *seenSession = session;
  auto refreshToken = co_await Storage::getFromStorage("refresh_token");
  // The local sign-out does not wait for the backend.
  spawn(Storage::clearStorage(), "logout: clear store");
  // Both values were copied before the clearing was started, so the request can still carry them.
  // If either is missing, the backend is not contacted and the attempt counts as done.
  if (!session || !refreshToken) co_return;
  HttpHeaders headers = {{"Session", *session}, {"Authorization", *refreshToken}, {"Content-Type", "application/json"}};
  // The reply's status is not examined: any answer ends the attempt normally, and only an
  // exception makes logout run again.
  co_await HttpClient::post(urlFor("/logout"), std::move(headers), std::nullopt, kLogoutTimeoutMs);
}

Task<void> AuthService::logout() {
  auto firstSession = std::make_shared<std::optional<std::string>>();
  for (int run = 1; run <= kLogoutRuns; ++run) {
    if (run > 1) {
      // Checked before each further run, because the user may have signed in again during the
      // pause.
      const bool newer = co_await signedInSince(firstSession);
      if (newer) co_return;
    }
    bool failed = false;
    std::shared_ptr<std::optional<std::string>> seen;
    // Only the first run records its session. A later run would overwrite the value that newer
    // sign-ins are compared with.
    if (run == 1) seen = firstSession;
    try {
      co_await _logout(std::move(seen));
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      failed = true;
    }
    if (!failed) break;
    if (run < kLogoutRuns) co_await delay(kRetryPauseMs);
  }
  // Asked once more, since the request itself may have taken seconds; closing the channel and
  // clearing the store would otherwise hit a newer sign-in.
  const bool newer = co_await signedInSince(firstSession);
  if (newer) co_return;
  WebSocketService::_instance().disconnect();
  spawn(Storage::clearStorage(), "logout: clear store");
}

Task<bool> AuthService::changePassword(std::string email, std::string currentPassword, std::string newPassword) {
  // Read once, outside the retried part: a failing read is raised at once, and every attempt sends
  // the same session. With none stored, the header is sent empty.
  auto session = (co_await Storage::getFromStorage("Session")).value_or("");
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      // The arguments are copied rather than moved, because a later attempt needs them again.
      co_return co_await passwordRequest(email, currentPassword, newPassword, session);
    } catch (const CancelledException&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    // The loop has no bound of its own; it ends here or by a returned answer. Three failures
    // therefore include two pauses, 4 s in all.
    if (attempt >= kPasswordChangeAttempts) std::rethrow_exception(failure);
    co_await delay(kRetryPauseMs);
  }
}

Task<bool> AuthService::checkVersion() {
  try {
    auto response = co_await HttpClient::get(urlFor("/version"));
    // Another status means false, while a 200 whose "version" is absent, null or not a text
    // raises. An empty text is well formed and gives false.
    if (response.statusCode != 200) co_return false;
    auto answer = parseReply(response);
    if (!answer.is_object() || !answer.contains("version")) throw FormatException("Version reply has no \"version\"");
    const auto& version = answer["version"];
    if (version.is_null()) throw FormatException("Version reply has no \"version\"");
    if (!version.is_string()) throw FormatException("\"version\" must be a text");
    co_return !version.get_ref<const std::string&>().empty();
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Version check error: ") + e.what());
    throw;
  }
}

}  // namespace sv
