/*
 * Signs a user in through a provider's page in the browser, with the backend as go-between. A
 * client is built for one base address and one provider; start() makes a secret verifier, sends
 * only its hash and returns a flow with the page to open, and poll() later sends the flow back
 * with the verifier to learn how far the sign-in has come. Requests pass through _post() and
 * replies through _decode(), and each reply is checked field by field before its values are used.
 * Failures surface as GoogleAuthException with a short code, except in isEnabled(), which answers
 * false.
 */
#include "services/google_auth.hpp"

#include <glib.h>

#include <array>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.hpp"
#include "platform/random.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

struct ProviderInfo {
  const char* name;
  const char* host;
  const char* path;
};

// infoOf() indexes this table with the enum's number, so the rows must stay in the order of
// PopupAuthProvider. The name also becomes a path segment in _endpoint().
constexpr std::array<ProviderInfo, 8> kProviders = {{
    {"google", "accounts.google.com", "/o/oauth2/v2/auth"},
    {"facebook", "www.facebook.com", "/v27.0/dialog/oauth"},
    {"github", "github.com", "/login/oauth/authorize"},
    {"apple", "appleid.apple.com", "/auth/authorize"},
    {"linkedin", "www.linkedin.com", "/oauth/v2/authorization"},
    {"discord", "discord.com", "/api/oauth2/authorize"},
    {"twitch", "id.twitch.tv", "/oauth2/authorize"},
    {"amazon", "www.amazon.com", "/ap/oa"},
}};

const ProviderInfo& infoOf(PopupAuthProvider p) { return kProviders[static_cast<std::size_t>(p)]; }

struct StatusInfo {
  const char* member;
  const char* wire;
};

// The row number is the status: wireValue() and toString() index by it, and statusFromWire() casts
// it back. A new status needs its row at the same position as in the enum.
constexpr std::array<StatusInfo, 9> kStatuses = {{
    {"pending", "pending"},
    {"needEmail", "need_email"},
    {"authenticationRequired", "authentication_required"},
    {"linkRequired", "link_required"},
    {"registrationRequired", "registration_required"},
    {"emailVerificationRequired", "email_verification_required"},
    {"complete", "complete"},
    {"linked", "linked"},
    {"failed", "failed"},
}};

// The HTTP status is given where a response is at hand, as in _decode(); checks on already decoded
// JSON leave it out.
[[noreturn]] void invalidResponse(std::optional<int> status = std::nullopt) {
  throw GoogleAuthException("invalid_response", status);
}

// A parsed address; released with the holder. A text with a NUL inside
// parses as nothing: the parser would only see what comes before it.
struct ParsedUri {
  // G_URI_FLAGS_ENCODED leaves percent escapes in the parts as they are, so later comparisons see
  // the escaped form. A text that does not parse leaves uri null, which callers must test.
  explicit ParsedUri(const std::string& text)
      : uri(text.find('\0') == std::string::npos ? g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr) : nullptr) {}
  ~ParsedUri() {
    if (uri) g_uri_unref(uri);
  }
  // The destructor gives back one reference, so a copy would release the same GUri twice.
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  GUri* uri;
};

// GLib reports a missing part as a null pointer, from which a std::string may not be built.
std::string orEmpty(const char* s) { return s ? s : ""; }

// The URL alphabet without padding: 32 bytes encode to 44 characters ending in one "=", which
// leaves 43.
std::string base64url(const guchar* data, gsize length) {
  gchar* raw = g_base64_encode(data, length);
  std::string out(raw);
  g_free(raw);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Code points over the whole text, not bytes; the JSON parser has already
// made sure of UTF-8. (GLib's own count would stop at a NUL.)
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts once.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Whether any text of the value (a key or a string, at any depth) holds
// U+0000. Walked without recursion: a reply may nest deeply.
bool holdsNul(const nlohmann::json& value) {
  auto nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  // The stack holds pointers into the value, which stay good because nothing changes the tree
  // during the walk.
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      if (nul(v->get_ref<const std::string&>())) return true;
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (nul(it.key())) return true;
        pending.push_back(&*it);
      }
    } else if (v->is_array()) {
      for (const auto& item : *v) pending.push_back(&item);
    }
  }
  return false;
}

// Both bounds are inclusive and count code points; a missing key or a value that is not a string
// fails.
bool isTextOfLength(const nlohmann::json& object, const char* key, std::size_t min, std::size_t max) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  const std::size_t n = characters(it->get_ref<const std::string&>());
  return n >= min && n <= max;
}

