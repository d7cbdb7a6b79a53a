// The contact banner and the support request panel on a small page that
// owns one, as the account page does: the draft's rules, the dialog and the
// sheet, sending against the fake backend, failures and the draft's life.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/storage.hpp"
#include "services/support_request_service.hpp"
#include "ui/blank_page.hpp"
#include "ui/signed_in_session.hpp"
#include "utils/text.hpp"
#include "widgets/support_request_panel.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using nlohmann::json;

// Never to be seen in the log.
constexpr const char* kSecretText = "my invoice 4711 is wrong";

// A page that holds nothing but the panel under test. The panel lives in the page's state, so
// putting a new SupportHost in place gives a test a new panel with an empty draft, while covering
// the page leaves the old panel as it was.
class SupportHost : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};
class SupportHostState : public ui::StateOf<SupportHost> {
 public:
  Gtk::Widget* build() override {
    // Gtk::manage leaves the box to the container it is put into, so the raw pointer returned here
    // needs no owner of its own.
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->pack_start(*panel.buildContactBanner(false), Gtk::PACK_SHRINK);
    return box;
  }
  // A member of the state and not made in build(), so the draft and the send's state survive a
  // rebuild of the page.
  SupportRequestPanel panel{*this};
};
// Defined down here because make_unique needs SupportHostState complete, and that class in turn
// names SupportHost as its page.
std::unique_ptr<ui::State> SupportHost::createState() { return std::make_unique<SupportHostState>(); }

std::string t(const char* key) { return AppTranslations::t(key); }

class SupportPanelTest : public test::SignedInSession {
 protected:
  // A skip in the base's SetUp leaves only that function, so it has to be asked for here; without
  // the check the lines below would run on a fixture that was not set up. English is loaded
  // because widgets are found by their translated texts and some expectations spell the text out,
  // such as "9 / 1000".
  void SetUp() override {
    SignedInSession::SetUp();
    if (IsSkipped()) return;
    tokens_ = storeSession();
    runSync(AppTranslations::load("en"));
  }

  // The window takes its size before the page is made, since the width decides between dialog and
  // sheet. replaceAll drops the former page, so a test that calls this in a loop starts each round
  // with an idle panel and an empty draft.
  void openPage(int width = 1000, int height = 700) {
    window_->window.resize(width, height);
    ASSERT_TRUE(uitest::waitUntil("the window takes its size", [&] {
      return window_->window.get_allocated_width() == width && window_->window.get_allocated_height() == height;
    }));
    nav().replaceAll(std::make_unique<SupportHost>());
    ASSERT_TRUE(uitest::waitUntil("the banner is shown", [&] { return openButton() != nullptr; }));
  }
  Gtk::Button* openButton() { return uitest::findButton(root(), t("UserPage.contactBannerOpenButton")); }
  // Goes by the page on top. The cast to a reference throws std::bad_cast when that page is not a
  // SupportHost, so a test that covers the page must take the panel's address beforehand.
  SupportRequestPanel& panel() { return dynamic_cast<SupportHostState&>(*nav().top()->state()).panel; }

  void openPanel() {
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerOpenButton")));
    ASSERT_TRUE(uitest::waitUntil("the panel is open", [&] { return field() != nullptr; }));
  }
  // Null while no panel shows its field, which is how the tests tell an open panel from a closed
  // one. It is looked up on each call, so no pointer is kept across a rebuild.
  Gtk::TextView* field() {
    return dynamic_cast<Gtk::TextView*>(uitest::find(root(), t("UserPage.contactBannerPlaceholder"), Atk::ROLE_TEXT));
  }
  // Typed (or pasted) at the cursor, as the keyboard would.
  void type(const std::string& text) { field()->get_buffer()->insert_interactive_at_cursor(text, true); }
  // Selects the whole text and erases it as an interactive edit, then types the new one, so the
  // panel sees the same kind of changes a user makes. The limit applies here too: a text of 1200
  // letters leaves a draft of 1000.
  void replaceDraft(const std::string& text) {
    auto buffer = field()->get_buffer();
    buffer->select_range(buffer->begin(), buffer->end());
    buffer->erase_selection(true, true);
    type(text);
  }
  std::string counterFor(std::size_t n) { return AppTranslations::t(ContactBannerText::contactBannerCounter(n)); }
  // The panel shows the counter for the draft it holds: its last rebuild
  // is done.
  [[nodiscard]] ::testing::AssertionResult settled() {
    uitest::pump();  // the rebuild the last edit asked for
    // The counter alone cannot tell two drafts of one length apart: "123456789 " and " 123456789"
    // both show 10. That is why the pump above comes first and the counter is only the second
    // condition.
    return uitest::waitUntil("the panel follows the draft",
                             [&] { return uitest::showsText(root(), counterFor(utf16Length(panel().draft()))); });
  }
  Gtk::Button* button(const std::string& name) { return uitest::findButton(root(), name); }
  // A button that is not there counts as not enabled. Where a test expects false and the button's
  // presence matters, it has to look for the button as well.
  bool enabled(const std::string& name) {
    auto* b = button(name);
    return b && b->is_sensitive();
  }
  Gtk::Widget* focus() { return window_->window.get_focus(); }
  void pressEscape() { uitest::pressKey(window_->window, GDK_KEY_Escape); }

