// The app bar on the dashboard: the user menu (the name read on every
// opening, the account entry, logout, the language row) and the help button.
#include <gtest/gtest.h>

#include <set>

#include "ui/signed_in_session.hpp"
#include "widgets/custom_app_bar.hpp"
#include "widgets/templates/language_pickers.hpp"

namespace sv {
namespace {

using test::SignedInSession;

// Tests build a dashboard with showDashboard, open the menu with openMenu and read its state from
// menuCard and personIcon, which search the widget tree on each call and so hold no pointer to a
// closed menu.
class AppBarTest : public SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // A skip in the base class returns only from its own SetUp, so this one has to stop by itself
    // before using the clock.
    if (IsSkipped()) return;
    // Loaded before any page is built, since the tests find widgets by their translated texts.
    test::runWithFakeClock(AppTranslations::load("en"), *clock_);
    put("username", "Ala Kowalska");
  }

  // Replaces the whole stack with a new dashboard, so it can be called several times in one test.
  // The number picks the page inside it: 4 is the account page and 5 the help page, as the tests
  // below rely on.
  void showDashboard(int page) {
    auto device = std::make_shared<DeviceRecord>(
        DeviceRecord{{"macAddress", "00:11:22:33:44:01"}, {"name", "Living room"}, {"deviceType", "Sonvera"}});
    nav().replaceAll(std::make_unique<DashboardPage>(DeviceList{device}, std::make_shared<StreamCatalogue>(),
                                                     std::make_shared<DeviceGroups>(), "user", page,
                                                     std::make_shared<DeviceLimits>(DeviceService::zeroLimits())));
    uitest::pump();
  }

  // Null means the menu is closed; the waits for closing depend on that.
  Gtk::Widget* menuCard() {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == kAppBarUserMenuCardName) return w;
    return nullptr;
  }
  Gtk::Button* personButton() { return uitest::findButton(root(), kAppBarUserMenuName); }
  // The icon tells the button's state: the avatar while the menu is closed, the cross while it is
  // open. Empty when the button or its image is not shown.
  std::string personIcon() {
    auto* b = personButton();
    if (!b) return "";
    for (Gtk::Widget* w : uitest::shownWidgets(*b))
      if (auto* img = dynamic_cast<Gtk::Image*>(w)) return img->property_icon_name().get_value();
    return "";
  }
  // The button toggles the menu, so call this only while it is closed. The wait's result is not
  // checked here, which is why tests assert menuCard() afterwards where they need it.
  void openMenu() {
    ASSERT_NE(personButton(), nullptr);
    uitest::click(*personButton());
    runUntil([&] { return menuCard() != nullptr && personIcon() == "window-close-symbolic"; }, 5000);
  }
  bool clickText(const std::string& key) { return uitest::clickButton(root(), AppTranslations::t(key)); }
  // The flag buttons of the menu's language row, in list order.
  std::vector<Gtk::Button*> flags() {
    // The row may come later than the card, so it is waited for first. If it never shows, the list
    // stays empty and the callers' check for two flags fails before one is used.
    runUntil(
        [&] {
          for (Gtk::Widget* w : uitest::shownWidgets(root()))
            if (dynamic_cast<LanguageSelectorRow*>(w)) return true;
          return false;
        },
        5000);
    std::vector<Gtk::Button*> out;
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (auto* row = dynamic_cast<LanguageSelectorRow*>(w))
        for (Gtk::Widget* child : row->get_children())
          if (auto* b = dynamic_cast<Gtk::Button*>(child)) out.push_back(b);
    return out;
  }

  // Built with the fixture, so it is in place before SetUp and the pages run.
  LogCapture log;
};

TEST_F(AppBarTest, ThePersonButtonOpensAndClosesTheMenuWithTheStoredName) {
  showDashboard(0);
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("Dashboard.dashboard")));
  EXPECT_EQ(personIcon(), "avatar-default-symbolic");
  openMenu();
  ASSERT_NE(menuCard(), nullptr);
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("AppBar.user") + "\nAla Kowalska"));
  EXPECT_EQ(personIcon(), "window-close-symbolic");

  uitest::click(*personButton());
  EXPECT_TRUE(uitest::waitUntil("the menu closed",
                                [&] { return menuCard() == nullptr && personIcon() == "avatar-default-symbolic"; }));
  EXPECT_EQ(menuCard(), nullptr);
  EXPECT_EQ(personIcon(), "avatar-default-symbolic");

  // The name is read again on every opening; none stored gives an empty line.
  clearStore();
  // The dashboard is not rebuilt after the store is cleared, so a name kept from the first opening
  // would still show here.
  openMenu();
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("AppBar.user") + "\n"));
}

