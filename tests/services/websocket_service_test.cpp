// The live-update channel against the fake backend's "/ws", with the fake
// clock driving pings, the watchdog and the back-off.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/log.hpp"
#include "services/websocket.hpp"
#include "support/fake_clock_run.hpp"

namespace sv {
namespace {

// Both values hold characters with a meaning in a query string, so a connection that fails to
// escape them delivers different credentials. The session is also longer than eight characters, so
// its shortened form in the log differs from the full one.
constexpr const char* kSession = "a/b+c-0123456789";
constexpr const char* kToken = "tok&en=1 2";

// Drives one WebSocketService over a real socket to the fake backend while its timers run on the
// fake clock. Time moves only when a test steps it, but frames and handshakes need real time.
// Tests therefore alternate advance() with a wait on something observable, such as a log line, a
// ping count or a handshake count.
class WebSocketServiceTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    put("Session", kSession);
    put("access_token", kToken);
    clock = &useFakeClock();
    ws = std::make_unique<WebSocketService>();
  }
  // The channel goes first, while the clock, keyring and backend it works with are still there.
  // The base TearDown() may take those away.
  void TearDown() override {
    ws.reset();
    KeyringSession::TearDown();
  }

  // Lets real I/O (keyring, handshake, frames) finish between fake-time steps.
  void settle() { test::settleMainContext(15); }
  // Timers that fall due start real I/O, so the settling afterwards gives their frames or
  // handshakes a chance to go through before the test looks.
  void advance(std::int64_t ms) {
    clock->advance(ms);
    settle();
  }
  // Returns once the attempt has ended, whether or not it succeeded. Tests use it for refused
  // upgrades and absent credentials too, so those that need an open channel assert hasConnection()
  // themselves.
  void connectNow() {
    test::runWithFakeClock(ws->connect(), *clock, 10);
    settle();
  }
  // Counts every upgrade request that reached the backend, including refused and stalled ones,
  // over the whole test.
  std::size_t handshakes() const { return backend->count("GET", "/ws"); }
  // Matches the exact text of the frame and adds up over all connections, so the count carries on
  // after a reconnect.
  std::size_t pings() const {
    std::size_t n = 0;
    for (const auto& r : backend->wsReceived())
      if (r.data == R"({"type":"ping"})") ++n;
    return n;
  }

  // Built with the fixture, before SetUp(), so it holds the lines of the whole test. A test that
  // waits for a message to appear again has to clear it first or count.
  LogCapture log;
  FakeClock* clock = nullptr;
  std::unique_ptr<WebSocketService> ws;
};

TEST_F(WebSocketServiceTest, AddressQueryAndLogLinesCarryNoToken) {
  // Both attempts are under way at once. The second must notice the first and give up, which
  // leaves one handshake and one "ignored" line.
  test::Background<void> first(ws->connect());
  test::Background<void> second(ws->connect());
  test::stepFakeClockUntil(
      *clock, [&] { return first.done() && second.done(); }, 1);
  settle();
  ASSERT_TRUE(ws->hasConnection());
  EXPECT_EQ(handshakes(), 1u);
  EXPECT_EQ(log.count("🟡 [WS] connect() ignored — already connecting."), 1u);

  auto hs = backend->last("GET", "/ws");
  ASSERT_TRUE(hs);
  // Every reserved character is escaped: "/" to %2F, "+" to %2B, "&" to %26 and "=" to %3D. The
  // space becomes %20 and not "+". The two checks below confirm that the backend decodes the
  // original values.
  EXPECT_EQ(hs->query, "session=a%2Fb%2Bc-0123456789&token=tok%26en%3D1%202");
  EXPECT_EQ(hs->queryParam("session"), kSession);
  EXPECT_EQ(hs->queryParam("token"), kToken);

  const std::string base = "ws://127.0.0.1:" + std::to_string(backend->port());
  // The address is logged without its query, and the session is cut to its first eight characters,
  // "a/b+c-01".
  EXPECT_TRUE(log.contains("🟡 [WS] Connecting to " + base + "/ws (session=a/b+c-01…)"));
  EXPECT_TRUE(log.contains("🟢 [WS] Connected."));
  test::runWithFakeClock(ws->connect(), *clock, 1);
  EXPECT_TRUE(log.contains("🟡 [WS] connect() ignored — already connected."));

  // The source has eleven characters, so the log shows "abcdefgh…". The message has no refresh
  // list, so the target "devices" follows from the event name.
  backend->pushToAll(nlohmann::json{{"event", "DEVICE_ADDED"}, {"source", "abcdefghijk"}});
  EXPECT_TRUE(test::waitUntil("the event logged", [&] {
    return log.contains("🔵 [WS] Event: DEVICE_ADDED (source=abcdefgh…, refresh=devices)");
  }));
  // The token is searched for both as stored and as escaped in the query, because a logged address
  // would contain only the second form.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("tok&en"), std::string::npos) << line;
    EXPECT_EQ(line.find("tok%26en"), std::string::npos) << line;
    EXPECT_EQ(line.find(kSession), std::string::npos) << line;
  }
}

