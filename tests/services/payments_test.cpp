// The price list, order, payment, subscription and provider clients against
// the fake backend over loopback, with the real keyring behind Storage and
// the fake clock for every pause and time limit.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/assets.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/websocket.hpp"
#include "services/payment_providers.hpp"
#include "services/pricing.hpp"
#include "services/storage.hpp"
#include "services/subscription_records.hpp"
#include "services/transactions.hpp"
#include "support/deep_json.hpp"
#include "support/demo_account.hpp"
#include "support/fake_clock_run.hpp"
#include "translations/translation.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using Json = nlohmann::ordered_json;
using billing::DateTime;
using billing::Subscription;
using billing::SubscriptionsResponse;
using test::lastFakeElapsedMs;
namespace texts = paymentTexts;

// The page a call was made from: what it was shown and asked to open.
struct PageProbe {
  bool mounted = true;
  bool shown = true;
  bool launcherAnswer = true;
  std::vector<std::string> bars;
  std::vector<std::string> launched;

  CallingPage page() {
    CallingPage p;
    p.mounted = [this] { return mounted; };
    p.showError = [this](std::string text) {
      if (shown) bars.push_back(std::move(text));
    };
    p.openUrl = [this](std::string url) {
      launched.push_back(url);
      return answer(launcherAnswer);
    };
    return p;
  }
  static Task<bool> answer(bool value) { co_return value; }
};

std::vector<std::string> none() { return {}; }
std::vector<std::string> one(std::string text) { return {std::move(text)}; }

class PaymentsTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    fake::loadDemoState(backend->state());
    fake::installSessionRoutes(*backend);
    fake::installPaymentRoutes(*backend);
    fake::installSubscriptionRoutes(*backend);
    clock_ = &useFakeClock();
    previousRoot_ = assetRoot();
    setAssetRoot(SONVERA_TEST_DATA_DIR);
    go(AppTranslations::load("en"));
  }
  void TearDown() override {
    if (clock_) {
      AppTranslations::resetForTesting();
      setAssetRoot(previousRoot_);
    }
    KeyringSession::TearDown();
  }

  // A session the backend knows, stored as the login stores it.
  void signIn() {
    auto tokens = fake::issueTokens(*backend, test::kDemoEmail);
    go(Storage::setTokens(tokens));
    session_ = tokens["session"].get<std::string>();
    token_ = tokens["access_token"].get<std::string>();
  }
  std::size_t paymentRequests() const { return backend->count("POST", "/create-transaction/{id}/{kind}"); }
  void expectCredentials(const RecordedRequest& r) {
    EXPECT_EQ(r.header("Session"), session_);
    EXPECT_EQ(r.header("Authorization"), token_) << "the token as stored, no scheme word";
  }

  FakeClock* clock_ = nullptr;
  std::string previousRoot_, session_, token_;
  PageProbe probe_;
};

// ---- price list -------------------------------------------------------------

TEST_F(PaymentsTest, PriceListIsReadWithOnlyTheSessionHeaders) {
  signIn();
  LogCapture log;
  auto data = go(PricingService().getPricing());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->getMonthlyPrice("Basic"), 3100);
  EXPECT_EQ(data->getYearlyPrice("Basic"), 33600);
  EXPECT_EQ(data->getMonthlyPrice("Station"), 41500);
  EXPECT_EQ(data->getDevicePrice("player"), 20000);
  EXPECT_TRUE(log.contains("✅ Pricing data received successfully"));

  auto r = backend->last("GET", "/pricing");
  ASSERT_TRUE(r);
  expectCredentials(*r);
  EXPECT_FALSE(r->hasHeader("Content-Type"));
  EXPECT_EQ(r->body, "");
}

