// The sign-in page against the in-process fake backend, with the fake clock
// driving the pauses between attempts.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "app/app_router.hpp"
#include "pages/create_account_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/login_page.hpp"
#include "pages/reset_password_page.hpp"
#include "pages/server_down_page.hpp"
#include "pages/user_data_entry_page.hpp"
#include "platform/log.hpp"
#include "platform/ui/navigator.hpp"
#include "services/keyring_session.hpp"
#include "support/demo_account.hpp"
#include "support/fake_clock_run.hpp"
#include "translations/translation.hpp"
#include "ui/auth_page_session.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/templates/footer.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;

constexpr const char* kEmail = test::kDemoEmail;
constexpr const char* kPassword = test::kDemoPassword;
using test::kDemoCredential;
// The maker's logo is 470 by 100.
constexpr double kMakerLogoAspect = 100.0 / 470.0;
constexpr const char* kLoginPath = "/login/user/linux";

// Both helpers and tests look widgets up again by their translated text on each use instead of
// keeping pointers, because a change of page or an error brings other widgets. The finders see
// what the top page shows now and give null for a missing text, so a pointer kept from before a
// navigation must not be used after it.
class LoginPageTest : public test::AuthPageSession {
 protected:
  // The test window's own size; the page shows through the navigator alone.
  LoginPageTest() : AuthPageSession(800, 600, false) {}

  void installRoutes() override {
    fake::loadDemoState(backend->state());
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
  }

  // Opens the page and lets its connection check finish.
  void open(bool afterRegistration = false, std::optional<std::string> email = std::nullopt) {
    // The count is taken before the page is made, since some tests open the page more than once
    // against one backend. With one check already in the log the wait below is for the second; a
    // wait for "at least one" would end before the new page had asked.
    const std::size_t checks = backend->count("GET", "/version");
    nav_->replaceAll(std::make_unique<LoginPage>(afterRegistration, std::move(email)));
    uitest::pump();
    ASSERT_TRUE(stepUntil([&] { return backend->count("GET", "/version") == checks + 1; }));
    // The count speaks of the request, not of its reply. Settling the main context lets the page
    // deal with the answer before the test touches its fields.
    test::settleMainContext(20);
  }

  LoginPageState* state() const { return topState<LoginPageState>(); }
  Gtk::Entry* emailField() { return uitest::findEntry(root(), AppTranslations::t("loginPage.email")); }
  Gtk::Entry* passwordField() { return uitest::findEntry(root(), AppTranslations::t("General.password")); }
  Gtk::Button* loginButton() { return uitest::findButton(root(), AppTranslations::t("loginPage.login")); }

  // The fields are emptied first because the page may have been opened with an e-mail or filled
  // before. The closing pump lets the login button follow the new text before it is pressed.
  void fillIn(const std::string& email, const std::string& password) {
    auto* e = emailField();
    auto* p = passwordField();
    ASSERT_TRUE(e && p);
    e->set_text("");
    p->set_text("");
    uitest::typeInto(*e, email);
    uitest::typeInto(*p, password);
    uitest::pump();
  }
  // A disabled button fails the test here. Without this check the click would have no effect and
  // the test would fail later, in a wait that says nothing of the cause.
  void pressLogin() {
    uitest::pump();
    auto* b = loginButton();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->get_sensitive());
    uitest::click(*b);
  }
  // Counts since the log was last cleared, or since the backend was made. Tests that do not clear
  // it compare with a number taken beforehand.
  std::size_t loginRequests() const { return backend->count("POST", kLoginPath); }

  // The number is that of the attempt about to start, not of the one that failed: retry(2) is
  // shown when one request has been made, retry(3) when two have.
  static std::string retry(int n) {
    return AppTranslations::t("loginPage.connectionFailed") + " (" + std::to_string(n) + "/3)...";
  }
};

