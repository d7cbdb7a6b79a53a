// The plain HTTP client over libsoup 3 on the GLib main loop.
//
// Failures are typed (platform/errors.hpp): a connection that cannot be made
// raises SocketException (its text carries the system's words, e.g.
// "Connection refused"); every other transport failure ClientException; a
// request's own time limit TimeoutException; a connect limit
// ConnectTimeoutException. Every status code is returned, never raised.
//
// No request waits without end: one without a limit of its own gets
// kRequestCeilingMs for the whole exchange. A request that carries
// credentials ("Authorization" or "Session") never follows a redirect; its
// 3xx reply is returned as it is. A body over kMaxBodyBytes ends the
// request as a ClientException without the rest being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async.hpp"
#include "platform/errors.hpp"

namespace sv {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The connection was not established within the request's connect limit.
// Its text names the limit and never says "Connection timed out".
class ConnectTimeoutException : public ClientException {
 public:
  explicit ConnectTimeoutException(std::int64_t limitMs);
};

// The limit of a whole exchange, headers and body, for a request that sets
// none of its own.
inline constexpr std::int64_t kRequestCeilingMs = 30'000;
// Connections to one host at a time; further requests wait for one of them.
inline constexpr int kMaxConnectionsPerHost = 16;
// The largest reply body the client reads.
inline constexpr std::size_t kMaxBodyBytes = 16u * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  // Whole exchange, TimeoutException; kRequestCeilingMs when not given.
  std::optional<std::int64_t> timeoutMs;
  // Connecting only, from the moment a connection is really being made (not
  // while the request waits for a free one): ConnectTimeoutException.
  std::optional<std::int64_t> connectTimeoutMs;
  // A smaller body limit than kMaxBodyBytes (pictures); a longer body ends
  // the request the same way.
  std::optional<std::size_t> maxBodyBytes;
};

struct HttpResponse {
  int statusCode = 0;
  std::string reasonPhrase;
  std::string bodyBytes;                       // the bytes as received
  std::map<std::string, std::string> headers;  // names in lower case
  std::string mimeType;                        // of the content type, without parameters
  std::string charset;                         // as the content type names it; "" when none
  std::string header(const std::string& lowerName) const;

  // The body as UTF-8 text: by the charset of the content type; without one,
  // JSON (or anything when `asJson`) as UTF-8 and everything else as
  // Latin-1. A UTF-8 body is the received bytes themselves, not a copy.
  // Raises FormatException when the bytes are not valid in their encoding:
  // a text repaired with replacement characters would look right and be
  // wrong (a device address in it could never be matched again).
  const std::string& body() const;
  // The same text, moved out of the response (its bytes go with it when
  // they are the text already).
  std::string takeBody(bool asJson = false);
  // Whether the bytes are UTF-8. The bytes of a reply are checked as they
  // arrive, so a large body is not checked in one go when it is read.
  bool isUtf8() const;

 private:
  friend struct HttpResponseAccess;
  mutable std::optional<std::string> converted_;
  // The leading bytes known to be UTF-8 (whole characters), in the buffer
  // they were checked in.
  mutable std::size_t utf8Checked_ = 0;
  mutable const char* utf8CheckedIn_ = nullptr;
};

class HttpClient {
 public:
  static Task<HttpResponse> send(HttpRequest request);

  static Task<HttpResponse> get(std::string url, HttpHeaders headers = {},
                                std::optional<std::int64_t> timeoutMs = std::nullopt);
  static Task<HttpResponse> post(std::string url, HttpHeaders headers = {},
                                 std::optional<std::string> body = std::nullopt,
                                 std::optional<std::int64_t> timeoutMs = std::nullopt);
  static Task<HttpResponse> put(std::string url, HttpHeaders headers = {},
                                std::optional<std::string> body = std::nullopt,
                                std::optional<std::int64_t> timeoutMs = std::nullopt);
  static Task<HttpResponse> patch(std::string url, HttpHeaders headers = {},
                                  std::optional<std::string> body = std::nullopt,
                                  std::optional<std::int64_t> timeoutMs = std::nullopt);
  static Task<HttpResponse> del(std::string url, HttpHeaders headers = {},
                                std::optional<std::string> body = std::nullopt,
                                std::optional<std::int64_t> timeoutMs = std::nullopt);
};

// Address helpers.
// Every byte but ASCII letters, digits and `kept` as %XX.
std::string percentEncode(std::string_view raw, std::string_view kept);
// One segment of a request path: what RFC 3986 allows in a segment
// (unreserved, sub-delims, ":" and "@") kept, everything else
// percent-encoded. Raises AppException for "." and "..", which no encoding
// keeps from being read as dot segments.
std::string encodePathSegment(const std::string& raw);
// A query value: only the unreserved characters kept.
std::string encodeQueryComponent(const std::string& raw);
std::string hostOf(const std::string& url);  // lower case, without port; "" when none

// Where an address leads: scheme and host in lower case, the port filled in
// from the scheme when the address leaves it out.
// The host loses one trailing "." (the same name in DNS).
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool hasUserInfo = false;  // not part of where it leads
  bool operator==(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};
// Parsed as strictly as the client itself parses request addresses; none
// for anything but an absolute http or https address.
std::optional<Origin> originOf(const std::string& url);
bool isLoopbackHost(const std::string& host);
std::string withoutQuery(const std::string& url);  // for log lines

}  // namespace sv
