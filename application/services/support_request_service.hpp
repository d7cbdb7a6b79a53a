// Messages from the account holder to the support team: the typed text
// becomes a request to the backend, which forwards it, and the outcome
// comes back as a result the support panel shows.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "services/api_client.hpp"

namespace sv {

struct SupportRequestPayload {
  std::string message;  // trimmed

  nlohmann::ordered_json toJson() const;
};

struct SupportRequestResult {
  bool success = false;
  // The status of the final reply; 401 when nothing was sent for lack of
  // credentials.
  int statusCode = 0;
  // The reply's "message" in text form.
  std::optional<std::string> message;

  bool operator==(const SupportRequestResult&) const = default;
};

// What a send without stored credentials gives, without a request.
inline const SupportRequestResult kMissingCredentialsResult{false, 401, std::nullopt};

class SupportRequestService {
 public:
  // A send ends after this long at the latest, a renewal of the token and
  // the repeated request included, with TimeoutException.
  static constexpr std::int64_t kSendTimeoutMs = 30'000;

  explicit SupportRequestService(std::shared_ptr<ApiClient> client);

  Task<SupportRequestPayload> prepareRequest(std::string text);
  // POST "/email-support". A connection failure, a time-out and a reply
  // body that is text but not JSON raise; every status is a result.
  Task<SupportRequestResult> submit(SupportRequestPayload payload);

  // The stored token as the endpoint wants it, with the scheme word.
  static std::string _normalizeAuthorizationHeader(std::string token);
  // The reply body when it is (or its text holds) a JSON object; none for
  // anything else. Raises FormatException for a text that is not JSON.
  static std::optional<nlohmann::json> _readResponseBody(const ApiResponse& response);

 private:
  static Task<SupportRequestResult> _send(std::shared_ptr<ApiClient> client, SupportRequestPayload payload);

  std::shared_ptr<ApiClient> _client;
};

}  // namespace sv
