// The small pieces the checkout screen is built from: buttons, rows, the
// section box, the status badge and the annual switch's drawing.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>

#include "platform/ui/labels.hpp"
#include "platform/ui/palette.hpp"
#include "utils/currency.hpp"

namespace sv::summary {

// The order screens' texts wrap, at the start, the middle or the end of
// their line.
inline constexpr ui::LabelLayout kStartText{.xalign = 0, .wrap = true};
inline constexpr ui::LabelLayout kMiddleText{.xalign = 0.5f, .wrap = true};
inline constexpr ui::LabelLayout kEndText{.xalign = 1, .wrap = true};

void readerName(Gtk::Widget& w, const std::string& name);

// A place the keyboard is put on when new content opens (a step's heading,
// the news that an order exists): `content` in a box that takes the focus
// and is read with this role and name. A label alone takes the focus only
// when its text is selectable.
Gtk::EventBox* focusableText(Gtk::Widget& content, Atk::Role role, const std::string& name);

// An outlined pill with an icon and a text.
Gtk::Button* pillButton(const std::string& text, const std::string& icon);
// A filled button `height` high with a white bold text, or a white progress
// circle while `busy`; named by its text either way. `classes` say which
// of the order screens' buttons it is (its colour, corners and text size).
Gtk::Button* roundButton(const std::string& text, int height, const char* classes, bool busy,
                         const std::string& icon = {});

// A white box with the green border, its header icon and title.
Gtk::Box* sectionBox(const std::string& name, const std::string& icon, const std::string& title);

// A name with a grey line below it and the amount on the right.
Gtk::Widget* itemRow(const std::string& name, const std::string& detail, Grosze total);
// A label and an amount: a plain line, a smaller grey one under it, or the
// total in bold with its amount in the brand blue.
enum class TotalKind { plain, subtext, total };
Gtk::Widget* totalRow(const std::string& text, Grosze amount, TotalKind kind = TotalKind::plain);
Gtk::Widget* divider(int height);
Gtk::Widget* gap(int height);

// The badge of a part's status.
Gtk::Widget* statusBadge(const std::string& status);

// The 80 × 40 pill in `pill` with its white knob at `position` (0 left,
// 1 right).
void drawSwitch(const Cairo::RefPtr<Cairo::Context>& cr, double position, ui::palette::Colour pill);

}  // namespace sv::summary