  // Counts from the backend's last clearLog(), so a loop that checks the number of sends clears
  // the log at the start of each round.
  std::vector<RecordedRequest> sent() { return backend->requestsTo("POST", "/email-support"); }
  // Changes the backend's side only. The client still holds the old token and finds out by sending
  // it, which is why a send then takes two requests with one refresh between them.
  void expireAccessTokens() {
    for (auto& token : backend->state().tokens) token["access_expiration_time"] = 0;
  }

  json tokens_;
};

// Length is counted with blanks, so nine digits and a space on either side reach the ten units a
// send needs. A draft of blanks alone counts as nothing written: it gets the hint, not the length
// error. Clearing goes by the raw text, so it is offered even for blanks.
TEST_F(SupportPanelTest, TheDraftDecidesErrorHintCounterAndButtons) {
  openPage();
  openPanel();
  struct Case {
    const char* name;
    std::string draft;
    // The error and the hint do not appear together in these cases: the hint stands for a draft
    // without content, the error for one that has content but fewer than ten units.
    bool minLengthError;
    bool hint;
    bool sendEnabled;
    bool clearEnabled;
  };
  const std::vector<Case> cases = {
      {"empty", "", false, true, false, false},
      {"only blanks", "   \n ", false, true, false, true},
      {"nine characters", "123456789", true, false, false, true},
      {"nine characters and a blank", "123456789 ", false, false, true, true},
      {"a blank before nine characters", " 123456789", false, false, true, true},
      // Lengths are UTF-16 code units: five of these are ten.
      {"five characters beyond the basic plane", "😀😀😀😀😀", false, false, true, true},
      {"four of them and a letter", "😀😀😀😀a", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replaceDraft(c.draft);
    ASSERT_TRUE(settled());
    EXPECT_EQ(uitest::showsText(root(), AppTranslations::t(ContactBannerText::contactBannerMinLength())),
              c.minLengthError);
    EXPECT_EQ(uitest::showsText(root(), AppTranslations::t(ContactBannerText::contactBannerSendHint())), c.hint);
    EXPECT_EQ(enabled(t("UserPage.contactBannerButton")), c.sendEnabled);
    EXPECT_EQ(enabled(t("UserPage.contactBannerClearButton")), c.clearEnabled);
  }
  // The number is written out here because settled() builds its expected counter with the
  // translations' own helper; this checks the form of the text as well.
  replaceDraft("123456789");
  ASSERT_TRUE(settled());
  EXPECT_TRUE(uitest::showsText(root(), "9 / 1000"));
}

// The draft is read right after the edit, without settled(), because the limit is applied as the
// text goes in and not by a later rebuild.
TEST_F(SupportPanelTest, TheFieldTakesAtMostAThousandUnitsHoweverTheTextArrives) {
  openPage();
  openPanel();
  struct Case {
    const char* name;
    // `before` is set with replaceDraft, `typed` then goes in at the cursor behind it, and `after`
    // is the whole draft expected.
    std::string before, typed, after;
  };
  // The limit is 1000 UTF-16 units. 998 letters leave room for two, so "xyz" loses its z and the
  // emoji, two units long, just fits. 999 leave room for one, so the emoji is dropped whole
  // instead of being cut into half a pair.
  const std::string a998(998, 'a'), a999(999, 'a');
  const std::vector<Case> cases = {
      {"typing past the end keeps what fits", a998, "xyz", a998 + "xy"},
      {"a pasted chunk is cut", "", std::string(1200, 'p'), std::string(1000, 'p')},
      {"a character of two units does not split", a999, "😀", a999},
      {"nothing more once full", std::string(1000, 'a'), "b", std::string(1000, 'a')},
      {"a character of two units fills the last two", a998, "😀", a998 + "😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replaceDraft(c.before);
    type(c.typed);
    EXPECT_EQ(panel().draft(), c.after);
  }
  // A text that was cut is an ordinary draft of full length: the counter stands at its end and
  // sending stays possible.
  replaceDraft(std::string(1200, 'p'));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(uitest::showsText(root(), "1000 / 1000"));
  EXPECT_TRUE(enabled(t("UserPage.contactBannerButton")));
}

TEST_F(SupportPanelTest, ASendGoesOutOnceAndEndsInTheSuccessView) {
  struct Case {
    const char* name;
    bool expired;
  };
  for (const Case& c : {Case{"live token", false}, Case{"expired token", true}}) {
    SCOPED_TRACE(c.name);
    // The loop shares one backend, so the requests and refreshes of the first case must not count
    // in the second.
    backend->clearLog();
    if (c.expired) expireAccessTokens();
    // Read before the send, because the first request must carry these tokens even when they have
    // expired. The last entry is read again after the send to get the ones the final request must
    // carry.
    const json before = backend->state().tokens.back();
    openPage();
    openPanel();
    type("123456789");
    ASSERT_TRUE(settled());
    EXPECT_FALSE(enabled(t("UserPage.contactBannerButton")));
    // The tenth unit is a blank. It turns the button on, yet the body expected below is without
    // it.
    type(" ");
    ASSERT_TRUE(settled());
    LogCapture log;
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerButton")));
    // The state changes before the view does, so the success view is waited for separately on the
    // next line.
    runUntil([&] { return panel().supportRequestState() == SupportRequestState::success; });
    ASSERT_TRUE(uitest::waitUntil("the success view", [&] { return button(t("UserPage.contactBannerCloseNow")); }));
    EXPECT_TRUE(uitest::showsText(root(), t("UserPage.contactBannerSuccessDetail")));
    // A screen reader is told, as by a snack bar.
    EXPECT_NE(
        uitest::find(*nav().dialogs().top()->content(), t("UserPage.contactBannerSuccess"), Atk::ROLE_NOTIFICATION),
        nullptr);
    // Its two ways out are told apart by name.
    std::vector<std::string> names;
    for (Gtk::Widget* w : uitest::shownWidgets(*nav().dialogs().top()->content()))
      if (dynamic_cast<Gtk::Button*>(w)) names.push_back(uitest::accessibleName(*w));
    // The whole list is compared, so this also shows that the buttons for sending and clearing are
    // gone from the success view.
    EXPECT_EQ(names, (std::vector<std::string>{t("UserPage.contactPanelClose"), t("UserPage.contactBannerCloseNow")}));
    EXPECT_EQ(panel().supportRequestNotice(), t("UserPage.contactBannerSuccess"));
    EXPECT_EQ(panel().draft(), "");

    auto requests = sent();
    // With an expired token the first request is refused, one refresh follows and the same message
    // goes out again; with a live one there is a single request and no refresh.
    ASSERT_EQ(requests.size(), c.expired ? 2u : 1u);
    // The message is trimmed before it is sent, though its trailing blank counted towards the ten
    // units.
    EXPECT_EQ(requests[0].body, R"({"message":"123456789"})");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + before["access_token"].get<std::string>());
    EXPECT_EQ(requests[0].header("Session"), before["session"]);
    EXPECT_EQ(backend->count("GET", "/refresh"), c.expired ? 1u : 0u);
    const json now = backend->state().tokens.back();
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + now["access_token"].get<std::string>());
    EXPECT_EQ(requests.back().header("Session"), now["session"]);
    EXPECT_EQ(requests.back().body, R"({"message":"123456789"})");
    EXPECT_FALSE(log.contains("123456789"));

    // Closing now, then opening again: an empty draft, no notice.
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerCloseNow")));
    ASSERT_TRUE(uitest::waitUntil("the panel closes", [&] { return !panel().isPanelOpen() && !field(); }));
    openPanel();
    EXPECT_EQ(panel().supportRequestState(), SupportRequestState::idle);
    EXPECT_EQ(panel().supportRequestNotice(), std::nullopt);
    EXPECT_EQ(panel().draft(), "");
  }
}

