// The page frame: sidebar, footer, title banner, spinner, the red error bar
// and the language pickers, in real windows.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "constants.hpp"
#include "pages/loading_page.hpp"
#include "platform/clock.hpp"
#include "platform/preferences.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "ui/recording_launcher.hpp"
#include "ui/ui_test_support.hpp"
#include "utils/url_launch.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/sidebar.hpp"
#include "widgets/templates/snack_bar_shower.hpp"
#include "widgets/templates/spinner.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

using namespace sv::uitest;

// The language preference is written by these tests: GLib fixes the config
// folder on first use, so it points at a temporary one before anything asks.
struct PrivateConfigHome {
  // Runs before main, because configHome below is a namespace-scope object. With
  // SONVERA_KEEP_CONFIG_HOME set, or when no temporary folder can be made, the environment stays
  // as it was; privateConfig() then decides whether the language tests may write.
  PrivateConfigHome() {
    if (g_getenv("SONVERA_KEEP_CONFIG_HOME")) return;
    gchar* d = g_dir_make_tmp("sv-frame-config-XXXXXX", nullptr);
    if (d) g_setenv("XDG_CONFIG_HOME", d, TRUE);
    g_free(d);
  }
} configHome;

// rfind with position 0 is a prefix test: true when the preferences file lies under the system's
// temporary folder. The language picker tests skip themselves otherwise, so that a user's stored
// language is not overwritten.
bool privateConfig() { return Preferences::filePath().rfind(g_get_tmp_dir(), 0) == 0; }

// A page that shows whatever the test builds, with the page's state at hand.
class HostPage : public ui::Page {
 public:
  using Build = std::function<Gtk::Widget*(ui::State&)>;
  explicit HostPage(Build build) : build(std::move(build)) {}
  // Defined after HostPageState, since make_unique needs that class complete.
  std::unique_ptr<ui::State> createState() override;
  Build build;
};
class HostPageState : public ui::StateOf<HostPage> {
 public:
  // Calls the test's function anew on each build, so a function that reads fixture members shows
  // their current values after a setState().
  Gtk::Widget* build() override { return widget().build(*this); }
};
std::unique_ptr<ui::State> HostPage::createState() { return std::make_unique<HostPageState>(); }

// Holds one window with one navigator on a fake clock. A test calls open() first, since state(),
// root() and the lookups built on them dereference the navigator unchecked. Time then passes
// through advance() alone, while waitUntil() and settle() run the real main loop.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnackBarShower::resetForTesting();
    // Installed before any widget exists, so that whatever a page times from its first build
    // already counts on the fake clock.
    setClock(&fake);
  }
  void TearDown() override {
    // The pages go first, while the fake clock is still installed, and pump() lets the work they
    // leave on the main loop run. Only then is the clock unhooked, which must happen before the
    // fixture, and `fake` with it, is destroyed.
    nav.reset();
    pump();
    setClock(nullptr);
    SnackBarShower::resetForTesting();
  }
  // Opens a navigator whose only page builds `build`.
  void open(HostPage::Build build, int width = 1000, int height = 700) {
    // A test may call open() several times. Each call replaces the window and the navigator, so
    // widget pointers from an earlier call must be looked up again.
    win = std::make_unique<TestWindow>(width, height);
    // The route captures `build` by copy, because it is called after this function's parameter is
    // gone.
    nav = std::make_unique<ui::Navigator>(
        ui::RouteTable{{"/", [build](const ui::RouteArgs&) { return std::make_unique<HostPage>(build); }}});
    nav->setAnimationsEnabled(false);
    win->window.add(nav->widget());
    nav->widget().show();
    nav->start();
    win->window.show();
    // Showing a window does not lay it out at once. Waiting for the full width lets tests measure
    // widgets straight after open(). EXPECT rather than ASSERT, so a wrong width is reported and
    // the test still goes on.
    EXPECT_TRUE(
        waitUntil("the page " + std::to_string(width) + " wide", [&] { return root().get_allocated_width() == width; }))
        << "the page is " << root().get_allocated_width() << " wide";
  }
  ui::State& state() { return *nav->top()->state(); }
  Gtk::Widget& root() { return nav->widget(); }
  // Running animations keep the frame clock busy, so "settled" is a few
  // real frames rather than a quiet main loop. Only for checks that nothing
  // happens: what should happen is waited for.
  void settle() { runFor(40); }
  // Fake time passes. What the frame clock redraws from it comes on its
  // next ticks: wait for that.
  void advance(std::int64_t ms) {
    // pump() handles what the new time has made due on the main loop. Values that move on frame
    // clock ticks may still be old when this returns, so tests wait for those with waitUntil().
    fake.advance(ms);
    pump();
  }

  // Declared first and so destroyed last, after the navigator and the window.
  FakeClock fake;
  std::unique_ptr<TestWindow> win;
  std::unique_ptr<ui::Navigator> nav;
};

