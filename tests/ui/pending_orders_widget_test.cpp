// The pending orders panel on the fake backend, in a page of its own: the
// first load, the cards and their buttons, cancelling, paying on the
// checkout screen and the reloads that live updates cause.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pages/pricing_summary_page.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "services/transactions.hpp"
#include "services/websocket.hpp"
#include "ui/blank_page.hpp"
#include "ui/payment_session.hpp"
#include "widgets/pending_orders_widget.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using Json = nlohmann::ordered_json;

// The account page embeds the panel the same way.
class PanelHost : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};
// PendingOrdersTest::panel() finds the panel by casting a page's state to this type and then
// reading its public host, so the tests reach the panel's own state without going through its
// widgets.
class PanelHostState : public ui::StateOf<PanelHost> {
 public:
  // The panel is mounted here and not in build(), which just packs the widget of the host that
  // already exists. Mounting it in build() would start a new panel, with its list and its fold
  // lost, whenever the page is built again.
  void initState() override { panel.mount(std::make_unique<PendingOrdersWidget>(), context()); }
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    box->pack_start(reuse(panel.widget()), Gtk::PACK_SHRINK);
    return box;
  }
  ui::PageHost panel;
};
// Defined after PanelHostState because make_unique needs the complete type, which is declared
// below PanelHost.
std::unique_ptr<ui::State> PanelHost::createState() { return std::make_unique<PanelHostState>(); }

std::string t(const char* key) { return AppTranslations::t(key); }
// The part is a translation key and is translated first, then put into the sentence together with
// the order id. The result must match the button's whole label, so
// paymentOf("PendingOrders.devicesOrder", "P") is the devices button of order P alone.
std::string paymentOf(const char* part, const std::string& orderId) {
  return TranslationKey("PendingOrders.completePaymentOf", {{"part", t(part)}, {"orderId", orderId}}).tr();
}
// The cancel button names the order it cancels.
std::string cancelOf(const std::string& orderId) {
  return TranslationKey("PendingOrders.cancelOrderOf", {{"orderId", orderId}}).tr();
}

// Builds one entry as the backend lists it. A null status leaves that part out altogether, so
// order("A", "pending", nullptr) has a subscription and no devices. The items are the same for
// each order, and the parts get ids of their own: "A" gives SUB-A and DEV-A.
Json order(const std::string& id, const char* subscriptionStatus, const char* devicesStatus,
           const char* provider = "stripe") {
  Json entry{{"master_order_id", id}, {"payment_provider", provider}, {"payment_mode", "sandbox"}};
  if (subscriptionStatus)
    entry["subscriptions"] = {
        {"order_id", "SUB-" + id},
        {"status", subscriptionStatus},
        {"items", {{"basic", {{"devices", 3}, {"time", "year"}}}, {"station", {{"quantity", 2}}}}}};
  if (devicesStatus)
    entry["devices"] = {{"order_id", "DEV-" + id}, {"status", devicesStatus}, {"items", {{"box", 2}, {"tv", 1}}}};
  return entry;
}

// The rows pin the defaults: a missing count reads as 1 and a missing time as "monthly", while a
// time that is given is printed as it stands, so "month" stays "month". One device is written "1
// device" and three "3 devices". A plan of an unknown name adds nothing, which leaves an empty
// text.
TEST(PendingOrderTexts, SubscriptionPlansAreWrittenInFixedEnglish) {
  struct Case {
    const char* items;
    const char* expected;
  } cases[] = {
      {R"({"basic": {"devices": 3, "time": "year"}, "station": {"quantity": 2}})",
       "Basic (3 devices, year), Station (x2, monthly)"},
      {R"({"streamer": {}})", "Streamer (x1, monthly)"},
      {R"({"basic": {"devices": 1}})", "Basic (1 device, monthly)"},
      {R"({"basic": {}, "streamer": {"quantity": 4, "time": "year"}})",
       "Basic (1 device, monthly), Streamer (x4, year)"},
      // The order of the parts is fixed, whatever the map's order.
      {R"({"station": {"quantity": 1}, "basic": {"devices": 2, "time": "month"}})",
       "Basic (2 devices, month), Station (x1, monthly)"},
      {R"({"other": {"quantity": 1}})", ""},
  };
  // Json is the ordered kind, which keeps "station" ahead of "basic" as written. The plain
  // nlohmann::json sorts its keys and would put "basic" first by itself, so the row about the
  // fixed order would prove nothing.
  for (const auto& c : cases) EXPECT_EQ(formatSubscriptionItems(Json::parse(c.items)), c.expected) << c.items;
}

