/*
 * Creates orders, reads them back, starts their payment and cancels orders or subscriptions
 * through the backend's HTTP interface. The free tasks read the session credentials from the store
 * and turn a failed request into an empty or false result, but pass a cancellation on to whoever
 * awaits them. readOrderReply carries the shared steps of the two order reads, and
 * startTransaction those of payments and subscriptions. A payment start ends in the browser: the
 * backend's reply names a page, which must pass isPaymentPageAddress before it is opened.
 */
#include "services/transactions.hpp"

#include <glib.h>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/session_credentials.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "utils/currency.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

// Starting a payment may take up to 30 seconds; the other requests here get 8.
constexpr std::int64_t kOrderLimitMs = 8000;
constexpr std::int64_t kPaymentStartLimitMs = 30000;

using Credentials = SessionCredentials;

// Both credentials go out exactly as given: no scheme word is added here, so the token must
// already have the form the backend expects.
HttpHeaders headersFor(const Credentials& c, bool json = false) {
  HttpHeaders headers = {{"Session", c.session}, {"Authorization", c.accessToken}};
  if (json) headers.emplace_back("Content-Type", "application/json");
  return headers;
}

std::string backendUrl() { return AppConfig::instance().backendUrl; }

// The id is encoded to stay one path segment, and the prefix must bring its own closing slash.
// Callers run isUsableRecordId first, because an empty id or ".." would change the path instead of
// naming a record.
std::string idPath(const char* prefix, const std::string& id) { return backendUrl() + prefix + encodePathSegment(id); }

// Holds bare pointers that are used after the request has been awaited, so the texts must outlive
// the task; both callers pass string literals.
struct OrderReadTexts {
  const char* statusLog;
  const char* errorLog;
};

// A reply whose order records hold a figure beyond any real one is as
// unreadable as a malformed body: it raises FormatException.
using ReplyCheck = void (*)(const Json& reply);

// Anything that is not an object passes, so a reply without an order is not treated as malformed
// here.
void requireReadable(const Json& order) {
  if (order.is_object() && !hasReadableFigures(order))
    throw FormatException("An order holds an amount or a quantity beyond any real one");
}
void requireReadableOrder(const Json& reply) { requireReadable(jsonMember(reply, "order")); }
// One unreadable order raises for the whole reply: the caller gets either the full list or
// nothing, never a shortened list.
void requireReadableOrders(const Json& reply) {
  const Json& list = jsonMember(reply, "transactions");
  if (list.is_array())
    for (const Json& order : list) requireReadable(order);
}

// A number that is not a whole one within `fits` fails; anything else is
// no figure and passes.
bool readableFigure(const Json& value, bool (*fits)(std::int64_t)) {
  if (!value.is_number()) return true;
  const std::optional<std::int64_t> n = jsonWholeFigure(value);
  return n && fits(*n);
}

// getOrder and getPendingTransactions: the same steps, their own log lines.
Task<std::optional<Json>> readOrderReply(CallingPage page, std::string url, bool showErrors, OrderReadTexts texts,
                                         ReplyCheck check) {
  auto credentials = co_await readSessionCredentials();
  if (!credentials) {
    // With showErrors off the page stays silent, and the caller learns of the failure only from
    // the empty result.
    if (showErrors) page.error(paymentTexts::kAuthenticationRequired);
    co_return std::nullopt;
  }
  std::string error;
  try {
    auto response = co_await HttpClient::get(std::move(url), headersFor(*credentials), kOrderLimitMs);
    if (response.statusCode != 200) {
      devLog(texts.statusLog + std::to_string(response.statusCode));
      if (showErrors) page.error(paymentTexts::kOrderStatusFailed);
      co_return std::nullopt;
    }
    Json reply = decodeJsonObjectReply(response.body());
    // Runs inside the try on purpose: a FormatException from the check is logged and shown just
    // like a body that could not be decoded.
    check(reply);
    co_return reply;
  } catch (const CancelledException&) {
    // A cancelled read is no network failure, so it leaves without a log line or a message on the
    // page.
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  devLog(texts.errorLog + error);
  if (showErrors) page.error(paymentTexts::kOrderNetworkError);
  co_return std::nullopt;
}

// startPayment and startSubscription after their own checks.
Task<bool> startTransaction(CallingPage page, Credentials credentials, std::string url, std::optional<Json> body) {
  // Copied before the wait, so the redirect is later judged against the backend address as it
  // stood when the request went out.
  const std::string base = backendUrl();
  std::string redirect;
  try {
    std::optional<std::string> bodyText;
    // Without a body none is sent, though the JSON content type still goes out with the headers.
    if (body) bodyText = body->dump();
    auto response = co_await HttpClient::post(std::move(url), headersFor(credentials, /*json=*/true),
                                              std::move(bodyText), kPaymentStartLimitMs);
    if (response.statusCode != 200) {
      // A refusal with a known error code gets its own translated text; any other reply falls back
      // to the general server error.
      auto key = paymentErrorTranslation(response);
      page.error(key ? AppTranslations::t(*key) : std::string(paymentTexts::kServerError));
      co_return false;
    }
    Json reply = decodeJsonObjectReply(response.body());
    // A missing "redirectUrl" has its own message. One that is present but not text, null
    // included, raises below and is shown as a network error.
    if (!reply.contains("redirectUrl")) {
      page.error(paymentTexts::kNoRedirectUrl);
      co_return false;
    }
    const Json& address = reply["redirectUrl"];
    if (!address.is_string()) throw FormatException("\"redirectUrl\" is not text");
    redirect = address.get<std::string>();
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
    page.error(paymentTexts::kNetworkError);
    co_return false;
  }

  // The address comes from outside: only a payment page is handed to the
  // browser, never a local file or a link that hides its host.
  if (!isPaymentPageAddress(redirect, base)) {
    page.error(paymentTexts::kServerError);
    co_return false;
  }
  // The page may have gone while the request ran; nobody is left to pay, so the browser stays
  // closed.
  if (!page.isMounted()) co_return false;
  bool opened = false;
  // An unset openUrl, one that gives false and one that raises all leave opened false and lead to
  // the same browser message.
  if (page.openUrl) {
    try {
      opened = co_await page.openUrl(redirect);
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      opened = false;
    }
  }
  if (!opened) {
    page.error(AppTranslations::t(paymentTexts::kBrowserFailedKey));
    co_return false;
  }
  // True means only that the payment page was opened; whether the user paid has to be read from
  // the order later.
  co_return true;
}

}  // namespace

