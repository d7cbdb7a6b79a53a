// Finding and driving widgets the way a user or a screen reader would: by
// role and accessible name (or visible text), in what is actually shown.
#pragma once

#include <atkmm/stateset.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace sv::uitest {

// The widgets of a tree that are visible: a stack contributes only its
// visible child; overlay layers are included.
std::vector<Gtk::Widget*> shownWidgets(Gtk::Widget& root);

std::string accessibleName(Gtk::Widget& w);
// The accessible name of the window's focus widget, "nothing" when none.
std::string focusName(Gtk::Window& window);
// Waits, with the usual bound, until the window's focus rests on a shown,
// sensitive control of that accessible name.
bool focusRestsOn(Gtk::Window& window, const std::string& name);
Atk::Role accessibleRole(Gtk::Widget& w);
// The widget's accessible object reports this state (checked, expanded...).
bool hasState(Gtk::Widget& w, Atk::StateType state);
// A label's text, a button's label, an entry's text.
std::string visibleText(Gtk::Widget& w);
// The background colour its style gives the widget in its current state.
Gdk::RGBA backgroundOf(Gtk::Widget& w);

// First shown widget whose accessible name or visible text equals `name`,
// of the role when given; nullptr when none.
Gtk::Widget* find(Gtk::Widget& root, const std::string& name, std::optional<Atk::Role> role = std::nullopt);
std::vector<Gtk::Widget*> findAll(Gtk::Widget& root, const std::string& name,
                                  std::optional<Atk::Role> role = std::nullopt);
Gtk::Button* findButton(Gtk::Widget& root, const std::string& name);
// First shown widget whose widget name (the id styles and tests know it
// by, never spoken) is `id`; nullptr when none.
Gtk::Widget* findById(Gtk::Widget& root, const std::string& id);
template <class W>
W* findById(Gtk::Widget& root, const std::string& id) {
  return dynamic_cast<W*>(findById(root, id));
}
Gtk::Entry* findEntry(Gtk::Widget& root, const std::string& name);
// Some shown widget shows exactly this text.
bool showsText(Gtk::Widget& root, const std::string& text);

// Registers the bundle's font files the way the program does at start;
// false when the bundle has none (the program then runs on the default sans).
bool useBundledFont();

// The texts of shown labels that do not fit: ellipsized, or reaching past
// the window's right edge.
std::vector<std::string> cutLabels(Gtk::Widget& root, Gtk::Window& window);

// The texts (or names) of the shown labels and controls outside `cover`
// that lie, where the window shows them (inside every scrolled area around
// them), partly beneath `cover`.
std::vector<std::string> coveredBy(Gtk::Widget& cover, Gtk::Widget& root);
// Each word space of `entry`'s text, as the entry lays it out in its own
// font, advances at least a quarter of the font's em: narrower, two words
// read as one ("Testowa1").
testing::AssertionResult spacesShowIn(Gtk::Entry& entry);
// `control`, with the room its focus ring takes around it, lies whole in
// what its scrolled area shows and above the page's footer.
testing::AssertionResult shownAboveFooter(Gtk::Widget& control, Gtk::Window& window);
// Scrolls the first shown scrolled area that can by `dy` pixels; false when
// none can scroll that far.
bool scrollDown(Gtk::Widget& root, double dy);

// What a page's back bar (its back arrow, named "back-arrow", and what sits
// beside it) covers while the page is scrolled down `step` pixels at a
// time, up to `steps` times; "not scrolled" or "no back bar" when that
// cannot be done.
std::vector<std::string> coveredByBackBar(Gtk::Widget& root, double step, int steps);
// The window made 500 px wide, then the page scrolled down bit by bit: its
// back bar covers nothing.
testing::AssertionResult backBarCoversNothingAt500(Gtk::Window& window, Gtk::Widget& root);

// The window made 500 px wide (as high as it is): it takes that width, its
// content asks for no more, and each named control (by accessible name or
// visible text, else by its id) is shown whole across the window, none cut at its right
// edge; so is each of `kept` (widgets a rebuild keeps, a figure without a
// name), and no scrolled area that does not scroll across is given content
// wider than itself to cut.
testing::AssertionResult holdsAt500(Gtk::Window& window, Gtk::Widget& root, const std::vector<std::string>& controls,
                                    const std::vector<Gtk::Widget*>& kept = {});