class PendingOrdersTest : public test::PaymentSession {
 protected:
  // The panel alone on its page, subscribed to the live updates.
  void open() {
    // Replacing the whole stack drops the panel of an earlier round, since some tests call open()
    // in a loop and panel() returns the first one it meets.
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<PanelHost>());
    // An update pushed before the panel listens would reach nobody, so the wait goes on until
    // there is a listener and not just a panel.
    runUntil([&] { return panel() && WebSocketService::_instance().messages().listenerCount() > 0; });
  }
  // Searches the whole page stack and not only its top, so the panel is still found while the
  // checkout screen lies above it. The result is null when no page hosts a panel, and callers that
  // dereference it rely on open() having run.
  PendingOrdersWidgetState* panel() const {
    for (const auto& host : nav_->pages())
      if (auto* page = dynamic_cast<PanelHostState*>(host->state()))
        return dynamic_cast<PendingOrdersWidgetState*>(page->panel.state());
    return nullptr;
  }
  // Opens or closes the panel with its header; opening the first time waits
  // for the list.
  void toggle() {
    ASSERT_TRUE(uitest::clickButton(root(), t("PendingOrders.title")));
    // The wait ends when the screen agrees with the panel's state. Just after opening,
    // isExpanded() is true and the list is not yet shown, so both sides are true and the wait goes
    // on; once the list appears, empty() is false and the two differ. Closing works the same way
    // round.
    runUntil(
        [&] { return !panel()->isLoading() && shownNamed("pending-orders-list").empty() != panel()->isExpanded(); });
  }
  // For a closed panel only: it presses the header once, so on an open panel it would close it and
  // fail the assertion. A failed ASSERT here leaves this helper and not the calling test.
  void expand() {
    toggle();
    ASSERT_TRUE(panel()->isExpanded());
  }
  // The panel answers what a backend gives.
  void answer(Json reply) {
    // The handler runs long after this method has returned, so it holds its own copy of the reply
    // and gives the same one to each read.
    backend->on("GET", "/pending-transactions", [reply](const RecordedRequest&) { return Reply::json(reply); });
  }
  std::size_t reads() const { return backend->count("GET", "/pending-transactions"); }
  // The shown widgets with this name, or with this key for those that
  // carry an order's id ("pay-<id>-device").
  std::vector<Gtk::Widget*> shownNamed(const std::string& name) {
    uitest::pump();
    // The pointers do not own the widgets. Look a widget up again after a reload instead of
    // keeping one from before it.
    std::vector<Gtk::Widget*> found;
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == name || ui::focusKey(*w) == name) found.push_back(w);
    return found;
  }
  // Takes the first match when several widgets share the name, as the cards of orders without an
  // id do, and gives null when none is shown.
  Gtk::Widget* named(const std::string& name) {
    auto all = shownNamed(name);
    return all.empty() ? nullptr : all.front();
  }
  // The order ids of the shown cards, top to bottom.
  std::vector<std::string> cardOrder() {
    // All cards share the widget name "pending-order"; the id is only in the focus key.
    // "pending-order-" is 14 characters long, so "pending-order-OLD" yields "OLD". If the prefix
    // changes, the 14 must change with it.
    std::vector<std::string> ids;
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == "pending-order") ids.push_back(ui::focusKey(*w).substr(14));
    return ids;
  }
  // An empty result means either that the part is not shown or that it has no badge, so compare
  // with the expected texts instead of testing for emptiness.
  std::vector<std::string> badgesIn(const std::string& name) {
    std::vector<std::string> texts;
    if (Gtk::Widget* part = named(name))
      for (Gtk::Widget* w : uitest::shownWidgets(*part))
        if (w->get_name() == "status-badge") texts.push_back(uitest::visibleText(*w));
    return texts;
  }
  // Null while no dialog is open; the tests wait for that to know that an answered dialog has
  // closed.
  Gtk::Widget* dialog() {
    auto top = nav().dialogs().top();
    return top ? top->content() : nullptr;
  }
};