bool isTrue(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A number written with a fraction, such as 5.0, is refused too.
bool isIntegerIn(const nlohmann::json& object, const char* key, long long min, long long max) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  // An unsigned value above the signed range would turn negative when read as long long, so it is
  // compared unsigned first. This needs a max that is not negative.
  if (it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(max)) return false;
  const long long v = it->get<long long>();
  return v >= min && v <= max;
}

// Reads {"error": {"code": "google_login_invalid"}} as "invalid"; any other shape gives none and
// leaves the fallback to the caller.
std::optional<std::string> errorCodeOf(const nlohmann::json& object) {
  auto error = object.find("error");
  if (error == object.end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return _normalizeErrorCode(code->get<std::string>());
}

// A query of the characters an address may carry there, escapes well formed.
// The address goes to the browser as it came, so a quote, a bracket, a blank
// or a byte beyond ASCII must not ride along inside it.
bool isEncodedQuery(std::string_view query) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (c == '%') {
      // Two hex digits must follow: "%41" passes, while "%4" at the end fails because i + 2
      // reaches the size.
      if (i + 2 >= query.size() || !g_ascii_isxdigit(query[i + 1]) || !g_ascii_isxdigit(query[i + 2])) return false;
      i += 2;
      continue;
    }
    const bool unreserved = g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    const bool subDelim = std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
    if (!unreserved && !subDelim && c != ':' && c != '@' && c != '/' && c != '?') return false;
  }
  return true;
}

// The authorization page the backend names: https, the provider's host and
// path exactly, no user information, no port but the default, no fragment,
// and a query (if any) already encoded.
bool isExpectedAuthorizationUrl(const std::string& text, PopupAuthProvider provider) {
  ParsedUri parsed(text);
  if (!parsed.uri) return false;
  GUri* uri = parsed.uri;
  if (orEmpty(g_uri_get_scheme(uri)) != "https") return false;
  if (g_uri_get_userinfo(uri) != nullptr) return false;
  if (g_uri_get_fragment(uri) != nullptr) return false;
  const int port = g_uri_get_port(uri);
  // GLib reports -1 when the address names no port.
  if (port != -1 && port != 443) return false;
  if (orEmpty(g_uri_get_host(uri)) != infoOf(provider).host) return false;
  if (orEmpty(g_uri_get_path(uri)) != infoOf(provider).path) return false;
  // The parser escapes some bytes in what it reports but passes others
  // through: the text itself is judged. With the host and path as above,
  // its first "?" starts the query.
  const std::size_t mark = text.find('?');
  // An address without a query passes; otherwise everything after the first "?" is checked, later
  // question marks included.
  return mark == std::string::npos || isEncodedQuery(std::string_view(text).substr(mark + 1));
}

