// Account operations against the fake backend over loopback, with the real
// keyring behind Storage and the fake clock for every pause and time limit.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/authorization.hpp"
#include "services/storage.hpp"
#include "support/deep_json.hpp"
#include "support/demo_account.hpp"
#include "support/fake_clock_run.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using test::lastFakeElapsedMs;
using test::runWithFakeClock;

constexpr const char* kEmail = test::kDemoEmail;
constexpr const char* kPassword = test::kDemoPassword;
using test::kDemoCredential;

// Fixture for the account operations. It loads the demo accounts and the session and account
// routes, then puts the fake clock in place, so pauses and time limits are measured in fake time
// and cost no real waiting.
class AuthServiceTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    // The skip of the base set-up does not end this function. Returning here leaves clock_ null,
    // which the tear-down uses as its sign that nothing was set up.
    if (IsSkipped()) return;
    fake::loadDemoState(backend->state());
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
    clock_ = &useFakeClock();
  }
  void TearDown() override {
    // Work that a logout left running still uses the store, so it gets time to finish before the
    // base takes the session down.
    if (clock_) test::settleMainContext(50);  // spawned store clearing
    KeyringSession::TearDown();
  }

  // Leaves fire-and-forget work (the store clearing of logout) to finish.
  void settle() { test::settleMainContext(50); }

  // A session the backend knows, stored as the login stores it.
  nlohmann::json signIn() { return storeTokensFor(kEmail); }
  std::optional<std::string> read(const std::string& key) { return stored(key); }
  // Looks at the five account values only. Settings such as the language may remain, and the store
  // still counts as empty.
  bool storeEmpty() {
    for (const char* key : {"Session", "access_token", "refresh_token", "access_expiration_time", "username"})
      if (stored(key)) return false;
    return true;
  }

  // Not owned. Null until the set-up has run to its end.
  FakeClock* clock_ = nullptr;
};

// Follows one login on both sides: what the backend received, what it issued, and what the store
// holds afterwards. The log is captured from before the call, so it covers the whole exchange.
TEST_F(AuthServiceTest, LoginSendsThePasswordCredentialAndStoresTheTokenSet) {
  LogCapture log;
  EXPECT_TRUE(go(AuthService::login(kEmail, kPassword)));
  // Below the 2 s pause that follows a failed login, so a successful one did not wait.
  EXPECT_LT(lastFakeElapsedMs(), 2000);

  ASSERT_EQ(backend->count("*", "/login/user/linux"), 1u);
  // The count was asserted first, so there is a request to dereference.
  auto req = *backend->last("*", "/login/user/linux");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Authorization"), kDemoCredential);
  EXPECT_EQ(req.body, "");
  EXPECT_FALSE(req.hasHeader("Session"));

  ASSERT_EQ(backend->state().tokens.size(), 1u);
  const auto issued = backend->state().tokens[0];
  EXPECT_EQ(read("Session"), issued["session"].get<std::string>());
  EXPECT_EQ(read("access_token"), issued["access_token"].get<std::string>());
  EXPECT_EQ(read("refresh_token"), issued["refresh_token"].get<std::string>());
  // The store holds texts, so the numeric expiry is compared in its decimal form.
  EXPECT_EQ(read("access_expiration_time"), std::to_string(issued["access_expiration_time"].get<long long>()));
  EXPECT_EQ(read("username"), kEmail);

  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("ZGVtb0Bzb252"), std::string::npos) << line;
    EXPECT_EQ(line.find(issued["access_token"].get<std::string>()), std::string::npos) << line;
    EXPECT_EQ(line.find(issued["refresh_token"].get<std::string>()), std::string::npos) << line;
  }
}

TEST_F(AuthServiceTest, LoginEncodesTheCredentialAsUtf8) {
  // The credential is the base64 form of the address, a colon and the password. The letters ż and
  // ł take two bytes each in UTF-8, so any one-byte encoding would give a different text.
  EXPECT_EQ(AuthService::_passwordCredential("zofia.żak@example.com", "Hasło-1"),
            "Bearer em9maWEuxbxha0BleGFtcGxlLmNvbTpIYXPFgm8tMQ==");
}

