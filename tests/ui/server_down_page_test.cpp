// The server-down page: Retry goes back through the loading page; Hard reload
// asks first, then signs out and goes back through the loading page.
#include <gtest/gtest.h>

#include <algorithm>

#include "pages/server_down_page.hpp"
#include "platform/ui/dialog_host.hpp"
#include "ui/signed_in_session.hpp"

namespace sv {
namespace {

using fake::Fault;
using test::SignedInSession;

class ServerDownPageTest : public SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    if (IsSkipped()) return;
    // The page's texts are those of the loaded language.
    test::runWithFakeClock(AppTranslations::load("en"), *clock_);
    nav().replaceAll(std::make_unique<ServerDownPage>());
    uitest::pump();
  }

  bool clickText(const std::string& key) { return uitest::clickButton(root(), AppTranslations::t(key)); }
  bool questionShown() { return nav().dialogs().openCount() == 1; }
  void openQuestion() {
    ASSERT_TRUE(clickText("ServerDownPage.hardReload"));
    runUntil([&] { return questionShown(); }, 5000);
    uitest::pump();
    ASSERT_TRUE(uitest::showsText(root(), AppTranslations::t("ServerDownPage.hardReloadConfirmTitle")));
  }

  LogCapture log;
};

TEST_F(ServerDownPageTest, ShowsItsTextsAndNamesEveryControl) {
  for (const char* key :
       {"ServerDownPage.message", "ServerDownPage.retry", "ServerDownPage.hardReload", "ServerDownPage.explenation"}) {
    EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t(key))) << key;
  }
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  // The red cross between the pictures is no close button.
  std::vector<std::string> names;
  for (Gtk::Widget* w : uitest::shownWidgets(root())) names.push_back(uitest::accessibleName(*w));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Close"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), AppTranslations::t("ServerDownPage.noConnection")), 1);
}

TEST_F(ServerDownPageTest, RetryWhileTheBackendIsDownComesBackHere) {
  storeSession(nowMs() - 1000);  // expired: the session check needs the backend
  backendUnreachable();
  ASSERT_TRUE(clickText("ServerDownPage.retry"));
  uitest::pump();
  const auto* loading = top<LoadingPage>();
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->targetThing, std::nullopt);
  EXPECT_EQ(nav().depth(), 1u);
  runUntil([&] { return !isTop<LoadingPage>(); });
  EXPECT_TRUE(isTop<ServerDownPage>());
}

TEST_F(ServerDownPageTest, LeavingTheQuestionWithoutConfirmingChangesNothing) {
  storeSession();
  const auto* page = nav().top();
  struct Way {
    const char* name;
    std::function<void()> leave;
  } ways[] = {
      {"cancel button", [&] { EXPECT_TRUE(clickText("ServerDownPage.cancel")); }},
      {"tap beside it", [&] { EXPECT_TRUE(nav().dialogs().dismissTop()); }},
      {"Escape, as the close cross", [&] { uitest::pressKey(root(), GDK_KEY_Escape); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    openQuestion();
    // It signs the user out: the focus starts on the safe choice.
    auto* cancel = uitest::findButton(root(), AppTranslations::t("ServerDownPage.cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->is_focus());
    way.leave();
    runUntil([&] { return !questionShown(); }, 5000);
    advance(10000);
    EXPECT_EQ(nav().top(), page);
    EXPECT_EQ(backend->count("POST", "/logout"), 0u);
    EXPECT_TRUE(stored("access_token").has_value());
  }
}

TEST_F(ServerDownPageTest, HardReloadSignsOutThenStartsOver) {
  const auto tokens = storeSession();
  openQuestion();
  ASSERT_TRUE(clickText("ServerDownPage.hardReloadConfirmButton"));
  runUntil([&] { return isTop<LoadingPage>(); });
  ASSERT_EQ(backend->count("POST", "/logout"), 1u);
  auto sent = backend->last("POST", "/logout");
  EXPECT_EQ(sent->header("Session"), tokens["session"].get<std::string>());
  runUntil([&] { return !isTop<LoadingPage>(); });
  EXPECT_TRUE(isTop<LoginPage>());
  EXPECT_FALSE(stored("access_token").has_value());
  EXPECT_FALSE(stored("Session").has_value());
}

TEST_F(ServerDownPageTest, HardReloadWithTheBackendDownStillClearsTheStore) {
  storeSession();
  backendUnreachable();
  openQuestion();
  ASSERT_TRUE(clickText("ServerDownPage.hardReloadConfirmButton"));
  runUntil([&] { return isTop<LoadingPage>(); });
  // The login page that follows checks the backend and moves on to this
  // page again by itself.
  runUntil([&] { return log.contains("Routing to LoginPage."); });
  EXPECT_FALSE(isTop<LoadingPage>());
  EXPECT_FALSE(stored("access_token").has_value());
  EXPECT_FALSE(stored("refresh_token").has_value());
}

// The page follows the window down to 500 px with both its buttons whole.
TEST_F(ServerDownPageTest, ThePageHoldsAt500) {
  EXPECT_TRUE(uitest::holdsAt500(
      window_->window, root(),
      {AppTranslations::t("ServerDownPage.retry"), AppTranslations::t("ServerDownPage.hardReload")}));
}

}  // namespace
}  // namespace sv
