// The provider sign-in client against the fake backend over loopback: what
// goes on the wire, and which answers it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/google_auth.hpp"
#include "support/fake_backend_fixture.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using nlohmann::json;
using nlohmann::ordered_json;

std::vector<std::string> keysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class GoogleAuthClientTest : public test::FakeBackendTest {
 protected:
  void SetUp() override {
    FakeBackendTest::SetUp();
    fake::installSessionRoutes(*backend);
    fake::installProviderRoutes(*backend);
    backend->state().provider.enabled.insert("google");
  }

  GoogleAuthClient client(PopupAuthProvider provider = PopupAuthProvider::google) {
    return GoogleAuthClient(backend->baseUrl(), provider);
  }
  std::string failureOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const GoogleAuthException& e) {
      return e.code() + (e.statusCode() ? " " + std::to_string(*e.statusCode()) : "");
    }
    return "no failure";
  }
  ordered_json bodyOf(const RecordedRequest& r) { return ordered_json::parse(r.body); }
  void scriptStart(Reply reply) {
    backend->state().provider.startReplies.push_back([reply](const RecordedRequest&) { return reply; });
  }
  void scriptPoll(Reply reply) {
    backend->state().provider.pollReplies.push_back([reply](const RecordedRequest&) { return reply; });
  }
  GoogleAuthFlow startedFlow(bool legacy = false) {
    auto google = client();
    GoogleAuthFlow f = run(google.start("en"));
    f.legacy = legacy;
    return f;
  }
};