// ---- the red error bar ----------------------------------------------------

class SnackBarShowerTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    open([](ui::State&) { return Gtk::manage(new Gtk::Label("page")); });
  }
  ui::SnackBarHost& bars() { return nav->snackBars(); }
  void show(const std::string& text) { SnackBarShower::show(state().context(), text); }
};

// Pins the rule for repeats: a text equal to the one remembered is dropped, and it can be shown
// again once the closing of its bar has been reported. The bar widget's address tells a kept bar
// from a new one.
TEST_F(SnackBarShowerTest, SameTextWhileShownIsIgnoredAndTheBarIsAnnouncedAndStaysFourSeconds) {
  show("Deleting failed");
  ASSERT_TRUE(bars().visible());
  EXPECT_EQ(bars().currentText(), "Deleting failed");
  EXPECT_EQ(bars().currentTone(), ui::Tone::error);
  Gtk::Widget* first = bars().barWidget();
  ASSERT_NE(first, nullptr);
  auto acc = first->get_accessible();
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->get_role(), Atk::ROLE_NOTIFICATION) << "screen readers announce a notification as it shows";
  EXPECT_EQ(acc->get_name(), "Deleting failed");
  pump();
  show("Deleting failed");
  EXPECT_EQ(bars().barWidget(), first) << "a repeated text while shown must not put up a new bar";

  // 3999 ms and the 1 ms below make the full 4000. The repeat in between must not restart the time
  // either, or the bar would outlive that last millisecond.
  advance(3999);
  EXPECT_TRUE(bars().visible()) << "the bar stays long enough to be read";
  show("Deleting failed");
  EXPECT_EQ(bars().barWidget(), first) << "still ignored late in its time";
  advance(1);
  EXPECT_FALSE(bars().visible());
  // The bar disappears before its closing is reported. Without this wait the text could still be
  // remembered, and the show() below would be dropped as a repeat.
  EXPECT_TRUE(waitUntil("the closing reported", [] { return !SnackBarShower::isShowing(); }));

  show("Deleting failed");
  EXPECT_TRUE(bars().visible()) << "after the bar has closed the same text shows again";
  EXPECT_NE(bars().barWidget(), nullptr);
}

TEST_F(SnackBarShowerTest, NewTextReplacesTheBarAndTheOldClosingForgetsTheText) {
  show("A");
  show("B");
  EXPECT_EQ(bars().currentText(), "B");
  EXPECT_EQ(SnackBarShower::currentMessage(), "B");
  // A's closing is reported on idle and clears what is remembered.
  EXPECT_TRUE(waitUntil("A's closing reported", [] { return !SnackBarShower::isShowing(); }));
  EXPECT_FALSE(showsText(root(), "A"));
  EXPECT_TRUE(showsText(root(), "B"));
  // Kept only to compare addresses: the second "B" has to come up in a different bar.
  Gtk::Widget* b = bars().barWidget();
  show("B");
  EXPECT_NE(bars().barWidget(), b) << "with the text forgotten, B is shown afresh";
  // The fake time has stood still since the test began, so these 4000 ms are the whole life of the
  // bar shown last.
  advance(4000);
  EXPECT_FALSE(bars().visible());
}

// ---- sidebar ----------------------------------------------------------------

struct SidebarRecord {
  // Label and page number of each tapped tile, in the order of the taps.
  std::vector<std::pair<std::string, int>> selected;
  int toggles = 0;
};

