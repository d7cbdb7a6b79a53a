// The REST client and the shared token refresh against the fake backend over
// loopback, with the real keyring behind Storage.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "keyring_session.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/api_client.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"
#include "support/deep_json.hpp"
#include "support/fake_clock_run.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using Items = std::vector<std::pair<std::string, std::string>>;

// Fixture for the client tests. It adds the session routes, a protected probe route and a new
// client to the keyring session. The client sits in an optional because it may be built only once
// the base set-up has succeeded and must be gone before the base tear-down.
class ApiClientTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    // A skip in the base set-up only returns from that function, so this override has to check for
    // it and stop before it uses the backend.
    if (IsSkipped()) return;
    fake::installSessionRoutes(*backend);
    // A protected endpoint: 200 for live credentials, 401 otherwise.
    backend->on("*", "/probe", [this](const RecordedRequest& req) {
      // The check reads the backend's state at the moment of the request. Changing the token
      // records is therefore enough to turn this route from 200 to 401, with no need to register
      // it again.
      if (!fake::validCredentials(*backend, req)) return Reply::json(nlohmann::json{{"success", false}}, 401);
      return Reply::json(nlohmann::json{{"success", true}, {"method", req.method}});
    });
    client.emplace();
  }
  void TearDown() override {
    // Reverse order of SetUp: the client goes first, while what it was built on still exists.
    client.reset();
    KeyringSession::TearDown();
  }

  // Signs in with tokens the backend knows and stores them.
  nlohmann::json signIn() { return storeTokensFor("anna@example.com"); }
  // Ages the tokens in the backend's records only. The store keeps its values, so the client goes
  // on sending them and learns of the expiry from a 401, while the record stays known and a
  // refresh can still succeed.
  void expireAccessTokens() {
    for (auto& t : backend->state().tokens) t["access_expiration_time"] = 0;
  }
  // Lists the keys in the same order as credentialsOf, since the two vectors are compared element
  // by element. An absent key becomes a marker text, so it shows up as a readable difference
  // instead of ending the test.
  Items storedCredentials() {
    Items out;
    for (const char* key : {"Session", "access_token", "refresh_token"})
      out.emplace_back(key, stored(key).value_or("<none>"));
    return out;
  }
  // The three values must be JSON strings, because they are converted to std::string here. A
  // record lacking one of them would raise instead of comparing unequal.
  static Items credentialsOf(const nlohmann::json& tokens) {
    return {{"Session", tokens["session"]},
            {"access_token", tokens["access_token"]},
            {"refresh_token", tokens["refresh_token"]}};
  }

  std::optional<ApiClient> client;
};

// Starts many requests with the same expired tokens and then counts what reached the backend. With
// 3 callers that must be 6 probes and 1 refresh, with 50 callers 100 probes and still 1 refresh.
TEST_F(ApiClientTest, ParallelUnauthorizedRequestsShareOneRefreshAndRetryOnceEach) {
  for (int parallel : {3, 50}) {
    SCOPED_TRACE(parallel);
    // The second round runs on the same backend. Without clearing the records and the log, the
    // counts of one refresh and one token set below would include the first round.
    backend->state().tokens.clear();
    backend->clearLog();
    // Keeps a copy of the first token set, because the refresh replaces the backend's record and
    // the old values are needed to tell the first requests from the retries.
    auto old = signIn();
    expireAccessTokens();

    std::vector<std::unique_ptr<test::Background<ApiResponse>>> calls;
    // All calls are created before the main loop is pumped below, so that they overlap and meet
    // the expiry together. The pointers let the vector grow without moving a running call.
    for (int i = 0; i < parallel; ++i)
      calls.push_back(std::make_unique<test::Background<ApiResponse>>(client->get("/probe")));
    // Fatal on purpose: take() below is meant for finished calls only.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          for (auto& c : calls)
            if (!c->done()) return false;
          return true;
        },
        60000));
    for (auto& c : calls) EXPECT_EQ(c->take().statusCode, 200);

    EXPECT_EQ(backend->count("GET", "/refresh"), 1u);
    ASSERT_EQ(backend->state().tokens.size(), 1u);
    // The size was asserted just above, so the index is valid. This copy is what the retries and
    // the store are compared with.
    const auto fresh = backend->state().tokens[0];
    EXPECT_NE(fresh["session"], old["session"]);
    EXPECT_EQ(storedCredentials(), credentialsOf(fresh));

    // Each caller: one rejected request with the old tokens, one retry with the new.
    auto probes = backend->requestsTo("GET", "/probe");
    ASSERT_EQ(probes.size(), std::size_t(2 * parallel));
    // A request counts only when both headers come from the same token set. One that mixed an old
    // Authorization with a new Session would land in neither count and make the sums fall short.
    std::size_t withOld = 0, withNew = 0;
    for (const auto& p : probes) {
      if (p.header("Authorization") == old["access_token"] && p.header("Session") == old["session"]) ++withOld;
      if (p.header("Authorization") == fresh["access_token"] && p.header("Session") == fresh["session"]) ++withNew;
    }
    EXPECT_EQ(withOld, std::size_t(parallel));
    EXPECT_EQ(withNew, std::size_t(parallel));
    // The refresh went out with the refresh token, no scheme word.
    auto refresh = backend->last("GET", "/refresh");
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->header("Authorization"), old["refresh_token"]);
    EXPECT_EQ(refresh->header("Session"), old["session"]);
  }
}

