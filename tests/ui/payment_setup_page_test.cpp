// The payment setup page: its column width and the three ways on.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/free_trial_configuration_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/payment_setup_page.hpp"
#include "pages/pricing_configuration_page.hpp"
#include "services/websocket.hpp"
#include "ui/blank_page.hpp"
#include "ui/signed_in_session.hpp"

namespace sv {
namespace {

std::string t(const char* key) { return AppTranslations::t(key); }

TEST(PaymentSetupLayout, ColumnTakesMostOfAPortraitWindowAndMoreThanHalfOfALandscapeOne) {
  struct Case {
    int width, height, column;
  } cases[] = {{1000, 1200, 900}, {1280, 720, 768}, {800, 800, 480}, {500, 501, 450}};
  for (const auto& c : cases)
    EXPECT_EQ(paymentSetupColumnWidth(c.width, c.height), c.column) << c.width << "x" << c.height;
}

class PaymentSetupPageTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    if (IsSkipped()) return;
    fake::installPaymentRoutes(*backend);
    storeSession();
    runSync(AppTranslations::load("en"));
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<PaymentSetupPage>("jan@example.com"));
    runUntil([&] { return isTop<PaymentSetupPage>() && shows("Payment.skip"); });
  }
  void TearDown() override {
    WebSocketService::_instance().disconnect();
    SignedInSession::TearDown();
  }
  bool shows(const char* key) {
    uitest::pump();
    return uitest::find(root(), t(key)) != nullptr;
  }
  void press(const char* key) { ASSERT_TRUE(uitest::clickButton(root(), t(key))) << key; }
  void backTo() {
    nav().pop();
    runUntil([&] { return isTop<PaymentSetupPage>() && shows("Payment.goToPricingPlans"); });
  }
};

TEST_F(PaymentSetupPageTest, TrialAndPlansOpenAboveThePageAndLeadBackToIt) {
  for (const char* key : {"Payment.trialBenefits", "Payment.benefit1", "Payment.benefit2", "Payment.benefit3",
                          "Payment.alternativeQuestion"})
    EXPECT_TRUE(shows(key)) << key;
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());

  press("Payment.configureTrialLocation");
  runUntil([&] { return isTop<FreeTrialConfigurationPage>(); });
  backTo();

  press("Payment.goToPricingPlans");
  runUntil([&] { return isTop<PricingConfigurationPage>(); });
  EXPECT_EQ(top<PricingConfigurationPage>()->vatPercent, 23);
  EXPECT_EQ(top<PricingConfigurationPage>()->email, "jan@example.com");
  backTo();
  EXPECT_EQ(nav().depth(), 2u);
  EXPECT_EQ(top<PaymentSetupPage>()->email, "jan@example.com");
}

// A screen reader reading the window on this page, on the free-trial and
// pricing pages it opens, and right after each of them has gone (while
// the slide still draws it, and once it is destroyed), each time asking
// again what it read before, meets no stale object and makes the toolkit
// complain about nothing.
TEST_F(PaymentSetupPageTest, AScreenReaderReadingTheWindowOnEveryPageAndAfterLeavingMeetsNoStaleObject) {
  nav().setAnimationsEnabled(true);
  uitest::ScreenReader reader;
  auto read = [&](const std::string& where) { reader.read(window_->window, where); };
  uitest::ToolkitComplaints meanwhile;
  read("payment setup");
  struct Way {
    const char* button;
    std::function<bool()> arrived;
  } ways[] = {{"Payment.configureTrialLocation", [&] { return isTop<FreeTrialConfigurationPage>(); }},
              {"Payment.goToPricingPlans", [&] { return isTop<PricingConfigurationPage>(); }}};
  for (const auto& way : ways) {
    press(way.button);
    read(std::string(way.button) + ": right after");
    runUntil(way.arrived);
    read(way.button);
    nav().pop();
    read(std::string(way.button) + ": right after leaving");
    runUntil([&] {
      read(std::string(way.button) + ": while it slides out");
      return !nav().stack().get_transition_running();
    });
    read(std::string(way.button) + ": left");
  }
  EXPECT_TRUE(reader.foundAllSound(200, meanwhile));
}

