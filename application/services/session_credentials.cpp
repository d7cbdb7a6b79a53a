#include "services/session_credentials.hpp"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/api_client.hpp"
#include "services/authorization.hpp"
#include "services/storage.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

std::shared_ptr<std::function<void()>>& sessionEndedHandler() {
  static auto* handler = new std::shared_ptr<std::function<void()>>();  // never released
  return *handler;
}

// The session whose end was last reported: requests that waited for the
// same refused renewal report it once.
std::optional<std::string>& endedSession() {
  static auto* ended = new std::optional<std::string>();
  return *ended;
}

// A stored expiry that is not a whole number ("null" for a token set
// without one) is no known expiry: nothing is renewed ahead of it.
bool dueForRenewal(const std::optional<std::string>& expiry) {
  if (!expiry) return false;
  const std::optional<long long> expiresAt = parseWholeNumber(*expiry);
  return expiresAt && clock().nowMs() + kRenewAheadMs >= *expiresAt;
}

Task<void> endSession(std::string session) {
  if (endedSession() == session) co_return;
  endedSession() = session;
  devLog("🔒 [SESSION] The access token could not be renewed; signing in again.");
  auto logout = AuthService::softlogout();
  co_await logout;
  // A copy: the handler may replace itself while it runs.
  std::shared_ptr<std::function<void()>> handler = sessionEndedHandler();
  if (handler && *handler) (*handler)();
}

}  // namespace

Task<std::optional<SessionCredentials>> readSessionCredentials(std::optional<std::string> givenToken) {
  // One key-store call for all three: a request pays one round trip, not one a key.
  std::vector<std::string> keys{"Session", "access_token", "access_expiration_time"};
  auto readStored = Storage::getManyFromStorage(std::move(keys));
  std::vector<std::optional<std::string>> stored = co_await readStored;
  std::optional<std::string> session = std::move(stored[0]);
  std::optional<std::string> token = std::move(stored[1]);
  if (session && !token && givenToken) co_return SessionCredentials{*session, *givenToken};
  if (!session || !token) co_return std::nullopt;

  const std::optional<std::string> expiry = std::move(stored[2]);
  if (dueForRenewal(expiry)) {
    bool renewed = true;
    try {
      auto refresh = SessionRefresh::shared().refresh(*token, std::nullopt);
      renewed = co_await refresh;
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception& e) {
      devLog(std::string("🔒 [SESSION] Renewing the access token failed: ") + e.what());
    }
    if (!renewed) {
      auto end = endSession(*session);
      co_await end;
      co_return std::nullopt;
    }
    std::vector<std::string> renewedKeys{"Session", "access_token"};
    auto readAgain = Storage::getManyFromStorage(std::move(renewedKeys));
    std::vector<std::optional<std::string>> renewedSet = co_await readAgain;
    session = std::move(renewedSet[0]);
    token = std::move(renewedSet[1]);
    if (!session || !token) co_return std::nullopt;
  }
  endedSession().reset();
  co_return SessionCredentials{*session, *token};
}

Subscription onSessionEnded(std::function<void()> handler) {
  auto installed = std::make_shared<std::function<void()>>(std::move(handler));
  sessionEndedHandler() = installed;
  std::weak_ptr<std::function<void()>> mine = installed;
  return Subscription([mine] {
    if (sessionEndedHandler() == mine.lock()) sessionEndedHandler().reset();
  });
}

}  // namespace sv
