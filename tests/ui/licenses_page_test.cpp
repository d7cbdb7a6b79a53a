// The licences page: merged and ordered cards, opening them, the count, and
// a registry that cannot be read.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "pages/custom_licenses_page.hpp"
#include "platform/clock.hpp"
#include "platform/license_registry.hpp"
#include "platform/ui/navigator.hpp"
#include "translations/translation.hpp"
#include "ui/blank_page.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/fold_button.hpp"

namespace sv {
namespace {

using namespace sv::uitest;

// Gives the first match in the order shownWidgets yields, so with two licences open "license-text"
// means the upper one alone.
Gtk::Widget* named(Gtk::Widget& root, const std::string& name) {
  for (auto* w : shownWidgets(root))
    if (w->get_name() == name) return w;
  return nullptr;
}
// Folded cards add nothing here, so the size of the result doubles as the number of open licences.
// The tests wait on that size after a click.
std::vector<std::string> shownLicenceTexts(Gtk::Widget& root) {
  std::vector<std::string> out;
  for (auto* w : shownWidgets(root))
    if (w->get_name() == "license-text") out.push_back(visibleText(*w));
  return out;
}

// The clock and the licence registry are set through free and static functions and outlive a test,
// so the fixture puts both back at its end.
class LicensesPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setClock(&fake_);
    runSync(AppTranslations::load("en"));
    // Empties the registry so that a test shows just the entries it adds itself.
    LicenseRegistry::resetForTesting();
  }
  void TearDown() override {
    // The navigator goes before the window that holds its widget, and pump() lets pending work run
    // while the fake clock is still in place. The clock is unset because fake_ dies with the
    // fixture and must not stay installed.
    nav_.reset();
    win_.reset();
    pump();
    LicenseRegistry::resetForTesting();
    setClock(nullptr);
  }
  // Builds a new window and navigator with a blank start page and the licences page pushed on it,
  // so the depth is 2 and going back makes it 1. The window is not shown here; tests that need key
  // presses or real widths show it themselves.
  void open() {
    win_ = std::make_unique<TestWindow>(900, 700);
    nav_ = std::make_unique<ui::Navigator>(
        ui::RouteTable{{"/", [](const ui::RouteArgs&) { return std::make_unique<Blank>(); }}});
    nav_->setAnimationsEnabled(false);
    win_->window.add(nav_->widget());
    nav_->widget().show();
    nav_->start();
    nav_->push(std::make_unique<CustomLicensesPage>());
  }
  // Yields null once another page is on top, and the callers dereference it at once, so use it
  // only while the licences page is the top one.
  CustomLicensesPageState* state() { return dynamic_cast<CustomLicensesPageState*>(nav_->top()->state()); }
  Gtk::Widget& root() { return nav_->widget(); }
  static std::string t(const char* key) { return AppTranslations::t(key); }

  FakeClock fake_;
  std::unique_ptr<TestWindow> win_;
  std::unique_ptr<ui::Navigator> nav_;
};

