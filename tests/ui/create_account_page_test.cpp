// The sign-up page against the in-process fake backend: registration, the
// activation code and the sign-in after it, with the fake clock driving the
// countdown and the service's pauses.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_router.hpp"
#include "fake_backend/fake_backend.hpp"
#include "pages/create_account_page.hpp"
#include "pages/dashboard_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/login_page.hpp"
#include "pages/payment_setup_page.hpp"
#include "pages/user_data_entry_page.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "services/keyring_session.hpp"
#include "support/fake_clock_run.hpp"
#include "translations/translation.hpp"
#include "ui/auth_page_session.hpp"
#include "ui/recording_launcher.hpp"
#include "ui/signed_in_session.hpp"
#include "ui/ui_test_support.hpp"
#include "utils/url_launch.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;

// Drives the sign-up page through its widgets and checks both what it shows and which requests the
// fake backend recorded. Two tests stand alone, one for the address pattern and one for the
// button's colour. The page tests share a fixture that opens the page, fills the form and can
// carry it on to the code view, from where the activation code is read out of the backend. Waiting
// is split between settling the main loop and advancing the fake clock, so a countdown of ten
// minutes costs no real time. A second fixture walks a new account over several pages to the
// dashboard.
constexpr const char* kNewEmail = "new.user@sonvera.test";
// Long enough for the form's length rule: 14 characters, where the cases below refuse seven and
// accept eight. It must also rate better than weak, since the breach test relies on that.
constexpr const char* kPassword = "Quiet-River-27";
// base64("Quiet-River-27")
constexpr const char* kEncodedPassword = "UXIeLLLfPpq2IMXwLfw=";

// Holds the steps the page tests have in common. Widgets are looked up by translated name at each
// call, so a helper works on whatever page is on top at that moment.
class CreateAccountPageTest : public test::AuthPageSession {
 protected:
  // Both sets are needed because the tests go on from registering to signing in.
  void installRoutes() override {
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
  }

  // Replaces the whole page stack, so each call starts from a new page state with no marks or
  // ticks left from an earlier one. The pump lets the widgets come up before a test looks for
  // them.
  void open(const std::string& email) {
    nav_->replaceAll(std::make_unique<CreateAccountPage>(email));
    uitest::pump();
  }
  // Asked for anew at each use and not kept, because verifying the code puts another page on top.
  CreateAccountPageState* state() const { return topState<CreateAccountPageState>(); }
  // Takes a translation key, not the displayed text. Callers check the result for null before
  // using it.
  Gtk::Entry* field(const char* key) { return uitest::findEntry(root(), AppTranslations::t(key)); }
  Gtk::Entry* codeField() { return field("CreateAccount.activationCode"); }
  // The box is named after both labels joined by one space, so this string has to follow the
  // page's wording. The cast turns a widget of another kind into null.
  Gtk::CheckButton* termsBox() {
    const std::string name =
        AppTranslations::t("CreateAccount.iAccept") + " " + AppTranslations::t("CreateAccount.termsAndConditions");
    return dynamic_cast<Gtk::CheckButton*>(uitest::find(root(), name));
  }
  // Typing adds to what the entry holds, so it is emptied first. Without that, the second case of
  // a table would append to the first one's text.
  static void retype(Gtk::Entry& e, const std::string& text) {
    e.set_text("");
    uitest::typeInto(e, text);
  }

  // Fills the form and, when `accept`, ticks the terms.
  void fillForm(const std::string& email, const std::string& password, const std::string& confirmation, bool accept) {
    auto* e = field("CreateAccount.email");
    auto* p = field("CreateAccount.password");
    auto* c = field("CreateAccount.confirmPassword");
    // ASSERT macros return from the function they stand in, which is why the helpers using them
    // return void.
    ASSERT_TRUE(e && p && c);
    retype(*e, email);
    retype(*p, password);
    retype(*c, confirmation);
    auto* terms = termsBox();
    ASSERT_NE(terms, nullptr);
    // Sets the state instead of toggling it, so the result does not depend on what an earlier case
    // left ticked.
    terms->set_active(accept);
    uitest::pump();
  }

