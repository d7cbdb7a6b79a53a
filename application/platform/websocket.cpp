/*
 * Bridges libsoup's callback-driven WebSocket to coroutines and std::function handlers. connect()
 * starts an asynchronous handshake whose callback either fails the waiting completion or wraps the
 * socket in an Impl, wires the three signals to it and hands over a connection object. From then
 * on the signals reach the handlers stored in the Impl, and destroying the Impl cuts them off
 * before the socket is let go. Handlers are set after connect() returns, and an event that finds
 * none is dropped.
 */
#include "platform/websocket.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

namespace sv {

struct WebSocketConnection::Impl {
  SoupWebsocketConnection* conn = nullptr;
  MessageHandler onMessage;
  CloseHandler onClosed;
  ErrorHandler onError;

  // The signals carry this Impl as a raw pointer, so they are disconnected before anything else;
  // closing first could still emit into a dying object. The last step gives back the reference the
  // finished handshake handed over.
  ~Impl() {
    if (!conn) return;
    g_signal_handlers_disconnect_by_data(conn, this);
    auto state = soup_websocket_connection_get_state(conn);
    if (state == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    g_object_unref(conn);
  }
};

namespace {

using Impl = WebSocketConnection::Impl;

// The handlers copy what they call: the callback may destroy the connection
// object, and with it the Impl. Soup's object is kept alive for the length
// of the emission.
struct EmissionGuard {
  explicit EmissionGuard(SoupWebsocketConnection* c) : conn(c) { g_object_ref(conn); }
  ~EmissionGuard() { g_object_unref(conn); }
  SoupWebsocketConnection* conn;
};

void onSoupMessage(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
  EmissionGuard guard(conn);
  auto* impl = static_cast<Impl*>(data);
  // A copy, since the handler may destroy the Impl or replace itself while it runs. After the call
  // neither impl nor its members may be touched.
  auto handler = impl->onMessage;
  if (!handler) return;
  try {
    WebSocketMessage m;
    m.isText = type == SOUP_WEBSOCKET_DATA_TEXT;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    if (bytes && size) m.data.assign(bytes, size);
    handler(m);
  } catch (...) {
    // Nothing may escape into the GLib callback.
  }
}

void onSoupError(SoupWebsocketConnection* conn, GError* error, gpointer data) {
  EmissionGuard guard(conn);
  auto* impl = static_cast<Impl*>(data);
  auto handler = impl->onError;
  if (!handler) return;
  try {
    handler(error && error->message ? error->message : "WebSocket error");
  } catch (...) {
  }
}

void onSoupClosed(SoupWebsocketConnection* conn, gpointer data) {
  EmissionGuard guard(conn);
  auto* impl = static_cast<Impl*>(data);
  auto handler = impl->onClosed;
  if (!handler) return;
  try {
    // Soup may have no close reason, and a std::string must not be built from a null pointer,
    // hence the empty text.
    const char* reason = soup_websocket_connection_get_close_data(conn);
    handler(soup_websocket_connection_get_close_code(conn), reason ? reason : "");
  } catch (...) {
  }
}

using Result = std::unique_ptr<WebSocketConnection>;

// Owns the request message and the cancellable for as long as the handshake runs, so the finish
// callback can still read the HTTP status from the message.
struct ConnectOp {
  std::shared_ptr<Completion<Result>> completion;
  SoupMessage* msg = nullptr;
  GCancellable* cancellable = nullptr;
  ~ConnectOp() {
    if (msg) g_object_unref(msg);
    if (cancellable) g_object_unref(cancellable);
  }
};

void onConnected(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes over the heap-allocated shared_ptr that startConnect passed as user data, so it is freed
  // on every way out.
  std::unique_ptr<std::shared_ptr<ConnectOp>> holder(static_cast<std::shared_ptr<ConnectOp>*>(data));
  auto op = *holder;
  GError* error = nullptr;
  SoupWebsocketConnection* conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), res, &error);
  auto completion = op->completion;
  try {
    if (error) {
      std::string text = error->message ? error->message : "WebSocket connection failed";
      const bool connectFailure = detail::isConnectFailure(error, false);
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      // A status of 0 means no HTTP reply came. A refused upgrade adds its status to the text,
      // e.g. " (HTTP 403)"; 101 is left out because it is the successful upgrade and explains no
      // failure.
      const guint status = soup_message_get_status(op->msg);
      if (!connectFailure && status != 0 && status != SOUP_STATUS_SWITCHING_PROTOCOLS)
        text += " (HTTP " + std::to_string(status) + ")";
      completion->fail(detail::transportFailure(connectFailure, cancelled, text));
      return;
    }
    if (!completion->wanted()) {
      // Nobody waits any more: let the socket go.
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
      g_object_unref(conn);
      return;
    }
    soup_websocket_connection_set_keepalive_interval(conn, 0);
    auto impl = std::make_shared<Impl>();
    // From here the Impl owns the socket's reference and releases it on any later failure.
    impl->conn = conn;
    g_signal_connect(conn, "message", G_CALLBACK(onSoupMessage), impl.get());
    g_signal_connect(conn, "error", G_CALLBACK(onSoupError), impl.get());
    g_signal_connect(conn, "closed", G_CALLBACK(onSoupClosed), impl.get());
    completion->complete(std::make_unique<WebSocketConnection>(std::move(impl)));
  } catch (...) {
    completion->fail(std::current_exception());
  }
}

void startConnect(const std::string& url, const HttpHeaders& headers, std::shared_ptr<Completion<Result>> c) {
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  if (!msg) {
    c->fail(std::make_exception_ptr(ClientException("Invalid WebSocket address")));
    return;
  }
  SoupMessageHeaders* hdrs = soup_message_get_request_headers(msg);
  for (const auto& [name, value] : headers) soup_message_headers_append(hdrs, name.c_str(), value.c_str());
  auto op = std::make_shared<ConnectOp>();
  op->completion = c;
  op->msg = msg;
  op->cancellable = g_cancellable_new();
  // The operation holds the completion, so a strong capture in the completion's own callback would
  // close a cycle and free neither. Once the handshake has finished the lock fails and abandoning
  // cancels nothing.
  std::weak_ptr<ConnectOp> weak = op;
  c->onAbandon = [weak] {
    if (auto o = weak.lock()) g_cancellable_cancel(o->cancellable);
  };
  soup_session_websocket_connect_async(detail::soupSession(), msg, nullptr, nullptr, G_PRIORITY_DEFAULT,
                                       op->cancellable, onConnected, new std::shared_ptr<ConnectOp>(op));
}

}  // namespace