TEST_F(PendingOrdersTest, FirstOpeningLoadsTheListAndShowsTheNewestOrderFirst) {
  // The entries carry no date, so "newest" goes by position: the list A, B, C is expected as C, B,
  // A. C has devices only, which shows that a card needs no subscription part.
  backend->state().payments.orders =
      Json::array({order("A", "pending", nullptr), order("B", "pending", nullptr), order("C", nullptr, "pending")});
  open();
  // Counted before the header is pressed, so a read caused by merely mounting the panel would show
  // up here.
  EXPECT_EQ(reads(), 0u) << "a closed panel reads nothing";
  EXPECT_EQ(named("pending-orders-list"), nullptr);

  // The header is a fold: it says whether the list is open, and its hint
  // is its description.
  auto header = [&] { return uitest::find(root(), t("PendingOrders.title"), Atk::ROLE_TOGGLE_BUTTON); };
  ASSERT_NE(header(), nullptr);
  EXPECT_TRUE(uitest::hasState(*header(), Atk::STATE_EXPANDABLE));
  EXPECT_FALSE(uitest::hasState(*header(), Atk::STATE_EXPANDED));
  EXPECT_EQ(header()->get_accessible()->get_description(), t("PendingOrders.clickToView"));
  expand();
  // The header is searched for anew after the press, as opening the fold may have replaced the
  // widget found before.
  ASSERT_NE(header(), nullptr);
  EXPECT_TRUE(uitest::hasState(*header(), Atk::STATE_EXPANDED));
  EXPECT_EQ(header()->get_accessible()->get_description(), t("PendingOrders.clickToCollapse"));
  EXPECT_EQ(reads(), 1u);
  EXPECT_EQ(cardOrder(), (std::vector<std::string>{"C", "B", "A"}));
  const RecordedRequest request = *backend->last("GET", "/pending-transactions");
  EXPECT_FALSE(request.header("Authorization").empty());
  // With position 0, rfind can match only at the very start, so npos means that the header does
  // not begin with "Bearer ": the token is sent bare.
  EXPECT_EQ(request.header("Authorization").rfind("Bearer ", 0), std::string::npos);
  EXPECT_FALSE(request.header("Session").empty());

  toggle();
  EXPECT_FALSE(panel()->isExpanded());
  EXPECT_TRUE(cardOrder().empty());
  toggle();
  EXPECT_EQ(reads(), 1u) << "reopening a loaded panel keeps its list";
  EXPECT_EQ(cardOrder().size(), 3u);

  // Unlike reopening, the refresh button reads again although a list is already held, which takes
  // the count from 1 to 2.
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.refresh")));
  runUntil([&] { return reads() == 2 && !panel()->isLoading(); });
}

TEST_F(PendingOrdersTest, CardsShowBadgesItemsAndPlanAndOfferPaymentOnlyForUnsettledParts) {
  // Without the id field the card takes the translated "unknown" text as its title and as the id
  // in its keys.
  Json untitled = order("", "failed", nullptr);
  untitled.erase("master_order_id");
  // Six entries give five cards: the bare number 42 is skipped, and the rest are shown last to
  // first, from the untitled order up to OPEN.
  answer(Json{{"success", true},
              {"transactions", Json::array({order("OPEN", "pending", "registering"),
                                            order("DONE", "completed", "success"), order("CAPS", "PENDING", "Shipped"),
                                            order("OLD", "pending", nullptr, "p24"), 42, untitled})}});
  open();
  expand();
  // The entry that is not an object is left out.
  EXPECT_EQ(cardOrder(), (std::vector<std::string>{t("PendingOrders.unknown"), "OLD", "CAPS", "DONE", "OPEN"}));

  // Both parts unsettled: their badges, plan, items and both buttons.
  EXPECT_EQ(badgesIn("subscription-part-OPEN"), std::vector<std::string>{t("PendingOrders.status.pending")});
  // "registering" shares the pending badge and also counts as unsettled, which is why the devices
  // of OPEN get a payment button below.
  EXPECT_EQ(badgesIn("devices-part-OPEN"), std::vector<std::string>{t("PendingOrders.status.pending")});
  Gtk::Widget* openCard = named("pending-order-OPEN");
  ASSERT_NE(openCard, nullptr);
  // The item key "box" is shown under a product name, while "tv" has none and appears as its bare
  // key. Both parts also show their own order ids.
  for (const std::string& text :
       {std::string("Basic (3 devices, year), Station (x2, monthly)"), t("PendingOrders.subscriptionPlan"),
        t("PendingOrders.items"), std::string("Sonvera Box"), std::string("x 2"), std::string("tv"), std::string("x 1"),
        std::string("SUB-OPEN"), std::string("DEV-OPEN")})
    EXPECT_TRUE(uitest::showsText(*openCard, text)) << text;
  for (const char* button : {"pay-OPEN-subscription", "pay-OPEN-device", "cancel-OPEN"}) {
    ASSERT_NE(named(button), nullptr) << button;
    EXPECT_TRUE(named(button)->get_sensitive()) << button;
  }
  EXPECT_EQ(uitest::find(*openCard, t("payments.unavailable")), nullptr);

  // Settled and unknown statuses: badges only. A status in capitals is shown
  // as pending but is not taken for an unsettled one.
  EXPECT_EQ(badgesIn("subscription-part-DONE"), std::vector<std::string>{t("PendingOrders.status.completed")});
  // "success" on the devices and "completed" on the subscription lead to the same badge.
  EXPECT_EQ(badgesIn("devices-part-DONE"), std::vector<std::string>{t("PendingOrders.status.completed")});
  EXPECT_EQ(badgesIn("subscription-part-CAPS"), std::vector<std::string>{t("PendingOrders.status.pending")});
  // A status the panel does not know is shown word for word instead of being hidden or mapped.
  EXPECT_EQ(badgesIn("devices-part-CAPS"), std::vector<std::string>{"Shipped"});
  for (const char* button :
       {"pay-DONE-subscription", "pay-DONE-device", "cancel-DONE", "pay-CAPS-subscription", "cancel-CAPS"})
    EXPECT_EQ(named(button), nullptr) << button;

  // An order of the retired provider can be cancelled but not paid.
  Gtk::Widget* old = named("pending-order-OLD");
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(uitest::showsText(*old, t("payments.providerRetired")));
  ASSERT_NE(named("pay-OLD-subscription"), nullptr);
  // The payment button stays on the card but is disabled, so finding it by name is not enough: its
  // sensitivity has to be checked too.
  EXPECT_FALSE(named("pay-OLD-subscription")->get_sensitive());
  EXPECT_TRUE(named("cancel-OLD")->get_sensitive());

  EXPECT_EQ(badgesIn("subscription-part-" + t("PendingOrders.unknown")),
            std::vector<std::string>{t("PendingOrders.status.failed")});
  EXPECT_EQ(named("cancel-" + t("PendingOrders.unknown")), nullptr);
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
}