// Every shown control a user can act on (buttons, entries, switches) without
// an accessible name.
std::vector<Gtk::Widget*> unnamedControls(Gtk::Widget& root);
// Names and descriptions under `window`'s accessible object that a screen
// reader should never speak: an icon theme's name, a widget's id, a
// description that repeats its object's name, or (while the texts are
// Polish) one of the program's English texts; each with the role of the
// object that says it.
std::vector<std::string> unspokenNames(Gtk::Window& window);
// The window, read in Polish, speaks nothing of the above; `where` names the
// screen in the failure.
testing::AssertionResult speaksOnlyPolish(Gtk::Window& window, const std::string& where);
// From now on, each state a test waits for and reaches while the texts are
// Polish is a screen read as above, in every shown window: what should not
// be spoken fails the test, each text once.
void readEveryPolishScreen();

void click(Gtk::Button& b);
// Follows the link of that text in a shown label, as a click or Enter on it
// does; false when no label has it.
bool openLink(Gtk::Widget& root, const std::string& linkText);
// Clicks the named button; false when it is not shown or not sensitive.
bool clickButton(Gtk::Widget& root, const std::string& name);
// A primary-button press delivered to the widget's window, propagating up
// the tree the way a real press does.
void pressOn(Gtk::Widget& w);
// The input window a widget takes the pointer in (a button's, an event
// box's, a layout's), a child of the window it draws in; nullptr when it
// has none.
GdkWindow* inputWindowOf(Gtk::Widget& w);
// A keystroke on `w` (usually the window): the key pressed and released, as
// a keyboard sends it, so a button it activates has been clicked on return.
void pressKey(Gtk::Widget& w, guint keyval, guint modifiers = 0);
// Makes the window the active one of this process, as the window manager
// does for the window a user types into, without taking the display's
// input focus from anyone. GTK moves the focus off a focused button only in
// an active window.
void activate(Gtk::Window& window);
// What Tab (or Shift+Tab, or an arrow) does in the window; the widget that
// has the focus afterwards, nullptr when none.
Gtk::Widget* moveFocus(Gtk::Window& window, Gtk::DirectionType direction);
// Types at the cursor, as keystrokes would.
void typeInto(Gtk::Entry& e, const std::string& text);

// Holds a control's object and tells whether it has been destroyed since:
// its C++ wrapper goes with it, so it is asked before every use.
class DestroyWatch {
 public:
  explicit DestroyWatch(Gtk::Widget& w) : widget_(GTK_WIDGET(g_object_ref(w.gobj()))) {
    handler_ = g_signal_connect(
        widget_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer gone) { *static_cast<bool*>(gone) = true; }), &gone_);
  }
  ~DestroyWatch() {
    // A destroyed object has dropped its handlers already.
    if (g_signal_handler_is_connected(widget_, handler_)) g_signal_handler_disconnect(widget_, handler_);
    g_object_unref(widget_);
  }
  DestroyWatch(const DestroyWatch&) = delete;
  DestroyWatch& operator=(const DestroyWatch&) = delete;
  bool gone() const { return gone_ || gtk_widget_in_destruction(widget_); }

 private:
  GtkWidget* widget_;
  gulong handler_ = 0;
  bool gone_ = false;
};

// The order summary's terms box: the shown check box that is no radio
// button (the page has one); null when none is shown.
Gtk::CheckButton* termsBox(Gtk::Widget& root);

// Watches a widget and every widget inside it until each is freed: what a
// view dropped for good must not leave behind.
class BranchWatch {
 public:
  explicit BranchWatch(Gtk::Widget& root) { add(root); }
  ~BranchWatch();
  BranchWatch(const BranchWatch&) = delete;
  BranchWatch& operator=(const BranchWatch&) = delete;
  // Watches `root` and its branch too (widgets watched already stay once).
  void add(Gtk::Widget& root);
  // How many of the watched widgets are still alive.
  std::size_t alive() const { return alive_.size(); }

 private:
  static void freed(gpointer self, GObject* gone);
  std::vector<GObject*> alive_;
};