  // Registers kNewEmail and waits for the created view.
  void registerNewAccount() {
    open(kNewEmail);
    fillForm(kNewEmail, kPassword, kPassword, true);
    ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("CreateAccount.createAccount")));
    // The null check comes first, as the top page need not be the sign-up page while the loop
    // runs.
    ASSERT_TRUE(stepUntil([&] { return state() && state()->isCreated(); }));
    // The full countdown is the starting point for later sums: two seconds on it reads 09:58, and
    // 600 seconds on it has ended.
    ASSERT_TRUE(shows("10:00"));
    ASSERT_NE(codeField(), nullptr);
  }
  std::string activationCode() {
    auto code = fake::activationCodeFor(*backend, kNewEmail);
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. A missing
    // code is reported as a failure and comes back as an empty string.
    EXPECT_TRUE(code.has_value());
    return code.value_or("");
  }
  // Counts requests received, refused ones included, so a wrong code raises it just as a right one
  // does.
  std::size_t verifications() const { return backend->count("POST", "/registration-verify"); }
};

// The pattern has to cover the whole string: a space on either side is not trimmed away but
// refuses the address, and so does a dot at the end or a second at sign.
TEST(EmailPatternTest, WholeAddressesOnly) {
  struct Case {
    const char* email;
    bool ok;
  } cases[] = {
      {"ala.kot+tag@mail-server.example.pl", true},
      {"a@b.c", true},
      {"ala@@example.com", false},
      {"ala@exa@mple.com", false},
      {"ala@example", false},
      {"ala@example.com.", false},
      {" ala@example.com", false},
      {"ala@example.com ", false},
      {"@example.com", false},
      {"", false},
  };
  // EXPECT lets the remaining addresses run after a failure, and the message names the one that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(matchesEmailPattern(c.email), c.ok) << c.email;
}

