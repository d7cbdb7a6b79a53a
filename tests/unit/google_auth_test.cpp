// The provider sign-in's own rules, without a backend: the proof key, the
// base address, the checks every answer must pass, and the all-or-nothing
// session storage over a store that fails on purpose.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "services/google_auth.hpp"
#include "services/google_auth_storage.hpp"
#include "support/deep_json.hpp"

namespace sv {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Checks the provider sign-in in three stages: the client's address and proof-key rules, the
// reading of a reply into a checked result, and the saving of a completed sign-in to a key store.
// This helper turns the code of a raised GoogleAuthException into text, so tables can compare
// accepted and refused input the same way; an exception of another type passes through and fails
// the test. The complete answer built further down serves both the result checks and the storage
// tests. The storage tests run over an in-memory store that counts its reads and writes, so a
// fault or a cancellation can be placed at an exact step.
std::string codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const GoogleAuthException& e) {
    return e.code();
  }
  return "no failure";
}

TEST(GoogleAuthProofKey, ChallengeIsBase64UrlOfSha256AndVerifiersAreFreshAndUrlSafe) {
  // The worked example of RFC 7636, appendix B.
  EXPECT_EQ(GoogleAuthClient::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string v = GoogleAuthClient::createVerifier();
    // 43 characters is the unpadded base64url length of 32 bytes: 256 bits at 6 bits a character,
    // rounded up. A SHA-256 digest is 32 bytes too, hence the same length for the challenge below.
    ASSERT_EQ(v.size(), 43u) << v;
    EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << v;
    EXPECT_EQ(GoogleAuthClient::challengeFor(v).size(), 43u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(GoogleAuthClient, BaseAddressRuleAndEndpoints) {
  struct Case {
    const char* base;
    bool accepted;
  } cases[] = {
      {"https://api.example.com", true},
      {"https://api.example.com/v1/", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1:18511", true},
      {"http://[::1]:9000", true},
      {"http://api.example.com", false},
      {"http://127.0.0.2", false},
      {"https://api.example.com?x=1", false},
      {"https://api.example.com#top", false},
      {"https://user@api.example.com", false},
      {"ftp://api.example.com", false},
      {"not an address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string code = codeOf([&] { GoogleAuthClient client(c.base, PopupAuthProvider::google); });
    EXPECT_EQ(code, c.accepted ? "no failure" : "invalid_configuration");
  }

  // A trailing slash on the base must not double in the result, and the base's own path stays in
  // front of the endpoint.
  EXPECT_EQ(GoogleAuthClient("https://api.example.com/v1/", PopupAuthProvider::google)._endpoint("start"),
            "https://api.example.com/v1/auth/google/start");
  EXPECT_EQ(GoogleAuthClient("https://api.example.com/v1", PopupAuthProvider::google)._endpoint("start"),
            "https://api.example.com/v1/auth/google/start");
  EXPECT_EQ(GoogleAuthClient("http://localhost:8080", PopupAuthProvider::twitch)._endpoint("poll"),
            "http://localhost:8080/auth/twitch/poll");
  // The brackets of an IPv6 host have to survive, or its colons could not be told from the one
  // before the port.
  EXPECT_EQ(GoogleAuthClient("http://[::1]:9000", PopupAuthProvider::github)._endpoint("config"),
            "http://[::1]:9000/auth/github/config");
}

TEST(GoogleAuthClient, ErrorCodesLoseOnlyALeadingPrefix) {
  EXPECT_EQ(_normalizeErrorCode("google_login_rate_limited"), "rate_limited");
  EXPECT_EQ(_normalizeErrorCode("google_login_flow_expired"), "flow_expired");
  EXPECT_EQ(_normalizeErrorCode("x_google_login_flow_expired"), "x_google_login_flow_expired");
  EXPECT_EQ(_normalizeErrorCode("invalid"), "invalid");
}

// An empty charset stands for a reply that declares none, which leaves the choice of decoding to
// the MIME type.
HttpResponse answer(std::string body, std::string mime = "application/json", std::string charset = "") {
  HttpResponse r;
  r.statusCode = 200;
  r.bodyBytes = std::move(body);
  r.mimeType = std::move(mime);
  r.charset = std::move(charset);
  return r;
}

// An object of exactly `size` bytes.
std::string objectOfSize(std::size_t size) {
  // The frame is 8 bytes long and position 6 lies between the two quotes of the value. The size
  // must be at least 8, since the unsigned subtraction below would wrap round.
  std::string body = "{\"a\":\"\"}";
  body.insert(6, size - body.size(), 'x');
  return body;
}

TEST(GoogleAuthClient, DecodeIsBoundedStrictAndWantsAnObject) {
  // The limit is inclusive: 32768 bytes pass, with 32768 - 8 = 32760 of them in the text, and one
  // more byte is refused below.
  EXPECT_EQ(GoogleAuthClient::_decode(answer(objectOfSize(32768)))["a"].get<std::string>().size(), 32768u - 8);
  // Whatever the cause, be it size, syntax, depth, charset or content, a refusal carries the same
  // code. The last case is valid JSON and is refused only for the U+0000 that its escape yields.
  struct Refused {
    const char* name;
    HttpResponse response;
  } refused[] = {
      {"32769 bytes", answer(objectOfSize(32769))},
      {"not JSON", answer("<html>")},
      {"nested as deep as 32 KiB carries", answer("{\"a\":" + test::nestedArrays(16000) + "}")},
      {"an array", answer("[1]")},
      {"bad UTF-8 in JSON", answer("{\"email\":\"\xC3\"}")},
      {"a charset nobody knows", answer("{}", "application/json", "x-no-such-charset")},
      {"bad UTF-8 declared", answer("{\"e\":\"\xFF\"}", "text/plain", "utf-8")},
      {"a NUL escaped in a text", answer(R"({"enabled":true,"note":"a\u0000b"})")},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(codeOf([&] { GoogleAuthClient::_decode(r.response); }), "invalid_response");
  }
  // UTF-8 for JSON types without a charset, Latin-1 for the rest.
  const std::string utf8 = "{\"email\":\"zo\xC5\xBC\x61@b.co\"}";
  EXPECT_EQ(GoogleAuthClient::_decode(answer(utf8))["email"], "zo\xC5\xBC\x61@b.co");
  EXPECT_EQ(GoogleAuthClient::_decode(answer(utf8, "application/problem+json"))["email"], "zo\xC5\xBC\x61@b.co");
  // The byte E9 alone is not valid UTF-8. Read as Latin-1 it is U+00E9, which the decoder hands on
  // as the UTF-8 bytes C3 A9.
  EXPECT_EQ(GoogleAuthClient::_decode(answer("{\"n\":\"\xE9\"}", "text/plain"))["n"], "\xC3\xA9");
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// An answer that passes every check, from which the refused cases are made by changing one thing.
json complete() {
  return {{"status", "complete"}, {"email", "a@b.co"},
          {"success", true},      {"is_new_user", false},
          {"session", "s"},       {"access_token", "a"},
          {"refresh_token", "r"}, {"access_expiration_time", 1767225600000LL}};
}

// Works on its own copy of the base. A change replaces the whole top-level value, and removals
// come after the changes, so a key named in both ends up absent.
json with(json base, const std::map<std::string, json>& changes, const std::vector<std::string>& removed = {}) {
  for (const auto& [k, v] : changes) base[k] = v;
  for (const auto& k : removed) base.erase(k);
  return base;
}

TEST(GoogleAuthResult, ChecksEveryAnswer) {
  const json needsEmail = {{"status", "authentication_required"}, {"email", "a@b.co"}, {"passwordless", true}};
  const json failedAnswer = {{"status", "failed"}, {"error", {{"code", "google_login_rate_limited"}}}};
  // Keeps the passwordless flag from the answer it is made from, which is why the accepted legacy
  // case below has to remove that key as well.
  const json registration =
      with(needsEmail, {{"status", "registration_required"}, {"requires_email_verification", false}});
  // The first flag of a case is passed on as the legacy argument. In legacy mode a registration
  // may lack the verification flag but must not carry a passwordless key at all, not even a false
  // one. The e-mail limit of 320 counts code points and not bytes: 320 two-byte characters, 640
  // bytes, still pass.
  struct Case {
    const char* name;
    json answer;
    bool legacy;
    bool accepted;
  } cases[] = {
      {"pending", {{"status", "pending"}}, false, true},
      {"unknown status", {{"status", "waiting"}}, false, false},
      {"no status", json::object(), false, false},
      {"complete", complete(), false, true},
      {"complete, expiry as numeric text", with(complete(), {{"access_expiration_time", "1767225600000"}}), false,
       true},
      {"complete, fractional expiry", with(complete(), {{"access_expiration_time", 1.5}}), false, false},
      {"complete, empty refresh token", with(complete(), {{"refresh_token", ""}}), false, false},
      {"complete, success false", with(complete(), {{"success", false}}), false, false},
      {"complete, is_new_user as text", with(complete(), {{"is_new_user", "false"}}), false, false},
      {"complete, no e-mail", with(complete(), {}, {"email"}), false, false},
      {"complete, e-mail of 321 characters", with(complete(), {{"email", std::string(321, 'a')}}), false, false},
      {"needs passwordless", needsEmail, false, true},
      {"passwordless false", with(needsEmail, {{"passwordless", false}}), false, false},
      {"passwordless missing", with(needsEmail, {}, {"passwordless"}), false, false},
      {"registration", registration, false, true},
      {"registration without verification flag", with(registration, {}, {"requires_email_verification"}), false, false},
      {"verification flag as text", with(registration, {{"requires_email_verification", "no"}}), false, false},
      {"legacy registration without flag", with(registration, {}, {"requires_email_verification", "passwordless"}),
       true, true},
      {"legacy with passwordless key", with(registration, {{"passwordless", false}}), true, false},
      {"legacy need_email", {{"status", "need_email"}}, true, false},
      {"legacy linked", {{"status", "linked"}, {"email", "a@b.co"}}, true, false},
      {"legacy link_required", {{"status", "link_required"}, {"email", "a@b.co"}}, true, true},
      {"failed", failedAnswer, false, true},
      // U+0000 inside any text, and lengths counted over the whole text.
      {"NUL in the status", {{"status", "pending\0"s}}, false, false},
      {"NUL in the e-mail", with(complete(), {{"email", "a\0b@c.co"s}}), false, false},
      {"NUL then 413 more code points of e-mail", with(complete(), {{"email", "a\0"s + std::string(413, 'a')}}), false,
       false},
      {"NUL in the session", with(complete(), {{"session", "s\0x"s}}), false, false},
      {"NUL in the access token", with(complete(), {{"access_token", "\0"s}}), false, false},
      {"NUL in the refresh token", with(complete(), {{"refresh_token", "r\0"s}}), false, false},
      {"NUL in the expiry text", with(complete(), {{"access_expiration_time", "1767225600000\0"s}}), false, false},
      {"NUL in the error code", with(failedAnswer, {{"error", {{"code", "rate_limited\0x"s}}}}), false, false},
      {"NUL in a key", with(needsEmail, {{"x\0"s, 1}}), false, false},
      {"e-mail of 320 two-byte characters", with(complete(), {{"email", repeated("\xC5\xBC", 320)}}), false, true},
      {"e-mail of 321 two-byte characters", with(complete(), {{"email", repeated("\xC5\xBC", 321)}}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = codeOf([&] { GoogleAuthResult::fromJson(c.answer, c.legacy); });
    EXPECT_EQ(code, c.accepted ? "no failure" : "invalid_response");
  }

  const auto failed = GoogleAuthResult::fromJson(failedAnswer, false);
  EXPECT_EQ(failed.status, GoogleAuthStatus::failed);
  // The leading prefix of the code is already gone here, so callers compare against the short
  // form.
  EXPECT_EQ(failed.errorCode, "rate_limited");
  EXPECT_FALSE(failed.sessionAnswer);
  const auto done = GoogleAuthResult::fromJson(with(complete(), {{"is_new_user", true}}), false);
  EXPECT_TRUE(done.isNewUser);
  EXPECT_EQ(done.email, "a@b.co");
  // Stops the test when there is no session answer, because the next line dereferences it.
  ASSERT_TRUE(done.sessionAnswer);
  EXPECT_EQ((*done.sessionAnswer)["session"], "s");
}

// A key store in memory that fails the n-th write or read, or drops the
// n-th write, and lets a test write "from elsewhere" in between.
class FakeStore {
 public:
  std::map<std::string, std::string> values;
  int failWrite = 0;  // the n-th write raises (0: none)
  int failRead = 0;   // the n-th read raises
  int dropWrite = 0;  // the n-th write silently stores nothing, as a failed write of the key store does
  std::function<void(int)> afterWrite;  // called with the write's number
  // Both counters run over the whole life of the store and are raised before they are compared, so
  // the first operation is number 1 and a fault set to 0 never fires. A fault matches one number
  // only, so the reads and writes of a rollback that follows it go through.
  int writes = 0, reads = 0;

  // The callbacks keep a pointer to this store, so it has to outlive the storage made here. Each
  // call gives a new storage over the same values and counters.
  GoogleAuthStorage storage() {
    return GoogleAuthStorage(
        [this](std::string key) { return read(std::move(key)); },
        [this](std::string key, std::string value) { return write(std::move(key), std::move(value)); },
        [this](std::string key) { return remove(std::move(key)); });
  }

  Task<std::optional<std::string>> read(std::string key) {
    if (++reads == failRead) throw std::runtime_error("store unreachable");
    auto it = values.find(key);
    if (it == values.end()) co_return std::nullopt;
    co_return it->second;
  }
  Task<void> write(std::string key, std::string value) {
    const int n = ++writes;
    if (n == failWrite) throw std::runtime_error("store unreachable");
    // A dropped write still counts and still reaches the hook below; only the value is missing, so
    // nothing but reading it back can reveal the loss.
    if (n != dropWrite) values[key] = value;
    // Runs after the value is stored, so a hook can overwrite what was just written, as another
    // writer would.
    if (afterWrite) afterWrite(n);
    co_return;
  }
  Task<void> remove(std::string key) {
    // Removals are neither counted nor made to fail, so a rollback that deletes keys does not
    // shift the numbering of writes.
    values.erase(key);
    co_return;
  }
};

// The six sign-in values all differ from those in complete(), so a single one left over from a
// failed save shows up. The language is no part of a sign-in and has to survive everything.
const std::map<std::string, std::string> kEarlier = {
    {"Session", "old-s"},     {"access_token", "old-a"}, {"refresh_token", "old-r"}, {"access_expiration_time", "1"},
    {"username", "old@b.co"}, {"email", "old@b.co"},     {"language", "pl"},
};

// Runs one save to its end and gives its failure code, or "saved". The store's own runtime_error
// is not caught here, so a fault passes only if the storage turns it into its own exception.
std::string saveCode(
    FakeStore& store, std::function<bool()> isActive = [] { return true; }) {
  try {
    runSync(store.storage().save(complete(), std::move(isActive)));
  } catch (const GoogleAuthException& e) {
    return e.code();
  }
  return "saved";
}

TEST(GoogleAuthStorage, StoresTheSixValuesAndReadsThemBack) {
  FakeStore store;
  store.values = {{"language", "pl"}};
  ASSERT_EQ(saveCode(store), "saved");
  const std::map<std::string, std::string> expected = {
      {"Session", "s"},       {"access_token", "a"},
      {"refresh_token", "r"}, {"access_expiration_time", "1767225600000"},
      {"username", "a@b.co"}, {"email", "a@b.co"},
      {"language", "pl"}};
  // The e-mail is stored under two keys, and the numeric expiry as decimal text. The language,
  // which was there before, is untouched.
  EXPECT_EQ(store.values, expected);
  EXPECT_EQ(store.writes, 6);
}

TEST(GoogleAuthStorage, AnyFailureLeavesTheStoreAsItWas) {
  const std::map<std::string, std::string> empty = {{"language", "pl"}};
  // The two starting points need different repairs: without earlier values the rollback has to
  // remove the new keys, with them it has to put the old values back.
  for (const auto* before : {&empty, &kEarlier}) {
    // Each of the six writes takes its turn as the faulty one. With n = 3 and a failing write, two
    // values are already stored and must be undone.
    for (int n = 1; n <= 6; ++n) {
      struct Fault {
        const char* name;
        std::function<void(FakeStore&)> arm;
      } faults[] = {
          {"write fails", [n](FakeStore& s) { s.failWrite = n; }},
          {"read-back differs", [n](FakeStore& s) { s.dropWrite = n; }},
          // Six reads of the earlier values come first.
          {"read-back fails", [n](FakeStore& s) { s.failRead = 6 + n; }},
      };
      for (const auto& f : faults) {
        SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(n) + (before == &empty ? ", empty" : ", earlier"));
        FakeStore store;
        store.values = *before;
        f.arm(store);
        EXPECT_EQ(saveCode(store), "storage_failed");
        EXPECT_EQ(store.values, *before);
      }
    }
  }
}

TEST(GoogleAuthStorage, RollbackSparesAKeyAnotherWriterChanged) {
  FakeStore store;
  store.values = kEarlier;
  // Losing the last write makes sure that the save fails and has to roll back.
  store.dropWrite = 6;
  // Right after the save wrote the access token, someone else renews it.
  store.afterWrite = [&](int n) {
    // Tied to one write number, so the hook does not fire again for the writes of the rollback,
    // which come later.
    if (n == 2) store.values["access_token"] = "theirs";
  };
  EXPECT_EQ(saveCode(store), "storage_failed");
  auto expected = kEarlier;
  // The rollback restores the other keys but leaves this one, because it no longer holds the value
  // that the save had put there.
  expected["access_token"] = "theirs";
  EXPECT_EQ(store.values, expected);
}

TEST(GoogleAuthStorage, AFlowThatStopsIsNeverHalfStored) {
  {
    FakeStore store;
    store.values = kEarlier;
    // A flow that is inactive from the start reports "cancelled" and writes nothing. Once values
    // have been written, as in the cases below, the same stop is reported as a failed save.
    EXPECT_EQ(saveCode(store, [] { return false; }), "cancelled");
    EXPECT_EQ(store.values, kEarlier);
    EXPECT_EQ(store.writes, 0);
  }
  // Cancelled after the third write, or during the read-back (six reads
  // of the earlier values come first).
  struct Stop {
    const char* name;
    std::function<bool(const FakeStore&)> active;
  } stops[] = {
      {"after three writes", [](const FakeStore& s) { return s.writes < 3; }},
      {"during the read-back", [](const FakeStore& s) { return s.reads < 8; }},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    FakeStore store;
    store.values = kEarlier;
    EXPECT_EQ(saveCode(store, [&] { return stop.active(store); }), "storage_failed");
    EXPECT_EQ(store.values, kEarlier);
  }
}

}  // namespace
}  // namespace sv
