// The WebSocket client over libsoup 3 on the GLib main loop.
//
// connect() opens a connection and completes once the handshake is done; a
// connection that cannot be made raises SocketException (with the system's
// words, e.g. "Connection refused"), a refused upgrade or any other failure
// ClientException. Soup's own keepalive stays off: the application pings.
//
// The connection object owns the socket. Destroying it disconnects every
// callback first and then closes the socket, so no callback ever reaches an
// owner that is gone. A callback may destroy the connection it came from.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"

struct _GError;
struct _SoupSession;

namespace sv {

struct WebSocketMessage {
  bool isText = true;  // false for a binary frame
  std::string data;
};

class WebSocketConnection {
 public:
  using MessageHandler = std::function<void(const WebSocketMessage&)>;
  // The close code is 0 when the peer sent no close frame (a dropped socket).
  using CloseHandler = std::function<void(int code, const std::string& reason)>;
  using ErrorHandler = std::function<void(const std::string& text)>;

  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // False when the connection is not open (nothing is sent then).
  bool sendText(const std::string& text);
  // Starts the closing handshake; onClosed follows when it ends.
  void close(int code = 1000, const std::string& reason = {});
  bool isOpen() const;

  void onMessage(MessageHandler handler);
  void onClosed(CloseHandler handler);
  // A protocol or stream error; onClosed follows.
  void onError(ErrorHandler handler);

  struct Impl;
  explicit WebSocketConnection(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

class WebSocket {
 public:
  // `url` is ws:// or wss://; the headers go with the upgrade request.
  static Task<std::unique_ptr<WebSocketConnection>> connect(std::string url, HttpHeaders headers = {});
};

namespace detail {
// The process's one soup session, shared by the HTTP and WebSocket clients.
_SoupSession* soupSession();
// The error means no connection could be made at all; a time-out counts only
// while nothing was connected yet.
bool isConnectFailure(const _GError* e, bool connected);
// The typed failure of a transport error: SocketException when no
// connection could be made, CancelledException, else ClientException.
std::exception_ptr transportFailure(bool connectFailure, bool cancelled, const std::string& text);
}  // namespace detail

}  // namespace sv
