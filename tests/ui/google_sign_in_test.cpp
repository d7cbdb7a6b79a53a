// The sign-in with Google on the sign-in page, against the fake backend,
// with the fake clock driving the pauses and a launcher that records what
// the browser would have opened.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/create_account_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/login_page.hpp"
#include "pages/user_data_entry_page.hpp"
#include "platform/ui/dialog_host.hpp"
#include "services/google_auth.hpp"
#include "support/demo_account.hpp"
#include "ui/auth_page_session.hpp"
#include "ui/blank_page.hpp"
#include "ui/recording_launcher.hpp"
#include "widgets/google_login_button.hpp"
#include "widgets/microsoft_sign_in_button.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using nlohmann::json;
using nlohmann::ordered_json;

// Takes the sign-in from the button press through the start request, the opened browser address,
// the pasted code and the polls to a stored session or a message on the sign-in page. Tests queue
// replies or faults in the fake backend before the step that uses them; with no poll reply queued,
// the fake's own answer completes the sign-in. Time moves on a fake clock, so intervals and expiry
// are reached by stepping and not by sleeping. Polling starts with the pasted code, and the page's
// lock is held while the flow runs.
constexpr const char* kStartPath = "/auth/google/start";
constexpr const char* kPollPath = "/auth/google/poll";
const std::vector<std::string> kSessionKeys = {"Session",  "access_token", "refresh_token", "access_expiration_time",
                                               "username", "email"};

// An ordered parse keeps the keys as they stand in the body, where the plain json type would sort
// them by name. Comparing with a list therefore checks the order as well as missing and extra
// keys.
std::vector<std::string> keysOf(const std::string& body) {
  std::vector<std::string> keys;
  const ordered_json parsed = ordered_json::parse(body);
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  return keys;
}

// The helpers cut a flow into steps that build on each other: open() shows the button,
// startToCode() presses it and waits for the code field, paste() sends the code on its way.
// Provider state, log, store and launcher live as long as the fixture, so a test that loops over
// cases resets what an earlier case would otherwise leave in its way.
class GoogleSignInTest : public test::AuthPageSession {
 protected:
  GoogleSignInTest() : AuthPageSession(800, 700, false) {}

  void installRoutes() override {
    fake::loadDemoState(backend->state());
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
    fake::installProviderRoutes(*backend);
    // The page offers the button only when the provider's config says it is enabled, so without
    // this open() would wait in vain.
    provider().enabled.insert("google");
  }

  fake::ProviderState& provider() { return backend->state().provider; }
  const std::string& code() { return provider().completionCode; }

  // Opens the sign-in page and waits for the Google button.
  void open() {
    nav_->replaceAll(std::make_unique<LoginPage>());
    ASSERT_TRUE(stepUntil([&] { return googleButton() != nullptr; }));
  }
  LoginPageState* page() const { return topState<LoginPageState>(); }
  Gtk::Button* googleButton() { return uitest::findById<Gtk::Button>(root(), "google-login"); }
  Gtk::Entry* codeField() { return uitest::findById<Gtk::Entry>(root(), "google-completion-code"); }
  // True before a flow starts as well as after it ends, so a wait on it has to follow the press or
  // the paste. The waiting text is checked as well as the button.
  bool idle() {
    uitest::pump();
    auto* b = googleButton();
    return b && b->is_sensitive() && !shows(AppTranslations::t("loginPage.googleWaiting"));
  }
  bool lockFree() { return page() && !page()->activeLoginMethod(); }

  void press() {
    auto* b = googleButton();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->is_sensitive());
    uitest::click(*b);
  }
  // Presses the button and waits for the field the code goes into.
  void startToCode() {
    press();
    ASSERT_TRUE(stepUntil([&] { return codeField() != nullptr; }));
  }
  void paste(const std::string& text) {
    Gtk::Entry* field = codeField();
    ASSERT_NE(field, nullptr);
    field->set_text(text);
    ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("loginPage.googleContinue")));
  }
  void scriptPoll(Reply reply) {
    provider().pollReplies.push_back([reply](const RecordedRequest&) { return reply; });
  }
  void scriptStart(Reply reply) {
    provider().startReplies.push_back([reply](const RecordedRequest&) { return reply; });
  }
  std::size_t polls() const { return backend->count("POST", kPollPath); }
  // Lets `ms` of fake time pass.
  void passFake(std::int64_t ms) {
    // The deadline is on the fake clock: a pause of 5000 begun at 1000 ends once the clock shows
    // 6000 or more.
    const std::int64_t until = clock_->monotonicMs() + ms;
    ASSERT_TRUE(stepUntil([&] { return clock_->monotonicMs() >= until; }));
  }
  // The flow ended with this message under an idle button and the page's
  // lock free again.
  void expectEndedWith(const char* key) {
    ASSERT_TRUE(stepUntil([&] { return idle(); }));
    EXPECT_TRUE(shows(AppTranslations::t(key))) << key;
    EXPECT_TRUE(lockFree());
    EXPECT_EQ(top<LoginPage>() != nullptr, true);
  }
  bool nothingStored() {
    for (const auto& key : kSessionKeys)
      if (stored(key)) return false;
    return true;
  }

  // The browser takes nothing while set.
  bool declines = false;
  uitest::RecordingLauncher launcher{[this](const std::string&) { return !declines; }};
};

