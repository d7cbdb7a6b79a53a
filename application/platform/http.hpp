// The plain HTTP client over libsoup 3 on the GLib main loop.
//
// Failures are typed (platform/errors.hpp): a connection that cannot be made
// raises SocketException (its text carries the system's words, e.g.
// "Connection refused"); every other transport failure ClientException; a
// request's own time limit TimeoutException; a connect limit
// ConnectTimeoutException. Every status code is returned, never raised.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  std::optional<std::int64_t> timeoutMs;         // whole request: TimeoutException
  std::optional<std::int64_t> connectTimeoutMs;  // connection only: ConnectTimeoutException
};

struct HttpResponse {
  int statusCode = 0;
  std::string reasonPhrase;
  // Decoded text: by the charset of the content type; without one, JSON as
  // UTF-8 and anything else as Latin-1. Always valid UTF-8.
  std::string body;
  std::string bodyBytes;                       // the raw bytes
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lowerName) const;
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
// One segment of a request path: what RFC 3986 allows in a segment
// (unreserved, sub-delims, ":" and "@") kept, everything else
// percent-encoded. Raises AppException for "." and "..", which no encoding
// keeps from being read as dot segments.
std::string encodePathSegment(const std::string& raw);
// A query value: only the unreserved characters kept.
std::string encodeQueryComponent(const std::string& raw);
std::string hostOf(const std::string& url);  // lower case, without port; "" when none
bool isLoopbackHost(const std::string& host);
std::string withoutQuery(const std::string& url);  // for log lines

}  // namespace sv
