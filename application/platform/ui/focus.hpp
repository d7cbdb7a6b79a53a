// Keeping the keyboard where the user is.
//
// A rebuild replaces widgets: FocusMemo remembers which control had the
// focus before the swap and gives it back afterwards, to the same widget
// when it survived, else to its counterpart in the new tree (the same
// focus key, or, for a control that has no twin, the one control of its
// kind and accessible name), else, when it is gone, to the control that
// now stands where it stood in the Tab order, or the nearest one before
// it, never to another item's twin of it nor to a destructive control it
// did not come from. A control repeated once per item needs a focus key
// to be found again. A control that is there but insensitive (busy while
// its request runs) keeps the focus to itself: the focus rests on nothing
// until it can take it again, so no key lands on a control the user did
// not reach.
//
// A scrolled area follows the focus: followFocus() on a window makes every
// control that takes the focus from the keyboard or the program scroll
// into view in each scrolled area around it, clear of what floats over the
// area (not one a pointer press focuses, which the press could scroll away
// before its release). It also gives the focus back to a control that lost
// it by turning insensitive, once it can take it and nothing else has.
#pragma once

#include <gtkmm.h>

#include <string>

namespace sv::ui {

// Names a control for focus restoration: after a rebuild the control with
// the same key gets the focus back, whatever its text says now. It is also
// the place for an outside id that finds a widget (an order's card): unlike
// a widget name, which GTK keeps until the program ends, a key goes with
// its widget.
void setFocusKey(Gtk::Widget& w, const std::string& key);
std::string focusKey(Gtk::Widget& w);

class FocusMemo {
 public:
  // Remembers the window's focus when it lies inside `inside`.
  explicit FocusMemo(Gtk::Widget& inside);
  ~FocusMemo();
  FocusMemo(const FocusMemo&) = delete;
  FocusMemo& operator=(const FocusMemo&) = delete;

  // Gives the focus back inside `inside` (the same root as before) unless
  // something else took it meanwhile (or, with `overrule`, whatever has
  // it); true when the control or its counterpart took it. Else, except
  // with `overrule`, what stands in its place does, as above.
  bool restore(bool overrule = false);
  // The last restore found the control, or its counterpart, insensitive:
  // it left the focus on nothing rather than hand it to another control.
  bool busy() const { return busy_; }
  // The last restore found the control or its counterpart at all.
  bool found() const { return found_; }
  // Tab (or Shift+Tab, `forward` false) from where the control stood: the
  // control now at its place in the Tab order, or the one before it, takes
  // the focus. False when there is none.
  bool moveOn(bool forward);

 private:
  // Whether the focus may go to `w` in place of the control, gone.
  bool acceptable(Gtk::Widget& w) const;
  // Hands the focus to what stands in the gone control's place.
  bool settle();

  Gtk::Widget* root_;
  GtkWidget* widget_ = nullptr;
  Gtk::Window* window_ = nullptr;
  std::string key_, identity_;
  int index_ = -1;
  int position_ = -1, selStart_ = 0, selEnd_ = 0;
  bool twinned_ = false, destructive_ = false;
  bool busy_ = false, found_ = false;
};

// The controls under `root` that Tab can reach, in tree order.
std::vector<Gtk::Widget*> focusableWidgets(Gtk::Widget& root);

// Marks a control of a page's frame that takes the user away from the page
// (a banner's link to a web site, the bar's logo that starts over): a page
// shown anew puts the focus on its first control that is not one.
void setFrameControl(Gtk::Widget& w);
bool isFrameControl(Gtk::Widget& w);

// Marks a part that floats over a scrolled area (a card pinned to the
// corner, a bar pinned to the top, a message bar): a control the keyboard
// reaches in an area beneath it is scrolled clear of it, not only into the
// area. What the part holds is scrolled as usual.
void setFloatingPart(Gtk::Widget& w);

// Marks a control whose action destroys or ends something (delete, leave a
// group, cancel a plan): when the control that had the focus is gone, the
// focus never goes to one of these in its place.
void setDestructiveControl(Gtk::Widget& w);
bool isDestructiveControl(Gtk::Widget& w);
// Gives the focus to the first control under `page` that Tab reaches,
// passing over the frame's controls unless there is no other; false when
// there is none at all.
bool focusFirstControl(Gtk::Widget& page);

// The shown widget under `root` (or `root` itself) that has this focus key;
// nullptr when none.
Gtk::Widget* findByFocusKey(Gtk::Widget& root, const std::string& key);

// Scrolls each scrolled area around `w` so that `w` is in view; waits for
// its first allocation when it has none yet.
void scrollIntoView(Gtk::Widget& w);

// Tab and Shift+Tab visit these children of `container` in the order
// given (reading order: a page's top, its content, then what floats over
// it; a left column before a right one), not in GTK's order by where
// their middles lie, which puts a short floating card or column before a
// tall one beside it. Arrows keep GTK's order; children not named come
// after the named ones.
void tabInOrder(Gtk::Container& container, const std::vector<Gtk::Widget*>& order);

// Every widget that takes the focus in `window` is scrolled into view.
// Idempotent.
void followFocus(Gtk::Window& window);

}  // namespace sv::ui