TEST_F(GoogleSignInTest, ASignInStoresTheSessionAndLeavesThePage) {
  // The second address is written as UTF-8 bytes. Its a is spelled \x61 because a plain a straight
  // after \xBC would be read as one more hex digit of that escape.
  struct Case {
    const char* name;
    std::string email;
    bool newUser;
  } cases[] = {
      {"known account", test::kDemoEmail, false},
      {"new account with a non-ASCII address", "zo\xC5\xBC\x61@example.com", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearStore();
    backend->clearLog();
    launcher.launched.clear();
    provider().email = c.email;
    provider().newUser = c.newUser;
    open();
    EXPECT_EQ(backend->count("GET", "/auth/google/config"), 1u);
    // Spoken by what they show, not by their ids.
    ASSERT_NE(googleButton(), nullptr);
    EXPECT_EQ(uitest::accessibleName(*googleButton()), AppTranslations::t("loginPage.googleSignIn"));
    startToCode();
    EXPECT_EQ(uitest::accessibleName(*codeField()), AppTranslations::t("loginPage.googleCodeLabel"));

    auto start = backend->last("POST", kStartPath);
    ASSERT_TRUE(start);
    EXPECT_EQ(keysOf(start->body),
              (std::vector<std::string>{"code_challenge", "session_service", "locale", "link_account"}));
    EXPECT_EQ(start->json()["locale"], "en");
    // The last flow is the one this press started. Its id must come back as the state of the
    // opened address, which ties the browser's page to this flow.
    const std::string flowId = provider().flows.back().flowId;
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(launcher.launched[0],
              "https://accounts.google.com/o/oauth2/v2/auth?client_id=sonvera-demo&response_type=code&state=" + flowId);
    EXPECT_EQ(launcher.modes[0], LaunchMode::externalApplication);
    EXPECT_EQ(page()->activeLoginMethod(), LoginPageState::LoginMethod::oauthPopup);

    passFake(5000);
    EXPECT_EQ(polls(), 0u) << "nothing is polled before a code is pasted";

    // One pending answer forces a second poll, so the checks below cover a repeated poll too. The
    // blanks around the pasted code must be gone from what is sent.
    scriptPoll(Reply::json(json{{"status", "pending"}}));
    paste("  " + code() + " ");
    ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() == nullptr; }));
    // A new account still has data to enter and gets the entry page with its address; a known one
    // goes straight to loading.
    if (c.newUser) {
      ASSERT_NE(top<UserDataEntryPage>(), nullptr);
      EXPECT_EQ(top<UserDataEntryPage>()->email, c.email);
    } else {
      EXPECT_NE(top<LoadingPage>(), nullptr);
    }

    const auto sent = backend->requestsTo("POST", kPollPath);
    ASSERT_EQ(sent.size(), 2u) << "pending, then complete";
    for (const auto& poll : sent) {
      // No session exists yet, so a poll carries no token. What ties it to the start request is
      // the verifier: its challenge must equal the one sent with the start.
      EXPECT_FALSE(poll.hasHeader("Authorization"));
      EXPECT_EQ(keysOf(poll.body),
                (std::vector<std::string>{"flow_id", "code_verifier", "completion_code", "passwordless"}));
      EXPECT_EQ(poll.json()["completion_code"], code());
      EXPECT_EQ(GoogleAuthClient::challengeFor(poll.json()["code_verifier"].get<std::string>()),
                start->json()["code_challenge"].get<std::string>());
    }

    // The backend's newest token set is the one this sign-in received. The expiry is a number in
    // the answer and is stored as decimal text.
    const json& tokens = backend->state().tokens.back();
    EXPECT_EQ(stored("Session"), tokens["session"].get<std::string>());
    EXPECT_EQ(stored("access_token"), tokens["access_token"].get<std::string>());
    EXPECT_EQ(stored("refresh_token"), tokens["refresh_token"].get<std::string>());
    EXPECT_EQ(stored("access_expiration_time"), std::to_string(tokens["access_expiration_time"].get<long long>()));
    EXPECT_EQ(stored("username"), c.email);
    EXPECT_EQ(stored("email"), c.email);
  }
}

