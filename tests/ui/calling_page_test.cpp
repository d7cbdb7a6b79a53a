// A page as the payment clients see it: red bars for the default time while
// the page is shown, links while it is mounted.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/calling_page.hpp"
#include "platform/clock.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "ui/blank_page.hpp"
#include "ui/recording_launcher.hpp"
#include "ui/ui_test_support.hpp"
#include "utils/url_launch.hpp"

namespace sv {
namespace {

using namespace sv::uitest;

class CallingPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock goes in before the navigator and its bars exist, so their timers run on it
    // from the start.
    setClock(&fake_);
    win_ = std::make_unique<TestWindow>(800, 600);
    // The table has the single route "/", which start() opens, so the tests begin with one page at
    // depth 1.
    nav_ = std::make_unique<ui::Navigator>(
        ui::RouteTable{{"/", [](const ui::RouteArgs&) { return std::make_unique<Blank>(); }}});
    nav_->setAnimationsEnabled(false);
    win_->window.add(nav_->widget());
    nav_->widget().show();
    nav_->start();
    win_->window.show();
    ASSERT_TRUE(runUntil([&] { return nav_->widget().get_mapped(); }));
  }
  // The navigator goes before the window that holds its widget, and pumping then runs what both
  // left in the main loop. The clock is reset last, since fake_ dies with the fixture and must not
  // stay installed.
  void TearDown() override {
    nav_.reset();
    win_.reset();
    pump();
    setClock(nullptr);
  }
  ui::SnackBarHost& bars() { return nav_->snackBars(); }

  FakeClock fake_;
  RecordingLauncher launcher_;
  std::unique_ptr<TestWindow> win_;
  std::unique_ptr<ui::Navigator> nav_;
};

TEST_F(CallingPageTest, ErrorsShowARedBarForFourSecondsOnlyWhileThePageIsShown) {
  CallingPage page = callingPage(nav_->top()->state()->context());
  ASSERT_TRUE(page.isMounted());
  page.error("Payment initialization failed - server error");
  ASSERT_TRUE(bars().visible());
  EXPECT_EQ(bars().currentText(), "Payment initialization failed - server error");
  EXPECT_EQ(bars().currentTone(), ui::Tone::error);
  ASSERT_TRUE(runUntil([&] { return showsText(nav_->widget(), "Payment initialization failed - server error"); }));
  // 3999 ms leaves the bar up and one more millisecond makes 4000, which pins the default time
  // exactly.
  fake_.advance(3999);
  EXPECT_TRUE(bars().visible());
  fake_.advance(1);
  EXPECT_TRUE(runUntil([&] { return !bars().visible(); }));

  // Being shown and being mounted are separate states: under a second page the first is still
  // mounted, yet its errors raise no bar.
  nav_->push(std::make_unique<Blank>());
  ASSERT_TRUE(runUntil([&] { return nav_->depth() == 2; }));
  page.error("Network error while getting order");
  EXPECT_FALSE(bars().visible()) << "a covered page shows nothing";
  EXPECT_TRUE(page.isMounted());

  nav_->pop();
  ASSERT_TRUE(runUntil([&] { return nav_->depth() == 1; }));
  // A fresh handle is taken for the page about to be replaced. It stays usable after that page has
  // gone: isMounted() turns false and error() does nothing.
  CallingPage replaced = callingPage(nav_->top()->state()->context());
  nav_->replaceAll(std::make_unique<Blank>());
  ASSERT_TRUE(runUntil([&] { return !replaced.isMounted(); }));
  replaced.error("Failed to get order information");
  EXPECT_FALSE(bars().visible()) << "a page that is gone shows nothing";
}

TEST_F(CallingPageTest, AddressesOpenThroughTheLauncher) {
  CallingPage page = callingPage(nav_->top()->state()->context());
  EXPECT_TRUE(runSync(page.openUrl("https://pay.example/checkout/1")));
  EXPECT_FALSE(runSync(page.openUrl("file:///etc/passwd"))) << "the launcher's own scheme rules hold";
  // The list holds the https address alone, so the refused file address did not reach the
  // launcher's record either.
  EXPECT_EQ(launcher_.launched, (std::vector<std::string>{"https://pay.example/checkout/1"}));
}

}  // namespace
}  // namespace sv
