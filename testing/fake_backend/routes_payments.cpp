// The payments side of the fake backend: the price list, master orders with
// their subscription and devices parts, payment starts with a checkout page
// that plays the payment provider, pending orders, active subscriptions and
// the provider set.
#include <glib.h>

#include <string>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

using Ordered = nlohmann::ordered_json;

// g_get_real_time counts microseconds since the Unix epoch, so dividing by 1000 gives the
// milliseconds that mongoDate takes.
long long nowMs() { return g_get_real_time() / 1000; }

Reply failure(int status) { return Reply::json(Ordered{{"success", false}}, status); }
Reply errorCode(int status, const char* code) {
  return Reply::json(Ordered{{"success", false}, {"error", {{"code", code}}}}, status);
}
Reply unauthorized() { return Reply::json(Ordered{{"success", false}, {"message", "Unauthorized"}}, 401); }

// The doubled braces matter: nlohmann turns a list of pairs that start with a string into an
// object. The number travels as text, so 1000 becomes {"$date": {"$numberLong": "1000"}}.
Ordered mongoDate(long long ms) { return {{"$date", {{"$numberLong", std::to_string(ms)}}}}; }

// Prices are stored as strings and counts arrive as numbers or strings, so both forms are read
// here. Anything that is not a whole number (null, a fraction, an object) counts as 0 and is not
// reported; negative values pass through.
long long wholeOf(const Ordered& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      long long n = std::stoll(value.get<std::string>(), &used);
      // stoll stops at the first character it can't use, so the whole text must have been read:
      // "12" gives 12, while "12.5" uses two of its four characters and gives 0.
      return used == value.get_ref<const std::string&>().size() ? n : 0;
    } catch (const std::exception&) {
      // stoll throws when there are no digits and when the number does not fit in a long long;
      // both end as 0.
      return 0;
    }
  }
  return 0;
}

// VAT at 23 %, half a grosz up, once per part.
long long grossOf(long long net) { return net + (net * 23 + 50) / 100; }

// Orders use lower-case plan keys and the price list capitalised ones. An unknown key gives
// nullptr, which planPrice turns into a price of 0.
const char* planName(const std::string& key) {
  if (key == "basic") return "Basic";
  if (key == "streamer") return "Streamer";
  if (key == "station") return "Station";
  return nullptr;
}

// The net price of one unit. Every time other than "year" is priced as a month: with the default
// list, "streamer" and "year" give 25900, and "streamer" with any other time gives 2400.
long long planPrice(const State& state, const std::string& key, const std::string& time) {
  const char* plan = planName(key);
  // value() returns a copy; binding it to a const reference keeps that copy alive to the end of
  // the function.
  const Ordered& plans = state.payments.pricing.value("subscriptions", Ordered::object());
  if (!plan || !plans.contains(plan)) return 0;
  return wholeOf(plans[plan].value(time == "year" ? "year" : "month", Ordered("0")));
}

// The net price of one device. A kind missing from the list costs 0, so an order for it is still
// taken but adds nothing to the total.
long long devicePrice(const State& state, const std::string& kind) {
  const Ordered& kinds = state.payments.pricing.value("devices", Ordered::object());
  if (!kinds.contains(kind)) return 0;
  return wholeOf(kinds[kind].value("price", Ordered("0")));
}

// The mode of the offered provider, which new orders are taken in.
std::string offeredMode(const State& state) {
  // The first provider in the list decides, not the one named under "default". An empty or
  // malformed list falls back to sandbox.
  const Ordered& list = state.payments.providers.value("providers", Ordered::array());
  if (list.is_array() && !list.empty() && list[0].is_object()) return list[0].value("mode", "sandbox");
  return "sandbox";
}

// Translates the word used in the transaction and checkout paths into the field of the order it
// pays for: "payment" means devices. Any other word gives an empty string, which both routes
// answer with 404.
std::string partFor(const std::string& transactionKind) {
  if (transactionKind == "payment") return "devices";
  if (transactionKind == "subscription") return "subscriptions";
  return {};
}

// Two status words mean paid, and a part without a status counts as pending. The part must be an
// object, because value() throws on other types.
bool settled(const Ordered& part) {
  const std::string status = part.value("status", "pending");
  return status == "completed" || status == "success";
}