// Each case runs the refresh twice, first directly and then through a rejected client request. The
// direct call must leave the store alone; only the client clears it, and only when the refresh
// gave false. A refresh that raised says nothing final about the session, so the tokens stay.
TEST_F(ApiClientTest, FailedRefreshesTheirResultsAndWhatTheStoreKeeps) {
  struct Case {
    const char* name;
    std::function<void(fake::FakeBackend&)> arrange;
    std::optional<bool> refreshGives;  // none: it raises
    const char* raises;                // a piece of the failure text
    // Describes the store after the client's request, not after the direct refresh, which leaves
    // the old tokens in place in every case.
    bool storeCleared;
  };
  const std::vector<Case> cases = {
      {"refresh token unknown (401)", [](fake::FakeBackend& b) { b.state().tokens.clear(); }, false, "", true},
      {"success false",
       [](fake::FakeBackend& b) {
         // Replaces the route that installSessionRoutes registered, and the replacement outlasts
         // this case.
         b.on("GET", "/refresh", [](const RecordedRequest&) {
           return Reply::json(nlohmann::json{{"success", false}});
         });
       },
       false, "", true},
      {"server error", [](fake::FakeBackend& b) { b.fault("GET", "/refresh", Fault::withStatus(500)); }, std::nullopt,
       "Session refresh failed with status 500", false},
      {"empty refresh token",
       [](fake::FakeBackend& b) {
         // Two good tokens and an empty one: the set must be refused as a whole, so the new
         // session and access token may not reach the store either.
         b.on("GET", "/refresh", [](const RecordedRequest&) {
           return Reply::json(
               nlohmann::json{{"success", true}, {"session", "s2"}, {"access_token", "a2"}, {"refresh_token", ""}});
         });
       },
       std::nullopt, "Session refresh returned incomplete tokens", false},
      {"body not JSON", [](fake::FakeBackend& b) { b.fault("GET", "/refresh", Fault::malformedBody()); }, std::nullopt,
       "not JSON", false},
      {"a token nested far too deep",
       [](fake::FakeBackend& b) {
         b.on("GET", "/refresh", [](const RecordedRequest&) {
           return Reply::text(R"({"success": true, "session": )" + test::nestedJson(test::kVeryDeep) + "}", 200,
                              "application/json");
         });
       },
       std::nullopt, "not JSON", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearStore();
    backend->clearFaults();
    backend->clearLog();
    backend->state().tokens.clear();
    // Clearing the faults does not bring back a route that an earlier case replaced, so the
    // session routes are registered again for each case.
    fake::installSessionRoutes(*backend);
    auto old = signIn();
    expireAccessTokens();
    // Two values that are not credentials. When the client clears the store, the language survives
    // and the view does not, which the comparison with the full store content shows.
    put("language", "pl");
    put("view", "1");
    // Has to follow the sign-in: the first case empties the backend's token records, and a later
    // sign-in would fill them again.
    c.arrange(*backend);

    // The refresh itself, with neither rejected token given: always asks.
    if (c.refreshGives) {
      EXPECT_EQ(runSync(SessionRefresh::shared().refresh()), *c.refreshGives);
    } else {
      try {
        runSync(SessionRefresh::shared().refresh());
        ADD_FAILURE() << "the refresh did not raise";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.raises), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(backend->count("GET", "/refresh"), 1u);
    EXPECT_EQ(storedCredentials(), credentialsOf(old)) << "the refresh alone never clears or half-stores";

    // Through the client: the caller gets the first 401 and nothing is retried.
    auto reply = runSync(client->get("/probe"));
    EXPECT_EQ(reply.statusCode, 401);
    // The log was not cleared in between, so this is the direct refresh plus the one set off by
    // the client's 401. The single probe shows that no retry followed.
    EXPECT_EQ(backend->count("GET", "/refresh"), 2u);
    EXPECT_EQ(backend->count("GET", "/probe"), 1u);
    if (c.storeCleared)
      EXPECT_EQ(runSync(SecureStore::readAll()), (Items{{"language", "pl"}}));
    else
      EXPECT_EQ(storedCredentials(), credentialsOf(old));
  }
}

// The keyring is a round trip away, and every request needs two of its
// values.
TEST_F(ApiClientTest, ARequestReadsItsCredentialsInOneStoreCall) {
  signIn();
  // The sign-in writes to the store as well, so the record of calls is emptied after it and holds
  // only what the request causes.
  store().forgetCalls();
  EXPECT_EQ(run(client->get("/probe")).statusCode, 200);
  EXPECT_EQ(store().calls(), std::vector<std::string>{"readMany"});
}

// The renewal compares and sends three stored tokens and checks the three
// it stored: each side is one call to the store, not one a key.
TEST_F(ApiClientTest, ARefreshReadsTheStoredTokensInOneCallAndTheRotatedOnesBackInOne) {
  signIn();
  expireAccessTokens();
  store().forgetCalls();
  EXPECT_TRUE(runSync(SessionRefresh::shared().refresh()));
  // The exact list in its order: the first readMany fetches the tokens to send, and the last one
  // comes after the writes and checks what was stored. An additional read per key anywhere would
  // break the match.
  EXPECT_EQ(store().calls(),
            (std::vector<std::string>{"readMany", "write", "write", "write", "write", "read", "readMany"}));
  EXPECT_EQ(storedCredentials(), credentialsOf(backend->state().tokens.at(0)));
}

TEST_F(ApiClientTest, RetryAnswered401IsHandedOnWithoutSecondRefresh) {
  auto old = signIn();
  // This route refuses whatever tokens it gets, so the refresh succeeds and the retry still fails.
  // The path is 401, refresh, retry, 401, and the second 401 must end it, or the client would
  // refresh without end.
  backend->on("GET", "/always-401", [](const RecordedRequest&) {
    return Reply::json(nlohmann::json{{"success", false}}, 401);
  });
  auto reply = runSync(client->get("/always-401"));
  EXPECT_EQ(reply.statusCode, 401);
  EXPECT_EQ(reply.data(), (nlohmann::json{{"success", false}}));
  EXPECT_EQ(backend->count("GET", "/refresh"), 1u);
  auto calls = backend->requestsTo("GET", "/always-401");
  ASSERT_EQ(calls.size(), 2u);
  // The second recorded call is the retry. It must carry the rotated token, which shows that the
  // headers are built anew and not copied from the first attempt.
  EXPECT_EQ(calls[1].header("Authorization"), backend->state().tokens[0]["access_token"]);
  EXPECT_NE(calls[1].header("Authorization"), old["access_token"]);
  EXPECT_EQ(storedCredentials(), credentialsOf(backend->state().tokens[0])) << "new tokens stay stored";
}

// Sends the same body with different options and checks the headers as the backend received them.
// The reply does not matter here, only the recorded request.
TEST_F(ApiClientTest, HeadersTheRequestHookAttaches) {
  auto tokens = signIn();
  const std::string session = tokens["session"], access = tokens["access_token"];
  struct Case {
    const char* name;
    ApiOptions options;
    std::string authorization;  // "" when absent
    std::string session;
  };
  // These switches travel in the extras of the options, apart from the headers, so they can steer
  // the hook without being sent.
  ApiOptions skip;
  skip.extra["skipAuth"] = true;
  // Pins the session that is really stored. With any other value the request would be cancelled
  // before sending, and there would be no headers to look at.
  ApiOptions fixedWithOwn = ApiClient::withAuthorization("caller-token");
  fixedWithOwn.extra["fixedSession"] = session;
  ApiOptions ownSession;
  ownSession.headers = {{"Session", "caller-session"}};
  const std::vector<Case> cases = {
      {"stored credentials", {}, access, session},
      {"withAuthorization kept, stored Session added", ApiClient::withAuthorization("caller-token"), "caller-token",
       session},
      {"a given Session kept", ownSession, access, "caller-session"},
      {"skipAuth: content type only", skip, "", ""},
      {"fixedSession replaces a given Authorization", fixedWithOwn, access, session},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearLog();
    runSync(client->post("/echo", nlohmann::json{{"a", 1}}, c.options));
    auto req = backend->last("POST", "/echo");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->header("Authorization"), c.authorization);
    // header() gives an empty text for an absent header too, so the presence is checked separately
    // to tell a missing Authorization from one sent empty.
    EXPECT_EQ(req->hasHeader("Authorization"), !c.authorization.empty());
    EXPECT_EQ(req->header("Session"), c.session);
    EXPECT_EQ(req->header("Content-Type"), "application/json");
    EXPECT_EQ(req->json(), (nlohmann::json{{"a", 1}}));
    EXPECT_FALSE(req->hasHeader("skipAuth") || req->hasHeader("fixedSession")) << "extras are never sent";
  }
}

// Three stages on one sign-in: a pin that does not match at the start, one that stops matching
// through the client's own refresh, and one that stops matching while the request is under way.
TEST_F(ApiClientTest, FixedSessionRules) {
  auto old = signIn();

  // Another session is stored: cancelled, nothing sent.
  ApiOptions stale;
  stale.extra["fixedSession"] = "some-other-session";
  try {
    runSync(client->get("/probe", stale));
    ADD_FAILURE() << "no cancellation";
  } catch (const ApiRequestError& e) {
    EXPECT_EQ(e.kind(), ApiRequestErrorKind::cancel);
  }
  EXPECT_EQ(backend->count("GET", "/probe"), 0u);

  // Its own session, rejected: the refresh rotates the session, so the retry
  // no longer belongs to the stored one and the first 401 comes back.
  expireAccessTokens();
  ApiOptions own;
  own.extra["fixedSession"] = old["session"];
  auto reply = runSync(client->get("/probe", own));
  EXPECT_EQ(reply.statusCode, 401);
  EXPECT_EQ(backend->count("GET", "/refresh"), 1u);
  // The log still runs from the first stage, whose cancelled request left no entry. One probe in
  // total therefore means one attempt and no retry.
  EXPECT_EQ(backend->count("GET", "/probe"), 1u);
  EXPECT_EQ(storedCredentials(), credentialsOf(backend->state().tokens[0])) << "the new tokens are kept";

  // Another session is stored while the request is on its way: its 401 is
  // handed on with no refresh, and the store is left to the new session.
  backend->clearLog();
  // Ages the rotated tokens as well, because the probe has to be refused again for this stage.
  expireAccessTokens();
  // The refresh above changed the session, so the value to pin is read from the store; the one
  // from the sign-in would be cancelled at once.
  const std::string current = *stored("Session");
  ApiOptions pinned;
  pinned.extra["fixedSession"] = current;
  // Holds back one answer, which leaves time to change the stored session before the 401 arrives.
  backend->fault("GET", "/probe", Fault::delayed(300).forTimes(1));
  test::Background<ApiResponse> call(client->get("/probe", pinned));
  // The switch has to wait until the backend has seen the request. Done earlier, it would make the
  // pin fail before sending, as in the first stage.
  ASSERT_TRUE(test::pumpUntil([&] { return backend->count("GET", "/probe") == 1; }));
  put("Session", "switched-meanwhile");
  ASSERT_TRUE(test::pumpUntil([&] { return call.done(); }));
  EXPECT_EQ(call.take().statusCode, 401);
  EXPECT_EQ(backend->count("GET", "/refresh"), 0u);
  EXPECT_EQ(stored("Session"), "switched-meanwhile");
  // The access token is still there, so the late 401 did not clear the store of the session that
  // took over.
  EXPECT_TRUE(stored("access_token").has_value());
}

TEST_F(ApiClientTest, AnotherHostGetsNoCredentialsAndNoRefresh) {
  signIn();
  // Same server, reached under another host name.
  const std::string elsewhere = "http://localhost:" + std::to_string(backend->port()) + "/probe";
  auto reply = runSync(client->get(elsewhere));
  // The 401 comes from the probe route itself, so the request did arrive and the missing headers
  // below are not the result of a failed connection.
  EXPECT_EQ(reply.statusCode, 401);
  auto req = backend->last("GET", "/probe");
  ASSERT_TRUE(req);
  EXPECT_FALSE(req->hasHeader("Authorization"));
  EXPECT_FALSE(req->hasHeader("Session"));
  EXPECT_EQ(req->header("Content-Type"), "application/json");
  EXPECT_EQ(backend->count("GET", "/refresh"), 0u);
  EXPECT_EQ(backend->count("GET", "/probe"), 1u);
}

// Calls the header hook directly and sends nothing, so the table may name ports and hosts where
// nobody answers. Scheme, host and port must all match before any credentials are attached.
TEST_F(ApiClientTest, CredentialsGoOnlyToTheBackendsSchemeHostAndPort) {
  auto tokens = signIn();
  const std::string port = std::to_string(backend->port());
  struct Case {
    std::string backendUrl;  // as configured
    std::string path;
    bool credentials;
  };
  // Case in the scheme does not matter, and a missing http port counts as 80, so a backend
  // configured without a port matches :80 but not :8080. Text before an @ is user information,
  // which makes the part after it the real host. A backend address that cannot be parsed gets no
  // credentials, even for a relative path.
  const std::vector<Case> cases = {
      {backend->baseUrl(), "/devices", true},
      {backend->baseUrl(), "HTTP://127.0.0.1:" + port + "/devices", true},
      {backend->baseUrl(), "http://127.0.0.1:" + std::to_string(backend->port() + 1) + "/devices", false},
      {backend->baseUrl(), "https://127.0.0.1:" + port + "/devices", false},
      {backend->baseUrl(), "http://localhost:" + port + "/devices", false},
      {backend->baseUrl(), "http://127.0.0.1:" + port + "@evil.test/devices", false},
      {backend->baseUrl(), "http://127.0.0.1:" + port + ";evil.test/devices", false},
      {"http://127.0.0.1", "http://127.0.0.1:80/devices", true},
      {"http://127.0.0.1:80/", "http://127.0.0.1/devices", true},
      {"http://127.0.0.1", "http://127.0.0.1:8080/devices", false},
      {"not an address", "/devices", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backendUrl + " | " + c.path);
    // Set before the client is built, so the client meets the case's address whether it reads the
    // configuration on construction or per request.
    AppConfig::setForTesting(AppConfig{c.backendUrl, "0.8.46", "test", "prod"});
    ApiClient configured;
    ApiRequest request;
    request.path = c.path;
    ApiRequest sent = runSync(configured._attachSessionHeaders(request));
    // Both headers are tested against the same flag: they go out together or not at all.
    EXPECT_EQ(sent.header("Authorization").has_value(), c.credentials);
    EXPECT_EQ(sent.header("Session").has_value(), c.credentials);
    if (c.credentials) {
      EXPECT_EQ(sent.header("Session"), tokens["session"].get<std::string>());
    }
  }
  // The setting is static and would outlast the loop, leaving the last case's unusable address in
  // place.
  AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "prod"});
}