class SidebarTest : public FrameTest {
 protected:
  // The tests find controls by their English names, so the texts are loaded before any page is
  // built.
  void SetUp() override {
    FrameTest::SetUp();
    loadEnglish();
  }
  void loadEnglish() {
    bool done = false;
    // The flag is passed as an argument because a coroutine copies its parameters into its own
    // frame, whereas captures stay behind in the lambda object.
    auto run = [](bool* d) -> Task<void> {
      co_await AppTranslations::load("en");
      *d = true;
    };
    spawn(run(&done));
    // Called from SetUp(), a failure here is fatal, and gtest then leaves out the test body
    // instead of running it without texts.
    ASSERT_TRUE(waitUntil("English loaded", [&] { return done; }));
  }
  void openSidebar(bool expanded, int selected) {
    // Kept in the fixture rather than captured, because the build function below reads them on
    // every build. A test can change `expanded`, call setState() and get the sidebar rebuilt in
    // its other form.
    this->expanded = expanded;
    this->selected = selected;
    open([this](ui::State& s) -> Gtk::Widget* {
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
      sidebar = Gtk::manage(new Sidebar(
          s.context(), this->expanded, [this] { ++record.toggles; }, this->selected, "user",
          [this](const ui::PageContext& ctx, const std::string& label, int page) {
            // The handler is handed a page context to act with, so it has to be one that is still
            // mounted at the time of the tap.
            EXPECT_TRUE(ctx.mounted());
            record.selected.emplace_back(label, page);
          }));
      // Packed to shrink, the sidebar gets just the width it asks for, and the label takes the
      // rest. The 200 and 63 measured in the tests are therefore the sidebar's own.
      row->pack_start(*sidebar, Gtk::PACK_SHRINK);
      row->pack_start(*Gtk::manage(new Gtk::Label("content")), Gtk::PACK_EXPAND_WIDGET);
      return row;
    });
  }
  // The background of a tile's icon box.
  Gdk::RGBA iconBox(int index) {
    // Finds the boxes by their style class in the order they are shown: 0 is Devices, 1 is Groups.
    // With fewer boxes than asked for it returns a default colour after the failed count, so the
    // test reports a failure instead of reading past the end.
    std::vector<Gtk::Widget*> boxes;
    for (Gtk::Widget* w : shownWidgets(*sidebar))
      if (w->get_style_context()->has_class("sv-sidebar-icon")) boxes.push_back(w);
    EXPECT_EQ(boxes.size(), 2u);
    if (boxes.size() <= std::size_t(index)) return {};
    auto ctx = boxes[index]->get_style_context();
    GdkRGBA* c = nullptr;
    gtk_style_context_get(ctx->gobj(), static_cast<GtkStateFlags>(ctx->get_state()), "background-color", &c, nullptr);
    Gdk::RGBA out(c, true);
    return out;
  }

  bool expanded = true;
  int selected = 0;
  // Points at the sidebar of the latest build. Its container owns it, and a rebuild puts another
  // in its place, so read this member again after each one.
  Sidebar* sidebar = nullptr;
  SidebarRecord record;
};

// Groups is tapped before Devices, so the expected list checks the order of the reports as well as
// each tile's page number.
TEST_F(SidebarTest, TilesReportTheirLabelAndPageAndTheMenuButtonToggles) {
  openSidebar(true, 0);
  ASSERT_TRUE(clickButton(root(), "Groups"));
  ASSERT_TRUE(clickButton(root(), "Devices"));
  EXPECT_EQ(record.selected, (std::vector<std::pair<std::string, int>>{{"Groups", 1}, {"Devices", 0}}));
  ASSERT_TRUE(clickButton(root(), "Show or hide the navigation"));
  EXPECT_EQ(record.toggles, 1);
  EXPECT_TRUE(unnamedControls(root()).empty());
  // The menu button tells a screen reader whether the navigation is open.
  for (bool open : {true, false}) {
    openSidebar(open, 0);
    Gtk::Widget* menu = find(root(), "Show or hide the navigation");
    ASSERT_NE(menu, nullptr);
    // This call returns a reference of its own, which is given back below once both states have
    // been read.
    AtkStateSet* states = atk_object_ref_state_set(menu->get_accessible()->gobj());
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_EXPANDABLE));
    EXPECT_EQ(bool(atk_state_set_contains_state(states, ATK_STATE_EXPANDED)), open);
    g_object_unref(states);
  }
}

// What a screen reader is told about a tile: checked or not.
bool readerSeesChecked(Gtk::Widget& tile) {
  AtkStateSet* states = atk_object_ref_state_set(tile.get_accessible()->gobj());
  const bool checked = atk_state_set_contains_state(states, ATK_STATE_CHECKED);
  g_object_unref(states);
  return checked;
}