TEST_F(GoogleSignInTest, AFailedStartOrBrowserEndsTheFlowAndFreesThePasswordLogin) {
  const std::string pageUrl = "https://accounts.google.com/o/oauth2/v2/auth";
  // Builds a start answer with one field replaced, so that field alone can be the reason for a
  // refusal. The numbers and lengths that must be refused are an interval of 1 or 11, a lifetime
  // of 0 or 601, and an id of 257 characters.
  auto answer = [&](const char* key, json value) {
    ordered_json a = {{"flow_id", "f1"}, {"authorization_url", pageUrl}, {"expires_in", 600}, {"interval", 2}};
    a[key] = std::move(value);
    return Reply::json(a);
  };
  // The launches flag tells how far the flow got. A start answer that is refused never reaches the
  // launcher, while a browser that declines or a launcher that fails has been asked once.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
    bool launches;
  } cases[] = {
      {"trailing slash", [&] { scriptStart(answer("authorization_url", pageUrl + "/")); },
       "loginPage.googleUnavailable", false},
      {"other host", [&] { scriptStart(answer("authorization_url", "https://evil.test/o/oauth2/v2/auth")); },
       "loginPage.googleUnavailable", false},
      {"user information",
       [&] { scriptStart(answer("authorization_url", "https://u@accounts.google.com/o/oauth2/v2/auth")); },
       "loginPage.googleUnavailable", false},
      {"port 8443",
       [&] { scriptStart(answer("authorization_url", "https://accounts.google.com:8443/o/oauth2/v2/auth")); },
       "loginPage.googleUnavailable", false},
      {"fragment", [&] { scriptStart(answer("authorization_url", pageUrl + "#f")); }, "loginPage.googleUnavailable",
       false},
      {"interval 1", [&] { scriptStart(answer("interval", 1)); }, "loginPage.googleUnavailable", false},
      {"interval 11", [&] { scriptStart(answer("interval", 11)); }, "loginPage.googleUnavailable", false},
      {"expires_in 0", [&] { scriptStart(answer("expires_in", 0)); }, "loginPage.googleUnavailable", false},
      {"expires_in 601", [&] { scriptStart(answer("expires_in", 601)); }, "loginPage.googleUnavailable", false},
      {"flow_id of 257", [&] { scriptStart(answer("flow_id", std::string(257, 'f'))); }, "loginPage.googleUnavailable",
       false},
      {"refused",
       [&] {
         scriptStart(Reply::json(json{{"error", {{"code", "google_login_access_denied"}}}}, 403));
       },
       "loginPage.googleCancelled", false},
      {"no connection", [&] { backend->fault("POST", kStartPath, Fault::dropped().forTimes(1)); },
       "loginPage.connectionFailedFinal", false},
      {"the browser declines", [&] { declines = true; }, "loginPage.googleBrowserFailed", true},
      {"the launcher fails", [&] { launcher.raises = true; }, "loginPage.connectionFailedFinal", true},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher.launched.clear();
    launcher.raises = false;
    declines = false;
    c.arrange();
    press();
    expectEndedWith(c.message);
    EXPECT_EQ(launcher.launched.size(), c.launches ? 1u : 0u);
    EXPECT_EQ(polls(), 0u);
    EXPECT_EQ(codeField(), nullptr);
  }
  // The password login is usable again; pressing again clears the message.
  uitest::typeInto(*uitest::findEntry(root(), AppTranslations::t("loginPage.email")), test::kDemoEmail);
  uitest::typeInto(*uitest::findEntry(root(), AppTranslations::t("General.password")), test::kDemoPassword);
  uitest::pump();
  EXPECT_TRUE(uitest::findButton(root(), AppTranslations::t("loginPage.login"))->is_sensitive());
  // The last case left the launcher failing and its message on the page. The launcher must work
  // again for the code field to appear, and the new press must take the old message away.
  launcher.raises = false;
  declines = false;
  startToCode();
  EXPECT_FALSE(shows(AppTranslations::t("loginPage.connectionFailedFinal")));
  EXPECT_FALSE(uitest::findButton(root(), AppTranslations::t("loginPage.login"))->is_sensitive())
      << "the password login waits while the provider flow runs";
}