Task<std::optional<std::string>> PaymentOrderService::create(Json configuration, PaymentProviderId provider,
                                                             std::string session, std::string accessToken) {
  // A disposed service or another provider gives none before anything is sent.
  if (_disposed || provider != PaymentProviderId::stripe) co_return std::nullopt;
  // A copy: the caller's configuration stays as it was.
  Json body = std::move(configuration);
  // Replaces a provider the configuration may already name. The configuration must be an object or
  // null: null becomes an object here, while a list or a plain value makes the library raise.
  body["payment_provider"] = "stripe";
  const Credentials credentials{std::move(session), std::move(accessToken)};
  auto response = co_await HttpClient::post(_backendUrl + "/create_order", headersFor(credentials, /*json=*/true),
                                            body.dump(), kOrderLimitMs);
  if (response.statusCode != 200) co_return std::nullopt;
  Json reply = decodeJsonReply(response.body());
  if (!reply.is_object()) co_return std::nullopt;
  const Json& id = jsonMember(reply, "master_order_id");
  // A missing or null id means no order was made and gives none, whereas an id of the wrong type,
  // such as 42, raises. createOrder turns both into an empty result.
  if (id.is_null()) co_return std::nullopt;
  if (!id.is_string()) throw FormatException(std::string("\"master_order_id\" is not text but ") + id.type_name());
  // An id that names no order (empty, "." or "..", which a path would
  // read as a step): nothing could read or pay it.
  if (!isUsableRecordId(id.get_ref<const std::string&>())) co_return std::nullopt;
  co_return id.get<std::string>();
}

// Only missing credentials are reported to the page. After any other failure the caller gets an
// empty result and has to tell the user itself.
Task<std::optional<std::string>> createOrder(CallingPage page, Json configuration, PaymentProviderId provider) {
  auto credentials = co_await readSessionCredentials();
  if (!credentials) {
    page.error(paymentTexts::kAuthenticationRequired);
    co_return std::nullopt;
  }
  PaymentOrderService service(backendUrl());
  std::optional<std::string> id;
  try {
    id = co_await service.create(std::move(configuration), provider, credentials->session, credentials->accessToken);
    // The save sits in the same try as the creation, so if it raises, the id is cleared too: a
    // returned id is one that was also stored as "last_order_id".
    if (id) co_await Storage::saveInStorage("last_order_id", *id);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
    id.reset();
  }
  service.dispose();
  co_return id;
}

Task<std::optional<Json>> getOrder(CallingPage page, std::string orderId, bool showErrors) {
  // An unusable id ends here without a request or a message, even with showErrors on.
  if (!isUsableRecordId(orderId)) co_return std::nullopt;
  const OrderReadTexts texts{"Failed to get order - status code: ", "Error getting order: "};
  // The result is the whole reply, with the record still under "order"; the check looks at that
  // member only.
  co_return co_await readOrderReply(std::move(page), idPath("/get-order/", orderId), showErrors, texts,
                                    &requireReadableOrder);
}