// A clear refusal and a reply without a usable token set are treated alike: false, no pause,
// nothing stored. A token that is missing, empty or not a text makes the whole set unusable.
TEST_F(AuthServiceTest, RefusedOrIncompleteLoginsGiveFalseAtOnceAndStoreNothing) {
  struct Case {
    const char* name;
    const char* password;
    std::function<void(fake::FakeBackend&)> arrange;
  };
  auto answer = [](nlohmann::json body) {
    // The body is captured by value in both lambdas, because the route is called long after
    // answer() has returned.
    return [body](fake::FakeBackend& b) {
      b.on("POST", "/login/user/linux", [body](const RecordedRequest&) { return Reply::json(body); });
    };
  };
  // The order matters. The wrong password needs the real login route, while each later case
  // replaces that route for the rest of the test.
  const std::vector<Case> cases = {
      {"wrong password (401)", "wrong", [](fake::FakeBackend&) {}},
      {"success false", kPassword, answer({{"success", false}})},
      {"no refresh token", kPassword,
       answer({{"success", true}, {"session", "s1"}, {"access_token", "a1"}, {"access_expiration_time", 1}})},
      {"empty session", kPassword,
       answer({{"success", true}, {"session", ""}, {"access_token", "a1"}, {"refresh_token", "r1"}})},
      {"session not a text", kPassword,
       answer({{"success", true}, {"session", 7}, {"access_token", "a1"}, {"refresh_token", "r1"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*backend);
    EXPECT_FALSE(go(AuthService::login(kEmail, c.password)));
    EXPECT_LT(lastFakeElapsedMs(), 2000);  // a refusal is not paused
    EXPECT_TRUE(storeEmpty());
  }
}

TEST_F(AuthServiceTest, LoginFailuresArePassedOnAfterTwoSeconds) {
  // A reply that is not JSON: the error comes 2 s later; the caller's next
  // attempt then signs in.
  backend->fault("POST", "/login/user/linux", Fault::malformedBody().forTimes(1));
  EXPECT_THROW(go(AuthService::login(kEmail, kPassword)), FormatException);
  EXPECT_GE(lastFakeElapsedMs(), 2000);
  EXPECT_LT(lastFakeElapsedMs(), 3000);
  // One request only: login does not try again by itself but leaves that to its caller.
  EXPECT_EQ(backend->count("*", "/login/user/linux"), 1u);
  EXPECT_TRUE(go(AuthService::login(kEmail, kPassword)));
  EXPECT_EQ(backend->count("*", "/login/user/linux"), 2u);

  // A reply without "success" is malformed too.
  backend->on("POST", "/login/user/linux",
              [](const RecordedRequest&) { return Reply::json(nlohmann::json::object()); });
  EXPECT_THROW(go(AuthService::login(kEmail, kPassword)), FormatException);
  EXPECT_GE(lastFakeElapsedMs(), 2000);

  // No answer: the 10 s limit, then the pause.
  backend->fault("POST", "/login/user/linux", Fault::stalled());
  EXPECT_THROW(go(AuthService::login(kEmail, kPassword)), TimeoutException);
  // 10,000 ms for the limit and 2,000 ms for the pause make 12,000. The upper bound leaves no room
  // for a second attempt.
  EXPECT_GE(lastFakeElapsedMs(), 12000);
  EXPECT_LT(lastFakeElapsedMs(), 13000);
}

// Runs the check against each state of the stored tokens. A refused refresh gives false and clears
// the store, a refresh that fails with a server error raises and keeps it, and a missing access
// token is handled like an expired one.
TEST_F(AuthServiceTest, SessionCheckBranches) {
  // Both times are taken from the fake clock, as the code under test compares the expiry with it.
  // One lies a minute ahead, the other a single millisecond back.
  const long long future = clock_->nowMs() + 60'000;
  const long long past = clock_->nowMs() - 1;
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after a backend-known session was stored
    std::optional<bool> gives;      // none: raises
    std::size_t refreshes;
    bool storeCleared;
  };
  // The returned function runs later in the loop, so it keeps its own copy of the value.
  auto setExpiry = [this](std::string value) { return [this, value] { put("access_expiration_time", value); }; };
  const std::vector<Case> cases = {
      {"valid expiry", setExpiry(std::to_string(future)), true, 0, false},
      {"expired, refresh true", setExpiry(std::to_string(past)), true, 1, false},
      {"\"null\" expiry, refresh true", setExpiry("null"), true, 1, false},
      {"expired, refresh false",
       [&] {
         put("access_expiration_time", std::to_string(past));
         backend->state().tokens.clear();  // the refresh token is unknown: 401
       },
       false, 1, true},
      {"expired, refresh raises",
       [&] {
         put("access_expiration_time", std::to_string(past));
         // Unlike the 401 above, a 500 does not say that the session is over, so the stored tokens
         // must survive it.
         backend->fault("GET", "/refresh", Fault::withStatus(500));
       },
       std::nullopt, 1, false},
      {"no access token: refresh", [&] { runSync(SecureStore::remove("access_token")); }, true, 1, false},
      {"expired, no refresh token",
       [&] {
         // With no refresh token there is nothing to renew with: the answer is false without a
         // request, and the session stays stored.
         put("access_expiration_time", std::to_string(past));
         runSync(SecureStore::remove("refresh_token"));
       },
       false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearStore();
    // A case may have emptied or rotated the records or left a fault behind, so everything is
    // reset before the new sign-in and before the case is arranged.
    backend->state().tokens.clear();
    backend->clearFaults();
    backend->clearLog();
    auto tokens = signIn();
    c.arrange();
    if (c.gives) {
      EXPECT_EQ(go(AuthService::checkLoginStatus()), *c.gives);
    } else {
      try {
        go(AuthService::checkLoginStatus());
        ADD_FAILURE() << "no failure raised";
      } catch (const AppException& e) {
        EXPECT_STREQ(e.what(), "Session refresh failed with status 500");
      }
    }
    EXPECT_EQ(backend->count("GET", "/refresh"), c.refreshes);
    if (c.storeCleared) {
      EXPECT_FALSE(read("Session"));
      EXPECT_FALSE(read("refresh_token"));
    } else {
      EXPECT_TRUE(read("Session"));
    }
    // A successful renewal must have replaced the stored session; the same value as before would
    // mean that the new tokens were never stored.
    if (c.refreshes && c.gives == true) {
      EXPECT_NE(read("Session"), tokens["session"].get<std::string>());
    }
  }
}

TEST_F(AuthServiceTest, SessionCheckWithoutUsableSessionTouchesNothing) {
  // Nothing stored.
  EXPECT_FALSE(go(AuthService::checkLoginStatus()));
  // A session but neither token: false, and the session stays.
  put("Session", "lonely-session");
  EXPECT_FALSE(go(AuthService::checkLoginStatus()));
  EXPECT_EQ(read("Session"), "lonely-session");
  // The log was not cleared in between, so this covers both checks: neither of them sent anything.
  EXPECT_EQ(backend->requests().size(), 0u);
}

TEST_F(AuthServiceTest, LogoutTellsTheBackendWithTheRefreshTokenAndClearsTheStore) {
  auto tokens = signIn();
  // The user name belongs to the account and has to go with the tokens; the language is a setting
  // and has to stay.
  put("username", kEmail);
  put("language", "pl");
  go(AuthService::logout());
  settle();

  ASSERT_EQ(backend->count("*", "/logout"), 1u);
  auto req = *backend->last("*", "/logout");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Session"), tokens["session"].get<std::string>());
  // The refresh token goes out here, not the access token that ordinary requests carry.
  EXPECT_EQ(req.header("Authorization"), tokens["refresh_token"].get<std::string>());
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.body, "");
  EXPECT_TRUE(backend->state().tokens.empty());  // the backend ended the session
  // Logout returns before the store is cleared, so the result is waited for and not read at once.
  EXPECT_TRUE(test::waitUntil("the store cleared", [&] { return storeEmpty(); }));
  EXPECT_EQ(read("language"), "pl");
}

// Logout must neither raise nor leave tokens behind when the backend cannot be told.
TEST_F(AuthServiceTest, LogoutWithTheBackendDownStillEndsAndClears) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    bool signedIn;
    std::size_t requests;
    // Bounds in fake milliseconds, the lower one included and the upper one not. A dropped
    // connection costs the 2,000 ms pause; a stalled one first runs into the 8,000 ms limit, which
    // makes 10,000.
    long long minElapsed, maxElapsed;
  };
  const std::vector<Case> cases = {
      // The first run fails, the second finds the store cleared and sends
      // nothing. The store reads an absent value again after 500 ms, and
      // "Session" is read before the second run and once more at the end.
      {"connection dropped", Fault::dropped(), true, 1, 2000, 5000},
      {"no answer (8 s limit)", Fault::stalled(), true, 1, 10000, 13000},
      {"nothing stored", std::nullopt, false, 0, 0, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearStore();
    backend->clearFaults();
    backend->clearLog();
    if (c.signedIn) signIn();
    if (c.fault) backend->fault("POST", "/logout", *c.fault);
    EXPECT_NO_THROW(go(AuthService::logout()));
    EXPECT_GE(lastFakeElapsedMs(), c.minElapsed);
    EXPECT_LT(lastFakeElapsedMs(), c.maxElapsed);
    settle();
    EXPECT_EQ(backend->count("*", "/logout"), c.requests);
    EXPECT_TRUE(test::waitUntil("the store cleared", [&] { return storeEmpty(); }));
  }
}

// Places a new sign-in between the two runs of a logout. The second run must notice that the
// stored session is no longer the one it set out to end.
TEST_F(AuthServiceTest, ALogoutNeverTouchesASessionSignedIntoDuringItsPause) {
  signIn();
  backend->fault("POST", "/logout", Fault::stalled());
  test::Background<void> logout(AuthService::logout());
  // The first run's request runs into its 8 s limit; the pause before the
  // next run follows.
  const std::int64_t start = clock_->monotonicMs();
  // 9,000 ms falls inside the pause: the request gave up at 8,000 ms, and the next run is due at
  // about 10,000 ms.
  test::stepFakeClockUntil(*clock_, [&] { return clock_->monotonicMs() - start >= 9000; });
  ASSERT_FALSE(logout.done());
  ASSERT_EQ(backend->count("POST", "/logout"), 1u);
  settle();  // the first run's store clearing

  // Stored only after the first run's clearing is done, so the checks below judge the second run
  // alone.
  auto fresh = storeTokensFor(kEmail);
  test::stepFakeClockUntil(*clock_, [&] { return logout.done(); });
  settle();
  // Still the one request from the first run, so the new session was not reported to the backend
  // as ended.
  EXPECT_EQ(backend->count("POST", "/logout"), 1u);
  EXPECT_EQ(read("Session"), fresh["session"].get<std::string>());
  EXPECT_EQ(read("refresh_token"), fresh["refresh_token"].get<std::string>());
}

// The current password goes into the Authorization header, the stored session into its own header,
// and the new password travels base64-encoded in the body.
TEST_F(AuthServiceTest, ChangePasswordSendsBothCredentialsAndTheEncodedNewPassword) {
  auto tokens = signIn();
  EXPECT_TRUE(go(AuthService::changePassword(kEmail, kPassword, "New-pass-2027")));
  ASSERT_EQ(backend->count("*", "/password"), 1u);
  auto req = *backend->last("*", "/password");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Authorization"), kDemoCredential);
  EXPECT_EQ(req.header("Session"), tokens["session"].get<std::string>());
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.body, R"({"new_password":"TmV3LXBhc3MtMjAyNw=="})");
  EXPECT_EQ(read("username"), kEmail);
  // The backend took it: the new password signs in, the old one not.
  clearStore();
  EXPECT_FALSE(go(AuthService::login(kEmail, kPassword)));
  EXPECT_TRUE(go(AuthService::login(kEmail, "New-pass-2027")));
}

