#include "platform/http.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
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
  static SoupSession* session = soup_session_new_with_options("max-conns-per-host", kMaxConnectionsPerHost, "max-conns",
                                                              64, "timeout", 0u, nullptr);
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

bool equalsIgnoreCase(const std::string& a, const char* b) { return g_ascii_strcasecmp(a.c_str(), b) == 0; }

bool isAscii(const std::string& bytes) {
  for (unsigned char ch : bytes)
    if (ch >= 0x80) return false;
  return true;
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

[[noreturn]] void notValidIn(const std::string& encoding) {
  throw FormatException("Malformed reply: the body is not valid " + encoding);
}

// Converts from `charset`; false when the charset is unknown. Raises
// FormatException at the first sequence that is not valid in it.
bool convertToUtf8(const std::string& bytes, const std::string& charset, std::string& out) {
  GIConv cd = g_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<GIConv>(-1)) return false;
  out.clear();
  out.reserve(bytes.size());
  gchar* in = const_cast<gchar*>(bytes.data());
  gsize inLeft = bytes.size();
  char buf[4096];
  while (inLeft > 0) {
    gchar* o = buf;
    gsize oLeft = sizeof buf;
    gsize r = g_iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, sizeof buf - oLeft);
    if (r != static_cast<gsize>(-1) || errno == E2BIG) continue;
    g_iconv_close(cd);
    notValidIn(charset);
  }
  g_iconv_close(cd);
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) notValidIn(charset);
  return true;
}

bool isJsonType(const std::string& mime) {
  if (equalsIgnoreCase(mime, "application/json")) return true;
  return mime.size() > 5 && g_ascii_strcasecmp(mime.c_str() + mime.size() - 5, "+json") == 0;
}

enum class Encoding { utf8, latin1, other };

// By the content type's charset; without one, JSON counts as UTF-8 and
// anything else as Latin-1.
Encoding encodingOf(const std::string& mime, const std::string& charset, bool asJson) {
  if (charset.empty()) return asJson || isJsonType(mime) ? Encoding::utf8 : Encoding::latin1;
  if (equalsIgnoreCase(charset, "utf-8") || equalsIgnoreCase(charset, "utf8")) return Encoding::utf8;
  if (equalsIgnoreCase(charset, "iso-8859-1") || equalsIgnoreCase(charset, "latin1") ||
      equalsIgnoreCase(charset, "us-ascii"))
    return Encoding::latin1;
  return Encoding::other;
}

void requireUtf8(const HttpResponse& response) {
  if (!response.isUtf8()) notValidIn("UTF-8");
}

std::string converted(const std::string& bytes, Encoding encoding, const std::string& charset) {
  std::string out;
  if (encoding == Encoding::other && convertToUtf8(bytes, charset, out)) return out;
  return latin1ToUtf8(bytes);  // Latin-1, or a charset nobody knows
}

}  // namespace

// The reader's view of a response whose body it is filling.
struct HttpResponseAccess {
  // Checks the bytes that arrived since `checked` (the leading bytes known
  // to be UTF-8, whole characters), and lets the response know, for the
  // buffer it holds now.
  static void checkArrived(HttpResponse& r, std::size_t& checked) {
    const std::string& bytes = r.bodyBytes;
    if (checked > bytes.size()) checked = 0;
    const char* end = nullptr;
    g_utf8_validate(bytes.data() + checked, static_cast<gssize>(bytes.size() - checked), &end);
    // A character cut at the end of what has arrived is checked with the
    // rest of it; past a byte that is not UTF-8 nothing more is.
    checked = static_cast<std::size_t>(end - bytes.data());
    r.utf8Checked_ = checked;
    r.utf8CheckedIn_ = bytes.data();
  }
};

namespace {

// What one read takes from the body stream, straight into the response's
// buffer.
constexpr std::size_t kReadChunk = 64 * 1024;

struct HttpOp : std::enable_shared_from_this<HttpOp> {
  std::shared_ptr<Completion<HttpResponse>> completion;
  SoupMessage* msg = nullptr;
  GCancellable* cancellable = nullptr;
  GInputStream* stream = nullptr;
  HttpResponse response;
  std::size_t pendingRead = 0;  // bytes of the buffer handed to the read in flight
  std::size_t utf8Checked = 0;  // leading bytes of the body known to be UTF-8
  std::optional<std::int64_t> connectLimit;
  std::size_t maxBody = kMaxBodyBytes;
  Timer connectTimer;
  bool connected = false;
  bool connectTimedOut = false;

