// The account side of the fake backend: sign-in, registration with its
// activation code, password reset and change, logout, the version, and the
// account's devices, user record, limits and groups.
//
// One in-memory account store serves everybody: devices and groups belong to
// the backend, not to a particular account, which is all the tests and the
// demo need.
#include <glib.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

using Ordered = nlohmann::ordered_json;

// g_get_real_time() counts microseconds since the epoch; dividing by 1000 gives milliseconds, the
// unit "activation_expires" is stored and compared in.
long long nowMs() { return g_get_real_time() / 1000; }

// Each refusal in these routes is built here, so they share one shape: "success" false plus a
// readable "message", with the status carrying the kind of failure.
Reply fail(int status, const std::string& message) {
  return Reply::json(nlohmann::json{{"success", false}, {"message", message}}, status);
}
Reply ok() { return Reply::json(nlohmann::json{{"success", true}}); }
Reply unauthorized() { return fail(401, "Unauthorized"); }

// Gives nullopt for text that is not canonical base64. Re-encoding yields lengths that are
// multiples of four, so the unpadded six-character "cGFzcw" can't match its round trip and is
// refused, while "cGFzcw==" comes back as "pass".
std::optional<std::string> decodeBase64(const std::string& text) {
  // Empty text counts as decoded and gives an empty string, so callers that need a value must test
  // for emptiness as well as for nullopt.
  if (text.empty()) return std::string();
  // g_base64_decode accepts anything; a round trip tells real base64 apart.
  gsize length = 0;
  guchar* raw = g_base64_decode(text.c_str(), &length);
  // The length is passed along so that zero bytes inside the decoded data don't cut the string
  // short.
  std::string out(reinterpret_cast<const char*>(raw), length);
  g_free(raw);
  gchar* again = g_base64_encode(reinterpret_cast<const guchar*>(out.data()), out.size());
  bool same = again && text == again;
  g_free(again);
  if (!same) return std::nullopt;
  return out;
}

// Returns a pointer into the stored array, so edits through it change the account itself. It stays
// good only until accounts are added to or erased from the array; null means no such e-mail.
nlohmann::json* findAccount(State& state, const std::string& email) {
  for (auto& account : state.accounts)
    if (account.value("email", "") == email) return &account;
  return nullptr;
}

// "Bearer " + base64("<email>:<password>") -> the account, when it matches.
nlohmann::json* accountForPasswordCredential(State& state, const RecordedRequest& req, std::string* why) {
  const std::string header = req.header("Authorization");
  const std::string scheme = "Bearer ";
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  if (header.rfind(scheme, 0) != 0) {
    *why = "Missing credentials";
    return nullptr;
  }
  auto decoded = decodeBase64(header.substr(scheme.size()));
  auto colon = decoded ? decoded->find(':') : std::string::npos;
  if (colon == std::string::npos) {
    *why = "Malformed credentials";
    return nullptr;
  }
  auto* account = findAccount(state, decoded->substr(0, colon));
  // An unknown e-mail and a wrong password give the same message, so the client can't tell them
  // apart.
  if (!account || account->value("password", "") != decoded->substr(colon + 1)) {
    *why = "Invalid credentials";
    return nullptr;
  }
  return account;
}

// A body that is not JSON, or is JSON but no object, becomes an empty object. Field lookups then
// find nothing, and the route answers with its usual missing-field or not-found error.
nlohmann::json bodyObject(const RecordedRequest& req) {
  auto body = req.json();
  return body.is_object() ? body : nlohmann::json::object();
}

