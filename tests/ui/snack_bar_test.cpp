/*
 * Shows snack bars through a SnackBarHost laid over a real window, while a fake clock decides when
 * their time is up. Each test builds a spec, hands it to the host, and then reads the host's
 * state, the widgets' positions or the painted pixels. Close reports are delivered from the main
 * loop, so a test pumps it before reading the recorded events. Layout is also settled by the loop,
 * and is waited for before anything is measured.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv;
using namespace sv::ui;
using namespace sv::uitest;

namespace {

class SnackBarTest : public ::testing::Test {
 protected:
  // The fake clock goes in before the first bar is shown, so that every duration runs on it. The
  // label gives the overlay a page for the bars to lie over.
  void SetUp() override {
    setClock(&fake);
    overlay.add(*Gtk::manage(new Gtk::Label("page")));
    win.window.add(overlay);
    win.window.show_all();
    pump();
  }
  // Runs before the members are destroyed, so the clock set in SetUp is dropped while the fake
  // still exists.
  void TearDown() override { setClock(nullptr); }
  SnackBarSpec bar(const std::string& text, Tone tone, std::int64_t ms = 4000) {
    SnackBarSpec s;
    s.text = text;
    s.tone = tone;
    s.durationMs = ms;
    // The text is captured by value: the report comes after bar() has returned, and has to say
    // which bar closed.
    s.onClosed = [this, text] { events.push_back("closed " + text); };
    return s;
  }
  // Counts the widgets themselves by their style class, so a replaced bar that stayed on screen
  // would show up here even though the host only names the current one.
  int shownBars() {
    int n = 0;
    for (Gtk::Widget* w : shownWidgets(overlay))
      if (w->get_style_context()->has_class("sv-snackbar")) ++n;
    return n;
  }

  FakeClock fake;
  TestWindow win;
  Gtk::Overlay overlay;
  // Built from the overlay, which therefore has to be declared above it.
  SnackBarHost host{overlay};
  std::vector<std::string> events;
};

TEST_F(SnackBarTest, NewBarReplacesTheCurrentOneAndTheOldCloseIsReportedAfterward) {
  host.show(bar("A", Tone::error));
  host.show(bar("B", Tone::success));
  EXPECT_EQ(host.currentText(), "B");
  EXPECT_EQ(host.currentTone(), Tone::success);
  EXPECT_TRUE(events.empty());  // A's close comes once show() has returned
  pump();
  EXPECT_EQ(events, (std::vector<std::string>{"closed A"}));
  // Bars do not stack or queue: after the loop has run, only B's widget is left. B reports nothing
  // yet, because its 4000 ms have not begun to pass on the fake clock.
  EXPECT_EQ(shownBars(), 1);
  EXPECT_TRUE(showsText(overlay, "B"));
  EXPECT_FALSE(showsText(overlay, "A"));
}

TEST_F(SnackBarTest, BarClosesByItselfAfterItsDurationOnTheClock) {
  host.show(bar("Saved", Tone::success, 250));
  // Checks both sides of the limit: at 249 ms the bar is still up, at 249 + 1 = 250 ms it is gone.
  // The host says so at once, before the loop is pumped; the report is read only after it.
  fake.advance(249);
  EXPECT_TRUE(host.visible());
  fake.advance(1);
  EXPECT_FALSE(host.visible());
  EXPECT_EQ(host.currentText(), "");
  pump();
  EXPECT_EQ(events, (std::vector<std::string>{"closed Saved"}));
  EXPECT_EQ(shownBars(), 0);
  host.hide();  // nothing to hide
  pump();
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(SnackBarTest, BarStretchesAcrossTheBottomInsideItsMarginAndPadsItsText) {
  auto s = bar("Device could not be deleted", Tone::error);
  s.actionLabel = "Retry";
  host.show(std::move(s));
  Gtk::Widget* shown = host.barWidget();
  ASSERT_NE(shown, nullptr);
  // GTK gives a widget a 1 by 1 allocation until it is laid out, so positions read earlier would
  // mean nothing.
  ASSERT_TRUE(runUntil([&] { return overlay.get_allocated_width() > 1 && shown->get_allocated_width() > 1; }));
  const int width = overlay.get_allocated_width(), height = overlay.get_allocated_height();
  int x = -1, y = -1;
  ASSERT_TRUE(shown->translate_coordinates(overlay, 0, 0, x, y));
  EXPECT_EQ(x, 16);
  // A margin of 16 on both sides: over an overlay 1000 wide the bar is 968 wide and starts at 16.
  EXPECT_EQ(shown->get_allocated_width(), width - 2 * 16);
  EXPECT_EQ(y + shown->get_allocated_height(), height - 16);

  // The text and the button keep clear of the bar's edges.
  Gtk::Widget* text = find(*shown, "Device could not be deleted", Atk::ROLE_LABEL);
  Gtk::Button* action = findButton(*shown, "Retry");
  ASSERT_TRUE(text && action);
  int tx = -1, ty = -1, ax = -1, ay = -1;
  ASSERT_TRUE(text->translate_coordinates(*shown, 0, 0, tx, ty));
  ASSERT_TRUE(action->translate_coordinates(*shown, 0, 0, ax, ay));
  EXPECT_EQ(tx, SnackBarHost::kPaddingHorizontal);
  // The gap to the right of the button: the bar's width less the button's right edge.
  EXPECT_EQ(shown->get_allocated_width() - (ax + action->get_allocated_width()), SnackBarHost::kPaddingHorizontal);
  // Only a lower bound, unlike the sides: the taller child sets the bar's height and the other may
  // have more room. The higher top and the lower bottom of the two are what count.
  EXPECT_GE(std::min(ty, ay), SnackBarHost::kPaddingVertical);
  EXPECT_GE(
      shown->get_allocated_height() - std::max(ty + text->get_allocated_height(), ay + action->get_allocated_height()),
      SnackBarHost::kPaddingVertical);
}

TEST_F(SnackBarTest, ActionClosesTheBarFirst) {
  auto s = bar("Deleted", Tone::warning);
  s.actionLabel = "Undo";
  // Records whether the bar is still up when the action runs. The expected order is bar gone,
  // action run, close reported.
  s.onAction = [this] { events.push_back(std::string("undo visible=") + (host.visible() ? "yes" : "no")); };
  host.show(std::move(s));
  pump();
  ASSERT_TRUE(clickButton(overlay, "Undo"));
  pump();
  EXPECT_EQ(events, (std::vector<std::string>{"undo visible=no", "closed Deleted"}));
}

// A bar stands where it covers no focused control: at the bottom unless the
// focus is there, at the top then; and it moves when the keyboard comes
// under it while it is up, keeping its time.
TEST_F(SnackBarTest, ABarStandsWhereTheFocusIsNot) {
  // The label gives way to a column with a button at each end, so that a focused button lies where
  // a bar could stand.
  overlay.remove();
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* top = Gtk::manage(new Gtk::Button("Top"));
  auto* bottom = Gtk::manage(new Gtk::Button("Bottom"));
  column->pack_start(*top, Gtk::PACK_SHRINK);
  column->pack_end(*bottom, Gtk::PACK_SHRINK);
  overlay.add(*column);
  column->show_all();
  activate(win.window);
  // The bar is laid out where it stands, clear of the focused control.
  auto standsClear = [&](Gtk::Widget* focus, bool atTop) {
    Gtk::Widget* shown = host.barWidget();
    // Not yet mapped or laid out counts as not there yet, and the caller keeps polling.
    if (!shown || !shown->get_mapped() || shown->get_allocated_height() <= 1 || host.atTop() != atTop) return false;
    int x = 0, y = 0;
    shown->translate_coordinates(overlay, 0, 0, x, y);
    // The host's word is checked against the screen: the bar's top edge must lie in the half that
    // atTop names. In an overlay 600 high, y = 540 is the bottom half.
    if (atTop != (y < overlay.get_allocated_height() / 2)) return false;
    if (!focus) return true;
    int fx = 0, fy = 0;
    focus->translate_coordinates(overlay, 0, 0, fx, fy);
    // At least 4 pixels must separate the two, whichever is above. A button from 0 to 34 needs the
    // bar to start at 38 or lower.
    return fy + focus->get_allocated_height() + 4 <= y || y + shown->get_allocated_height() <= fy - 4;
  };
  struct Case {
    const char* what;
    Gtk::Widget* focus;
    bool atTop;
  };
  for (const Case& c : {Case{"nothing focused", nullptr, false}, Case{"the top button focused", top, false},
                        Case{"the bottom button focused", bottom, true}}) {
    SCOPED_TRACE(c.what);
    // The focus is set before the bar is shown, so this loop tests where a bar first appears; the
    // moves further down test one that is already up.
    if (c.focus)
      c.focus->grab_focus();
    else
      win.window.unset_focus();
    host.show(bar(c.what, Tone::error));
    EXPECT_TRUE(runUntil([&] { return standsClear(c.focus, c.atTop); })) << "at the top: " << host.atTop();
  }

  top->grab_focus();
  host.show(bar("Saved", Tone::success));
  ASSERT_TRUE(runUntil([&] { return standsClear(top, false); }));
  ASSERT_EQ(moveFocus(win.window, Gtk::DIR_TAB_FORWARD), bottom);
  EXPECT_TRUE(runUntil([&] { return standsClear(bottom, true); })) << "the keyboard came under it";
  ASSERT_EQ(moveFocus(win.window, Gtk::DIR_TAB_BACKWARD), top);
  EXPECT_TRUE(runUntil([&] { return standsClear(top, false); })) << "and back";
  // The waits above ran the main loop without moving the fake clock, so the full 4000 ms are still
  // ahead. Had a move restarted or cut the time, one of the next two checks would fail.
  fake.advance(3999);
  EXPECT_EQ(host.currentText(), "Saved") << "moving keeps its time";
  fake.advance(1);
  EXPECT_FALSE(host.visible());
}

}  // namespace

// Every tone is a class of the sheet that paints the bar in the palette's
// colour of that tone, and an action given a tone writes in it.
TEST_F(SnackBarTest, BarIsPaintedInTheColourOfItsTone) {
  // Splits a colour into red, green and blue and drops the alpha byte: 0xFF102030 gives 16, 32,
  // 48.
  auto channelsOf = [](std::uint32_t argb) {
    return std::vector<int>{int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF)};
  };
  for (Tone tone : {Tone::neutral, Tone::brand, Tone::action, Tone::success, Tone::saved, Tone::error, Tone::danger,
                    Tone::warning, Tone::secondary, Tone::off, Tone::white, Tone::page}) {
    const std::string what = toneClass(tone);
    SnackBarSpec spec;  // no close report: the last one comes after the test
    spec.text = what;
    spec.tone = tone;
    spec.actionLabel = "Undo";
    spec.actionTone = Tone::white;
    host.show(std::move(spec));
    Gtk::Widget* shown = host.barWidget();
    ASSERT_NE(shown, nullptr) << what;
    ASSERT_TRUE(runUntil([&] { return shown->get_allocated_width() > 1 && shown->get_mapped(); })) << what;
    EXPECT_FALSE(restyleProvider(*shown)) << what << ": painted by its class, not by a style of its own";
    // Measured from the window, not the overlay, because the picture sampled below is of the whole
    // window.
    int x = -1, y = -1;
    ASSERT_TRUE(shown->translate_coordinates(win.window, 0, 0, x, y)) << what;
    auto painted = paintedWindow(win.window);
    // Inside the bar, left of its text (which starts after the padding).
    const int px = x + SnackBarHost::kPaddingHorizontal / 2, py = y + shown->get_allocated_height() / 2;
    // The stride is in bytes, so the row is found on the byte pointer first; only then is it read
    // as 32-bit pixels and indexed by px.
    const unsigned char* row = painted->get_data() + py * painted->get_stride();
    const std::uint32_t seen = reinterpret_cast<const std::uint32_t*>(row)[px];
    EXPECT_EQ(channelsOf(seen), channelsOf(toneColour(tone))) << what;
    Gtk::Button* action = findButton(*shown, "Undo");
    ASSERT_NE(action, nullptr) << what;
    EXPECT_EQ(action->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL).to_string(),
              rgba(palette::kWhite).to_string())
        << what;
  }
}
