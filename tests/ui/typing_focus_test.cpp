// A field being typed into keeps the focus while its page answers each key
// (a button that follows the fields, the password's checks) and while the
// activation code's countdown runs: a client that follows focus events
// hears nothing between the first key and the user's Tab.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_backend/fake_backend.hpp"
#include "pages/create_account_page.hpp"
#include "pages/login_page.hpp"
#include "pages/reset_password_page.hpp"
#include "pages/user_data_entry_page.hpp"
#include "platform/ui/snack_bar.hpp"
#include "ui/auth_page_session.hpp"
#include "ui/focus_events.hpp"

namespace sv {
namespace {

constexpr const char* kNewEmail = "new.user@sonvera.test";
constexpr const char* kPassword = "Quiet-River-27";

class TypingKeepsTheFocusTest : public test::AuthPageSession {
 protected:
  void installRoutes() override {
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
  }
  Gtk::Window& win() { return win_->window; }
  Gtk::Entry* entry(const std::string& name) { return uitest::findEntry(root(), name); }
  // Nothing the page was asked to change is still waiting to be shown.
  bool settled() { return nav_->top() && !nav_->top()->changesPending(); }

  // Keys pressed one at a time where the keyboard is, each answered by the
  // page before the next, as a user types.
  testing::AssertionResult type(const std::string& text) {
    for (char c : text) {
      uitest::pressKey(win(), gdk_unicode_to_keyval(static_cast<guint32>(c)));
      if (!uitest::runUntil([&] { return settled(); })) return testing::AssertionFailure() << "the page never settled";
    }
    return testing::AssertionSuccess();
  }

  // The focus on the field `name`, then `text` typed into it: not one focus
  // event meanwhile, and the text in the field.
  testing::AssertionResult typeInto(uitest::FocusEvents& events, const std::string& name, const std::string& text) {
    Gtk::Entry* field = entry(name);
    if (!field) return testing::AssertionFailure() << "no field " << name;
    if (!field->has_focus()) field->grab_focus();
    if (!uitest::focusRestsOn(win(), name))
      return testing::AssertionFailure() << "the focus is on " << uitest::focusName(win()) << ", not " << name;
    events.take();
    if (auto typed = type(text); !typed) return typed;
    std::vector<std::string> seen = events.take();
    if (!seen.empty()) {
      auto failure = testing::AssertionFailure() << seen.size() << " focus events while typing into " << name << ":";
      for (const auto& e : seen) failure << "\n  " << e;
      return failure;
    }
    field = entry(name);
    if (!field || field->get_text() != text)
      return testing::AssertionFailure() << name << " holds \"" << (field ? field->get_text().raw() : "") << "\"";
    return testing::AssertionSuccess();
  }
};

TEST_F(TypingKeepsTheFocusTest, EveryFormAnswersItsKeysWithoutMovingTheFocus) {
  struct Case {
    const char* page;
    std::function<std::unique_ptr<ui::Page>()> make;
    std::vector<std::pair<std::string, std::string>> fields;  // name, text
    // What the page shows once the last key has been answered.
    std::function<bool()> answered;
  };
  auto sensitive = [this](const char* key) {
    return [this, key] {
      auto* b = button(key);
      return b && b->is_sensitive();
    };
  };
  const std::vector<Case> cases = {
      {"sign-in",
       [] { return std::make_unique<LoginPage>(); },
       {{AppTranslations::t("loginPage.email"), kNewEmail}, {AppTranslations::t("General.password"), "secret"}},
       sensitive("loginPage.login")},
      {"registration",
       [] { return std::make_unique<CreateAccountPage>(""); },
       {{AppTranslations::t("CreateAccount.email"), kNewEmail},
        {AppTranslations::t("CreateAccount.password"), kPassword},
        {AppTranslations::t("CreateAccount.confirmPassword"), "Quiet"}},
       // The checks have followed the keys: the confirmation differs.
       [this] { return uitest::findById(root(), "password-validation-message") != nullptr; }},
      {"password reset",
       [] { return std::make_unique<ResetPasswordPage>(""); },
       {{AppTranslations::t("PasswordReset.email"), kNewEmail}},
       sensitive("PasswordReset.resetPassword")},
      {"personal data",
       [] { return std::make_unique<UserDataEntryPage>(kNewEmail); },
       {{AppTranslations::t("UserData.firstName"), "Jan"},
        {AppTranslations::t("UserData.lastName"), "Kowalski"},
        {AppTranslations::t("UserData.address"), "Polna 1"},
        {AppTranslations::t("UserData.city"), "Opole"},
        {AppTranslations::t("UserData.postalCode"), "45-001"}},
       [] { return true; }},
  };
  uitest::activate(win());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    nav_->replaceAll(c.make());
    const std::string first = c.fields.front().first;
    ASSERT_TRUE(uitest::waitUntil("the first field", [&] { return entry(first) && settled(); }));
    uitest::FocusEvents events(win());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      const auto& [name, text] = c.fields[i];
      // The next field is reached as the user reaches it.
      if (i > 0) uitest::pressKey(win(), GDK_KEY_Tab);
      EXPECT_TRUE(typeInto(events, name, text));
    }
    EXPECT_TRUE(uitest::waitUntil("the page's answer to the keys", c.answered));
  }
}

