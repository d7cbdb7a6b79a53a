/*
 * Checks how the process-wide Lifecycle object passes state changes to its subscribers and how it
 * follows an attached window. Both tests share that one instance, so each injects a known state
 * first, and the window test detaches before its window is destroyed.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <vector>

#include "platform/ui/lifecycle.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv::ui;
using namespace sv::uitest;

namespace {

TEST(Lifecycle, InjectedChangesReachSubscribedListenersOnce) {
  auto& lc = Lifecycle::instance();
  lc.inject(AppLifecycleState::resumed);
  std::vector<AppLifecycleState> a, b;
  auto subA = lc.subscribe([&](AppLifecycleState s) { a.push_back(s); });
  {
    // subB ends with this block and its subscription with it, so the later change to resumed
    // reaches only a.
    auto subB = lc.subscribe([&](AppLifecycleState s) { b.push_back(s); });
    lc.inject(AppLifecycleState::paused);
    lc.inject(AppLifecycleState::paused);  // no change, no news
  }
  lc.inject(AppLifecycleState::resumed);
  EXPECT_EQ(a, (std::vector<AppLifecycleState>{AppLifecycleState::paused, AppLifecycleState::resumed}));
  EXPECT_EQ(b, (std::vector<AppLifecycleState>{AppLifecycleState::paused}));
  EXPECT_EQ(lc.state(), AppLifecycleState::resumed);
}

TEST(Lifecycle, FollowsTheWindowBeingShownAndHidden) {
  auto& lc = Lifecycle::instance();
  TestWindow win;
  lc.inject(AppLifecycleState::detached);
  lc.attach(win.window);
  EXPECT_EQ(lc.state(), AppLifecycleState::hidden);  // not shown yet
  std::vector<AppLifecycleState> seen;
  auto sub = lc.subscribe([&](AppLifecycleState s) { seen.push_back(s); });
  win.window.show();
  ASSERT_TRUE(waitUntil("the shown window", [&] { return lc.state() != AppLifecycleState::hidden; }));
  // Whether a shown window also gets the focus is up to the window manager, so both states are
  // accepted.
  EXPECT_TRUE(lc.state() == AppLifecycleState::resumed || lc.state() == AppLifecycleState::inactive);
  win.window.hide();
  EXPECT_TRUE(waitUntil("the hidden window", [&] { return lc.state() == AppLifecycleState::hidden; }));
  EXPECT_EQ(seen.back(), AppLifecycleState::hidden);
  lc.detach();
}

}  // namespace
