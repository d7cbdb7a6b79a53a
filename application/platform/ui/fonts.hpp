// The bundled font: registered with fontconfig before the first screen, and
// the Pango context the ribbons of the device tiles set their rotated text in.
#pragma once

#include <gtkmm.h>

#include <string>

namespace sv::ui {

// Registers every TTF file of `dir` with fontconfig and starts a fresh Pango
// font map so that widgets see them; gives the number registered. A missing
// folder registers none and the program runs on the default sans.
int registerAppFonts(const std::string& dir);

// A layout for text drawn under the cairo context's current rotation, in
// `widget`'s font options and resolution. Glyph positions and advances are the
// font's own, not rounded to whole pixels: hinted, rounded advances are made
// for upright pixels and leave uneven gaps between letters once turned.
Glib::RefPtr<Pango::Layout> rotatedLayout(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr);

}  // namespace sv::ui