// A refusal may come as a readable reply that says no or as status 500. Both must end the sign-in
// after one request, unlike a reply that cannot be read, which is tried again.
TEST_F(LoginPageTest, ARefusalShowsInvalidCredentialsAtOnceWithoutRetry) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"success false",
       [&] {
         backend->on("POST", kLoginPath, [](const RecordedRequest&) {
           return Reply::json(nlohmann::json{{"success", false}});
         });
       }},
      {"status 500", [&] { backend->fault("POST", kLoginPath, Fault::withStatus(500)); }},
  };
  const std::string invalid = AppTranslations::t("loginPage.invalidCrudentials");
  const std::string forgot = AppTranslations::t("loginPage.forgotPassword");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearLog();
    // Runs after the log is cleared and before the page opens, so the single login request counted
    // below belongs to this case and meets the arranged answer.
    c.arrange();
    open();
    EXPECT_EQ(uitest::find(root(), forgot), nullptr) << "no forgot-password link before an error";
    fillIn(kEmail, kPassword);
    pressLogin();
    // No fake time passes: the refusal is shown without the service's pause.
    ASSERT_TRUE(uitest::runUntil([&] { return shows(invalid); }));
    EXPECT_EQ(loginRequests(), 1u);
    ASSERT_NE(state(), nullptr);
    EXPECT_FALSE(state()->isLoading());
    EXPECT_FALSE(state()->activeLoginMethod().has_value());
    EXPECT_TRUE(loginButton()->get_sensitive()) << "login is possible again";
    EXPECT_NE(uitest::findButton(root(), forgot), nullptr);
    // A screen reader says the refusal when it appears and with the field.
    EXPECT_NE(uitest::find(root(), invalid, Atk::ROLE_NOTIFICATION), nullptr);
    EXPECT_EQ(std::string(passwordField()->get_accessible()->get_description()), invalid);

    // Moves ten fake seconds on and then lets the main loop work. A retry left waiting within that
    // time would go out here and raise the count to 2.
    clock_->advance(10'000);
    test::settleMainContext(20);
    EXPECT_EQ(loginRequests(), 1u) << "a refusal is never retried";
    EXPECT_NE(top<LoginPage>(), nullptr);
    backend->clearFaults();
  }
}

TEST_F(LoginPageTest, UnreadableRepliesCountToThreeAndTheNextPressStartsAfresh) {
  backend->fault("POST", kLoginPath, Fault::malformedBody());
  open();
  fillIn(kEmail, kPassword);
  const std::string final = AppTranslations::t("loginPage.connectionFailedFinal");
  // A key without a translation comes back in brackets. This guard makes sure that the waits below
  // look for a real message and not for the name of a missing one.
  ASSERT_NE(final, "[loginPage.connectionFailedFinal]");

  // The second press shows that the count of attempts does not carry over. The first press takes
  // the requests from 0 to 3; the second starts with before at 3 and must again pass through 4 and
  // 5 to 6, with the same two messages on the way.
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    const std::size_t before = loginRequests();
    pressLogin();
    // Here stepUntil is needed, not runUntil, because the pause between attempts passes on the
    // fake clock. The message comes up at the start of the pause, so one request has been made by
    // then and the second has not.
    ASSERT_TRUE(stepUntil([&] { return shows(retry(2)); }));
    EXPECT_EQ(loginRequests(), before + 1);
    EXPECT_TRUE(state()->isLoading());
    EXPECT_FALSE(loginButton()->get_sensitive()) << "the lock is held between attempts";
    ASSERT_TRUE(stepUntil([&] { return shows(retry(3)); }));
    EXPECT_EQ(loginRequests(), before + 2);
    ASSERT_TRUE(stepUntil([&] { return shows(final); }));
    EXPECT_EQ(loginRequests(), before + 3);
    // Both the loading flag and the holder of the lock must be cleared after the last attempt. If
    // either stayed set, the second round could not press the button.
    EXPECT_FALSE(state()->isLoading());
    EXPECT_FALSE(state()->activeLoginMethod().has_value());
    EXPECT_TRUE(loginButton()->get_sensitive());
  }
  EXPECT_NE(top<LoginPage>(), nullptr);
}