// Of the four cases, pages 4 and 5 have no tile here, so both icons must be grey and neither tile
// checked. Page 0 marks Devices in green, page 1 marks Groups in blue.
TEST_F(SidebarTest, MarkedTileColoursAndWhatAScreenReaderIsTold) {
  const Gdk::RGBA green = ui::rgba(ui::palette::kGreen), blue = ui::rgba(ui::palette::kBrand),
                  grey = ui::rgba(0xFF7C7D7D);
  struct Case {
    int selected;
    Gdk::RGBA devices, groups;
  } cases[] = {{0, green, grey}, {1, grey, blue}, {4, grey, grey}, {5, grey, grey}};
  for (const Case& c : cases) {
    SCOPED_TRACE("selected page " + std::to_string(c.selected));
    openSidebar(true, c.selected);
    // Compared as text, which rounds each channel to 0–255, so tiny differences between
    // floating-point values do not count.
    EXPECT_EQ(iconBox(0).to_string(), c.devices.to_string());
    EXPECT_EQ(iconBox(1).to_string(), c.groups.to_string());
    auto* devices = findButton(root(), "Devices");
    auto* groups = findButton(root(), "Groups");
    ASSERT_TRUE(devices && groups);
    EXPECT_EQ(accessibleRole(*devices), Atk::ROLE_TOGGLE_BUTTON);
    EXPECT_EQ(readerSeesChecked(*devices), c.selected == 0);
    EXPECT_EQ(readerSeesChecked(*groups), c.selected == 1);
  }
  // A tap reports the tile and leaves the marking to the host.
  openSidebar(true, 0);
  ASSERT_TRUE(clickButton(root(), "Groups"));
  ASSERT_TRUE(clickButton(root(), "Devices"));
  // Each tile was tapped once. A toggle button that flipped itself would now have Devices off and
  // Groups on; the marking still follows the page number given at the build.
  EXPECT_TRUE(readerSeesChecked(*findButton(root(), "Devices")));
  EXPECT_FALSE(readerSeesChecked(*findButton(root(), "Groups")));
}

TEST_F(SidebarTest, WidthsAndTheNarrowFormShowsNoTexts) {
  openSidebar(true, 0);
  EXPECT_EQ(sidebar->get_allocated_width(), 200);
  EXPECT_TRUE(showsText(root(), "Navigation"));
  EXPECT_TRUE(showsText(root(), "Devices"));

  // A sidebar opened afresh stands at its final width with no fake time passed. The move between
  // widths belongs to a rebuild within the same page, as the next test shows.
  openSidebar(false, 0);
  EXPECT_EQ(sidebar->get_allocated_width(), 63);
  EXPECT_FALSE(showsText(root(), "Navigation"));
  EXPECT_FALSE(showsText(root(), "Devices"));
  EXPECT_NE(findButton(root(), "Devices"), nullptr) << "the narrow tile is still named";
  EXPECT_TRUE(unnamedControls(root()).empty());
}

TEST_F(SidebarTest, ExpandingShowsTheTextsAtOnceWhileTheWidthGrowsOver50Ms) {
  openSidebar(false, 0);
  ASSERT_EQ(sidebar->get_allocated_width(), 63);
  // The host flips its flag and rebuilds; the new sidebar moves on from 63.
  expanded = true;
  state().setState();
  ASSERT_TRUE(waitUntil("the rebuilt sidebar", [&] { return showsText(root(), "Navigation"); }));
  EXPECT_TRUE(showsText(root(), "Devices"));
  // The fake clock has not moved since the rebuild, so the width is still the old one although the
  // texts are already there.
  EXPECT_EQ(sidebar->currentWidth(), 63);
  // The width moves on the frame clock's ticks, by the fake time.
  advance(25);
  EXPECT_TRUE(waitUntil("a tick after 25 ms", [&] { return sidebar->currentWidth() != 63; }));
  // Half of the 50 ms puts an even move at 63 + 137 / 2 = 131.5. The bounds of 100 and 170 leave
  // room around that value while ruling out both ends.
  EXPECT_GT(sidebar->currentWidth(), 100);
  EXPECT_LT(sidebar->currentWidth(), 170);
  advance(25);
  // Both widths are waited for: currentWidth() is the animation's value, and the allocation
  // follows it at a later layout.
  EXPECT_TRUE(waitUntil("the full width laid out",
                        [&] { return sidebar->currentWidth() == 200 && sidebar->get_allocated_width() == 200; }))
      << "width " << sidebar->currentWidth() << ", allocated " << sidebar->get_allocated_width();
}

// ---- footer, banner, spinner ---------------------------------------------

// The same window with English loaded.
using PageTextTest = SidebarTest;

