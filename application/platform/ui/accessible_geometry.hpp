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

#include <gtkmm/label.h>

namespace sv::ui {

// Puts the mend in place for every widget's accessible object, those made
// already and those to come. Idempotent; call it before the first window
// is shown.
void mendAccessibleGeometry();

// Sets markup with links on `label`. GTK's accessible of such a label and
// the accessibles of its links hold each other, so none of them is freed
// with the label: one shown anew at each rebuild would keep them all for
// good. The label lets go of its links when it is destroyed; a link a
// screen reader still holds then says it is defunct.
void setLinkMarkup(Gtk::Label& label, const Glib::ustring& markup);

}  // namespace sv::ui