Task<std::optional<Json>> getPendingTransactions(CallingPage page, bool showErrors) {
  const OrderReadTexts texts{"Failed to get pending transactions - status code: ",
                             "Error getting pending transactions: "};
  co_return co_await readOrderReply(std::move(page), backendUrl() + "/pending-transactions", showErrors, texts,
                                    &requireReadableOrders);
}

Task<bool> startPayment(CallingPage page, std::string orderId, std::optional<Json> shippingData) {
  auto credentials = co_await readSessionCredentials();
  // An unusable id is answered with the same message as missing credentials, and in both cases no
  // request is made.
  if (!credentials || !isUsableRecordId(orderId)) {
    page.error(paymentTexts::kAuthenticationRequired);
    co_return false;
  }
  // For the id "o1" the path becomes "/create-transaction/o1/payment"; a subscription differs in
  // its last segment.
  std::string url = idPath("/create-transaction/", orderId) + "/payment";
  co_return co_await startTransaction(std::move(page), std::move(*credentials), std::move(url),
                                      std::move(shippingData));
}

Task<bool> startSubscription(CallingPage page, std::optional<std::string> orderId) {
  // Without an id there is nothing to ask the store for: "last_order_id" may
  // name an order other than the one the user is looking at.
  if (!orderId || !isUsableRecordId(*orderId)) {
    page.error(paymentTexts::kAuthenticationRequired);
    co_return false;
  }
  auto credentials = co_await readSessionCredentials();
  if (!credentials) {
    page.error(paymentTexts::kAuthenticationRequired);
    co_return false;
  }
  std::string url = idPath("/create-transaction/", *orderId) + "/subscription";
  // A subscription start carries no body, unlike a payment, which may bring shipping data.
  co_return co_await startTransaction(std::move(page), std::move(*credentials), std::move(url), std::nullopt);
}

// Reads a reply shaped like {"error": {"code": "PAYMENTS_UNAVAILABLE"}}, which gives the key
// "payments.unavailable". Another shape or an unlisted code gives none, and startTransaction then
// shows its general text. A new backend code needs a row in the table to get its own message.
std::optional<TranslationKey> paymentErrorTranslation(const HttpResponse& reply) {
  Json body;
  try {
    body = parseOrderedJsonOrDiscarded(reply.body());
  } catch (const FormatException&) {
    return std::nullopt;  // not text in its encoding: no envelope to read
  }
  const Json& error = jsonMember(body, "error");
  if (!error.is_object()) return std::nullopt;
  const Json& code = jsonMember(error, "code");
  if (!code.is_string()) return std::nullopt;
  static const std::pair<const char*, const char*> table[] = {
      {"PAYMENT_PROVIDER_RETIRED", "payments.providerRetired"},
      {"PAYMENTS_UNAVAILABLE", "payments.unavailable"},
      {"PAYMENT_RECONCILIATION_REQUIRED", "payments.reconciliationRequired"},
  };
  for (const auto& [wire, key] : table)
    if (code.get_ref<const std::string&>() == wire) return TranslationKey(key);
  return std::nullopt;
}