TEST_F(GoogleSignInTest, AnOlderBackendGetsALegacyFlow) {
  open();
  // A 400 with the code "invalid" makes the client start again without link_account. Only one
  // reply is queued, so the second start gets the fake's normal answer, and the flow stays legacy:
  // its polls leave out passwordless.
  scriptStart(Reply::json(json{{"error", {{"code", "invalid"}}}}, 400));
  startToCode();
  auto starts = backend->requestsTo("POST", kStartPath);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(keysOf(starts[1].body), (std::vector<std::string>{"code_challenge", "session_service", "locale"}));

  scriptPoll(Reply::json(json{{"status", "pending"}}));
  // An older backend never says "passwordless"; an answer that does is not
  // one of its answers.
  scriptPoll(Reply::json(json{{"status", "registration_required"},
                              {"email", "a@b.co"},
                              {"passwordless", true},
                              {"requires_email_verification", false}}));
  paste(code());
  expectEndedWith("loginPage.googleUnavailable");
  const auto sent = backend->requestsTo("POST", kPollPath);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& poll : sent)
    EXPECT_EQ(keysOf(poll.body), (std::vector<std::string>{"flow_id", "code_verifier", "completion_code"}));
  EXPECT_EQ(backend->count("POST", kStartPath), 2u);
  EXPECT_TRUE(nothingStored());
}

TEST_F(GoogleSignInTest, PollAnswersEndRepeatOrGoOnAsTheySay) {
  // Makes a valid pending answer of exactly the given size by inserting filler before the closing
  // quote and brace. The frame is 27 bytes, so 32768 takes 32741 fillers; a size below 27 would
  // wrap the unsigned difference.
  auto padded = [](std::size_t size) {
    std::string body = "{\"status\":\"pending\",\"p\":\"\"}";
    body.insert(body.size() - 2, size - body.size(), 'x');
    return Reply::bytes(body, "application/json");
  };
  // The poll count includes failed attempts. Two dropped connections and the poll that succeeds
  // make 3, and three dropped ones end the flow at 3. The answer of 32768 bytes is accepted as
  // pending, so a second poll completes the sign-in; one byte more is refused at once.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;  // nullptr: signed in
    std::size_t polls;
  } cases[] = {
      {"flow expired on 409",
       [&] {
         scriptPoll(Reply::json(json{{"error", {{"code", "google_login_flow_expired"}}}}, 409));
       },
       "loginPage.googleExpired", 1},
      {"linked",
       [&] {
         scriptPoll(Reply::json(json{{"status", "linked"}, {"email", "a@b.co"}}));
       },
       "loginPage.googleUnavailable", 1},
      {"failed without a code",
       [&] {
         scriptPoll(Reply::json(json{{"status", "failed"}}, 400));
       },
       "loginPage.googleUnavailable", 1},
      {"identity conflict",
       [&] {
         scriptPoll(Reply::json(json{{"status", "failed"}, {"error", {{"code", "identity_conflict"}}}}, 409));
       },
       "loginPage.googleLinkFailed", 1},
      {"32769 bytes", [&] { scriptPoll(padded(32769)); }, "loginPage.googleUnavailable", 1},
      {"32768 bytes", [&] { scriptPoll(padded(32768)); }, nullptr, 2},
      {"three connection failures", [&] { backend->fault("POST", kPollPath, Fault::dropped().forTimes(3)); },
       "loginPage.connectionFailedFinal", 3},
      {"two connection failures", [&] { backend->fault("POST", kPollPath, Fault::dropped().forTimes(2)); }, nullptr, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearStore();
    backend->clearLog();
    backend->clearFaults();
    open();
    startToCode();
    // The faults and replies are arranged only after the start, and left-over faults are cleared
    // before it, so the start request runs undisturbed.
    c.arrange();
    paste(code());
    if (c.message) {
      expectEndedWith(c.message);
      EXPECT_TRUE(nothingStored());
    } else {
      ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() == nullptr; }));
    }
    EXPECT_EQ(polls(), c.polls);
  }
}

TEST_F(GoogleSignInTest, RateLimitingRepeatsTheSamePollOneIntervalLater) {
  open();
  startToCode();
  std::vector<std::int64_t> at;
  // The handler notes the fake time at which its poll arrives. It holds the list by reference, so
  // the list has to outlive the handlers; both are used up before the test returns.
  auto record = [&](Reply reply) {
    provider().pollReplies.push_back([&, reply](const RecordedRequest&) {
      at.push_back(clock_->monotonicMs());
      return reply;
    });
  };
  record(Reply::json(json{{"status", "failed"}, {"error", {{"code", "google_login_rate_limited"}}}}, 429));
  record(Reply::json(json{{"status", "pending"}}));
  paste(code());
  // Two scripted answers and the completing one make three polls. Only the first two are timed:
  // the rate-limited one must be followed by the same body no sooner than 2000 ms later.
  ASSERT_TRUE(stepUntil([&] { return polls() == 3; }));
  const auto sent = backend->requestsTo("POST", kPollPath);
  EXPECT_EQ(sent[0].body, sent[1].body);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_GE(at[1] - at[0], 2000);
  EXPECT_FALSE(shows(AppTranslations::t("loginPage.googleUnavailable")));
  ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() == nullptr; }));
}

