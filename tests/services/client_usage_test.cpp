// The usage heartbeat against the fake backend over loopback, with the fake
// clock driving its timers and the uptime.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "services/client_usage.hpp"
#include "support/fake_backend_fixture.hpp"
#include "support/fake_clock_run.hpp"

namespace sv {
namespace {

using nlohmann::ordered_json;
using test::pumpUntil;

// Takes the credentials by value, so the coroutine frame owns its copy and nothing dangles once
// the calling lambda has returned.
Task<ClientUsageCredentials> give(ClientUsageCredentials c) { co_return c; }

// The service sees this fixture through callbacks that capture it: credentials, uptime and the
// initial foreground state are read from the fields when the service asks. A test changes a field,
// then moves the clock with tick() or calls the lifecycle listener, and finally compares the
// bodies the backend logged.
class ClientUsageTest : public test::FakeBackendTest {
 protected:
  // The order matters: the base comes first because the routes are installed on its backend, and
  // the fake clock is in place before the stopwatch starts, so that uptime follows the test's
  // clock.
  void SetUp() override {
    FakeBackendTest::SetUp();
    fake::installCatalogueRoutes(*backend);
    clock_ = &useFakeClock();
    clock_->setWall(kStartWall);
    uptime_.start();
  }
  void TearDown() override {
    // The service goes before the base is torn down, since its callbacks point into this fixture
    // and its requests go to the backend.
    service.reset();
    FakeBackendTest::TearDown();
  }

  ClientUsageService::Options options(std::string environment = "prod") {
    ClientUsageService::Options o;
    // The extra slash at the end makes the tests cover URL joining too: the reports are still
    // expected under exactly "/client-usage".
    o.backendUrl = backend->baseUrl() + "/";
    o.appVersion = "0.8.46";
    o.buildCommit = "6973862e9";
    o.environment = std::move(environment);
    o.startTimeUtcMs = kStartWall;
    o.uptimeMs = [this] { return uptime_.elapsedMs(); };
    // Builds the credentials from the fields at the time of the call, which is how a sign-in,
    // logout or user switch in mid-test reaches a running service.
    o.credentials = [this] { return give(ClientUsageCredentials::from(accessToken, session, username)); };
    o.lifecycle.currentForeground = [this] { return initialForeground; };
    // Keeps the service's listener so that a test can play the window system. A service started
    // later replaces it.
    o.lifecycle.observe = [this](std::function<void(bool)> l) { lifecycleListener = std::move(l); };
    return o;
  }

  // Returns after the first report, if there is one, has ended. A test that needs to catch that
  // report in flight has to start the service itself.
  void startService() {
    service = std::make_unique<ClientUsageService>(options());
    service->start();
    settle();
  }
  // Until no report runs and nothing else is ready.
  void settle() {
    // One pass is not enough: settling the main context can start a further report, such as one
    // queued behind the report that just ended. If a report never ends, the assertion leaves this
    // helper, but not the calling test.
    do {
      ASSERT_TRUE(pumpUntil([&] { return !service->reporting(); }));
      test::settleMainContext();
    } while (service->reporting());
  }
  // Moves the clock by one check interval, 15 s unless told otherwise, and waits for whatever that
  // sets off. Eight default ticks therefore cover 120 s.
  void tick(std::int64_t ms = ClientUsageService::kCheckIntervalMs) {
    clock_->advance(ms);
    settle();
  }
  void setForeground(bool fg) {
    // Calling an empty std::function would throw, so a service that never registered a listener
    // shows up here as a plain assertion failure.
    ASSERT_TRUE(lifecycleListener);
    lifecycleListener(fg);
    settle();
  }

  // Parses into ordered_json because it keeps the keys as they were sent; the default json type
  // would sort them and hide a wrong order.
  std::vector<ordered_json> reports() const {
    std::vector<ordered_json> out;
    for (const auto& r : backend->requestsTo("POST", "/client-usage")) out.push_back(ordered_json::parse(r.body));
    return out;
  }
  std::vector<long long> reportedUptimes() const {
    std::vector<long long> out;
    for (const auto& r : reports()) out.push_back(r["uptime_seconds"].get<long long>());
    return out;
  }

