// The floating message bar at the bottom of the window, stretched across it
// inside its margin, one at a time: showing a new one replaces the current
// one. It shows above every dialog, and never over the control that has
// the focus: where it would cover that control at the bottom it stands at
// the top, and it moves back when the focus comes under it there.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/tone.hpp"

namespace sv::ui {

// A bar that stays until its action, hide() or a later bar closes it.
inline constexpr std::int64_t kUntilDismissed = 0;
// How long a bar stays unless its caller says otherwise.
inline constexpr std::int64_t kStandardBarMs = 4000;

struct SnackBarSpec {
  std::string text;                          // plain text, never markup
  Tone tone = Tone::neutral;                 // the bar's background; its text is white
  std::int64_t durationMs = kStandardBarMs;  // on the clock facility; kUntilDismissed keeps it up
  int margin = 16;
  std::optional<int> marginBottom;  // none: `margin`
  bool centreText = false;
  std::string actionLabel;         // empty: no action button
  std::optional<Tone> actionTone;  // the action's text; the brand blue when none
  std::function<void()> onAction;  // run after the bar closed
  // Reported once the bar has closed for any reason (time out, hide, or
  // replaced by a later bar), on idle after the call that closed it.
  std::function<void()> onClosed;
};

class SnackBarHost {
 public:
  static constexpr int kPaddingVertical = 14;
  static constexpr int kPaddingHorizontal = 16;

  explicit SnackBarHost(Gtk::Overlay& overlay);
  ~SnackBarHost();
  SnackBarHost(const SnackBarHost&) = delete;
  SnackBarHost& operator=(const SnackBarHost&) = delete;

  void show(SnackBarSpec spec);
  void hide();
  // Puts the shown bar back on top of the overlay (after a dialog opened).
  void raise();

  bool visible() const { return current_.has_value(); }
  std::string currentText() const { return current_ ? current_->text : std::string(); }
  std::optional<Tone> currentTone() const { return current_ ? std::optional<Tone>(current_->tone) : std::nullopt; }
  Gtk::Widget* barWidget() const { return bar_; }
  // The shown bar stands at the top of the window rather than the bottom.
  bool atTop() const { return atTop_; }

 private:
  void closeCurrent();
  // Where the bar would lie at the top or the bottom covers the focused
  // control (with its focus mark).
  bool coversFocus(bool top) const;
  void place(bool top);
  // Moves the bar off the focused control when the other edge is clear.
  void keepOffFocus();
  void watchFrames();
  // Where the keyboard was before it went into the bar (to its action):
  // it goes back there when the bar closes under it.
  void watchFocus();
  std::unique_ptr<FocusMemo> focusBefore_;
  sigc::connection focusWatch_;
  Gtk::Overlay& overlay_;
  std::optional<SnackBarSpec> current_;
  Gtk::Widget* bar_ = nullptr;
  bool atTop_ = false;
  // After each frame the window draws while a bar is up: the focus or the
  // layout may have moved under it.
  GdkFrameClock* clock_ = nullptr;
  gulong painted_ = 0;
  Timer timer_;
  Liveness liveness_;
};

}  // namespace sv::ui
