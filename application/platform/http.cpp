#include "platform/http.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/websocket.hpp"

namespace sv {

namespace {

std::string formatSeconds(std::int64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms) / 1000.0);
  return buf;
}

}  // namespace

ConnectTimeoutException::ConnectTimeoutException(std::int64_t limitMs)
    : ClientException("Connection not established within " + formatSeconds(limitMs) + " s") {}

std::string HttpResponse::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

namespace detail {

SoupSession* soupSession() {
  // One session for the whole run, so connections are pooled. Soup's own
  // I/O time-out stays off: callers set their limits, and a reply that takes
  // long is not a failure by itself. TLS verification keeps GIO's defaults.
  static SoupSession* session = soup_session_new_with_options(
      "max-conns-per-host", 16, "max-conns", 64, "timeout", 0u, nullptr);
  return session;
}

bool isConnectFailure(const GError* e, bool connected) {
  if (e->domain == G_RESOLVER_ERROR) return true;
  if (e->domain != G_IO_ERROR) return false;
  switch (e->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_HOST_NOT_FOUND:
      return true;
    case G_IO_ERROR_TIMED_OUT:
      return !connected;
    default:
      return false;
  }
}

std::exception_ptr transportFailure(bool connectFailure, bool cancelled, const std::string& text) {
  if (connectFailure) return std::make_exception_ptr(SocketException(text));
  if (cancelled) return std::make_exception_ptr(CancelledException());
  return std::make_exception_ptr(ClientException(text));
}

}  // namespace detail

namespace {

bool equalsIgnoreCase(const std::string& a, const char* b) {
  return g_ascii_strcasecmp(a.c_str(), b) == 0;
}

std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char ch : bytes) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return out;
}

std::string utf8Repaired(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// Converts from `charset`, putting U+FFFD where the input is not valid in
// it. Returns false when the charset is unknown.
bool convertToUtf8(const std::string& bytes, const std::string& charset, std::string& out) {
  GIConv cd = g_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<GIConv>(-1)) return false;
  out.clear();
  gchar* in = const_cast<gchar*>(bytes.data());
  gsize inLeft = bytes.size();
  std::string buf(4096, '\0');
  while (inLeft > 0) {
    gchar* o = buf.data();
    gsize oLeft = buf.size();
    gsize r = g_iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
    if (r != static_cast<gsize>(-1)) continue;
    if (errno == E2BIG) continue;
    // An invalid or truncated sequence: mark it and go on after one byte.
    out.append("\xEF\xBF\xBD");
    ++in;
    --inLeft;
    g_iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  g_iconv_close(cd);
  out = utf8Repaired(out);
  return true;
}

bool isJsonType(const std::string& mime) {
  if (equalsIgnoreCase(mime, "application/json")) return true;
  return mime.size() > 5 && g_ascii_strcasecmp(mime.c_str() + mime.size() - 5, "+json") == 0;
}

// Decodes a body by the content type's charset; without one, JSON counts as
// UTF-8 and anything else as Latin-1. The result is always valid UTF-8.
std::string decodeBody(const std::string& bytes, const std::string& mime,
                       const std::string& charset) {
  if (!charset.empty()) {
    if (equalsIgnoreCase(charset, "utf-8") || equalsIgnoreCase(charset, "utf8"))
      return utf8Repaired(bytes);
    if (equalsIgnoreCase(charset, "iso-8859-1") || equalsIgnoreCase(charset, "latin1") ||
        equalsIgnoreCase(charset, "us-ascii"))
      return latin1ToUtf8(bytes);
    std::string out;
    if (convertToUtf8(bytes, charset, out)) return out;
    return latin1ToUtf8(bytes);  // a charset nobody knows
  }
  if (isJsonType(mime)) return utf8Repaired(bytes);
  return latin1ToUtf8(bytes);
}

struct HttpOp {
  std::shared_ptr<Completion<HttpResponse>> completion;
  SoupMessage* msg = nullptr;
  GCancellable* cancellable = nullptr;
  Timer connectTimer;
  bool connected = false;
  bool connectTimedOut = false;

  ~HttpOp() {
    connectTimer.cancel();
    if (msg) {
      g_signal_handlers_disconnect_by_data(msg, this);
      g_object_unref(msg);
    }
    if (cancellable) g_object_unref(cancellable);
  }

  void markConnected() {
    connected = true;
    connectTimer.cancel();
  }
};

void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
  auto* op = static_cast<HttpOp*>(data);
  if (event == G_SOCKET_CLIENT_CONNECTED || event == G_SOCKET_CLIENT_COMPLETE) op->markConnected();
}

