// Sign-in through an outside identity provider, as the backend runs it: the
// backend starts a flow, the user signs in at the provider's page in the
// browser and pastes the completion code the backend's page shows, and the
// client polls the backend until it reports a finished sign-in.
//
// The flow carries a proof key (RFC 7636, S256): the verifier stays in
// memory and leaves the device only in the polls to the backend. No request
// here carries "Authorization"; nothing secret is logged.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async.hpp"
#include "platform/http.hpp"

namespace sv {

enum class PopupAuthProvider { google, facebook, github, apple, linkedin, discord, twitch, amazon };

// The name used in endpoint paths, keys and texts ("google").
std::string providerName(PopupAuthProvider provider);
// The host of the provider's own authorization page, compared exactly.
std::string expectedHost(PopupAuthProvider provider);
// The path that page must have, compared exactly.
std::string expectedPath(PopupAuthProvider provider);
// "PopupAuthProvider.google".
std::string toString(PopupAuthProvider provider);

// The one failure of the flow: a code, and the status of the answer when
// there was one.
class GoogleAuthException : public std::runtime_error {
 public:
  explicit GoogleAuthException(std::string code, std::optional<int> statusCode = std::nullopt);
  const std::string& code() const { return code_; }
  std::optional<int> statusCode() const { return statusCode_; }
  // "GoogleAuthException(<code>)".
  std::string toString() const { return what(); }

 private:
  std::string code_;
  std::optional<int> statusCode_;
};

enum class GoogleAuthStatus {
  pending,
  needEmail,
  authenticationRequired,
  linkRequired,
  registrationRequired,
  emailVerificationRequired,
  complete,
  linked,
  failed,
};

// The value of "status" on the wire.
std::string wireValue(GoogleAuthStatus status);
std::optional<GoogleAuthStatus> statusFromWire(const std::string& value);
// "GoogleAuthStatus.needEmail".
std::string toString(GoogleAuthStatus status);

// One started flow. The verifier lives only here, in memory.
struct GoogleAuthFlow {
  std::string flowId;
  std::string codeVerifier;
  std::string authorizationUrl;
  std::int64_t expiresInMs = 0;
  std::int64_t intervalMs = 0;
  bool legacy = false;
};

// One validated poll answer.
struct GoogleAuthResult {
  GoogleAuthStatus status = GoogleAuthStatus::pending;
  std::optional<std::string> email;
  bool isNewUser = false;
  bool requiresEmailVerification = false;
  std::optional<std::string> errorCode;
  // The whole answer of a complete poll; its session is what gets stored.
  std::optional<nlohmann::json> sessionAnswer;

  // Raises GoogleAuthException "invalid_response" at the first check the
  // answer breaks.
  static GoogleAuthResult fromJson(const nlohmann::json& answer, bool legacy);
};

// What a poll carries besides the flow.
struct GoogleAuthPollArgs {
  std::optional<std::string> completionCode;
  std::optional<std::string> contactEmail;
  std::optional<std::string> emailCode;
  std::optional<std::string> password;
  bool sendCode = false;
  bool acceptTerms = false;

  // Anything beyond the completion code.
  bool hasExtra() const { return contactEmail || emailCode || password || sendCode || acceptTerms; }
};

class GoogleAuthClient {
 public:
  static constexpr std::int64_t kConfigTimeoutMs = 10'000;
  static constexpr std::int64_t kPostTimeoutMs = 15'000;
  static constexpr std::size_t kMaxAnswerBytes = 32768;

  // Raises GoogleAuthException "invalid_configuration" for a base address
  // the rule refuses.
  GoogleAuthClient(std::string baseUrl, PopupAuthProvider provider);

  PopupAuthProvider provider() const { return provider_; }

  // Whether the backend offers this provider; false for every failure.
  Task<bool> isEnabled();
  // `locale`: the interface language's code.
  Task<GoogleAuthFlow> start(std::string locale);
  Task<GoogleAuthResult> poll(GoogleAuthFlow flow, GoogleAuthPollArgs args);

  // Ends the client: requests after this fail without being sent (a
  // request under way dies with the task that awaits it).
  void close() { *closed_ = true; }
  bool closed() const { return *closed_; }

  // 32 bytes of the secure random source, base64url without padding.
  static std::string createVerifier();
  // base64url(SHA-256(verifier)) without padding.
  static std::string challengeFor(const std::string& verifier);

  // The base address accepted for this client.
  static bool acceptsBaseUrl(const std::string& baseUrl);
  std::string _endpoint(const std::string& action) const;
  // The answer as a JSON object; raises "invalid_response".
  static nlohmann::json _decode(const HttpResponse& answer);
  Task<nlohmann::json> _post(std::string action, nlohmann::ordered_json body, bool allowFailure);

 private:
  std::string scheme_;
  std::string host_;
  int port_ = -1;
  std::string basePath_;
  PopupAuthProvider provider_;
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

// Every error code read from the backend: "google_login_" in front is
// dropped ("google_login_rate_limited" reads "rate_limited").
std::string _normalizeErrorCode(const std::string& code);

}  // namespace sv