// Each case breaks the send in its own way and then expects the same aftermath: the notice, the
// draft kept, the focus back in the field and a new send possible.
TEST_F(SupportPanelTest, FailuresShowTheirNoticeKeepTheDraftAndGiveTheFocusBack) {
  openPage();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* notice;
    // How many sends the backend must have seen: a 401 is tried once more and makes two, a 403 is
    // final after one, and without a stored session nothing goes out at all.
    std::size_t requests;
    // The least fake time the failure may take. Only the unanswered request sets it, to show that
    // the send waits out its whole timeout; it also takes steps of 100 ms to get there in fewer
    // rounds.
    std::int64_t minFakeMs = 0;
    std::int64_t stepMs = 10;  // of fake time, while waiting for the outcome
  };
  // Answers every send with the given status until the support routes are installed again, which
  // the loop does before the next case.
  auto always = [this](int status) {
    backend->on("POST", "/email-support", [status](const RecordedRequest&) {
      return Reply::json(json{{"success", false}}, status);
    });
  };
  const std::vector<Case> cases = {
      {"refused twice", [&] { always(401); }, "UserPage.contactBannerAuthRequired", 2},
      {"forbidden", [&] { always(403); }, "UserPage.contactBannerAuthRequired", 1},
      {"no session stored", [&] { runSync(SecureStore::remove("Session")); }, "UserPage.contactBannerAuthRequired", 0},
      {"500 without a body",
       [&] { backend->on("POST", "/email-support", [](const RecordedRequest&) { return Reply::empty(500); }); },
       "UserPage.contactBannerError", 1},
      {"reply not JSON", [&] { backend->fault("POST", "/email-support", Fault::malformedBody()); },
       "UserPage.contactBannerError", 1},
      {"connection dropped", [&] { backend->fault("POST", "/email-support", Fault::dropped()); },
       "UserPage.contactBannerError", 1},
      {"no answer", [&] { backend->fault("POST", "/email-support", Fault::stalled()); }, "UserPage.contactBannerError",
       1, SupportRequestService::kSendTimeoutMs, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearLog();
    // The order matters: faults and replaced routes of the case before are undone and a session is
    // stored again, since one case removes it, and only then does arrange() break what this case
    // is about.
    backend->clearFaults();
    fake::installSupportRoutes(*backend);
    storeSession();
    c.arrange();
    openPage();
    openPanel();
    type(kSecretText);
    ASSERT_TRUE(settled());
    LogCapture log;
    const std::int64_t start = clock_->monotonicMs();
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerButton")));
    // The fake clock is moved on in steps while the outcome is awaited, so the timeout passes
    // without real waiting.
    test::stepFakeClockUntil(
        *clock_, [&] { return panel().supportRequestState() == SupportRequestState::error; }, c.stepMs);
    EXPECT_GE(clock_->monotonicMs() - start, c.minFakeMs);
    ASSERT_TRUE(uitest::waitUntil("the notice is shown", [&] { return uitest::showsText(root(), t(c.notice)); }));
    EXPECT_EQ(panel().supportRequestNotice(), t(c.notice));
    EXPECT_EQ(sent().size(), c.requests);
    EXPECT_EQ(panel().draft(), kSecretText);
    EXPECT_FALSE(log.contains(kSecretText));
    ASSERT_TRUE(uitest::waitUntil("the field has the focus again", [&] { return focus() == field(); }));
    // The cursor must stand at the end with nothing selected. With the draft selected, the next
    // key would replace the text that was just kept.
    auto buffer = field()->get_buffer();
    EXPECT_FALSE(buffer->get_has_selection());
    EXPECT_TRUE(buffer->get_iter_at_mark(buffer->get_insert()).is_end());
    EXPECT_TRUE(enabled(t("UserPage.contactBannerButton"))) << "the user may send again";

    // An edit puts the notice away.
    type(".");
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel().supportRequestState(), SupportRequestState::idle);
    EXPECT_FALSE(uitest::showsText(root(), t(c.notice)));
  }
}

