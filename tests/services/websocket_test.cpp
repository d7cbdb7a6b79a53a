/*
 * Drives the WebSocket client against the in-process fake backend and checks both what the
 * client's callbacks report and what the server counted or received. A test opens a connection
 * through the fixture's run(), sets callbacks on it, then pumps the GLib main context until the
 * expected state shows. The cases cover the handshake, traffic both ways, closes from either side,
 * the exception type of a failed connect, and connections destroyed or cancelled part way.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/websocket.hpp"
#include "support/fake_backend_fixture.hpp"

namespace sv {
namespace {

using test::Background;
using test::FakeBackendTest;
using test::pumpUntil;

// What a connection reported, in order.
struct Recorder {
  std::vector<WebSocketMessage> messages;
  std::vector<std::pair<int, std::string>> closes;
  std::vector<std::string> errors;

  // The callbacks keep a raw pointer to this Recorder, so it must stay at its address once
  // attached, and the main loop must not deliver events to it after its lifetime ends.
  void attach(WebSocketConnection& c) {
    c.onMessage([this](const WebSocketMessage& m) { messages.push_back(m); });
    c.onClosed([this](int code, const std::string& reason) { closes.emplace_back(code, reason); });
    c.onError([this](const std::string& e) { errors.push_back(e); });
  }
  bool sawText(const std::string& text) const {
    for (const auto& m : messages)
      if (m.isText && m.data == text) return true;
    return false;
  }
};

class WebSocketClientTest : public FakeBackendTest {
 protected:
  // Returns after the backend counts the connection too, so a test can push or close from the
  // server's side at once. The checks are EXPECTs because a fatal ASSERT cannot be used in a
  // function that returns a value.
  std::unique_ptr<WebSocketConnection> open(std::string query = "", HttpHeaders headers = {}) {
    auto c = run(WebSocket::connect(backend->wsUrl() + query, std::move(headers)));
    EXPECT_TRUE(c && c->isOpen());
    EXPECT_TRUE(pumpUntil([&] { return backend->wsOpenCount() >= 1; }));
    return c;
  }
};

TEST_F(WebSocketClientTest, HandshakeCarriesQueryAndHeaders) {
  auto c = open("?session=a%2Fb%2Bc&token=t%20k", {{"X-Client", "panel"}});
  auto hs = backend->last("GET", "/ws");
  ASSERT_TRUE(hs);
  // The escapes must be decoded exactly once: %2B arrives as a plus, which a second form-style
  // decoding would turn into a space.
  EXPECT_EQ(hs->queryParam("session"), "a/b+c");
  EXPECT_EQ(hs->queryParam("token"), "t k");
  EXPECT_EQ(hs->header("x-client"), "panel");
  EXPECT_EQ(backend->wsAcceptedCount(), 1u);
}

TEST_F(WebSocketClientTest, PingIsAnsweredWithPongUnlessPongsAreOff) {
  auto c = open();
  Recorder rec;
  rec.attach(*c);
  ASSERT_TRUE(c->sendText(R"({"type":"ping"})"));
  ASSERT_TRUE(pumpUntil([&] { return rec.sawText(R"({"type":"pong"})"); }));
  ASSERT_EQ(backend->wsReceived().size(), 1u);
  EXPECT_EQ(backend->wsReceived()[0].data, R"({"type":"ping"})");
  EXPECT_EQ(backend->wsReceived()[0].connection, 1u);

  backend->setPongs(false);
  // Drops the first pong, so the final count covers only what came after pongs were switched off:
  // the marker alone makes 1, a stray pong would make 2.
  rec.messages.clear();
  ASSERT_TRUE(c->sendText(R"({"type":"ping"})"));
  // The server must have taken the second ping before the marker is pushed, or the marker could
  // overtake a pong still to be sent.
  ASSERT_TRUE(pumpUntil([&] { return backend->wsReceived().size() == 2; }));
  // A pong would travel ahead of this marker on the same stream.
  backend->pushToAll(std::string(R"({"type":"marker"})"));
  ASSERT_TRUE(pumpUntil([&] { return rec.sawText(R"({"type":"marker"})"); }));
  EXPECT_EQ(rec.messages.size(), 1u);
}

TEST_F(WebSocketClientTest, ServerPushAndServerCloseAreReported) {
  auto c = open();
  Recorder rec;
  rec.attach(*c);
  backend->pushToAll(nlohmann::json{{"event", "DEVICE_ADDED"}, {"source", "s-1"}});
  ASSERT_TRUE(pumpUntil([&] { return rec.messages.size() == 1; }));
  EXPECT_TRUE(rec.messages[0].isText);
  EXPECT_EQ(nlohmann::json::parse(rec.messages[0].data).at("event"), "DEVICE_ADDED");

  backend->closeAll(4001, "going away now");
  ASSERT_TRUE(pumpUntil([&] { return !rec.closes.empty(); }));
  EXPECT_EQ(rec.closes[0], std::make_pair(4001, std::string("going away now")));
  EXPECT_FALSE(c->isOpen());
  // Sending on a closed connection is reported by the return value, not by an exception.
  EXPECT_FALSE(c->sendText("late"));
}

TEST_F(WebSocketClientTest, ClientCloseReachesTheServer) {
  auto c = open();
  Recorder rec;
  rec.attach(*c);
  c->close(1000, "bye");
  ASSERT_TRUE(pumpUntil([&] { return !rec.closes.empty(); }));
  // Read without further pumping: by the time the client reports its close, the server must
  // already have dropped the connection.
  EXPECT_EQ(backend->wsOpenCount(), 0u);
}

TEST_F(WebSocketClientTest, RefusedUpgradeIsAClientFailure) {
  for (int status : {403, 503}) {
    SCOPED_TRACE(status);
    backend->refuseUpgrades(status);
    try {
      run(WebSocket::connect(backend->wsUrl() + "?session=s&token=t"));
      FAIL() << "no failure";
    } catch (const SocketException& e) {
      // Handlers are tried in order, so this one stands first to tell a socket failure apart from
      // the HTTP refusal expected below.
      FAIL() << "a socket failure: " << e.what();
    } catch (const ClientException& e) {
      // The message has to name the status, for example "403", so that a refusal can be told from
      // other client failures.
      EXPECT_NE(std::string(e.what()).find(std::to_string(status)), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(backend->wsAcceptedCount(), 0u);
  // Status 0 turns refusing off again. The accepted count then goes from 0 to 1, which shows that
  // the refused attempts were not counted.
  backend->refuseUpgrades(0);
  auto c = open();
  EXPECT_EQ(backend->wsAcceptedCount(), 1u);
}

TEST_F(WebSocketClientTest, RefusedConnectionIsASocketFailure) {
  // Read before the reset, since the backend that knows the port is gone afterwards.
  const unsigned port = backend->port();
  backend.reset();  // nobody listens there any more
  try {
    run(WebSocket::connect("ws://127.0.0.1:" + std::to_string(port) + "/ws"));
    FAIL() << "no failure";
  } catch (const SocketException& e) {
    EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
  }
}

TEST_F(WebSocketClientTest, DestroyingTheConnectionDuringTrafficIsSafe) {
  // Destroyed by its own message callback while more frames are queued.
  std::unique_ptr<WebSocketConnection> c = open();
  int seen = 0;
  c->onMessage([&](const WebSocketMessage&) {
    // Counted before the reset, because destroying the connection may destroy this lambda and its
    // captures with it.
    ++seen;
    c.reset();
  });
  for (int i = 0; i < 50; ++i) backend->pushToAll("{\"n\":" + std::to_string(i) + "}");
  ASSERT_TRUE(pumpUntil([&] { return backend->wsOpenCount() == 0; }));
  // Of the 50 frames pushed, just the first may reach the callback; the rest must be dropped with
  // the connection.
  EXPECT_EQ(seen, 1);

  // Destroyed from outside with frames in flight both ways.
  auto d = run(WebSocket::connect(backend->wsUrl()));
  ASSERT_TRUE(pumpUntil([&] { return backend->wsOpenCount() == 1; }));
  int late = 0;
  d->onMessage([&](const WebSocketMessage&) { ++late; });
  d->onClosed([&](int, const std::string&) { ++late; });
  for (int i = 0; i < 50; ++i) {
    backend->pushToAll(std::string("{}"));
    d->sendText(R"({"type":"ping"})");
  }
  // The loop has not run since the sends began, so this destroys the connection with its traffic
  // still pending.
  d.reset();
  ASSERT_TRUE(pumpUntil([&] { return backend->wsOpenCount() == 0; }));
  // Gives a stray callback time to run and be counted. The close handler counts too, so
  // destruction must not be reported as a close.
  test::pumpFor(50);
  EXPECT_EQ(late, 0);
}

TEST_F(WebSocketClientTest, AbandonedConnectLeavesNoOpenSocket) {
  {
    Background<std::unique_ptr<WebSocketConnection>> bg(WebSocket::connect(backend->wsUrl()));
    // Waits until the server has recorded the upgrade request, so the cancel lands after the
    // connect has really started.
    ASSERT_TRUE(pumpUntil([&] { return backend->count("GET", "/ws") == 1; }));
    bg.cancel();
  }
  EXPECT_TRUE(pumpUntil([&] { return backend->wsOpenCount() == 0; })) << backend->wsOpenCount() << " still open";
  // The session is still good for the next one.
  auto c = open();
  EXPECT_TRUE(c->isOpen());
}

}  // namespace
}  // namespace sv
