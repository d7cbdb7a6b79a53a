// Taking widgets out of a tree for good. GTK frees a managed widget when its
// container goes, but a managed widget taken out of its container stays
// alive, holding its whole branch, until it is deleted: a view dropped with
// remove() alone is a leak as large as the view.
#pragma once

#include <gtkmm.h>

namespace sv::ui {

// Takes `child` out of `parent` and frees it with everything inside it.
void dropChild(Gtk::Container& parent, Gtk::Widget& child);

// The same for every child of `parent` but `keep`.
void dropChildren(Gtk::Container& parent, const Gtk::Widget* keep = nullptr);

}  // namespace sv::ui
