// A hint shown beside a control after the pointer has rested on it for a
// while, timed on the clock facility (GTK's own tooltips run on real time,
// which tests with a fake clock cannot drive). The hint is a small in-window
// popover with plain text; the control's accessible description carries the
// same text for screen readers.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>

namespace sv::ui {

inline constexpr std::int64_t kHoverHintDelayMs = 500;

// Gives `widget` the hint `text`, replacing its GTK tooltip. Calling it
// again changes the text (a hint on show follows at once). Pointer entry
// starts the delay; leaving, a button press or unmapping cancels it and
// hides a hint on show. The hint lives as long as the widget. The widget
// needs its own input window (a button, an event box) to see the pointer.
void attachHoverHint(Gtk::Widget& widget, const std::string& text);

// The hint on show for `widget`, or nullptr while none is.
Gtk::Popover* shownHoverHint(Gtk::Widget& widget);

}  // namespace sv::ui