TEST_F(PageTextTest, FooterShowsTheVersionAndItsLogoOpensTheMakerSite) {
  AppConfig config;
  config.appVersion = "0.8.46";
  AppConfig::setForTesting(config);
  RecordingLauncher launcher;
  open([](ui::State& s) -> Gtk::Widget* { return Gtk::manage(new FooterWidget(s.context())); });
  // The two trailing spaces are part of the text looked for.
  EXPECT_TRUE(showsText(root(), "Version: 0.8.46  "));
  EXPECT_TRUE(showsText(root(), "Solution by"));
  EXPECT_TRUE(unnamedControls(root()).empty());
  ASSERT_TRUE(clickButton(root(), makerSiteLinkName()));
  EXPECT_TRUE(waitUntil("a launch", [&] { return !launcher.launched.empty(); }));
  EXPECT_EQ(launcher.launched, std::vector<std::string>{kMakerWebsiteUrl});
  AppConfig::resetForTesting();
}

// The window is opened 1200 wide, so a third of it makes a logo of 400.
TEST_F(PageTextTest, BannerLogoIsAThirdOfTheWindowWideAndOpensTheProductSite) {
  RecordingLauncher launcher;
  open([](ui::State& s) { return buildTitleBanner(s.context(), "Sign in"); }, 1200, 600);
  EXPECT_TRUE(showsText(root(), "Sign in"));
  auto* logo = findButton(root(), productSiteLinkName());
  ASSERT_NE(logo, nullptr);
  auto* image = dynamic_cast<Gtk::Image*>(logo->get_child());
  ASSERT_NE(image, nullptr);
  // The logo follows the window's width on idle after an allocation.
  auto logoWidth = [&] { return image->get_pixbuf() ? image->get_pixbuf()->get_width() : 0; };
  EXPECT_TRUE(waitUntil("a logo 400 wide", [&] { return logoWidth() == 400; })) << "the logo is " << logoWidth();
  click(*logo);
  EXPECT_TRUE(waitUntil("a launch", [&] { return !launcher.launched.empty(); }));
  EXPECT_EQ(launcher.launched, std::vector<std::string>{kProductWebsiteUrl});
}

TEST_F(PageTextTest, LogosAreNamedForWhatTheyDoInTheCurrentLanguage) {
  struct Case {
    const char* language;
    const char* footerLogo;
    const char* bannerLogo;
  } cases[] = {
      {"en", "Open the Corvel Works website", "Open the Sonvera website"},
      {"pl", "Otwórz stronę Corvel Works", "Otwórz stronę Sonvera"},
  };
  for (const auto& c : cases) {
    bool loaded = false;
    // The language code is taken by value, so the coroutine's frame holds its own copy while the
    // load is under way.
    auto load = [](std::string code, bool* done) -> Task<void> {
      co_await AppTranslations::load(code);
      *done = true;
    };
    spawn(load(c.language, &loaded));
    ASSERT_TRUE(runUntil([&] { return loaded; })) << c.language;
    // Opened only when the load is done, so banner and footer are built with the texts of this
    // case's language. The last case leaves Polish loaded; SetUp() brings English back for the
    // next test on this fixture.
    open([](ui::State& s) -> Gtk::Widget* {
      auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
      column->pack_start(*buildTitleBanner(s.context(), "Title"), Gtk::PACK_EXPAND_WIDGET);
      column->pack_start(*Gtk::manage(new FooterWidget(s.context())), Gtk::PACK_SHRINK);
      return column;
    });
    EXPECT_NE(findButton(root(), c.footerLogo), nullptr) << c.language;
    EXPECT_NE(findButton(root(), c.bannerLogo), nullptr) << c.language;
  }
}

TEST(Spinner, PaddingAndLayerSideFollowTheAreaHeight) {
  // The padding is 0.3 of the height in portrait, 0.3 × 800 = 240, and 0.2 otherwise, 0.2 × 600 =
  // 120. The side is 0.35 of the height in both: 280 and 210.
  struct Case {
    int width, height;
    bool portrait;
    int padding, side;
  } cases[] = {{600, 800, true, 240, 280}, {800, 600, false, 120, 210}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    SpinnerGeometry g = spinnerGeometry({c.width, c.height}, c.portrait);
    EXPECT_EQ(g.verticalPadding, c.padding);
    EXPECT_EQ(g.side, c.side);
    // Declared before the widget is made, and still alive when the widget that uses it is deleted.
    RotationController rotation;
    Gtk::Widget* w = spinerAnimation(rotation, {c.width, c.height}, c.portrait);
    EXPECT_EQ(w->get_margin_top(), c.padding);
    EXPECT_EQ(w->get_margin_bottom(), c.padding);
    int rw = 0, rh = 0;
    w->get_size_request(rw, rh);
    EXPECT_EQ(rw, c.side);
    EXPECT_EQ(rh, c.side);
    // The widget was never put into a container that would own it, so the test deletes it.
    delete w;
  }
}