TEST_F(PaymentsTest, PriceListFailuresGiveNothingAfterOneLogLine) {
  signIn();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* line;
    std::int64_t minElapsedMs = 0;
  };
  const std::vector<Case> cases = {
      {"401", [&] { backend->fault("GET", "/pricing", Fault::withStatus(401)); }, "🚨 Failed to fetch pricing: 401"},
      {"a price as a number",
       [&] { answer("GET", "/pricing", Reply::json(Json::parse(R"({"subscriptions": {"Basic": {"month": 3100}}})"))); },
       "🚨 Error fetching pricing: "},
      {"a list",
       [&] {
         answer("GET", "/pricing", Reply::json(Json::array({1, 2})));
       },
       "🚨 Error fetching pricing: "},
      {"a price past any real one",
       [&] {
         answer("GET", "/pricing",
                Reply::json(
                    Json::parse(R"({"subscriptions": {"Basic": {"month": "3100", "year": "9223372036854775807"}}})")));
       },
       "🚨 Error fetching pricing: "},
      {"not JSON", [&] { answer("GET", "/pricing", Reply::text("<p>Jan Kowalski</p>", 200, "text/html")); },
       "🚨 Error fetching pricing: "},
      {"a price nested far too deep",
       [&] {
         answer("GET", "/pricing",
                Reply::text(R"({"subscriptions": {"Basic": )" + test::nestedJson(test::kVeryDeep) + "}}", 200,
                            "application/json"));
       },
       "🚨 Error fetching pricing: "},
      {"no answer within 10 s", [&] { backend->fault("GET", "/pricing", Fault::stalled()); },
       "🚨 Error fetching pricing: TimeoutException", 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearFaults();
    fake::installPaymentRoutes(*backend);
    c.arrange();
    LogCapture log;
    EXPECT_EQ(go(PricingService().getPricing(), 100), std::nullopt);
    EXPECT_EQ(log.count(c.line), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(log.contains("Kowalski"));
    EXPECT_GE(lastFakeElapsedMs(), c.minElapsedMs);
    EXPECT_LT(lastFakeElapsedMs(), c.minElapsedMs + 5000);  // its own limit, far from the 30 s ceiling
  }
}

TEST_F(PaymentsTest, PriceListWithoutATokenAsksNothing) {
  put("Session", "sess-1");
  LogCapture log;
  EXPECT_EQ(go(PricingService().getPricing()), std::nullopt);
  EXPECT_TRUE(log.contains("🚨 No session or token available for pricing request"));
  EXPECT_EQ(backend->count("GET", "/pricing"), 0u);
}

// ---- order creation ---------------------------------------------------------

TEST_F(PaymentsTest, CreateOrderSendsStripeInPlaceAndKeepsTheNewId) {
  signIn();
  const Json configuration =
      Json::parse(R"({"basic": {"devices": 6, "time": "month"}, "payment_provider": "p24", "devices": {"box": 2}})");
  const Json callersCopy = configuration;
  auto id = go(createOrder(probe_.page(), configuration, PaymentProviderId::stripe));
  EXPECT_EQ(id, "MO-1001");
  EXPECT_EQ(configuration, callersCopy);
  EXPECT_EQ(configuration["payment_provider"], "p24");
  EXPECT_EQ(stored("last_order_id"), "MO-1001");
  EXPECT_EQ(probe_.bars, none());

  auto r = backend->last("POST", "/create_order");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"basic":{"devices":6,"time":"month"},"payment_provider":"stripe","devices":{"box":2}})");
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  expectCredentials(*r);

  // The order the backend keeps: each part pending, its total gross.
  Json* order = fake::findOrder(backend->state(), "MO-1001");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ((*order)["subscriptions"]["status"], "pending");
  EXPECT_EQ((*order)["subscriptions"]["total_amount"], 22878);  // 6 × 31.00 + VAT
  EXPECT_EQ((*order)["devices"]["status"], "pending");
  EXPECT_EQ((*order)["devices"]["total_amount"], 98400);  // 2 × 400.00 + VAT
}

TEST_F(PaymentsTest, CreateOrderWithoutAUsableIdStoresNothing) {
  signIn();
  put("last_order_id", "MO-0999");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    PaymentProviderId provider = PaymentProviderId::stripe;
    std::size_t requests = 1;
  };
  auto reply = [this](Reply r) { return [this, r] { answer("POST", "/create_order", r); }; };
  const std::vector<Case> cases = {
      {"id null", reply(Reply::json(Json::parse(R"({"success": true, "master_order_id": null})")))},
      {"id a number", reply(Reply::json(Json::parse(R"({"success": true, "master_order_id": 42})")))},
      {"id empty", reply(Reply::json(Json::parse(R"({"success": true, "master_order_id": ""})")))},
      {"id a dot", reply(Reply::json(Json::parse(R"({"success": true, "master_order_id": "."})")))},
      {"id two dots", reply(Reply::json(Json::parse(R"({"success": true, "master_order_id": ".."})")))},
      {"no id", reply(Reply::json(Json::parse(R"({"success": true})")))},
      {"a list", reply(Reply::json(Json::parse(R"(["MO-1"])")))},
      {"not JSON", reply(Reply::text("MO-1", 200, "application/json"))},
      {"an id nested far too deep",
       reply(
           Reply::text(R"({"master_order_id": )" + test::nestedJson(test::kVeryDeep) + "}", 200, "application/json"))},
      {"status 500 with an id", reply(Reply::json(Json::parse(R"({"master_order_id": "MO-1"})"), 500))},
      {"dropped", [this] { backend->fault("POST", "/create_order", Fault::dropped()); }},
      {"no answer within 8 s", [this] { backend->fault("POST", "/create_order", Fault::stalled()); }},
      {"provider p24", [] {}, PaymentProviderId::p24, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearFaults();
    backend->clearLog();
    c.arrange();
    EXPECT_EQ(go(createOrder(probe_.page(), Json::parse(R"({"basic": {"devices": 1}})"), c.provider), 100),
              std::nullopt);
    EXPECT_EQ(backend->count("POST", "/create_order"), c.requests);
    EXPECT_EQ(stored("last_order_id"), "MO-0999");
    EXPECT_LT(lastFakeElapsedMs(), 9000);
  }
  EXPECT_EQ(probe_.bars, none()) << "only missing credentials are shown";

  clearStore();
  EXPECT_EQ(go(createOrder(probe_.page(), Json::object(), PaymentProviderId::stripe)), std::nullopt);
  EXPECT_EQ(probe_.bars, one(texts::kAuthenticationRequired));
  EXPECT_EQ(backend->count("POST", "/create_order"), 0u);
}

// ---- payment starts ---------------------------------------------------------

