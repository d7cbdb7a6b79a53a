/*
 * Turns typed text into a trimmed payload, posts it with the stored credentials and folds the
 * reply into a SupportRequestResult. submit puts one time limit around _send, which reads both
 * credentials, sends, and passes the reply through _readResponseBody. The optional object from
 * there feeds both isSuccess and messageOf, so the two judge the same body.
 */
#include "services/support_request_service.hpp"

#include <utility>

#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/storage.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

// A message that is not text comes back as its JSON dump: {"message": 5} gives "5". A missing or
// null one gives none.
std::optional<std::string> messageOf(const std::optional<nlohmann::json>& body) {
  if (!body) return std::nullopt;
  auto it = body->find("message");
  if (it == body->end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// 200 and 201 succeed whatever the body holds. Another status, say 202, needs a boolean true under
// "success"; the text "true" or the number 1 does not count.
bool isSuccess(int status, const std::optional<nlohmann::json>& body) {
  if (status == 200 || status == 201) return true;
  if (!body) return false;
  auto it = body->find("success");
  return it != body->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

nlohmann::ordered_json SupportRequestPayload::toJson() const { return {{"message", message}}; }

SupportRequestService::SupportRequestService(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

Task<SupportRequestPayload> SupportRequestService::prepareRequest(std::string text) {
  co_return SupportRequestPayload{trimWhitespace(text)};
}

std::string SupportRequestService::_normalizeAuthorizationHeader(std::string token) {
  return withBearerScheme(std::move(token));
}

std::optional<nlohmann::json> SupportRequestService::_readResponseBody(const ApiResponse& response) {
  const nlohmann::json& data = response.data();
  if (data.is_object()) return data;
  if (!data.is_string()) return std::nullopt;
  const auto& text = data.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  auto parsed = parseJsonOrDiscarded(text);
  if (parsed.is_discarded()) throw FormatException("The support reply is not JSON");
  // Valid JSON of another kind, such as [1], is no error: the result then rests on the status
  // alone and carries no message.
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

Task<SupportRequestResult> SupportRequestService::submit(SupportRequestPayload payload) {
  // The limit covers the whole send: a stalled renewal or a stalled repeat
  // would otherwise leave the panel sending for good.
  auto send = withTimeout(_send(_client, std::move(payload)), kSendTimeoutMs);
  co_return co_await send;
}

// Static, with the client by value: the request keeps its client alive even
// when the panel that started it goes first.
Task<SupportRequestResult> SupportRequestService::_send(std::shared_ptr<ApiClient> client,
                                                        SupportRequestPayload payload) {
  auto readAccess = Storage::getFromStorage("access_token");
  auto accessToken = co_await readAccess;
  auto readSession = Storage::getFromStorage("Session");
  auto session = co_await readSession;
  // An empty stored value counts as missing, so no request goes out with a blank header.
  if (!accessToken || accessToken->empty() || !session || session->empty()) co_return kMissingCredentialsResult;

  ApiOptions options;
  options.headers = {{"Authorization", _normalizeAuthorizationHeader(*accessToken)}, {"Session", *session}};
  auto post = client->post("/email-support", payload.toJson(), std::move(options));
  ApiResponse response = co_await post;

  auto body = _readResponseBody(response);
  SupportRequestResult result{isSuccess(response.statusCode, body), response.statusCode, messageOf(body)};
  // The body is described by its key names: it may quote the message.
  if (!result.success)
    devLog("Support request failed: status=" + std::to_string(response.statusCode) +
           ", body=" + jsonKeyNames(body ? *body : response.data()));
  co_return result;
}

}  // namespace sv