WebSocketConnection::WebSocketConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketConnection::~WebSocketConnection() = default;

bool WebSocketConnection::sendText(const std::string& text) {
  if (!isOpen()) return false;
  soup_websocket_connection_send_text(impl_->conn, text.c_str());
  return true;
}

// Does nothing unless the connection is open, so a repeated call is harmless.
void WebSocketConnection::close(int code, const std::string& reason) {
  if (!isOpen()) return;
  soup_websocket_connection_close(impl_->conn, static_cast<gushort>(code), reason.empty() ? nullptr : reason.c_str());
}

bool WebSocketConnection::isOpen() const {
  return impl_ && impl_->conn && soup_websocket_connection_get_state(impl_->conn) == SOUP_WEBSOCKET_STATE_OPEN;
}

void WebSocketConnection::onMessage(MessageHandler handler) { impl_->onMessage = std::move(handler); }
void WebSocketConnection::onClosed(CloseHandler handler) { impl_->onClosed = std::move(handler); }
void WebSocketConnection::onError(ErrorHandler handler) { impl_->onError = std::move(handler); }

Task<std::unique_ptr<WebSocketConnection>> WebSocket::connect(std::string url, HttpHeaders headers) {
  // The references point at this coroutine's own parameters, which live in its frame until it
  // returns.
  CompletionAwaiter<Result> waiter(
      [&url, &headers](std::shared_ptr<Completion<Result>> c) { startConnect(url, headers, std::move(c)); });
  co_return co_await waiter;
}

}  // namespace sv