// value() is the part of a turn completed and wraps at 1: 900 of 1800 ms give 0.5, 1800 give 0
// again, and 450 more give 0.25.
TEST(Spinner, OneTurnEvery1800Ms) {
  FakeClock fake;
  setClock(&fake);
  RotationController rotation;
  EXPECT_DOUBLE_EQ(rotation.value(), 0.0);
  fake.advance(900);
  EXPECT_DOUBLE_EQ(rotation.value(), 0.5);
  fake.advance(900);
  EXPECT_DOUBLE_EQ(rotation.value(), 0.0) << "a full turn ends where it began";
  fake.advance(450);
  EXPECT_DOUBLE_EQ(rotation.value(), 0.25);
  // `fake` is local to this test, so the global clock must let go of it before it goes out of
  // scope.
  setClock(nullptr);
}

// ---- language pickers -------------------------------------------------------

class LanguagePickerTest : public SidebarTest {
 protected:
  void SetUp() override {
    SidebarTest::SetUp();
    // GTEST_SKIP returns from SetUp(), so the write below does not happen outside a temporary
    // folder. Where it does, every test starts from "en" whatever the one before it stored.
    if (!privateConfig()) GTEST_SKIP() << "the config folder is not a temporary one: " << Preferences::filePath();
    Preferences::setString("language", "en");
  }
  void openChoice() {
    open([this](ui::State& s) -> Gtk::Widget* {
      // The picker is mounted once and its widget reused when the page is rebuilt, so the unfolded
      // state and the running animation live on across rebuilds.
      if (!choice.mounted()) choice.mount(std::make_unique<LanguageChoiceWidget>(), s.context());
      return &s.reuse(choice.widget());
    });
    // The stored language arrives after the first build; until then currentLanguage() is empty and
    // no flag can be taken for the current one.
    EXPECT_TRUE(waitUntil("the current language read",
                          [&] { return choiceState() && choiceState()->currentLanguage().has_value(); }));
  }
  LanguageChoiceWidgetState* choiceState() { return dynamic_cast<LanguageChoiceWidgetState*>(choice.state()); }
  bool onLoadingPage() {
    // Lets a navigation that is already queued take place before the top page is looked at.
    pump();
    return nav->top() && dynamic_cast<const LoadingPage*>(nav->top()->page());
  }
  ui::PageHost choice;
};

TEST_F(LanguagePickerTest, MainFlagUnfoldsOver300MsAndChoosingTheCurrentLanguageOnlyFolds) {
  openChoice();
  ASSERT_EQ(choiceState()->currentLanguage(), "en");
  EXPECT_TRUE(unnamedControls(root()).empty());
  ASSERT_TRUE(clickButton(root(), "English"));
  EXPECT_TRUE(choiceState()->isExpanded());
  advance(150);
  // An ease-in-out curve is symmetrical, so half of the 300 ms is also half of the way.
  EXPECT_NEAR(choiceState()->animationValue(), 0.5, 0.01) << "half way on the ease-in-out curve";
  advance(150);
  EXPECT_DOUBLE_EQ(choiceState()->animationValue(), 1.0);
  Gtk::Button* polish = nullptr;
  EXPECT_TRUE(waitUntil("the unfolded flag at its full size",
                        [&] {
                          // Looked up at each try, since a flag found earlier may have been
                          // replaced or not yet laid out at its new size.
                          polish = findButton(root(), "Polish");
                          return polish && polish->get_allocated_width() > 20;
                        }))
      << "the Polish flag is " << (polish ? polish->get_allocated_width() : -1) << " wide";

  ASSERT_TRUE(clickButton(root(), "English"));
  advance(300);
  EXPECT_FALSE(choiceState()->isExpanded());
  EXPECT_DOUBLE_EQ(choiceState()->animationValue(), 0.0);
  EXPECT_EQ(Preferences::getString("language"), "en");
  // Opening the loading page would take some turns of the main loop, so these frames give it the
  // chance to show up before its absence is checked.
  settle();
  EXPECT_FALSE(onLoadingPage()) << "folding reloads nothing";
}