TEST_F(PaymentsTest, PaymentStartOutcomes) {
  signIn();
  const std::string unavailable = AppTranslations::t("payments.unavailable");
  ASSERT_EQ(unavailable.find('['), std::string::npos) << "the shipped files hold the key";
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: the fault below
    std::optional<Fault> fault;
    bool launcherAnswer, mounted;
    bool result;
    std::vector<std::string> bars;
    std::optional<std::string> launched;
    std::int64_t minElapsedMs = 0;
  };
  auto redirect = [](const char* url) { return Reply::json(Json{{"success", true}, {"redirectUrl", url}}); };
  const std::vector<Case> cases = {
      {"https, opened", redirect("https://pay.example/c/1"), {}, true, true, true, none(), "https://pay.example/c/1"},
      {"https, launcher refused",
       redirect("https://pay.example/c/1"),
       {},
       false,
       true,
       false,
       one(AppTranslations::t(texts::kBrowserFailedKey)),
       "https://pay.example/c/1"},
      {"page gone", redirect("https://pay.example/c/1"), {}, true, false, false, none(), std::nullopt},
      {"a local file", redirect("file:///etc/passwd"), {}, true, true, false, one(texts::kServerError), std::nullopt},
      {"user-info",
       redirect("https://u:p@pay.example/"),
       {},
       true,
       true,
       false,
       one(texts::kServerError),
       std::nullopt},
      {"plain http elsewhere",
       redirect("http://pay.example/"),
       {},
       true,
       true,
       false,
       one(texts::kServerError),
       std::nullopt},
      {"no host", redirect("https:///c/1"), {}, true, true, false, one(texts::kServerError), std::nullopt},
      {"not an address", redirect("pay here"), {}, true, true, false, one(texts::kServerError), std::nullopt},
      {"an address with a NUL",
       Reply::json(Json{{"redirectUrl", std::string("https://pay.example/c\0/x", 24)}}),
       {},
       true,
       true,
       false,
       one(texts::kServerError),
       std::nullopt},
      {"an address with a line feed",
       redirect("https://pay.example/a b\n"),
       {},
       true,
       true,
       false,
       one(texts::kServerError),
       std::nullopt},
      {"no redirect", Reply::json(Json::object()), {}, true, true, false, one(texts::kNoRedirectUrl), std::nullopt},
      {"redirect null",
       Reply::json(Json{{"redirectUrl", nullptr}}),
       {},
       true,
       true,
       false,
       one(texts::kNetworkError),
       std::nullopt},
      {"body null",
       Reply::text("null", 200, "application/json"),
       {},
       true,
       true,
       false,
       one(texts::kNetworkError),
       std::nullopt},
      {"not JSON",
       Reply::text("ok", 200, "application/json"),
       {},
       true,
       true,
       false,
       one(texts::kNetworkError),
       std::nullopt},
      {"no answer within 30 s", std::nullopt, Fault::stalled(), true, true, false, one(texts::kNetworkError),
       std::nullopt, 30000},
      {"dropped", std::nullopt, Fault::dropped(), true, true, false, one(texts::kNetworkError), std::nullopt},
      {"409 payments unavailable",
       Reply::json(Json::parse(R"({"success": false, "error": {"code": "PAYMENTS_UNAVAILABLE"}})"), 409),
       {},
       true,
       true,
       false,
       one(unavailable),
       std::nullopt},
      {"409 unknown code",
       Reply::json(Json::parse(R"({"error": {"code": "NOPE"}})"), 409),
       {},
       true,
       true,
       false,
       one(texts::kServerError),
       std::nullopt},
      {"500 HTML",
       Reply::text("<html>oops</html>", 500, "text/html"),
       {},
       true,
       true,
       false,
       one(texts::kServerError),
       std::nullopt},
      {"200 error envelope",
       Reply::json(Json::parse(R"({"error": {"code": "PAYMENTS_UNAVAILABLE"}})")),
       {},
       true,
       true,
       false,
       one(texts::kNoRedirectUrl),
       std::nullopt},
  };
  for (bool subscription : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(subscription ? "subscription: " : "payment: ") + c.name);
      backend->clearFaults();
      backend->clearLog();
      if (c.reply)
        answer("POST", "/create-transaction/{id}/{kind}", *c.reply);
      else
        backend->fault("POST", "/create-transaction/{id}/{kind}", *c.fault);
      PageProbe probe;
      probe.launcherAnswer = c.launcherAnswer;
      probe.mounted = probe.shown = c.mounted;
      const bool result = subscription ? go(startSubscription(probe.page(), std::string("MO-1000")), 100)
                                       : go(startPayment(probe.page(), "MO-1000"), 100);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(probe.bars, c.bars);
      EXPECT_EQ(probe.launched, c.launched ? one(*c.launched) : none());
      EXPECT_GE(lastFakeElapsedMs(), c.minElapsedMs);
      EXPECT_LT(lastFakeElapsedMs(), c.minElapsedMs + 5000);  // its own limit, far from the 30 s ceiling

      ASSERT_EQ(paymentRequests(), 1u);
      auto r = *backend->last("POST", "/create-transaction/{id}/{kind}");
      EXPECT_EQ(r.path,
                subscription ? "/create-transaction/MO-1000/subscription" : "/create-transaction/MO-1000/payment");
      EXPECT_EQ(r.header("Content-Type"), "application/json") << "also without a body";
      EXPECT_EQ(r.body, "");
      expectCredentials(r);
    }
  }
}