TEST_F(ApiClientTest, ARedirectIsHandedOnAndItsTargetGetsNoCredentials) {
  auto tokens = signIn();
  fake::FakeBackend elsewhere;  // the same host, another port
  elsewhere.on("*", "/devices", [](const RecordedRequest&) { return Reply::json(nlohmann::json{{"success", true}}); });
  backend->on("GET", "/devices",
              [&](const RecordedRequest&) { return Reply::redirect(elsewhere.baseUrl() + "/devices"); });
  // Credentials can come from the store or from the caller, and neither kind may follow the
  // redirect.
  for (const ApiOptions& options : {ApiOptions{}, ApiClient::withAuthorization(tokens["access_token"])}) {
    auto reply = runSync(client->get("/devices", options));
    EXPECT_EQ(reply.statusCode, 302);
    EXPECT_EQ(reply.headers["location"], elsewhere.baseUrl() + "/devices");
  }
  // One request for each set of options: the 302 is passed on as a plain reply and sets off no
  // further attempt.
  EXPECT_EQ(backend->count("GET", "/devices"), 2u);
  EXPECT_TRUE(elsewhere.requests().empty()) << "the credentials went along to another server";
}

TEST_F(ApiClientTest, StalledOversizedAndUndecodableRepliesFailByKind) {
  signIn();
  // From here on the time limits run on a clock that moves only when the test advances it, so the
  // ceiling is reached without real waiting and cannot strike during the large download.
  FakeClock& fake = useFakeClock();
  backend->fault("GET", "/stalled", Fault::stalled());
  // One megabyte above the 16 MB that the failure text names.
  backend->on("GET", "/huge", [](const RecordedRequest&) { return Reply::streamed(17 * 1024 * 1024); });
  // The byte E9 is é in ISO-8859-1. In UTF-8 it opens a three-byte sequence, but here a quote
  // follows, so decoding as UTF-8 must fail.
  backend->on("GET", "/latin",
              [](const RecordedRequest&) { return Reply::bytes("{\"mac\":\"00:11:22:33:44:5\xE9\"}", "text/plain"); });
  backend->on("GET", "/latin-declared", [](const RecordedRequest&) {
    return Reply::bytes("{\"name\":\"caf\xE9\"}", "application/json; charset=iso-8859-1");
  });
  ApiOptions skip;
  skip.extra["skipAuth"] = true;

  // No limit of its own: the ceiling ends it as a time-out, the kind the
  // pages send to the server-down page.
  test::Background<ApiResponse> stalled(client->get("/stalled", skip));
  // The request has to be at the backend before the clock moves; otherwise the ceiling might not
  // be running yet and the advance would miss it.
  ASSERT_TRUE(test::pumpUntil([&] { return backend->stalledCount() == 1; }));
  // Checks the limit to the millisecond: one short of it the call is still open, and the next one
  // ends it.
  fake.advance(kRequestCeilingMs - 1);
  EXPECT_FALSE(stalled.done());
  fake.advance(1);
  ASSERT_TRUE(test::pumpUntil([&] { return stalled.done(); }));
  EXPECT_THROW(stalled.take(), TimeoutException);

  test::Background<ApiResponse> huge(client->get("/huge", skip));
  ASSERT_TRUE(test::pumpUntil([&] { return huge.done(); }, 20000));
  try {
    huge.take();
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestError& e) {
    EXPECT_EQ(e.kind(), ApiRequestErrorKind::unknown);
    EXPECT_NE(std::string(e.what()).find("16 MB"), std::string::npos) << e.what();
  }

  // Without a charset a reply of the REST client is UTF-8, whatever its type.
  test::Background<ApiResponse> latin(client->get("/latin", skip));
  ASSERT_TRUE(test::pumpUntil([&] { return latin.done(); }));
  EXPECT_THROW(latin.take(), FormatException);
  test::Background<ApiResponse> declared(client->get("/latin-declared", skip));
  ASSERT_TRUE(test::pumpUntil([&] { return declared.done(); }));
  EXPECT_EQ(declared.take().data(), (nlohmann::json{{"name", "café"}}));
}