// The main button of these forms is painted in its tone by the sheet, and
// keeps that face while it cannot be pressed (busy, or the form not ready).
TEST(BusyButtonTest, ItsFaceIsItsTonesColourPressableOrNot) {
  for (ui::Tone tone : {ui::Tone::success, ui::Tone::brand, ui::Tone::action, ui::Tone::off}) {
    for (bool enabled : {true, false}) {
      // Four tones in two states make eight passes; the trace tells which of them failed.
      SCOPED_TRACE(std::string(ui::toneClass(tone)) + (enabled ? " enabled" : " busy"));
      uitest::TestWindow win;
      // The two flags move together: a pass has either an idle, enabled button or a busy, disabled
      // one.
      Gtk::Button* button = buildBusyButton("Continue", !enabled, enabled, tone, 240);
      win.window.add(*button);
      win.window.show_all();
      // Checked before the colour, because a style set on the button itself could give the right
      // colour while the sheet's class was wrong.
      EXPECT_FALSE(ui::restyleProvider(*button)) << "painted by its class, not by a style of its own";
      // Compared as text, so a failure prints two readable colours.
      EXPECT_EQ(uitest::backgroundOf(*button).to_string(), ui::rgba(ui::toneColour(tone)).to_string());
    }
  }
}
TEST_F(CreateAccountPageTest, TheCreateButtonWaitsForAValidForm) {
  open("");
  auto* e = field("CreateAccount.email");
  auto* p = field("CreateAccount.password");
  auto* c = field("CreateAccount.confirmPassword");
  ASSERT_TRUE(e && p && c);
  EXPECT_EQ(e->get_input_purpose(), Gtk::INPUT_PURPOSE_EMAIL);
  EXPECT_EQ(p->get_input_purpose(), Gtk::INPUT_PURPOSE_PASSWORD);
  EXPECT_EQ(c->get_input_purpose(), Gtk::INPUT_PURPOSE_PASSWORD);
  EXPECT_FALSE(p->get_visibility());
  EXPECT_FALSE(c->get_visibility());
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());

  const std::string mismatch = AppTranslations::t("UserPage.passwordsDoNotMatch");
  const std::string tooShort = AppTranslations::t("UserPage.passwordMinLength");
  // An empty message means that none is required for the case; it does not check that the page is
  // silent, apart from the mismatch line tested in the loop.
  struct Case {
    const char* name;
    const char* email;
    const char* password;
    const char* confirmation;
    bool terms;
    bool enabled;
    std::string message;
  } cases[] = {
      {"valid", kNewEmail, kPassword, kPassword, true, true, ""},
      {"terms not accepted", kNewEmail, kPassword, kPassword, false, false, ""},
      {"e-mail without a dot after the at sign", "new@sonvera", kPassword, kPassword, true, false, ""},
      {"confirmation differs in its last character", kNewEmail, kPassword, "Quiet-River-28", true, false, mismatch},
      {"seven characters", kNewEmail, "Abc-12x", "Abc-12x", true, false, tooShort},
      {"eight characters", kNewEmail, "Abc-12xy", "Abc-12xy", true, true, ""},
      {"confirmation empty", kNewEmail, kPassword, "", true, false, ""},
  };
  // The cases run one after another on the same page, so each also tests the change from the case
  // before it.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // While the fields are refilled one by one the form passes through mismatching states. Only
    // the state after the final pump is judged.
    fillForm(k.email, k.password, k.confirmation, k.terms);
    auto* create = button("CreateAccount.createAccount");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->get_sensitive(), k.enabled);
    if (!k.message.empty()) {
      EXPECT_TRUE(shows(k.message));
    }
    // The mismatch line may appear in its own case only. With the confirmation empty, the expected
    // message is "", which differs from the mismatch text, so the line must be absent even though
    // the button stays disabled.
    EXPECT_FALSE(shows(mismatch) && k.message != mismatch);
  }

  // The words beside the box tick it too; the link opens the terms instead.
  fillForm(kNewEmail, kPassword, kPassword, false);
  // The first label alone finds the words, not the box, whose name also contains the terms. A
  // label receives no button presses of its own, so the press goes to the event box around it.
  auto* accept = uitest::find(root(), AppTranslations::t("CreateAccount.iAccept"));
  ASSERT_NE(accept, nullptr);
  Gtk::Widget* area = accept->get_parent();
  ASSERT_NE(dynamic_cast<Gtk::EventBox*>(area), nullptr);
  uitest::pressOn(*area);
  uitest::pump();
  EXPECT_TRUE(state()->termsAccepted());
  EXPECT_TRUE(button("CreateAccount.createAccount")->get_sensitive());

  // Has to exist before the link is clicked, so that the address is recorded instead of being
  // opened.
  uitest::RecordingLauncher launcher;
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("CreateAccount.termsAndConditions")));
  // The launch may arrive after the click has returned, so the loop runs until something is
  // recorded.
  EXPECT_TRUE(uitest::runUntil([&] { return !launcher.launched.empty(); }));
  EXPECT_EQ(launcher.launched, std::vector<std::string>{std::string(kProductWebsiteUrl) + "/regulamin/"});
  uitest::pump();
  EXPECT_TRUE(state()->termsAccepted()) << "the link leaves the box as it was";

  // Enter and Tab move on through the fields in order.
  auto* email = field("CreateAccount.email");
  auto* password = field("CreateAccount.password");
  auto* confirmation = field("CreateAccount.confirmPassword");
  email->grab_focus();
  // Activating an entry is what Enter does in it.
  email->activate();
  EXPECT_TRUE(password->is_focus());
  password->activate();
  EXPECT_TRUE(confirmation->is_focus());
  email->grab_focus();
  // Moves the focus as the Tab key would, starting from the widget that has it now.
  win_->window.child_focus(Gtk::DIR_TAB_FORWARD);
  EXPECT_TRUE(password->is_focus());
  win_->window.child_focus(Gtk::DIR_TAB_FORWARD);
  EXPECT_TRUE(confirmation->is_focus());
  confirmation->activate();
  // A request would be sent from the main loop, so a count taken at once could be zero for the
  // wrong reason.
  test::settleMainContext(20);
  // The form is valid and its button enabled at this point, so zero requests means that Enter is
  // not tied to sending, not that sending was blocked.
  EXPECT_EQ(backend->count("POST", "/registration"), 0u) << "Enter does not send the form";
}