// A pooled connection emits no network events; writing the request shows
// that it is there.
void onWroteHeaders(SoupMessage*, gpointer data) { static_cast<HttpOp*>(data)->markConnected(); }

HttpResponse buildResponse(SoupMessage* msg, GBytes* bytes) {
  HttpResponse r;
  r.statusCode = static_cast<int>(soup_message_get_status(msg));
  if (const char* reason = soup_message_get_reason_phrase(msg)) r.reasonPhrase = reason;
  if (bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data && size) r.bodyBytes.assign(data, size);
  }
  SoupMessageHeaders* hdrs = soup_message_get_response_headers(msg);
  soup_message_headers_foreach(
      hdrs,
      [](const char* name, const char* value, gpointer p) {
        auto* map = static_cast<std::map<std::string, std::string>*>(p);
        gchar* lower = g_ascii_strdown(name, -1);
        auto [it, inserted] = map->emplace(lower, value ? value : "");
        if (!inserted) it->second += std::string(", ") + (value ? value : "");
        g_free(lower);
      },
      &r.headers);
  std::string mime, charset;
  GHashTable* params = nullptr;
  if (const char* ct = soup_message_headers_get_content_type(hdrs, &params)) mime = ct;
  if (params) {
    if (auto* cs = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) charset = cs;
    g_hash_table_destroy(params);
  }
  r.body = decodeBody(r.bodyBytes, mime, charset);
  return r;
}

void onSent(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::shared_ptr<HttpOp>> holder(static_cast<std::shared_ptr<HttpOp>*>(data));
  std::shared_ptr<HttpOp> op = *holder;
  GError* error = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), res, &error);
  op->connectTimer.cancel();
  auto completion = op->completion;
  try {
    if (error) {
      std::string text = error->message ? error->message : "Request failed";
      const bool connectFailure = detail::isConnectFailure(error, op->connected);
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (op->connectTimedOut) return;  // already reported by the timer
      completion->fail(detail::transportFailure(connectFailure, cancelled, text));
      return;
    }
    HttpResponse r = buildResponse(op->msg, bytes);
    g_bytes_unref(bytes);
    bytes = nullptr;
    completion->complete(std::move(r));
  } catch (...) {
    if (bytes) g_bytes_unref(bytes);
    completion->fail(std::current_exception());
  }
}

void startRequest(const HttpRequest& req, std::shared_ptr<Completion<HttpResponse>> c) {
  SoupMessage* msg = soup_message_new(req.method.c_str(), req.url.c_str());
  if (!msg) {
    c->fail(std::make_exception_ptr(ClientException("Invalid request address")));
    return;
  }
  auto op = std::make_shared<HttpOp>();
  op->completion = c;
  op->msg = msg;
  op->cancellable = g_cancellable_new();

  SoupMessageHeaders* hdrs = soup_message_get_request_headers(msg);
  std::string contentType;
  for (const auto& [name, value] : req.headers) {
    if (equalsIgnoreCase(name, "content-type")) {
      contentType = value;
      continue;
    }
    soup_message_headers_append(hdrs, name.c_str(), value.c_str());
  }
  if (req.body) {
    GBytes* body = g_bytes_new(req.body->data(), req.body->size());
    soup_message_set_request_body_from_bytes(msg, contentType.empty() ? nullptr : contentType.c_str(),
                                             body);
    g_bytes_unref(body);
  } else if (!contentType.empty()) {
    soup_message_headers_replace(hdrs, "Content-Type", contentType.c_str());
  }

  g_signal_connect(msg, "network-event", G_CALLBACK(onNetworkEvent), op.get());
  g_signal_connect(msg, "wrote-headers", G_CALLBACK(onWroteHeaders), op.get());

  if (req.connectTimeoutMs) {
    std::weak_ptr<HttpOp> weak = op;
    const std::int64_t limit = *req.connectTimeoutMs;
    op->connectTimer = Timer::oneShot(limit, [weak, limit] {
      auto o = weak.lock();
      if (!o || o->connected) return;
      o->connectTimedOut = true;
      g_cancellable_cancel(o->cancellable);
      o->completion->fail(std::make_exception_ptr(ConnectTimeoutException(limit)));
    });
  }

  std::weak_ptr<HttpOp> weak = op;
  c->onAbandon = [weak] {
    if (auto o = weak.lock()) g_cancellable_cancel(o->cancellable);
  };
  soup_session_send_and_read_async(detail::soupSession(), msg, G_PRIORITY_DEFAULT, op->cancellable,
                                   onSent, new std::shared_ptr<HttpOp>(op));
}