// A missing key and a value that is not text both give "". json's value() would throw on a number
// here, which is why client input is read through find() instead.
std::string textField(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Passwords the registration refuses as found in breaches.
bool compromised(const std::string& password) {
  static const char* const kBreached[] = {"password", "12345678", "Password1!", "qwerty123"};
  for (const char* p : kBreached)
    if (password == p) return true;
  return false;
}

std::string newActivationCode() {
  char buf[8];
  // The upper bound is exclusive, so codes run from 0 to 999999, and the padding turns 42 into
  // "000042". The code is kept as text because a number would lose those zeros.
  g_snprintf(buf, sizeof buf, "%06d", g_random_int_range(0, 1000000));
  return buf;
}

void sendMail(State& state, const std::string& to, const std::string& text) {
  // Calling an empty std::function throws, so without a listener the mail is simply dropped. A
  // listener runs inside the request handler, before the reply is returned.
  if (state.onMail) state.onMail(Mail{to, text});
}

// An object filled key by key in time linear in its size: a key set twice
// keeps its first place and its last value, as an object member set twice
// does, but its place is looked up here and not among all the keys before.
struct KeyedObject {
  // Both members describe the same entries: `places` maps a key to its index in `object`. Adding
  // or removing entries other than through set() would leave those indexes wrong.
  Ordered object = Ordered::object();
  std::unordered_map<std::string, std::size_t> places;
  void set(const std::string& key, Ordered value) {
    // ordered_json keeps its members in a vector, and its own insertion compares the new key with
    // all the earlier ones. Going to the underlying vector skips that search; `places` takes over
    // the duplicate check.
    auto& members =
        static_cast<std::vector<std::pair<const std::string, Ordered>>&>(object.get_ref<Ordered::object_t&>());
    // members.size() is the index a new entry is about to get; for a known key emplace() changes
    // nothing and returns the old index. Setting "a" to 1, "b" to 2 and "a" to 3 gives {"a": 3,
    // "b": 2}. Indexes are stored, not pointers, because the vector moves its elements when it
    // grows.
    auto [at, fresh] = places.emplace(key, members.size());
    if (fresh)
      members.emplace_back(key, std::move(value));
    else
      members[at->second].second = std::move(value);
  }
};

// Built in time linear in the account: a bench account holds tens of
// thousands of devices.
Ordered devicesReply(const State& state) {
  // The backend reports the first group that lists a device.
  std::unordered_map<std::string, std::string> groupOf;
  for (const auto& group : state.groups) {
    auto members = group.find("devices");
    if (members == group.end() || !members->is_array()) continue;
    // emplace() leaves an existing key alone, so the earliest group in the list wins; assigning
    // with [] would report the last one.
    for (const auto& d : *members)
      if (d.is_string()) groupOf.emplace(d.get<std::string>(), group.value("name", ""));
  }
  KeyedObject basic, streamers;
  for (const auto& device : state.devices) {
    const std::string mac = device.value("macAddress", "");
    // A device without a type counts as "Sonvera". The DELETE and PUT device routes use the same
    // default, and the three must agree for a listed device to be found again.
    const bool isStreamer = device.value("deviceType", "Sonvera") == "SonveraStreamer";
    Ordered entry = Ordered::object();
    entry["name"] = device.value("name", "");
    auto group = groupOf.find(mac);
    entry["group"] = group == groupOf.end() ? std::string() : group->second;
    // The stored value is passed on with whatever type it has, so a test can send an odd one; a
    // device that has none is reported as connected.
    entry["connected"] = device.contains("connected") ? Ordered(device["connected"]) : Ordered(true);
    if (!isStreamer) entry["service"] = device.value("service", "box");
    (isStreamer ? streamers : basic).set(mac, std::move(entry));
  }
  // Both type keys are present even when the account has no device of that type.
  Ordered devices = Ordered::object();
  devices["Sonvera"] = std::move(basic.object);
  devices["SonveraStreamer"] = std::move(streamers.object);
  Ordered reply = Ordered::object();
  reply["success"] = true;
  reply["devices"] = std::move(devices);
  return reply;
}

// The groups travel under "message", as an object keyed by group id and in stored order.
Ordered groupsReply(const State& state) {
  KeyedObject message;
  for (const auto& group : state.groups) {
    Ordered entry = Ordered::object();
    entry["name"] = group.value("name", "");
    entry["devices"] = group.value("devices", nlohmann::json::array());
    message.set(group.value("id", ""), std::move(entry));
  }
  Ordered reply = Ordered::object();
  reply["success"] = true;
  reply["message"] = std::move(message.object);
  return reply;
}

nlohmann::json* findGroup(State& state, const std::string& id) {
  for (auto& group : state.groups)
    if (group.value("id", "") == id) return &group;
  return nullptr;
}

// One more than the highest numeric id: "3", "7" and "abc" give "8", and an empty list gives "1".
// Ids are not reserved after deletion, so once "7" is gone the next is "4".
std::string nextGroupId(const State& state) {
  long long top = 0;
  for (const auto& group : state.groups) {
    const std::string id = group.value("id", "");
    char* end = nullptr;
    long long n = std::strtoll(id.c_str(), &end, 10);
    // strtoll stops at the first character it can't use, so an id such as "7b" leaves `end` short
    // of the terminator and is passed over.
    if (end && *end == '\0' && n > top) top = n;
  }
  return std::to_string(top + 1);
}

void removeFromGroups(State& state, const std::string& mac) {
  for (auto& group : state.groups) {
    auto& devices = group["devices"];
    if (!devices.is_array()) continue;
    // remove() only shifts the kept entries forward; erase() then cuts off the tail. Each
    // occurrence of the address goes, not just the first.
    devices.erase(std::remove(devices.begin(), devices.end(), nlohmann::json(mac)), devices.end());
  }
}

// Follows the "Session" header to a token entry and its e-mail to the account. The result is a
// copy, so changing it doesn't touch the store; with no match it is an empty object, and callers
// fall back to their defaults.
nlohmann::json accountOfSession(State& state, const RecordedRequest& req) {
  for (const auto& entry : state.tokens)
    if (entry.value("session", "") == req.header("Session")) {
      if (auto* account = findAccount(state, entry.value("email", ""))) return *account;
    }
  return nlohmann::json::object();
}

}  // namespace