TEST_F(PendingOrdersTest, OrdersWithoutAUsableIdOfferNothingToPress) {
  // The ids tried here are ".", "..", a missing one, an empty one and the number 77. "." and ".."
  // are dot segments, which are resolved away when a URL path is normalised, so a request path
  // ending in one would name something else.
  Json missing = order("", "pending", "pending");
  missing.erase("master_order_id");
  Json numbered = order("", "pending", "pending");
  numbered["master_order_id"] = 77;
  answer(Json{{"success", true},
              {"transactions", Json::array({order(".", "pending", "pending"), order("..", "pending", "registered"),
                                            missing, order("", "pending", nullptr), numbered})}});
  open();
  expand();
  const std::string unknown = t("PendingOrders.unknown");
  // The order is reversed as before: 77 came last and is on top, and the four unusable ids below
  // it share one title.
  EXPECT_EQ(cardOrder(), (std::vector<std::string>{"77", unknown, unknown, unknown, unknown}));
  // The four cards have the same key, so this goes through all of them and not just the first one
  // that named() would give.
  for (Gtk::Widget* card : shownNamed("pending-order-" + unknown)) {
    EXPECT_TRUE(uitest::showsText(*card, unknown));
    EXPECT_TRUE(uitest::showsText(*card, t("PendingOrders.status.pending"))) << "still shown";
    for (Gtk::Widget* w : uitest::shownWidgets(*card))
      EXPECT_EQ(dynamic_cast<Gtk::Button*>(w), nullptr) << "a button on an order without an id: " << w->get_name();
  }

  // A numeric id is an id: its buttons work and name it.
  for (const char* button : {"pay-77-subscription", "pay-77-device", "cancel-77"}) {
    ASSERT_NE(named(button), nullptr) << button;
    EXPECT_TRUE(named(button)->get_sensitive()) << button;
  }
  // Searched within the devices part of card 77, so that no other button can be pressed instead.
  // The number 77 has to arrive as the text "77" in the request path.
  ASSERT_TRUE(uitest::clickButton(*named("devices-part-77"), paymentOf("PendingOrders.devicesOrder", "77")));
  runUntil([&] { return backend->count("GET", "/get-order/{id}") > 0; });
  EXPECT_EQ(backend->last("GET", "/get-order/{id}")->path, "/get-order/77");
  EXPECT_EQ(backend->count("GET", "/get-order/Unknown") + backend->count("DELETE", "/delete-order/{id}"), 0u);
}

