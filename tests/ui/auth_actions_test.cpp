// The requests of the sign-up, password-reset and first-data pages run to
// their end when the user leaves the page before the backend answers (the
// language choice starts the application over, which replaces every page):
// each is started, the page is left while its reply is held, and the reply
// is let go as an acceptance or a refusal. The backend sees the request
// once, keeps what it did, and the outcome shows on the page shown by then.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pages/create_account_page.hpp"
#include "pages/payment_setup_page.hpp"
#include "pages/reset_password_page.hpp"
#include "pages/user_data_entry_page.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "ui/blank_page.hpp"
#include "ui/signed_in_session.hpp"

namespace sv {
namespace {

using nlohmann::json;

// Ends the bar text expected after a registration, which is accountCreated followed by this
// address, so the form and the expected text have to use the same constant.
constexpr const char* kNewEmail = "new.user@sonvera.test";
constexpr const char* kPassword = "Quiet-River-27";

std::string t(const char* key) { return AppTranslations::t(key); }

class AuthActionsTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // The texts the pages show are the ones the cases expect.
    test::runWithFakeClock(AppTranslations::load("en"), *clock_);
  }
  Gtk::Entry* field(const std::string& name) { return uitest::findEntry(root(), name); }
  // Pages are built some time after replaceAll, so the lookup runs inside the wait. The assignment
  // in the predicate leaves `entry` at the field found by the last try, and null if none turned
  // up.
  void typeInto(const std::string& name, const std::string& text) {
    Gtk::Entry* entry = nullptr;
    runUntil([&] { return (entry = field(name)) != nullptr; });
    ASSERT_NE(entry, nullptr) << name;
    entry->set_text(text);
  }
  // Waits for the button to be sensitive as well as present, because a form may enable it only
  // after its fields are filled in.
  void press(const std::string& name) {
    runUntil([&] {
      Gtk::Button* b = uitest::findButton(root(), name);
      return b && b->get_sensitive();
    });
    ASSERT_TRUE(uitest::clickButton(root(), name)) << name;
  }
  // Returns a pointer into the backend's account list, or null when no account has the address.
  // The list can change while the clock runs, so callers look the account up anew instead of
  // keeping the pointer.
  json* account(const std::string& email) {
    for (auto& a : backend->state().accounts)
      if (a.value("email", "") == email) return &a;
    return nullptr;
  }

  // The sign-up form filled in and sent.
  void registerNewAccount() {
    nav().replaceAll(std::make_unique<CreateAccountPage>(kNewEmail));
    typeInto(t("CreateAccount.password"), kPassword);
    typeInto(t("CreateAccount.confirmPassword"), kPassword);
    // The check box is found by its whole label, which is two translated texts joined by a space.
    // If the page joined them differently, the lookup would give null and the assertion below
    // would stop the helper.
    const std::string terms = t("CreateAccount.iAccept") + " " + t("CreateAccount.termsAndConditions");
    auto* box = dynamic_cast<Gtk::CheckButton*>(uitest::find(root(), terms));
    ASSERT_NE(box, nullptr);
    box->set_active(true);
    press(t("CreateAccount.createAccount"));
  }
  // Null while the top page is of another kind or there is no page, so it can be polled during a
  // page change.
  CreateAccountPageState* createPage() {
    return nav().top() ? dynamic_cast<CreateAccountPageState*>(nav().top()->state()) : nullptr;
  }
};