TEST_F(PaymentsTest, PaymentStartsWithoutCredentialsOrAnIdSendNothing) {
  signIn();
  put("last_order_id", "MO-1000");
  struct Case {
    const char* name;
    std::function<Task<bool>(CallingPage)> start;
    bool signedIn = true;
  };
  const std::vector<Case> cases = {
      {"payment, empty id", [](CallingPage p) { return startPayment(std::move(p), ""); }},
      {"subscription, no id", [](CallingPage p) { return startSubscription(std::move(p), std::nullopt); }},
      {"subscription, empty id", [](CallingPage p) { return startSubscription(std::move(p), std::string()); }},
      {"payment, signed out", [](CallingPage p) { return startPayment(std::move(p), "MO-1000"); }, false},
      {"subscription, signed out",
       [](CallingPage p) { return startSubscription(std::move(p), std::string("MO-1000")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.signedIn) {
      go(Storage::deleteFromStorage("access_token"));
    }
    PageProbe probe;
    auto start = c.start(probe.page());
    EXPECT_FALSE(go(std::move(start)));
    EXPECT_EQ(probe.bars, one(texts::kAuthenticationRequired));
    EXPECT_EQ(probe.launched, none());
  }
  EXPECT_EQ(paymentRequests(), 0u);
}

TEST_F(PaymentsTest, ThePaymentPagesOfTheBackendCompleteTheirParts) {
  signIn();
  const Json shipping =
      Json::parse(R"({"shipping_items": {"box": {"address": "ul. Długa 1, Gdańsk", "quantity": 1}}})");
  EXPECT_TRUE(go(startPayment(probe_.page(), "MO-1000", shipping)));
  EXPECT_TRUE(go(startSubscription(probe_.page(), std::string("MO-1000"))));
  ASSERT_EQ(probe_.launched, (std::vector<std::string>{backend->baseUrl() + "/checkout/MO-1000/payment",
                                                       backend->baseUrl() + "/checkout/MO-1000/subscription"}));
  const auto sent = backend->requestsTo("POST", "/create-transaction/{id}/{kind}");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, shipping.dump());
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  const Json& starts = backend->state().payments.paymentStarts;
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["body"], shipping);
  EXPECT_TRUE(starts[1]["body"].is_null());

  // The browser's visit to the payment page, announced on the live-update channel.
  auto socket = go(WebSocket::connect(backend->wsUrl()));
  std::vector<Json> pushed;
  socket->onMessage([&](const WebSocketMessage& m) { pushed.push_back(Json::parse(m.data)); });
  for (const auto& url : probe_.launched) EXPECT_EQ(go(HttpClient::get(url)).statusCode, 200);
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 2; }));
  // Paying the subscription part makes the subscription active: the account
  // page's list changes too.
  EXPECT_EQ(pushed,
            (std::vector<Json>{
                {{"event", "ORDER_UPDATED"}, {"master_order_id", "MO-1000"}, {"refresh", Json::array({"orders"})}},
                {{"event", "ORDER_UPDATED"},
                 {"master_order_id", "MO-1000"},
                 {"refresh", Json::array({"orders", "subscriptions"})}}}));
  auto reply = go(getOrder(probe_.page(), "MO-1000", true));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["success"], true);
  EXPECT_EQ((*reply)["order"]["devices"]["status"], "completed");
  EXPECT_EQ((*reply)["order"]["subscriptions"]["status"], "completed");
  auto pending = go(getPendingTransactions(probe_.page(), true));
  ASSERT_TRUE(pending);
  EXPECT_EQ((*pending)["transactions"], Json::array());
  EXPECT_TRUE(backend->state().payments.subscriptions.contains("SUB-1000"));
  EXPECT_EQ(probe_.bars, none());
}