// The reply is held back, so the panel stays in its sending state for as long as the test looks at
// it.
TEST_F(SupportPanelTest, WhileSendingNothingClosesThePanelOrEditsTheDraft) {
  backend->holdReplies("POST", "/email-support");
  openPage();
  openPanel();
  type(kSecretText);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerButton")));
  // Both conditions are needed: the button's new name shows that the panel was rebuilt, the held
  // reply that the request has reached the backend.
  ASSERT_TRUE(uitest::waitUntil("the panel shows the send", [&] {
    return button(t("UserPage.contactBannerSending")) && backend->heldCount() == 1;
  }));
  EXPECT_FALSE(enabled(t("UserPage.contactBannerSending")));
  EXPECT_FALSE(enabled(t("UserPage.contactBannerClearButton")));
  EXPECT_FALSE(enabled(t("UserPage.contactPanelClose")));
  EXPECT_FALSE(field()->is_sensitive());

  pressEscape();
  uitest::pressOn(*nav().dialogs().topScrim());
  // Lets a close that Escape or the press might have started take effect before the panel is
  // checked.
  uitest::pump();
  EXPECT_TRUE(panel().isPanelOpen());
  EXPECT_NE(field(), nullptr);
  EXPECT_EQ(panel().draft(), kSecretText);
  // The send outlives the page; it ends here, not after the test.
  backend->release();
  ASSERT_TRUE(
      uitest::waitUntil("the send has ended", [&] { return !ui::userActionRunning(SupportRequestPanel::kSendKey); }));
}