  ~HttpOp() {
    connectTimer.cancel();
    closeStream();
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

  // The limit counts from the first sign of a connection being made for
  // this request: soup keeps a request waiting, without any network event,
  // while every connection to its host is busy, and that wait is not
  // connecting.
  void connectionStarted();

  // Closing a body stream before its end makes soup drop the connection
  // instead of reading the rest of the reply into it.
  void closeStream() {
    if (!stream) return;
    GInputStream* s = std::exchange(stream, nullptr);
    g_input_stream_close_async(
        s, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
          g_input_stream_close_finish(G_INPUT_STREAM(source), res, nullptr);
          g_object_unref(source);
        },
        nullptr);
  }
};

void HttpOp::connectionStarted() {
  if (!connectLimit || connected || connectTimer.active() || connectTimedOut) return;
  std::weak_ptr<HttpOp> weak = weak_from_this();
  const std::int64_t limit = *connectLimit;
  connectTimer = Timer::oneShot(limit, [weak, limit] {
    auto self = weak.lock();
    if (!self || self->connected) return;
    self->connectTimedOut = true;
    g_cancellable_cancel(self->cancellable);
    self->completion->fail(std::make_exception_ptr(ConnectTimeoutException(limit)));
  });
}

void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
  auto* op = static_cast<HttpOp*>(data);
  if (event == G_SOCKET_CLIENT_CONNECTED || event == G_SOCKET_CLIENT_COMPLETE)
    op->markConnected();
  else
    op->connectionStarted();
}

// A pooled connection emits no network events; writing the request shows
// that it is there.
void onWroteHeaders(SoupMessage*, gpointer data) { static_cast<HttpOp*>(data)->markConnected(); }

void fillHead(HttpResponse& r, SoupMessage* msg) {
  r.statusCode = static_cast<int>(soup_message_get_status(msg));
  if (const char* reason = soup_message_get_reason_phrase(msg)) r.reasonPhrase = reason;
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
  GHashTable* params = nullptr;
  if (const char* ct = soup_message_headers_get_content_type(hdrs, &params)) r.mimeType = ct;
  if (params) {
    if (auto* cs = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) r.charset = cs;
    g_hash_table_destroy(params);
  }
}

using OpHolder = std::shared_ptr<HttpOp>;

std::exception_ptr bodyTooLarge(std::size_t limit) {
  return std::make_exception_ptr(
      ClientException("Reply body larger than " + std::to_string(limit / (1024 * 1024)) + " MB"));
}

void readMore(const OpHolder& op);

void onRead(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<OpHolder> holder(static_cast<OpHolder*>(data));
  OpHolder op = *holder;
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &error);
  std::string& buffer = op->response.bodyBytes;
  const std::size_t filled = buffer.size() - op->pendingRead;
  buffer.resize(filled + (n > 0 ? static_cast<std::size_t>(n) : 0));
  op->pendingRead = 0;
  auto completion = op->completion;
  if (error) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string text = error->message ? error->message : "Reading the reply failed";
    g_error_free(error);
    op->closeStream();
    completion->fail(detail::transportFailure(false, cancelled, text));
    return;
  }
  if (!completion->wanted()) {
    op->closeStream();
    return;
  }
  if (buffer.size() > op->maxBody) {
    op->closeStream();
    completion->fail(bodyTooLarge(op->maxBody));
    return;
  }
  if (n == 0) {
    g_clear_object(&op->stream);
    HttpResponseAccess::checkArrived(op->response, op->utf8Checked);
    completion->complete(std::move(op->response));
    return;
  }
  // Checked a read at a time, whatever the reply's encoding turns out to be.
  HttpResponseAccess::checkArrived(op->response, op->utf8Checked);
  readMore(op);
}