// The plain requests renew the access token first when its stored expiry
// has passed or is less than a minute away, and only then; a renewal that
// fails without an answer leaves them to go out with what is stored.
TEST_F(PaymentsTest, TheAccessTokenIsRenewedAheadOfItsExpiryOnly) {
  const long long now = g_get_real_time() / 1000;
  clock_->setWall(now);
  struct Case {
    const char* what;
    std::string expiry;
    bool refreshFails;
    bool renewed;
  } cases[] = {
      {"an hour ahead", std::to_string(now + 3'600'000), false, false},
      {"61 s ahead", std::to_string(now + 61'000), false, false},
      {"59 s ahead", std::to_string(now + 59'000), false, true},
      {"passed", std::to_string(now - 1), false, true},
      {"no known expiry", "null", false, false},
      // Last: the backend's renewal stays broken from here on.
      {"passed, the renewal fails", std::to_string(now - 1), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    signIn();
    put("access_expiration_time", c.expiry);
    if (c.refreshFails)
      backend->on("GET", "/refresh", [](const RecordedRequest&) { return Reply::json(Json{{"success", false}}, 500); });
    backend->clearLog();
    EXPECT_TRUE(go(getPendingTransactions(probe_.page(), true)).has_value());
    EXPECT_EQ(backend->count("GET", "/refresh"), c.renewed || c.refreshFails ? 1u : 0u);
    EXPECT_EQ(stored("access_token") != token_, c.renewed);
    EXPECT_EQ(backend->last("GET", "/pending-transactions")->header("Authorization"), stored("access_token"));
    EXPECT_EQ(backend->last("GET", "/pending-transactions")->header("Session"), stored("Session"));
  }
  EXPECT_EQ(probe_.bars, none());
}

TEST_F(PaymentsTest, ErrorCodesOfPaymentRepliesHaveTranslationKeys) {
  const std::string deepEnvelope =
      R"({"error": {"code": "PAYMENTS_UNAVAILABLE", "more": )" + test::nestedJson(test::kVeryDeep) + "}}";
  struct Case {
    const char* body;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {R"({"error": {"code": "PAYMENT_PROVIDER_RETIRED"}})", "payments.providerRetired"},
      {R"({"error": {"code": "PAYMENTS_UNAVAILABLE"}})", "payments.unavailable"},
      {R"({"error": {"code": "PAYMENT_RECONCILIATION_REQUIRED"}})", "payments.reconciliationRequired"},
      {R"({"error": {"code": "payments_unavailable"}})", std::nullopt},
      {R"({"error": "PAYMENTS_UNAVAILABLE"})", std::nullopt},
      {R"({"code": "PAYMENTS_UNAVAILABLE"})", std::nullopt},
      {R"(["PAYMENTS_UNAVAILABLE"])", std::nullopt},
      {"<html>PAYMENTS_UNAVAILABLE</html>", std::nullopt},
      {"{\"error\": {\"code\": \"PAYMENTS_UNAVAILABLE\xff\"}}", std::nullopt},
      {deepEnvelope.c_str(), std::nullopt},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.statusCode = 409;
    r.bodyBytes = c.body;
    r.mimeType = "application/json";
    auto key = paymentErrorTranslation(r);
    EXPECT_EQ(key ? std::optional<std::string>(key->key()) : std::nullopt, c.key) << c.body;
    if (key) {
      EXPECT_EQ(AppTranslations::t(*key).find('['), std::string::npos) << key->key();
    }
  }
}

// ---- order reads ------------------------------------------------------------

TEST_F(PaymentsTest, OrderReadsShowTheirFailuresOnlyWhenAsked) {
  signIn();
  LogCapture log;
  auto order = go(getOrder(probe_.page(), "MO-1000", true));
  ASSERT_TRUE(order);
  EXPECT_EQ((*order)["order"]["subscriptions"]["items"]["basic"]["devices"], 2);
  auto pending = go(getPendingTransactions(probe_.page(), true));
  ASSERT_TRUE(pending);
  ASSERT_EQ((*pending)["transactions"].size(), 1u);
  EXPECT_EQ((*pending)["transactions"][0]["master_order_id"], "MO-1000");
  EXPECT_EQ(probe_.bars, none());

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string bar;
    const char* orderLine;
    const char* pendingLine;
  };
  const std::vector<Case> cases = {
      {"status 500", [&] { backend->faultAll(Fault::withStatus(500)); }, texts::kOrderStatusFailed,
       "Failed to get order - status code: 500", "Failed to get pending transactions - status code: 500"},
      {"a list",
       [&] {
         answer("GET", "/get-order/{id}", Reply::json(Json::array()));
         answer("GET", "/pending-transactions", Reply::json(Json::array()));
       },
       texts::kOrderNetworkError, "Error getting order: ", "Error getting pending transactions: "},
      {"no answer within 8 s", [&] { backend->faultAll(Fault::stalled()); }, texts::kOrderNetworkError,
       "Error getting order: TimeoutException", "Error getting pending transactions: TimeoutException"},
      {"signed out", [&] { go(Storage::deleteFromStorage("Session")); }, texts::kAuthenticationRequired, nullptr,
       nullptr},
      {"an amount past any real one",
       [&] {
         const Json order = {{"master_order_id", "MO-1000"},
                             {"devices", {{"items", {{"box", 1}}}, {"total_amount", 18446744073709551615ULL}}}};
         answer("GET", "/get-order/{id}", Reply::json(Json{{"success", true}, {"order", order}}));
         answer("GET", "/pending-transactions",
                Reply::json(Json{{"success", true}, {"transactions", Json::array({Json::object(), order})}}));
       },
       texts::kOrderNetworkError, "Error getting order: ", "Error getting pending transactions: "},
      {"an order nested far too deep",
       [&] {
         const std::string order = R"({"success": true, "order": )" + test::nestedJson(test::kVeryDeep) + "}";
         answer("GET", "/get-order/{id}", Reply::text(order, 200, "application/json"));
         answer("GET", "/pending-transactions", Reply::text(order, 200, "application/json"));
       },
       texts::kOrderNetworkError, "Error getting order: ", "Error getting pending transactions: "},
      {"a quantity past any real one",
       [&] {
         const Json order = {{"master_order_id", "MO-1000"},
                             {"subscriptions", {{"items", {{"basic", {{"devices", 4294967297LL}}}}}}}};
         answer("GET", "/get-order/{id}", Reply::json(Json{{"success", true}, {"order", order}}));
         answer("GET", "/pending-transactions", Reply::json(Json{{"transactions", Json::array({order})}}));
       },
       texts::kOrderNetworkError, "Error getting order: ", "Error getting pending transactions: "},
  };
  for (const auto& c : cases) {
    for (bool showErrors : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (showErrors ? ", shown" : ", quiet"));
      signIn();
      backend->clearFaults();
      fake::installPaymentRoutes(*backend);
      c.arrange();
      log.clear();
      PageProbe probe;
      EXPECT_EQ(go(getOrder(probe.page(), "MO-1000", showErrors), 100), std::nullopt);
      EXPECT_EQ(go(getPendingTransactions(probe.page(), showErrors), 100), std::nullopt);
      EXPECT_EQ(probe.bars, showErrors ? (std::vector<std::string>{c.bar, c.bar}) : none());
      if (c.orderLine) {
        EXPECT_EQ(log.count(c.orderLine), 1u);
      }
      if (c.pendingLine) {
        EXPECT_EQ(log.count(c.pendingLine), 1u);
      }
    }
  }
  backend->clearFaults();
  fake::installPaymentRoutes(*backend);
  signIn();
  EXPECT_EQ(go(getOrder(probe_.page(), "MO-4040", true)), std::nullopt) << "404 {\"success\": false}";
  EXPECT_EQ(probe_.bars, one(texts::kOrderStatusFailed));
}

// ---- cancellations ----------------------------------------------------------

TEST_F(PaymentsTest, CancellationsByReply) {
  signIn();
  struct Case {
    const char* name;
    Reply reply;
    bool order, subscription;  // the results of cancelPendingOrder and cancelSubscription
    const char* orderLine;
  };
  const std::vector<Case> cases = {
      {"204 empty", Reply::empty(204), true, false, "Cancel order response: 204 with empty body"},
      {"200 empty", Reply::text("", 200, "application/json"), true, false,
       "Cancel order response: 200 with empty body"},
      {"200 blank", Reply::text(" \n", 200, "application/json"), true, false,
       "Cancel order response: 200 with empty body"},
      {"200 success false", Reply::json(Json{{"success", false}}), false, true, "Cancel order response: 200"},
      {"200 success true", Reply::json(Json{{"success", true}}), true, true, "Cancel order response: 200"},
      {"200 {}", Reply::json(Json::object()), true, true, "Cancel order response: 200"},
      {"200 success \"false\"", Reply::json(Json{{"success", "false"}}), true, true, "Cancel order response: 200"},
      {"200 not JSON", Reply::text("deleted", 200, "text/plain"), false, false, "Error canceling order: "},
      {"200 nested far too deep",
       Reply::text(R"({"success": true, "x": )" + test::nestedJson(test::kVeryDeep) + "}", 200, "application/json"),
       false, false, "Error canceling order: "},
      {"200 a list", Reply::json(Json::array()), false, false, "Error canceling order: "},
      {"202 {}", Reply::json(Json::object(), 202), true, false, "Cancel order response: 202"},
      {"404", Reply::json(Json{{"success", false}}, 404), false, false, "Failed to cancel order - status code: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("DELETE", "/delete-order/{id}", c.reply);
    answer("DELETE", "/delete-subscription/{id}", c.reply);
    LogCapture log;
    EXPECT_EQ(go(cancelPendingOrder("MO-1000")), c.order);
    EXPECT_EQ(log.count(c.orderLine), 1u);
    EXPECT_EQ(go(cancelSubscription("sub_demo_1")), c.subscription);
  }
}

TEST_F(PaymentsTest, CancellationsReachTheBackendAndNeedCredentials) {
  signIn();
  auto socket = go(WebSocket::connect(backend->wsUrl()));
  std::vector<Json> pushed;
  socket->onMessage([&](const WebSocketMessage& m) { pushed.push_back(Json::parse(m.data)); });
  EXPECT_TRUE(go(cancelPendingOrder("MO-1000")));
  EXPECT_EQ(fake::findOrder(backend->state(), "MO-1000"), nullptr);
  EXPECT_FALSE(go(cancelPendingOrder("MO-1000"))) << "gone: 404";
  EXPECT_TRUE(go(cancelSubscription("sub_demo_1")));
  EXPECT_FALSE(backend->state().payments.subscriptions.contains("sub_demo_1"));
  EXPECT_FALSE(go(cancelSubscription("sub_demo_1"))) << "gone: 404";
  expectCredentials(*backend->last("DELETE", "/delete-subscription/{id}"));
  // Each change is announced once, with what it changed and who made it;
  // the refused ones change nothing and announce nothing.
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() >= 2; }));
  EXPECT_EQ(pushed,
            (std::vector<Json>{
                {{"event", "ORDER_UPDATED"},
                 {"master_order_id", "MO-1000"},
                 {"refresh", Json::array({"orders"})},
                 {"source", session_}},
                {{"event", "ORDER_UPDATED"}, {"refresh", Json::array({"subscriptions"})}, {"source", session_}}}));

  backend->clearLog();
  clearStore();
  LogCapture log;
  EXPECT_FALSE(go(cancelPendingOrder("MO-1")));
  EXPECT_FALSE(go(cancelSubscription("sub_1")));
  EXPECT_EQ(go(getSubscriptions()), std::nullopt);
  EXPECT_TRUE(log.contains("Missing authentication credentials for cancelPendingOrder"));
  EXPECT_TRUE(log.contains("Missing authentication credentials for cancelSubscription"));
  EXPECT_TRUE(log.contains("Missing authentication credentials for getSubscriptions"));
  EXPECT_TRUE(backend->requests().empty());
}

TEST_F(PaymentsTest, IdsTravelAsOnePathSegment) {
  signIn();
  backend->on("*", "/user-delete", [](const RecordedRequest&) { return Reply::json(Json{{"success", true}}); });
  struct Case {
    const char* id;
    const char* encoded;
  };
  const std::vector<Case> ids = {{"../user-delete", "..%2Fuser-delete"}, {"a/b?c#d", "a%2Fb%3Fc%23d"}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    backend->clearLog();
    go(getOrder(probe_.page(), c.id, false));
    go(startPayment(probe_.page(), c.id));
    go(startSubscription(probe_.page(), std::string(c.id)));
    go(cancelPendingOrder(c.id));
    go(cancelSubscription(c.id));
    const std::string e = c.encoded;
    std::vector<std::string> paths, decoded;
    for (const auto& r : backend->requests()) {
      paths.push_back(r.path);
      decoded.push_back(r.params.count("id") ? r.params.at("id") : "");
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/get-order/" + e, "/create-transaction/" + e + "/payment",
                                               "/create-transaction/" + e + "/subscription", "/delete-order/" + e,
                                               "/delete-subscription/" + e}));
    EXPECT_EQ(decoded, std::vector<std::string>(5, c.id));
    EXPECT_EQ(backend->count("*", "/user-delete"), 0u);
  }

  // Ids that no encoding can send as a segment are no ids: nothing goes out
  // and each call gives its neutral result, as for an empty one.
  for (const char* unusable : {"", ".", ".."}) {
    SCOPED_TRACE(std::string("\"") + unusable + "\"");
    backend->clearLog();
    PageProbe probe;
    EXPECT_EQ(go(getOrder(probe.page(), unusable, true)), std::nullopt);
    EXPECT_FALSE(go(startPayment(probe.page(), unusable)));
    EXPECT_FALSE(go(startSubscription(probe.page(), std::string(unusable))));
    EXPECT_FALSE(go(cancelPendingOrder(unusable)));
    EXPECT_FALSE(go(cancelSubscription(unusable)));
    EXPECT_TRUE(backend->requests().empty());
    EXPECT_EQ(probe.bars, (std::vector<std::string>(2, texts::kAuthenticationRequired))) << "the two payment starts";
    EXPECT_EQ(probe.launched, none());
  }
}