// Six entries make five cards: the two {"a", "b"} entries share one, while {"b", "a"} keeps its
// own because the order of the packages counts.
TEST_F(LicensesPageTest, OneCardPerPackagesAndTextInNameOrder) {
  for (LicenseEntry e : std::vector<LicenseEntry>{{{"b", "a"}, {"T1"}},
                                                  {{"a", "b"}, {"T2"}},
                                                  {{"a", "b"}, {"T1"}},
                                                  {{"zlib"}, {"Z1", "Z2"}},
                                                  {{"Zlib"}, {"Z"}},
                                                  {{"x", "y", "z"}, {"X"}}})
    LicenseRegistry::add(e);
  open();
  // Waits for the card that sorts last, since the list arrives some time after the push.
  ASSERT_TRUE(runUntil([&] { return findButton(root(), "zlib") != nullptr; }));

  std::vector<std::string> cards;
  // Any button but Back counts as a card, so a further button on this page would have to be left
  // out here too.
  for (auto* w : shownWidgets(root()))
    if (auto* b = dynamic_cast<Gtk::Button*>(w); b && accessibleName(*b) != t("LicensesPage.back"))
      cards.push_back(accessibleName(*b));
  // Case is ignored first and breaks the tie after: by plain byte order "Zlib" would stand before
  // "a, b".
  EXPECT_EQ(cards, (std::vector<std::string>{"a, b", "b, a", "x, y, z", "Zlib", "zlib"})) << "in reading order";
  // The total counts cards: 5, not the six entries and not the seven different package names.
  EXPECT_TRUE(showsText(root(), t("LicensesPage.description") + " 5 " + t("LicensesPage.packages_info")));
  EXPECT_TRUE(showsText(root(), "1 " + t("LicensesPage.package")));
  EXPECT_TRUE(showsText(root(), "3 " + t("LicensesPage.packagesMany")));
  EXPECT_TRUE(shownLicenceTexts(root()).empty()) << "all closed at first";

  ASSERT_TRUE(clickButton(root(), "b, a"));
  ASSERT_TRUE(clickButton(root(), "zlib"));
  ASSERT_TRUE(runUntil([&] { return shownLicenceTexts(root()).size() == 2; }));
  // The texts follow the order of the cards, and the two paragraphs of one entry are joined by a
  // blank line.
  EXPECT_EQ(shownLicenceTexts(root()), (std::vector<std::string>{"T1", "Z1\n\nZ2"}));
  // isExpanded takes the position in the sorted list, counted from 0: "b, a" is 1 and "zlib" is 4.
  EXPECT_TRUE(state()->isExpanded(1) && state()->isExpanded(4));
  auto* text = dynamic_cast<Gtk::Label*>(named(root(), "license-text"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->get_selectable());

  ASSERT_TRUE(clickButton(root(), "b, a"));
  ASSERT_TRUE(runUntil([&] { return shownLicenceTexts(root()).size() == 1; }));
  // Folding one card must leave the other open; the open state belongs to the card, not to the
  // page.
  EXPECT_FALSE(state()->isExpanded(1));
  EXPECT_TRUE(state()->isExpanded(4));
  EXPECT_TRUE(unnamedControls(root()).empty());
  // A reader hears each card as a fold and whether it is open, also after
  // the card changed in place.
  for (const auto& [card, open] :
       std::vector<std::pair<std::string, bool>>{{"b, a", false}, {"zlib", true}, {"a, b", false}}) {
    Gtk::Widget* fold = find(root(), card, Atk::ROLE_TOGGLE_BUTTON);
    ASSERT_NE(fold, nullptr) << card;
    EXPECT_TRUE(hasState(*fold, Atk::STATE_EXPANDABLE)) << card;
    EXPECT_EQ(hasState(*fold, Atk::STATE_EXPANDED), open) << card;
  }
}

TEST_F(LicensesPageTest, EscapeAndAltLeftLeaveThePageUnlessADialogIsOpen) {
  LicenseRegistry::add({{"kept"}, {"K"}});
  struct Case {
    const char* what;
    guint key, modifiers;
  } cases[] = {{"Escape", GDK_KEY_Escape, 0}, {"Alt+Left", GDK_KEY_Left, GDK_MOD1_MASK}};
  for (const auto& c : cases) {
    open();
    win_->window.show();
    // A key event needs the window's GDK window, which exists once the window is realized.
    ASSERT_TRUE(runUntil([&] { return findButton(root(), "kept") != nullptr && win_->window.get_realized(); }))
        << c.what;
    // Plain Left comes first, so the Alt+Left case passes because of its modifier and not because
    // of the key.
    pressKey(win_->window, GDK_KEY_Left);
    pump();
    EXPECT_EQ(nav_->depth(), 2u) << "Left alone is no back key";
    pressKey(win_->window, c.key, c.modifiers);
    EXPECT_TRUE(runUntil([&] { return nav_->depth() == 1; })) << c.what;
  }
}

TEST_F(LicensesPageTest, AnUnreadableRegistryShowsTheBarAndAnErrorAndBackWorks) {
  LicenseRegistry::add({{"kept"}, {"K"}});
  // Adding the missing file raises nothing here; the failure shows when the page loads the
  // registry.
  LicenseRegistry::addAssetFile("assets/no-such-licences.json");
  open();
  // Checked straight after open(), without a wait: the bar must not depend on how the load ends.
  EXPECT_TRUE(named(root(), "licenses-bar") != nullptr);
  ASSERT_TRUE(runUntil([&] { return showsText(root(), t("LicensesPage.loadError")); }));
  EXPECT_FALSE(findButton(root(), "kept")) << "nothing partial";
  EXPECT_TRUE(showsText(root(), t("LicensesPage.title")));
  ASSERT_TRUE(clickButton(root(), t("LicensesPage.back")));
  EXPECT_TRUE(runUntil([&] { return nav_->depth() == 1; }));
}

TEST_F(LicensesPageTest, TheBuiltListLoadsAsTheApplicationRegistersIt) {
  LicenseRegistry::addAssetFile("assets/licenses.json");
  open();
  // Waiting for the load to end, not for a card, lets a failed load be reported by loadFailed()
  // instead of by a wait that runs out.
  ASSERT_TRUE(runUntil([&] { return !state()->isLoading(); }));
  EXPECT_FALSE(state()->loadFailed());
  EXPECT_NE(findButton(root(), "libsoup 3"), nullptr);
  EXPECT_NE(findButton(root(), "GTK 3"), nullptr);
}

// Each licence opened and folded again, and then one left open, the page
// still follows the window down to 500 px.
TEST_F(LicensesPageTest, OpenedAndFoldedLicencesLetThePageNarrowTo500) {
  // The width of the text decides how narrow the page can get, so the font must not vary with the
  // machine.
  useBundledFont();
  LicenseRegistry::addAssetFile("assets/licenses.json");
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    // The old page goes before the language changes, navigator first as in TearDown; in the first
    // round both are already empty.
    nav_.reset();
    win_.reset();
    runSync(AppTranslations::load(language));
    open();
    win_->window.resize(1280, 700);
    win_->window.show();
    ASSERT_TRUE(runUntil([&] { return !state()->isLoading() && win_->window.get_allocated_width() == 1280; }));
    std::vector<std::string> cards;
    // Names are kept, not widget pointers, so each click looks its card up afresh even if the page
    // has changed.
    for (auto* w : shownWidgets(root()))
      if (dynamic_cast<FoldButton*>(w)) cards.push_back(accessibleName(*w));
    ASSERT_FALSE(cards.empty());
    for (const std::string& card : cards) {
      ASSERT_TRUE(clickButton(root(), card));
      ASSERT_TRUE(runUntil([&] { return shownLicenceTexts(root()).size() == 1; })) << card;
      ASSERT_TRUE(clickButton(root(), card));
      ASSERT_TRUE(runUntil([&] { return shownLicenceTexts(root()).empty(); })) << card;
    }
    // A licence left open, as a reader leaves it.
    ASSERT_TRUE(clickButton(root(), "GTK 3"));
    ASSERT_TRUE(runUntil([&] { return shownLicenceTexts(root()).size() == 1; }));
    // Step by step, as a user drags the window's edge, and then at a stroke.
    for (int width = 1220; width >= 500; width -= 60) {
      win_->window.resize(width, 700);
      ASSERT_TRUE(waitUntil("the window follows", [&] { return win_->window.get_allocated_width() == width; }))
          << "it stays " << win_->window.get_allocated_width() << " on the way to " << width;
    }
    // Back to the full width first, so that the next resize is a single drop of 780 px.
    win_->window.resize(1280, 700);
    ASSERT_TRUE(waitUntil("the window widens", [&] { return win_->window.get_allocated_width() == 1280; }));
    win_->window.resize(500, 700);
    EXPECT_TRUE(waitUntil("the window is 500 wide", [&] { return win_->window.get_allocated_width() == 500; }))
        << "it stays " << win_->window.get_allocated_width();
  }
}

