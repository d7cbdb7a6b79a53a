// Messages to support against the fake backend, with the credentials in the
// real keyring: what goes on the wire, how replies become results, the
// renewal of an expired token and the failures that reach the caller.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/storage.hpp"
#include "services/support_request_service.hpp"
#include "support/deep_json.hpp"
#include "support/fake_clock_run.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using nlohmann::json;

constexpr const char* kEmail = "anna@example.com";
// Never to be seen in the log.
constexpr const char* kSecretText = "my invoice 4711 is wrong";

// Runs the service against a fake backend that knows sessions, token renewal and the support
// route, under a fake clock so that time limits pass without waiting. Tests call signIn() first,
// change the keyring or the backend's answer if needed, then send() and look at the result, the
// requests recorded and the log.
class SupportRequestServiceTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    fake::installSessionRoutes(*backend);
    fake::installSupportRoutes(*backend);
    clock_ = &useFakeClock();
    // The service is optional so that it can be built here, once the base has set things up, and
    // not at all in a skipped test.
    service_.emplace(std::make_shared<ApiClient>());
  }
  void TearDown() override {
    // The service and its client go first, so that they do not outlive what the base takes down.
    service_.reset();
    KeyringSession::TearDown();
  }

  // Gives back the tokens as stored, so that a test can compare headers with them even after a
  // renewal has replaced the stored ones.
  json signIn() { return storeTokensFor(kEmail); }
  // Preparing and submitting are two runs, so the elapsed fake time a test reads afterwards is
  // that of the submit. The step only matters for tests that wait for a time limit.
  SupportRequestResult send(const std::string& text, std::int64_t stepMs = 10) {
    SupportRequestPayload payload = go(service_->prepareRequest(text));
    return go(service_->submit(payload), stepMs);
  }
  // The same reply goes to each later request, repeats included, until the route is installed
  // again.
  void answer(Reply reply) {
    backend->on("POST", "/email-support", [reply](const RecordedRequest&) { return reply; });
  }

  FakeClock* clock_ = nullptr;
  std::optional<SupportRequestService> service_;
};

// The scheme word is added unless the stored token already starts with "Bearer " in exactly that
// spelling. A lower-case "bearer " is taken as part of the token, which gives "Bearer bearer ...".
TEST_F(SupportRequestServiceTest, SendsTheTrimmedTextWithTheSchemeWordAndTheSession) {
  json tokens = signIn();
  const std::string token = tokens["access_token"], session = tokens["session"];
  struct Case {
    const char* name;
    std::string stored;    // the stored access token
    std::string expected;  // "Authorization" as sent
  };
  const std::vector<Case> cases = {
      {"bare token", token, "Bearer " + token},
      {"token with the scheme word", "Bearer " + token, "Bearer " + token},
      {"scheme word in lower case", "bearer " + token, "Bearer bearer " + token},
  };
  // A fixed answer, so that the result does not depend on whether the backend would accept the
  // header of the third case.
  answer(Reply::json(json{{"success", true}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearLog();
    put("access_token", c.stored);
    EXPECT_EQ(send("  123456789 \n"), (SupportRequestResult{true, 200, std::nullopt}));
    auto sent = backend->requestsTo("POST", "/email-support");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"message":"123456789"})");
    EXPECT_EQ(sent[0].header("Authorization"), c.expected);
    EXPECT_EQ(sent[0].header("Session"), session);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  }
  // Blanks only: an empty message, which the backend refuses.
  backend->clearLog();
  put("access_token", token);
  // Brings back the backend's own checks in place of the fixed answer above. The blank text is
  // trimmed to nothing and still sent, so the refusal is the backend's and not the service's.
  fake::installSupportRoutes(*backend);
  EXPECT_EQ(send(" \t\n "), (SupportRequestResult{false, 400, std::nullopt}));
  EXPECT_EQ(backend->last("POST", "/email-support")->body, R"({"message":""})");
}