// Separates an answer from a failure. A 401 or a false "success" is an answer and ends the call
// after one request, while a dropped connection or an unreadable body is tried up to three times.
TEST_F(AuthServiceTest, ChangePasswordRefusalsEndAtOnceAndFailuresAfterThreeAttempts) {
  // Wrong current password (401): false after one request; no session is
  // stored, so "Session" goes out empty.
  EXPECT_FALSE(go(AuthService::changePassword(kEmail, "wrong", "New-pass-2027")));
  EXPECT_EQ(backend->count("*", "/password"), 1u);
  EXPECT_EQ(backend->last("*", "/password")->header("Session"), "");
  EXPECT_TRUE(backend->last("*", "/password")->hasHeader("Session"));
  EXPECT_LT(lastFakeElapsedMs(), 2000);
  EXPECT_EQ(read("username"), kEmail);

  // 200 with "success" false: false as well, no further attempt.
  backend->clearLog();
  backend->on("POST", "/password", [](const RecordedRequest&) {
    return Reply::json(nlohmann::json{{"success", false}});
  });
  EXPECT_FALSE(go(AuthService::changePassword(kEmail, kPassword, "New-pass-2027")));
  EXPECT_EQ(backend->count("*", "/password"), 1u);

  // Three failures in a row: the third is raised after two 2 s pauses.
  backend->clearLog();
  // Removed so that the check after the failed attempts shows that changePassword stores the name
  // itself, even when it ends by raising.
  runSync(SecureStore::remove("username"));
  backend->fault("POST", "/password", Fault::dropped());
  EXPECT_THROW(go(AuthService::changePassword(kEmail, kPassword, "New-pass-2027")), ClientException);
  EXPECT_EQ(backend->count("*", "/password"), 3u);
  // Two pauses of 2,000 ms between three attempts make 4,000. Staying under 6,000 shows that no
  // pause follows the last one.
  EXPECT_GE(lastFakeElapsedMs(), 4000);
  EXPECT_LT(lastFakeElapsedMs(), 6000);
  EXPECT_EQ(read("username"), kEmail);

  // Two failures, then the backend answers: true on the third attempt.
  backend->clearFaults();
  backend->clearLog();
  // The fault answers the first two requests and is then used up, so the third reaches the route
  // set below.
  backend->fault("POST", "/password", Fault::malformedBody().forTimes(2));
  backend->on("POST", "/password", [](const RecordedRequest&) {
    return Reply::json(nlohmann::json{{"success", true}});
  });
  EXPECT_TRUE(go(AuthService::changePassword(kEmail, kPassword, "New-pass-2027")));
  EXPECT_EQ(backend->count("*", "/password"), 3u);
}