Task<bool> cancelPendingOrder(std::string orderId) {
  auto credentials = co_await readSessionCredentials();
  if (!credentials) {
    devLog("Missing authentication credentials for cancelPendingOrder");
    co_return false;
  }
  if (!isUsableRecordId(orderId)) co_return false;
  std::string error;
  try {
    auto response = co_await HttpClient::del(idPath("/delete-order/", orderId), headersFor(*credentials), std::nullopt,
                                             kOrderLimitMs);
    const std::string status = std::to_string(response.statusCode);
    // Any 2xx status is accepted here, since a deletion may well be answered by 204 without a
    // body.
    if (response.statusCode < 200 || response.statusCode > 299) {
      devLog("Failed to cancel order - status code: " + status);
      co_return false;
    }
    // Trimmed first, so a body of blanks or a lone line break counts as empty and the status alone
    // confirms the cancellation.
    const std::string text = trimWhitespace(response.body());
    if (text.empty()) {
      devLog("Cancel order response: " + status + " with empty body");
      co_return true;
    }
    Json reply = decodeJsonObjectReply(text);
    devLog("Cancel order response: " + status);
    // Only an explicit boolean false denies the cancellation. {} and {"success": null} count as
    // done, but a body that is not a JSON object raises above and gives false.
    co_return jsonMember(reply, "success") != Json(false);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  devLog("Error canceling order: " + error);
  co_return false;
}

Task<std::optional<Json>> getSubscriptions() {
  auto credentials = co_await readSessionCredentials();
  if (!credentials) {
    devLog("Missing authentication credentials for getSubscriptions");
    co_return std::nullopt;
  }
  std::string error;
  try {
    auto response =
        co_await HttpClient::get(backendUrl() + "/active-subscriptions", headersFor(*credentials), kOrderLimitMs);
    if (response.statusCode != 200) {
      devLog("Failed to get subscriptions - status code: " + std::to_string(response.statusCode));
      co_return std::nullopt;
    }
    Json reply = decodeJsonObjectReply(response.body());
    // The count and the ids only: the records hold names and amounts.
    const Json& list = jsonMember(reply, "subscriptions");
    std::string ids;
    std::size_t count = 0;
    // The subscriptions are an object keyed by id. The count rises after each key, so the first
    // gets no comma: keys "a" and "b" log as "2 [a, b]". Another shape logs "0 []", and the reply
    // is returned all the same.
    if (list.is_object())
      for (auto it = list.begin(); it != list.end(); ++it, ++count) ids += (count ? ", " : "") + it.key();
    devLog("Active subscriptions data: " + std::to_string(count) + " [" + ids + "]");
    co_return reply;
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  devLog("Error getting subscriptions: " + error);
  co_return std::nullopt;
}

Task<bool> cancelSubscription(std::string subscriptionId) {
  auto credentials = co_await readSessionCredentials();
  if (!credentials) {
    devLog("Missing authentication credentials for cancelSubscription");
    co_return false;
  }
  if (!isUsableRecordId(subscriptionId)) co_return false;
  std::string error;
  try {
    auto response = co_await HttpClient::del(idPath("/delete-subscription/", subscriptionId), headersFor(*credentials),
                                             std::nullopt, kOrderLimitMs);
    if (response.statusCode != 200) {
      devLog("Failed to cancel subscription - status code: " + std::to_string(response.statusCode));
      co_return false;
    }
    // Decoded only so that a malformed body raises and ends in false; the content is not looked
    // at. Unlike cancelPendingOrder, an empty body is not accepted as success here.
    decodeJsonObjectReply(response.body());
    devLog("Cancel subscription response: " + std::to_string(response.statusCode));
    co_return true;
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  devLog("Error canceling subscription: " + error);
  co_return false;
}

// Accepts https on any host. Another scheme passes only when both the page and the backend are on
// a loopback host, which lets a local backend use a local payment page: an http page on localhost
// is refused once the backend is remote.
bool isPaymentPageAddress(const std::string& url, const std::string& backendUrl) {
  // The whole text is checked, not the part a C string sees: a NUL, a
  // control character or a space would hand the browser something else
  // than what was looked at.
  if (!g_utf8_validate(url.data(), static_cast<gssize>(url.size()), nullptr)) return false;
  // Stepping this way relies on the validation above: g_utf8_next_char trusts the lead byte, and
  // malformed text could carry it past the end.
  for (const char* at = url.data(); at < url.data() + url.size(); at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (c == 0 || g_unichar_iscntrl(c) || g_unichar_isspace(c)) return false;
  }
  auto address = originOf(url);
  // Text before an "@" can pose as the host while the browser goes to what follows it, so such
  // addresses are refused.
  if (!address || address->hasUserInfo) return false;
  if (address->scheme == "https") return true;
  if (!isLoopbackHost(address->host)) return false;
  auto backend = originOf(backendUrl);
  return backend && isLoopbackHost(backend->host);
}

// Only these exact texts are refused. An id such as "a/b" passes, because idPath encodes it into a
// single segment.
bool isUsableRecordId(const std::string& id) { return !id.empty() && id != "." && id != ".."; }

// Looks at the total and the item counts of both parts. Missing parts and values that are not
// numbers pass, so this judges figures and not the order's shape: {"devices": {"items": {"x":
// 2.5}}} fails because 2.5 is not whole, while the text "2.5" in its place passes.
bool hasReadableFigures(const Json& order) {
  if (!order.is_object()) return true;
  for (const char* name : {"subscriptions", "devices"}) {
    const Json& part = jsonMember(order, name);
    if (!part.is_object()) continue;
    if (!readableFigure(jsonMember(part, "total_amount"), &isBoundedAmount)) return false;
    const Json& items = jsonMember(part, "items");
    if (!items.is_object()) continue;
    for (const Json& item : items) {
      // Devices map a kind to its count; plans hold "devices" or "quantity".
      if (!item.is_object()) {
        if (!readableFigure(item, &isBoundedQuantity)) return false;
        continue;
      }
      for (const char* key : {"devices", "quantity"})
        if (!readableFigure(jsonMember(item, key), &isBoundedQuantity)) return false;
    }
  }
  return true;
}

}  // namespace sv