Task<HttpResponse> sendOnce(HttpRequest request) {
  CompletionAwaiter<HttpResponse> waiter(
      [&request](std::shared_ptr<Completion<HttpResponse>> c) { startRequest(request, std::move(c)); });
  co_return co_await waiter;
}

HttpRequest makeRequest(std::string method, std::string url, HttpHeaders headers,
                        std::optional<std::string> body, std::optional<std::int64_t> timeoutMs) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.timeoutMs = timeoutMs;
  return r;
}

}  // namespace

Task<HttpResponse> HttpClient::send(HttpRequest request) {
  if (request.timeoutMs) {
    const std::int64_t limit = *request.timeoutMs;
    request.timeoutMs.reset();
    auto inner = sendOnce(std::move(request));
    auto limited = withTimeout(std::move(inner), limit);
    co_return co_await limited;
  }
  auto inner = sendOnce(std::move(request));
  co_return co_await inner;
}

Task<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers,
                                   std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("GET", std::move(url), std::move(headers), std::nullopt, timeoutMs));
}
Task<HttpResponse> HttpClient::post(std::string url, HttpHeaders headers,
                                    std::optional<std::string> body,
                                    std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("POST", std::move(url), std::move(headers), std::move(body), timeoutMs));
}
Task<HttpResponse> HttpClient::put(std::string url, HttpHeaders headers,
                                   std::optional<std::string> body,
                                   std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("PUT", std::move(url), std::move(headers), std::move(body), timeoutMs));
}
Task<HttpResponse> HttpClient::patch(std::string url, HttpHeaders headers,
                                     std::optional<std::string> body,
                                     std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("PATCH", std::move(url), std::move(headers), std::move(body), timeoutMs));
}
Task<HttpResponse> HttpClient::del(std::string url, HttpHeaders headers,
                                   std::optional<std::string> body,
                                   std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("DELETE", std::move(url), std::move(headers), std::move(body), timeoutMs));
}

// ---------------------------------------------------------------------------

namespace {
std::string percentEncode(const std::string& raw) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size() * 3);
  for (unsigned char ch : raw) {
    if (g_ascii_isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 0x0F]);
    }
  }
  return out;
}
}  // namespace

// A path segment keeps what RFC 3986 allows in one (unreserved, sub-delims,
// ":" and "@"): the backend takes a MAC address as "AA:BB:CC:00:00:01".
// "." and ".." cannot be sent at all: "%2E" means "." to every URL parser
// (GLib's included), which then resolves the dot segment and sends the
// request to another path ("/groups/.." would reach "/").
std::string encodePathSegment(const std::string& raw) {
  if (raw == "." || raw == "..")
    throw AppException("\"" + raw + "\" cannot be sent as a segment of a request path");
  static const char* hex = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
  std::string out;
  out.reserve(raw.size() * 3);
  for (unsigned char ch : raw) {
    if (g_ascii_isalnum(ch) || kKept.find(static_cast<char>(ch)) != std::string_view::npos) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 0x0F]);
    }
  }
  return out;
}
std::string encodeQueryComponent(const std::string& raw) { return percentEncode(raw); }

std::string hostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
  if (!uri) return {};
  std::string host;
  if (const char* h = g_uri_get_host(uri)) {
    gchar* lower = g_ascii_strdown(h, -1);
    host = lower;
    g_free(lower);
  }
  g_uri_unref(uri);
  return host;
}

bool isLoopbackHost(const std::string& rawHost) {
  std::string host = rawHost;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  gchar* lower = g_ascii_strdown(host.c_str(), -1);
  host = lower;
  g_free(lower);
  if (host == "localhost") return true;
  GInetAddress* addr = g_inet_address_new_from_string(host.c_str());
  if (!addr) return false;
  bool loopback = false;
  if (g_inet_address_get_family(addr) == G_SOCKET_FAMILY_IPV6) {
    loopback = g_inet_address_get_is_loopback(addr);  // ::1 only
  } else {
    // Only the dotted form with four parts counts, not "127.1".
    int parts = 1;
    for (char ch : host) parts += ch == '.';
    loopback = parts == 4 && g_inet_address_get_is_loopback(addr);
  }
  g_object_unref(addr);
  return loopback;
}

std::string withoutQuery(const std::string& url) {
  auto cut = url.find_first_of("?#");
  return cut == std::string::npos ? url : url.substr(0, cut);
}

}  // namespace sv
