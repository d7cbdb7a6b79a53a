// The account page's actions run to their end when the user leaves the page
// before the backend answers: each is started, the page is left while its
// reply is held, and the reply is let go as an acceptance or a refusal. The
// backend sees the request once and the outcome shows on the page shown by
// then.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pages/loading_page.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "support/demo_account.hpp"
#include "ui/blank_page.hpp"
#include "ui/user_page_session.hpp"
#include "widgets/pending_orders_widget.hpp"
#include "widgets/support_request_panel.hpp"

namespace sv {
namespace {

using test::t;
using Ordered = nlohmann::ordered_json;

// "Basic" in the plan card's label, looked up by the first case, belongs to this entry once it is
// stored as sub_1. The nested braces become JSON objects, as each of their elements is a pair
// starting with a string.
Ordered basicYearly() {
  return {{"items", {{"basic", {{"time", "year"}, {"quantity", 3}}}}},
          {"next_charge_date", "2030-03-05T12:00:00.000Z"},
          {"updated_at", "2029-03-05T12:00:00.000Z"},
          {"payment_provider", "stripe"},
          {"payment_mode", "live"},
          {"cancel_requested", false},
          {"total_amount", 4999}};
}

// One id feeds both levels: "Z" gives the master order "Z" with the device order "DEV-Z". The
// tests find the order's buttons by the same id, so the two must match.
Ordered pendingOrder(const std::string& id) {
  return {{"master_order_id", id},
          {"payment_provider", "stripe"},
          {"payment_mode", "sandbox"},
          {"devices", {{"order_id", "DEV-" + id}, {"status", "pending"}, {"items", {{"box", 2}}}}}};
}

class AccountActionsTest : public test::UserPageSession {
 protected:
  // Pumps first, so changes already queued are in the tree that is searched. The first match wins;
  // null means not shown, which lets callers poll it inside runUntil.
  Gtk::Widget* shownNamed(const std::string& name) {
    uitest::pump();
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == name) return w;
    return nullptr;
  }
  // Presses the button named `name` in the top dialog once it is open.
  void confirmIn(const std::string& name) {
    // The dialog is looked up afresh on each pass, so this also works when an earlier press
    // replaces one dialog with another. A failed ASSERT_ leaves only this method; the caller goes
    // on.
    runUntil([&] { return dialogContent() && uitest::findButton(*dialogContent(), name); });
    ASSERT_NE(dialogContent(), nullptr) << name;
    ASSERT_TRUE(uitest::clickButton(*dialogContent(), name)) << name;
  }
};

TEST_F(AccountActionsTest, AnActionLeftBeforeItsReplyEndsAndTellsThePageShown) {
  // One row per action. The path is the backend's route pattern, used both to hold the reply and
  // to count requests; accepted and refused are translation keys, put through t() only when
  // compared.
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::function<void()> start;
    const char* key;
    const char* accepted;
    const char* refused;
    // After an accepted reply: the program signs in again.
    bool startsOver;
  };
  const std::vector<Case> cases = {
      {"subscription cancel", "DELETE", "/delete-subscription/{id}",
       [this] {
         // The card is looked up once, with no wait of its own, so the loading has to be over
         // before that.
         runUntil([&] { return !page()->subscriptionsLoading(); });
         Gtk::Button* card = uitest::findButton(root(), "Basic, " + t("UserPage.details"));
         ASSERT_NE(card, nullptr);
         uitest::click(*card);
         runUntil([&] { return shownNamed("subscription-details") != nullptr; });
         Gtk::Button* cancel = test::planCancelButton(root());
         ASSERT_NE(cancel, nullptr);
         uitest::click(*cancel);
         confirmIn(t("UserPage.yesCancelSubscription"));
       },
       "subscription cancel sub_1", "UserPage.subscriptionCancelledSuccess", "UserPage.subscriptionCancelledFailed",
       false},
      {"pending order cancel", "DELETE", "/delete-order/{id}",
       [this] {
         ASSERT_TRUE(uitest::clickButton(root(), t("PendingOrders.title")));
         // The order's id is part of the button's name, so this finds the button of order Z and no
         // other.
         const std::string cancel = TranslationKey("PendingOrders.cancelOrderOf", {{"orderId", "Z"}}).tr();
         runUntil([&] { return uitest::findButton(root(), cancel) != nullptr; });
         ASSERT_TRUE(uitest::clickButton(root(), cancel));
         confirmIn(t("PendingOrders.cancelOrder"));
       },
       "order cancel Z", "PendingOrders.cancelOrderSuccess", "PendingOrders.cancelOrderFailed", false},
      {"password change", "POST", "/password",
       [this] {
         openPasswordDialog();
         fillPasswords(test::kDemoPassword, "Fresh-Pass-2027", "Fresh-Pass-2027");
         ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.ok")));
         confirmIn(t("UserPage.yes"));
       },
       "account password", "UserPage.passwordChangedSuccess", "UserPage.passwordChangeFailed", true},
      {"support message", "POST", "/email-support",
       [this] {
         ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerOpenButton")));
         // Looked up again at each use, since the field appears only some time after the press; a
         // widget that is no text view counts as not found.
         auto field = [&] {
           return dynamic_cast<Gtk::TextView*>(
               uitest::find(root(), t("UserPage.contactBannerPlaceholder"), Atk::ROLE_TEXT));
         };
         runUntil([&] { return field() != nullptr; });
         ASSERT_NE(field(), nullptr);
         // Inserts the text as typing would, respecting what the buffer lets a user edit.
         field()->get_buffer()->insert_interactive_at_cursor("The second box stays silent", true);
         auto send = [&] { return uitest::findButton(root(), t("UserPage.contactBannerButton")); };
         runUntil([&] { return send() && send()->get_sensitive(); });
         ASSERT_NE(send(), nullptr);
         uitest::click(*send());
       },
       SupportRequestPanel::kSendKey, "UserPage.contactBannerSuccess", "UserPage.contactBannerError", false},
  };
  // Four actions with two outcomes each make eight runs in one fixture, so each run first sets up
  // again what the one before may have changed.
  for (const Case& c : cases) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accept ? ", accepted" : ", refused"));
      backend->clearFaults();
      // Without this the refused run would also count the request of the accepted run and find 2
      // instead of 1.
      backend->clearLog();
      backend->state().payments.subscriptions = Ordered{{"sub_1", basicYearly()}};
      backend->state().payments.orders = Ordered::array({pendingOrder("Z")});
      put("email", test::kDemoEmail);
      storeSession();
      // A message left from the run before must not be taken for this run's outcome.
      nav().snackBars().hide();
      open();
      // Has to come before the start, or the reply could arrive while the page is still there.
      backend->holdReplies(c.method, c.path);
      c.start();
      runUntil([&] { return backend->heldCount() == 1; });
      // Also stops the test when a start went wrong, because an ASSERT_ failing inside the start
      // function returns from that function only.
      ASSERT_EQ(backend->heldCount(), 1u) << "the request is on its way";

      nav().replaceAll(std::make_unique<uitest::Blank>());
      // The reply is let go only once the account page is gone and the blank page is alone on the
      // stack; otherwise the old page could still handle it.
      runUntil([&] { return page() == nullptr && nav().depth() == 1; });
      // No status stands for the backend's normal answer, 500 for a refusal.
      backend->release(accept ? std::nullopt : std::optional<int>(500));
      const std::string told = t(accept ? c.accepted : c.refused);
      runUntil([&] { return nav().snackBars().currentText() == told; });
      EXPECT_EQ(nav().snackBars().currentText(), told);
      EXPECT_EQ(nav().snackBars().currentTone(), accept ? ui::Tone::success : ui::Tone::error);
      EXPECT_EQ(backend->count(c.method, c.path), 1u);
      // Of the eight runs only the accepted password change takes this branch; in the other seven
      // the blank page must still be on top.
      if (accept && c.startsOver) {
        runUntil([&] { return isTop<LoadingPage>(); });
        EXPECT_TRUE(isTop<LoadingPage>());
      } else {
        EXPECT_NE(top<uitest::Blank>(), nullptr) << "the page shown stays";
      }
      // The key must be free again before the next run, as the refused run starts the same action
      // under the same key.
      runUntil([&] { return !ui::userActionRunning(c.key); });
      EXPECT_FALSE(ui::userActionRunning(c.key)) << "a later start is taken";
    }
  }
}

// Two presses on a pay button before the rebuild that shows it busy open one
// summary page.
TEST_F(AccountActionsTest, ASecondPayPressBeforeTheRebuildOpensNothing) {
  // Sandbox orders are paid in a dev build only.
  AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "dev"});
  backend->state().payments.orders = Ordered::array({pendingOrder("P")});
  open();
  ASSERT_TRUE(uitest::clickButton(root(), t("PendingOrders.title")));
  const std::string pay =
      TranslationKey("PendingOrders.completePaymentOf", {{"part", t("PendingOrders.devicesOrder")}, {"orderId", "P"}})
          .tr();
  runUntil([&] { return uitest::findButton(root(), pay) && uitest::findButton(root(), pay)->get_sensitive(); });
  Gtk::Button* button = uitest::findButton(root(), pay);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->get_sensitive());
  const std::size_t before = nav().depth();
  // Both signals are sent back to back without the main loop running between them, so no queued
  // rebuild can disable the button before the second one.
  button->clicked();
  button->clicked();
  // From a depth of 1 the first press leads to 2; a second summary page would make it 3.
  EXPECT_EQ(nav().depth(), before + 1) << "one summary page";
}

}  // namespace
}  // namespace sv