TEST_F(SupportPanelTest, ADialogFromEightHundredPixelsASheetBelow) {
  struct Case {
    int width, height;
    bool sheet;
  };
  // 800 and 799 lie on either side of the boundary, and the third case goes back to a wide window
  // after the sheet.
  for (const Case& c : {Case{800, 700, false}, Case{799, 700, true}, Case{1200, 800, false}}) {
    SCOPED_TRACE(c.width);
    openPage(c.width, c.height);
    openPanel();
    Gtk::Widget* frame = nav().dialogs().top()->content();
    ASSERT_NE(frame, nullptr);
    // GTK reports a width of 1 for a widget that has not been laid out yet, so anything above that
    // means real sizes.
    ASSERT_TRUE(uitest::waitUntil("the panel is laid out", [&] { return frame->get_allocated_width() > 1; }));
    if (c.sheet) {
      EXPECT_EQ(frame->get_allocated_width(), c.width);
      // For a height of 700 this is 0.82 * 688 = 564.16, cut to 564 by the cast.
      EXPECT_EQ(frame->get_allocated_height(), static_cast<int>(0.82 * (c.height - 12)));
    } else {
      // The dialog's width is fixed whatever the window's; its height only has an upper bound, 652
      // in a window 700 high.
      EXPECT_EQ(frame->get_allocated_width(), 560);
      EXPECT_LE(frame->get_allocated_height(), c.height - 48);
    }
    // The dialog and the sheet alike give the first focus to the field.
    EXPECT_TRUE(uitest::waitUntil("the field has the focus", [&] { return focus() == field(); }));
    // The scrim never closes it; Escape does.
    uitest::pressOn(*nav().dialogs().topScrim());
    uitest::pump();
    EXPECT_TRUE(panel().isPanelOpen());
    pressEscape();
    EXPECT_TRUE(uitest::waitUntil("the panel closes", [&] { return !panel().isPanelOpen() && !field(); }));
  }
}