TEST_F(PendingOrdersTest, WithoutProvidersUnsettledOrdersCannotBePaidButCanBeCancelled) {
  // Only the read of the providers fails; the list itself still loads, so the card is there but
  // nothing on it can be paid. Cancelling does not depend on a provider and stays enabled.
  backend->fault("GET", "/payment-providers", Fault::withStatus(503));
  backend->state().payments.orders = Json::array({order("X", "pending", nullptr)});
  open();
  expand();
  Gtk::Widget* card = named("pending-order-X");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(uitest::showsText(*card, t("payments.unavailable")));
  EXPECT_FALSE(named("pay-X-subscription")->get_sensitive());
  EXPECT_TRUE(named("cancel-X")->get_sensitive());

  // The notice's retry reads the providers and the list again.
  backend->clearFaults();
  ASSERT_TRUE(uitest::clickButton(*card, t("payments.retry")));
  // The first opening made read 1 and the retry makes read 2. The button is part of the condition
  // because the reload may replace the cards, and the next line dereferences it.
  runUntil([&] { return reads() == 2 && !panel()->isLoading() && named("pay-X-subscription"); });
  EXPECT_TRUE(named("pay-X-subscription")->get_sensitive());
}

TEST_F(PendingOrdersTest, RepliesWithoutOrdersAndFailedReadsShowTheirViews) {
  struct Case {
    const char* what;
    std::function<void(fake::FakeBackend&)> arrange;
    // Also tells whether the panel is expected to hold a reply. A "transactions" value that is not
    // a list still counts as an answered read without orders, whereas a failed read leaves no
    // reply and shows no "all up to date" text.
    bool noOrdersView;
    std::string errorBar;  // empty: no bar
  };
  const std::vector<Case> cases = {
      {"no orders", [](fake::FakeBackend& b) { b.state().payments.orders = Json::array(); }, true, ""},
      {"transactions is not a list",
       [](fake::FakeBackend& b) {
         b.on("GET", "/pending-transactions", [](const RecordedRequest&) {
           return Reply::json(Json{{"success", true}, {"transactions", "none"}});
         });
       },
       true, ""},
      {"status 500", [](fake::FakeBackend& b) { b.fault("GET", "/pending-transactions", Fault::withStatus(500)); },
       false, paymentTexts::kOrderStatusFailed},
      {"not JSON", [](fake::FakeBackend& b) { b.fault("GET", "/pending-transactions", Fault::malformedBody()); }, false,
       paymentTexts::kOrderNetworkError},
  };
  for (const auto& c : cases) {
    backend->clearFaults();
    // A bar left from the previous row would otherwise be taken for this row's message, or fail a
    // row that expects none.
    nav().snackBars().hide();
    c.arrange(*backend);
    // Each row gets a new panel, because one that has loaded keeps its list on reopening and would
    // not read again.
    open();
    expand();
    EXPECT_EQ(uitest::showsText(root(), t("PendingOrders.noPendingOrders")), c.noOrdersView) << c.what;
    EXPECT_EQ(uitest::showsText(root(), t("PendingOrders.allUpToDate")), c.noOrdersView) << c.what;
    EXPECT_EQ(panel()->pendingReply().has_value(), c.noOrdersView) << c.what;
    EXPECT_TRUE(cardOrder().empty()) << c.what;
    if (c.errorBar.empty()) {
      EXPECT_FALSE(nav().snackBars().visible()) << c.what;
    } else {
      runUntil([&] { return nav().snackBars().visible(); });
      EXPECT_EQ(nav().snackBars().currentText(), c.errorBar) << c.what;
    }
  }
}