// A send succeeds if the status is 2xx or the body says "success": true as a boolean. So 200 with
// false is a success, 503 with true is one too, and 409 with the text "true" is not. The message
// is passed on in either case, a number as text: 42 becomes "42".
TEST_F(SupportRequestServiceTest, RepliesBecomeResults) {
  signIn();
  struct Case {
    const char* name;
    Reply reply;
    SupportRequestResult expected;
    // The log names only the keys of the body, or its kind if it is no object, so that nothing a
    // user wrote gets there by way of an echoed reply.
    const char* logLine;  // none for a success
  };
  const std::vector<Case> cases = {
      {"200 without a body", Reply::empty(200), {true, 200, std::nullopt}, nullptr},
      {"201", Reply::json(json::object(), 201), {true, 201, std::nullopt}, nullptr},
      {"202 with success true", Reply::json(json{{"success", true}}, 202), {true, 202, std::nullopt}, nullptr},
      {"200 with success false", Reply::json(json{{"success", false}, {"message", "no"}}), {true, 200, "no"}, nullptr},
      {"400 with a message",
       Reply::json(json{{"message", "x"}}, 400),
       {false, 400, "x"},
       "Support request failed: status=400, body={message}"},
      {"a number as message",
       Reply::json(json{{"message", 42}}, 422),
       {false, 422, "42"},
       "Support request failed: status=422, body={message}"},
      {"success as text is no success",
       Reply::json(json{{"success", "true"}}, 409),
       {false, 409, std::nullopt},
       "Support request failed: status=409, body={success}"},
      {"500 without a body",
       Reply::empty(500),
       {false, 500, std::nullopt},
       "Support request failed: status=500, body=(null)"},
      {"500 with a list",
       Reply::text("[1, 2]", 500, "application/json"),
       {false, 500, std::nullopt},
       "Support request failed: status=500, body=(array)"},
      {"a JSON text holding an object",
       Reply::text(R"("{\"success\": true}")", 503, "application/json"),
       {true, 503, std::nullopt},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.reply);
    // Made anew for each case, so that the count of 1 below refers to this send alone.
    LogCapture log;
    EXPECT_EQ(send(kSecretText), c.expected);
    if (c.logLine)
      EXPECT_EQ(log.count(c.logLine), 1u);
    else
      EXPECT_FALSE(log.contains("Support request failed"));
    EXPECT_FALSE(log.contains(kSecretText));
  }
}

// Either credential missing stops the send before any request, and an empty value counts as
// missing. The caller gets a fixed result and no exception.
TEST_F(SupportRequestServiceTest, MissingCredentialsSendNothing) {
  json tokens = signIn();
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no access token", [] { runSync(SecureStore::remove("access_token")); }},
      {"empty access token", [] { put("access_token", ""); }},
      {"no session", [] { runSync(SecureStore::remove("Session")); }},
      {"empty session", [] { put("Session", ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts both credentials back, so that each case lacks just the one it takes away.
    runSync(Storage::setTokens(tokens));
    c.arrange();
    EXPECT_EQ(send("123456789 and more"), kMissingCredentialsResult);
  }
  EXPECT_EQ(backend->count("POST", "/email-support"), 0u);
}

TEST_F(SupportRequestServiceTest, AnExpiredTokenIsRenewedOnceAndTheRepeatKeepsTheSchemeWord) {
  struct Case {
    const char* name;
    bool storeWithScheme;
  };
  for (const Case& c : {Case{"bare token stored", false}, Case{"token stored with the scheme word", true}}) {
    SCOPED_TRACE(c.name);
    // Drops the entry left by the case before, so that tokens[0] below can only belong to this
    // sign-in.
    backend->state().tokens.clear();
    backend->clearLog();
    json old = signIn();
    if (c.storeWithScheme) put("access_token", "Bearer " + old["access_token"].get<std::string>());
    // The backend now sees the token as expired, while the keyring still holds it. The service
    // learns of it only from the refusal of its first request.
    for (auto& t : backend->state().tokens) t["access_expiration_time"] = 0;

    EXPECT_EQ(send("123456789 "), (SupportRequestResult{true, 200, std::nullopt}));
    EXPECT_EQ(backend->count("GET", "/refresh"), 1u);
    auto sent = backend->requestsTo("POST", "/email-support");
    ASSERT_EQ(sent.size(), 2u);
    // The renewal replaces the entry and does not add a second one, so the entry left is the new
    // token.
    ASSERT_EQ(backend->state().tokens.size(), 1u);
    const json fresh = backend->state().tokens[0];
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + old["access_token"].get<std::string>());
    EXPECT_EQ(sent[0].header("Session"), old["session"]);
    // The repeat must take both the token and the session from the renewal. The new token also
    // gets the scheme word exactly once, whichever way the old one was stored.
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + fresh["access_token"].get<std::string>());
    EXPECT_EQ(sent[1].header("Session"), fresh["session"]);
    EXPECT_EQ(sent[1].body, R"({"message":"123456789"})");
  }
}

// Every POST is refused here, though the renewal itself works. The service repeats once and then
// returns the second 401 as an ordinary result, so it cannot go round in a loop.
TEST_F(SupportRequestServiceTest, ASecondRefusalIsTheResult) {
  signIn();
  answer(Reply::json(json{{"success", false}}, 401));
  EXPECT_EQ(send("123456789 "), (SupportRequestResult{false, 401, std::nullopt}));
  EXPECT_EQ(backend->count("POST", "/email-support"), 2u);
  EXPECT_EQ(backend->count("GET", "/refresh"), 1u);
  auto sent = backend->requestsTo("POST", "/email-support");
  // Read after the send, so this is the renewed token: it was stored as well as used for the
  // repeat.
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + *stored("access_token"));
}