TEST_F(LoginPageTest, ARefusedConnectionOnLoginLeadsToTheServerDownPage) {
  open();
  fillIn(kEmail, kPassword);
  // The page is opened first because open() waits for a version request that the backend has to
  // count. From here on the pointer is empty, so loginRequests() and the other helpers that read
  // the backend must not be called.
  backend.reset();  // nothing listens on the configured port any more
  pressLogin();
  ASSERT_TRUE(stepUntil([&] { return top<ServerDownPage>() != nullptr; }));
  // A depth of 1 shows that the server-down page took the place of the sign-in page and was not
  // laid over it.
  EXPECT_EQ(nav_->depth(), 1u);
}

// The three parts share one backend and their order matters: the last one destroys it, so a part
// that sets faults or calls open() has to come before. What decides is whether the server
// answered, and even a 503 or an unreadable body is an answer.
TEST_F(LoginPageTest, TheVersionCheckOnOpening) {
  {
    SCOPED_TRACE("503 keeps the page");
    backend->fault("GET", "/version", Fault::withStatus(503));
    // The capture is made before the page opens, so that a message logged during the check itself
    // is heard too.
    LogCapture log;
    open();
    clock_->advance(5'000);
    test::settleMainContext(20);
    EXPECT_NE(top<LoginPage>(), nullptr);
    EXPECT_FALSE(log.contains("🚨 Error fetching devices: "));
  }
  {
    SCOPED_TRACE("an unreadable reply keeps the page and is logged");
    backend->clearFaults();
    backend->fault("GET", "/version", Fault::malformedBody());
    LogCapture log;
    open();
    // Waits instead of checking at once, because open() returns after the request was counted and
    // the reply may still be on its way to the page.
    EXPECT_TRUE(uitest::waitUntil("the failure logged", [&] { return log.contains("🚨 Error fetching devices: "); }));
    EXPECT_NE(top<LoginPage>(), nullptr);
    EXPECT_FALSE(shows("Failed to fetch version"));
  }
  {
    SCOPED_TRACE("a refused connection leads to the server-down page");
    backend.reset();
    // The page is placed directly, as open() would read the backend that is gone and wait for a
    // request nobody can record.
    nav_->replaceAll(std::make_unique<LoginPage>());
    ASSERT_TRUE(stepUntil([&] { return top<ServerDownPage>() != nullptr; }));
  }
}

// The flag given to the page decides where a good login leads: to the user data page after a
// registration, otherwise to the loading page. The e-mail is typed with two blanks before it and
// one after, and must arrive without them in the request, in the store and on the next page.
TEST_F(LoginPageTest, ASuccessfulLoginStoresTheTrimmedEmailAndLeavesThePage) {
  struct Case {
    bool afterRegistration;
    bool toUserData;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterRegistration ? "after registration" : "plain");
    // Both the store and the log are emptied for each case. Otherwise the e-mail and session left
    // by the first would satisfy the checks of the second, and its request count would be 2.
    clearStore();
    backend->clearLog();
    open(c.afterRegistration);
    fillIn(std::string("  ") + kEmail + " ", kPassword);
    pressLogin();
    ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() == nullptr; }));
    if (c.toUserData) {
      auto* page = top<UserDataEntryPage>();
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->email, kEmail);
    } else {
      EXPECT_NE(top<LoadingPage>(), nullptr);
    }
    EXPECT_EQ(backend->last("POST", kLoginPath)->header("Authorization"), kDemoCredential)
        << "the e-mail is sent trimmed";
    EXPECT_EQ(loginRequests(), 1u);
    // The e-mail is stored after the page has gone.
    EXPECT_TRUE(uitest::waitUntil("the e-mail stored", [&] { return stored("email") == kEmail; }));
    EXPECT_TRUE(stored("Session").has_value());
  }
}