// The form is taller than the window: scrolled down to the create button, a
// typed character or a ticked box is answered without moving the view.
TEST_F(CreateAccountPageTest, TheFormKeepsItsScrollPositionAcrossRebuilds) {
  open(kNewEmail);
  // The scroll area of what is shown, once the content it holds now is laid
  // out in it.
  auto laidOutScroller = [&](Gtk::Widget& inside) -> Gtk::ScrolledWindow* {
    // Climbs from the given widget to the nearest scroll area around it. The search starts over on
    // each pass because a rebuild may put the widget into another one. If the wait runs out, the
    // last result is returned, which may be null, so callers check it.
    Gtk::ScrolledWindow* scroller = nullptr;
    uitest::runUntil([&] {
      scroller = nullptr;
      for (Gtk::Widget* w = &inside; w && !scroller; w = w->get_parent())
        scroller = dynamic_cast<Gtk::ScrolledWindow*>(w);
      auto* viewport = scroller ? dynamic_cast<Gtk::Viewport*>(scroller->get_child()) : nullptr;
      Gtk::Widget* content = viewport ? viewport->get_child() : nullptr;
      // The adjustment's upper bound matches the content's height plus its margins only after
      // layout. Until then it can still describe the content shown before, and a position read
      // against it would mean nothing.
      return content && content->get_mapped() &&
             content->get_allocated_height() + content->get_margin_top() + content->get_margin_bottom() ==
                 int(scroller->get_vadjustment()->get_upper());
    });
    return scroller;
  };
  auto* confirmation = field("CreateAccount.confirmPassword");
  ASSERT_NE(confirmation, nullptr);
  Gtk::ScrolledWindow* scroller = laidOutScroller(*confirmation);
  ASSERT_NE(scroller, nullptr);
  auto adjustment = scroller->get_vadjustment();
  // Near the bottom, clear of the few pixels the banner's logo may still
  // settle by.
  const double scrolled = adjustment->get_upper() - adjustment->get_page_size() - 20;
  // The furthest scroll position is the upper bound less the page size. Content of 900 in a view
  // of 600 can scroll to 300 and gives 280 here; a form that fits the window would give -20 and
  // leave nothing to test.
  ASSERT_GT(scrolled, 50) << "the form must be taller than the window";
  adjustment->set_value(scrolled);

  // Each step returns the widget it acted on, from which the scroll area is found again after the
  // rebuild. This relies on the page keeping these entries and the box across rebuilds.
  struct Step {
    const char* name;
    std::function<Gtk::Widget*()> act;
  } steps[] = {
      {"a character typed into the confirmation",
       [&]() -> Gtk::Widget* {
         confirmation->grab_focus();
         uitest::typeInto(*confirmation, "x");
         return confirmation;
       }},
      {"the terms ticked",
       [&]() -> Gtk::Widget* {
         auto* terms = termsBox();
         terms->grab_focus();
         terms->clicked();
         return terms;
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Gtk::Widget* acted = step.act();
    // Shows that the action really caused a rebuild. Without it the position could be unchanged
    // merely because nothing had happened.
    ASSERT_TRUE(nav_->top()->changesPending()) << "the page was not asked to answer";
    ASSERT_TRUE(uitest::runUntil([&] { return !nav_->top()->changesPending(); }));
    scroller = laidOutScroller(*acted);
    ASSERT_NE(scroller, nullptr);
    // An exact comparison: even a shift of one pixel counts as moving the view.
    EXPECT_EQ(scroller->get_vadjustment()->get_value(), scrolled);
  }
  EXPECT_TRUE(state()->termsAccepted());
}

TEST_F(CreateAccountPageTest, RegistrationRunsThroughTheCodeToTheUserDataEntryPage) {
  registerNewAccount();
  auto sent = backend->last("POST", "/registration");
  ASSERT_TRUE(sent.has_value());
  // The whole body is compared, so an extra field would fail too. The password travels in base64,
  // which is why the encoded constant has to change along with the plain one.
  EXPECT_EQ(sent->json(), (nlohmann::json{{"email", kNewEmail}, {"password", kEncodedPassword}}));
  EXPECT_TRUE(shows(AppTranslations::t("CreateAccount.accountCreated") + kNewEmail + "\n " +
                    AppTranslations::t("CreateAccount.checkEmail")));

  // Milliseconds: 600 seconds less 2 leaves 598, shown as 09:58. The step also matters for the
  // resend below, since 10:00 would otherwise still be on display and the wait for it would prove
  // nothing.
  clock_->advance(2'000);
  EXPECT_TRUE(shows("09:58"));
  // Send again restarts the countdown once the backend accepts.
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("CreateAccount.sendAgain")));
  ASSERT_TRUE(uitest::runUntil([&] { return shows("10:00"); }));
  // Sending again repeats the registration request; it has no route of its own.
  EXPECT_EQ(backend->count("POST", "/registration"), 2u);
  EXPECT_TRUE(state()->isCreated());

  // The sixth digit verifies without the confirm button.
  const std::string code = activationCode();
  // This local name hides the fixture's method of the same name for the rest of the test.
  auto* field = codeField();
  EXPECT_EQ(field->get_input_purpose(), Gtk::INPUT_PURPOSE_DIGITS);
  // Five digits, then time for the main loop: a request sent too early would show up in the count.
  uitest::typeInto(*field, code.substr(0, 5));
  test::settleMainContext(20);
  EXPECT_EQ(verifications(), 0u);
  uitest::typeInto(*field, code.substr(5));
  ASSERT_TRUE(stepUntil([&] { return top<UserDataEntryPage>() != nullptr; }));
  EXPECT_EQ(top<UserDataEntryPage>()->email, kNewEmail);
  // One request exactly: filling the last digit must not verify twice.
  EXPECT_EQ(verifications(), 1u);
  EXPECT_EQ(backend->last("POST", "/registration-verify")->json(),
            (nlohmann::json{{"email", kNewEmail}, {"code", code}}));
  // The page signs in by itself with the credentials from the form, so the user is not asked for
  // the password again.
  EXPECT_EQ(backend->count("POST", "/login/user/linux"), 1u);
  EXPECT_EQ(stored("email"), std::optional<std::string>(kNewEmail));
  EXPECT_TRUE(stored("Session").has_value());
}

TEST_F(CreateAccountPageTest, TheCodeViewOpensWithTheFocusOnTheCodeField) {
  Gtk::Window& win = win_->window;
  const std::string codeName = AppTranslations::t("CreateAccount.activationCode");
  const std::string createName = AppTranslations::t("CreateAccount.createAccount");
  open(kNewEmail);
  fillForm(kNewEmail, kPassword, kPassword, true);
  // The window is made active before keys are sent to it and the focus is judged.
  uitest::activate(win);

  // Sent from the keyboard, then, after the back arrow, with the pointer:
  // the code view opens on its field either way.
  struct Case {
    const char* name;
    std::function<void(Gtk::Button&)> press;
  } cases[] = {
      {"Enter on the create button",
       [&win](Gtk::Button& create) {
         create.grab_focus();
         uitest::pressKey(win, GDK_KEY_Return);
       }},
      {"a click on the create button", [](Gtk::Button& create) { create.clicked(); }},
  };
  // Both cases use the same page. The back arrow returns to a form that is still filled and
  // ticked, so the second press needs no new input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* create = uitest::findButton(root(), createName);
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->get_sensitive());
    c.press(*create);
    ASSERT_TRUE(stepUntil([&] { return state()->isCreated() && !state()->isBusy(); }));
    EXPECT_TRUE(uitest::focusRestsOn(win, codeName)) << "the focus is on " << uitest::focusName(win);
    // A tick of the countdown shows; the focus stays put.
    clock_->advance(1'000);
    // 09:59 is right in the second round as well, because the new registration has started the
    // countdown afresh.
    ASSERT_TRUE(uitest::waitUntil("a countdown tick", [&] { return uitest::showsText(root(), "09:59"); }));
    EXPECT_TRUE(uitest::focusRestsOn(win, codeName)) << "the focus is on " << uitest::focusName(win);

    ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("CreateAccount.back")));
    ASSERT_TRUE(uitest::waitUntil("the form", [&] { return uitest::findButton(root(), createName) != nullptr; }));
  }

  // A code sent again leaves the focus on the button that asked for it.
  auto* create = uitest::findButton(root(), createName);
  ASSERT_NE(create, nullptr);
  create->clicked();
  ASSERT_TRUE(stepUntil([&] { return state()->isCreated() && !state()->isBusy(); }));
  ASSERT_TRUE(uitest::focusRestsOn(win, codeName));
  const std::string againName = AppTranslations::t("CreateAccount.sendAgain");
  auto* again = uitest::findButton(root(), againName);
  ASSERT_NE(again, nullptr);
  // The key press goes to the focused widget, so the focus has to be on the button first. That
  // also makes it the place where the focus is expected to remain.
  again->grab_focus();
  uitest::pressKey(win, GDK_KEY_Return);
  // Four requests in all: one for each of the two cases, one for the third opening of the code
  // view and one for the resend.
  ASSERT_TRUE(stepUntil([&] { return backend->count("POST", "/registration") == 4 && !state()->isBusy(); }));
  EXPECT_TRUE(uitest::focusRestsOn(win, againName)) << "the focus is on " << uitest::focusName(win);
}

