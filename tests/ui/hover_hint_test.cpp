// Hover hints on the fake clock: when they show, what hides them, and that
// a control gone while its delay runs leaves nothing behind.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/minimal_toggle.hpp"
#include "widgets/templates/hover_hint.hpp"

using namespace sv;
using namespace sv::uitest;

namespace {

// The pointer crossing into or out of a button, or pressing on it,
// delivered to the button's input window as the display would.
void pointer(Gtk::Widget& w, GdkEventType type) {
  // The window searched for below belongs to a button that is on display, so mapping is awaited
  // first.
  ASSERT_TRUE(runUntil([&] { return w.get_mapped(); }));
  GdkWindow* input = nullptr;
  // A GTK 3 button draws on its parent's window and receives input through a separate child
  // window. That child is recognised by its user data, which points back to the button.
  for (GList* k = gdk_window_peek_children(w.get_window()->gobj()); k; k = k->next) {
    gpointer user = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(k->data), &user);
    if (user == w.gobj()) input = GDK_WINDOW(k->data);
  }
  ASSERT_NE(input, nullptr);
  GdkEvent* ev = gdk_event_new(type);
  if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) {
    // The event needs a reference of its own, because gdk_event_free() releases the window it
    // holds.
    ev->button.window = GDK_WINDOW(g_object_ref(input));
    ev->button.button = 1;
    ev->button.x = ev->button.y = 2;
    ev->button.time = GDK_CURRENT_TIME;
  } else {
    ev->crossing.window = GDK_WINDOW(g_object_ref(input));
    ev->crossing.x = ev->crossing.y = 2;
    ev->crossing.mode = GDK_CROSSING_NORMAL;
    ev->crossing.detail = GDK_NOTIFY_NONLINEAR;
    ev->crossing.time = GDK_CURRENT_TIME;
  }
  // Crossing and button events come from a pointer device, which an event made by hand lacks until
  // it is set.
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  // Handles the event within this call, so tests can check its effect on the next line.
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

std::string hintText(Gtk::Widget& w) {
  Gtk::Popover* hint = ui::shownHoverHint(w);
  auto* label = hint ? dynamic_cast<Gtk::Label*>(hint->get_child()) : nullptr;
  return label ? std::string(label->get_text()) : "";
}

// The C function may return null, from which a std::string must not be built; a missing
// description therefore reads as empty.
std::string description(Gtk::Widget& w) {
  const char* d = atk_object_get_description(w.get_accessible()->gobj());
  return d ? d : "";
}

class HoverHintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock is in place before the hint is attached, so the delay runs on it and not on
    // real time.
    setClock(&fake);
    box.pack_start(*button, Gtk::PACK_SHRINK);
    win.window.add(box);
    win.window.show_all();
    ui::attachHoverHint(*button, "Locks the device's own buttons");
    ASSERT_TRUE(runUntil([&] { return button->get_mapped(); }));
  }
  void TearDown() override {
    // Takes the button off the display while the fake clock is still installed; unmapping cancels
    // a delay that is still running.
    win.window.remove();
    pump();
    setClock(nullptr);
  }
  bool hintMapped(Gtk::Widget& w) {
    return runUntil([&] { return ui::shownHoverHint(w) && ui::shownHoverHint(w)->get_mapped(); });
  }

  FakeClock fake;
  TestWindow win;
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Button* button = Gtk::manage(new Gtk::Button("Lock"));
};

