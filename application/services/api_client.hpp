// The REST client with session headers and one shared token refresh.
//
// Every request gets the stored credentials attached by a request hook; a 401
// is answered by a response hook with one refresh (shared by every request
// that is rejected at about the same time) and one retry; a request sent
// with the scheme word before its token is retried in that form. Every reply that
// has a status code reaches the caller as a reply; only transport failures
// and cancellations raise, as ApiRequestError; the request's ceiling as
// TimeoutException; a body that is not valid UTF-8 as FormatException.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/http.hpp"

namespace sv {

enum class ApiRequestErrorKind { connectionError, connectTimeout, cancel, unknown };

// A request of the REST client that got no reply. The text of a connection
// error carries the system's words ("Connection refused"); the text of a
// connect time-out names the client's limit and never says "Connection timed
// out", so callers that route on those words keep the two apart.
class ApiRequestError : public std::runtime_error {
 public:
  ApiRequestError(ApiRequestErrorKind kind, const std::string& message);
  ApiRequestErrorKind kind() const { return kind_; }

 private:
  ApiRequestErrorKind kind_;
};

// Per-request options: extra headers, and the extras the hooks read
// ("skipAuth", "fixedSession", "skipAuthRefresh", "retryAfterRefresh"),
// which are never sent.
struct ApiOptions {
  HttpHeaders headers;
  nlohmann::json extra = nlohmann::json::object();
};

struct ApiResponse {
  int statusCode = 0;
  // The body as decoded text, for readers that need the key order of a
  // JSON object (nlohmann::json sorts keys).
  std::string text;
  std::map<std::string, std::string> headers;  // names in lower case

  // The body decoded as JSON; null for an empty body, the text itself for a
  // body that is not JSON. Decoded on first use: a reader that keeps the key
  // order reads `text` alone, and a large reply is not decoded twice.
  const nlohmann::json& data() const;

 private:
  mutable std::optional<nlohmann::json> decoded_;
};

// The scheme word some endpoints want before the access token. Only the
// exact spelling counts ("bearer x" has none).
inline constexpr const char* kBearerScheme = "Bearer ";
bool hasBearerScheme(const std::string& authorization);
// The token with the scheme word before it, unless it already has it.
std::string withBearerScheme(std::string token);

// One request as the hooks see it.
struct ApiRequest {
  std::string method = "GET";
  std::string path;  // relative to the backend base address, or absolute
  // Sent as built: key order on the wire is the order of insertion.
  std::optional<nlohmann::ordered_json> data;
  HttpHeaders headers;
  nlohmann::json extra = nlohmann::json::object();

  std::optional<std::string> header(const std::string& name) const;   // case-insensitive
  void setHeader(const std::string& name, const std::string& value);  // replaces
};

// The one shared token refresher. Concurrent callers share one refresh.
class SessionRefresh {
 public:
  using StoreBatchReader = std::function<Task<std::vector<std::optional<std::string>>>(std::vector<std::string>)>;
  using TokenWriter = std::function<Task<void>(nlohmann::json)>;
  using Reconnector = std::function<Task<void>()>;

  SessionRefresh();
  SessionRefresh(const SessionRefresh&) = delete;
  SessionRefresh& operator=(const SessionRefresh&) = delete;

  // Created on first use; lives for the whole run.
  static SessionRefresh& shared();

  // True when fresh tokens are stored, or the stored ones already differ from
  // the rejected ones; false when the session cannot be refreshed. Raises the
  // failures of "/refresh" and the state errors ("Session refresh failed with
  // status N", "Session refresh returned incomplete tokens", "Rotated session
  // credentials were not persisted") as AppException.
  Task<bool> refresh(std::optional<std::string> rejectedAccessToken = std::nullopt,
                     std::optional<std::string> rejectedRefreshToken = std::nullopt);

  // Moves an open live-update channel over to the credentials just stored,
  // waiting at most kReconnectWaitMs for it; the channel goes on trying (with
  // its own back-off) after that.
  static Task<void> _reconnectWebSocket();
  static constexpr std::int64_t kReconnectWaitMs = 10'000;

  struct Flight;

 private:
  struct Renewal {
    bool refreshed = false;
    bool rotated = false;  // new tokens were stored: the channel moves over
  };
  Task<Renewal> _refresh(std::optional<std::string> rejectedAccessToken,
                         std::optional<std::string> rejectedRefreshToken);
  static Task<void> _runFlight(SessionRefresh* self, std::shared_ptr<Flight> flight,
                               std::optional<std::string> rejectedAccessToken,
                               std::optional<std::string> rejectedRefreshToken);

  // The tokens it compares and sends, read together.
  StoreBatchReader _readStoreMany;
  TokenWriter _writeTokens;
  Reconnector _reconnect;
  std::shared_ptr<Flight> _inFlight;
};

class ApiClient {
 public:
  using StoreReader = std::function<Task<std::optional<std::string>>(std::string)>;
  using StoreBatchReader = std::function<Task<std::vector<std::optional<std::string>>>(std::vector<std::string>)>;
  using StoreClearer = std::function<Task<void>()>;

  // Reads the backend base address from the loaded AppConfig. Requests are
  // member coroutines: the client must outlive the requests it sends.
  ApiClient();

  Task<ApiResponse> get(std::string path, ApiOptions options = {});
  Task<ApiResponse> post(std::string path, std::optional<nlohmann::ordered_json> data = std::nullopt,
                         ApiOptions options = {});
  Task<ApiResponse> put(std::string path, std::optional<nlohmann::ordered_json> data = std::nullopt,
                        ApiOptions options = {});
  // DELETE ("delete" is taken by the language).
  Task<ApiResponse> del(std::string path, std::optional<nlohmann::ordered_json> data = std::nullopt,
                        ApiOptions options = {});

  // Options whose "Authorization" is the given token, unchanged; the request
  // hook leaves it in place and adds the stored "Session".
  static ApiOptions withAuthorization(std::string accessToken);

  static constexpr std::int64_t kConnectTimeoutMs = 10'000;

  // The hooks and the retry, public so that their rules can be tested alone.
  Task<ApiRequest> _attachSessionHeaders(ApiRequest request);
  Task<ApiResponse> _handleUnauthorizedResponse(ApiRequest request, ApiResponse response);
  Task<std::optional<ApiResponse>> _retry(ApiRequest request);

 private:
  struct Client {
    std::string baseUrl;
    std::optional<Origin> backendOrigin;  // none when the address does not parse
  };
  static Client _createClient();

  Task<ApiResponse> _send(ApiRequest request);
  Task<ApiResponse> _transport(ApiRequest request);
  std::string _urlFor(const std::string& path) const;
  bool _isBackendRequest(const ApiRequest& request) const;

  Client _client;
  SessionRefresh* _refresher;
  StoreReader _readStore;
  // The credentials of a request, read together.
  StoreBatchReader _readStoreMany;
  StoreClearer _clearStore;
};

}  // namespace sv