TEST_F(GoogleSignInTest, ACodeIsCheckedBeforeItIsSentAndARejectedOneComesBack) {
  open();
  startToCode();
  // One code is a character short of 22, one has a dot, and one has a blank in the middle, which
  // trimming at the ends does not remove. Each is refused on the page, with the text left in the
  // field to be corrected and no poll sent.
  for (const std::string& bad :
       {std::string(21, 'a'), std::string(22, 'a') + ".b", std::string("abcdefghijk lmnopqrstuvw")}) {
    SCOPED_TRACE(bad);
    paste(bad);
    ASSERT_TRUE(stepUntil([&] { return shows(AppTranslations::t("loginPage.googleInvalidCode")); }));
    ASSERT_NE(codeField(), nullptr);
    EXPECT_EQ(codeField()->get_text(), bad);
  }
  passFake(3000);
  EXPECT_EQ(polls(), 0u);

  scriptPoll(
      Reply::json(json{{"status", "failed"}, {"error", {{"code", "google_login_invalid_completion_code"}}}}, 400));
  // Thirty letters have the right form, so this code passes the page's check and is refused by the
  // backend. The flow stays open with the field back, and polling rests until another code is
  // pasted.
  const std::string wrong = std::string(30, 'w');
  paste(wrong);
  ASSERT_TRUE(stepUntil([&] { return polls() == 1 && codeField() != nullptr; }));
  EXPECT_EQ(codeField()->get_text(), wrong);
  EXPECT_TRUE(shows(AppTranslations::t("loginPage.googleInvalidCode")));
  passFake(5000);
  EXPECT_EQ(polls(), 1u) << "no poll until a new code comes";

  paste(code());
  ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() == nullptr; }));
  EXPECT_EQ(backend->last("POST", kPollPath)->json()["completion_code"], code());
}

TEST_F(GoogleSignInTest, AContactEmailGoesAloneAndAFailedPollWithItIsNotRepeated) {
  open();
  startToCode();
  scriptPoll(Reply::json(json{{"status", "need_email"}, {"passwordless", true}}));
  paste(code());
  ASSERT_TRUE(stepUntil([&] { return uitest::findById<Gtk::Entry>(root(), "social-auth-contact-email") != nullptr; }));
  // The fault is set only now, with the first poll answered, so it hits the poll that carries the
  // address. A plain poll survives two dropped connections; this one must end the flow at the
  // first.
  backend->fault("POST", kPollPath, Fault::dropped().forTimes(1));
  uitest::findById<Gtk::Entry>(root(), "social-auth-contact-email")->set_text(" a@b.co ");
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("microsoftAuth.continueAction")));
  expectEndedWith("loginPage.connectionFailedFinal");
  const auto sent = backend->requestsTo("POST", kPollPath);
  ASSERT_EQ(sent.size(), 2u) << "one poll with the address, not repeated";
  EXPECT_EQ(keysOf(sent[1].body),
            (std::vector<std::string>{"flow_id", "code_verifier", "completion_code", "passwordless", "contact_email"}));
  EXPECT_EQ(sent[1].json()["contact_email"], "a@b.co");
}

TEST_F(GoogleSignInTest, WithoutACodeTheFlowExpires) {
  open();
  // A lifetime of 5 seconds passes on the fake clock while the code field stays empty. The flow
  // has to end by itself, since no poll is sent that could report the expiry.
  scriptStart(Reply::json(ordered_json{{"flow_id", "f1"},
                                       {"authorization_url", "https://accounts.google.com/o/oauth2/v2/auth"},
                                       {"expires_in", 5},
                                       {"interval", 2}}));
  startToCode();
  expectEndedWith("loginPage.googleExpired");
  EXPECT_EQ(polls(), 0u);
  EXPECT_GE(clock_->monotonicMs(), 5000);
}