TEST_F(PaymentSetupPageTest, InPolishTheWindowGoesFromItsFirstSizeTo500AndNothingIsCut) {
  runSync(AppTranslations::load("pl"));
  window_->window.resize(1280, 720);
  nav().replaceAll(std::make_unique<uitest::Blank>());
  nav().push(std::make_unique<PaymentSetupPage>("jan@example.com"));
  runUntil([&] { return isTop<PaymentSetupPage>() && shows("Payment.skip"); });
  ASSERT_TRUE(isTop<PaymentSetupPage>() && shows("Payment.skip"));
  runUntil([&] { return window_->window.get_allocated_width() == 1280; });
  ASSERT_EQ(window_->window.get_allocated_width(), 1280);

  // In one step, as a window manager tiles it: no width of the first size
  // may hold the window back.
  window_->window.resize(500, 600);
  runUntil([&] { return window_->window.get_allocated_width() == 500; });
  ASSERT_EQ(window_->window.get_allocated_width(), 500);
  runUntil([&] { return uitest::cutLabels(root(), window_->window).empty(); });
  ASSERT_TRUE(uitest::cutLabels(root(), window_->window).empty())
      << "first cut: " << uitest::cutLabels(root(), window_->window).front();
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  for (const char* key : {"Payment.configureTrialLocation", "Payment.goToPricingPlans", "Payment.skip"}) {
    Gtk::Widget* button = uitest::findButton(root(), t(key));
    ASSERT_NE(button, nullptr) << key;
    EXPECT_LE(button->get_allocated_width(), 500) << key;
  }
}

TEST_F(PaymentSetupPageTest, SkipPutsTheLoadingPageInItsPlace) {
  press("Payment.skip");
  runUntil([&] { return isTop<LoadingPage>(); });
  EXPECT_EQ(nav().depth(), 2u);
  for (const auto& host : nav().pages()) EXPECT_EQ(dynamic_cast<const PaymentSetupPage*>(host->page()), nullptr);
  EXPECT_FALSE(top<LoadingPage>()->targetThing.has_value());
  EXPECT_FALSE(top<LoadingPage>()->targetPage.has_value());
  EXPECT_FALSE(top<LoadingPage>()->configMode);
}

// The back arrow and the language flag ride on the banner: on a narrow
// window scrolled down they cover none of the page's texts or controls.
TEST_F(PaymentSetupPageTest, TheBackBarCoversNothingOnANarrowScrolledPage) {
  EXPECT_TRUE(uitest::backBarCoversNothingAt500(window_->window, root()));
}

// Read in Polish as a screen reader reads them, the payment set-up and the
// free trial it opens speak no icon name, widget id or English.
TEST_F(PaymentSetupPageTest, InPolishTheSetUpAndTheFreeTrialSpeakNoIconNameIdOrEnglish) {
  runSync(AppTranslations::load("pl"));
  nav().replaceAll(std::make_unique<uitest::Blank>());
  nav().push(std::make_unique<PaymentSetupPage>("jan@example.com"));
  runUntil([&] { return isTop<PaymentSetupPage>() && shows("Payment.skip"); });
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the payment set-up"));
  press("Payment.configureTrialLocation");
  // Read once the trial's offer has loaded, not while the page is empty.
  runUntil([&] {
    return isTop<FreeTrialConfigurationPage>() && uitest::findButton(root(), t("FreeTrialPage.confirm")) != nullptr;
  });
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the free trial"));
}

// The page follows the window down to 500 px, in English too, its three
// ways on whole inside the window.
TEST_F(PaymentSetupPageTest, ThePageHoldsAt500) {
  EXPECT_TRUE(
      uitest::holdsAt500(window_->window, root(),
                         {t("Payment.configureTrialLocation"), t("Payment.goToPricingPlans"), t("Payment.skip")}));
}

}  // namespace
}  // namespace sv