  // The uneven 123 ms show whether started_at keeps its milliseconds.
  static constexpr std::int64_t kStartWall = 1'767'225'600'123;  // 2026-01-01T00:00:00.123Z

  std::optional<std::string> accessToken = "tok-1";
  std::optional<std::string> session = "sess-1";
  std::optional<std::string> username;
  // Left empty, the state is unknown at start, and the first report is then expected to say
  // foreground.
  std::optional<bool> initialForeground;
  std::function<void(bool)> lifecycleListener;
  std::unique_ptr<ClientUsageService> service;
  FakeClock* clock_ = nullptr;
  Stopwatch uptime_;
};

TEST_F(ClientUsageTest, BodyHoldsTheFourteenFieldsInOrderWithCredentialHeaders) {
  startService();
  // 12,345 ms stays below the 15 s check interval, so the second report can come only from the
  // foreground change that follows.
  clock_->advance(12'345);
  setForeground(false);

  auto sent = backend->requestsTo("POST", "/client-usage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "tok-1");
  EXPECT_EQ(sent[0].header("Session"), "sess-1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  ordered_json first = ordered_json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"usage_session_id", "app", "platform", "os_family", "browser_family",
                                            "browser_major_version", "display_mode", "app_version", "git_commit",
                                            "environment", "started_at", "sequence", "uptime_seconds", "foreground"}));
  // regex_match has to cover the whole string, so a longer id fails as well as a shorter one.
  EXPECT_TRUE(std::regex_match(first["usage_session_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(first["app"], "user_app");
  EXPECT_EQ(first["platform"], "linux");
  EXPECT_EQ(first["os_family"], "linux");
  EXPECT_TRUE(first["browser_family"].is_null());
  EXPECT_TRUE(first["browser_major_version"].is_null());
  EXPECT_EQ(first["display_mode"], "native");
  EXPECT_EQ(first["app_version"], "0.8.46");
  EXPECT_EQ(first["git_commit"], "6973862e9");
  EXPECT_EQ(first["environment"], "prod");
  EXPECT_EQ(first["started_at"], "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(first["sequence"], 1);
  EXPECT_EQ(first["uptime_seconds"], 0);
  EXPECT_EQ(first["foreground"], true);

  ordered_json second = ordered_json::parse(sent[1].body);
  EXPECT_EQ(second["usage_session_id"], first["usage_session_id"]);
  EXPECT_EQ(second["sequence"], 2);
  EXPECT_EQ(second["uptime_seconds"], 12) << "whole seconds, rounded down";
  EXPECT_EQ(second["foreground"], false);
}

// Calls report(true) on a service that was never started, so no timer or lifecycle event adds
// requests. The match is exact: "PROD" in capitals and the empty string both become "unknown".
TEST_F(ClientUsageTest, EnvironmentOutsideTheKnownThreeIsUnknown) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dev", "dev"}, {"rc", "rc"}, {"prod", "prod"}, {"staging", "unknown"}, {"PROD", "unknown"}, {"", "unknown"}};
  for (const auto& [configured, sent] : cases) {
    // With the log emptied, last() cannot return the report of the previous case.
    backend->clearLog();
    ClientUsageService s(options(configured));
    run(s.report(true));
    auto last = backend->last("POST", "/client-usage");
    ASSERT_TRUE(last) << configured;
    EXPECT_EQ(ordered_json::parse(last->body)["environment"], sent) << "'" << configured << "'";
  }
}

// Checks run every 15 s, and a check sends only when a report is due. After a success at 0 s the
// checks at 15, 30 and 45 s stay silent and the one at 60 s sends; after a failure the next check
// already sends.
TEST_F(ClientUsageTest, DueSixtySecondsAfterSuccessAndFifteenAfterFailure) {
  struct Case {
    std::optional<int> status;
    std::vector<long long> uptimes;  // of the reports sent in the first 120 s
  };
  const std::vector<Case> cases = {
      {std::nullopt, {0, 60, 120}},  // the route answers 204
      {200, {0, 60, 120}},
      {500, {0, 15, 30, 45, 60, 75, 90, 105, 120}},
      {401, {0, 15, 30, 45, 60, 75, 90, 105, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? std::to_string(*c.status) : "204");
    // Faults outlast a pass of the loop, so without this the 500 case would still be in force for
    // the case after it.
    backend->clearFaults();
    backend->clearLog();
    if (c.status) backend->fault("POST", "/client-usage", fake::Fault::withStatus(*c.status));
    // The stopwatch starts again from zero for each case, because the expected uptimes count from
    // that case's own first report.
    uptime_.reset();
    uptime_.start();
    startService();
    for (int i = 0; i < 8; ++i) tick();
    EXPECT_EQ(reportedUptimes(), c.uptimes);
    service.reset();
  }
}

TEST_F(ClientUsageTest, UnansweredReportIsRetriedAtTheNextTick) {
  backend->fault("POST", "/client-usage", fake::Fault::stalled().forTimes(1));
  // startService() is no use here: it would wait for a report that cannot end until the clock is
  // moved.
  service = std::make_unique<ClientUsageService>(options());
  service->start();
  // The request must have reached the backend before the clock moves, or the time limit would not
  // be tested on a request in flight.
  ASSERT_TRUE(pumpUntil([&] { return backend->stalledCount() == 1; }));
  clock_->advance(ClientUsageService::kRequestTimeoutMs);
  settle();
  EXPECT_FALSE(service->reporting()) << "the 5 s limit ends the attempt";
  // Five of the fifteen seconds have already passed in the timeout, so the remaining ten bring the
  // clock to the first check at exactly 15 s.
  tick(ClientUsageService::kCheckIntervalMs - ClientUsageService::kRequestTimeoutMs);
  EXPECT_EQ(reportedUptimes(), (std::vector<long long>{0, 15}));
}

// Five calls or states lead to three reports: hidden at 0 s, shown at 3 s, hidden at 5 s. The
// repeated values add none, and the clock stops short of the 15 s check, so no timed report mixes
// in.
TEST_F(ClientUsageTest, ForegroundChangesSendForcedReportsAtOnce) {
  initialForeground = false;  // the window is hidden when the service starts
  startService();
  setForeground(false);  // e.g. paused after hidden: no change, no report
  clock_->advance(3'000);
  setForeground(true);
  setForeground(true);
  clock_->advance(2'000);
  setForeground(false);

  std::vector<std::pair<long long, bool>> seen;
  for (const auto& r : reports()) seen.emplace_back(r["uptime_seconds"].get<long long>(), r["foreground"].get<bool>());
  EXPECT_EQ(seen, (std::vector<std::pair<long long, bool>>{{0, false}, {3, true}, {5, false}}));
}

TEST_F(ClientUsageTest, RequestsDuringARunningReportCollapseIntoOneForcedReport) {
  backend->fault("POST", "/client-usage", fake::Fault::delayed(200));
  startService();
  clock_->advance(14'000);
  // Calls the listener directly because setForeground() would settle and so wait for the very
  // report that has to stay running.
  lifecycleListener(false);  // a forced report starts; its answer takes a while
  ASSERT_TRUE(service->reporting());
  lifecycleListener(true);
  lifecycleListener(false);
  lifecycleListener(true);
  // 14 s plus 1 s reaches the check at 15 s. The queued report is sent after this, which is why it
  // carries uptime 15 and not 14.
  clock_->advance(1'000);  // the 15 s tick meanwhile: dropped
  ASSERT_TRUE(service->reporting());
  settle();

  auto sent = reports();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["foreground"], false);
  EXPECT_EQ(sent[2]["sequence"], 3);
  EXPECT_EQ(sent[2]["uptime_seconds"], 15);
  EXPECT_EQ(sent[2]["foreground"], true) << "the one further report carries the latest state";
}

TEST_F(ClientUsageTest, IdentitySwitchStartsANewUsageSession) {
  startService();  // identity: the session, until "username" is stored
  username = "Ann.Smith@Example.COM";
  tick();  // 15 s: the identity changed, so the due time was cleared
  username = "ann.smith@example.com";
  // The report at 15 s makes the next one due at 75 s, so the checks at 30, 45 and 60 s send
  // nothing. Had the change of case counted as a new identity, a report would have gone out at 30
  // s.
  for (int i = 0; i < 4; ++i) tick();  // 30 .. 75 s

  auto sent = reports();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["sequence"], 1);
  EXPECT_EQ(sent[1]["uptime_seconds"], 15);
  EXPECT_EQ(sent[1]["sequence"], 1);
  EXPECT_NE(sent[1]["usage_session_id"], sent[0]["usage_session_id"]);
  EXPECT_EQ(sent[2]["uptime_seconds"], 75) << "same identity in lower case: due 60 s after the report at 15 s";
  EXPECT_EQ(sent[2]["sequence"], 2);
  EXPECT_EQ(sent[2]["usage_session_id"], sent[1]["usage_session_id"]);
}

TEST_F(ClientUsageTest, NothingIsSentWithoutCredentialsAndLogoutEndsTheUsageSession) {
  accessToken.reset();
  session.reset();
  startService();
  tick();
  tick();
  EXPECT_EQ(backend->count("POST", "/client-usage"), 0u);

  accessToken = "tok-1";
  session = "sess-1";
  tick();            // 45 s: the first tick after sign-in sends at once
  // The session stays stored, which shows that a missing token alone is enough to stop the reports
  // and end the usage session.
  accessToken = "";  // an empty token counts as none
  tick();
  tick();
  EXPECT_EQ(backend->count("POST", "/client-usage"), 1u);

  accessToken = "tok-2";
  // The report at 45 s would have made the next one due at 105 s. Sending at 90 s proves that the
  // logout cleared that time, and the sequence starts again at 1.
  tick();  // 90 s: signed in again, due time cleared by the logout

  auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["uptime_seconds"], 45);
  EXPECT_EQ(sent[0]["sequence"], 1);
  EXPECT_EQ(sent[1]["uptime_seconds"], 90);
  EXPECT_EQ(sent[1]["sequence"], 1);
  EXPECT_NE(sent[1]["usage_session_id"], sent[0]["usage_session_id"]);
  EXPECT_EQ(backend->last("POST", "/client-usage")->header("Authorization"), "tok-2");
}

// The set drops duplicates, so a repeated id leaves fewer than 20 entries. With 32 random hex
// digits a chance repeat is too unlikely to disturb the test.
TEST(ClientUsageSessionId, IsThirtyTwoLowerCaseHexDigitsAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string id = ClientUsageService::_randomSessionId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

class ClientUsageStoredCredentials : public test::KeyringSession {
 protected:
  // Reads the stored values anew on each call, so a put() between two calls shows in the second
  // result.
  ClientUsageCredentials read() {
    return test::runWithFakeClock(ClientUsageService::_storedCredentials(), useFakeClock(), 50);
  }
};

// The session identity keeps its capitals, as "Sess-9" shows; lower-casing applies to the user
// name. The session is still stored when the name is added, so the last check also proves that the
// name takes precedence.
TEST_F(ClientUsageStoredCredentials, IdentityIsTheLowerCasedUserNameElseTheSession) {
  EXPECT_FALSE(read().usable());

  put("access_token", "tok-9");
  put("Session", "Sess-9");
  auto bySession = read();
  EXPECT_TRUE(bySession.usable());
  EXPECT_EQ(bySession.accessToken, "tok-9");
  EXPECT_EQ(bySession.identity, "Sess-9");

  put("username", "Bob.Builder@Example.com");
  EXPECT_EQ(read().identity, "bob.builder@example.com");
}

}  // namespace
}  // namespace sv