TEST(PaymentPageAddress, OnlyAWholeHttpsAddressIsHandedOn) {
  const std::string loopback = "http://127.0.0.1:18000";
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string url;
    bool allowed;
    std::string backend = "https://api.example";
  };
  const std::vector<Case> cases = {
      {"https", "https://checkout.example/c/1?x=1", true},
      {"https, non-ASCII path", "https://checkout.example/zam\xC3\xB3wienie", true},
      {"NUL before a tail", "https://checkout.example/a\0 file:///etc/passwd"s, false},
      {"NUL at the end", "https://checkout.example/a\0"s, false},
      {"line feed at the end", "https://checkout.example/a b\n", false},
      {"line feed", "https://checkout.example/a\nb", false},
      {"space", "https://checkout.example/a b", false},
      {"tab", "https://checkout.example/\ta", false},
      {"delete", "https://checkout.example/a\x7F", false},
      {"C1 control", "https://checkout.example/a\xC2\x85", false},
      {"no-break space",
       "https://checkout.example/a\xC2\xA0"
       "b",
       false},
      {"not UTF-8", "https://checkout.example/\xFF", false},
      {"leading space", " https://checkout.example/", false},
      {"file", "file:///etc/passwd", false},
      {"file without slashes", "file:checkout", false},
      {"http to a remote host", "http://checkout.example/c/1", false},
      {"http to loopback from a remote backend", "http://127.0.0.1:18000/c/1", false},
      {"http to loopback from a loopback backend", "http://127.0.0.1:18000/c/1", true, loopback},
      {"user-info", "https://user@checkout.example/", false},
      {"no host", "https:///c/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPaymentPageAddress(c.url, c.backend), c.allowed) << c.what;
}

// ---- subscriptions ----------------------------------------------------------

TEST_F(PaymentsTest, ActiveSubscriptionsAreReadAndLoggedByCountAndIds) {
  signIn();
  LogCapture log;
  auto reply = go(getSubscriptions());
  ASSERT_TRUE(reply);
  EXPECT_TRUE(log.contains("Active subscriptions data: 1 [sub_demo_1]"));
  auto records = SubscriptionsResponse::fromJson(*reply);
  ASSERT_NE(records.firstSubscription(), nullptr);
  const Subscription& s = *records.firstSubscription();
  EXPECT_EQ(s.id, "sub_demo_1");
  ASSERT_EQ(s.plans.size(), 2u);
  EXPECT_EQ(s.plans[0].quantity, 3);
  EXPECT_TRUE(s.nextChargeDate && s.updatedAt && *s.updatedAt < *s.nextChargeDate);
  EXPECT_EQ(s.paymentProvider, (PaymentProvider{PaymentProviderId::stripe, true}));
  expectCredentials(*backend->last("GET", "/active-subscriptions"));

  backend->fault("GET", "/active-subscriptions", Fault::withStatus(503));
  EXPECT_EQ(go(getSubscriptions()), std::nullopt);
  EXPECT_TRUE(log.contains("Failed to get subscriptions - status code: 503"));
  backend->clearFaults();
  answer("GET", "/active-subscriptions", Reply::text("", 200, "application/json"));
  EXPECT_EQ(go(getSubscriptions()), std::nullopt);
  EXPECT_TRUE(log.contains("Error getting subscriptions: "));
}

TEST_F(PaymentsTest, LogsOfRepliesWithPersonalDataHoldNeither) {
  signIn();
  const Json person = {{"name", "Jan Kowalski"}, {"tax_number", "PL5260250995"}};
  const std::string asText = "Jan Kowalski, NIP PL5260250995";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"subscriptions",
       [&] {
         answer("GET", "/active-subscriptions",
                Reply::json(Json{{"success", true}, {"subscriptions", {{"sub_9", {{"billing", person}}}}}}));
       },
       [&] { go(getSubscriptions()); }},
      {"subscriptions not an object",
       [&] { answer("GET", "/active-subscriptions", Reply::json(Json::array({person}))); },
       [&] { go(getSubscriptions()); }},
      {"subscriptions not JSON",
       [&] { answer("GET", "/active-subscriptions", Reply::text(asText, 200, "application/json")); },
       [&] { go(getSubscriptions()); }},
      {"cancel order object",
       [&] {
         answer("DELETE", "/delete-order/{id}", Reply::json(Json{{"success", true}, {"billing", person}}));
       },
       [&] { go(cancelPendingOrder("MO-1000")); }},
      {"cancel order refused", [&] { answer("DELETE", "/delete-order/{id}", Reply::text(asText, 500, "text/plain")); },
       [&] { go(cancelPendingOrder("MO-1000")); }},
      {"cancel order not JSON", [&] { answer("DELETE", "/delete-order/{id}", Reply::text(asText, 200, "text/plain")); },
       [&] { go(cancelPendingOrder("MO-1000")); }},
      {"cancel subscription",
       [&] {
         answer("DELETE", "/delete-subscription/{id}", Reply::json(Json{{"billing", person}}));
       },
       [&] { go(cancelSubscription("sub_demo_1")); }},
      {"order not JSON", [&] { answer("GET", "/get-order/{id}", Reply::text(asText, 200, "application/json")); },
       [&] { go(getOrder(probe_.page(), "MO-1000", false)); }},
      {"pending refused", [&] { answer("GET", "/pending-transactions", Reply::text(asText, 500, "text/plain")); },
       [&] { go(getPendingTransactions(probe_.page(), false)); }},
      {"pricing not JSON", [&] { answer("GET", "/pricing", Reply::text(asText, 200, "application/json")); },
       [&] { go(PricingService().getPricing()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    LogCapture log;
    c.call();
    EXPECT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find("Kowalski"), std::string::npos) << line;
      EXPECT_EQ(line.find("5260250995"), std::string::npos) << line;
    }
  }
}