std::string textForm(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

std::string providerName(PopupAuthProvider provider) { return infoOf(provider).name; }
std::string expectedHost(PopupAuthProvider provider) { return infoOf(provider).host; }
std::string expectedPath(PopupAuthProvider provider) { return infoOf(provider).path; }
std::string toString(PopupAuthProvider provider) { return std::string("PopupAuthProvider.") + infoOf(provider).name; }

// The base class is initialised before the members, so the message is built while code still holds
// its text; only then is it moved.
GoogleAuthException::GoogleAuthException(std::string code, std::optional<int> statusCode)
    : std::runtime_error("GoogleAuthException(" + code + ")"), code_(std::move(code)), statusCode_(statusCode) {}

std::string wireValue(GoogleAuthStatus status) { return kStatuses[static_cast<std::size_t>(status)].wire; }

// The match is exact and case-sensitive; an unknown word gives none, which fromJson() turns into
// invalid_response.
std::optional<GoogleAuthStatus> statusFromWire(const std::string& value) {
  for (std::size_t i = 0; i < kStatuses.size(); ++i)
    if (value == kStatuses[i].wire) return static_cast<GoogleAuthStatus>(i);
  return std::nullopt;
}

std::string toString(GoogleAuthStatus status) {
  return std::string("GoogleAuthStatus.") + kStatuses[static_cast<std::size_t>(status)].member;
}

std::string _normalizeErrorCode(const std::string& code) {
  static constexpr std::string_view kPrefix = "google_login_";
  // Only a leading prefix is cut, and a code equal to the prefix becomes empty.
  if (code.compare(0, kPrefix.size(), kPrefix) == 0) return code.substr(kPrefix.size());
  return code;
}

// ---- the answer of a poll ----

GoogleAuthResult GoogleAuthResult::fromJson(const nlohmann::json& answer, bool legacy) {
  using S = GoogleAuthStatus;
  // Every check runs before the result is built, so a caller gets a fully checked answer or an
  // exception, never a half-filled result.
  if (!answer.is_object() || holdsNul(answer)) invalidResponse();
  auto statusIt = answer.find("status");
  if (statusIt == answer.end() || !statusIt->is_string()) invalidResponse();
  const auto status = statusFromWire(statusIt->get<std::string>());
  if (!status) invalidResponse();

  auto verification = answer.find("requires_email_verification");
  if (verification != answer.end() && !verification->is_boolean()) invalidResponse();
  // A current backend must say outright whether the address needs verifying. A legacy one may
  // leave the key out, which is then read as false.
  if (!legacy && *status == S::registrationRequired && verification == answer.end()) invalidResponse();

  // The statuses left over, pending, needEmail and failed, may come without an address.
  const bool needsEmail = *status == S::complete || *status == S::linked || *status == S::authenticationRequired ||
                          *status == S::linkRequired || *status == S::registrationRequired ||
                          *status == S::emailVerificationRequired;
  if (needsEmail && !isTextOfLength(answer, "email", 1, 320)) invalidResponse();

  // A legacy flow never asked for "passwordless", so the key is refused here. What remains
  // possible is pending, linkRequired, registrationRequired, complete and failed.
  if (legacy) {
    if (answer.contains("passwordless")) invalidResponse();
    if (*status == S::needEmail || *status == S::authenticationRequired || *status == S::emailVerificationRequired ||
        *status == S::linked)
      invalidResponse();
  } else {
    // These are the steps where the user still has something to do; the backend must confirm the
    // mode that poll() asked for.
    const bool needsPasswordless = *status == S::needEmail || *status == S::authenticationRequired ||
                                   *status == S::linkRequired || *status == S::registrationRequired ||
                                   *status == S::emailVerificationRequired;
    if (needsPasswordless && !isTrue(answer, "passwordless")) invalidResponse();
  }

  // A finished sign-in must bring everything a session needs. The tokens must be non-empty but
  // have no upper length, since npos is the maximum.
  if (*status == S::complete) {
    if (!isTrue(answer, "success")) invalidResponse();
    auto isNew = answer.find("is_new_user");
    if (isNew == answer.end() || !isNew->is_boolean()) invalidResponse();
    for (const char* key : {"session", "access_token", "refresh_token"})
      if (!isTextOfLength(answer, key, 1, std::string::npos)) invalidResponse();
    auto expiry = answer.find("access_expiration_time");
    // textForm() lets the time arrive as a number or as text: 3600 and "3600" both reach the
    // parser as the same characters.
    if (expiry == answer.end() || !parseWholeNumber(textForm(*expiry))) invalidResponse();
  }

  GoogleAuthResult result;
  result.status = *status;
  // The address is kept for every status that carries one as text, also where it was not required.
  if (auto it = answer.find("email"); it != answer.end() && it->is_string()) result.email = it->get<std::string>();
  result.isNewUser = isTrue(answer, "is_new_user");
  result.requiresEmailVerification = isTrue(answer, "requires_email_verification");
  result.errorCode = errorCodeOf(answer);
  // The whole answer, tokens included, is kept only for a finished sign-in.
  if (*status == S::complete) result.sessionAnswer = answer;
  return result;
}

// ---- the client ----

bool GoogleAuthClient::acceptsBaseUrl(const std::string& baseUrl) {
  ParsedUri parsed(baseUrl);
  if (!parsed.uri) return false;
  GUri* uri = parsed.uri;
  // _endpoint() joins scheme, host, port and path only, so an address with any other part is
  // refused instead of losing it silently.
  if (g_uri_get_userinfo(uri) || g_uri_get_query(uri) || g_uri_get_fragment(uri)) return false;
  const std::string scheme = orEmpty(g_uri_get_scheme(uri));
  const std::string host = orEmpty(g_uri_get_host(uri));
  if (host.empty()) return false;
  if (scheme == "https") return true;
  // Plain http is accepted for the local machine alone. GLib gives an IPv6 host without its
  // brackets, hence "::1".
  return scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1");
}

GoogleAuthClient::GoogleAuthClient(std::string baseUrl, PopupAuthProvider provider) : provider_(provider) {
  if (!acceptsBaseUrl(baseUrl)) throw GoogleAuthException("invalid_configuration");
  // The same text has just parsed in acceptsBaseUrl(), so uri is not null here.
  ParsedUri parsed(baseUrl);
  scheme_ = orEmpty(g_uri_get_scheme(parsed.uri));
  host_ = orEmpty(g_uri_get_host(parsed.uri));
  // Stays -1 when the address names no port, and g_uri_join() then writes none.
  port_ = g_uri_get_port(parsed.uri);
  basePath_ = orEmpty(g_uri_get_path(parsed.uri));
}

std::string GoogleAuthClient::_endpoint(const std::string& action) const {
  std::string path = basePath_;
  // Prevents a double slash: base path "/api/" with google and "start" gives
  // "/api/auth/google/start".
  if (!path.empty() && path.back() == '/') path.pop_back();
  path += "/auth/" + providerName(provider_) + "/" + action;
  gchar* joined =
      g_uri_join(G_URI_FLAGS_ENCODED, scheme_.c_str(), nullptr, host_.c_str(), port_, path.c_str(), nullptr, nullptr);
  std::string out(joined);
  g_free(joined);
  return out;
}

nlohmann::json GoogleAuthClient::_decode(const HttpResponse& answer) {
  const std::optional<int> status = answer.statusCode;
  // The size is checked before the body is converted or parsed, so an oversized reply costs no
  // further work.
  if (answer.bodyBytes.size() > kMaxAnswerBytes) invalidResponse(status);
  if (!answer.charset.empty()) {
    // A charset nobody can decode cannot be decoded strictly either.
    GIConv cd = g_iconv_open("UTF-8", answer.charset.c_str());
    // The converter is opened only to learn whether the charset is known, and is closed again
    // unused.
    if (cd == reinterpret_cast<GIConv>(-1)) invalidResponse(status);
    g_iconv_close(cd);
  }
  nlohmann::json parsed;
  try {
    parsed = parseJson(answer.body());
  } catch (const FormatException&) {
    invalidResponse(status);
  } catch (const nlohmann::json::exception&) {
    invalidResponse(status);
  }
  // A NUL inside a text would cut it short wherever it goes next (a
  // length, an address parser, the browser).
  if (!parsed.is_object() || holdsNul(parsed)) invalidResponse(status);
  return parsed;
}

Task<bool> GoogleAuthClient::isEnabled() {
  // A closed client, a status other than 200, an unreadable reply and a failed request all mean
  // "not enabled"; only a cancellation passes through to the caller.
  if (closed()) co_return false;
  try {
    std::string url = _endpoint("config");
    HttpResponse answer = co_await HttpClient::get(std::move(url), HttpHeaders{}, kConfigTimeoutMs);
    if (answer.statusCode != 200) co_return false;
    const nlohmann::json object = _decode(answer);
    co_return isTrue(object, "enabled");
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    co_return false;
  }
}

Task<nlohmann::json> GoogleAuthClient::_post(std::string action, nlohmann::ordered_json body, bool allowFailure) {
  if (closed()) throw GoogleAuthException("connection_failed");
  HttpResponse answer;
  HttpHeaders headers = {{"Content-Type", "application/json"}};
  try {
    answer = co_await HttpClient::post(_endpoint(action), std::move(headers), body.dump(), kPostTimeoutMs);
  } catch (const CancelledException&) {
    // Cancellation must keep its type; the handler below would report it as a lost connection.
    throw;
  } catch (...) {
    throw GoogleAuthException("connection_failed");
  }
  // Decoding comes before the status is looked at, so an error reply that is no JSON object raises
  // invalid_response with its HTTP status, not "unavailable".
  nlohmann::json object = _decode(answer);
  if (answer.statusCode >= 200 && answer.statusCode <= 299) co_return object;
  if (allowFailure) {
    auto status = object.find("status");
    // A poll may report a failed sign-in with an error status. That body is returned as an answer,
    // so that fromJson() can read its error code.
    if (status != object.end() && status->is_string() && status->get<std::string>() == "failed") co_return object;
  }
  throw GoogleAuthException(errorCodeOf(object).value_or("unavailable"), answer.statusCode);
}

Task<GoogleAuthFlow> GoogleAuthClient::start(std::string locale) {
  GoogleAuthFlow flow;
  // The verifier stays in the flow and only its hash is sent now; poll() later shows the verifier
  // itself, which ties both requests to the same client.
  flow.codeVerifier = createVerifier();
  nlohmann::ordered_json body = {
      {"code_challenge", challengeFor(flow.codeVerifier)},
      {"session_service", "linux"},
      {"locale", locale},
  };
  if (provider_ == PopupAuthProvider::google) body["link_account"] = false;

  nlohmann::json answer;
  bool retryLegacy = false;
  try {
    answer = co_await _post("start", body, false);
  } catch (const GoogleAuthException& e) {
    // Older backends refuse "link_account"; they get one more try without it.
    if (provider_ != PopupAuthProvider::google || e.statusCode() != 400 || e.code() != "invalid") throw;
    // C++ allows no co_await inside a handler, so the handler only sets a flag and the second
    // request follows below.
    retryLegacy = true;
  }
  if (retryLegacy) {
    body.erase("link_account");
    // Tells poll() which request shape to send and fromJson() which answers to accept. The
    // challenge in the body stays the same, so the verifier still fits.
    flow.legacy = true;
    answer = co_await _post("start", body, false);
  }

  if (!isTextOfLength(answer, "flow_id", 1, 256)) invalidResponse();
  auto url = answer.find("authorization_url");
  // A value that is not text is judged in its JSON form, which cannot pass as an https address.
  if (url == answer.end() || !isExpectedAuthorizationUrl(textForm(*url), provider_)) invalidResponse();
  // Seconds on the wire, milliseconds in the flow: the limits 600 and 10 become 600000 and 10000.
  // The bounds also keep the multiplication far from overflow.
  if (!isIntegerIn(answer, "expires_in", 1, 600)) invalidResponse();
  if (!isIntegerIn(answer, "interval", 2, 10)) invalidResponse();

  flow.flowId = answer["flow_id"].get<std::string>();
  flow.authorizationUrl = textForm(*url);
  flow.expiresInMs = answer["expires_in"].get<long long>() * 1000;
  flow.intervalMs = answer["interval"].get<long long>() * 1000;
  co_return flow;
}

Task<GoogleAuthResult> GoogleAuthClient::poll(GoogleAuthFlow flow, GoogleAuthPollArgs args) {
  // The two kinds of flow take different arguments: a legacy one may carry a password but no
  // contact address or email code, a current one the reverse. A wrong mix is refused before
  // anything is sent.
  if (flow.legacy) {
    if (provider_ != PopupAuthProvider::google || args.contactEmail || args.emailCode || args.sendCode)
      throw GoogleAuthException("invalid_request");
  } else if (args.password) {
    throw GoogleAuthException("invalid_request");
  }
  // Both values come from start() and identify the flow; the optional keys are added only when
  // their argument is set.
  nlohmann::ordered_json body = {{"flow_id", flow.flowId}, {"code_verifier", flow.codeVerifier}};
  if (args.completionCode) body["completion_code"] = *args.completionCode;
  if (!flow.legacy) body["passwordless"] = true;
  if (args.password) body["password"] = *args.password;
  if (args.sendCode) body["send_code"] = true;
  if (args.acceptTerms) body["accept_terms"] = true;
  if (args.emailCode) body["email_code"] = *args.emailCode;
  if (args.contactEmail) body["contact_email"] = *args.contactEmail;

  // Here, unlike in start(), a "failed" status in an error reply counts as an answer.
  nlohmann::json answer = co_await _post("poll", std::move(body), true);
  co_return GoogleAuthResult::fromJson(answer, flow.legacy);
}

std::string GoogleAuthClient::createVerifier() {
  // 32 random bytes become 43 characters, the shortest verifier that PKCE allows.
  const std::string bytes = secureRandomBytes(32);
  return base64url(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
}

std::string GoogleAuthClient::challengeFor(const std::string& verifier) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  // The hash covers the verifier's text as it is sent, not the random bytes behind it; otherwise
  // the backend could not match the two.
  g_checksum_update(sum, reinterpret_cast<const guchar*>(verifier.data()), static_cast<gssize>(verifier.size()));
  guint8 digest[32];
  // Goes in as the room in the buffer and comes back as the bytes written, 32 for SHA-256, so the
  // challenge also has 43 characters.
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  return base64url(digest, length);
}

}  // namespace sv