// At 500 px the page fits the window with a licence open: its cards and the
// licence's text are whole, nothing cut at the right.
TEST_F(LicensesPageTest, ThePageHoldsAt500WithALicenceOpen) {
  LicenseRegistry::addAssetFile("assets/licenses.json");
  open();
  win_->window.resize(1280, 700);
  win_->window.show();
  ASSERT_TRUE(runUntil([&] { return !state()->isLoading() && win_->window.get_allocated_width() == 1280; }));
  ASSERT_TRUE(clickButton(root(), "GTK 3"));
  ASSERT_TRUE(runUntil([&] { return shownLicenceTexts(root()).size() == 1; }));
  EXPECT_TRUE(holdsAt500(win_->window, root(), {"GTK 3"}));
}

// Read in Polish as a screen reader reads it, the licences page with a
// licence open speaks no icon name, widget id or English.
TEST_F(LicensesPageTest, InPolishTheLicencesSpeakNoIconNameIdOrEnglish) {
  // Replaces the English loaded by SetUp, and does so before the page is built.
  runSync(AppTranslations::load("pl"));
  LicenseRegistry::addAssetFile("assets/licenses.json");
  open();
  win_->window.show();
  ASSERT_TRUE(runUntil([&] { return !state()->isLoading() && win_->window.get_mapped(); }));
  EXPECT_TRUE(speaksOnlyPolish(win_->window, "the licences"));
  FoldButton* first = nullptr;
  // Keeps the first fold button met and takes its name from the widget, so no card name is fixed
  // here.
  for (auto* w : shownWidgets(root()))
    if (!first) first = dynamic_cast<FoldButton*>(w);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(clickButton(root(), accessibleName(*first)));
  ASSERT_TRUE(runUntil([&] { return shownLicenceTexts(root()).size() == 1; }));
  EXPECT_TRUE(speaksOnlyPolish(win_->window, "an opened licence"));
}

}  // namespace
}  // namespace sv