TEST_F(LoginPageTest, EveryTabStopShowsItsFocus) {
  open();
  // This fixture does not show its window by itself. Keyboard focus is walked through the real
  // window here, so it has to be shown and mapped first.
  win_->window.show();
  ASSERT_TRUE(uitest::waitUntil("the window is shown", [&] { return win_->window.get_mapped(); }));
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(win_->window));
}

// One page is carried through the whole test and each part builds on what the one before left in
// the fields, so the parts cannot be reordered freely. The request count stays at 0 until the last
// sign-in, which is why it can be compared with 1 there.
TEST_F(LoginPageTest, FieldsKeysAndLinks) {
  open(false, std::string(" ala@example.com "));
  auto* email = emailField();
  auto* password = passwordField();
  ASSERT_TRUE(email && password);
  EXPECT_EQ(email->get_text(), " ala@example.com ") << "the given e-mail fills the field";
  EXPECT_EQ(email->get_input_purpose(), Gtk::INPUT_PURPOSE_EMAIL);
  EXPECT_EQ(password->get_input_purpose(), Gtk::INPUT_PURPOSE_PASSWORD);
  EXPECT_FALSE(password->get_visibility());
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  // The labels stand above the fields; a placeholder would only repeat them.
  EXPECT_EQ(email->get_placeholder_text(), "");
  EXPECT_EQ(password->get_placeholder_text(), "");

  // Empty password: disabled, and Enter sends nothing.
  EXPECT_FALSE(loginButton()->get_sensitive());
  // Activating the entry does what Enter does and goes round the button. The empty password must
  // therefore be caught by the handler too, not just by the disabled button.
  password->activate();
  test::settleMainContext(20);
  EXPECT_EQ(loginRequests(), 0u);
  // One blank is a password.
  uitest::typeInto(*password, " ");
  uitest::pump();
  EXPECT_TRUE(loginButton()->get_sensitive());

  // The links pass the e-mail as typed.
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("loginPage.createAccount")));
  uitest::pump();
  ASSERT_NE(top<CreateAccountPage>(), nullptr);
  EXPECT_EQ(top<CreateAccountPage>()->email, " ala@example.com ");
  // Going back uncovers the same sign-in page, with its e-mail and the blank password still in
  // place. The check further down that login is possible again relies on both.
  nav_->pop();
  uitest::pump();

  // Enter in the e-mail field trims it and does nothing else.
  emailField()->activate();
  uitest::pump();
  EXPECT_EQ(emailField()->get_text(), "ala@example.com");
  EXPECT_EQ(loginRequests(), 0u);

  // While an outside sign-in holds the lock, nothing else starts.
  LoginPageState* s = state();
  ASSERT_NE(s, nullptr);
  // The lock has one holder, kept as the active login method. While the outside sign-in has it, a
  // second request for it is turned down and the button, the link and Enter in the password field
  // all stay without effect.
  ASSERT_TRUE(s->_tryAcquire(LoginPageState::LoginMethod::oauthPopup));
  EXPECT_FALSE(s->_tryAcquire(LoginPageState::LoginMethod::password));
  uitest::pump();
  EXPECT_FALSE(loginButton()->get_sensitive());
  EXPECT_FALSE(uitest::findButton(root(), AppTranslations::t("loginPage.createAccount"))->get_sensitive());
  passwordField()->activate();
  test::settleMainContext(20);
  EXPECT_EQ(loginRequests(), 0u);
  // A release that names another method changes nothing. Otherwise a password attempt that was
  // turned down could free the lock while the outside sign-in is still running.
  s->_release(LoginPageState::LoginMethod::password);
  EXPECT_TRUE(s->activeLoginMethod().has_value()) << "only the holder releases";
  s->_release(LoginPageState::LoginMethod::oauthPopup);
  uitest::pump();
  EXPECT_TRUE(loginButton()->get_sensitive());

  // After an error the forgot-password link opens the reset page.
  backend->on("POST", kLoginPath, [](const RecordedRequest&) {
    return Reply::json(nlohmann::json{{"success", false}});
  });
  // The leading blank is put back on purpose. Signing in from the password field leaves the e-mail
  // field as it was, so the reset page must receive the text with its blank.
  emailField()->set_text(" ala@example.com");
  passwordField()->activate();  // Enter with both fields filled signs in
  ASSERT_TRUE(uitest::runUntil([&] { return shows(AppTranslations::t("loginPage.invalidCrudentials")); }));
  EXPECT_EQ(loginRequests(), 1u);
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("loginPage.forgotPassword")));
  uitest::pump();
  ASSERT_NE(top<ResetPasswordPage>(), nullptr);
  EXPECT_EQ(top<ResetPasswordPage>()->email, " ala@example.com");
}