TEST_F(LanguagePickerTest, AFoldedFlagIsNoTabStop) {
  openChoice();
  auto* english = findButton(root(), "English");
  auto* polish = findButton(root(), "Polish");
  ASSERT_TRUE(english && polish);
  // The folded flag can still be found by name, so its being in the widget tree is not enough: the
  // test asks GTK itself where Tab would lead.
  english->grab_focus();
  win->window.child_focus(Gtk::DIR_TAB_FORWARD);
  EXPECT_NE(win->window.get_focus(), polish) << "folded";

  ASSERT_TRUE(clickButton(root(), "English"));
  advance(300);
  settle();
  // The flags are looked up again after unfolding, because pointers taken before it may no longer
  // name the flags on show.
  polish = findButton(root(), "Polish");
  ASSERT_NE(polish, nullptr);
  findButton(root(), "English")->grab_focus();
  win->window.child_focus(Gtk::DIR_TAB_FORWARD);
  EXPECT_EQ(win->window.get_focus(), polish) << "unfolded";
}

TEST_F(LanguagePickerTest, TabPassesTheFoldedFlagsByAndReachesThemUnfolded) {
  openChoice();
  // Makes the window active first, as the focus moves below are meant to be those of a window in
  // use.
  activate(win->window);
  auto* english = findButton(root(), "English");
  auto* polish = findButton(root(), "Polish");
  ASSERT_TRUE(english && polish);
  english->grab_focus();
  // A flag folded to no width is no stop; the only stop is the main flag.
  for (auto direction : {Gtk::DIR_TAB_FORWARD, Gtk::DIR_TAB_BACKWARD})
    EXPECT_EQ(moveFocus(win->window, direction), english);

  ASSERT_TRUE(clickButton(root(), "English"));
  advance(300);
  settle();
  english = findButton(root(), "English");
  polish = findButton(root(), "Polish");
  ASSERT_TRUE(english && polish);
  english->grab_focus();
  // With two stops, Tab goes from English to Polish and then wraps round to English again.
  EXPECT_EQ(moveFocus(win->window, Gtk::DIR_TAB_FORWARD), polish);
  EXPECT_EQ(moveFocus(win->window, Gtk::DIR_TAB_FORWARD), english);
}

TEST_F(LanguagePickerTest, AnotherLanguageIsSavedAndTheLoadingPageOpens) {
  openChoice();
  ASSERT_TRUE(clickButton(root(), "English"));
  advance(300);
  ASSERT_TRUE(clickButton(root(), "Polish"));
  // Saving the choice and opening the page follow the click on the main loop, so the stored value
  // is read only after the page has come.
  ASSERT_TRUE(waitUntil("the loading page", [&] { return onLoadingPage(); }));
  EXPECT_EQ(Preferences::getString("language"), "pl");
  EXPECT_EQ(nav->depth(), 1u) << "the loading page replaces the page";
  // The cast relies on onLoadingPage() having just found a LoadingPage on top. An empty target
  // means the reload asks for no particular view.
  EXPECT_EQ(static_cast<const LoadingPage*>(nav->top()->page())->targetThing, std::nullopt);
}

TEST_F(LanguagePickerTest, StoredPreferenceIsTheCurrentLanguage) {
  // Written before the picker opens, overriding the "en" from SetUp(), because the picker reads
  // the preference as it starts.
  Preferences::setString("language", "pl");
  openChoice();
  EXPECT_EQ(choiceState()->currentLanguage(), "pl");
  EXPECT_NE(findButton(root(), "Polish"), nullptr);
}

