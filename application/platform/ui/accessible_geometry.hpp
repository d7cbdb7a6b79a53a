// Where a control is, as a screen reader or a magnifier reads it.
//
// GTK judges whether a control in a scrolled area is on screen from its
// allocation, which it takes to be in the scrolled content's coordinates.
// That holds only while no container with a window of its own (an overlay's
// layer, a flow box, an event box) lies between the two: below one, a
// control in sight is reported not showing, with no position, and one
// scrolled away may be reported showing. The mend judges by the control's
// place in its window, clipped by every scrolled area around it.
#pragma once

#include <atk/atk.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/label.h>

#include <string>

namespace sv::ui {

// Puts the mend in place for every widget's accessible object, those made
// already and those to come. Idempotent; call it before the first window
// is shown.
void mendAccessibleGeometry();

// States a widget's accessible object keeps beside the toolkit's own: a
// field a form cannot go without is required (read as such, rather than by
// a "*" in its name), a text the user cannot change read-only, a button
// that stands for a choice checkable and checked while it is the one made.
// Only ATK_STATE_REQUIRED, ATK_STATE_READ_ONLY, ATK_STATE_CHECKABLE and
// ATK_STATE_CHECKED are kept.
void keepAccessibleState(Gtk::Widget& w, AtkStateType state, bool on = true);

// The widget's accessible object is one thing to a reader, its name all it
// says: what is inside (an icon, the label its name repeats) is not read
// again after it. For a notice or a heading made of a picture and a text.
void speakAsOne(Gtk::Widget& w);

// The language every accessible object reports, so that a screen reader
// voices the texts in it ("pl", "en"); empty leaves it to the process's
// locale, whatever the program shows.
void setSpokenLanguage(const std::string& language);

// Sets markup with links on `label`. GTK's accessible of such a label and
// the accessibles of its links hold each other, so none of them is freed
// with the label: one shown anew at each rebuild would keep them all for
// good. The label lets go of its links when it is destroyed; a link a
// screen reader still holds then says it is defunct.
void setLinkMarkup(Gtk::Label& label, const Glib::ustring& markup);

// GTK hands the keyboard to a drop-down's inner button, which a screen
// reader meets on its own: it is given the field's name, the drop-down's
// role and the choice it holds, as the drop-down itself would speak them.
// Called again whenever the choice changes.
void speakAsDropDown(Gtk::ComboBoxText& combo, const std::string& name);

}  // namespace sv::ui