// ---- payment providers ------------------------------------------------------

TEST_F(PaymentsTest, ProvidersAreLoadedWithoutCredentials) {
  signIn();
  auto loadWith = [&](std::string environment) {
    PaymentProvidersService service(backend->baseUrl(), std::move(environment), "api.sonvera.invalid");
    auto set = go(service.load(), 100);
    service.dispose();
    return set;
  };
  PaymentProviders sandbox = loadWith("dev");
  ASSERT_TRUE(sandbox.isAvailable());
  EXPECT_EQ(sandbox.providers, (std::vector<PaymentProvider>{{PaymentProviderId::stripe, true}}));
  auto r = backend->last("GET", "/payment-providers");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->hasHeader("Authorization"));
  EXPECT_FALSE(r->hasHeader("Session"));
  EXPECT_FALSE(loadWith("prod").isAvailable()) << "sandbox is not for a production build";
  auto configured = PaymentProvidersService::configured();  // this build: "prod" over loopback
  EXPECT_FALSE(configured.allowsStripeLive());
  EXPECT_FALSE(configured.allowsStripeSandbox());
  EXPECT_FALSE(go(configured.load()).isAvailable());
  configured.dispose();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int64_t minElapsedMs = 0;
  };
  const std::vector<Case> cases = {
      {"503", [&] { backend->fault("GET", "/payment-providers", Fault::withStatus(503)); }},
      {"not JSON", [&] { backend->fault("GET", "/payment-providers", Fault::malformedBody()); }},
      {"nested far too deep",
       [&] {
         answer("GET", "/payment-providers",
                Reply::text(R"({"providers": )" + test::nestedJson(test::kVeryDeep) + "}", 200, "application/json"));
       }},
      {"a list", [&] { answer("GET", "/payment-providers", Reply::json(Json::array())); }},
      {"refused with an error", [&] { backend->state().payments.providers["error"] = "maintenance"; }},
      {"no answer within 8 s", [&] { backend->fault("GET", "/payment-providers", Fault::stalled()); }, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearFaults();
    c.arrange();
    LogCapture log;
    EXPECT_FALSE(loadWith("dev").isAvailable());
    EXPECT_GE(lastFakeElapsedMs(), c.minElapsedMs);
    EXPECT_LT(lastFakeElapsedMs(), c.minElapsedMs + 5000);  // its own limit, far from the 30 s ceiling
    EXPECT_TRUE(log.lines().empty());
  }

  backend->clearFaults();
  backend->clearLog();
  PaymentProvidersService disposed(backend->baseUrl(), "dev", "api.sonvera.invalid");
  disposed.dispose();
  EXPECT_FALSE(go(disposed.load()).isAvailable());
  EXPECT_EQ(backend->count("GET", "/payment-providers"), 0u);
}

}  // namespace
}  // namespace sv