// One key pressed where the keyboard is: what it must do, and the control
// (by accessible name: the same one, or the one that takes its place) that
// has the focus once the page has been rebuilt for it.
struct KeyPress {
  guint key;
  std::string does;  // for a failure message
  std::function<bool()> acted;
  std::string focusAfter;
};
// Gives `start` the focus in an active window, then presses each key in turn
// on the window, as a keyboard does: each must act, the page must rebuild
// (`builds` counts its builds) and the focus must rest on its control,
// shown and sensitive, so that the next key reaches it.
testing::AssertionResult pressInTurn(Gtk::Window& window, Gtk::Widget& start, const std::function<int()>& builds,
                                     const std::vector<KeyPress>& presses);

// What a screen reader's review of a window finds: every accessible object
// under the window's (name, role, states, children, extents, relations) is
// read, and the toolkit's complaints meanwhile are counted.
struct AccessibleReview {
  int objects = 0;
  // Objects a live parent (or a relation) still names though they are defunct.
  std::vector<std::string> stale;
  // CRITICAL and WARNING messages of GLib, GObject, ATK and GTK.
  std::vector<std::string> complaints;
};

// Collects the toolkit's CRITICAL and WARNING messages while it lives.
class ToolkitComplaints {
 public:
  ToolkitComplaints();
  ~ToolkitComplaints();
  ToolkitComplaints(const ToolkitComplaints&) = delete;
  ToolkitComplaints& operator=(const ToolkitComplaints&) = delete;
  std::vector<std::string> take();

 private:
  std::vector<std::pair<const char*, guint>> handlers_;
  std::vector<std::string> messages_;
};

// A screen reader that keeps what it has read: each review first reads
// again every object the previous one met (an object whose widget is gone
// must say it is defunct and answer without a complaint), then reads the
// window's tree afresh and keeps that.
class ScreenReader {
 public:
  ScreenReader() = default;
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  AccessibleReview review(Gtk::Window& window);
  // A review whose findings go into `total`, each marked with `where`.
  void read(Gtk::Window& window, const std::string& where);
  // What the reviews so far must come to: at least `objects` read, none
  // stale, and no complaint of the toolkit during them or, in `meanwhile`,
  // between them.
  testing::AssertionResult foundAllSound(int objects, ToolkitComplaints& meanwhile) const;

  AccessibleReview total;

 private:
  std::vector<AtkObject*> kept_;
};

// The controls Tab visits in the window, in its order: from the window's
// first stop until Tab comes round again (at most `limit`). The focus is
// left on the last one.
std::vector<Gtk::Widget*> tabStops(Gtk::Window& window, int limit = 300);
// A control for a failure message: its role and its name (or its id).
std::string describe(Gtk::Widget& w);

// What the window shows, as GTK paints it, once the change just made has
// been styled and laid out: the window has painted a frame since.
Cairo::RefPtr<Cairo::ImageSurface> paintedWindow(Gtk::Window& window);
// The pixels of `area` (in the window's coordinates) that differ clearly
// between two paintings of the window: by more than a faint or translucent
// line can (a distance of 200 in RGB), so noise and a dim or dotted line
// do not count.
int clearlyDifferentPixels(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b,
                           const Gdk::Rectangle& area);

// Tab walks the window as a keyboard user does (the window active, its
// focus shown): for every stop, the control's area, with the room a ring
// around it takes, looks clearly different focused and not focused, and
// its focused look differs as clearly from how it looks hovered and
// pressed (and checked or selected, where it can be) without the focus.
// Each stop that fails is named. `drive`, when given, is called while the
// page brings a stop into view (to move an animation on the test's clock).
testing::AssertionResult everyTabStopShowsItsFocus(Gtk::Window& window, const std::function<void()>& drive = {},
                                                   int limit = 300);

// Runs what the main loop has ready; a loop that stays busy fails the test
// instead of hanging it (test::drainMainLoop).
void pump();
// Runs the main loop until `pred` holds or `capMs` of real time pass; the
// same wait as test::runLoopUntil (test::waitUntil names what failed).
inline bool runUntil(const std::function<bool()>& pred, int capMs = test::kWaitLimitMs) {
  return test::runLoopUntil(pred, capMs);
}
using test::waitUntil;
// Runs the main loop for about `ms` of real time: only to see that
// something does not happen.
inline void runFor(int ms) { test::runLoopFor(ms); }

// A shown toplevel window for a test.
struct TestWindow {
  TestWindow(int w = 800, int h = 600);
  ~TestWindow();
  Gtk::Window window;
};

}  // namespace sv::uitest