TEST_F(LoginPageTest, AnOutsideSignInOpensTheUserDataPageOnlyForANewAccount) {
  for (bool isNew : {true, false}) {
    SCOPED_TRACE(isNew ? "new account" : "known account");
    // Without this the e-mail stored in the first round would still be there in the second and the
    // check would prove nothing.
    clearStore();
    open();
    LoginPageState* s = state();
    ASSERT_NE(s, nullptr);
    // Calls the last step of an outside sign-in directly, so no provider is needed. The task is
    // spawned on the page's own state, as it would be when the page starts it.
    s->spawn(s->_completeExternalLogin(kEmail, isNew));
    ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() == nullptr; }));
    // Read once without waiting, unlike after a password login: here the store is written first
    // and the page changes afterwards.
    EXPECT_EQ(stored("email"), std::optional<std::string>(kEmail)) << "stored before the page changes";
    if (isNew) {
      ASSERT_NE(top<UserDataEntryPage>(), nullptr);
      EXPECT_EQ(top<UserDataEntryPage>()->email, kEmail);
    } else {
      EXPECT_NE(top<LoadingPage>(), nullptr);
    }
  }
}

// The page in a shown window of the program's default size.
class LoginPageWindowTest : public test::AuthPageSession {
 protected:
  LoginPageWindowTest() : AuthPageSession(1280, 720, true) {}
  void installRoutes() override {
    fake::loadDemoState(backend->state());
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
  }
  void open() {
    nav_->replaceAll(std::make_unique<LoginPage>());
    // Waits for the footer to be mapped, not just for the page to exist, because the tests below
    // measure widgets and move the focus, which needs them on screen.
    ASSERT_TRUE(uitest::runUntil([&] { return top<LoginPage>() && footer() && footer()->get_mapped(); }));
  }
  // Signs in with a wrong password and waits for the refusal.
  void signInRefused() {
    // Relies on a freshly opened page, as it types without emptying the fields. The tests that use
    // it first make the login route answer with success false, so the refusal does not depend on
    // the demo account.
    auto* email = uitest::findEntry(root(), AppTranslations::t("loginPage.email"));
    auto* password = uitest::findEntry(root(), AppTranslations::t("General.password"));
    ASSERT_TRUE(email && password);
    uitest::typeInto(*email, "ala@example.com");
    uitest::typeInto(*password, "wrong");
    password->activate();
    ASSERT_TRUE(uitest::runUntil([&] { return shows(AppTranslations::t("loginPage.invalidCrudentials")); }));
  }
  Gtk::Widget* footer() {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_style_context()->has_class("sv-footer")) return w;
    return nullptr;
  }
  // Where the widget lies, from its top to its bottom, in the coordinates
  // of `area`.
  static std::pair<int, int> span(Gtk::Widget& w, Gtk::Widget& area) {
    // The widget's own corner (0, 0) is carried over into the area's coordinates. A widget 40 high
    // that starts at 680 gives 680 and 720. Both must belong to the same window.
    int x = 0, y = 0;
    w.translate_coordinates(area, 0, 0, x, y);
    return {y, y + w.get_allocated_height()};
  }
};