TEST_F(CreateAccountPageTest, ABreachedPasswordIsMarkedWeakUntilAPasswordFieldChanges) {
  const std::string weakLine =
      AppTranslations::t("UserPage.passwordStrength") + ": " + AppTranslations::t("UserPage.weak");
  // The wording of the reply decides, not the status: the Polish and the English word count in
  // capitals, under 400 and 422 alike, while a 409 without either leaves the password unmarked.
  // The canned replies go with a password that is otherwise accepted.
  struct Case {
    const char* name;
    const char* password;
    std::optional<Reply> reply;  // none: the fake backend's own answer
    bool breached;
  } cases[] = {
      {"the backend's breach refusal", "Password1!", std::nullopt, true},
      {"Polish refusal in capitals", kPassword, Reply::text("Hasło zostało UJAWNIONE w wycieku", 400), true},
      {"COMPROMISED in capitals", kPassword, Reply::text("Password COMPROMISED", 422), true},
      {"another refusal", kPassword, Reply::text("User already exists", 409), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) {
      Reply reply = *c.reply;
      // The handler stays installed after this pass, so it carries its own copy of the reply.
      backend->on("POST", "/registration", [reply](const RecordedRequest&) { return reply; });
    } else {
      fake::installAccountRoutes(*backend);
    }
    // A new page for each case, so that a mark set by the previous refusal cannot be mistaken for
    // this one's.
    open(kNewEmail);
    fillForm(kNewEmail, c.password, c.password, true);
    // The weak line has to be absent beforehand, so that its later appearance can only come from
    // the refusal.
    ASSERT_FALSE(shows(weakLine)) << "a strong password before the refusal";
    // The backend's count runs on over all cases, so each one compares with its own starting
    // value.
    const std::size_t before = backend->count("POST", "/registration");
    ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("CreateAccount.createAccount")));
    // The request is counted before its answer has been dealt with, so the wait also needs the
    // page to be idle again.
    ASSERT_TRUE(stepUntil([&] { return backend->count("POST", "/registration") == before + 1 && !state()->isBusy(); }));
    test::settleMainContext(20);
    EXPECT_FALSE(state()->isCreated());
    EXPECT_EQ(state()->_isPasswordCompromised(), c.breached);
    EXPECT_EQ(shows(weakLine), c.breached);
    EXPECT_TRUE(button("CreateAccount.createAccount")->get_sensitive()) << "the form can be sent again";
    if (c.breached) {
      uitest::typeInto(*field("CreateAccount.confirmPassword"), "x");
      uitest::pump();
      EXPECT_FALSE(state()->_isPasswordCompromised()) << "a change of either field clears the mark";
    }
  }
}