TEST_F(TypingKeepsTheFocusTest, TheCodeFieldKeepsTheFocusThroughTheCountdownAndItsCheck) {
  nav_->replaceAll(std::make_unique<CreateAccountPage>(kNewEmail));
  auto* terms = uitest::find(root(), AppTranslations::t("CreateAccount.iAccept") + " " +
                                         AppTranslations::t("CreateAccount.termsAndConditions"));
  ASSERT_NE(terms, nullptr);
  uitest::activate(win());
  uitest::FocusEvents events(win());
  for (const char* key : {"CreateAccount.password", "CreateAccount.confirmPassword"}) {
    entry(AppTranslations::t(key))->grab_focus();
    ASSERT_TRUE(type(kPassword));
  }
  // Space on the terms box ticks it where it stands.
  terms->grab_focus();
  events.take();
  uitest::pressKey(win(), GDK_KEY_space);
  ASSERT_TRUE(uitest::waitUntil("the create button", [&] {
    auto* b = button("CreateAccount.createAccount");
    return settled() && b && b->is_sensitive();
  }));
  EXPECT_EQ(events.take(), std::vector<std::string>{}) << "ticking the terms";
  EXPECT_TRUE(terms->has_focus());

  button("CreateAccount.createAccount")->clicked();
  const std::string code = AppTranslations::t("CreateAccount.activationCode");
  ASSERT_TRUE(stepUntil([&] { return entry(code) && settled() && uitest::focusName(win()) == code; }));
  ASSERT_TRUE(shows("10:00"));
  events.take();

  // Three seconds of the countdown, each shown.
  for (const char* left : {"09:59", "09:58", "09:57"}) {
    clock_->advance(1'000);
    ASSERT_TRUE(uitest::waitUntil(left, [&] { return settled() && uitest::showsText(root(), left); }));
  }
  EXPECT_EQ(events.take(), std::vector<std::string>{}) << "while the countdown ran";

  // A sixth digit sends the code at once; the buttons are busy meanwhile and
  // a wrong code is said in a bar: the field keeps the focus throughout.
  const std::string wrong = fake::activationCodeFor(*backend, kNewEmail) == "000000" ? "111111" : "000000";
  ASSERT_TRUE(type(wrong));
  ASSERT_TRUE(stepUntil([&] {
    return settled() && nav_->snackBars().currentText() == AppTranslations::t("CreateAccount.invalidOrExpiredCode");
  }));
  EXPECT_EQ(events.take(), std::vector<std::string>{}) << "while the code was checked";
  EXPECT_EQ(uitest::focusName(win()), code);
  EXPECT_EQ(entry(code)->get_text(), wrong);
}

}  // namespace
}  // namespace sv