TEST_F(HoverHintTest, ShowsAfterHalfASecondOfHoverOnTheClockAndGoesOnLeave) {
  EXPECT_FALSE(button->get_has_tooltip()) << "GTK's own tooltip would show on real time";
  EXPECT_EQ(description(*button), "Locks the device's own buttons");

  pointer(*button, GDK_ENTER_NOTIFY);
  // The boundary is exact: nothing at 499 ms, and the hint at 500.
  fake.advance(499);
  EXPECT_EQ(ui::shownHoverHint(*button), nullptr);
  fake.advance(1);
  ASSERT_TRUE(hintMapped(*button));
  EXPECT_EQ(hintText(*button), "Locks the device's own buttons");

  // A new text reaches the hint on show and the description alike.
  ui::attachHoverHint(*button, "Unlocks them");
  EXPECT_EQ(hintText(*button), "Unlocks them");
  EXPECT_EQ(description(*button), "Unlocks them");

  pointer(*button, GDK_LEAVE_NOTIFY);
  EXPECT_EQ(ui::shownHoverHint(*button), nullptr);
  EXPECT_EQ(fake.pending(), 0u);
}

TEST_F(HoverHintTest, LeavePressAndUnmapCancelTheDelayAndHideAShownHint) {
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Case> cases{
      {"leave", [&] { pointer(*button, GDK_LEAVE_NOTIFY); }},
      {"press",
       [&] {
         pointer(*button, GDK_BUTTON_PRESS);
         // The release keeps the button from staying pressed when the next half of the round
         // begins.
         pointer(*button, GDK_BUTTON_RELEASE);
       }},
      {"unmap", [&] { button->hide(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    button->show();
    pointer(*button, GDK_ENTER_NOTIFY);
    // 300 ms is inside the 500 ms delay. Had the action not cancelled it, the further 500 ms would
    // reach 800 and the hint would show.
    fake.advance(300);
    c.act();
    EXPECT_EQ(fake.pending(), 0u) << "the delay is cancelled";
    // Needed after the unmap case, which hides the button; in the other cases it changes nothing.
    button->show();
    fake.advance(500);
    EXPECT_EQ(ui::shownHoverHint(*button), nullptr);

    pointer(*button, GDK_ENTER_NOTIFY);
    fake.advance(500);
    ASSERT_TRUE(hintMapped(*button));
    c.act();
    EXPECT_EQ(ui::shownHoverHint(*button), nullptr);
    // pointer() waits for a mapped widget, so it cannot be used on the button that the unmap case
    // has just hidden.
    if (button->get_visible()) pointer(*button, GDK_LEAVE_NOTIFY);
  }
}

TEST_F(HoverHintTest, AControlDestroyedWhileWaitingLeavesNoTimer) {
  pointer(*button, GDK_ENTER_NOTIFY);
  fake.advance(200);
  // Makes sure a delay is really running, or the zero after the deletion would prove nothing.
  ASSERT_EQ(fake.pending(), 1u);
  box.remove(*button);
  delete button;
  button = nullptr;
  EXPECT_EQ(fake.pending(), 0u);
  fake.advance(1000);  // nothing left to fire on the freed control
}

TEST_F(HoverHintTest, TheSwitchShowsItsHintOnPillAndCircle) {
  const std::string hint = "Mutes by timetable. Click the icon to set hours.";
  ui::MinimalToggle toggle;
  box.pack_start(toggle, Gtk::PACK_SHRINK);
  toggle.update(
      "x-office-calendar-symbolic", "Schedule", hint, false, [](bool) {}, [] {});
  toggle.show_all();
  EXPECT_EQ(description(toggle), hint);

  // The pill is named by its label, the circle (which opens the hours) by
  // the hint.
  for (const std::string& name : {std::string("Schedule"), hint}) {
    // The circle is looked up by the hint because that is its accessible name, so each half of the
    // switch is hovered in turn and must show the same text.
    SCOPED_TRACE(name);
    Gtk::Button* b = findButton(toggle, name);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->get_has_tooltip());
    pointer(*b, GDK_ENTER_NOTIFY);
    fake.advance(499);
    EXPECT_EQ(ui::shownHoverHint(*b), nullptr);
    fake.advance(1);
    ASSERT_TRUE(hintMapped(*b));
    EXPECT_EQ(hintText(*b), hint);
    pointer(*b, GDK_LEAVE_NOTIFY);
  }
  // The switch lives on this function's stack and is destroyed before the fixture's box, so it is
  // taken out first.
  box.remove(toggle);
}

}  // namespace