TEST_F(ApiClientTest, TheConnectLimitLeavesOutTheWaitForAFreeConnection) {
  signIn();
  FakeClock& fake = useFakeClock();
  backend->fault("GET", "/busy", Fault::stalled());
  backend->on("GET", "/free", [](const RecordedRequest&) { return Reply::text("free"); });
  // Every connection to the backend is held by a request that never ends.
  std::vector<std::unique_ptr<test::Background<HttpResponse>>> blockers;
  // Takes up every connection the client allows for one host, so the next request has to queue.
  for (int i = 0; i < kMaxConnectionsPerHost; ++i)
    blockers.push_back(std::make_unique<test::Background<HttpResponse>>(HttpClient::get(backend->baseUrl() + "/busy")));
  // Waits until all blockers are stalled at the backend. Before that a connection could still be
  // free, and the queued request would simply use it.
  ASSERT_TRUE(test::pumpUntil([&] { return backend->stalledCount() == std::size_t(kMaxConnectionsPerHost); }));

  ApiOptions skip;
  skip.extra["skipAuth"] = true;
  test::Background<ApiResponse> queued(client->get("/free", skip));
  // Lets the queued request get as far as it can before the clock jumps, so that a connect limit
  // started too early would be running and would show.
  test::settleMainContext(20);
  fake.advance(ApiClient::kConnectTimeoutMs + 2000);
  EXPECT_FALSE(queued.done()) << "waiting for a connection counted as connecting";
  EXPECT_EQ(backend->count("GET", "/free"), 0u) << "the request was not held back; the test proves nothing";

  blockers.clear();  // their connections close, and the queued request gets one
  ASSERT_TRUE(test::pumpUntil([&] { return queued.done(); }));
  EXPECT_EQ(queued.take().text, "free");
}