TEST_F(AppBarTest, ThePictureButtonsAreNamedForWhatTheyDoInTheCurrentLanguage) {
  // The names are written out rather than translated by the test, so a missing or mixed-up
  // translation shows.
  struct Case {
    const char* language;
    const char* logo;
    const char* person;
  } cases[] = {
      {"en", "Reload the dashboard", "User menu"},
      {"pl", "Wczytaj panel ponownie", "Menu użytkownika"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    test::runWithFakeClock(AppTranslations::load(c.language), *clock_);
    // The dashboard is built anew after the language is loaded, so its buttons take their names
    // from that language.
    showDashboard(0);
    EXPECT_NE(uitest::findButton(root(), c.logo), nullptr);
    EXPECT_NE(uitest::findButton(root(), c.person), nullptr);
  }
}

TEST_F(AppBarTest, ATapBesideTheCardClosesTheMenu) {
  showDashboard(0);
  openMenu();
  Gtk::Widget* layer = nav().dialogs().topScrim();
  ASSERT_NE(layer, nullptr);
  uitest::pressOn(*layer);
  EXPECT_TRUE(uitest::waitUntil("the menu closed", [&] { return menuCard() == nullptr; }));
  EXPECT_EQ(menuCard(), nullptr);
  // The press must only close the menu and not also act on the page below it.
  EXPECT_TRUE(isTop<DashboardPage>());
}

TEST_F(AppBarTest, TheOpenMenuKeepsTheKeyboardUntilEscapeClosesIt) {
  showDashboard(0);
  Gtk::Window& window = window_->window;
  uitest::activate(window);
  ASSERT_NE(personButton(), nullptr);
  // Gives the focus a known place to return to, which the last check of this test relies on.
  personButton()->grab_focus();
  openMenu();
  ASSERT_NE(menuCard(), nullptr);
  // flags() also waits for the language row, so all four tab stops exist before the walk starts.
  ASSERT_EQ(flags().size(), 2u);
  auto inMenu = [&](Gtk::Widget* w) { return w && w->is_ancestor(*menuCard()); };
  EXPECT_TRUE(inMenu(window.get_focus())) << "the focus moved into the menu";
  std::set<Gtk::Widget*> visited;
  // Four steps forward and four back pass each end of the menu. Starting on the first of four
  // stops, the walk goes 2, 3, 4, 1 and then 4, 3, 2, 1, so the set ends with four widgets and
  // none outside the card.
  for (int i = 0; i < 8; ++i) {
    Gtk::Widget* focus = uitest::moveFocus(window, i < 4 ? Gtk::DIR_TAB_FORWARD : Gtk::DIR_TAB_BACKWARD);
    EXPECT_TRUE(inMenu(focus)) << "press " << i << " left the menu";
    visited.insert(focus);
  }
  // The account entry, logout and both flags.
  EXPECT_EQ(visited.size(), 4u);

  uitest::pressKey(root(), GDK_KEY_Escape);
  uitest::runUntil([&] { return menuCard() == nullptr && personIcon() == "avatar-default-symbolic"; }, 2000);
  EXPECT_EQ(menuCard(), nullptr);
  EXPECT_EQ(personIcon(), "avatar-default-symbolic");
  EXPECT_TRUE(isTop<DashboardPage>());
  EXPECT_TRUE(personButton()->is_focus()) << "the focus is back on the person button";
}

// The focused tile keeps the other tile's colours, and a mark of its own
// tells it from the tile under the pointer.
TEST_F(AppBarTest, EveryTabStopOfTheMenuShowsItsFocus) {
  showDashboard(0);
  openMenu();
  ASSERT_NE(menuCard(), nullptr);
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window));
}

TEST_F(AppBarTest, TheSettingsEntryOpensTheAccountPageUnlessItIsShown) {
  showDashboard(4);
  // Kept to compare by identity: the entry must leave this very page object in place, not put an
  // equal one there.
  const auto* shown = nav().top();
  openMenu();
  ASSERT_TRUE(clickText("AppBar.userSettings"));
  EXPECT_TRUE(uitest::waitUntil("the menu closed", [&] { return menuCard() == nullptr; }));
  EXPECT_EQ(menuCard(), nullptr);
  EXPECT_EQ(nav().top(), shown);

  showDashboard(0);
  openMenu();
  ASSERT_TRUE(clickText("AppBar.userSettings"));
  uitest::pump();
  ASSERT_TRUE(isTop<DashboardPage>());
  // Both pages are a DashboardPage, so the type alone would not tell the account page from the one
  // before; the start number does.
  EXPECT_EQ(top<DashboardPage>()->startThing, 4);
  EXPECT_TRUE(uitest::waitUntil("the menu closed", [&] { return menuCard() == nullptr; }));
}

