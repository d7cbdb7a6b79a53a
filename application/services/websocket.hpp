// The live-update channel: one shared WebSocket to the backend's "/ws", kept
// alive by a ping every 30 s, watched for silence once the backend has shown
// that it answers pings, and reconnected with back-off (1, 2, 4, 8, 16, then
// 30 s) until somebody disconnects it. An upgrade that gets no answer within
// 10 s counts as a failed handshake.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/subscription.hpp"
#include "platform/websocket.hpp"
#include "services/refresh_targets.hpp"

namespace sv {

// A broadcast stream: every listener gets every message added while it
// listens; a message added while nobody listens is lost.
class MessageStream {
 public:
  using Listener = std::function<void(const nlohmann::json&)>;

  // Ends the listening when destroyed or cancelled.
  using Subscription = sv::Subscription;

  MessageStream();
  Subscription listen(Listener listener);
  void add(const nlohmann::json& message);
  std::size_t listenerCount() const;

 private:
  struct Entry;
  struct State;
  std::shared_ptr<State> state_;
};

class WebSocketService {
 public:
  static constexpr std::int64_t kPingIntervalMs = 30'000;
  static constexpr std::int64_t kPongTimeoutMs = 10'000;
  static constexpr int kMaxBackoffStep = 5;
  static constexpr std::int64_t kUpgradeTimeoutMs = 10'000;

  WebSocketService();
  ~WebSocketService();
  WebSocketService(const WebSocketService&) = delete;
  WebSocketService& operator=(const WebSocketService&) = delete;

  // The one channel of the run, created on first use.
  static WebSocketService& _instance();

  // Opens the connection unless one is open or being opened; never fails.
  // Completes when the attempt is over. The attempt belongs to the channel:
  // a caller that stops waiting leaves it running for the other readers.
  Task<void> connect();
  // Closes the connection and stops reconnecting until the next connect().
  void disconnect();

  // Change messages (everything but ping and pong), decoded.
  MessageStream& messages() { return _messages; }

  static RefreshTargets getRefreshTargets(const nlohmann::json& message);
  // An object whose "type" or "event" is "ORDER_UPDATED".
  static bool announcesOrderUpdate(const nlohmann::json& message);

  bool hasConnection() const { return static_cast<bool>(_connection); }
  bool isConnecting() const { return _connecting; }

  // The first 8 characters and "…" when longer: identifiers in log lines.
  static std::string shortId(std::string_view value);

 private:
  struct Attempt;
  struct AttemptEnd;
  // Starts an attempt unless one is under way or a connection is open;
  // nullptr then.
  std::shared_ptr<Attempt> _startConnect();
  Task<void> _connectAttempt(std::uint64_t serial, std::shared_ptr<Attempt> attempt);
  void _onMessage(const WebSocketMessage& frame);
  void _onPingTick();
  void _onWatchdog();
  void _scheduleReconnect();
  void _teardownSocket();
  void _listen(std::uint64_t serial);
  bool _isCurrent(std::uint64_t serial) const { return _connection && serial == _serial; }

  std::unique_ptr<WebSocketConnection> _connection;
  MessageStream _messages;
  Timer _pingTimer;
  Timer _pongWatchdog;
  Timer _reconnectTimer;
  int _attempts = 0;
  bool _connecting = false;
  bool _closedOnRequest = false;
  bool _pongSeen = false;
  // Tells the current connection (and connect attempt) from replaced ones.
  std::uint64_t _serial = 0;
  // The connect attempts; last, so it goes first.
  Scope _scope;
};

}  // namespace sv
