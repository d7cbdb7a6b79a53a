// The provider sign-in's dialogs in a real window: what each one lets
// through and what it hands back.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/dialog_host.hpp"
#include "platform/ui/navigator.hpp"
#include "support/fake_backend_fixture.hpp"
#include "translations/translation.hpp"
#include "ui/blank_page.hpp"
#include "ui/recording_launcher.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/social_auth_dialogs.hpp"

namespace sv {
namespace {

using namespace uitest;

// Runs each dialog as a task over a blank page. A test opens one with open(), works its fields and
// buttons as a user would, and reads the answer with outcome(). Only one dialog may be up at a
// time, since open() waits for a count of exactly one.
class SocialAuthDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded first, because the tests find buttons and messages by their translated texts.
    runSync(AppTranslations::load("en"));
    win = std::make_unique<TestWindow>(1000, 700);
    nav = std::make_unique<ui::Navigator>(
        ui::RouteTable{{"/", [](const ui::RouteArgs&) { return std::make_unique<Blank>(); }}});
    nav->setAnimationsEnabled(false);
    win->window.add(nav->widget());
    win->window.show_all();
    // Needed before ctx(), which takes the context from the navigator's top page.
    nav->start();
  }
  void TearDown() override {
    tasks.reset();
    // Dialogs are closed and the loop pumped while the navigator still exists, so that their
    // closing can run. Its widget then leaves the window before the navigator and the window are
    // freed.
    nav->dialogs().closeAll();
    pump();
    win->window.remove();
    nav.reset();
    win.reset();
    pump();
    // The loaded language is shared by the whole program and would otherwise carry over into the
    // next test.
    AppTranslations::resetForTesting();
  }

  ui::PageContext ctx() { return nav->top()->context(); }
  Gtk::Widget& root() { return nav->widget(); }
  Gtk::Button* button(const char* key) { return findButton(root(), AppTranslations::t(key)); }
  // A button that is not there counts as not sensitive.
  bool sensitive(const char* key) {
    auto* b = button(key);
    return b && b->is_sensitive();
  }
  Gtk::Entry* entry(const char* id) {
    Gtk::Entry* e = uitest::findById<Gtk::Entry>(root(), id);
    return e;
  }
  // Opens a dialog through its task; the outcome is there once it closed.
  template <class T>
  std::shared_ptr<test::Background<T>> open(Task<T> task) {
    // The task sits in a shared holder that the test keeps until it asks for the outcome, so the
    // dialog can stay open while the test works it.
    auto bg = std::make_shared<test::Background<T>>(std::move(task));
    EXPECT_TRUE(waitUntil("the dialog open", [&] { return nav->dialogs().openCount() == 1; }));
    return bg;
  }
  template <class T>
  T outcome(test::Background<T>& bg) {
    EXPECT_TRUE(waitUntil("the dialog closed", [&] { return bg.done(); }));
    return bg.take();
  }
  // Adds to what the field already holds, as typing does; set_text() on the entry replaces it. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void type(const char* id, const std::string& text) {
    Gtk::Entry* e = entry(id);
    ASSERT_NE(e, nullptr) << id;
    typeInto(*e, text);
    pump();
  }

  std::unique_ptr<TestWindow> win;
  std::unique_ptr<ui::Navigator> nav;
  std::unique_ptr<Scope> tasks = std::make_unique<Scope>();
};

// The answer has three forms: one holding a code, one without a code, which asks for another to be
// sent, and none at all when the user cancels. The last argument is the error of the try before,
// shown as a message when given.
TEST_F(SocialAuthDialogsTest, EmailCodeTakesSixDigitsOrAsksAgain) {
  auto bg = open(askSocialAuthEmailCode(ctx(), "a@b.co", std::string("oauth_email_code_expired")));
  EXPECT_TRUE(showsText(root(), "We have sent a code to a@b.co. Enter it below."));
  EXPECT_TRUE(showsText(root(), AppTranslations::t("socialAuth.codeExpired")));
  // Everything but digits is dropped as it is typed: 12a3x45 leaves 12345, one short of a full
  // code, so the confirm button stays off.
  type("social-auth-email-code", "12a3x45");
  EXPECT_EQ(entry("social-auth-email-code")->get_text(), "12345");
  EXPECT_EQ(accessibleName(*entry("social-auth-email-code")), AppTranslations::t("socialAuth.emailCode"))
      << "spoken by its caption, not by its id";
  EXPECT_FALSE(sensitive("CreateAccount.confirmCode"));
  entry("social-auth-email-code")->activate();
  EXPECT_EQ(nav->dialogs().openCount(), 1u) << "Enter with five digits does nothing";
  // Added to the five digits this would make 1234567; the field stops at six and keeps 123456.
  type("social-auth-email-code", "67");
  EXPECT_EQ(entry("social-auth-email-code")->get_text(), "123456");
  EXPECT_TRUE(sensitive("CreateAccount.confirmCode"));
  click(*button("CreateAccount.confirmCode"));
  auto answer = outcome(*bg);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, "123456");

  auto again = open(askSocialAuthEmailCode(ctx(), "a@b.co", std::nullopt));
  click(*button("CreateAccount.sendAgain"));
  answer = outcome(*again);
  ASSERT_TRUE(answer);
  // There is an answer, but its code is empty: that is how sending again differs from the cancel
  // below, where the answer itself is missing.
  EXPECT_FALSE(answer->code);

  auto cancelled = open(askSocialAuthEmailCode(ctx(), "a@b.co", std::nullopt));
  EXPECT_FALSE(nav->dialogs().dismissTop()) << "a click beside it does not close it";
  click(*button("General.cancel"));
  EXPECT_FALSE(outcome(*cancelled));
}

