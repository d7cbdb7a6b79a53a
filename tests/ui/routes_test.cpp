/*
 * Navigates by location string and checks which page ends up on the navigator's stack, with which
 * arguments and at which depth. The route tests share a fixture with a navigator of its own, built
 * from the application's route table: a test goes to or pushes a location, then reads the shown
 * page back by its type. The root tests mount the whole application instead and work on the router
 * that appRouter() returns, loading languages and watching build counts and accessible locales.
 * Navigation and rebuilds finish in the GTK main loop, so a check comes after a pump or a wait.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <any>
#include <string>

#include "app/app_router.hpp"
#include "app/my_app.hpp"
#include "app/navigation.hpp"
#include "app/route_observer.hpp"
#include "pages/create_account_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/login_page.hpp"
#include "pages/microsoft_callback_page.hpp"
#include "pages/server_down_page.hpp"
#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/navigator.hpp"
#include "translations/translation.hpp"
#include "ui/ui_test_support.hpp"

namespace sv {
namespace {

using uitest::showsText;

class Routes : public ::testing::Test {
 protected:
  Routes() : nav(appRouteTable()) {
    // The tests compare pages and depth right after a pump, so no transition may still be running
    // then.
    nav.setAnimationsEnabled(false);
    win.window.add(nav.widget());
    nav.widget().show();
    // Opens the first page by itself; the pump after it lets that page be built before a test body
    // begins.
    nav.start();
    uitest::pump();
  }
  // Null means either an empty stack or a shown page of another type, so a non-null check is also
  // the check of the page's type. The pointer belongs to the page: fetch it again after each
  // navigation.
  template <class P>
  const P* top() {
    uitest::pump();
    return nav.top() ? dynamic_cast<const P*>(nav.top()->page()) : nullptr;
  }

  // Declared before the navigator, so it is destroyed after it: the navigator's widget sits inside
  // this window.
  uitest::TestWindow win;
  ui::Navigator nav;
};

TEST_F(Routes, StartsOnTheLoadingPageWithoutStartPage) {
  auto* page = top<LoadingPage>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->targetThing, std::nullopt);
}

// The whole value must be an integer: "4.5" gives nothing rather than 4, while "0" is a real
// target and not an absent one. "/account" carries the fixed target 4, which a query cannot
// override: "/account?targetThing=1" still gives 4.
TEST_F(Routes, TargetThingIsAWholeNumberOrNothing) {
  struct Case {
    const char* location;
    std::optional<int> target;
  } cases[] = {
      {"/?targetThing=4", 4},
      {"/?targetThing=0", 0},
      {"/?targetThing=x", std::nullopt},
      {"/?targetThing=4.5", std::nullopt},
      {"/?targetThing=", std::nullopt},
      {"/?other=4", std::nullopt},
      {"/", std::nullopt},
      {"/account", 4},
      {"/account?targetThing=1", 4},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(nav.goNamed(c.location)) << c.location;
    auto* page = top<LoadingPage>();
    ASSERT_NE(page, nullptr) << c.location;
    EXPECT_EQ(page->targetThing, c.target) << c.location;
    // Going to a location replaces the stack instead of adding to it, so the depth stays 1 through
    // all the cases.
    EXPECT_EQ(nav.depth(), 1u);
  }
}

TEST_F(Routes, RegistrationTakesOnlyATextExtraAsEmail) {
  struct Case {
    const char* name;
    // std::any matches the exact type held, which is why the first case wraps its literal in
    // std::string. A number or an empty any ends as an empty email, with no exception.
    std::any extra;
    std::string email;
  } cases[] = {
      {"text", std::string("ala@example.com"), "ala@example.com"},
      {"number", 42, ""},
      {"none", std::any{}, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(nav.pushNamed("/login/register", c.extra)) << c.name;
    auto* page = top<CreateAccountPage>();
    ASSERT_NE(page, nullptr) << c.name;
    EXPECT_EQ(page->email, c.email) << c.name;
    // Back to the page underneath, so each case pushes onto the same stack.
    nav.pop();
  }
}

TEST_F(Routes, OtherPagesAndUnknownPaths) {
  ASSERT_TRUE(nav.goNamed("/login"));
  auto* login = top<LoginPage>();
  ASSERT_NE(login, nullptr);
  EXPECT_FALSE(login->openedAfterRegistration);

  ASSERT_TRUE(nav.goNamed("/server-down"));
  EXPECT_NE(top<ServerDownPage>(), nullptr);
  // The query takes no part in choosing the route.
  ASSERT_TRUE(nav.goNamed("/microsoft-callback?code=abc"));
  EXPECT_NE(top<MicrosoftCallbackPage>(), nullptr);

  EXPECT_FALSE(nav.goNamed("/nowhere"));
  EXPECT_NE(top<MicrosoftCallbackPage>(), nullptr) << "an unknown path changes nothing";
}

TEST_F(Routes, ReloadAndServerDownReplaceTheirOwnPage) {
  ASSERT_TRUE(nav.goNamed("/login"));
  // A page context is kept by value and names the page to act on: the calls below replace that
  // page, not whatever is on top.
  ui::PageContext login = nav.top()->context();
  reload(login, 5);
  auto* loading = top<LoadingPage>();
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->targetThing, 5);
  EXPECT_EQ(loading->targetPage, std::nullopt);
  EXPECT_EQ(nav.depth(), 1u);

  // A page of an order reloads with the page to go on to.
  reload(nav.top()->context(), {.targetPage = "final_setup", .targetThing = 4});
  loading = top<LoadingPage>();
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->targetPage, "final_setup");
  EXPECT_EQ(loading->targetThing, 4);
  EXPECT_FALSE(loading->configMode);
  EXPECT_EQ(nav.depth(), 1u);

  // A covered page is not shown: no redirect.
  ui::PageContext below = nav.top()->context();
  // Covers the loading page, whose context was just taken, to show that the redirect looks at that
  // page and not at the shown one.
  ASSERT_TRUE(nav.pushNamed("/login"));
  redirectToServerDown(below);
  EXPECT_NE(top<LoginPage>(), nullptr);
  EXPECT_EQ(nav.depth(), 2u);

  redirectToServerDown(nav.top()->context());
  EXPECT_NE(top<ServerDownPage>(), nullptr);
  EXPECT_EQ(nav.depth(), 2u) << "only the shown page was replaced";

  // A page that has left the stack is neither reloaded nor redirected.
  ui::PageContext gone = nav.top()->context();
  nav.pop();
  reload(gone, 1);
  redirectToServerDown(gone);
  // The loading page was at the bottom throughout; had the stale context still worked, the
  // server-down page would stand here.
  EXPECT_NE(top<LoadingPage>(), nullptr);
  EXPECT_EQ(nav.depth(), 1u);
}

// The root: the application router in a window titled "Sonvera", every page
// rebuilt when a language is loaded.
TEST(MyAppRoot, TitleAndRebuildOnEveryLanguageLoad) {
  uitest::TestWindow win;
  // A different title first, so that the match below can come from the mounted root alone.
  win.window.set_title("untitled");
  ui::PageHost root;
  root.mount(std::make_unique<MyApp>(), ui::PageContext{});
  win.window.add(root.widget());
  root.widget().show();
  appRouter().setAnimationsEnabled(false);
  uitest::pump();

  EXPECT_EQ(win.window.get_title(), "Sonvera");
  ASSERT_NE(appRouter().top(), nullptr);
  EXPECT_NE(dynamic_cast<const LoadingPage*>(appRouter().top()->page()), nullptr) << "the router starts at /";

  // Gives the router a covered page and a shown one, as both have to rebuild on a language load.
  ASSERT_TRUE(appRouter().pushNamed("/login"));
  uitest::pump();
  // GTK's stock texts keep the system language: the environment, read by
  // other threads, is never changed.
  const char* language = g_getenv("LANGUAGE");
  // Copied, since the pointer from g_getenv need not stay valid; "<unset>" keeps a missing
  // variable apart from an empty one.
  const std::string languageBefore = language ? language : "<unset>";
  auto* bottom = appRouter().pages().front()->state();
  auto* topState = appRouter().top()->state();
  const int bottomBuilds = bottom->buildCount(), topBuilds = topState->buildCount();

  runSync(AppTranslations::load("pl"));
  // The rebuild comes later in the main loop. The wait's own result is not used: the two checks
  // after it tell which page missed its rebuild.
  uitest::runUntil([&] { return topState->buildCount() > topBuilds && bottom->buildCount() > bottomBuilds; });
  EXPECT_GT(topState->buildCount(), topBuilds);
  EXPECT_GT(bottom->buildCount(), bottomBuilds) << "covered pages rebuild too";
  EXPECT_EQ(AppTranslations::t("Settings.Language.pl"), "Polski");
  language = g_getenv("LANGUAGE");
  EXPECT_EQ(language ? language : "<unset>", languageBefore);

  const int again = topState->buildCount();
  runSync(AppTranslations::load("en"));
  uitest::runUntil([&] { return topState->buildCount() > again; });
  EXPECT_GT(topState->buildCount(), again);

  root.unmount();
  uitest::pump();
  // Counted after the pump, so that builds still pending from the unmount are not blamed on the
  // next load. The state is read after the root is gone, which relies on the router keeping its
  // pages.
  const int afterUnmount = topState->buildCount();
  runSync(AppTranslations::load("pl"));
  // There is no event to wait for when nothing should happen, so the loop gets a fixed time in
  // which a stray rebuild would show.
  uitest::runFor(50);
  EXPECT_EQ(topState->buildCount(), afterUnmount) << "a removed root no longer listens";
  win.window.remove();
}

// A screen reader voices the program in the language it shows, whatever
// the system's: every object it asks (the application's root, the window,
// the page shown in it) tells that language, and the next load changes it.
TEST(MyAppRoot, AssistiveTechnologyIsToldTheLanguageShown) {
  ui::mendAccessibleGeometry();  // as the program's window does
  uitest::TestWindow win;
  ui::PageHost root;
  root.mount(std::make_unique<MyApp>(), ui::PageContext{});
  win.window.add(root.widget());
  root.widget().show();
  appRouter().setAnimationsEnabled(false);
  ASSERT_TRUE(appRouter().pushNamed("/login"));
  auto locales = [&] {
    std::vector<std::string> out;
    for (AtkObject* object :
         {atk_get_root(), win.window.get_accessible()->gobj(), root.widget().get_accessible()->gobj()}) {
      const gchar* locale = object ? atk_object_get_object_locale(object) : nullptr;
      out.push_back(locale ? locale : "<none>");
    }
    return out;
  };
  // The second and third loads each have to change what the one before them set, and the third
  // returns to a language already used.
  for (const char* lang : {"pl", "en", "pl"}) {
    SCOPED_TRACE(lang);
    runSync(AppTranslations::load(lang));
    // One entry for each object asked, so a single one left in the old language fails the
    // comparison.
    const std::vector<std::string> expected(3, lang);
    EXPECT_TRUE(uitest::runUntil([&] { return locales() == expected; })) << testing::PrintToString(locales());
  }
  // The loaded language outlives this test, so English is put back.
  runSync(AppTranslations::load("en"));
  root.unmount();
  uitest::pump();
  win.window.remove();
}

}  // namespace
}  // namespace sv