TEST_F(PendingOrdersTest, CancellingAsksFirstAndReportsTheBackendsAnswer) {
  struct Case {
    const char* what;
    std::function<Reply()> reply;
    // Breaks the body after the handler has answered. The last row's handler reports success, so
    // the failure it expects can only come from the unreadable reply.
    bool malformed;
    std::string bar;
    ui::Tone colour;
    bool reloads;
  };
  const std::vector<Case> cases = {
      {"204 without a body", [] { return Reply::empty(204); }, false, "PendingOrders.cancelOrderSuccess",
       ui::Tone::success, true},
      {"success false",
       [] {
         return Reply::json(Json{{"success", false}});
       },
       false, "PendingOrders.cancelOrderFailed", ui::Tone::error, false},
      {"not JSON",
       [] {
         return Reply::json(Json{{"success", true}});
       },
       true, "PendingOrders.cancelOrderFailed", ui::Tone::error, false},
  };
  for (const auto& c : cases) {
    backend->clearFaults();
    backend->clearLog();
    backend->state().payments.orders = Json::array({order("Z", "pending", "pending")});
    // The backend belongs to the fixture and outlives the local table of cases, so the handler
    // captures a copy and not a reference into the table.
    auto reply = c.reply;
    backend->on("DELETE", "/delete-order/{id}", [reply](const RecordedRequest&) { return reply(); });
    if (c.malformed) backend->fault("DELETE", "/delete-order/{id}", Fault::malformedBody());
    open();
    expand();
    // Taken after the first load, so what is added later counts only the reloads that cancelling
    // causes.
    const std::size_t before = reads();

    // Saying no sends nothing.
    ASSERT_TRUE(uitest::clickButton(root(), cancelOf("Z"))) << c.what;
    runUntil([&] { return dialog() != nullptr; });
    EXPECT_TRUE(uitest::showsText(*dialog(), t("PendingOrders.cancelOrderTitle"))) << c.what;
    ASSERT_TRUE(uitest::clickButton(*dialog(), t("General.cancel"))) << c.what;
    runUntil([&] { return dialog() == nullptr; });
    // Nothing can be waited for when nothing should happen, so the loop runs on for 50 ms to let a
    // wrongly sent request arrive before the count is checked.
    uitest::runFor(50);
    EXPECT_EQ(backend->count("DELETE", "/delete-order/{id}"), 0u) << c.what;

    // Hidden first so that the bar awaited below must come from this cancellation.
    nav().snackBars().hide();
    ASSERT_TRUE(uitest::clickButton(root(), cancelOf("Z"))) << c.what;
    runUntil([&] { return dialog() != nullptr; });
    ASSERT_TRUE(uitest::clickButton(*dialog(), t("PendingOrders.cancelOrder"))) << c.what;
    runUntil([&] { return nav().snackBars().visible() && !panel()->isCancelling("Z") && !panel()->isLoading(); });
    EXPECT_EQ(backend->last("DELETE", "/delete-order/{id}")->path, "/delete-order/Z") << c.what;
    EXPECT_EQ(nav().snackBars().currentText(), t(c.bar.c_str())) << c.what;
    EXPECT_EQ(nav().snackBars().currentTone(), c.colour) << c.what;
    // Waits for the one expected reload; the 50 ms after it give a second one time to show. The
    // count must then be before + 1 on success and exactly before on failure.
    if (c.reloads) runUntil([&] { return reads() == before + 1 && !panel()->isLoading(); });
    uitest::runFor(50);
    EXPECT_EQ(reads(), before + (c.reloads ? 1 : 0)) << c.what;
  }
}

TEST_F(PendingOrdersTest, CompletingAPaymentOpensTheOrderAndItsClosingReloadsTheList) {
  backend->state().payments.orders = Json::array({order("P", "pending", "pending")});
  open();
  expand();
  const std::size_t before = reads();

  // Each order's buttons name the part and the order they pay.
  EXPECT_EQ(uitest::find(root(), t("PendingOrders.completePayment"), Atk::ROLE_PUSH_BUTTON), nullptr);
  ASSERT_TRUE(uitest::clickButton(*named("devices-part-P"), paymentOf("PendingOrders.devicesOrder", "P")));
  runUntil([&] { return isTop<PricingSummaryPage>(); });
  EXPECT_TRUE(top<PricingSummaryPage>()->isExistingOrderMode());
  EXPECT_EQ(top<PricingSummaryPage>()->existingOrderId, std::optional<std::string>("P"));
  // The checkout page is given the order's id and no items: it reads the order itself, as the
  // request to /get-order/{id} below shows.
  EXPECT_TRUE(top<PricingSummaryPage>()->items.empty());
  // The mark is kept for each order and part, so paying the devices of P leaves its subscription
  // unmarked.
  EXPECT_TRUE(panel()->isProcessing("P", "device"));
  EXPECT_FALSE(panel()->isProcessing("P", "subscription"));
  runUntil([&] { return backend->count("GET", "/get-order/{id}") > 0; });

  nav().pop();
  // Leaving the checkout page causes one reload and clears the mark; the payment button can be
  // pressed again only once both are done.
  runUntil([&] { return reads() == before + 1 && !panel()->isLoading() && !panel()->isProcessing("P", "device"); });
  EXPECT_TRUE(named("pay-P-device")->get_sensitive());
}

