// The account's active subscriptions: the list the account page shows and
// the cancellation, which takes the subscription off the list at once.
#include <glib.h>

#include <string>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

using Ordered = nlohmann::ordered_json;

long long nowMs() { return g_get_real_time() / 1000; }

}  // namespace

Ordered documentDate(long long ms) { return {{"$date", {{"$numberLong", std::to_string(ms)}}}}; }

// Replaces only the subscriptions and leaves orders alone. Run it after loadDemoPayments, which
// would wipe what is set here.
void loadDemoSubscriptions(State& state) {
  // Read once so both dates share a base: 165 days back and 200 days ahead are exactly 365 days
  // apart, one yearly period.
  const long long now = nowMs();
  // Has to be long long: 200 days are 17,280,000,000 ms, far beyond a 32-bit int.
  constexpr long long day = 24LL * 60 * 60 * 1000;
  // Three basic licences and one station, paid yearly, 49.99 zł a month.
  state.payments.subscriptions = Ordered::object();
  state.payments.subscriptions["sub_demo_1"] = {
      {"items", {{"basic", {{"time", "year"}, {"quantity", 3}}}, {"station", {{"time", "year"}, {"quantity", 1}}}}},
      {"next_charge_date", documentDate(now + 200 * day)},
      {"updated_at", documentDate(now - 165 * day)},
      {"total_amount", 4999},
      {"payment_provider", "stripe"},
      {"payment_mode", "sandbox"},
      {"cancel_requested", false}};
}

void installSubscriptionRoutes(FakeBackend& backend) {
  auto unauthorized = [] { return Reply::json(Ordered{{"success", false}, {"message", "Unauthorized"}}, 401); };

  backend.on("GET", "/active-subscriptions", [&backend, unauthorized](const RecordedRequest& r) {
    if (!validCredentials(backend, r)) return unauthorized();
    return Reply::json(Ordered{{"success", true}, {"subscriptions", backend.state().payments.subscriptions}});
  });

  // The id is the key in the subscriptions object, such as sub_demo_1 or the SUB- id of a paid
  // order. The order it came from is not touched and keeps its paid status.
  backend.on("DELETE", "/delete-subscription/{id}", [&backend, unauthorized](const RecordedRequest& r) {
    if (!validCredentials(backend, r)) return unauthorized();
    auto& subscriptions = backend.state().payments.subscriptions;
    if (!subscriptions.is_object() || !subscriptions.contains(r.params.at("id")))
      return Reply::json(Ordered{{"success", false}}, 404);
    subscriptions.erase(r.params.at("id"));
    // No master order id is sent, as the change concerns no order; "refresh" names only the
    // subscriptions.
    nlohmann::json announced = {{"event", "ORDER_UPDATED"}, {"refresh", nlohmann::json::array({"subscriptions"})}};
    if (!r.header("Session").empty()) announced["source"] = r.header("Session");
    backend.pushToAll(announced);
    // Success is an empty object without a "success" field, unlike the 401 and 404 answers, so
    // clients must go by the status.
    return Reply::json(Ordered::object());
  });
}

}  // namespace sv::fake
