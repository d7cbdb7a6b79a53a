// The help view: its boxes and their layout, the questions, the links and
// the way to the licences page.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "constants.hpp"
#include "pages/custom_licenses_page.hpp"
#include "pages/customer_help_page_content.hpp"
#include "platform/clock.hpp"
#include "platform/license_registry.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "translations/translation.hpp"
#include "ui/recording_launcher.hpp"
#include "ui/ui_test_support.hpp"
#include "utils/url_launch.hpp"
#include "widgets/templates/footer.hpp"

namespace sv {
namespace {

using namespace sv::uitest;

// Looks among shown widgets, so a hidden one gives null like a missing one. The layout tests rely
// on this to tell which of the row and the column is in use.
Gtk::Widget* named(Gtk::Widget& root, const std::string& name) {
  for (auto* w : shownWidgets(root))
    if (w->get_name() == name) return w;
  return nullptr;
}

class HelpPageTest : public ::testing::Test {
 protected:
  // The version given here is the one the links test expects in the label. English is loaded
  // before a page exists; a test that wants another language loads it before open().
  void SetUp() override {
    setClock(&fake_);
    AppConfig::setForTesting(AppConfig{"http://127.0.0.1:9", "0.8.46", "test", "prod"});
    runSync(AppTranslations::load("en"));
  }
  // The page and window are taken down while the fake clock is still installed. The clock is put
  // back last because setClock() was given the address of a fixture member that is about to be
  // destroyed.
  void TearDown() override {
    nav_.reset();
    win_.reset();
    pump();
    AppConfig::resetForTesting();
    LicenseRegistry::resetForTesting();
    setClock(nullptr);
  }
  // Starts a navigator with the help page as its one route and waits until that page is among the
  // shown widgets. Tests that measure sizes also call show() on the window and wait for the size
  // they need.
  void open(int width = 1000, int height = 700) {
    win_ = std::make_unique<TestWindow>(width, height);
    nav_ = std::make_unique<ui::Navigator>(
        ui::RouteTable{{"/", [](const ui::RouteArgs&) { return std::make_unique<CustomerHelpPageContent>(); }}});
    nav_->setAnimationsEnabled(false);
    win_->window.add(nav_->widget());
    nav_->widget().show();
    nav_->start();
    ASSERT_TRUE(runUntil([&] { return named(root(), "help-page") != nullptr; }));
  }
  Gtk::Widget& root() { return nav_->widget(); }
  // Takes the first page of the stack, which is the help page even while another page lies above
  // it.
  CustomerHelpPageContentState* state() {
    return dynamic_cast<CustomerHelpPageContentState*>(nav_->pages().front()->state());
  }
  static std::string t(const char* key) { return AppTranslations::t(key); }

  FakeClock fake_;
  std::unique_ptr<TestWindow> win_;
  std::unique_ptr<ui::Navigator> nav_;
};

TEST_F(HelpPageTest, OnlyTheFirstQuestionStartsOpenAndEachTogglesAlone) {
  open();
  EXPECT_TRUE(showsText(root(), t("FAQ.howToStart.step4")));
  EXPECT_FALSE(showsText(root(), t("FAQ.deviceNotPlaying.step1")));
  EXPECT_FALSE(showsText(root(), t("FAQ.grouping.description")));
  EXPECT_TRUE(showsText(root(), "1.") && showsText(root(), "4."));

  // Pressing the open question closes it, and pressing a closed one opens it. The third is left
  // alone throughout, so a press that affected its neighbours would show up there.
  ASSERT_TRUE(clickButton(root(), t("FAQ.howToStart.title")));
  EXPECT_TRUE(runUntil([&] { return !showsText(root(), t("FAQ.howToStart.step1")); }));
  ASSERT_TRUE(clickButton(root(), t("FAQ.grouping.title")));
  EXPECT_TRUE(runUntil([&] { return showsText(root(), t("FAQ.grouping.description")); }));
  EXPECT_TRUE(showsText(root(), "-"));
  EXPECT_FALSE(state()->howToStartExpanded());
  EXPECT_FALSE(state()->deviceNotPlayingExpanded()) << "untouched";
  EXPECT_FALSE(showsText(root(), t("FAQ.deviceNotPlaying.step1")));
  EXPECT_TRUE(unnamedControls(root()).empty());
}

TEST_F(HelpPageTest, QuestionsAreFoldsThatSayWhetherTheyAreOpen) {
  open();
  struct Case {
    const char* title;
    bool open;
  } cases[] = {{"FAQ.howToStart.title", true}, {"FAQ.deviceNotPlaying.title", false}, {"FAQ.grouping.title", false}};
  // Finds the question by title and toggle role on each use, so the test holds no pointer to a
  // widget that a rebuild might replace.
  auto question = [&](const char* key) { return find(root(), t(key), Atk::ROLE_TOGGLE_BUTTON); };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      // The second round expects the opposite of the start: the first question closed, the other
      // two open. Had pressing one also closed another, as in an accordion, this round would fail.
      const bool open = round == 0 ? c.open : !c.open;
      Gtk::Widget* fold = nullptr;
      ASSERT_TRUE(runUntil([&] {
        fold = question(c.title);
        return fold && hasState(*fold, Atk::STATE_EXPANDED) == open;
      })) << c.title
          << " round " << round;
      EXPECT_TRUE(hasState(*fold, Atk::STATE_EXPANDABLE)) << c.title;
    }
    // Each one pressed flips its own state only.
    if (round == 0)
      for (const auto& c : cases) {
        // Read before the press, because the wait below looks for a change from this value.
        const bool before = hasState(*question(c.title), Atk::STATE_EXPANDED);
        ASSERT_TRUE(clickButton(root(), t(c.title)));
        ASSERT_TRUE(runUntil([&] {
          Gtk::Widget* fold = question(c.title);
          return fold && hasState(*fold, Atk::STATE_EXPANDED) != before;
        })) << c.title;
      }
  }
}