TEST_F(CreateAccountPageTest, TheCodeFieldTakesSixDigitsAndVerifiesOnlyWhenItsTextChanges) {
  registerNewAccount();
  const std::string code = activationCode();
  // Alters the first digit only, so the code stays six digits long but is surely wrong: 482913
  // becomes 582913, and a leading 9 becomes 1.
  const std::string wrong = std::string(1, code[0] == '9' ? '1' : static_cast<char>(code[0] + 1)) + code.substr(1);
  auto* field = codeField();

  // Letters are dropped from what is typed or pasted.
  uitest::typeInto(*field, "a" + wrong.substr(0, 2) + "-x");
  EXPECT_EQ(field->get_text(), wrong.substr(0, 2));
  // With 582913 the first input "a58-x" leaves 58. This one types "29 137": the space is dropped,
  // 2913 fills the field to six, and the 7 is turned away.
  uitest::typeInto(*field, wrong.substr(2, 2) + " " + wrong.substr(4) + "7");
  // Filled to six: a seventh digit has no room.
  EXPECT_EQ(field->get_text(), wrong);
  // Reaching six digits has sent the code once, although the typing went on after that.
  ASSERT_TRUE(stepUntil([&] { return verifications() == 1 && !state()->isBusy(); }));
  EXPECT_EQ(nav_->snackBars().currentText(), AppTranslations::t("CreateAccount.invalidOrExpiredCode"));
  EXPECT_EQ(field->get_text(), wrong) << "the code stays for correcting";

  // Clicking into the field and moving the cursor sends nothing again.
  field->grab_focus();
  field->set_position(0);
  field->set_position(3);
  field->select_region(1, 4);
  // Left gives up the selection made above. The 5 typed below then meets a full field and is
  // refused, instead of replacing the selected digits.
  uitest::pressKey(*field, GDK_KEY_Left);
  uitest::pressKey(*field, GDK_KEY_End);
  uitest::typeInto(*field, "5");
  test::settleMainContext(20);
  // A countdown tick rebuilds the page, and that must not send the unchanged code again either.
  clock_->advance(1'000);
  test::settleMainContext(20);
  EXPECT_EQ(verifications(), 1u);
  EXPECT_EQ(field->get_text(), wrong);

  // The confirm button sends the same code on request.
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("CreateAccount.confirmCode")));
  ASSERT_TRUE(stepUntil([&] { return verifications() == 2 && !state()->isBusy(); }));

  // The right code, then a refused sign-in: the login page with the e-mail.
  backend->fault("POST", "/login/user/linux", Fault::withStatus(500));
  // Cut to five digits, which is a change of text but not a full code, so nothing may be sent yet.
  field->set_text(code.substr(0, 5));
  test::settleMainContext(20);
  EXPECT_EQ(verifications(), 2u);
  // -1 stands for the end of the text. Typing inserts at the cursor, so elsewhere the last digit
  // would land in the wrong place.
  field->set_position(-1);
  uitest::typeInto(*field, code.substr(5));
  ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() != nullptr; }));
  EXPECT_EQ(verifications(), 3u);
  EXPECT_TRUE(top<LoginPage>()->openedAfterRegistration);
  EXPECT_EQ(top<LoginPage>()->email, std::optional<std::string>(kNewEmail));
  EXPECT_EQ(nav_->snackBars().currentText(), AppTranslations::t("CreateAccount.accountVerifiedLogin"));
  EXPECT_EQ(nav_->snackBars().currentTone(), std::optional<ui::Tone>(ui::Tone::success));
  // Verifying succeeded but the sign-in did not, so no session may be left in the store.
  EXPECT_FALSE(stored("Session").has_value());

  // The account is active: signing in there leads on to the user data.
  backend->clearFaults();
  auto* password = uitest::findEntry(root(), AppTranslations::t("General.password"));
  ASSERT_NE(password, nullptr);
  // Only the password is typed: the login page was opened with the e-mail from the registration.
  uitest::typeInto(*password, kPassword);
  password->activate();
  ASSERT_TRUE(stepUntil([&] { return top<UserDataEntryPage>() != nullptr; }));
  EXPECT_EQ(top<UserDataEntryPage>()->email, kNewEmail);
}