// Neither 418 nor 503 raises; the status is left to the caller. A JSON body decodes to its value,
// and a plain text body becomes a JSON string.
TEST_F(ApiClientTest, EveryStatusIsAReplyAndBodiesAreDecoded) {
  signIn();
  backend->on("GET", "/teapot", [](const RecordedRequest&) { return Reply::json(nlohmann::json{{"x", 1}}, 418); });
  backend->on("GET", "/text", [](const RecordedRequest&) { return Reply::text("plain words", 503); });
  auto teapot = runSync(client->get("/teapot"));
  EXPECT_EQ(teapot.statusCode, 418);
  EXPECT_EQ(teapot.data(), (nlohmann::json{{"x", 1}}));
  auto text = runSync(client->get("/text"));
  EXPECT_EQ(text.statusCode, 503);
  EXPECT_EQ(text.data(), "plain words");
}

TEST_F(ApiClientTest, RefusedConnectionIsAConnectionErrorWithTheSystemsWords) {
  signIn();
  // The port has to be read while the backend still exists.
  const unsigned port = backend->port();
  backend.reset();  // nothing listens there any more
  ApiOptions skip;
  skip.extra["skipAuth"] = true;
  try {
    runSync(client->get("http://127.0.0.1:" + std::to_string(port) + "/probe", skip));
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestError& e) {
    EXPECT_EQ(e.kind(), ApiRequestErrorKind::connectionError);
    EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
  }
  // Gives the fixture a backend again, so that the tear-down does not meet an empty pointer.
  backend = std::make_unique<fake::FakeBackend>();
}

