// The password-reset page against the in-process fake backend, with the
// fake clock driving the minimum progress time and the link's countdown.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/app_router.hpp"
#include "fake_backend/fake_backend.hpp"
#include "pages/reset_password_page.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "services/keyring_session.hpp"
#include "support/demo_account.hpp"
#include "support/fake_clock_run.hpp"
#include "translations/translation.hpp"
#include "ui/auth_page_session.hpp"
#include "ui/ui_test_support.hpp"

namespace sv {
namespace {

using fake::Fault;

constexpr const char* kEmail = test::kDemoEmail;

class ResetPasswordPageTest : public test::AuthPageSession {
 protected:
  void installRoutes() override {
    fake::loadDemoState(backend->state());
    fake::installAccountRoutes(*backend);
  }

  void open(const std::string& email) {
    nav_->replaceAll(std::make_unique<ResetPasswordPage>(email));
    uitest::pump();
  }
  ResetPasswordPageState* state() const { return topState<ResetPasswordPageState>(); }
  Gtk::Entry* emailField() { return uitest::findEntry(root(), AppTranslations::t("PasswordReset.email")); }
  std::size_t requests() const { return backend->count("POST", "/reset-pass"); }

  // Presses the button and lets the backend's answer arrive without moving
  // the fake clock; the progress circle must still be up then. (The turning
  // circle keeps the main loop busy, so the waits here are in real time.)
  // With the answer in, the page waits out the rest of the minimum time on
  // the clock: that timer is how the test knows the answer has arrived.
  void pressAndAnswer(const char* key) {
    const std::size_t before = requests();
    auto* b = button(key);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->get_sensitive());
    uitest::click(*b);
    ASSERT_TRUE(uitest::waitUntil("the request", [&] { return requests() == before + 1; }));
    ASSERT_TRUE(
        uitest::waitUntil("the answer", [&] { return clock_->nextDelay() == ResetPasswordPageState::kMinBusyMs; }))
        << "the next timer is due in " << clock_->nextDelay() << " ms";
    ASSERT_TRUE(state()->isBusy());
    // The busy look comes with the rebuild on idle, which a loaded machine
    // may run only after the answer.
    Gtk::Button* busy = nullptr;
    EXPECT_TRUE(uitest::waitUntil("the progress circle", [&] {
      busy = button(key);
      return busy && dynamic_cast<Gtk::Spinner*>(busy->get_child());
    }));
    ASSERT_NE(busy, nullptr);
    EXPECT_FALSE(busy->get_sensitive());
    EXPECT_NE(dynamic_cast<Gtk::Spinner*>(busy->get_child()), nullptr) << "the progress circle shows";
  }
};

TEST_F(ResetPasswordPageTest, TheButtonWaitsForAWholeAddressAndEnterOnlyTrims) {
  open(std::string(" ") + kEmail + " ");
  auto* email = emailField();
  ASSERT_NE(email, nullptr);
  EXPECT_EQ(email->get_input_purpose(), Gtk::INPUT_PURPOSE_EMAIL);
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  EXPECT_FALSE(button("PasswordReset.resetPassword")->get_sensitive()) << "blanks fail the pattern";
  email->activate();
  uitest::pump();
  EXPECT_EQ(email->get_text(), kEmail);
  EXPECT_TRUE(button("PasswordReset.resetPassword")->get_sensitive());
  uitest::runFor(20);
  EXPECT_EQ(requests(), 0u) << "Enter does not send";
  email->set_text("demo@sonvera");
  uitest::pump();
  EXPECT_FALSE(button("PasswordReset.resetPassword")->get_sensitive());
}

TEST_F(ResetPasswordPageTest, AQuickAnswerKeepsTheProgressCircleFor750ms) {
  struct Case {
    const char* name;
    const char* email;
    bool sent;
  } cases[] = {{"accepted", kEmail, true}, {"refused", "nobody@sonvera.test", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.email);
    pressAndAnswer("PasswordReset.resetPassword");
    EXPECT_EQ(backend->last("POST", "/reset-pass")->json(), (nlohmann::json{{"email", c.email}}));
    clock_->advance(ResetPasswordPageState::kMinBusyMs - 10);
    uitest::runFor(20);
    EXPECT_TRUE(state()->isBusy()) << "still within the 750 ms";
    clock_->advance(10);
    EXPECT_TRUE(uitest::waitUntil("the end of the wait", [&] { return !state()->isBusy(); }));
    EXPECT_EQ(state()->isSent(), c.sent);
    EXPECT_EQ(shows("10:00"), c.sent);
    if (!c.sent) {
      EXPECT_EQ(emailField()->get_text(), c.email) << "the form stays as it was";
      EXPECT_TRUE(button("PasswordReset.resetPassword")->get_sensitive());
    }
  }
}

TEST_F(ResetPasswordPageTest, TheCountdownFollowsTheClockAndEndsExpiredInRed) {
  open(kEmail);
  pressAndAnswer("PasswordReset.resetPassword");
  clock_->advance(ResetPasswordPageState::kMinBusyMs);
  ASSERT_TRUE(uitest::waitUntil("the sent view", [&] { return state()->isSent(); }));
  EXPECT_TRUE(shows(AppTranslations::t("PasswordReset.emailSent") + kEmail + "\n " +
                    AppTranslations::t("PasswordReset.emailSent2")));
  EXPECT_TRUE(shows(AppTranslations::t("PasswordReset.linkExpires")));
  EXPECT_TRUE(shows("10:00"));
  clock_->advance(1'000);
  EXPECT_TRUE(shows("09:59"));
  // A tick reads the clock: two minutes that passed without ticks count.
  clock_->setWall(clock_->nowMs() + 120'000);
  clock_->advance(1'000);
  EXPECT_TRUE(shows("07:58"));

  // Each tick rebuilds the page, and on a busy machine six hundred of them
  // take minutes: the wall clock jumps to the last second instead (a tick
  // reads the clock) and one tick finds nothing left.
  clock_->setWall(clock_->nowMs() + 599'000);
  clock_->advance(1'000);
  ASSERT_TRUE(uitest::waitUntil("the expired text", [&] { return shows("EXPIRED"); }));
  EXPECT_TRUE(shows(AppTranslations::t("PasswordReset.linkExpired")));
  EXPECT_EQ(uitest::find(root(), "EXPIRED")->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL),
            ui::rgba(ui::palette::kRed));
  EXPECT_FALSE(state()->countdown().ticking());

  // Send again restarts at ten minutes when accepted.
  pressAndAnswer("PasswordReset.sendAgain");
  clock_->advance(ResetPasswordPageState::kMinBusyMs);
  EXPECT_TRUE(uitest::waitUntil("a new countdown", [&] { return shows("10:00"); }));
  EXPECT_FALSE(shows("EXPIRED"));

  // A refused send-again leaves the sent view for the form.
  backend->fault("POST", "/reset-pass", Fault::withStatus(500));
  pressAndAnswer("PasswordReset.sendAgain");
  clock_->advance(ResetPasswordPageState::kMinBusyMs);
  EXPECT_TRUE(uitest::waitUntil("the form again", [&] { return !state()->isSent() && emailField(); }));
  ASSERT_NE(emailField(), nullptr);
  EXPECT_EQ(emailField()->get_text(), kEmail);
}

TEST_F(ResetPasswordPageTest, TheBackArrowReturnsFromTheSentViewToTheForm) {
  open(kEmail);
  pressAndAnswer("PasswordReset.resetPassword");
  clock_->advance(ResetPasswordPageState::kMinBusyMs);
  ASSERT_TRUE(uitest::waitUntil("the sent view", [&] { return state()->isSent() && shows("10:00"); }));
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("PasswordReset.back")));
  uitest::pump();
  EXPECT_FALSE(state()->isSent());
  EXPECT_FALSE(state()->countdown().ticking());
  EXPECT_EQ(emailField()->get_text(), kEmail);
}

// The page follows the window down to 500 px: the back arrow, the field and
// the button are whole inside the window.
TEST_F(ResetPasswordPageTest, ThePageHoldsAt500) {
  open("");
  EXPECT_TRUE(uitest::holdsAt500(win_->window, root(),
                                 {AppTranslations::t("PasswordReset.back"), AppTranslations::t("PasswordReset.email"),
                                  AppTranslations::t("PasswordReset.resetPassword")}));
}

}  // namespace
}  // namespace sv