// A screen reader hears which flag is the language in force (checked), and
// whether the main flag has the others open.
TEST_F(LanguagePickerTest, FlagsSayWhichLanguageIsCurrentAndTheMainOneWhetherItIsOpen) {
  // Each language takes its turn as the stored one, so a state fixed to one flag instead of
  // following the preference would fail in one of the two cases.
  const struct {
    const char* stored;
    const char* current;
    const char* other;
  } cases[] = {{"en", "English", "Polish"}, {"pl", "Polish", "English"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Preferences::setString("language", c.stored);
    openChoice();
    Gtk::Button* main = findButton(root(), c.current);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(accessibleRole(*main), Atk::ROLE_TOGGLE_BUTTON);
    EXPECT_TRUE(hasState(*main, Atk::STATE_CHECKED));
    EXPECT_TRUE(hasState(*main, Atk::STATE_EXPANDABLE));
    EXPECT_FALSE(hasState(*main, Atk::STATE_EXPANDED));
    ASSERT_TRUE(clickButton(root(), c.current));
    EXPECT_TRUE(waitUntil("the main flag open", [&] {
      Gtk::Button* now = findButton(root(), c.current);
      return now && hasState(*now, Atk::STATE_EXPANDED) && hasState(*now, Atk::STATE_CHECKED);
    }));
    Gtk::Button* other = findButton(root(), c.other);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(hasState(*other, Atk::STATE_CHECKED));
    ASSERT_TRUE(clickButton(root(), c.current));
    EXPECT_TRUE(waitUntil("the main flag closed", [&] {
      Gtk::Button* now = findButton(root(), c.current);
      return now && !hasState(*now, Atk::STATE_EXPANDED);
    }));

    // The same states are then checked on the selector row, which is given its current language
    // directly. Its handler does nothing, since no flag is clicked here.
    open([&c](ui::State&) -> Gtk::Widget* {
      return Gtk::manage(new LanguageSelectorRow(
          c.stored, [](std::string) -> Task<void> { co_return; }, Insets::symmetric(30, 2), 24));
    });
    Gtk::Button* current = findButton(root(), c.current);
    Gtk::Button* notCurrent = findButton(root(), c.other);
    ASSERT_TRUE(current && notCurrent);
    EXPECT_TRUE(hasState(*current, Atk::STATE_CHECKED));
    EXPECT_FALSE(hasState(*notCurrent, Atk::STATE_CHECKED));
    EXPECT_FALSE(hasState(*current, Atk::STATE_EXPANDABLE)) << "the row opens nothing";
  }
}

// A coroutine only because the row's handler has to return a Task<void>; it awaits nothing. The
// list is passed by pointer and must outlive the task, while the code is copied into the frame.
Task<void> recordChoice(std::vector<std::string>* chosen, std::string code) {
  chosen->push_back(code);
  co_return;
}

TEST_F(LanguagePickerTest, SelectorRowMarksTheCurrentFlagAndOnlyReportsTheChoice) {
  std::vector<std::string> chosen;
  open([&chosen](ui::State&) -> Gtk::Widget* {
    return Gtk::manage(new LanguageSelectorRow(
        "pl", [&chosen](std::string code) { return recordChoice(&chosen, std::move(code)); }, Insets::symmetric(30, 2),
        24));
  });
  auto* english = findButton(root(), "English");
  auto* polish = findButton(root(), "Polish");
  ASSERT_NE(english, nullptr);
  ASSERT_NE(polish, nullptr);
  EXPECT_TRUE(polish->get_style_context()->has_class("sv-language-flag-current"));
  EXPECT_FALSE(english->get_style_context()->has_class("sv-language-flag-current"));
  auto* flag = dynamic_cast<Gtk::Image*>(english->get_child());
  ASSERT_TRUE(flag && flag->get_pixbuf());
  // The width asked for in the row's last argument, which also fixes the columns of the pixel
  // checks below: 0 to 23.
  EXPECT_EQ(flag->get_pixbuf()->get_width(), 24);
  // The white half of the Polish flag ends in a grey edge, so it shows on
  // white; inside the edge it stays white.
  auto* polishFlag = dynamic_cast<Gtk::Image*>(polish->get_child());
  ASSERT_TRUE(polishFlag && polishFlag->get_pixbuf());
  auto pixel = [&](int x, int y) {
    auto pb = polishFlag->get_pixbuf();
    // Rows are stepped by the rowstride, not by width times channels, as a pixbuf may pad its
    // rows.
    const guint8* p = pb->get_pixels() + y * pb->get_rowstride() + x * pb->get_n_channels();
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // The top, left and right edges of the white half. A grey has three nearly equal channels, hence
  // the tolerance of 8, and below 200 it stands out from white.
  for (auto [x, y] : {std::pair{12, 0}, std::pair{0, 6}, std::pair{23, 6}}) {
    SCOPED_TRACE("edge pixel " + std::to_string(x) + "," + std::to_string(y));
    auto edge = pixel(x, y);
    EXPECT_LT(edge[0], 200);
    EXPECT_NEAR(edge[0], edge[1], 8) << "neutral";
    EXPECT_NEAR(edge[1], edge[2], 8) << "neutral";
  }
  EXPECT_EQ(pixel(12, 4), (std::vector<int>{255, 255, 255}));
  // The current flag is clicked too: unlike the folding picker, the row reports that choice as
  // well.
  click(*english);
  click(*polish);
  EXPECT_TRUE(waitUntil("both choices reported", [&] { return chosen.size() >= 2; }));
  EXPECT_EQ(chosen, (std::vector<std::string>{"en", "pl"}));
  settle();
  // SetUp() stored "en" and the last click was on Polish, so a row that saved its choice would
  // have left "pl" here.
  EXPECT_EQ(Preferences::getString("language"), "en") << "the row itself stores nothing";
  EXPECT_FALSE(onLoadingPage());
}

}  // namespace
}  // namespace sv
