// The application's colours and the style sheets that give the widgets their
// shapes (assets/theme.css) and the keyboard focus its mark (assets/focus.css).
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sv::ui {

inline constexpr std::uint32_t kBrandColor = 0xFF13A6DC;
inline constexpr std::uint32_t kGreenColor = 0xFF69B75A;
inline constexpr std::uint32_t kRedColor = 0xFFF44336;
inline constexpr std::uint32_t kOrangeColor = 0xFFFF9800;
inline constexpr std::uint32_t kWhiteColor = 0xFFFFFFFF;
// The keyboard focus mark: a dark ring, and white inside it where a
// control draws the mark on itself (on a picture or a dark band).
inline constexpr std::uint32_t kFocusColor = 0xFF0B3A5B;
inline constexpr std::uint32_t kFocusInnerColor = 0xFFFFFFFF;

// CSS classes of the style sheet.
inline constexpr const char* kClassFilledButton = "sv-filled";     // brand background, white text
inline constexpr const char* kClassGreenButton = "sv-green";       // green background
inline constexpr const char* kClassRedButton = "sv-red";
inline constexpr const char* kClassOrangeButton = "sv-orange";
inline constexpr const char* kClassOutlinedButton = "sv-outlined"; // brand text and border
inline constexpr const char* kClassTextButton = "sv-text";         // brand text, flat
inline constexpr const char* kClassInput = "sv-input";             // outlined text field
inline constexpr const char* kClassBarGreen = "sv-bar-green";
inline constexpr const char* kClassBarRed = "sv-bar-red";
inline constexpr const char* kClassBarOrange = "sv-bar-orange";
inline constexpr const char* kClassOnDark = "sv-on-dark";          // a dark surface: its focus ring is white

// Loads assets/theme.css for the default screen at application priority,
// and assets/focus.css, the focus mark, above the widgets' own styles.
// Returns false (and logs) when the sheet cannot be read or parsed; the
// program then runs with GTK's own look.
bool loadTheme();

// "rgba(r,g,b,a)" for an ARGB value.
std::string cssColor(std::uint32_t argb);
Gdk::RGBA rgba(std::uint32_t argb);

// A symbolic icon of the icon theme at a pixel size, drawn in `color`,
// without a name of its own.
Gtk::Image* themeIcon(const std::string& name, int size, std::uint32_t color);
// An entry's icons are its decoration: a screen reader speaks none of them.
void quietEntryIcons(Gtk::Entry& entry);

// Colours one widget through its own provider (background and/or text),
// for colours that arrive as values (a bar's outcome colour, a border).
void setWidgetColors(Gtk::Widget& w, std::optional<std::uint32_t> background,
                     std::optional<std::uint32_t> foreground = std::nullopt);
// Adds a CSS rule set (declarations only) to one widget.
void setWidgetCss(Gtk::Widget& w, const std::string& declarations);
// Styles a widget that outlives the builds of its page with one provider
// of its own: a later call replaces what an earlier one set (and is free
// when the declarations are the same), so restyling it on every build
// never piles providers up on it.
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

// A widget that takes the focus but draws none (a box that takes it for the
// heading it holds) draws the style sheet's ring just inside its area
// while its focus is shown.
void markFocusWithin(Gtk::Widget& w);

// Text attributes for a whole label: size in pixels, weight and an opaque
// colour (the alpha of `argb` is not used). Attributes, not markup, so the
// text is never parsed.
Pango::AttrList textAttributes(double px, bool bold, std::uint32_t argb);

}  // namespace sv::ui