TEST_F(GoogleAuthClientTest, IsEnabledOnlyForExactlyTrue) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;
    bool enabled;
  } cases[] = {
      {"enabled", std::nullopt, true},
      {"enabled as text", Reply::json(json{{"enabled", "true"}}), false},
      {"disabled", Reply::json(json{{"enabled", false}}), false},
      {"refused", Reply::json(json{{"enabled", true}}, 503), false},
      {"not JSON", Reply::text("enabled"), false},
      {"too big", Reply::json(json{{"enabled", true}, {"pad", std::string(40000, 'x')}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->state().provider.configReplies.clear();
    if (c.reply)
      backend->state().provider.configReplies["google"] = [r = *c.reply](const RecordedRequest&) { return r; };
    auto google = client();
    EXPECT_EQ(run(google.isEnabled()), c.enabled);
  }
  backend->state().provider.configReplies.clear();
  backend->fault("GET", "/auth/google/config", Fault::dropped());
  auto google = client();
  EXPECT_FALSE(run(google.isEnabled()));
  auto req = backend->last("GET", "/auth/google/config");
  ASSERT_TRUE(req);
  EXPECT_FALSE(req->hasHeader("Authorization"));
}

TEST_F(GoogleAuthClientTest, StartSendsTheChallengeAndKeepsTheVerifier) {
  auto google = client();
  GoogleAuthFlow flow = run(google.start("pl"));
  auto req = backend->last("POST", "/auth/google/start");
  ASSERT_TRUE(req);
  EXPECT_FALSE(req->hasHeader("Authorization"));
  EXPECT_EQ(req->header("Content-Type"), "application/json");
  const ordered_json body = bodyOf(*req);
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"code_challenge", "session_service", "locale", "link_account"}));
  EXPECT_EQ(body["code_challenge"], GoogleAuthClient::challengeFor(flow.codeVerifier));
  EXPECT_EQ(body["session_service"], "linux");
  EXPECT_EQ(body["locale"], "pl");
  EXPECT_EQ(body["link_account"], false);
  EXPECT_EQ(req->body.find(flow.codeVerifier), std::string::npos);
  EXPECT_FALSE(flow.legacy);
  EXPECT_EQ(flow.expiresInMs, 600'000);
  EXPECT_EQ(flow.intervalMs, 2'000);

  // Other providers send no "link_account".
  backend->state().provider.enabled.insert("github");
  auto github = client(PopupAuthProvider::github);
  run(github.start("en"));
  EXPECT_EQ(keysOf(bodyOf(*backend->last("POST", "/auth/github/start"))),
            (std::vector<std::string>{"code_challenge", "session_service", "locale"}));
}

TEST_F(GoogleAuthClientTest, StartRefusesAnAnswerThatBreaksAnyCheck) {
  const std::string page = "https://accounts.google.com/o/oauth2/v2/auth";
  const ordered_json good = {
      {"flow_id", "f1"}, {"authorization_url", page + "?state=x"}, {"expires_in", 600}, {"interval", 10}};
  auto with = [&](const char* key, json value) {
    ordered_json a = good;
    a[key] = std::move(value);
    return a;
  };
  struct Case {
    const char* name;
    ordered_json answer;
    // A NUL is refused as the answer is decoded, with its status.
    const char* failure = "invalid_response";
  } cases[] = {
      {"trailing slash on the path", with("authorization_url", page + "/")},
      {"other host", with("authorization_url", "https://accounts.google.com.evil.test/o/oauth2/v2/auth")},
      {"host in other case", with("authorization_url", "https://Accounts.Google.com/o/oauth2/v2/auth")},
      {"user information", with("authorization_url", "https://me@accounts.google.com/o/oauth2/v2/auth")},
      {"port 8443", with("authorization_url", "https://accounts.google.com:8443/o/oauth2/v2/auth")},
      {"fragment", with("authorization_url", page + "#x")},
      {"plain http", with("authorization_url", "http://accounts.google.com/o/oauth2/v2/auth")},
      {"interval 1", with("interval", 1)},
      {"interval 11", with("interval", 11)},
      {"interval as text", with("interval", "5")},
      {"expires_in 0", with("expires_in", 0)},
      {"expires_in 601", with("expires_in", 601)},
      {"flow_id of 257 characters", with("flow_id", std::string(257, 'f'))},
      {"empty flow_id", with("flow_id", "")},
      // A NUL cuts nothing short: the whole text is judged.
      {"NUL in flow_id", with("flow_id", std::string("f\0", 2) + std::string(300, 'f')), "invalid_response 200"},
      {"NUL in the authorization address", with("authorization_url", page + std::string("\0", 1) + ".evil.test/"),
       "invalid_response 200"},
      {"NUL in the authorization address's query", with("authorization_url", page + "?state=" + std::string("\0", 1)),
       "invalid_response 200"},
      // The query reaches the browser as written: only what an address may
      // carry there, escapes complete.
      {"quote in the query", with("authorization_url", page + "?state=\"x")},
      {"angle brackets in the query", with("authorization_url", page + "?state=<script>")},
      {"braces in the query", with("authorization_url", page + "?state={x}")},
      {"square brackets in the query", with("authorization_url", page + "?scope[]=x")},
      {"blank in the query", with("authorization_url", page + "?scope=openid email")},
      {"pipe and backslash in the query", with("authorization_url", page + "?a=b|c\\d")},
      {"letter beyond ASCII in the query", with("authorization_url", page + "?hl=\xc5\x82")},
      {"control byte in the query", with("authorization_url", page + "?a=\n")},
      {"escape of one digit at the end", with("authorization_url", page + "?a=%4")},
      {"escape of no hex digits", with("authorization_url", page + "?a=%zz")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptStart(Reply::json(c.answer));
    auto google = client();
    EXPECT_EQ(failureOf([&] { run(google.start("en")); }), c.failure);
  }
  // The same answer within every limit passes, its query and port 443 kept,
  // with every character a query may hold.
  const std::string query =
      "?client_id=a.B-c_d~9&scope=openid%20email%2Fx&redirect_uri=https://x.test/cb?y=1:2@3!$'()*+,;=";
  scriptStart(Reply::json(with("authorization_url", "https://accounts.google.com:443/o/oauth2/v2/auth" + query)));
  auto google = client();
  GoogleAuthFlow flow = run(google.start("en"));
  EXPECT_EQ(flow.authorizationUrl, "https://accounts.google.com:443/o/oauth2/v2/auth" + query);
  EXPECT_EQ(flow.flowId, "f1");
  EXPECT_EQ(flow.intervalMs, 10'000);
}

TEST_F(GoogleAuthClientTest, AnOlderBackendGetsOneStartWithoutLinkAccount) {
  const Reply invalid = Reply::json(json{{"error", {{"code", "invalid"}}}}, 400);
  scriptStart(invalid);
  auto google = client();
  GoogleAuthFlow flow = run(google.start("en"));
  EXPECT_TRUE(flow.legacy);
  auto starts = backend->requestsTo("POST", "/auth/google/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(bodyOf(starts[0]).contains("link_account"));
  EXPECT_EQ(keysOf(bodyOf(starts[1])), (std::vector<std::string>{"code_challenge", "session_service", "locale"}));
  EXPECT_EQ(bodyOf(starts[0])["code_challenge"], bodyOf(starts[1])["code_challenge"]);

  struct Case {
    const char* name;
    std::vector<Reply> replies;
    PopupAuthProvider provider;
    std::string failure;
    std::size_t requests;
  } cases[] = {
      {"second refusal is raised", {invalid, invalid}, PopupAuthProvider::google, "invalid 400", 2},
      {"another status",
       {Reply::json(json{{"error", {{"code", "invalid"}}}}, 409)},
       PopupAuthProvider::google,
       "invalid 409",
       1},
      {"another code",
       {Reply::json(json{{"error", {{"code", "google_login_rate_limited"}}}}, 400)},
       PopupAuthProvider::google,
       "rate_limited 400",
       1},
      {"no code", {Reply::json(json{{"error", "invalid"}}, 400)}, PopupAuthProvider::google, "unavailable 400", 1},
      {"another provider", {invalid}, PopupAuthProvider::github, "invalid 400", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearLog();
    for (const auto& r : c.replies) scriptStart(r);
    auto other = client(c.provider);
    EXPECT_EQ(failureOf([&] { run(other.start("en")); }), c.failure);
    EXPECT_EQ(backend->count("POST", "/auth/{p}/start"), c.requests);
    backend->state().provider.startReplies.clear();
  }
}

TEST_F(GoogleAuthClientTest, PollSendsItsKeysInOrderAndChecksArgumentsFirst) {
  GoogleAuthFlow flow = startedFlow();
  struct Case {
    const char* name;
    bool legacy;
    GoogleAuthPollArgs args;
    std::vector<std::string> keys;
  } cases[] = {
      {"plain", false, {}, {"flow_id", "code_verifier", "passwordless"}},
      {"everything",
       false,
       {"code-code-code-code-code", "c@d.co", "123456", std::nullopt, true, true},
       {"flow_id", "code_verifier", "completion_code", "passwordless", "send_code", "accept_terms", "email_code",
        "contact_email"}},
      {"legacy with a password",
       true,
       {"code-code-code-code-code", std::nullopt, std::nullopt, "pw", false, true},
       {"flow_id", "code_verifier", "completion_code", "password", "accept_terms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptPoll(Reply::json(json{{"status", "pending"}}));
    GoogleAuthFlow f = flow;
    f.legacy = c.legacy;
    auto google = client();
    EXPECT_EQ(run(google.poll(f, c.args)).status, GoogleAuthStatus::pending);
    auto req = backend->last("POST", "/auth/google/poll");
    ASSERT_TRUE(req);
    EXPECT_FALSE(req->hasHeader("Authorization"));
    const ordered_json body = bodyOf(*req);
    EXPECT_EQ(keysOf(body), c.keys);
    EXPECT_EQ(body["code_verifier"], flow.codeVerifier);
  }

  struct Refused {
    const char* name;
    bool legacy;
    GoogleAuthPollArgs args;
  } refused[] = {
      {"password outside a legacy flow", false, {std::nullopt, std::nullopt, std::nullopt, "pw", false, false}},
      {"legacy with a contact e-mail", true, {std::nullopt, "c@d.co", std::nullopt, std::nullopt, false, false}},
      {"legacy with an e-mail code", true, {std::nullopt, std::nullopt, "123456", std::nullopt, false, false}},
      {"legacy with a send request", true, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, false}},
  };
  backend->clearLog();
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    GoogleAuthFlow f = flow;
    f.legacy = r.legacy;
    auto google = client();
    EXPECT_EQ(failureOf([&] { run(google.poll(f, r.args)); }), "invalid_request");
  }
  EXPECT_EQ(backend->count("POST", "/auth/google/poll"), 0u);
}

TEST_F(GoogleAuthClientTest, PollReadsRefusalsAndFailures) {
  GoogleAuthFlow flow = startedFlow();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string outcome;
  } cases[] = {
      {"failed with 409 is a result",
       [&] {
         scriptPoll(Reply::json(json{{"status", "failed"}, {"error", {{"code", "google_login_flow_expired"}}}}, 409));
       },
       "failed flow_expired"},
      {"409 without a failed status",
       [&] {
         scriptPoll(Reply::json(json{{"error", {{"code", "google_login_flow_expired"}}}}, 409));
       },
       "flow_expired 409"},
      {"409 without a code",
       [&] {
         scriptPoll(Reply::json(json{{"status", "pending"}}, 409));
       },
       "unavailable 409"},
      {"no connection", [&] { backend->fault("POST", "/auth/google/poll", Fault::dropped().forTimes(1)); },
       "connection_failed"},
      {"an answer breaking a check",
       [&] {
         scriptPoll(Reply::json(json{{"status", "linked"}}));
       },
       "invalid_response"},
      {"32769 bytes",
       [&] {
         std::string body = "{\"status\":\"pending\",\"p\":\"\"}";
         body.insert(body.size() - 2, 32769 - body.size(), 'x');
         scriptPoll(Reply::bytes(body, "application/json"));
       },
       "invalid_response 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto google = client();
    std::string outcome;
    try {
      GoogleAuthResult r = run(google.poll(flow, {}));
      outcome = r.status == GoogleAuthStatus::failed ? "failed " + r.errorCode.value_or("") : toString(r.status);
    } catch (const GoogleAuthException& e) {
      outcome = e.code() + (e.statusCode() ? " " + std::to_string(*e.statusCode()) : "");
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(GoogleAuthClientTest, ACompleteAnswerCarriesTheSessionAndAUtf8Email) {
  GoogleAuthFlow flow = startedFlow();
  auto complete = fake::providerCompleteAnswer(*backend, "zo\xC5\xBC\x61@example.com", true);
  scriptPoll(Reply::bytes(complete.dump(), "application/json"));
  auto google = client();
  GoogleAuthResult result = run(google.poll(flow, {"code-code-code-code-code"}));
  EXPECT_EQ(result.status, GoogleAuthStatus::complete);
  EXPECT_EQ(result.email, "zo\xC5\xBC\x61@example.com");
  EXPECT_TRUE(result.isNewUser);
  ASSERT_TRUE(result.sessionAnswer);
  EXPECT_EQ((*result.sessionAnswer)["session"], complete["session"]);
}

}  // namespace
}  // namespace sv
