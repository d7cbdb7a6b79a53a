// The account holder's own data: read, partial update and deletion of the
// whole account, each only with valid credentials.
#include <algorithm>
#include <string>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

using nlohmann::json;

Reply fail(int status, const std::string& message) {
  return Reply::json(json{{"success", false}, {"message", message}}, status);
}

// The account the request's session belongs to; nullptr when none.
json* accountOf(State& state, const RecordedRequest& req) {
  // Goes from session to e-mail through the tokens, then from e-mail to account. Neither the
  // access token nor its expiry is looked at, so validCredentials has to be called first.
  std::string email;
  for (const auto& entry : state.tokens)
    if (entry.value("session", "") == req.header("Session")) email = entry.value("email", "");
  for (auto& account : state.accounts)
    if (!email.empty() && account.value("email", "") == email) return &account;
  return nullptr;
}

// Null is accepted because mergeKey takes it as a request to remove the key.
bool textOrNull(const json& value) { return value.is_string() || value.is_null(); }

// Null removes the key; anything else replaces it.
void mergeKey(json& into, const std::string& key, const json& value) {
  if (value.is_null())
    into.erase(key);
  else
    into[key] = value;
}

}  // namespace

void installUserRoutes(FakeBackend& backend) {
  // Static because the handlers run after this function has returned and use the arrays without
  // capturing them.
  static const char* const kTextKeys[] = {"tax_number", "name", "last_name", "company_name", "phone_number"};
  static const char* const kAddressKeys[] = {"street", "town", "postal_code"};

  backend.on("GET", "/user", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return fail(401, "Unauthorized");
    json* account = accountOf(backend.state(), req);
    // Valid credentials do not guarantee an account: issueTokens accepts any e-mail, so a session
    // can exist without one.
    if (!account) return fail(404, "User not found");
    // An account with no userdata is shown with a small one built from its own name.
    json user = {{"user", account->value("email", "")},
                 {"user_type", account->value("user_type", "user")},
                 {"userdata", account->value("userdata", json{{"name", account->value("name", "")}})}};
    return Reply::json(json{{"success", true}, {"user", user}});
  });

  backend.on("PATCH", "/user", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return fail(401, "Unauthorized");
    json* account = accountOf(backend.state(), req);
    if (!account) return fail(404, "User not found");
    const json body = req.json();
    if (!body.is_object()) return fail(400, "Body must be a JSON object");
    // Check everything first, so a refused update changes nothing.
    for (const char* key : kTextKeys)
      if (body.contains(key) && !textOrNull(body[key])) return fail(400, std::string("\"") + key + "\" must be text");
    if (body.contains("address")) {
      const json& address = body["address"];
      // Null is allowed and removes the whole address further down.
      if (!address.is_null() && !address.is_object()) return fail(400, "\"address\" must be an object");
      if (address.is_object())
        for (const char* key : kAddressKeys)
          if (address.contains(key) && !textOrNull(address[key]))
            return fail(400, std::string("\"address.") + key + "\" must be text");
    }

    // operator[] adds a null entry when the key is missing, and the next line makes it an object.
    // From then on GET /user reports this object and not the fallback built from the account's
    // name.
    json& userdata = (*account)["userdata"];
    if (!userdata.is_object()) userdata = json::object();
    // Keys left out of the body keep their stored values, and keys outside the list are ignored.
    for (const char* key : kTextKeys)
      if (body.contains(key)) mergeKey(userdata, key, body[key]);
    if (body.contains("address")) {
      const json& address = body["address"];
      if (address.is_null()) {
        userdata.erase("address");
      } else {
        // An address is merged key by key: {"town": null} removes the town and keeps the street
        // and postal code.
        json& stored = userdata["address"];
        if (!stored.is_object()) stored = json::object();
        for (const char* key : kAddressKeys)
          if (address.contains(key)) mergeKey(stored, key, address[key]);
      }
    }
    return Reply::json(json{{"success", true}});
  });

  backend.on("DELETE", "/user-delete", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return fail(401, "Unauthorized");
    State& state = backend.state();
    json* account = accountOf(state, req);
    if (!account) return fail(404, "User not found");
    // Copied because account points into the list about to be changed, while both removals below
    // compare against this e-mail.
    const std::string email = account->value("email", "");
    auto& accounts = state.accounts;
    accounts.erase(
        std::remove_if(accounts.begin(), accounts.end(), [&](const json& a) { return a.value("email", "") == email; }),
        accounts.end());
    auto& tokens = state.tokens;
    // Drops every session of the e-mail, not just the one asking, so other signed-in clients get
    // 401 on their next request.
    tokens.erase(
        std::remove_if(tokens.begin(), tokens.end(), [&](const json& t) { return t.value("email", "") == email; }),
        tokens.end());
    return Reply::empty(204);
  });
}

}  // namespace sv::fake
