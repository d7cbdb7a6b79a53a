// Sessions and token rotation.
#include <glib.h>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {

namespace {

long long nowMs() { return g_get_real_time() / 1000; }

// The counter keeps tokens distinct within one run and the random part makes them differ between
// runs. The longest result, with a four-letter prefix and a 20-digit counter, is 42 characters and
// fits the buffer.
std::string randomToken(const char* prefix) {
  static unsigned long long counter = 0;
  char buf[64];
  g_snprintf(buf, sizeof buf, "%s-%llu-%08x%08x", prefix, ++counter, g_random_int(), g_random_int());
  return buf;
}

nlohmann::json* findByPair(State& state, const char* tokenKey, const std::string& token, const std::string& session) {
  // Entries without a field are read as "", so an absent header would match them if empty values
  // were let through.
  if (token.empty() || session.empty()) return nullptr;
  for (auto& entry : state.tokens)
    if (entry.value(tokenKey, "") == token && entry.value("session", "") == session) return &entry;
  return nullptr;
}

}  // namespace

// Adds a session and leaves the others of the same e-mail working. The answer leaves out the
// refresh token's expiry, which is only stored.
nlohmann::json issueTokens(FakeBackend& backend, const std::string& email) {
  nlohmann::json entry = {{"email", email},
                          {"session", randomToken("sess")},
                          {"access_token", randomToken("acc")},
                          {"refresh_token", randomToken("ref")},
                          {"access_expiration_time", nowMs() + kAccessTokenLifetimeMs},
                          {"refresh_expiration_time", nowMs() + kRefreshTokenLifetimeMs}};
  backend.state().tokens.push_back(entry);
  return {{"success", true},
          {"session", entry["session"]},
          {"access_token", entry["access_token"]},
          {"refresh_token", entry["refresh_token"]},
          {"access_expiration_time", entry["access_expiration_time"]}};
}

// The Authorization header must be the bare access token, with no scheme word, and must belong to
// the same entry as the Session header. A token expires at the exact millisecond stored, not after
// it.
bool validCredentials(FakeBackend& backend, const RecordedRequest& request) {
  auto* entry = findByPair(backend.state(), "access_token", request.header("Authorization"), request.header("Session"));
  return entry && entry->value("access_expiration_time", 0LL) > nowMs();
}

void installSessionRoutes(FakeBackend& backend) {
  backend.on("GET", "/refresh", [&backend](const RecordedRequest& req) {
    State& state = backend.state();
    auto* entry = findByPair(state, "refresh_token", req.header("Authorization"), req.header("Session"));
    if (!entry || entry->value("refresh_expiration_time", 0LL) <= nowMs())
      return Reply::json(nlohmann::json{{"success", false}, {"message", "Invalid refresh token"}}, 401);
    // Copied now because the entry is erased before the new tokens are issued.
    const std::string email = entry->value("email", "");
    // Rotation: the old pair stops working once the new one is out.
    auto& tokens = state.tokens;
    // findByPair gives a pointer but erase needs an iterator, so the entry is found again by its
    // address. Erasing ends the loop, as the iterator is no longer valid.
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
      if (&*it == entry) {
        tokens.erase(it);
        break;
      }
    }
    // The session id changes along with both tokens, so the client has to store all three.
    return Reply::json(issueTokens(backend, email));
  });
}

}  // namespace sv::fake