TEST_F(CreateAccountPageTest, TheCountdownEndsExpiredAndTheBackArrowReturnsToTheForm) {
  registerNewAccount();
  // Each tick rebuilds the page, and on a busy machine six hundred of them
  // take minutes: the wall clock jumps to the last second instead (a tick
  // reads the clock) and one tick finds nothing left.
  clock_->setWall(clock_->nowMs() + 599'000);
  // 599 seconds plus this one make the full 600. The jump only moves the time that is read; this
  // advance lets the pending tick run and find the end.
  clock_->advance(1'000);
  ASSERT_TRUE(uitest::waitUntil("the expired text", [&] { return shows("EXPIRED"); }));
  EXPECT_TRUE(shows(AppTranslations::t("CreateAccount.activationExpired")));
  auto* expired = uitest::find(root(), "EXPIRED");
  EXPECT_EQ(expired->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL), ui::rgba(ui::palette::kRed));
  // The countdown stops itself at the end and does not go on ticking below zero.
  EXPECT_FALSE(state()->countdown().ticking());
  // Expiry changes the text but locks nothing: a code can still be sent for checking, or a new one
  // requested.
  EXPECT_TRUE(button("CreateAccount.confirmCode")->get_sensitive());
  EXPECT_TRUE(button("CreateAccount.sendAgain")->get_sensitive());

  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("CreateAccount.back")));
  uitest::pump();
  EXPECT_FALSE(state()->isCreated());
  // Looked up again, as the form has only now come back in place of the code view.
  EXPECT_EQ(field("CreateAccount.email")->get_text(), kNewEmail);
  EXPECT_TRUE(button("CreateAccount.createAccount")->get_sensitive()) << "the form keeps its data";
}