TEST_F(SupportPanelTest, TheDraftOutlivesThePanelUntilItIsCleared) {
  openPage();
  openPanel();
  type("Hello support team");
  ASSERT_TRUE(settled());
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactPanelClose")));
  ASSERT_TRUE(uitest::waitUntil("the panel closes", [&] { return !field(); }));
  openPanel();
  EXPECT_EQ(panel().draft(), "Hello support team");
  // "Hello support team" is 18 units long, so the reopened panel shows the kept draft's counter at
  // once.
  EXPECT_TRUE(uitest::showsText(root(), counterFor(18)));
  EXPECT_EQ(panel().supportRequestNotice(), std::nullopt);

  struct Case {
    const char* answer;
    std::string draftAfter;
  };
  // Cancel comes first because accepting empties the draft, and both answers need one to ask
  // about.
  for (const Case& c : {Case{"UserPage.contactBannerClearConfirmCancel", "Hello support team"},
                        Case{"UserPage.contactBannerClearConfirmAccept", ""}}) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerClearButton")));
    ASSERT_TRUE(uitest::waitUntil(
        "the question", [&] { return uitest::showsText(root(), t("UserPage.contactBannerClearConfirmMessage")); }));
    // In the question, which lies above the panel's own buttons.
    ASSERT_TRUE(uitest::clickButton(*nav().dialogs().top()->content(), t(c.answer)));
    // One dialog is left, the panel itself: the answer closes the question alone.
    ASSERT_TRUE(uitest::waitUntil("the question closes", [&] { return nav().dialogs().openCount() == 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel().draft(), c.draftAfter);
  }
  EXPECT_EQ(panel().supportRequestState(), SupportRequestState::idle);

  // Only blanks: the button is there, but asks nothing and clears nothing.
  type("   ");
  ASSERT_TRUE(settled());
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerClearButton")));
  // A question that must not appear cannot be waited for, so it is given 100 ms to show up before
  // the dialogs are counted.
  uitest::runFor(100);
  EXPECT_EQ(nav().dialogs().openCount(), 1u);
  EXPECT_EQ(panel().draft(), "   ");
}

// A send runs to its end when its page goes or is covered before the
// backend answers: the backend hears it once, a covered page's panel takes
// the outcome (the draft cleared only when it was taken), and the outcome
// shows as a bar on the page shown by then.
TEST_F(SupportPanelTest, ASendWhosePageGoesOrIsCoveredEndsAndTellsThePageShown) {
  for (const bool gone : {true, false}) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(gone ? "page gone" : "page covered") + (accept ? ", accepted" : ", refused"));
      backend->clearLog();
      backend->holdReplies("POST", "/email-support");
      openPage();
      openPanel();
      type(kSecretText);
      ASSERT_TRUE(settled());
      // Taken while the host is still on top, since panel() would find the blank page later. It is
      // read only in the covered case; when the page is replaced, the panel goes with it.
      SupportRequestPanel* sending = &panel();
      ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.contactBannerButton")));
      ASSERT_TRUE(
          uitest::waitUntil("the send is under way", [&] { return sent().size() == 1 && backend->heldCount() == 1; }));
      if (gone)
        nav().replaceAll(std::make_unique<uitest::Blank>());
      else
        nav().push(std::make_unique<uitest::Blank>());
      ASSERT_TRUE(uitest::waitUntil("another page is shown", [&] { return isTop<uitest::Blank>(); }));
      // A bar left from before must not be taken for the outcome of this send.
      nav().snackBars().hide();
      // Without a status the held reply goes out as the backend made it; with 500 the send is
      // refused.
      backend->release(accept ? std::nullopt : std::optional<int>(500));
      const std::string told = t(accept ? "UserPage.contactBannerSuccess" : "UserPage.contactBannerError");
      ASSERT_TRUE(uitest::waitUntil("the outcome is told", [&] { return nav().snackBars().currentText() == told; }));
      EXPECT_EQ(nav().snackBars().currentTone(), accept ? ui::Tone::success : ui::Tone::error);
      EXPECT_TRUE(isTop<uitest::Blank>()) << "the page shown stays";
      // Losing or covering the page must not make the send go out a second time.
      EXPECT_EQ(sent().size(), 1u);
      // The next round sends under the same key, so this send has to be over before it starts.
      ASSERT_TRUE(uitest::waitUntil("the send has ended",
                                    [&] { return !ui::userActionRunning(SupportRequestPanel::kSendKey); }));
      if (!gone) {
        EXPECT_EQ(sending->supportRequestState(), accept ? SupportRequestState::success : SupportRequestState::error);
        EXPECT_EQ(sending->draft(), accept ? "" : kSecretText);
      }
    }
  }
}

}  // namespace
}  // namespace sv