TEST_F(GoogleSignInTest, CancelAndDialogsClosedWithoutAnAnswerEndQuietly) {
  open();
  // Cancelled and pressed again while a poll is under way: the old flow's
  // complete answer arrives during the new flow and is dropped.
  startToCode();
  bool pressedAgain = false;
  // The handler runs while the first poll is being answered, so cancelling and starting again both
  // happen before the old answer is returned. That answer is a full sign-in, which makes a mix-up
  // of the flows show as a stored session.
  provider().pollReplies.push_back([&](const RecordedRequest&) {
    // EXPECT is used here because ASSERT returns without a value and the handler must return a
    // Reply.
    EXPECT_TRUE(uitest::clickButton(root(), AppTranslations::t("General.cancel")));
    uitest::pump();
    EXPECT_TRUE(lockFree());
    pressedAgain = uitest::clickButton(root(), AppTranslations::t("loginPage.googleSignIn"));
    return Reply::json(fake::providerCompleteAnswer(*backend, test::kDemoEmail, false));
  });
  paste(code());
  ASSERT_TRUE(stepUntil([&] { return pressedAgain && codeField() != nullptr; }));
  EXPECT_EQ(backend->count("POST", kStartPath), 2u);
  passFake(3000);
  EXPECT_TRUE(nothingStored());
  ASSERT_NE(top<LoginPage>(), nullptr);
  EXPECT_FALSE(shows(AppTranslations::t("loginPage.googleCancelled")));
  // The new flow goes on.
  paste(code());
  ASSERT_TRUE(stepUntil([&] { return top<LoginPage>() == nullptr; }));
  EXPECT_TRUE(stored("Session").has_value());

  // A dialog closed without an answer ends the flow without a message.
  clearStore();
  backend->clearLog();
  open();
  startToCode();
  scriptPoll(Reply::json(json{{"status", "email_verification_required"}, {"email", "a@b.co"}, {"passwordless", true}}));
  paste(code());
  ASSERT_TRUE(stepUntil([&] { return uitest::findById<Gtk::Entry>(root(), "social-auth-email-code") != nullptr; }));
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("General.cancel")));
  ASSERT_TRUE(stepUntil([&] { return idle(); }));
  EXPECT_TRUE(lockFree());
  EXPECT_FALSE(shows(AppTranslations::t("loginPage.googleCancelled")));
  EXPECT_FALSE(shows(AppTranslations::t("loginPage.googleUnavailable")));
  EXPECT_EQ(polls(), 1u);
}

TEST_F(GoogleSignInTest, RemovingThePageDuringAPollStopsEverything) {
  open();
  startToCode();
  // The page is removed while its poll is being answered, and the answer that follows would sign
  // the user in. It must be dropped: nothing is stored, and ten seconds bring no further request.
  provider().pollReplies.push_back([&](const RecordedRequest&) {
    nav_->replaceAll(std::make_unique<uitest::Blank>());
    return Reply::json(fake::providerCompleteAnswer(*backend, test::kDemoEmail, false));
  });
  paste(code());
  ASSERT_TRUE(stepUntil([&] { return top<uitest::Blank>() != nullptr && polls() == 1; }));
  const std::size_t requests = backend->requests().size();
  passFake(10000);
  EXPECT_EQ(backend->requests().size(), requests) << "no later request";
  EXPECT_TRUE(nothingStored());
  EXPECT_NE(top<uitest::Blank>(), nullptr);
}