void readMore(const OpHolder& op) {
  std::string& buffer = op->response.bodyBytes;
  const std::size_t filled = buffer.size();
  if (buffer.capacity() < filled + kReadChunk) {
    // Doubling, and straight to the most the body can reach once a
    // doubling would come near it, so a large body moves once less.
    std::size_t want = std::max(filled + kReadChunk, buffer.capacity() * 2);
    if (want >= op->maxBody) want = op->maxBody + kReadChunk;
    buffer.reserve(want);
  }
  buffer.resize(filled + kReadChunk);
  op->pendingRead = kReadChunk;
  g_input_stream_read_async(op->stream, buffer.data() + filled, kReadChunk, G_PRIORITY_DEFAULT, op->cancellable, onRead,
                            new OpHolder(op));
}

void onSent(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<OpHolder> holder(static_cast<OpHolder*>(data));
  OpHolder op = *holder;
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), res, &error);
  op->connectTimer.cancel();
  auto completion = op->completion;
  if (error) {
    std::string text = error->message ? error->message : "Request failed";
    const bool connectFailure = detail::isConnectFailure(error, op->connected);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (op->connectTimedOut) return;  // already reported by the timer
    completion->fail(detail::transportFailure(connectFailure, cancelled, text));
    return;
  }
  op->stream = stream;
  if (!completion->wanted()) {
    op->closeStream();
    return;
  }
  fillHead(op->response, op->msg);
  SoupMessageHeaders* hdrs = soup_message_get_response_headers(op->msg);
  if (soup_message_headers_get_encoding(hdrs) == SOUP_ENCODING_CONTENT_LENGTH) {
    const goffset declared = soup_message_headers_get_content_length(hdrs);
    if (declared > static_cast<goffset>(op->maxBody)) {
      op->closeStream();
      completion->fail(bodyTooLarge(op->maxBody));
      return;
    }
    // A content decoder may make the body longer than declared; the
    // reserve is a good first size, not a bound.
    op->response.bodyBytes.reserve(static_cast<std::size_t>(declared) + 1);
  }
  readMore(op);
}

bool carriesCredentials(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers)
    if (equalsIgnoreCase(name, "authorization") || equalsIgnoreCase(name, "session")) return true;
  return false;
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
  op->connectLimit = req.connectTimeoutMs;
  op->maxBody = std::min(req.maxBodyBytes.value_or(kMaxBodyBytes), kMaxBodyBytes);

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
    soup_message_set_request_body_from_bytes(msg, contentType.empty() ? nullptr : contentType.c_str(), body);
    g_bytes_unref(body);
  } else if (!contentType.empty()) {
    soup_message_headers_replace(hdrs, "Content-Type", contentType.c_str());
  }
  // A redirect could lead anywhere, and soup would take the headers along.
  if (carriesCredentials(req.headers)) soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);

  g_signal_connect(msg, "network-event", G_CALLBACK(onNetworkEvent), op.get());
  g_signal_connect(msg, "wrote-headers", G_CALLBACK(onWroteHeaders), op.get());

  std::weak_ptr<HttpOp> weak = op;
  c->onAbandon = [weak] {
    if (auto o = weak.lock()) g_cancellable_cancel(o->cancellable);
  };
  soup_session_send_async(detail::soupSession(), msg, G_PRIORITY_DEFAULT, op->cancellable, onSent, new OpHolder(op));
}

Task<HttpResponse> sendOnce(HttpRequest request) {
  CompletionAwaiter<HttpResponse> waiter(
      [&request](std::shared_ptr<Completion<HttpResponse>> c) { startRequest(request, std::move(c)); });
  co_return co_await waiter;
}

HttpRequest makeRequest(std::string method, std::string url, HttpHeaders headers, std::optional<std::string> body,
                        std::optional<std::int64_t> timeoutMs) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.timeoutMs = timeoutMs;
  return r;
}

}  // namespace

const std::string& HttpResponse::body() const {
  if (converted_) return *converted_;
  const Encoding encoding = encodingOf(mimeType, charset, false);
  if (encoding == Encoding::utf8) {
    requireUtf8(*this);
    return bodyBytes;
  }
  if (encoding == Encoding::latin1 && isAscii(bodyBytes)) return bodyBytes;
  converted_ = converted(bodyBytes, encoding, charset);
  return *converted_;
}