// The active subscription a paid subscription part becomes.
void activateSubscription(State& state, const Ordered& order) {
  // The order must already have this part: operator[] on a const json does not create missing
  // keys. setOrderPartStatus checks that before it calls.
  const Ordered& part = order["subscriptions"];
  Ordered items = Ordered::object();
  bool yearly = false;
  // Kept in a named variable because items() only refers to the json it walks; called on the
  // temporary from value(), it would refer to a destroyed object.
  const Ordered ordered = part.value("items", Ordered::object());
  for (const auto& [key, item] : ordered.items()) {
    const std::string time = item.value("time", "month");
    // One yearly item makes the whole subscription yearly, so a monthly basic next to a yearly
    // station is next charged in 365 days.
    yearly = yearly || time == "year";
    // The ordered count may be under "devices" or "quantity"; the subscription always has it under
    // "quantity". A basic item with "devices": 2 becomes "quantity": 2.
    items[key] = {{"time", time},
                  {"quantity", item.contains("devices") ? item["devices"] : item.value("quantity", Ordered(0))}};
  }
  const long long now = nowMs();
  // The LL suffixes keep the product out of int: 30 days are 2,592,000,000 ms, more than a 32-bit
  // int holds.
  const long long period = (yearly ? 365LL : 30LL) * 24 * 60 * 60 * 1000;
  // The key is the part's own id, such as SUB-1000, not the master order id, and it is the id
  // /delete-subscription takes. Activating the same part again overwrites its entry.
  state.payments.subscriptions[part.value("order_id", "sub")] = {
      {"items", items},
      {"next_charge_date", mongoDate(now + period)},
      {"updated_at", mongoDate(now)},
      {"total_amount", part.value("total_amount", Ordered(0))},
      {"payment_provider", order.value("payment_provider", "stripe")},
      {"payment_mode", order.value("payment_mode", "sandbox")},
      {"cancel_requested", false}};
}

// Both texts go into the HTML as they are, without escaping, so pass fixed wording and not values
// from a request.
std::string checkoutPage(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" + title +
         "</h1><p>" + text + "</p></body></html>";
}

}  // namespace

// Net prices, held as strings that wholeOf reads. The ordered json keeps the keys in the order
// written here when the list is sent. A box at 40000 comes to 49200 once grossOf adds 9200 of VAT.
Ordered defaultPriceList() {
  return Ordered::parse(R"({
    "subscriptions": {
      "Basic": {"month": "3100", "year": "33600"},
      "Streamer": {"month": "2400", "year": "25900"},
      "Station": {"month": "41500", "year": "448200"}
    },
    "devices": {"box": {"price": "40000"}, "mini": {"price": "40000"}, "player": {"price": "20000"}},
    "result": "ok"
  })");
}

// The "mode" of the first entry is also what offeredMode copies into each new order, so changing
// it affects orders as well as this answer.
Ordered defaultPaymentProviders() {
  return Ordered::parse(R"({"providers": [{"id": "stripe", "mode": "sandbox"}], "default": "stripe"})");
}

// The "refresh" list names what has changed: "orders" in every case, "subscriptions" only when the
// change also activated one. The source is the session that made the change, and the key is left
// out when there is none.
void announceOrderChange(FakeBackend& backend, const std::string& masterOrderId, const std::string& source,
                         bool subscriptionsChanged) {
  nlohmann::json refresh = nlohmann::json::array({"orders"});
  if (subscriptionsChanged) refresh.push_back("subscriptions");
  nlohmann::json message = {{"event", "ORDER_UPDATED"}, {"master_order_id", masterOrderId}, {"refresh", refresh}};
  if (!source.empty()) message["source"] = source;
  backend.pushToAll(message);
}

// The result points into the stored orders, so changes through it are lasting. Finish with it
// before an order is added or erased, as either can move the elements. An unknown id gives
// nullptr.
Ordered* findOrder(State& state, const std::string& masterOrderId) {
  for (auto& order : state.payments.orders)
    if (order.value("master_order_id", "") == masterOrderId) return &order;
  return nullptr;
}

// Returns false, with nothing changed and nothing announced, when the order or the part is
// missing. Otherwise the status is stored as given, and a subscriptions part that has just become
// paid also becomes an active subscription.
bool setOrderPartStatus(FakeBackend& backend, const std::string& masterOrderId, const std::string& part,
                        const std::string& status) {
  State& state = backend.state();
  Ordered* order = findOrder(state, masterOrderId);
  if (!order || !order->contains(part) || !(*order)[part].is_object()) return false;
  // Read before the status is overwritten; afterwards a new payment could not be told from a
  // repeated one.
  const bool wasSettled = settled((*order)[part]);
  (*order)[part]["status"] = status;
  // Only the step from unpaid to paid activates: "pending" to "completed" does, "completed" to
  // "success" does not.
  const bool activated = part == "subscriptions" && !wasSettled && settled((*order)[part]);
  // Done before the announcement, so a client that reloads its subscriptions on hearing it finds
  // the new one.
  if (activated) activateSubscription(state, *order);
  announceOrderChange(backend, masterOrderId, "", activated);
  return true;
}