TEST_F(LoginPageWindowTest, AtTheDefaultSizeBothMakerLogosShowWhole) {
  open();
  Gtk::Widget& window = win_->window;
  // The footer's logo, and the one that ends the form above it.
  auto logos = uitest::findAll(root(), makerSiteLinkName());
  Gtk::Widget* footerLogo = nullptr;
  Gtk::Widget* formLogo = nullptr;
  // The condition chooses which pointer is assigned: a logo inside the footer goes to one, a logo
  // elsewhere to the other. If either place had none, its pointer would stay null and the next
  // line would stop the test.
  for (Gtk::Widget* logo : logos) (logo->is_ancestor(*footer()) ? footerLogo : formLogo) = logo;
  ASSERT_TRUE(footerLogo && formLogo);
  auto* footerImage = dynamic_cast<Gtk::Image*>(dynamic_cast<Gtk::Button*>(footerLogo)->get_image());
  ASSERT_TRUE(footerImage && footerImage->get_pixbuf());

  // Laid out in the whole window, the form's logo at its full height.
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(formLogo->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_NE(scroller, nullptr);
  // The height follows from the width the logo was given: at 235 wide it must be 50 high, at 470
  // wide 100.
  const int formLogoHeight = int(std::lround(kMakerLogoAspect * formLogo->get_allocated_width()));
  // Sizes settle over several turns of the main loop. A GTK widget that has not been laid out yet
  // reports a height of 1, hence the test for more than 1.
  ASSERT_TRUE(uitest::runUntil([&] {
    return window.get_allocated_height() == 720 && footerImage->get_allocated_height() > 1 &&
           formLogo->get_allocated_height() >= formLogoHeight;
  })) << "form logo "
      << formLogo->get_allocated_height();

  // The footer lies whole inside the window, its logo at full height.
  auto [footerTop, footerBottom] = span(*footer(), window);
  EXPECT_LE(footerBottom, 720);
  EXPECT_GE(footerImage->get_allocated_height(), footerImage->get_pixbuf()->get_height());
  auto [imageTop, imageBottom] = span(*footerImage, window);
  EXPECT_GE(imageTop, footerTop);
  EXPECT_LE(imageBottom, footerBottom);

  // The form scrolls in the space above the footer and, unscrolled, shows
  // its logo whole.
  auto [scrollerTop, scrollerBottom] = span(*scroller, window);
  // Equality, not just an upper limit: the form may neither run under the footer nor leave a gap
  // above it.
  EXPECT_EQ(scrollerBottom, footerTop);
  // Measured against the scroller and not the window, so a logo that could be reached by scrolling
  // alone would end below the scroller's height and fail.
  auto [logoTop, logoBottom] = span(*formLogo, *scroller);
  EXPECT_GE(logoTop, 0);
  EXPECT_LE(logoBottom, scroller->get_allocated_height());
}

TEST_F(LoginPageWindowTest, HiddenPasswordCharactersAreDotsAsTallAsALetter) {
  open();
  auto* password = uitest::findEntry(root(), AppTranslations::t("General.password"));
  ASSERT_NE(password, nullptr);
  uitest::typeInto(*password, "abc");
  Pango::Rectangle dotsInk, dotsLogical;
  // The layout of an entry with hidden text holds the characters drawn in place of the password.
  // The ink rectangle is their visible part, without the empty space the font leaves around them.
  password->get_layout()->get_pixel_extents(dotsInk, dotsLogical);
  Pango::Rectangle letterInk, letterLogical;
  password->create_pango_layout("x")->get_pixel_extents(letterInk, letterLogical);
  // With very few pixels, rounding would decide the comparison below, so a tiny letter stops the
  // test.
  ASSERT_GT(letterInk.get_height(), 3);
  // Three dots, each at least three quarters as tall as the font's "x".
  EXPECT_GE(dotsInk.get_height() * 4, letterInk.get_height() * 3);
  // Multiplied out to stay in whole pixels. For an "x" 8 wide, three dots at three quarters need
  // 18 pixels, and 18 * 4 equals 3 * 8 * 3.
  EXPECT_GE(dotsInk.get_width() * 4, 3 * letterInk.get_width() * 3);
}

TEST_F(LoginPageWindowTest, TheResetPageStartsInItsEmailField) {
  backend->on("POST", kLoginPath, [](const RecordedRequest&) {
    return Reply::json(nlohmann::json{{"success", false}});
  });
  open();
  // A failed ASSERT inside the helper returns from the helper alone. The wrapper ends this test as
  // well, before it looks for a link that appears after a refusal.
  ASSERT_NO_FATAL_FAILURE(signInRefused());
  auto* forgot = button("loginPage.forgotPassword");
  ASSERT_NE(forgot, nullptr);
  // Puts the focus on the link first, so the focus found later in the reset field must have been
  // moved there by the new page.
  forgot->grab_focus();
  uitest::click(*forgot);

  Gtk::Entry* resetEmail = nullptr;
  EXPECT_TRUE(uitest::runUntil([&] {
    // Looked up again on each turn, because the field does not exist until the reset page is on
    // top.
    resetEmail =
        top<ResetPasswordPage>() ? uitest::findEntry(root(), AppTranslations::t("PasswordReset.email")) : nullptr;
    return resetEmail && resetEmail->is_focus();
  })) << "the reset page's e-mail field has the focus";
  ASSERT_NE(resetEmail, nullptr);
  EXPECT_EQ(resetEmail->get_text(), "ala@example.com");
  // The position counts characters, as the size of this string type does: 15 for the address used
  // here.
  EXPECT_EQ(resetEmail->get_position(), int(resetEmail->get_text().size())) << "the cursor follows the address";
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

// Read in Polish, the way in: the sign-in page with its refusal, the reset
// page and the account creation speak no icon name, widget id or English.
TEST_F(LoginPageWindowTest, InPolishTheWayInSpeaksNoIconNameIdOrEnglish) {
  backend->on("POST", kLoginPath, [](const RecordedRequest&) {
    return Reply::json(nlohmann::json{{"success", false}});
  });
  // Loaded before the page is built, so the page takes its texts in Polish. The helpers find
  // fields and links through the same translations and go on working.
  runSync(AppTranslations::load("pl"));
  open();
  EXPECT_TRUE(uitest::speaksOnlyPolish(win_->window, "the sign-in page"));
  ASSERT_NO_FATAL_FAILURE(signInRefused());
  EXPECT_TRUE(uitest::speaksOnlyPolish(win_->window, "the refused sign-in"));
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("loginPage.forgotPassword")));
  ASSERT_TRUE(uitest::runUntil([&] { return top<ResetPasswordPage>() != nullptr; }));
  EXPECT_TRUE(uitest::speaksOnlyPolish(win_->window, "the reset page"));
  nav_->replaceAll(std::make_unique<CreateAccountPage>("ala@example.com"));
  ASSERT_TRUE(
      uitest::runUntil([&] { return top<CreateAccountPage>() != nullptr && footer() && footer()->get_mapped(); }));
  EXPECT_TRUE(uitest::speaksOnlyPolish(win_->window, "the account creation"));
}

// The page follows the window down to 500 px: its fields, its button and the
// way to a new account are whole inside the window.
TEST_F(LoginPageWindowTest, ThePageHoldsAt500) {
  // The names in the list are matched against what the page shows, so it has to be open and laid
  // out before the window is narrowed.
  open();
  EXPECT_TRUE(uitest::holdsAt500(win_->window, root(),
                                 {AppTranslations::t("loginPage.email"), AppTranslations::t("loginPage.login"),
                                  AppTranslations::t("loginPage.createAccount")}));
}

}  // namespace
}  // namespace sv
