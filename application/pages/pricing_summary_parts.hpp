// The small pieces the checkout screen is built from: buttons, rows, the
// section box, the status badge and the annual switch's drawing.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>

#include "utils/currency.hpp"

namespace sv::summary {

inline constexpr std::uint32_t kGreyText = 0xFF757575;
inline constexpr std::uint32_t kDarkGreyText = 0xFF616161;
inline constexpr std::uint32_t kInactiveGrey = 0xFFBDBDBD;
inline constexpr std::uint32_t kDividerGrey = 0xFFE0E0E0;
inline constexpr std::uint32_t kFailedRed = 0xFFFF5F54;
inline constexpr std::uint32_t kOtherStatusGrey = 0xFF7C7D7D;

void readerName(Gtk::Widget& w, const std::string& name);
Gtk::Label* label(const std::string& text, const std::string& css, float xalign = 0);

// A place the keyboard is put on when new content opens (a step's heading,
// the news that an order exists): `content` in a box that takes the focus
// and is read with this role and name. A label alone takes the focus only
// when its text is selectable.
Gtk::EventBox* focusableText(Gtk::Widget& content, Atk::Role role, const std::string& name);

// An outlined pill with an icon and a text.
Gtk::Button* pillButton(const std::string& text, const std::string& icon);
// A filled button `height` high with a white bold text, or a white progress
// circle while `busy`; named by its text either way.
Gtk::Button* roundButton(const std::string& text, int height, int radius, std::uint32_t color, bool busy,
                         int fontSize, const std::string& icon = {});

// A white box with the green border, its header icon and title.
Gtk::Box* sectionBox(const std::string& name, const std::string& icon, const std::string& title);

// A name with a grey line below it and the amount on the right.
Gtk::Widget* itemRow(const std::string& name, const std::string& detail, Grosze total);
// A label and an amount.
struct TotalStyle {
  std::optional<std::uint32_t> color;
  bool bold = false;
  bool subtext = false;
};
Gtk::Widget* totalRow(const std::string& text, Grosze amount, TotalStyle style = {});
Gtk::Widget* divider(int height);
Gtk::Widget* gap(int height);

// The badge of a part's status.
Gtk::Widget* statusBadge(const std::string& status);

// The 80 × 40 pill with its knob at `position` (0 left, 1 right).
void drawSwitch(const Cairo::RefPtr<Cairo::Context>& cr, double position);

}  // namespace sv::summary