// Resets the whole payments state, active subscriptions included, so loadDemoSubscriptions has to
// run after this. The totals follow grossOf: 2 * 3100 + 2400 = 8600 net, plus 1978 VAT, is 10578.
void loadDemoPayments(State& state) {
  state.payments = PaymentsState{};
  // Ordered but not paid: two basic licences and a streamer monthly, one Box.
  state.payments.orders.push_back(Ordered::parse(R"({
    "master_order_id": "MO-1000",
    "payment_provider": "stripe",
    "payment_mode": "sandbox",
    "subscriptions": {
      "order_id": "SUB-1000", "status": "pending",
      "items": {"basic": {"devices": 2, "time": "month"}, "streamer": {"quantity": 1, "time": "month"}},
      "total_amount": 10578
    },
    "devices": {"order_id": "DEV-1000", "status": "pending", "items": {"box": 1}, "total_amount": 49200}
  })"));
}

// An order passes through these routes in turn: /create_order stores it with pending parts,
// /create-transaction hands out a checkout address for one part, and opening that address marks
// the part paid through setOrderPartStatus. /pending-transactions lists the order until every part
// it has is paid.
void installPaymentRoutes(FakeBackend& backend) {
  // Handlers copy this lambda because the local is gone by the time they run. The backend is held
  // by reference and must outlive its handlers.
  auto authorized = [&backend](const RecordedRequest& r) { return validCredentials(backend, r); };

  backend.on("GET", "/pricing", [&backend, authorized](const RecordedRequest& r) {
    if (!authorized(r)) return unauthorized();
    return Reply::json(backend.state().payments.pricing);
  });

  // Answers without credentials, unlike the price list.
  backend.on("GET", "/payment-providers",
             [&backend](const RecordedRequest&) { return Reply::json(backend.state().payments.providers); });

  backend.on("POST", "/create_order", [&backend, authorized](const RecordedRequest& r) {
    if (!authorized(r)) return unauthorized();
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so ends in the 400 below.
    Ordered body = Ordered::parse(r.body, nullptr, false);
    if (!body.is_object()) return failure(400);
    // A missing provider is read as null, which differs from "stripe", so it gets the same 409 as
    // a different provider.
    if (body.value("payment_provider", Ordered()) != "stripe") return errorCode(409, "PAYMENT_PROVIDER_RETIRED");
    State& state = backend.state();
    // One number serves the master order and both parts, as in MO-7, SUB-7 and DEV-7. It is taken
    // before the items are checked, so an order refused for having none leaves a gap.
    const std::string number = std::to_string(state.payments.nextOrderNumber++);
    Ordered order = {
        {"master_order_id", "MO-" + number}, {"payment_provider", "stripe"}, {"payment_mode", offeredMode(state)}};

    Ordered planItems = Ordered::object();
    long long planNet = 0;
    // Only these three keys are read as plans; other keys, and plans whose value is not an object,
    // are skipped without an error.
    for (const char* key : {"basic", "streamer", "station"}) {
      if (!body.contains(key) || !body[key].is_object()) continue;
      const Ordered& item = body[key];
      // "devices" wins over "quantity" when both are present.
      const long long count = wholeOf(item.contains("devices") ? item["devices"] : item.value("quantity", Ordered(0)));
      planNet += count * planPrice(state, key, item.value("time", "month"));
      planItems[key] = item;
    }
    // A part exists only when it has items, and the other routes rely on that when they test
    // contains(). VAT is worked out on the sum of the part: one monthly basic is 3100 net, 713
    // VAT, 3813 in total.
    if (!planItems.empty())
      order["subscriptions"] = {{"order_id", "SUB-" + number},
                                {"status", "pending"},
                                {"items", planItems},
                                {"total_amount", grossOf(planNet)}};

    Ordered deviceItems = Ordered::object();
    long long deviceNet = 0;
    if (body.contains("devices") && body["devices"].is_object())
      for (const auto& [kind, count] : body["devices"].items()) {
        // One box and two players give 40000 + 2 * 20000 = 80000 net, stored below as 98400 gross.
        deviceNet += wholeOf(count) * devicePrice(state, kind);
        deviceItems[kind] = count;
      }
    if (!deviceItems.empty())
      order["devices"] = {{"order_id", "DEV-" + number},
                          {"status", "pending"},
                          {"items", deviceItems},
                          {"total_amount", grossOf(deviceNet)}};

    if (planItems.empty() && deviceItems.empty()) return failure(400);
    state.payments.orders.push_back(order);
    return Reply::json(Ordered{{"success", true}, {"master_order_id", order["master_order_id"]}});
  });

  backend.on("GET", "/get-order/{id}", [&backend, authorized](const RecordedRequest& r) {
    if (!authorized(r)) return unauthorized();
    Ordered* order = findOrder(backend.state(), r.params.at("id"));
    if (!order) return failure(404);
    return Reply::json(Ordered{{"success", true}, {"order", *order}});
  });

  // Starting a payment leaves the status alone, so it can be repeated until the checkout page is
  // opened.
  backend.on("POST", "/create-transaction/{id}/{kind}", [&backend, authorized](const RecordedRequest& r) {
    if (!authorized(r)) return unauthorized();
    const std::string id = r.params.at("id"), kind = r.params.at("kind");
    const std::string part = partFor(kind);
    State& state = backend.state();
    Ordered* order = findOrder(state, id);
    // The order of the tests matters: the pointer is checked before it is used, and settled()
    // below needs the part to exist.
    if (part.empty() || !order || !order->contains(part)) return failure(404);
    if (settled((*order)[part])) return errorCode(409, "PAYMENT_RECONCILIATION_REQUIRED");
    // The body is recorded, not judged: an empty one is kept as null, and a malformed one does not
    // stop the payment.
    Ordered sent = r.body.empty() ? Ordered() : Ordered::parse(r.body, nullptr, false);
    // "part" holds the word from the path, so a devices payment is recorded as "payment".
    state.payments.paymentStarts.push_back({{"master_order_id", id}, {"part", kind}, {"body", sent}});
    // The id becomes one path segment, so reserved characters are percent-encoded; the returned
    // string belongs to the caller and is freed below. The kind needs no escaping, since partFor
    // let only two plain words through.
    gchar* escaped = g_uri_escape_string(id.c_str(), nullptr, FALSE);
    std::string redirect = backend.baseUrl() + "/checkout/" + escaped + "/" + kind;
    g_free(escaped);
    return Reply::json(Ordered{{"success", true}, {"redirectUrl", redirect}});
  });

  // Opening the page is the payment, and it asks for no credentials. A second visit shows the same
  // page and announces the order again, but does not activate the subscription twice.
  backend.on("GET", "/checkout/{id}/{kind}", [&backend](const RecordedRequest& r) {
    const std::string part = partFor(r.params.at("kind"));
    if (part.empty() || !setOrderPartStatus(backend, r.params.at("id"), part, "completed"))
      return Reply::text(checkoutPage("Unknown order", "There is nothing to pay here."), 404,
                         "text/html; charset=utf-8");
    return Reply::text(checkoutPage("Payment completed", "Thank you. You can return to Sonvera now."), 200,
                       "text/html; charset=utf-8");
  });

  // An order is listed whole while at least one part is unpaid, so a paid devices part still
  // appears next to a pending subscription.
  backend.on("GET", "/pending-transactions", [&backend, authorized](const RecordedRequest& r) {
    if (!authorized(r)) return unauthorized();
    Ordered pending = Ordered::array();
    for (const auto& order : backend.state().payments.orders) {
      bool open = false;
      for (const char* part : {"subscriptions", "devices"})
        if (order.contains(part) && !settled(order[part])) open = true;
      if (open) pending.push_back(order);
    }
    return Reply::json(Ordered{{"success", true}, {"transactions", pending}});
  });

  // Removes the order whatever its status. A subscription already activated from it stays, which
  // is why only "orders" is announced for refreshing.
  backend.on("DELETE", "/delete-order/{id}", [&backend, authorized](const RecordedRequest& r) {
    if (!authorized(r)) return unauthorized();
    auto& orders = backend.state().payments.orders;
    for (auto it = orders.begin(); it != orders.end(); ++it)
      if (it->value("master_order_id", "") == r.params.at("id")) {
        // Erasing invalidates the iterator, so the handler returns from inside the loop and
        // announces the id from the request.
        orders.erase(it);
        announceOrderChange(backend, r.params.at("id"), r.header("Session"), false);
        return Reply::json(Ordered{{"success", true}});
      }
    return failure(404);
  });
}

}  // namespace sv::fake