TEST_F(AuthServiceTest, VersionCheck) {
  struct Case {
    const char* name;
    std::function<Reply()> reply;
    std::optional<bool> gives;  // none: raises and logs
  };
  // A reply that can be read gives true or false: a 503 means false even with a version in it, and
  // so does an empty version. A body without the field or one that cannot be parsed raises
  // instead.
  const std::vector<Case> cases = {
      {"version given",
       [] {
         return Reply::json(nlohmann::json{{"version", "1.4.2"}});
       },
       true},
      {"service unavailable",
       [] {
         return Reply::json(nlohmann::json{{"version", "1.4.2"}}, 503);
       },
       false},
      {"empty version",
       [] {
         return Reply::json(nlohmann::json{{"version", ""}});
       },
       false},
      {"no version",
       [] {
         return Reply::json(nlohmann::json{{"success", true}});
       },
       std::nullopt},
      {"not JSON", [] { return Reply::text("<html>maintenance</html>"); }, std::nullopt},
      {"nested far too deep",
       [] { return Reply::text(R"({"version": )" + test::nestedJson(test::kVeryDeep) + "}", 200, "application/json"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The route stays registered after this round of the loop, so it holds its own copy of the
    // function.
    auto reply = c.reply;
    backend->on("GET", "/version", [reply](const RecordedRequest&) { return reply(); });
    // A new capture for each case, so that the error line of one that raised cannot count for the
    // next.
    LogCapture log;
    if (c.gives) {
      EXPECT_EQ(go(AuthService::checkVersion()), *c.gives);
      EXPECT_FALSE(log.contains("Version check error: "));
    } else {
      EXPECT_ANY_THROW(go(AuthService::checkVersion()));
      EXPECT_TRUE(log.contains("Version check error: "));
    }
  }
  EXPECT_EQ(backend->last("GET", "/version")->body, "");
}

// Takes one new account through its whole life. An empty result from createAccount means success,
// and a text carries the reason for a refusal.
TEST_F(AuthServiceTest, RegistrationVerificationAndReset) {
  const std::string email = "new.user@example.com";
  EXPECT_EQ(go(AuthService::createAccount(email, "Fresh-pass-1")), std::nullopt);
  auto reg = *backend->last("*", "/registration");
  EXPECT_EQ(reg.header("Content-Type"), "application/json");
  // base64("Fresh-pass-1")
  EXPECT_EQ(reg.body, R"({"email":"new.user@example.com","password":"RnJlc2gtcGFzcy0x"})");

  // Reads the code from the backend's own state, where a user would get it by message.
  auto code = fake::activationCodeFor(*backend, email);
  ASSERT_TRUE(code);
  ASSERT_EQ(code->size(), 6u);
  EXPECT_FALSE(go(AuthService::login(email, "Fresh-pass-1")));  // not activated yet
  // Needs a code that is wrong for certain. Should the real one happen to be all zeros, all ones
  // are sent instead.
  EXPECT_FALSE(go(AuthService::verifyRegistration(email, *code == "000000" ? "111111" : "000000")));
  EXPECT_TRUE(go(AuthService::verifyRegistration(email, *code)));
  EXPECT_EQ(backend->last("*", "/registration-verify")->body,
            R"({"email":"new.user@example.com","code":")" + *code + "\"}");
  EXPECT_TRUE(go(AuthService::login(email, "Fresh-pass-1")));

  // A refusal hands back the backend's text.
  auto refused = go(AuthService::createAccount(email, "Other-pass-2"));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("User already exists"), std::string::npos);

  EXPECT_TRUE(go(AuthService::ressetPassword(email)));
  EXPECT_EQ(backend->last("*", "/reset-pass")->body, R"({"email":"new.user@example.com"})");
  // An address without an account is refused with false and does not raise.
  EXPECT_FALSE(go(AuthService::ressetPassword("nobody@example.com")));
}

TEST_F(AuthServiceTest, AccountRequestsThatCannotReachTheBackend) {
  backend->faultAll(Fault::dropped());
  LogCapture log;
  // With no reply there is no text from the backend to hand back, so a fixed word takes its place.
  // It must not be empty, because that would mean success.
  EXPECT_EQ(go(AuthService::createAccount("a@example.com", "Secret-pass-9")), std::string("error"));
  EXPECT_FALSE(go(AuthService::verifyRegistration("a@example.com", "123456")));
  // Creating an account and verifying it log under the same prefix, one line each.
  EXPECT_EQ(log.count("account creation error: "), 2u);
  EXPECT_FALSE(go(AuthService::ressetPassword("a@example.com")));
  EXPECT_TRUE(log.contains("Reset password error: "));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("Secret-pass-9"), std::string::npos) << line;
}

}  // namespace
}  // namespace sv