bool HttpResponse::isUtf8() const {
  if (utf8CheckedIn_ != bodyBytes.data() || utf8Checked_ > bodyBytes.size()) utf8Checked_ = 0;
  utf8CheckedIn_ = bodyBytes.data();
  const char* from = bodyBytes.data() + utf8Checked_;
  const char* end = nullptr;
  const bool valid = g_utf8_validate(from, static_cast<gssize>(bodyBytes.size() - utf8Checked_), &end);
  // A character cut at the end of what has arrived is checked with the
  // rest of it.
  utf8Checked_ = static_cast<std::size_t>(end - bodyBytes.data());
  return valid;
}

std::string HttpResponse::takeBody(bool asJson) {
  const Encoding encoding = encodingOf(mimeType, charset, asJson);
  converted_.reset();
  if (encoding == Encoding::utf8) requireUtf8(*this);
  if (encoding == Encoding::utf8 || (encoding == Encoding::latin1 && isAscii(bodyBytes)))
    return std::exchange(bodyBytes, std::string());
  return converted(bodyBytes, encoding, charset);
}

Task<HttpResponse> HttpClient::send(HttpRequest request) {
  const std::int64_t limit = request.timeoutMs.value_or(kRequestCeilingMs);
  request.timeoutMs.reset();
  auto inner = sendOnce(std::move(request));
  auto limited = withTimeout(std::move(inner), limit);
  co_return co_await limited;
}

Task<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers, std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("GET", std::move(url), std::move(headers), std::nullopt, timeoutMs));
}
Task<HttpResponse> HttpClient::post(std::string url, HttpHeaders headers, std::optional<std::string> body,
                                    std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("POST", std::move(url), std::move(headers), std::move(body), timeoutMs));
}
Task<HttpResponse> HttpClient::put(std::string url, HttpHeaders headers, std::optional<std::string> body,
                                   std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("PUT", std::move(url), std::move(headers), std::move(body), timeoutMs));
}
Task<HttpResponse> HttpClient::patch(std::string url, HttpHeaders headers, std::optional<std::string> body,
                                     std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("PATCH", std::move(url), std::move(headers), std::move(body), timeoutMs));
}
Task<HttpResponse> HttpClient::del(std::string url, HttpHeaders headers, std::optional<std::string> body,
                                   std::optional<std::int64_t> timeoutMs) {
  return send(makeRequest("DELETE", std::move(url), std::move(headers), std::move(body), timeoutMs));
}

// ---------------------------------------------------------------------------

std::string percentEncode(std::string_view raw, std::string_view kept) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size() * 3);
  for (unsigned char ch : raw) {
    if (g_ascii_isalnum(ch) || kept.find(static_cast<char>(ch)) != std::string_view::npos) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 0x0F]);
    }
  }
  return out;
}

// A path segment keeps what RFC 3986 allows in one (unreserved, sub-delims,
// ":" and "@"): the backend takes a MAC address as "AA:BB:CC:00:00:01".
// "." and ".." cannot be sent at all: "%2E" means "." to every URL parser
// (GLib's included), which then resolves the dot segment and sends the
// request to another path ("/groups/.." would reach "/").
std::string encodePathSegment(const std::string& raw) {
  if (raw == "." || raw == "..") throw AppException("\"" + raw + "\" cannot be sent as a segment of a request path");
  return percentEncode(raw, "-._~!$&'()*+,;=:@");
}
std::string encodeQueryComponent(const std::string& raw) { return percentEncode(raw, "-._~"); }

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

std::optional<Origin> originOf(const std::string& url) {
  // The flags soup parses request addresses with, so that the origin
  // checked is the one the request goes to.
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) return std::nullopt;
  std::optional<Origin> origin;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host && *host) {
    Origin o;
    gchar* lowerScheme = g_ascii_strdown(scheme, -1);
    gchar* lowerHost = g_ascii_strdown(host, -1);
    o.scheme = lowerScheme;
    o.host = lowerHost;
    g_free(lowerScheme);
    g_free(lowerHost);
    if (o.host.size() > 1 && o.host.back() == '.') o.host.pop_back();
    o.hasUserInfo = g_uri_get_userinfo(uri) != nullptr;
    const int defaultPort = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : -1;
    o.port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : defaultPort;
    if (defaultPort > 0) origin = std::move(o);
  }
  g_uri_unref(uri);
  return origin;
}

bool isLoopbackHost(const std::string& rawHost) {
  std::string host = rawHost;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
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