TEST_F(AppBarTest, TheHelpButtonIsDisabledOnTheHelpPage) {
  const std::string help = AppTranslations::t("FAQ.help");
  showDashboard(5);
  auto* button = uitest::findButton(root(), help);
  ASSERT_NE(button, nullptr);
  // is_sensitive() also takes the parents into account, so it tells whether the button can really
  // be pressed.
  EXPECT_FALSE(button->is_sensitive());

  showDashboard(0);
  ASSERT_TRUE(uitest::clickButton(root(), help));
  uitest::pump();
  ASSERT_TRUE(isTop<DashboardPage>());
  EXPECT_EQ(top<DashboardPage>()->startThing, 5);
}

TEST_F(AppBarTest, LogoutShowsTheLoadingPageAtOnceAndSignsOutBehindIt) {
  const auto tokens = storeSession();
  showDashboard(0);
  openMenu();
  ASSERT_TRUE(clickText("AppBar.logout"));
  // A single pump and no wait: the loading page has to be there without the backend's answer.
  uitest::pump();
  EXPECT_TRUE(isTop<LoadingPage>());
  EXPECT_EQ(top<LoadingPage>()->targetThing, std::nullopt);
  EXPECT_EQ(menuCard(), nullptr);

  runUntil([&] { return !isTop<LoadingPage>(); });
  EXPECT_TRUE(isTop<LoginPage>());
  // An ASSERT_, because the next line dereferences the logged request, which has to exist.
  ASSERT_EQ(backend->count("POST", "/logout"), 1u);
  // The request must carry the session stored at the start, although the sign-out runs behind the
  // loading page and clears the store.
  EXPECT_EQ(backend->last("POST", "/logout")->header("Session"), tokens["session"].get<std::string>());
  EXPECT_FALSE(stored("access_token").has_value());
}

TEST_F(AppBarTest, LogoutWithTheBackendDownStillShowsTheLoadingPageAtOnce) {
  storeSession();
  backendUnreachable();
  showDashboard(0);
  openMenu();
  ASSERT_TRUE(clickText("AppBar.logout"));
  uitest::pump();
  EXPECT_TRUE(isTop<LoadingPage>());
  // The login page that follows checks the backend and moves on to the
  // server-down page by itself.
  runUntil([&] { return log.contains("Routing to LoginPage."); });
  EXPECT_FALSE(isTop<LoadingPage>());
}

TEST_F(AppBarTest, ChoosingTheCurrentLanguageOnlyClosesTheMenu) {
  showDashboard(0);
  const auto* shown = nav().top();
  openMenu();
  // The pointers are good only while the menu is open, so the flags are fetched again after each
  // opening.
  auto row = flags();
  ASSERT_EQ(row.size(), 2u);  // English, Polish
  uitest::click(*row[0]);
  EXPECT_TRUE(uitest::waitUntil("the menu closed", [&] { return menuCard() == nullptr; }));
  EXPECT_EQ(menuCard(), nullptr);
  // Gives a delayed restart a second of the program's time to show itself before the page is
  // compared.
  advance(1000);
  EXPECT_EQ(nav().top(), shown);
  EXPECT_EQ(Preferences::getString("language"), "en");
}

TEST_F(AppBarTest, ChoosingAnotherLanguageStoresItAndStartsOverInIt) {
  showDashboard(0);
  openMenu();
  auto row = flags();
  ASSERT_EQ(row.size(), 2u);
  uitest::click(*row[1]);
  runUntil([&] { return isTop<LoadingPage>(); }, 5000);
  // The choice is already stored when the loading page appears, while the translations may follow
  // later; hence the separate wait for the locale.
  EXPECT_EQ(Preferences::getString("language"), "pl");
  runUntil([&] { return AppTranslations::currentLocale() == std::optional<std::string>("pl"); });
  // Compared with the Polish text itself, which proves that the new strings are in use and not
  // just the locale's name changed.
  EXPECT_EQ(AppTranslations::t("AppBar.logout"), "Wyloguj się");
}

}  // namespace
}  // namespace sv
