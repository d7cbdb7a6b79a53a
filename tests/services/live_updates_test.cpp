// A page's subscription to the live-update channel, against the fake
// backend's "/ws": what reaches the page, what is left out as its own echo,
// and that a page gone hears nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/log.hpp"
#include "services/live_updates.hpp"
#include "services/websocket.hpp"

namespace sv {
namespace {

using nlohmann::json;

constexpr const char* kOwnSession = "sess-own";
constexpr const char* kEcho = "🛡️ [WS] Ignored echo from our own session.";

class LiveUpdatesTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    put("Session", kOwnSession);
    put("access_token", "token");
  }
  void TearDown() override {
    channel().disconnect();
    KeyringSession::TearDown();
  }
  static WebSocketService& channel() { return WebSocketService::_instance(); }

  // Listens as a page would, until `page` goes; the events heard go to
  // `heard`.
  void listen(const std::shared_ptr<char>& page, Subscription& into, std::vector<std::string>& heard,
              LiveUpdateRules rules) {
    std::function<void(const json&)> onMessage = [&heard](const json& m) { heard.push_back(m.value("event", "")); };
    Task<void> listening = listenToLiveUpdates(page, &into, std::move(onMessage), rules);
    run(std::move(listening));
  }

  LogCapture log;
};

TEST_F(LiveUpdatesTest, OthersChangesReachThePageAndItsOwnEchoOnlyWhenAsked) {
  struct Case {
    const char* name;
    LiveUpdateRules rules;
    std::vector<std::string> heard;
    std::size_t echoLines;
  };
  const std::vector<std::string> all{"OWN", "OTHER", "UNSIGNED"};
  const std::vector<std::string> others{"OTHER", "UNSIGNED"};
  for (const Case& c : {Case{"every message", {}, all, 0}, Case{"echo left out", {.ignoreOwnEcho = true}, others, 0},
                        Case{"echo left out and logged", {.ignoreOwnEcho = true, .logIgnoredEcho = true}, others, 1},
                        Case{"listening from before the connect",
                             {.ignoreOwnEcho = true, .logIgnoredEcho = true, .listenBeforeConnect = true},
                             others,
                             1}}) {
    SCOPED_TRACE(c.name);
    // Each case connects afresh, so the connect is really waited for.
    channel().disconnect();
    log.clear();
    auto page = std::make_shared<char>();
    Subscription subscription;
    std::vector<std::string> heard;
    listen(page, subscription, heard, c.rules);
    ASSERT_TRUE(channel().hasConnection());
    backend->pushToAll(json{{"event", "OWN"}, {"source", kOwnSession}});
    backend->pushToAll(json{{"event", "OTHER"}, {"source", "sess-other"}});
    backend->pushToAll(json{{"event", "UNSIGNED"}});
    // Frames arrive in order: once the last is heard, so are the others.
    ASSERT_TRUE(
        test::waitUntil("the last message heard", [&] { return !heard.empty() && heard.back() == "UNSIGNED"; }));
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(log.count(kEcho), c.echoLines);
  }
}

TEST_F(LiveUpdatesTest, APageGoneHearsNothingAndOneGoneWhileConnectingNeverListens) {
  // Gone after it began to listen, its subscription still held.
  auto page = std::make_shared<char>();
  Subscription subscription;
  std::vector<std::string> heard;
  listen(page, subscription, heard, {.ignoreOwnEcho = true});
  auto witness = std::make_shared<char>();
  Subscription witnessing;
  std::vector<std::string> seen;
  listen(witness, witnessing, seen, {});
  page.reset();
  backend->pushToAll(json{{"event", "AFTER"}, {"source", "sess-other"}});
  ASSERT_TRUE(test::waitUntil("the message arrived", [&] { return !seen.empty(); }));
  EXPECT_TRUE(heard.empty());

  // Gone while the channel connects, or while the session is read.
  for (const LiveUpdateRules rules : {LiveUpdateRules{}, LiveUpdateRules{.ignoreOwnEcho = true}}) {
    SCOPED_TRACE(rules.ignoreOwnEcho ? "reading the session" : "connecting");
    channel().disconnect();
    const std::size_t listeners = channel().messages().listenerCount();
    auto leaving = std::make_shared<char>();
    Subscription none;
    std::function<void(const json&)> onMessage = [](const json&) {};
    test::Background<void> listening(listenToLiveUpdates(leaving, &none, std::move(onMessage), rules));
    ASSERT_FALSE(listening.done());
    leaving.reset();
    ASSERT_TRUE(test::waitUntil("the listening over", [&] { return listening.done(); }));
    EXPECT_EQ(channel().messages().listenerCount(), listeners);
  }
}

}  // namespace
}  // namespace sv