TEST_F(SocialAuthDialogsTest, EmailChallengeErrorsHaveTheirOwnTexts) {
  EXPECT_EQ(_emailChallengeError("oauth_email_invalid_code"), "CreateAccount.invalidOrExpiredCode");
  EXPECT_EQ(_emailChallengeError("oauth_email_code_expired"), "socialAuth.codeExpired");
  EXPECT_EQ(_emailChallengeError("oauth_email_rate_limited"), "socialAuth.rateLimited");
  // A code without a text of its own falls back to the general message that sending failed.
  EXPECT_EQ(_emailChallengeError("anything"), "socialAuth.emailSendFailed");
}

// First the rule alone, then the dialog that applies it to its button, to Enter and to the value
// it returns.
TEST_F(SocialAuthDialogsTest, ContactEmailRule) {
  // One @ with something before it, no white space (the no-break space included), and after it a
  // dot with at least one character on either side. So a@.b.c passes, because its last dot has
  // ".b" before it, while a@.bc has nothing before its only dot. The length limit is 320: 314
  // letters plus the 6 of @b.com just fit, 315 do not.
  struct Case {
    std::string value;
    bool valid;
  } cases[] = {
      {"a@b.co", true},
      {"a@b.c.d", true},
      {"a@.b.c", true},
      {"a@.bc", false},
      {"a@bc", false},
      {"a@bc.", false},
      {"a@.", false},
      {"@b.co", false},
      {"a@b@c.co", false},
      {"a b@c.co", false},
      {"a\u00A0b@c.co", false},
      {std::string(314, 'a') + "@b.com", true},
      {std::string(315, 'a') + "@b.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidContactEmail(c.value), c.valid) << c.value;

  auto bg = open(askSocialAuthEmailAddress(ctx()));
  // Fails for its missing dot, not for the spaces around it: the value below has the same spaces
  // and passes.
  type("social-auth-contact-email", " a@bc ");
  EXPECT_FALSE(sensitive("microsoftAuth.continueAction"));
  Gtk::Entry* field = entry("social-auth-contact-email");
  field->activate();
  EXPECT_EQ(nav->dialogs().openCount(), 1u) << "Enter with an invalid value does nothing";
  field->set_text(" a@b.co ");
  pump();
  EXPECT_TRUE(sensitive("microsoftAuth.continueAction"));
  field->activate();
  // The address comes back trimmed.
  EXPECT_EQ(outcome(*bg), "a@b.co");

  auto longer = open(askSocialAuthEmailAddress(ctx()));
  type("social-auth-contact-email", std::string(321, 'a'));
  // The field itself stops at 320 characters, the same limit as in the rule, so the 321st is not
  // taken.
  EXPECT_EQ(entry("social-auth-contact-email")->get_text().size(), 320u);
  click(*button("General.cancel"));
  EXPECT_FALSE(outcome(*longer));
}

// Runs with the box starting clear and starting ticked, since the send button has to follow it
// from the first moment and not only after a change.
TEST_F(SocialAuthDialogsTest, RegistrationFollowsTheTermsBoxAndOpensTheTerms) {
  RecordingLauncher launcher;
  for (bool firstState : {false, true}) {
    SCOPED_TRACE(firstState);
    // The true before firstState means that a code has to be sent, which decides both the message
    // and the label of the main button; firstState is how the box starts.
    auto bg = open(
        confirmSocialAuthAccount(ctx(), SocialAuthAccountKind::registration, "a@b.co", std::nullopt, true, firstState));
    EXPECT_TRUE(showsText(root(),
                          "A new account will be created for a@b.co. We will send a code to this address to "
                          "confirm it."));
    auto* box = dynamic_cast<Gtk::CheckButton*>(find(root(), AppTranslations::t("socialAuth.acceptTerms")));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->get_active(), firstState);
    EXPECT_EQ(sensitive("socialAuth.sendCode"), firstState);
    // The box tells its listeners within set_active(), so the button is checked without pumping
    // the loop.
    box->set_active(!firstState);
    EXPECT_EQ(sensitive("socialAuth.sendCode"), !firstState);
    // In the round that starts ticked the line above has cleared the box, and sending needs it
    // ticked.
    box->set_active(true);
    click(*button("CreateAccount.termsAndConditions"));
    EXPECT_TRUE(waitUntil("the terms opened", [&] { return !launcher.launched.empty(); }));
    EXPECT_EQ(launcher.launched.back(), "https://sonvera.pl/regulamin/");
    // Reading the terms leaves the dialog open, so the registration can still be finished.
    EXPECT_EQ(nav->dialogs().openCount(), 1u);
    click(*button("socialAuth.sendCode"));
    EXPECT_TRUE(outcome(*bg));
  }

  // Without a code to send the main button creates the account; the other
  // kinds have no box and can be cancelled.
  auto verified =
      open(confirmSocialAuthAccount(ctx(), SocialAuthAccountKind::registration, "a@b.co", std::nullopt, false, true));
  EXPECT_TRUE(sensitive("CreateAccount.createAccount"));
  EXPECT_TRUE(showsText(root(), "A new account will be created for a@b.co."));
  click(*button("General.cancel"));
  EXPECT_FALSE(outcome(*verified));
  auto link = open(confirmSocialAuthAccount(ctx(), SocialAuthAccountKind::link, "a@b.co",
                                            std::string("oauth_email_rate_limited"), true, false));
  // Linking asks for no terms. The last argument is false here and the send button is on all the
  // same, so it has no hold over this kind.
  EXPECT_EQ(find(root(), AppTranslations::t("socialAuth.acceptTerms")), nullptr);
  EXPECT_TRUE(showsText(root(), AppTranslations::t("socialAuth.rateLimited")));
  EXPECT_TRUE(sensitive("socialAuth.sendCode"));
  click(*button("socialAuth.sendCode"));
  EXPECT_TRUE(outcome(*link));
}

// Registration answers yes or no, and a click beside the dialog counts as no. Linking returns the
// typed password, or nothing when cancelled, and does not close on a click beside it.
TEST_F(SocialAuthDialogsTest, OlderBackendDialogs) {
  auto registration = open(showLegacyEmailRegistrationDialog(ctx(), "a@b.co"));
  EXPECT_TRUE(nav->dialogs().dismissTop()) << "this one closes on a click beside it";
  EXPECT_FALSE(outcome(*registration));
  registration = open(showLegacyEmailRegistrationDialog(ctx(), "a@b.co"));
  click(*button("loginPage.googleEmailRegistrationConfirm"));
  EXPECT_TRUE(outcome(*registration));

  // The true marks a second try after a wrong password and brings up the message; with false,
  // further down, it is absent.
  auto password = open(showLegacyLinkDialog(ctx(), "a@b.co", true));
  EXPECT_TRUE(showsText(root(), AppTranslations::t("loginPage.googleInvalidPassword")));
  EXPECT_FALSE(nav->dialogs().dismissTop());
  // An empty password cannot be confirmed.
  EXPECT_FALSE(sensitive("loginPage.googleLinkConfirm"));
  Gtk::Entry* field = entry("google-link-password");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(accessibleName(*field), AppTranslations::t("General.password"));
  EXPECT_FALSE(field->get_visibility());
  type("google-link-password", "  secret  ");
  EXPECT_TRUE(sensitive("loginPage.googleLinkConfirm"));
  click(*button("loginPage.googleLinkConfirm"));
  // Unlike the address above, a password is handed back exactly as typed: its outer spaces may be
  // part of it.
  EXPECT_EQ(outcome(*password), "  secret  ");

  password = open(showLegacyLinkDialog(ctx(), "a@b.co", false));
  EXPECT_FALSE(showsText(root(), AppTranslations::t("loginPage.googleInvalidPassword")));
  click(*button("General.cancel"));
  EXPECT_FALSE(outcome(*password));
}

}  // namespace
}  // namespace sv