// Without a usable answer there is no result to return, so the send throws, and the type tells the
// causes apart: a dropped connection, an unreadable body or a time limit.
TEST_F(SupportRequestServiceTest, DropsStallsAndUnreadableRepliesReachTheCaller) {
  signIn();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<bool(const std::exception_ptr&)> expected;
    std::int64_t minMs, maxMs;  // fake time the send took
  };
  // The sample exception only lends its type. Its text, kind or limit is not compared, and a type
  // derived from it would match too.
  auto is = [](auto probe) {
    return [probe](const std::exception_ptr& e) {
      try {
        std::rethrow_exception(e);
      } catch (const decltype(probe)&) {
        return true;
      } catch (...) {
        return false;
      }
    };
  };
  const std::vector<Case> cases = {
      {"connection dropped", [&] { backend->fault("POST", "/email-support", Fault::dropped()); },
       is(ApiRequestError(ApiRequestErrorKind::unknown, "")), 0, 2000},
      {"reply not JSON", [&] { backend->fault("POST", "/email-support", Fault::malformedBody()); },
       is(FormatException("")), 0, 2000},
      {"reply nested far too deep",
       [&] {
         answer(Reply::text(R"({"success": true, "x": )" + test::nestedJson(test::kVeryDeep) + "}", 200,
                            "application/json"));
       },
       is(FormatException("")), 0, 2000},
      {"no answer", [&] { backend->fault("POST", "/email-support", Fault::stalled()); }, is(TimeoutException(0)),
       SupportRequestService::kSendTimeoutMs, SupportRequestService::kSendTimeoutMs + 500},
      // The limit is the send's, the renewal included: the refresh is
      // answered, the repeated request never is.
      {"repeat after the renewal never answered",
       [&] {
         for (auto& t : backend->state().tokens) t["access_expiration_time"] = 0;
         // Refuses the first request and arms the stall from inside the handler, so that the fault
         // hits the repeat and not the request now being answered.
         backend->on("POST", "/email-support", [this](const RecordedRequest&) {
           // The first is refused, and what follows never gets an answer.
           backend->fault("POST", "/email-support", Fault::stalled());
           return Reply::json(json{{"success", false}}, 401);
         });
       },
       is(TimeoutException(0)), SupportRequestService::kSendTimeoutMs, SupportRequestService::kSendTimeoutMs + 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearFaults();
    // Some cases replace the route and not just set a fault, so both are put back before the next
    // case.
    fake::installSupportRoutes(*backend);
    c.arrange();
    LogCapture log;
    try {
      // Larger steps reach the time limit in fewer rounds. The 500 ms allowed beyond the limit are
      // then five steps.
      send(kSecretText, 100);
      ADD_FAILURE() << "the send did not fail";
    } catch (...) {
      EXPECT_TRUE(c.expected(std::current_exception()));
    }
    EXPECT_GE(test::lastFakeElapsedMs(), c.minMs);
    EXPECT_LT(test::lastFakeElapsedMs(), c.maxMs);
    EXPECT_FALSE(log.contains(kSecretText));
  }
}

}  // namespace
}  // namespace sv