TEST_F(AuthActionsTest, AStartLeftBeforeItsReplyEndsOnceAndTellsThePageShown) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    // Brings the page to the point where the request under test goes out. It may send other
    // requests first, since only replies for `method` and `path` are held.
    std::function<void()> start;
    const char* key;
    // What the backend keeps once it took the request.
    std::function<bool()> done;
    std::string accepted, refused;
    ui::Tone acceptedColour, refusedColour;
  };
  // The lambdas capture locals and the fixture by reference, which holds because they run inside
  // this test's own loop. Each `done` is also called after a refusal: registration tests for a
  // null account first, while the activation case can dereference it because its start has already
  // registered the account.
  const std::vector<Case> cases = {
      {"registration", "POST", "/registration", [&] { registerNewAccount(); }, CreateAccountPageState::kRegisterKey,
       [&] { return account(kNewEmail) && account(kNewEmail)->contains("activation_code"); },
       t("CreateAccount.accountCreated") + kNewEmail, t("CreateAccount.createFailed"), ui::Tone::success,
       ui::Tone::error},
      {"activation code", "POST", "/registration-verify",
       [&] {
         registerNewAccount();
         // The activation code can be read from the backend only after the registration went
         // through, so the start waits for the created state. Typing the code is the last step,
         // with no button pressed after it.
         runUntil([&] { return createPage() && createPage()->isCreated(); });
         typeInto(t("CreateAccount.activationCode"), fake::activationCodeFor(*backend, kNewEmail).value_or(""));
       },
       CreateAccountPageState::kVerifyKey, [&] { return account(kNewEmail)->value("activated", false); },
       t("CreateAccount.accountVerifiedLogin"), t("CreateAccount.invalidOrExpiredCode"), ui::Tone::success,
       ui::Tone::neutral},
      {"password reset", "POST", "/reset-pass",
       [&] {
         nav().replaceAll(std::make_unique<ResetPasswordPage>(test::kDemoEmail));
         press(t("PasswordReset.resetPassword"));
       },
       ResetPasswordPageState::kResetKey, [&] { return account(test::kDemoEmail)->value("reset_requested", false); },
       t("PasswordReset.emailSent") + test::kDemoEmail, t("PasswordReset.sendFailed"), ui::Tone::success,
       ui::Tone::error},
      {"first personal data", "PATCH", "/user",
       [&] {
         nav().replaceAll(std::make_unique<UserDataEntryPage>(test::kDemoEmail));
         const std::vector<std::pair<const char*, const char*>> texts = {{"UserData.firstName", "Jan"},
                                                                         {"UserData.lastName", "Kowalski"},
                                                                         {"UserData.address", "Długa 1"},
                                                                         {"UserData.city", "Gdańsk"},
                                                                         {"UserData.postalCode", "80-001"}};
         // The labels are looked up by key, so the fields are found in whatever language is
         // loaded. The last name typed here is the value `done` later looks for in the account.
         for (const auto& [key, text] : texts) typeInto(t(key), text);
         press(t("UserData.continue"));
       },
       UserDataEntryPageState::kSubmitKey,
       [&] { return account(test::kDemoEmail)->at("userdata").value("last_name", "") == "Kowalski"; },
       t("UserData.dataSubmittedSuccess"), t("UserData.submitError"), ui::Tone::saved, ui::Tone::error},
  };
  for (const Case& c : cases) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accept ? ", accepted" : ", refused"));
      // Each round starts from the demo state and a stored session, so what an accepted round left
      // behind cannot satisfy the next one. The old bar is hidden for the same reason.
      backend->clearFaults();
      fake::loadDemoState(backend->state());
      storeSession();
      nav().snackBars().hide();
      // The request log is not cleared between rounds, so the check further down compares with
      // this count, taken just before the start.
      const std::size_t before = backend->count(c.method, c.path);
      // The hold has to be in place before the start, or the reply could arrive while the page is
      // still open and the case would test nothing.
      backend->holdReplies(c.method, c.path);
      c.start();
      runUntil([&] { return backend->heldCount() == 1; });
      ASSERT_EQ(backend->heldCount(), 1u) << "the request is on its way";

      nav().replaceAll(std::make_unique<uitest::Blank>());
      runUntil([&] { return nav().depth() == 1 && top<uitest::Blank>() != nullptr; });
      // No status lets the held reply go as an acceptance, while 500 turns it into a refusal. With
      // 500 the backend must not keep the change, which `done` checks below.
      backend->release(accept ? std::nullopt : std::optional<int>(500));
      const std::string& told = accept ? c.accepted : c.refused;
      runUntil([&] { return nav().snackBars().currentText() == told; });
      EXPECT_EQ(nav().snackBars().currentText(), told);
      EXPECT_EQ(nav().snackBars().currentTone(), accept ? c.acceptedColour : c.refusedColour);
      EXPECT_EQ(backend->count(c.method, c.path), before + 1);
      EXPECT_EQ(c.done(), accept);
      // The bar can show before the action's key is given back, so the end of the action is waited
      // for separately. A key left running would block the next start of the same action.
      runUntil([&] { return !ui::userActionRunning(c.key); });
      EXPECT_FALSE(ui::userActionRunning(c.key)) << "a later start is taken";
      EXPECT_NE(top<uitest::Blank>(), nullptr) << "nothing opens over the page shown";
      EXPECT_EQ(nav().depth(), 1u);
    }
  }
  // An activation told after its page went signs no one in behind the
  // user's back.
  EXPECT_EQ(backend->count("POST", "/login/user/linux"), 0u);
}

}  // namespace
}  // namespace sv