TEST_F(GoogleSignInTest, TheButtonAndItsNeighboursTakeNoRoomUnlessOffered) {
  struct Case {
    const char* name;
    // Empty means the fake's own config answer. The other two must not count as an offer: the text
    // "true" is not a boolean, and a status of 500 outweighs a body that says enabled.
    std::optional<Reply> config;
    bool shown;
  } cases[] = {
      {"enabled", std::nullopt, true},
      {"enabled as text", Reply::json(json{{"enabled", "true"}}), false},
      {"refused", Reply::json(json{{"enabled", true}}, 500), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider().configReplies.clear();
    if (c.config) provider().configReplies["google"] = [r = *c.config](const RecordedRequest&) { return r; };
    backend->clearLog();
    nav_->replaceAll(std::make_unique<LoginPage>());
    ASSERT_TRUE(stepUntil([&] { return backend->count("GET", "/auth/google/config") == 1 && page(); }));
    // The absence of the button cannot be waited for, so the loop is given turns to deliver the
    // config answer before the widgets are looked at.
    test::settleMainContext(20);
    uitest::pump();
    EXPECT_EQ(googleButton() != nullptr, c.shown);
    // A slot with nothing to offer must not be among the shown widgets, as even an empty shown one
    // could take up spacing. The provider slot is let through only when Google is offered.
    for (Gtk::Widget* w : uitest::shownWidgets(root())) {
      const std::string name = w->get_name();
      EXPECT_NE(name, "microsoft-sign-in-slot");
      EXPECT_NE(name, "passkey-sign-in-slot");
      if (!c.shown) {
        EXPECT_NE(name, "provider-sign-in-slot");
      }
    }
  }
}

TEST_F(GoogleSignInTest, DialogAnswersShapeTheNextPoll) {
  using Action = std::function<void()>;
  // This and the next helper build actions that run later, from the table, so the key, id and text
  // are captured by value. The parameters are gone by the time an action is called.
  auto clickKey = [&](const char* key) {
    return [&, key] { ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t(key))); };
  };
  auto typeThen = [&](const char* id, std::string text, const char* key) {
    return [&, id, text, key] {
      Gtk::Entry* e = uitest::findById<Gtk::Entry>(root(), id);
      ASSERT_NE(e, nullptr) << id;
      uitest::typeInto(*e, text);
      uitest::pump();
      ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t(key)));
    };
  };
  const json needs = {{"email", "a@b.co"}, {"passwordless", true}};
  auto answer = [&](const char* status, json extra = json::object()) {
    json a = needs;
    a["status"] = status;
    for (const auto& [k, v] : extra.items()) a[k] = v;
    return a;
  };
  struct Case {
    const char* name;
    bool legacy;
    json answer;
    const char* dialogShows;  // a text of the dialog
    Action act;
    std::vector<std::string> extraKeys;  // after the keys every poll of the flow has
  } cases[] = {
      {"authentication",
       false,
       answer("authentication_required"),
       "socialAuth.verifyEmailTitle",
       clickKey("socialAuth.sendCode"),
       {"send_code"}},
      {"link", false, answer("link_required"), "socialAuth.linkTitle", clickKey("socialAuth.sendCode"), {"send_code"}},
      {"registration with a code",
       false,
       answer("registration_required", {{"requires_email_verification", true}}),
       "socialAuth.acceptTerms",
       [&] {
         auto* box =
             dynamic_cast<Gtk::CheckButton*>(uitest::find(root(), AppTranslations::t("socialAuth.acceptTerms")));
         ASSERT_NE(box, nullptr);
         box->set_active(true);
         ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("socialAuth.sendCode")));
       },
       {"send_code", "accept_terms"}},
      {"e-mail code",
       false,
       answer("email_verification_required"),
       "socialAuth.emailCode",
       typeThen("social-auth-email-code", "123456", "CreateAccount.confirmCode"),
       {"email_code"}},
      {"e-mail code again",
       false,
       answer("email_verification_required"),
       "socialAuth.emailCode",
       clickKey("CreateAccount.sendAgain"),
       {"send_code"}},
      {"older backend's password",
       true,
       json{{"status", "link_required"}, {"email", "a@b.co"}, {"error", {{"code", "invalid_password"}}}},
       "loginPage.googleInvalidPassword",
       typeThen("google-link-password", " pw ", "loginPage.googleLinkConfirm"),
       {"password"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearLog();
    open();
    if (c.legacy) scriptStart(Reply::json(json{{"error", {{"code", "invalid"}}}}, 400));
    startToCode();
    scriptPoll(Reply::json(c.answer));
    // The pending answer keeps the flow running after the dialog's poll, so that the keys can be
    // compared and the flow cancelled by hand.
    scriptPoll(Reply::json(json{{"status", "pending"}}));
    paste(code());
    ASSERT_TRUE(stepUntil([&] { return nav_->dialogs().openCount() == 1; }));
    EXPECT_TRUE(shows(AppTranslations::t(c.dialogShows)));
    c.act();
    ASSERT_TRUE(stepUntil([&] { return polls() == 2; }));
    std::vector<std::string> keys = {"flow_id", "code_verifier", "completion_code"};
    if (!c.legacy) keys.push_back("passwordless");
    const auto sent = backend->requestsTo("POST", kPollPath);
    EXPECT_EQ(keysOf(sent[0].body), keys);
    // What a dialog adds comes after the flow's usual keys. An e-mail code on a current flow gives
    // flow_id, code_verifier, completion_code, passwordless, email_code.
    keys.insert(keys.end(), c.extraKeys.begin(), c.extraKeys.end());
    EXPECT_EQ(keysOf(sent[1].body), keys);
    if (c.legacy) {
      EXPECT_EQ(sent[1].json()["password"], " pw ") << "the password goes as typed";
    }
    ASSERT_NE(uitest::findButton(root(), AppTranslations::t("General.cancel")), nullptr);
    // The click comes before the clock is stepped again. Another poll would get the fake's
    // completing answer and leave the sign-in page, and the next case needs the flow ended here.
    ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("General.cancel")));
    ASSERT_TRUE(stepUntil([&] { return idle(); }));
  }
}

TEST_F(GoogleSignInTest, AnOlderBackendSendsAnEmailAccountToTheCreateAccountPage) {
  open();
  scriptStart(Reply::json(json{{"error", {{"code", "invalid"}}}}, 400));
  startToCode();
  // In a legacy flow this answer is not settled by a further poll: once the dialog is confirmed
  // the address is handed to the create-account page and the flow is over, with one poll sent and
  // nothing stored.
  scriptPoll(Reply::json(
      json{{"status", "registration_required"}, {"email", "new@b.co"}, {"requires_email_verification", true}}));
  paste(code());
  ASSERT_TRUE(stepUntil([&] { return nav_->dialogs().openCount() == 1; }));
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("loginPage.googleEmailRegistrationConfirm")));
  ASSERT_TRUE(stepUntil([&] { return top<CreateAccountPage>() != nullptr; }));
  EXPECT_EQ(top<CreateAccountPage>()->email, "new@b.co");
  EXPECT_EQ(polls(), 1u);
  EXPECT_TRUE(nothingStored());
  nav_->pop();
  ASSERT_TRUE(stepUntil([&] { return idle(); }));
  EXPECT_TRUE(lockFree());
  EXPECT_FALSE(shows(AppTranslations::t("loginPage.googleUnavailable")));
}