// The whole way of a newcomer on the demo backend, as the program routes
// it: the form, the code the backend mailed, the user data, past the payment
// setup, and on to the dashboard with the backend's devices.
class NewcomerWalkTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // A skip in the base class returns only from its own set-up, so it has to be asked about here
    // before the backend is used.
    if (IsSkipped()) return;
    fake::installPaymentRoutes(*backend);
    fake::installSubscriptionRoutes(*backend);
    fake::installProviderRoutes(*backend);
    fake::installDeviceConfigRoutes(*backend);
    runSync(AppTranslations::load("en"));
  }
  // Takes the displayed name, whereas the click helper below takes a translation key; callers of
  // this one translate first.
  Gtk::Entry* entry(const std::string& name) { return uitest::findEntry(root(), name); }
  bool click(const char* key) { return uitest::clickButton(root(), AppTranslations::t(key)); }
};

TEST_F(NewcomerWalkTest, ANewAccountReachesTheDashboard) {
  nav().replaceAll(std::make_unique<CreateAccountPage>(""));
  uitest::pump();
  for (auto [key, text] : {std::pair{"CreateAccount.email", kNewEmail}, std::pair{"CreateAccount.password", kPassword},
                           std::pair{"CreateAccount.confirmPassword", kPassword}}) {
    auto* field = entry(AppTranslations::t(key));
    ASSERT_NE(field, nullptr) << key;
    uitest::typeInto(*field, text);
  }
  auto* terms =
      dynamic_cast<Gtk::CheckButton*>(uitest::find(root(), AppTranslations::t("CreateAccount.iAccept") + " " +
                                                               AppTranslations::t("CreateAccount.termsAndConditions")));
  ASSERT_NE(terms, nullptr);
  terms->set_active(true);
  uitest::pump();
  ASSERT_TRUE(click("CreateAccount.createAccount"));
  Gtk::Entry* code = nullptr;
  // The condition also stores the entry it finds. If the wait runs out the pointer stays null, and
  // the check after it ends the test.
  runUntil([&] { return (code = entry(AppTranslations::t("CreateAccount.activationCode"))) != nullptr; });
  ASSERT_NE(code, nullptr);
  auto sent = fake::activationCodeFor(*backend, kNewEmail);
  ASSERT_TRUE(sent);
  // The whole code goes in at once. Its sixth digit sends it, so the confirm button is not pressed
  // on this walk.
  uitest::typeInto(*code, *sent);
  runUntil([&] { return isTop<UserDataEntryPage>(); });
  ASSERT_TRUE(isTop<UserDataEntryPage>());

  // The page can be on top before its form is built, so the first entry is awaited before the loop
  // below uses the fields without checking them.
  ASSERT_TRUE(uitest::runUntil([&] { return entry(AppTranslations::t("UserData.firstName")) != nullptr; }));
  for (auto [key, text] : {std::pair{"UserData.firstName", "Nowa"}, std::pair{"UserData.lastName", "Osoba"},
                           std::pair{"UserData.address", "Długa 1"}, std::pair{"UserData.city", "Gdańsk"},
                           std::pair{"UserData.postalCode", "80-001"}})
    entry(AppTranslations::t(key))->set_text(text);
  ASSERT_TRUE(click("UserData.continue"));
  runUntil([&] { return isTop<PaymentSetupPage>(); });
  ASSERT_TRUE(isTop<PaymentSetupPage>());

  ASSERT_TRUE(click("Payment.skip"));
  runUntil([&] { return isTop<DashboardPage>(); });
  ASSERT_TRUE(isTop<DashboardPage>()) << "stuck on a page: " << (isTop<LoadingPage>() ? "loading" : "other");
  // Compared with the backend's own list, so the expected number follows the demo data.
  EXPECT_EQ(top<DashboardPage>()->devices.size(), backend->state().devices.size());
}

// The page follows the window down to 500 px: the back arrow, the fields and
// the button are whole inside the window.
TEST_F(CreateAccountPageTest, ThePageHoldsAt500) {
  open("");
  // The list runs from the back arrow to the create button; the check covers these four widgets by
  // name.
  EXPECT_TRUE(uitest::holdsAt500(
      win_->window, root(),
      {AppTranslations::t("CreateAccount.back"), AppTranslations::t("CreateAccount.email"),
       AppTranslations::t("CreateAccount.confirmPassword"), AppTranslations::t("CreateAccount.createAccount")}));
}

}  // namespace
}  // namespace sv