TEST_F(HelpPageTest, InPolishTheWindowNarrowsTo500AndNothingIsCutOrReadInEnglish) {
  // Replaces the English loaded by SetUp() and has to come before open(), so that the page is
  // built with Polish texts.
  runSync(AppTranslations::load("pl"));
  // Wider than tall, as a window being narrowed from its first size is.
  open(690, 600);
  win_->window.show();
  ASSERT_TRUE(runUntil([&] { return named(root(), "help-boxes-column") != nullptr; }));
  int minimum = 0, natural = 0;
  // GTK does not let a window shrink below its content's minimum width, so a minimum above 500
  // would make the resize below stop short.
  win_->window.get_preferred_width(minimum, natural);
  EXPECT_LE(minimum, 500);

  win_->window.resize(500, 600);
  ASSERT_TRUE(runUntil([&] { return win_->window.get_allocated_width() == 500; }));
  // The new width can arrive before the labels have been laid out for it, so this is polled as
  // well.
  ASSERT_TRUE(runUntil([&] { return cutLabels(root(), win_->window).empty(); }))
      << "first cut: " << cutLabels(root(), win_->window).front();
  // The icons only decorate; none is read out as an English word.
  for (Gtk::Widget* w : shownWidgets(root()))
    if (dynamic_cast<Gtk::Image*>(w)) {
      EXPECT_EQ(accessibleName(*w), "") << G_OBJECT_TYPE_NAME(w->gobj());
    }
  EXPECT_TRUE(speaksOnlyPolish(win_->window, "the help page"));
}

TEST_F(HelpPageTest, BoxesStandSideBySideWhenTheViewIsAtLeastAsWideAsTall) {
  struct Case {
    int width, height;
    bool sideBySide;
  } cases[] = {{1000, 700, true}, {600, 900, false}, {690, 600, false}};
  // The last case is wider than tall and still expects the column, so shape alone does not decide:
  // 690 is too narrow for two boxes side by side.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    open(c.width, c.height);
    win_->window.show();
    const char* layout = c.sideBySide ? "help-boxes-row" : "help-boxes-column";
    // A widget that has not been laid out yet reports a height of 1, so the wait asks for more
    // before positions are compared.
    ASSERT_TRUE(runUntil([&] {
      auto* l = named(root(), "help-box-left");
      return named(root(), layout) && l && l->get_allocated_height() > 1;
    }));
    auto* left = named(root(), "help-box-left");
    auto* right = named(root(), "help-box-right");
    int lx = 0, ly = 0, rx = 0, ry = 0;
    // Both origins are converted to the coordinates of the same root, which makes them comparable
    // whatever containers the boxes sit in.
    left->translate_coordinates(root(), 0, 0, lx, ly);
    right->translate_coordinates(root(), 0, 0, rx, ry);
    if (c.sideBySide) {
      EXPECT_LT(lx, rx);
      EXPECT_EQ(ly, ry);
      EXPECT_EQ(left->get_allocated_height(), right->get_allocated_height());
      // An odd width cannot be halved evenly, so one pixel of difference is allowed.
      EXPECT_NEAR(left->get_allocated_width(), right->get_allocated_width(), 1);
    } else {
      EXPECT_LT(ly, ry) << "left box first";
      EXPECT_EQ(lx, rx);
    }
  }
}