TEST_F(GoogleSignInTest, OtherProvidersAndLinkModeNeitherAskNorShow) {
  // Both are enabled in the backend, so a missing button can only come from the widget's own
  // rules.
  for (const char* name : {"github", "twitch"}) provider().enabled.insert(name);
  struct Case {
    const char* name;
    PopupAuthProvider provider;
    bool linkMode;
  } cases[] = {
      {"github signing in", PopupAuthProvider::github, false},
      {"google linking", PopupAuthProvider::google, true},
      {"twitch linking", PopupAuthProvider::twitch, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearLog();
    // One counter serves all the callbacks, so a single call of any of them shows. Setting
    // onLinked is what puts the button in link mode.
    int calls = 0;
    auto button = std::make_unique<GoogleLoginButton>();
    button->provider = c.provider;
    button->canStart = [&] { return ++calls > 0; };
    button->onBusyChanged = [&](bool) { ++calls; };
    button->onAvailabilityChanged = [&](bool) { ++calls; };
    if (c.linkMode)
      button->onLinked = [&]() -> Task<void> {
        ++calls;
        return Task<void>();
      };
    nav_->replaceAll(std::move(button));
    passFake(1000);
    EXPECT_EQ(backend->count("GET", "/auth/{provider}/config"), 0u);
    EXPECT_EQ(uitest::findById(root(), providerName(c.provider) + "-login"), nullptr);
    EXPECT_EQ(calls, 0);
  }
  // The Microsoft and passkey controls: nothing sent, nothing shown.
  std::vector<std::unique_ptr<ui::Page>> others;
  others.push_back(std::make_unique<MicrosoftSignInButton>());
  others.push_back(std::make_unique<PasskeySignInButton>());
  others.push_back(std::make_unique<PasskeySettingsButton>());
  for (auto& other : others) {
    backend->clearLog();
    ui::PageHost host;
    host.mount(std::move(other), ui::PageContext{});
    passFake(1000);
    EXPECT_TRUE(backend->requests().empty());
    EXPECT_FALSE(host.widget().get_visible());
  }
}

TEST(GoogleLoginButtonRules, MessagesAndCompletionCodes) {
  // The codes stand here without the google_login_ prefix that some poll errors carry. A code with
  // no message of its own, such as something_new, falls back to the unavailable message, so a new
  // backend error still shows a text.
  struct Message {
    const char* code;
    const char* key;
  } messages[] = {
      {"expired", "loginPage.googleExpired"},
      {"flow_expired", "loginPage.googleExpired"},
      {"cancelled", "loginPage.googleCancelled"},
      {"access_denied", "loginPage.googleCancelled"},
      {"browser_failed", "loginPage.googleBrowserFailed"},
      {"storage_failed", "loginPage.googleStorageFailed"},
      {"invalid_completion_code", "loginPage.googleInvalidCode"},
      {"link_failed", "loginPage.googleLinkFailed"},
      {"identity_conflict", "loginPage.googleLinkFailed"},
      {"account_conflict", "loginPage.googleLinkFailed"},
      {"connection_failed", "loginPage.connectionFailedFinal"},
      {"invalid_response", "loginPage.googleUnavailable"},
      {"something_new", "loginPage.googleUnavailable"},
  };
  for (const auto& m : messages) EXPECT_EQ(GoogleLoginButtonState::_messageForError(m.code), m.key) << m.code;
  // Codes are 22 to 128 characters long, and letters, digits, underscore and hyphen are accepted.
  // The second sample is six characters plus 122, exactly 128; 129 and 21 miss the range by one,
  // and the plus sign is outside the alphabet.
  EXPECT_TRUE(GoogleLoginButtonState::isCompletionCode(std::string(22, 'a')));
  EXPECT_TRUE(GoogleLoginButtonState::isCompletionCode("Az09_-" + std::string(122, 'x')));
  EXPECT_FALSE(GoogleLoginButtonState::isCompletionCode(std::string(129, 'a')));
  EXPECT_FALSE(GoogleLoginButtonState::isCompletionCode(std::string(21, 'a')));
  EXPECT_FALSE(GoogleLoginButtonState::isCompletionCode(std::string(22, 'a') + "+"));
}

}  // namespace
}  // namespace sv
