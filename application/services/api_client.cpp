/*
 * Sends the application's HTTP requests with the stored session's credentials and renews those
 * credentials when the backend answers 401. Each verb builds a request for _send, which attaches
 * headers, runs the transport and passes the reply to the 401 handling; that may refresh the
 * tokens and send the request once more through _send. Concurrent refreshes share one flight, so
 * the tokens are rotated once and every waiter gets the same answer. The store is the common
 * state: it is read again after each wait that may have changed it, because a sign-out or another
 * sign-in can happen meanwhile.
 */
#include "services/api_client.hpp"

#include <glib.h>

#include <string_view>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "services/reply_json.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"
#include "utils/ordered_json.hpp"

namespace sv {

namespace {

constexpr std::int64_t kRefreshTimeoutMs = 10'000;

// Header names are case-insensitive, so "content-type" finds "Content-Type".
bool sameHeaderName(const std::string& a, const std::string& b) {
  return g_ascii_strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Only the JSON boolean true counts; 1 or "true" reads as not set.
bool extraIsTrue(const nlohmann::json& extra, const char* name) {
  auto it = extra.find(name);
  return it != extra.end() && it->is_boolean() && it->get<bool>();
}

// The session a request is tied to, when it carries one.
std::optional<std::string> fixedSessionOf(const ApiRequest& request) {
  // A missing or null entry leaves the request untied. A value that is not a string is compared by
  // its JSON text, so the number 42 matches a stored "42".
  auto it = request.extra.find("fixedSession");
  if (it == request.extra.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// An untied request never differs; a tied one also differs when no session is stored, as after a
// sign-out.
bool fixedSessionDiffers(const ApiRequest& request, const std::optional<std::string>& storedSession) {
  auto fixed = fixedSessionOf(request);
  return fixed && (!storedSession || *storedSession != *fixed);
}

// An empty body becomes null, and text that is not JSON comes back as a JSON string, so a
// plain-text error page can still be read.
nlohmann::json decodeReply(const std::string& text) {
  if (text.empty()) return nullptr;
  auto parsed = parseJsonOrDiscarded(text);
  if (parsed.is_discarded()) return text;
  return parsed;
}

bool isAbsolute(const std::string& path) { return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0; }

}  // namespace

// ---------------------------------------------------------------------------

bool hasBearerScheme(const std::string& authorization) { return authorization.rfind(kBearerScheme, 0) == 0; }

// Leaves a token that already has the scheme word as it is, so applying it twice does not double
// the word.
std::string withBearerScheme(std::string token) {
  if (hasBearerScheme(token)) return token;
  return kBearerScheme + token;
}

// Decoded on first use and kept, so later calls return a reference to the same value.
const nlohmann::json& ApiResponse::data() const {
  if (!decoded_) decoded_ = decodeReply(text);
  return *decoded_;
}

ApiRequestError::ApiRequestError(ApiRequestErrorKind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

std::optional<std::string> ApiRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (sameHeaderName(k, name)) return v;
  return std::nullopt;
}

// Removes every entry of that name in any letter case before appending one, so the header cannot
// go out twice.
void ApiRequest::setHeader(const std::string& name, const std::string& value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (sameHeaderName(it->first, name))
      it = headers.erase(it);
    else
      ++it;
  }
  headers.emplace_back(name, value);
}

// ---------------------------------------------------------------------------
// SessionRefresh

struct SessionRefresh::Flight {
  // Everyone waiting for this one refresh, the caller that started it included.
  std::vector<std::shared_ptr<Completion<bool>>> waiters;
};

SessionRefresh::SessionRefresh()
    : _readStoreMany([](std::vector<std::string> keys) { return Storage::getManyFromStorage(std::move(keys)); }),
      _writeTokens([](nlohmann::json tokens) { return Storage::setTokens(std::move(tokens)); }),
      _reconnect([] { return SessionRefresh::_reconnectWebSocket(); }) {}

SessionRefresh& SessionRefresh::shared() {
  static SessionRefresh* instance = new SessionRefresh();  // never released
  return *instance;
}

// The first caller starts the refresh and later ones join it. Only the starter's rejected tokens
// are compared with the store; those of a joining caller are not used.
Task<bool> SessionRefresh::refresh(std::optional<std::string> rejectedAccessToken,
                                   std::optional<std::string> rejectedRefreshToken) {
  std::shared_ptr<Flight> flight = _inFlight;
  const bool starter = !flight;
  if (starter) {
    flight = std::make_shared<Flight>();
    _inFlight = flight;
  }
  // The refresh runs in a task of its own: a caller that goes away while the
  // backend is rotating the tokens must not keep the others (or the store)
  // from the answer.
  CompletionAwaiter<bool> waiter([&](std::shared_ptr<Completion<bool>> c) {
    // Registered before the spawn, so the starter is among the waiters even if the flight ends at
    // once.
    flight->waiters.push_back(c);
    if (starter)
      spawn(_runFlight(this, flight, std::move(rejectedAccessToken), std::move(rejectedRefreshToken)),
            "session refresh");
  });
  co_return co_await waiter;
}

Task<void> SessionRefresh::_runFlight(SessionRefresh* self, std::shared_ptr<Flight> flight,
                                      std::optional<std::string> rejectedAccessToken,
                                      std::optional<std::string> rejectedRefreshToken) {
  std::optional<Renewal> result;
  std::exception_ptr failure;
  try {
    auto body = self->_refresh(std::move(rejectedAccessToken), std::move(rejectedRefreshToken));
    result = co_await body;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before anyone is answered: a caller that asks again on waking must start a new flight,
  // since joining this one would add it to a list that is never answered again.
  if (self->_inFlight == flight) self->_inFlight.reset();
  auto waiters = std::move(flight->waiters);
  for (auto& w : waiters) {
    if (failure)
      w->fail(failure);
    else
      w->complete(result->refreshed);
  }
  // The callers have their answer before the channel moves over: their
  // retries need only the stored tokens, not a live-update handshake.
  if (result && result->rotated) {
    auto reconnect = self->_reconnect();
    co_await reconnect;
  }
}

// Tells a refused session from a failed attempt. Missing credentials, a 401 or an answer without
// success give Renewal{}, after which the API client may wipe the store. Another status or a
// malformed answer throws, and the client then keeps the store: a 503 does not sign the user out.
Task<SessionRefresh::Renewal> SessionRefresh::_refresh(std::optional<std::string> rejectedAccessToken,
                                                       std::optional<std::string> rejectedRefreshToken) {
  std::vector<std::string> keys{"access_token", "refresh_token", "Session"};
  auto readStored = _readStoreMany(std::move(keys));
  std::vector<std::optional<std::string>> stored = co_await readStored;
  // The values are taken by position, so these indexes must follow the order of the keys above.
  const std::optional<std::string>& accessToken = stored[0];
  const std::optional<std::string>& refreshToken = stored[1];
  const std::optional<std::string>& session = stored[2];

  if (!refreshToken || !session) co_return Renewal{};

  // Another refresh stored new tokens after this caller's were rejected.
  if (rejectedAccessToken && accessToken && *accessToken != *rejectedAccessToken) co_return Renewal{true, false};
  // With a refresh token R1 refused and R2 already stored, the caller can go on with the stored
  // tokens, and no request is made.
  if (rejectedRefreshToken && *rejectedRefreshToken != *refreshToken) co_return Renewal{true, false};

  HttpRequest request;
  request.method = "GET";
  request.url = AppConfig::instance().backendUrl + "/refresh";
  // The refresh token goes in the Authorization header here, in place of the access token.
  request.headers = {{"Authorization", *refreshToken}, {"Session", *session}, {"Content-Type", "application/json"}};
  request.timeoutMs = kRefreshTimeoutMs;
  auto send = HttpClient::send(std::move(request));
  HttpResponse response = co_await send;

  if (response.statusCode == 401) co_return Renewal{};
  if (response.statusCode != 200)
    throw AppException("Session refresh failed with status " + std::to_string(response.statusCode));

  nlohmann::json answer;
  try {
    answer = parseJson(response.body());
  } catch (const nlohmann::json::exception& e) {
    throw FormatException("Session refresh answer is not JSON: " + jsonErrorText(e));
  } catch (const std::exception& e) {
    throw FormatException(std::string("Session refresh answer is not JSON: ") + e.what());
  }
  if (!answer.is_object())
    throw FormatException(std::string("Session refresh answer is a JSON ") + answer.type_name() + ", not an object");
  auto success = answer.find("success");
  if (success == answer.end() || !success->is_boolean() || !success->get<bool>()) co_return Renewal{};

  auto nonEmptyText = [&](const char* key) {
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  };
  // Checked before the store is written, so a partial answer cannot overwrite the tokens that are
  // there.
  if (!nonEmptyText("session") || !nonEmptyText("access_token") || !nonEmptyText("refresh_token"))
    throw AppException("Session refresh returned incomplete tokens");

  auto store = _writeTokens(answer);
  co_await store;

  // Read back to make sure the write took hold; otherwise the callers would be told of a renewal
  // and retry with the old tokens.
  std::vector<std::string> rotatedKeys{"Session", "access_token", "refresh_token"};
  auto readBack = _readStoreMany(std::move(rotatedKeys));
  std::vector<std::optional<std::string>> persisted = co_await readBack;
  // Paired by index with rotatedKeys. The session is "session" in the answer but "Session" in the
  // store.
  const char* answerKeys[] = {"session", "access_token", "refresh_token"};
  for (std::size_t i = 0; i < persisted.size(); ++i) {
    if (!persisted[i] || *persisted[i] != answer[answerKeys[i]].get<std::string>())
      throw AppException("Rotated session credentials were not persisted");
  }
  co_return Renewal{true, true};
}

// Moves an existing live channel over to a new connection; with none, or with an attempt already
// under way, there is nothing to replace.
Task<void> SessionRefresh::_reconnectWebSocket() {
  WebSocketService& channel = WebSocketService::_instance();
  if (!channel.hasConnection() || channel.isConnecting()) co_return;
  channel.disconnect();
  // Only this wait is bounded: the channel's attempt goes on after it, with
  // its own upgrade limit and back-off.
  auto again = withTimeout(channel.connect(), kReconnectWaitMs);
  try {
    // A time-out only ends this wait and is no failure. Other exceptions leave the task, but the
    // refresh's waiters have been answered by then.
    co_await again;
  } catch (const TimeoutException&) {
  }
}

// ---------------------------------------------------------------------------
// ApiClient

ApiClient::Client ApiClient::_createClient() {
  Client c;
  c.baseUrl = AppConfig::instance().backendUrl;
  while (!c.baseUrl.empty() && c.baseUrl.back() == '/') c.baseUrl.pop_back();
  c.backendOrigin = originOf(c.baseUrl);
  return c;
}

ApiClient::ApiClient()
    : _client(_createClient()),
      _refresher(&SessionRefresh::shared()),
      _readStore([](std::string key) { return Storage::getFromStorage(std::move(key)); }),
      _readStoreMany([](std::vector<std::string> keys) { return Storage::getManyFromStorage(std::move(keys)); }),
      _clearStore([] { return Storage::clearStorage(); }) {}

ApiOptions ApiClient::withAuthorization(std::string accessToken) {
  ApiOptions options;
  options.headers.emplace_back("Authorization", std::move(accessToken));
  return options;
}

// An absolute address stays as it is. "users" and "/users" both end in "/users" after the base,
// and an empty path gives the base with a slash.
std::string ApiClient::_urlFor(const std::string& path) const {
  if (isAbsolute(path)) return path;
  if (path.empty() || path.front() != '/') return _client.baseUrl + "/" + path;
  return _client.baseUrl + path;
}

// Compares the full address, so an absolute path to the backend counts as well. Without a known
// backend origin no request counts, and none gets stored credentials.
bool ApiClient::_isBackendRequest(const ApiRequest& request) const {
  if (!_client.backendOrigin) return false;
  return originOf(_urlFor(request.path)) == _client.backendOrigin;
}

// The request is moved into _send's parameter, so the returned task owns all it needs after this
// call ends. The other verbs do the same.
Task<ApiResponse> ApiClient::get(std::string path, ApiOptions options) {
  ApiRequest r{"GET", std::move(path), std::nullopt, std::move(options.headers), std::move(options.extra)};
  return _send(std::move(r));
}
Task<ApiResponse> ApiClient::post(std::string path, std::optional<nlohmann::ordered_json> data, ApiOptions options) {
  ApiRequest r{"POST", std::move(path), std::move(data), std::move(options.headers), std::move(options.extra)};
  return _send(std::move(r));
}
Task<ApiResponse> ApiClient::put(std::string path, std::optional<nlohmann::ordered_json> data, ApiOptions options) {
  ApiRequest r{"PUT", std::move(path), std::move(data), std::move(options.headers), std::move(options.extra)};
  return _send(std::move(r));
}
Task<ApiResponse> ApiClient::del(std::string path, std::optional<nlohmann::ordered_json> data, ApiOptions options) {
  ApiRequest r{"DELETE", std::move(path), std::move(data), std::move(options.headers), std::move(options.extra)};
  return _send(std::move(r));
}

Task<ApiResponse> ApiClient::_send(ApiRequest request) {
  // The flags are looked up by name and _retry writes one, which needs a JSON object.
  if (!request.extra.is_object()) request.extra = nlohmann::json::object();
  auto attach = _attachSessionHeaders(std::move(request));
  ApiRequest prepared = co_await attach;
  // Passes a copy, because the prepared request is needed again if the reply is a 401.
  auto transport = _transport(prepared);
  ApiResponse response = co_await transport;
  auto handle = _handleUnauthorizedResponse(std::move(prepared), std::move(response));
  co_return co_await handle;
}

// Turns the transport's exceptions into ApiRequestError with a kind. An HTTP error status is no
// failure here: a 404 or 500 comes back as an ordinary response.
Task<ApiResponse> ApiClient::_transport(ApiRequest request) {
  HttpRequest http;
  http.method = request.method;
  http.url = _urlFor(request.path);
  http.headers = request.headers;
  if (request.data) http.body = request.data->dump();
  http.connectTimeoutMs = kConnectTimeoutMs;

  std::optional<HttpResponse> reply;
  std::optional<ApiRequestError> failure;
  try {
    auto send = HttpClient::send(std::move(http));
    reply = co_await send;
  } catch (const ConnectTimeoutException&) {
    failure.emplace(ApiRequestErrorKind::connectTimeout,
                    "Connect time-out: the connection to the backend was not established within " +
                        std::to_string(kConnectTimeoutMs / 1000) + " s");
  } catch (const SocketException& e) {
    failure.emplace(ApiRequestErrorKind::connectionError, std::string("Connection error: ") + e.what());
  } catch (const CancelledException&) {
    failure.emplace(ApiRequestErrorKind::cancel, "The request was cancelled");
  } catch (const ClientException& e) {
    failure.emplace(ApiRequestErrorKind::unknown, std::string("Request failed: ") + e.what());
  }
  if (failure) throw *failure;

  // Every reply is read as JSON, so a body without a charset is UTF-8; one
  // that is not valid in its encoding raises FormatException.
  ApiResponse response;
  response.statusCode = reply->statusCode;
  response.text = reply->takeBody(/*asJson=*/true);
  response.headers = std::move(reply->headers);
  co_return response;
}

// Adds what the caller left out. The content type is set even for requests that get no
// credentials.
Task<ApiRequest> ApiClient::_attachSessionHeaders(ApiRequest request) {
  if (!request.header("content-type")) request.headers.emplace_back("Content-Type", "application/json");
  if (extraIsTrue(request.extra, "skipAuth")) co_return request;
  // Credentials belong to the backend: an address with another scheme, host
  // or port gets none of them.
  if (!_isBackendRequest(request)) co_return request;

  std::vector<std::string> keys = {"Session", "access_token"};
  auto readCredentials = _readStoreMany(std::move(keys));
  auto credentials = co_await readCredentials;
  const std::optional<std::string>& session = credentials[0];
  const std::optional<std::string>& accessToken = credentials[1];

  const bool fixed = fixedSessionOf(request).has_value();
  // Stops a request tied to one session before it goes out under another.
  if (fixedSessionDiffers(request, session))
    throw ApiRequestError(ApiRequestErrorKind::cancel,
                          "The request was cancelled: its session is no longer the stored one");

  if (session && !request.header("Session")) request.headers.emplace_back("Session", *session);
  if (accessToken) {
    // A tied request takes the stored token even over the caller's own, which may predate a
    // renewal. Otherwise a header the caller set stands.
    if (fixed)
      request.setHeader("Authorization", *accessToken);
    else if (!request.header("Authorization"))
      request.headers.emplace_back("Authorization", *accessToken);
  }
  co_return request;
}

// Gives back either the retried reply or the original 401; a failed refresh is not raised to the
// caller. The retryAfterRefresh flag ends the cycle: a second 401 is returned as it is.
Task<ApiResponse> ApiClient::_handleUnauthorizedResponse(ApiRequest request, ApiResponse response) {
  if (response.statusCode != 401 || extraIsTrue(request.extra, "skipAuthRefresh") ||
      extraIsTrue(request.extra, "retryAfterRefresh"))
    co_return response;
  // Another host's 401 says nothing about our session, and the retry would
  // carry our credentials there.
  if (!_isBackendRequest(request)) co_return response;
  if (fixedSessionOf(request)) {
    auto readSession = _readStore("Session");
    auto session = co_await readSession;
    // The session was replaced while the request was under way, so this 401 must neither renew nor
    // clear the new one.
    if (fixedSessionDiffers(request, session)) co_return response;
  }

  // The refresher compares the rejected token with the stored one, so it
  // must see the token as stored: with the scheme word put before it, the two
  // would always differ and an expired token would never be renewed.
  std::optional<std::string> rejected = request.header("Authorization");
  if (rejected && hasBearerScheme(*rejected)) {
    auto readAccess = _readStore("access_token");
    auto stored = co_await readAccess;
    // If the store holds "abc" and the request sent it with the scheme word, "abc" is passed on.
    // If the store itself holds the word, the two are equal and nothing is cut.
    if (!stored || *stored != *rejected) rejected = rejected->substr(std::string_view(kBearerScheme).size());
  }

  bool refreshed = false;
  try {
    auto refresh = _refresher->refresh(rejected, std::nullopt);
    refreshed = co_await refresh;
  } catch (...) {
    // The refresh gave no verdict on the session, for instance by timing out, so the store is
    // kept.
    co_return response;
  }

  if (!refreshed) {
    // The refresh took time, so a tied request checks the session again: if another one is stored
    // by now, it must not be wiped.
    bool clear = true;
    if (fixedSessionOf(request)) {
      auto readSession = _readStore("Session");
      auto session = co_await readSession;
      clear = !fixedSessionDiffers(request, session);
    }
    if (clear) {
      auto wipe = _clearStore();
      co_await wipe;
    }
    co_return response;
  }

  auto retry = _retry(std::move(request));
  std::optional<ApiResponse> retried = co_await retry;
  // Empty when the tied session changed between the refresh and the retry.
  if (!retried) co_return response;
  co_return std::move(*retried);
}

Task<std::optional<ApiResponse>> ApiClient::_retry(ApiRequest request) {
  std::vector<std::string> keys = {"access_token", "Session"};
  auto readCredentials = _readStoreMany(std::move(keys));
  auto credentials = co_await readCredentials;
  const std::optional<std::string>& accessToken = credentials[0];
  const std::optional<std::string>& session = credentials[1];
  if (fixedSessionDiffers(request, session)) co_return std::nullopt;

  if (accessToken) {
    // Keeps the form the request was sent in: with the scheme word if it had one, bare if not.
    const auto sent = request.header("Authorization");
    request.setHeader("Authorization", sent && hasBearerScheme(*sent) ? withBearerScheme(*accessToken) : *accessToken);
  }
  // Replaced here because _attachSessionHeaders adds a session only where none is set, and the old
  // one would otherwise go out again.
  if (session) request.setHeader("Session", *session);
  // Set before the request goes back through _send, so its next 401 starts no further refresh.
  request.extra["retryAfterRefresh"] = true;
  auto again = _send(std::move(request));
  co_return co_await again;
}

}  // namespace sv
