// The Microsoft and passkey controls, which sign nobody in on this desktop,
// and the page a Microsoft sign-in returns to.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "constants.hpp"
#include "pages/login_page.hpp"
#include "pages/microsoft_callback_page.hpp"
#include "platform/ui/page.hpp"
#include "services/microsoft_auth.hpp"
#include "ui/auth_page_session.hpp"
#include "widgets/microsoft_sign_in_button.hpp"

namespace sv {
namespace {

// Runs with the same account routes as the sign-in tests, so a request sent by mistake would be
// answered and recorded, and the test could see it.
class MicrosoftSignInTest : public test::AuthPageSession {
 protected:
  MicrosoftSignInTest() : AuthPageSession(800, 700, false) {}
  void installRoutes() override {
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
  }
  // The progress circle of the page.
  bool spinning() {
    // Lets waiting events through first, so a circle the page has just taken away is not found.
    // One that exists but is hidden does not count.
    uitest::pump();
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (dynamic_cast<Gtk::Spinner*>(w)) return true;
    return false;
  }
};

TEST_F(MicrosoftSignInTest, TheCallbackPageAlwaysFailsAndLeadsBackToTheSignInPage) {
  // The page loads the language itself.
  AppTranslations::resetForTesting();
  // A code and a state are passed as a provider would on its way back. They change nothing: the
  // page ends in the same error, stores no session and sends no request.
  ASSERT_TRUE(nav_->goNamed("/microsoft-callback?code=abc&state=xyz"));
  ASSERT_NE(top<MicrosoftCallbackPage>(), nullptr);
  ASSERT_TRUE(stepUntil([&] {
    auto* s = topState<MicrosoftCallbackPageState>();
    return s && s->errorText();
  }));
  EXPECT_TRUE(shows(AppTranslations::t("microsoftAuth.failed")));
  EXPECT_EQ(AppTranslations::t("microsoftAuth.failed"), "Signing in with Microsoft is not available.");
  EXPECT_FALSE(spinning());
  EXPECT_TRUE(backend->requests().empty()) << "the page sends nothing";
  EXPECT_FALSE(stored("Session"));
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("microsoftAuth.continueAction")));
  ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() != nullptr; }));
}

TEST_F(MicrosoftSignInTest, APageThatCannotMakeItsServiceStillEndsInTheFailureView) {
  // An address the service refuses: plain HTTP to a host that is not this
  // computer.
  AppConfig::setForTesting(AppConfig{"http://api.example.com", "0.8.46", "test", "prod"});
  // The configuration is set before this call, because the page makes its service from it. The
  // refusal must end in the error text, not in a circle that turns for ever.
  ASSERT_TRUE(nav_->goNamed("/microsoft-callback"));
  ASSERT_NE(top<MicrosoftCallbackPage>(), nullptr);
  ASSERT_TRUE(stepUntil([&] {
    auto* s = topState<MicrosoftCallbackPageState>();
    return s && s->errorText();
  }));
  EXPECT_EQ(*topState<MicrosoftCallbackPageState>()->errorText(), AppTranslations::t("microsoftAuth.failed"));
  EXPECT_FALSE(spinning());
  // The button is the way back to the sign-in page, so the failure view must have it in this case
  // too.
  EXPECT_NE(uitest::findButton(root(), AppTranslations::t("microsoftAuth.continueAction")), nullptr);
}

TEST(MicrosoftAuth, TheServiceTakesTheProviderSignInsAddressesAndEveryFailureReadsTheSame) {
  EXPECT_NO_THROW(MicrosoftAuthService("https://api.example.com"));
  EXPECT_NO_THROW(MicrosoftAuthService("http://127.0.0.1:8080"));
  // One address for each rule: plain HTTP to another host, a query, and a user name before the
  // host. Plain HTTP to this computer is accepted above.
  for (const char* refused : {"http://api.example.com", "https://api.example.com?x=1", "https://u@api.example.com"}) {
    try {
      MicrosoftAuthService service(refused);
      // Reached when the constructor did not throw. The loop goes on, so one run names every
      // address wrongly accepted.
      ADD_FAILURE() << refused << " accepted";
    } catch (const MicrosoftAuthException& e) {
      EXPECT_EQ(e.code(), "invalid_configuration");
      // The text carries the code alone and not the refused address.
      EXPECT_STREQ(e.what(), "MicrosoftAuthException(invalid_configuration)");
    }
  }
  // The function takes any exception, so an error foreign to the service gets the same message
  // key.
  EXPECT_EQ(microsoftAuthErrorKey(std::make_exception_ptr(MicrosoftAuthException("invalid_microsoft_login"))),
            "microsoftAuth.failed");
  EXPECT_EQ(microsoftAuthErrorKey(std::make_exception_ptr(std::runtime_error("other"))), "microsoftAuth.failed");
}

}  // namespace
}  // namespace sv
