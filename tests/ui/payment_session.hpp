// The signed-in session the order and payment pages are tested in: the fake
// backend's payment routes, a build that pays in Stripe's sandbox (a test
// backend is not the production host) and the English texts.
#pragma once

#include "ui/signed_in_session.hpp"

namespace sv::test {

class PaymentSession : public SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    if (IsSkipped()) return;
    fake::installPaymentRoutes(*backend);
    AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "dev"});
    storeSession();
    runBounded(AppTranslations::load("en"), "loading the English texts");
  }
};

}  // namespace sv::test