TEST_F(ApiClientTest, ConnectTimeOutNamesTheLimitNotTheSystemsWords) {
  // A listener whose accept queue is full: the next connection never completes.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  // The port stays 0, which lets the kernel pick a free one; getsockname below writes the chosen
  // port back into addr.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Even with a backlog of 0 Linux lets a connection complete, so one filler would not be enough
  // to block the queue.
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a connection that finds the queue full would otherwise hold up the
    // test itself. The result of connect is of no interest.
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  test::pumpFor(50);

  FakeClock& fake = useFakeClock();
  ApiOptions skip;
  skip.extra["skipAuth"] = true;
  test::Background<ApiResponse> call(
      client->get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x", skip));
  // The whole-request ceiling, then the connect limit once connecting starts.
  ASSERT_TRUE(test::pumpUntil([&] { return fake.pending() >= 2; })) << "no connect limit is running";
  // 9,900 ms is just under the 10 s limit, and the 200 ms that follow bring it to 10,100 ms, just
  // over it.
  fake.advance(9'900);
  test::settleMainContext(20);
  EXPECT_FALSE(call.done()) << "the connection was not held back; the test proves nothing";
  fake.advance(200);
  ASSERT_TRUE(test::pumpUntil([&] { return call.done(); }));
  try {
    call.take();
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestError& e) {
    EXPECT_EQ(e.kind(), ApiRequestErrorKind::connectTimeout);
    const std::string text = e.what();
    EXPECT_NE(text.find("10 s"), std::string::npos) << text;
    EXPECT_EQ(text.find("Connection timed out"), std::string::npos) << text;
  }
  // The fillers stay open until the call has ended, since they are what keeps the queue full.
  for (int f : fillers) close(f);
  close(listener);
}

TEST_F(ApiClientTest, RotationMovesAnOpenLiveUpdateChannelToTheNewSession) {
  auto old = signIn();
  // The channel is one shared instance that outlives the test, so it is disconnected again at the
  // end.
  WebSocketService& channel = WebSocketService::_instance();
  runSync(channel.connect());
  ASSERT_TRUE(channel.hasConnection());
  ASSERT_EQ(backend->count("GET", "/ws"), 1u);

  // Capturing begins before the tokens rotate, so both the old and the new set are covered by the
  // search below.
  LogCapture log;
  expireAccessTokens();
  EXPECT_EQ(runSync(client->get("/probe")).statusCode, 200);
  auto fresh = backend->state().tokens[0];
  // The callers had their answer first; the channel follows.
  ASSERT_TRUE(test::pumpUntil([&] { return channel.hasConnection() && backend->count("GET", "/ws") == 2; }));
  auto handshake = backend->last("GET", "/ws");
  EXPECT_EQ(handshake->queryParam("session"), fresh["session"]);
  EXPECT_EQ(handshake->queryParam("token"), fresh["access_token"]);
  // No token or full session reaches the log on the way.
  for (const auto& line : log.lines())
    for (const char* key : {"session", "access_token", "refresh_token"}) {
      EXPECT_EQ(line.find(fresh[key].get<std::string>()), std::string::npos) << line;
      EXPECT_EQ(line.find(old[key].get<std::string>()), std::string::npos) << line;
    }
  channel.disconnect();
}

TEST_F(ApiClientTest, AStalledReconnectionHoldsUpNeitherTheRetryNorTheChannel) {
  FakeClock& clock = useFakeClock();
  WebSocketService& channel = WebSocketService::_instance();
  // Its timers live on this test's clock: stop them before the clock goes.
  struct Stop {
    // Disconnects from a destructor because a failed ASSERT returns early and would jump over a
    // call at the end of the test.
    WebSocketService& channel;
    ~Stop() { channel.disconnect(); }
  } stop{channel};
  signIn();
  test::runWithFakeClock(channel.connect(), clock);
  ASSERT_TRUE(channel.hasConnection());

  LogCapture log;
  // Only the channel's handshakes hang; ordinary requests are still answered, so the refresh and
  // the retry can finish.
  backend->stallUpgrades(true);
  expireAccessTokens();
  // Fake time stands still: neither the upgrade limit nor the bounded wait
  // can run out while the request completes.
  test::Background<ApiResponse> call(client->get("/probe"));
  ASSERT_TRUE(test::pumpUntil([&] { return call.done(); }));
  EXPECT_EQ(call.take().statusCode, 200);
  const auto fresh = backend->state().tokens[0];
  EXPECT_EQ(backend->last("GET", "/probe")->header("Authorization"), fresh["access_token"]);
  // The new handshake has arrived and hangs, which makes this the moment when the channel must
  // report that it is connecting.
  ASSERT_TRUE(test::pumpUntil([&] { return backend->stalledCount() == 1; }));
  EXPECT_TRUE(channel.isConnecting());

  // Runs out the upgrade limit. The attempt is given up and the next one is set for 1 s later,
  // which the log line confirms before the clock moves again.
  clock.advance(WebSocketService::kUpgradeTimeoutMs);
  ASSERT_TRUE(test::pumpUntil([&] { return log.contains("🟠 [WS] Reconnecting in 1s..."); }));
  EXPECT_FALSE(channel.isConnecting());
  // Has to be lifted before the next advance, which fires the reconnection; otherwise that attempt
  // would hang as well.
  backend->stallUpgrades(false);
  clock.advance(1'000);
  ASSERT_TRUE(test::pumpUntil([&] { return channel.hasConnection(); }));
  EXPECT_EQ(backend->last("GET", "/ws")->queryParam("token"), fresh["access_token"]);

  // And the channel still answers a connect of its own.
  channel.disconnect();
  // A disconnect followed by a fresh connect shows that the abandoned attempt left no state behind
  // that blocks the channel.
  test::runWithFakeClock(channel.connect(), clock);
  EXPECT_TRUE(channel.hasConnection());
}

}  // namespace
}  // namespace sv