// A user who stays on the account page past the access token's lifetime:
// the requests renew it before they go out instead of being refused.
class ExpiredAccessTokenTest : public PendingOrdersTest {
 protected:
  // The backend no longer takes the stored access token, and the stored
  // expiry says so.
  void expireAccessToken() {
    // Both sides have to change. The 0 makes the backend refuse the old token, and the stored
    // expiry, one second in the past, lets the client see it before sending: with nowMs() at 5000
    // it stores "4000".
    for (auto& entry : backend->state().tokens) entry["access_expiration_time"] = 0;
    put("access_expiration_time", std::to_string(nowMs() - 1000));
  }
  std::size_t refreshes() const { return backend->count("GET", "/refresh"); }
  // Null while there is no page or another page is on top, so it can be used in a wait before the
  // checkout page has opened.
  PricingSummaryPageState* summary() {
    return nav().top() ? dynamic_cast<PricingSummaryPageState*>(nav().top()->state()) : nullptr;
  }
};

TEST_F(ExpiredAccessTokenTest, TheListAndCompletePaymentRenewTheTokenOnceAndSucceed) {
  backend->state().payments.orders = Json::array({order("P", "pending", "pending")});
  open();
  // Expired between open() and expand(), so the very first read of the list is the request that
  // needs the renewal.
  expireAccessToken();
  const std::optional<std::string> expired = stored("access_token");
  expand();
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(cardOrder(), std::vector<std::string>{"P"});
  // Comparing with the token stored now shows that the read carried the renewed one; the next
  // check shows that it differs from the one kept above.
  EXPECT_EQ(backend->last("GET", "/pending-transactions")->header("Authorization"), stored("access_token"));
  EXPECT_NE(stored("access_token"), expired);

  // Long after, the renewed token has run out in its turn.
  expireAccessToken();
  ASSERT_TRUE(uitest::clickButton(*named("devices-part-P"), paymentOf("PendingOrders.devicesOrder", "P")));
  // For an existing order, orderCreated() turns true once the order has been read, so the page
  // opening is not enough to wait for.
  runUntil([&] { return summary() && summary()->orderCreated(); });
  ASSERT_TRUE(summary() && summary()->orderCreated()) << "the order was read";
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_EQ(backend->last("GET", "/get-order/{id}")->header("Authorization"), stored("access_token"));
  EXPECT_NE(nav().snackBars().currentText(), paymentTexts::kOrderStatusFailed);
}

TEST_F(ExpiredAccessTokenTest, RequestsSentTogetherShareOneRenewal) {
  backend->state().payments.orders = Json::array({order("P", "pending", "pending")});
  expireAccessToken();
  // The renewal is still on its way when the second request asks for it.
  backend->fault("GET", "/refresh", Fault::delayed(200).forTimes(1));
  // Both calls start before the loop runs. The delay of 200 ms applies to one renewal only, so a
  // second renewal would be answered without it and would raise the count to 2.
  test::Background<std::optional<Json>> pending(getPendingTransactions(CallingPage{}, false));
  test::Background<std::optional<Json>> orderRead(getOrder(CallingPage{}, "P", false));
  runUntil([&] { return pending.done() && orderRead.done(); });
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_TRUE(pending.take().has_value());
  EXPECT_TRUE(orderRead.take().has_value());
  for (const char* route : {"/pending-transactions", "/get-order/{id}"}) {
    EXPECT_EQ(backend->count("GET", route), 1u) << route << ": sent once, never retried";
    EXPECT_EQ(backend->last("GET", route)->header("Authorization"), stored("access_token")) << route;
  }
}

TEST_F(ExpiredAccessTokenTest, ARefusedRenewalSendsTheUserToSignIn) {
  backend->state().payments.orders = Json::array({order("P", "pending", "pending")});
  open();
  expireAccessToken();
  // With the refresh token expired as well, the renewal itself is refused: one call to /refresh
  // and then the sign-in page.
  for (auto& entry : backend->state().tokens) entry["refresh_expiration_time"] = 0;
  // Pressed directly and not through toggle(), which dereferences panel() while it waits. The
  // sign-in page replaces the whole stack, so the panel is gone by then.
  ASSERT_TRUE(uitest::clickButton(root(), t("PendingOrders.title")));
  runUntil([&] { return isTop<LoginPage>(); });
  EXPECT_EQ(nav().depth(), 1u);
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(reads(), 0u) << "nothing is sent for a session that has ended";
  EXPECT_EQ(stored("Session"), std::nullopt);
}

