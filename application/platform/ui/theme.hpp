// The style sheets that give the widgets their look: the palette
// (assets/palette.css), the shapes every screen shares (assets/theme.css),
// each area's classes (assets/style/) and the keyboard focus mark
// (assets/focus.css); and the few helpers for what code draws itself.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/palette.hpp"
#include "platform/ui/tone.hpp"

namespace sv::ui {

// CSS classes of the style sheet.
inline constexpr const char* kClassFilledButton = "sv-filled";  // brand background, white text
inline constexpr const char* kClassGreenButton = "sv-green";    // green background
inline constexpr const char* kClassRedButton = "sv-red";
inline constexpr const char* kClassOrangeButton = "sv-orange";
inline constexpr const char* kClassOutlinedButton = "sv-outlined";  // brand text and border
inline constexpr const char* kClassTextButton = "sv-text";          // brand text, flat
inline constexpr const char* kClassInput = "sv-input";              // outlined text field
inline constexpr const char* kClassOnDark = "sv-on-dark";           // a dark surface: its focus ring is white

// A style sheet of the program, relative to the asset root, and the
// priority it is loaded at.
struct StyleSheet {
  std::string path;
  guint priority;
};
// Every sheet in the order it loads: the palette and the shared shapes at
// application priority, the areas' classes just above them (where a
// widget's own style would sit, so a class of an area wins over the shared
// look), the focus mark above all.
const std::vector<StyleSheet>& styleSheets();

// Loads every sheet for the default screen. A sheet that cannot be read or
// has an error is left out and logged with its reason, and the others still
// load, so the program stays usable on GTK's defaults for what that sheet
// styled. Returns false when any was left out.
bool loadTheme();

// "rgba(r,g,b,a)" for an ARGB value.
std::string cssColor(std::uint32_t argb);
Gdk::RGBA rgba(std::uint32_t argb);
// Draws in an ARGB colour, its own alpha times `alpha` (a fade's).
void setSourceColour(const Cairo::RefPtr<Cairo::Context>& cr, std::uint32_t argb, double alpha = 1.0);

// A symbolic icon of the icon theme at a pixel size, coloured by the style
// classes in `classes` (separated by spaces), without a name of its own.
Gtk::Image* themeIcon(const std::string& name, int size, const char* classes);
// An entry's icons are its decoration: a screen reader speaks none of them.
void quietEntryIcons(Gtk::Entry& entry);

// The one way code styles a widget, for values known only at run time (a
// size from the window width, an animation's current colour); fixed looks
// are classes of the sheets. One provider of the widget's own: a later call
// replaces what an earlier one set (and is free when the declarations are
// the same), so restyling on every build or frame never piles providers up.
// Never give it text from the backend.
void restyleWidget(Gtk::Widget& w, const std::string& declarations);
// The provider restyleWidget keeps for `w`; empty before its first call.
Glib::RefPtr<Gtk::CssProvider> restyleProvider(Gtk::Widget& w);

// The focus mark a control that draws itself puts just inside its box
// (x, y, w, h), with corners of `radius`: the style sheet's ring, dark
// outside, white within, so it shows on light and on dark.
void drawFocusMark(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius);

// Starts a new sub-path of the current path: the rectangle with its corners
// rounded by `radius`, kept between 0 and half its shorter side.
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius);
// The same for a pill, w wide and h high from (0, 0): two half circles
// joined, as the switches and bars draw it (not as four quarter circles,
// whose edge pixels differ).
void pillPath(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);

// A widget that takes the focus but draws none (a box that takes it for the
// heading it holds) draws the style sheet's ring around its area while
// its focus is shown.
void markFocusWithin(Gtk::Widget& w);

// Text attributes for a whole label: size in pixels, weight and an opaque
// colour (the alpha of `argb` is not used). Attributes, not markup, so the
// text is never parsed.
Pango::AttrList textAttributes(double px, bool bold, std::uint32_t argb);

}  // namespace sv::ui