TEST_F(HelpPageTest, LinksOpenTheirAddressesAndAFailedCallSaysSo) {
  // Telephone links find no handler.
  RecordingLauncher launcher([](const std::string& url) { return url.rfind("tel:", 0) != 0; });
  open();
  auto* version = dynamic_cast<Gtk::Label*>(named(root(), "help-version"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->get_text(), "Version: 0.8.46");

  // Pairs the text on a button with the address it must hand to the launcher. The mail address
  // serves as both, with "mailto:" put in front for the launch.
  const std::vector<std::pair<std::string, std::string>> links = {
      {build::kSupportEmail, std::string("mailto:") + build::kSupportEmail},
      {t("FAQ.instruction"), build::kManualUrl},
      {t("FAQ.privacy_policy"), build::kPrivacyUrl},
      {t("FAQ.openSecondSite"), build::kProductSecondSiteUrl},
      {makerSiteLinkName(), kMakerWebsiteUrl},
  };
  for (const auto& [button, url] : links) {
    SCOPED_TRACE(button);
    // Cleared for each link, so that the first entry read below belongs to the button just
    // pressed.
    launcher.launched.clear();
    ASSERT_TRUE(clickButton(root(), button));
    EXPECT_TRUE(runUntil([&] { return !launcher.launched.empty(); }));
    EXPECT_EQ(launcher.launched.front(), url);
  }
  // This has to be checked before the telephone button is pressed, since that press brings up the
  // message.
  EXPECT_FALSE(nav_->snackBars().visible()) << "only the telephone link reports a failure";

  launcher.launched.clear();
  ASSERT_TRUE(clickButton(root(), build::kSupportPhoneDisplay));
  EXPECT_TRUE(runUntil([&] { return nav_->snackBars().visible(); }));
  EXPECT_EQ(nav_->snackBars().currentText(), t("FAQ.phoneError"));
  ASSERT_FALSE(launcher.launched.empty());
  // The launcher records refused addresses too. The button shows the number in its display form,
  // but the link carries the dialling form.
  EXPECT_EQ(launcher.launched.front(), std::string("tel:") + build::kSupportPhoneDial);
}

TEST_F(HelpPageTest, LicencesOpenAboveAndGoingBackKeepsTheQuestions) {
  // Registered before the licences page is opened, so there is a known entry to wait for;
  // TearDown() empties the registry again.
  LicenseRegistry::add({{"zlib"}, {"Z"}});
  open();
  ASSERT_TRUE(clickButton(root(), t("FAQ.grouping.title")));
  ASSERT_TRUE(runUntil([&] { return showsText(root(), t("FAQ.grouping.description")); }));

  ASSERT_TRUE(clickButton(root(), t("LicensesPage.title")));
  ASSERT_TRUE(runUntil([&] { return findButton(root(), "zlib") != nullptr; }));
  // A depth of 2 shows that the licences were put on top of the help page and did not replace it.
  EXPECT_EQ(nav_->depth(), 2u);
  ASSERT_TRUE(clickButton(root(), t("LicensesPage.back")));
  ASSERT_TRUE(runUntil([&] { return nav_->depth() == 1 && showsText(root(), t("FAQ.grouping.description")); }));
  // One question was opened by the test and the other was open from the start. Both still being
  // open shows that the page's state outlived the visit.
  EXPECT_TRUE(state()->groupingExpanded());
  EXPECT_TRUE(state()->howToStartExpanded());
}

// The help page beneath keeps the wide layout it had when the licences
// covered it: the window must still narrow to 500 px over the licences,
// with one of them open, and the help page take the narrow form on return.
TEST_F(HelpPageTest, ThePageBeneathTheLicencesLetsTheWindowNarrowTo500) {
  LicenseRegistry::addAssetFile("assets/licenses.json");
  open(1280, 700);
  win_->window.show();
  // The full width has to arrive before the licences open, or the help page might be covered
  // before it has taken its wide layout.
  ASSERT_TRUE(runUntil([&] { return win_->window.get_allocated_width() == 1280; }));
  ASSERT_TRUE(clickButton(root(), t("LicensesPage.title")));
  ASSERT_TRUE(runUntil([&] { return findButton(root(), "GTK 3") != nullptr; }));
  ASSERT_TRUE(clickButton(root(), "GTK 3"));
  win_->window.resize(500, 700);
  EXPECT_TRUE(runUntil([&] { return win_->window.get_allocated_width() == 500; }))
      << "it stays " << win_->window.get_allocated_width();
  ASSERT_TRUE(clickButton(root(), t("LicensesPage.back")));
  ASSERT_TRUE(runUntil([&] { return nav_->depth() == 1; }));
  // Checked again after going back, because the help page now sets the minimum width: with its
  // boxes still side by side it could push the window wider than 500.
  EXPECT_TRUE(runUntil([&] { return win_->window.get_allocated_width() == 500; }))
      << "the help page takes the narrow form: " << win_->window.get_allocated_width();
}

}  // namespace
}  // namespace sv