TEST_F(WebSocketServiceTest, MissingCredentialsLogOnceAndNeverRetry) {
  struct Case {
    const char* remove;
    const char* line;
  };
  for (const Case c : {Case{"Session", "🔴 [WS] Cannot connect: missing Session."},
                       Case{"access_token", "🔴 [WS] Cannot connect: missing access_token."}}) {
    SCOPED_TRACE(c.remove);
    put("Session", kSession);
    put("access_token", kToken);
    // Both credentials were just put back, so exactly one is absent in each round and the line
    // must name that one.
    runSync(SecureStore::remove(c.remove));
    log.clear();
    connectNow();
    EXPECT_EQ(log.count(c.line), 1u);
    // Two minutes is four times the longest back-off delay of 30 s, so a retry that had been
    // scheduled would have reached the backend by now.
    advance(120'000);
    EXPECT_EQ(handshakes(), 0u);
    EXPECT_FALSE(ws->hasConnection());
    EXPECT_FALSE(ws->isConnecting());
  }
}

TEST_F(WebSocketServiceTest, AConnectReadsItsCredentialsInOneStoreCall) {
  // Drops the calls recorded while SetUp() stored the credentials, so the list below holds only
  // what the connect did.
  store().forgetCalls();
  connectNow();
  EXPECT_TRUE(ws->hasConnection());
  EXPECT_EQ(store().calls(), std::vector<std::string>{"readMany"});
}

TEST_F(WebSocketServiceTest, PingsEvery30sAndNoWatchdogBeforeTheFirstPong) {
  // Switched off before connecting, so this connection never receives a pong.
  backend->setPongs(false);
  connectNow();
  advance(29'000);
  EXPECT_EQ(pings(), 0u);
  advance(1'000);
  ASSERT_TRUE(test::pumpUntil([&] { return pings() == 1; }));
  // Five more intervals bring the total to six pings in 180 s. Each silence of 30 s is longer than
  // the 10 s pong limit, so a watchdog already active would have dropped the connection.
  for (int i = 0; i < 5; ++i) advance(30'000);
  ASSERT_TRUE(test::pumpUntil([&] { return pings() == 6; }));
  // Silent all along, yet never dropped: no pong was ever seen.
  EXPECT_TRUE(ws->hasConnection());
  EXPECT_EQ(handshakes(), 1u);
  EXPECT_FALSE(log.contains("No pong"));
}

TEST_F(WebSocketServiceTest, AfterAPongSilenceAfterAPingReconnects) {
  connectNow();
  advance(30'000);
  ASSERT_TRUE(test::pumpUntil([&] { return pings() == 1; }));
  // The pong comes back. Frames arrive in order, so once an event pushed
  // after it has been handled, so has the pong.
  backend->pushToAll(nlohmann::json{{"event", "AFTER_PONG"}});
  ASSERT_TRUE(test::waitUntil("the frames after the pong", [&] { return log.contains("Event: AFTER_PONG"); }));
  // Only now, after one pong has been handled, does silence count against the connection.
  // Switching pongs off earlier would repeat the previous test.
  backend->setPongs(false);

  advance(30'000);  // ping, no answer
  ASSERT_TRUE(test::pumpUntil([&] { return pings() == 2; }));
  // Stops 100 ms short of the 10 s limit, where the connection must still stand. The next step
  // reaches 10,000 ms exactly and must drop it.
  advance(9'900);
  EXPECT_TRUE(ws->hasConnection());
  advance(100);
  EXPECT_TRUE(log.contains("🔴 [WS] No pong within 10s — connection looks dead, reconnecting."));
  EXPECT_TRUE(log.contains("🟠 [WS] Reconnecting in 1s..."));
  EXPECT_FALSE(ws->hasConnection());
  advance(1'000);
  ASSERT_TRUE(test::pumpUntil([&] { return ws->hasConnection(); }));
  EXPECT_EQ(handshakes(), 2u);

  // Any frame within the 10 s counts as life.
  log.clear();
  // Pongs are still off, so the only answer to the third ping is the event pushed 5 s later. The
  // last step ends 25 s after that ping, well past the limit but before the next ping is due.
  advance(30'000);
  ASSERT_TRUE(test::pumpUntil([&] { return pings() == 3; }));
  advance(5'000);
  backend->pushToAll(nlohmann::json{{"event", "DEVICE_ADDED"}});
  ASSERT_TRUE(test::waitUntil("the event handled", [&] { return log.contains("🔵 [WS] Event: DEVICE_ADDED"); }));
  advance(20'000);
  EXPECT_FALSE(log.contains("No pong"));
  EXPECT_TRUE(ws->hasConnection());
}

TEST_F(WebSocketServiceTest, BackOffLadderAndItsResetAfterAConnect) {
  backend->refuseUpgrades(503);
  connectNow();
  EXPECT_EQ(handshakes(), 1u);
  // The delay doubles from 1 s and stops at 30 s, where the next doubling would have given 32.
  const std::vector<int> ladder = {1, 2, 4, 8, 16, 30, 30};
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string line = "🟠 [WS] Reconnecting in " + std::to_string(ladder[i]) + "s...";
    ASSERT_TRUE(log.contains(line));
    // Cleared before time moves, so the "Reconnecting in" awaited at the end of the round can only
    // come from the new failure.
    log.clear();
    // With i = 2, three handshakes have been made and the delay is 4 s. At 3,900 ms the count must
    // still be 3, and at 4,000 ms it becomes 4.
    advance(ladder[i] * 1000 - 100);
    EXPECT_EQ(handshakes(), i + 1) << "reconnected too early";
    advance(100);
    ASSERT_TRUE(test::pumpUntil([&] { return handshakes() == i + 2 && log.contains("Reconnecting in"); }));
  }
  // The failure line may name the kind of error but must not include the address, since its query
  // carries the token.
  std::string failure;
  for (const auto& line : log.lines())
    if (line.rfind("🔴 [WS] Handshake failed: ", 0) == 0) failure = line;
  EXPECT_EQ(failure.rfind("🔴 [WS] Handshake failed: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("(ClientException)"), std::string::npos) << failure;
  EXPECT_EQ(failure.find("token="), std::string::npos) << failure;

  backend->refuseUpgrades(0);
  // The last round of the ladder left another 30 s delay pending, so the retry that succeeds comes
  // only after this step.
  advance(30'000);
  ASSERT_TRUE(test::pumpUntil([&] { return ws->hasConnection(); }));
  log.clear();
  // The server closes a connection that had been established. The next delay is 1 s and not 30 s,
  // so a successful connect must have reset the ladder.
  backend->closeAll(4000, "bye");
  ASSERT_TRUE(test::pumpUntil([&] { return log.contains("Reconnecting in"); }));
  EXPECT_TRUE(log.contains("🟠 [WS] Closed by server (code=4000, reason=bye)."));
  EXPECT_TRUE(log.contains("🟠 [WS] Reconnecting in 1s..."));
  advance(1'000);
  ASSERT_TRUE(test::pumpUntil([&] { return ws->hasConnection(); }));
}

TEST_F(WebSocketServiceTest, DisconnectStopsReconnectingUntilTheNextConnect) {
  backend->refuseUpgrades(503);
  connectNow();
  ASSERT_TRUE(log.contains("🟠 [WS] Reconnecting in 1s..."));
  // A retry is pending at this point. Disconnecting has to cancel it, or the 300 s below would
  // bring more handshakes.
  ws->disconnect();
  EXPECT_TRUE(log.contains("⚪ [WS] Disconnected manually."));
  advance(300'000);
  EXPECT_EQ(handshakes(), 1u);

  backend->refuseUpgrades(0);
  connectNow();
  ASSERT_TRUE(ws->hasConnection());
  ws->disconnect();
  // Waits for the backend to see the close, so that the time stepped afterwards runs on a channel
  // closed at both ends.
  ASSERT_TRUE(test::pumpUntil([&] { return backend->wsOpenCount() == 0; }));
  advance(300'000);
  // One refused handshake and one accepted, with none added by the wait. A close the client asked
  // for must not be reported as the server's either.
  EXPECT_EQ(handshakes(), 2u);
  EXPECT_FALSE(log.contains("Closed by server"));
}

TEST_F(WebSocketServiceTest, AConnectionReplacedDuringItsHandshakeIsDropped) {
  // The first connect is still reading the store or shaking hands when the
  // channel is disconnected and connected again.
  test::Background<void> first(ws->connect());
  // Makes the first attempt stale while it is still running. Whatever it produces later must not
  // become the channel's connection, hence the single "Connected." line.
  ws->disconnect();
  test::Background<void> second(ws->connect());
  test::stepFakeClockUntil(
      *clock, [&] { return first.done() && second.done(); }, 1);
  settle();
  EXPECT_TRUE(ws->hasConnection());
  EXPECT_FALSE(ws->isConnecting());
  EXPECT_EQ(log.count("🟢 [WS] Connected."), 1u);
  // The stale attempt may have reached the backend and may need a moment to close, so this waits
  // for the count to fall before the exact check.
  ASSERT_TRUE(test::pumpUntil([&] { return backend->wsOpenCount() <= 1; }));
  EXPECT_EQ(backend->wsOpenCount(), 1u) << "only the current connection stays open";

  // Disconnected while the backend is answering the upgrade: nothing stays
  // connected.
  ws->disconnect();
  // Taken as a baseline because the number so far depends on how far the stale attempt got before
  // it was dropped.
  const std::size_t before = handshakes();
  test::Background<void> third(ws->connect());
  ASSERT_TRUE(test::pumpUntil([&] { return handshakes() == before + 1; }));
  ws->disconnect();
  test::stepFakeClockUntil(
      *clock, [&] { return third.done(); }, 1);
  settle();
  EXPECT_FALSE(ws->hasConnection());
  ASSERT_TRUE(test::pumpUntil([&] { return backend->wsOpenCount() == 0; }));
  // Twice the longest back-off delay, so a reconnect scheduled by the abandoned attempt would
  // show.
  advance(60'000);
  EXPECT_FALSE(ws->hasConnection());
}

TEST_F(WebSocketServiceTest, AStalledUpgradeOutlivesItsCallerAndEndsInTheBackOff) {
  backend->stallUpgrades(true);
  {
    // Leaving the block destroys the waiting caller while the upgrade is stalled. The channel has
    // to own the attempt, or it would end here without a result and without a retry.
    test::Background<void> caller(ws->connect());
    ASSERT_TRUE(test::pumpUntil([&] { return backend->stalledCount() == 1; }));
  }  // the page that asked went away
  EXPECT_TRUE(ws->isConnecting()) << "the attempt is the channel's, not its caller's";
  test::runWithFakeClock(ws->connect(), *clock, 1);
  EXPECT_TRUE(log.contains("🟡 [WS] connect() ignored — already connecting."));

  // Still connecting just before kUpgradeTimeoutMs, given up once it is reached. A timeout then
  // takes the same path as a refusal, starting with a 1 s delay.
  advance(WebSocketService::kUpgradeTimeoutMs - 100);
  EXPECT_TRUE(ws->isConnecting());
  advance(100);
  EXPECT_FALSE(ws->isConnecting());
  EXPECT_FALSE(ws->hasConnection());
  std::string failure;
  for (const auto& line : log.lines())
    if (line.rfind("🔴 [WS] Handshake failed: ", 0) == 0) failure = line;
  EXPECT_NE(failure.find("(TimeoutException)"), std::string::npos) << failure;
  EXPECT_TRUE(log.contains("🟠 [WS] Reconnecting in 1s..."));

  backend->stallUpgrades(false);
  advance(1'000);
  ASSERT_TRUE(test::pumpUntil([&] { return ws->hasConnection(); }));
  // The stalled upgrade counts as the first handshake and the retry as the second.
  EXPECT_EQ(handshakes(), 2u);
  EXPECT_FALSE(ws->isConnecting());
}

TEST_F(WebSocketServiceTest, ListenersGetChangeMessagesWhileTheyListen) {
  // Every event frame is logged as it is handled; the waits count those
  // lines, so each frame is in before the listeners change.
  const char* added = "🔵 [WS] Event: DEVICE_ADDED";
  connectNow();
  backend->pushToAll(nlohmann::json{{"event", "DEVICE_ADDED"}, {"n", 0}});  // nobody listens: lost
  ASSERT_TRUE(test::waitUntil("the first event handled", [&] { return log.count(added) == 1; }));

  std::vector<nlohmann::json> got, other;
  auto sub = ws->messages().listen([&](const nlohmann::json& m) { got.push_back(m); });
  {
    // This subscription ends with its block, so it hears n = 1 but not the order update pushed
    // afterwards.
    auto brief = ws->messages().listen([&](const nlohmann::json& m) { other.push_back(m); });
    backend->pushToAll(nlohmann::json{{"event", "GROUP_UPDATED"}, {"n", 1}});
    // None of the next three frames may reach a listener: a text that is not JSON, a list and a
    // pong. The final sizes of got and other confirm it.
    backend->pushToAll(std::string("not json"));
    backend->pushToAll(std::string("[1,2]"));
    backend->pushToAll(std::string(R"({"type":"pong"})"));
    ASSERT_TRUE(test::waitUntil("the undecodable frame handled",
                                [&] { return log.contains("🔴 [WS] Could not decode message: "); }));
  }
  // A message named by "type" instead of "event" is delivered to listeners as well.
  backend->pushToAll(nlohmann::json{{"type", "ORDER_UPDATED"}, {"n", 2}});
  ASSERT_TRUE(test::waitUntil("the order update heard", [&] { return got.size() >= 2; }));
  sub.cancel();
  // The wait for a second DEVICE_ADDED line proves this frame was handled after the cancel, so its
  // absence from got is not a matter of timing.
  backend->pushToAll(nlohmann::json{{"event", "DEVICE_ADDED"}, {"n", 3}});
  ASSERT_TRUE(test::waitUntil("the last event handled", [&] { return log.count(added) == 2; }));

  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["n"], 1);
  EXPECT_EQ(got[1]["n"], 2);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0]["n"], 1);
  EXPECT_TRUE(log.contains("🔴 [WS] Could not decode message: "));
  EXPECT_TRUE(log.contains("🔵 [WS] Event: GROUP_UPDATED (source=, refresh=groups,devices)"));
  EXPECT_TRUE(ws->hasConnection()) << "an undecodable frame keeps the connection";
}

// A frame the reader refuses is logged by the kind and place of its fault:
// the library's own message would quote the frame's last token.
TEST_F(WebSocketServiceTest, AnUndecodableFrameIsLoggedWithoutItsText) {
  connectNow();
  std::vector<nlohmann::json> got;
  auto sub = ws->messages().listen([&](const nlohmann::json& m) { got.push_back(m); });
  const char* refused = "🔴 [WS] Could not decode message: ";
  // The first frame breaks off inside a string, and the second has a further object after a
  // complete one. Both put the private text next to the place where the reader stops.
  const std::vector<std::string> frames = {
      R"({"event":"DEVICE_ADDED","name":"Kowalski-4111111111111111)",
      R"({"event":"DEVICE_ADDED"} {"name":"Kowalski-4111111111111111"})",
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    backend->pushToAll(frames[i]);
    // Waiting for each refusal in turn keeps the count exact, so no refusal is overlooked when the
    // lines are scanned.
    ASSERT_TRUE(test::waitUntil("the frame refused", [&] { return log.count(refused) == i + 1; }));
  }
  EXPECT_TRUE(got.empty());
  std::size_t placed = 0;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("Kowalski"), std::string::npos) << line;
    EXPECT_EQ(line.find("4111111111111111"), std::string::npos) << line;
    if (line.find(refused) != std::string::npos && line.find(", at byte ") != std::string::npos) ++placed;
  }
  EXPECT_EQ(placed, frames.size()) << "each told by its place";
}

TEST(WebSocketRefreshTargets, FromTheRefreshListOrTheEventTable) {
  struct Case {
    nlohmann::json message;
    RefreshTargets targets;
  };
  // A refresh list takes precedence over the event name, even when it is empty. Its entries are
  // trimmed, and blanks, non-texts and repeats are dropped, so "  groups ", "", 3, "orders" gives
  // groups, orders. A refresh value that is not a list is ignored and the event name decides.
  const std::vector<Case> cases = {
      {{{"event", "DEVICE_ADDED"}}, {"devices"}},
      {{{"event", "AUDIO_UPDATED"}}, {"devices"}},
      {{{"event", "DEVICE_DISCONNECTED"}}, {"devices"}},
      {{{"event", "GROUP_UPDATED"}}, {"groups", "devices"}},
      {{{"event", "ORDER_UPDATED"}}, {}},
      {{{"type", "ORDER_UPDATED"}}, {}},
      {{{"event", 7}}, {}},
      {{{"refresh", {"  groups ", "", 3, "orders"}}, {"event", "DEVICE_ADDED"}}, {"groups", "orders"}},
      {{{"refresh", {"orders", "devices", " orders"}}}, {"orders", "devices"}},  // the message's order, once each
      {{{"refresh", nlohmann::json::array()}, {"event", "GROUP_UPDATED"}}, {}},
      {{{"refresh", "devices"}, {"event", "GROUP_UPDATED"}}, {"groups", "devices"}},  // not a list
  };
  for (const auto& c : cases) EXPECT_EQ(WebSocketService::getRefreshTargets(c.message), c.targets) << c.message.dump();
}

TEST(WebSocketOrderUpdates, AnnouncedByTheTypeOrTheEvent) {
  struct Case {
    nlohmann::json message;
    bool announces;
  };
  // Either field is enough, even when the other holds something else or a non-text. The match is
  // case-sensitive and needs a text value, and a message that is not an object gives false without
  // throwing.
  const std::vector<Case> cases = {
      {{{"type", "ORDER_UPDATED"}}, true},
      {{{"event", "ORDER_UPDATED"}, {"type", "other"}}, true},
      {{{"type", "ORDER_UPDATED"}, {"event", 7}}, true},
      {{{"event", "GROUP_UPDATED"}}, false},
      {{{"type", "order_updated"}}, false},
      {{{"type", nlohmann::json::array({"ORDER_UPDATED"})}}, false},
      {{{"master_order_id", "ORDER_UPDATED"}}, false},
      {nlohmann::json::array({"type", "ORDER_UPDATED"}), false},
      {nlohmann::json("ORDER_UPDATED"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebSocketService::announcesOrderUpdate(c.message), c.announces) << c.message.dump();
}

TEST(WebSocketShortId, CutsAfterEightCharacters) {
  EXPECT_EQ(WebSocketService::shortId(""), "");
  EXPECT_EQ(WebSocketService::shortId("12345678"), "12345678");
  EXPECT_EQ(WebSocketService::shortId("123456789"), "12345678…");
  // Nine letters of two bytes each in UTF-8. The cut counts characters and keeps eight letters, or
  // 16 bytes; a cut after eight bytes would keep only four.
  EXPECT_EQ(WebSocketService::shortId("żółćżółćż"), "żółćżółć…");
}

}  // namespace
}  // namespace sv