std::string mailLine(const Mail& mail) {
  std::string line = "e-mail to ";
  // Reading the bytes as unsigned keeps those of UTF-8 letters (0x80 and up) from turning negative
  // and being escaped as control characters. A newline comes out as the four characters \x0a.
  for (unsigned char c : mail.to) {
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      g_snprintf(escaped, sizeof escaped, "\\x%02x", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line + ": " + mail.text;
}

std::optional<std::string> activationCodeFor(FakeBackend& backend, const std::string& email) {
  auto* account = findAccount(backend.state(), email);
  // Verification erases the code, so an account already verified gives nullopt. The expiry time is
  // not looked at: an expired code is still returned.
  if (!account || !account->contains("activation_code")) return std::nullopt;
  return (*account)["activation_code"].get<std::string>();
}

// The handlers keep a reference to `backend` and read its state at each request, so changes a test
// makes through state() show in the next answer.
void installAccountRoutes(FakeBackend& backend) {
  backend.on("GET", "/version", [](const RecordedRequest&) {
    return Reply::json(nlohmann::json{{"success", true}, {"version", kFakeBackendVersion}});
  });

  backend.on("POST", "/login/user/linux", [&backend](const RecordedRequest& req) {
    std::string why;
    auto* account = accountForPasswordCredential(backend.state(), req, &why);
    if (!account) return fail(401, why);
    // Checked after the password, so only a client that knows it learns that the account is not
    // activated.
    if (!account->value("activated", false)) return fail(403, "Account not activated");
    return Reply::json(issueTokens(backend, account->value("email", "")));
  });

  backend.on("POST", "/registration", [&backend](const RecordedRequest& req) {
    auto body = bodyObject(req);
    const std::string email = textField(body, "email");
    auto password = decodeBase64(textField(body, "password"));
    if (email.empty() || !password || password->empty()) return fail(400, "Email and password are required");
    if (compromised(*password)) return fail(400, "Password compromised: found in known data breaches");
    State& state = backend.state();
    auto* account = findAccount(state, email);
    // Only an activated account blocks the e-mail. Registering again before verification reuses
    // the entry and replaces its password, code and expiry, so the earlier code stops working.
    if (account && account->value("activated", false)) return fail(409, "User already exists");
    if (!account) {
      state.accounts.push_back({{"email", email}, {"activated", false}});
      // The pointer is taken after push_back(), since growing the array can move the accounts.
      account = &state.accounts.back();
    }
    (*account)["password"] = *password;
    (*account)["activation_code"] = newActivationCode();
    (*account)["activation_expires"] = nowMs() + 600'000;
    sendMail(state, email, "activation code " + (*account)["activation_code"].get<std::string>());
    return Reply::json(nlohmann::json{{"success", true}, {"message", "Activation code sent"}});
  });

  backend.on("POST", "/registration-verify", [&backend](const RecordedRequest& req) {
    auto body = bodyObject(req);
    auto* account = findAccount(backend.state(), textField(body, "email"));
    const std::string code = textField(body, "code");
    // A code lives 600,000 ms, ten minutes, and is refused from the very millisecond it expires.
    // The 0LL default makes value() return a long long; a plain 0 would squeeze the time into an
    // int. An account without an expiry reads as expired.
    if (!account || code.empty() || account->value("activation_code", "") != code ||
        account->value("activation_expires", 0LL) <= nowMs())
      return fail(400, "Invalid or expired code");
    (*account)["activated"] = true;
    // Erasing the code makes it single-use: sending it a second time gets 400.
    account->erase("activation_code");
    account->erase("activation_expires");
    return ok();
  });

  backend.on("POST", "/reset-pass", [&backend](const RecordedRequest& req) {
    auto* account = findAccount(backend.state(), textField(bodyObject(req), "email"));
    // The request only marks the account and sends the mail; the password stays as it is.
    if (!account) return fail(404, "User not found");
    (*account)["reset_requested"] = true;
    sendMail(backend.state(), account->value("email", ""), "password-reset link");
    return ok();
  });

  backend.on("POST", "/password", [&backend](const RecordedRequest& req) {
    std::string why;
    // The current password in the header is what authorizes the change, not a session; the new one
    // comes base64-encoded in the body.
    auto* account = accountForPasswordCredential(backend.state(), req, &why);
    if (!account) return fail(401, why);
    auto fresh = decodeBase64(textField(bodyObject(req), "new_password"));
    if (!fresh || fresh->empty()) return fail(400, "New password is required");
    if (compromised(*fresh)) return fail(400, "Password compromised: found in known data breaches");
    (*account)["password"] = *fresh;
    return ok();
  });

  backend.on("POST", "/logout", [&backend](const RecordedRequest& req) {
    auto& tokens = backend.state().tokens;
    const std::string refresh = req.header("Authorization"), session = req.header("Session");
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
      // Both values must belong to the same entry. Without the empty check, a request with no
      // "Authorization" could match an entry that has no refresh token.
      if (!refresh.empty() && it->value("refresh_token", "") == refresh && it->value("session", "") == session) {
        tokens.erase(it);
        return ok();
      }
    }
    return unauthorized();
  });

  backend.on("GET", "/devices", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    return Reply::json(devicesReply(backend.state()));
  });

  backend.on("DELETE", "/devices/{type}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    // The address comes in the body as "id", while the path carries only the type; both must fit
    // the same device.
    const std::string mac = textField(bodyObject(req), "id");
    const std::string type = req.params.at("type");
    auto& devices = backend.state().devices;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
      if (it->value("macAddress", "") == mac && it->value("deviceType", "Sonvera") == type) {
        // erase() invalidates the iterator, so the handler must return from here and not go on
        // looping. `mac` is a copy and can still be used to clear the groups.
        devices.erase(it);
        removeFromGroups(backend.state(), mac);
        return ok();
      }
    }
    return fail(404, "Device not found");
  });

  backend.on("PUT", "/devices/{type}/{mac}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    auto body = req.json();
    // Unlike the routes using bodyObject(), a body that is no object is refused here; treated as
    // empty it would pass as a change of nothing.
    if (!body.is_object()) return fail(400, "Bad body");
    for (auto& device : backend.state().devices) {
      if (device.value("macAddress", "") != req.params.at("mac") ||
          device.value("deviceType", "Sonvera") != req.params.at("type"))
        continue;
      // Merges the sent keys into the device and silently skips the three the client may not set:
      // {"name": "Bar", "connected": false} changes the name alone and still answers 200.
      for (const auto& [key, value] : body.items()) {
        if (key == "macAddress" || key == "deviceType" || key == "connected") continue;
        device[key] = value;
      }
      return ok();
    }
    return fail(404, "Device not found");
  });

  backend.on("GET", "/limits", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    auto account = accountOfSession(backend.state(), req);
    // The 2 and 5 apply only when the account has no "limits" at all. With limits of
    // {"basic_devices": 9}, the missing streamer limit is answered as 0, not 2.
    auto limits = account.value("limits", nlohmann::json{{"streamer_devices", 2}, {"basic_devices", 5}});
    // As they are stored: a limit beyond an int is sent as it stands.
    const nlohmann::json none = 0;
    return Reply::json(nlohmann::json{{"success", true},
                                      {"streamer_devices", limits.value("streamer_devices", none)},
                                      {"basic_devices", limits.value("basic_devices", none)}});
  });

  backend.on("GET", "/groups", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    return Reply::json(groupsReply(backend.state()));
  });

  backend.on("POST", "/groups", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    auto body = bodyObject(req);
    const std::string name = textField(body, "group");
    if (name.empty()) return fail(400, "Group name is required");
    auto devices = body.value("devices", nlohmann::json::array());
    // A missing list became an empty one above, but value() with a json default hands back a
    // stored value of whatever type, so the type needs its own check.
    if (!devices.is_array()) return fail(400, "\"devices\" must be a list");
    State& state = backend.state();
    const std::string id = nextGroupId(state);
    state.groups.push_back({{"id", id}, {"name", name}, {"devices", devices}});
    // The client learns the new group's id from "message".
    return Reply::json(nlohmann::json{{"success", true}, {"message", id}});
  });

  backend.on("PATCH", "/groups", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    auto body = bodyObject(req);
    auto* group = findGroup(backend.state(), textField(body, "group_id"));
    if (!group) return fail(404, "Group not found");
    const std::string name = textField(body, "name");
    if (name.empty()) return fail(400, "Group name is required");
    (*group)["name"] = name;
    return ok();
  });

  backend.on("PUT", "/groups", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    auto body = bodyObject(req);
    State& state = backend.state();
    // Both sections are optional: an absent one reads as null and is skipped. Removals run first,
    // so one request can move a device, taken out of group "1" here and added to group "2" below.
    const auto remove = body.value("remove", nlohmann::json());
    if (remove.is_array()) {
      for (const auto& item : remove) {
        if (!item.is_object()) return fail(400, "Bad removal");
        auto* group = findGroup(state, textField(item, "group_id"));
        // Entries are applied one at a time, so removals made before a failing entry stay in
        // place.
        if (!group) return fail(404, "Group not found");
        auto& devices = (*group)["devices"];
        devices.erase(std::remove(devices.begin(), devices.end(), nlohmann::json(textField(item, "device"))),
                      devices.end());
      }
    }
    const auto modify = body.value("modify", nlohmann::json());
    if (modify.is_object()) {
      auto* group = findGroup(state, textField(modify, "group_id"));
      if (!group) return fail(404, "Group not found");
      auto& devices = (*group)["devices"];
      // Adds to the group and doesn't replace its list: [A, B] modified with [B, C] becomes [A, B,
      // C]. The search keeps out addresses already there.
      for (const auto& mac : modify.value("devices", nlohmann::json::array()))
        if (std::find(devices.begin(), devices.end(), mac) == devices.end()) devices.push_back(mac);
    }
    return ok();
  });

  backend.on("DELETE", "/groups/{id}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    auto& groups = backend.state().groups;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
      if (it->value("id", "") == req.params.at("id")) {
        // Only the group goes; its devices stay in the account and are reported under the next
        // group that lists them, or with an empty group name.
        groups.erase(it);
        return ok();
      }
    }
    return fail(404, "Group not found");
  });

  installUserRoutes(backend);
  installSupportRoutes(backend);
}

}  // namespace sv::fake