TEST_F(PendingOrdersTest, OrderUpdatesAreFoldedIntoOneQuietReload) {
  open();
  // This message names its kind under "event", and one further down does so under "type"; both
  // forms have to count as an order update.
  const nlohmann::json updated = {{"event", "ORDER_UPDATED"}, {"master_order_id", "MO-1"}};
  push(updated);
  // Far longer than the 250 ms the panel waits after an update, so a reload that had been
  // scheduled would be due by now.
  advance(1000);
  uitest::runFor(50);
  EXPECT_EQ(reads(), 0u) << "a panel never opened does not follow orders";

  expand();
  toggle();  // closed again: the list it holds is still kept up to date
  ASSERT_FALSE(panel()->isExpanded());
  ASSERT_EQ(reads(), 1u);
  // A failing reload of its own shows no message.
  backend->fault("GET", "/pending-transactions", Fault::withStatus(500));

  // The updates come at 0, 100 and 200 ms and each starts the wait again, so the reload is due at
  // 450. The clock is then moved to 440, ten short of it. A wait counted from the first update
  // would have ended at 250 and be caught here.
  push(updated);
  advance(100);
  push({{"type", "ORDER_UPDATED"}});
  advance(100);
  push(updated);
  const std::int64_t third = clock_->monotonicMs();
  push({{"event", "DEVICE_MODIFIED"}});  // not about orders
  advance(240);
  uitest::runFor(50);
  EXPECT_EQ(reads(), 1u) << "no read before 250 ms after the last update";
  runUntil([&] { return reads() == 2; });
  EXPECT_GE(clock_->monotonicMs() - third, PendingOrdersWidgetState::kOrderUpdateDebounceMs);
  advance(1000);
  uitest::runFor(50);
  EXPECT_EQ(reads(), 2u) << "one reload for the whole burst";
  // The failed reload has to end before the bar is checked, or the check would pass simply because
  // no answer had come yet.
  runUntil([&] { return !panel()->isLoading(); });
  EXPECT_FALSE(nav().snackBars().visible());
}

TEST_F(PendingOrdersTest, AnOrderLeavesNothingBehindOnceItIsGone) {
  // An id no run has shown before: whatever keeps strings for good would
  // still hold its names afterwards.
  const std::string id = "GONE-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  backend->state().payments.orders = Json::array({order("KEPT", "pending", nullptr), order(id, "pending", "pending")});
  open();
  expand();
  Gtk::Widget* card = named("pending-order-" + id);
  ASSERT_NE(card, nullptr);
  ASSERT_NE(named("pay-" + id + "-device"), nullptr) << "its buttons are found by their keys";
  // Collects the focus keys that contain the id, since these are where the id may appear; the
  // widget names must stay free of it.
  std::vector<std::string> keys;
  for (Gtk::Widget* w : uitest::shownWidgets(*card)) {
    EXPECT_EQ(w->get_name().raw().find(id), std::string::npos)
        << "GTK keeps a widget's name for good: " << w->get_name();
    if (ui::focusKey(*w).find(id) != std::string::npos) keys.push_back(ui::focusKey(*w));
  }
  EXPECT_EQ(keys.size(), 6u) << "the card, its two parts, their payment buttons and the cancel button";
  // g_quark_try_string looks a string up without adding it and gives 0 when it is unknown. GLib
  // never frees an interned string, so a key found there would stay for the life of the process.
  for (const std::string& key : keys) EXPECT_EQ(g_quark_try_string(key.c_str()), 0u) << key << " was interned";

  // Cancelled elsewhere: the next reload drops the card and frees it.
  bool freed = false;
  // A weak reference does not keep the card alive; its callback sets the flag when the card is
  // disposed. The card pointer must not be used once the refresh below has been pressed.
  g_object_weak_ref(
      G_OBJECT(card->gobj()), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &freed);
  backend->state().payments.orders = Json::array({order("KEPT", "pending", nullptr)});
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.refresh")));
  // Waits for both, since the old card may be released somewhat later than the new list appears.
  runUntil([&] { return cardOrder() == std::vector<std::string>{"KEPT"} && freed; });
  EXPECT_TRUE(freed) << "the card of the order that is gone is freed";
  EXPECT_FALSE(panel()->isProcessing(id, "device"));
  EXPECT_FALSE(panel()->isCancelling(id));
}

}  // namespace
}  // namespace sv
