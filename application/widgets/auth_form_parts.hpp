// Pieces the create-account and reset-password screens share: the e-mail
// pattern, the ten-minute validity countdown with its box, the transparent
// bar with the back arrow and the language, the busy-aware main button and
// the "provided by" line with the maker's logo.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/ui/page.hpp"

namespace sv {

// The whole text is one address: local part, "@", a domain with at least
// one dot, and a last label of letters or digits.
bool matchesEmailPattern(const std::string& email);

// How long an e-mailed code or link stays valid. The remaining time comes
// from the wall clock, not from the number of ticks, so a late or skipped
// tick never makes it drift.
class ValidityCountdown {
 public:
  static constexpr int kTotalSeconds = 600;
  static constexpr std::int64_t kTickMs = 1000;

  // Starts afresh at the total; `onTick` runs after every tick's update.
  // The ticks stop once nothing remains.
  void start(std::function<void()> onTick);
  // Cancels the ticks and forgets the start time.
  void stop();
  void update();

  int total() const { return _total; }
  int remaining() const { return _remaining; }
  bool ticking() const { return _timer.active(); }
  // "MM:SS", two digits each.
  std::string formatted() const;

 private:
  int _total = kTotalSeconds;
  int _remaining = kTotalSeconds;
  std::optional<std::int64_t> _startTime;
  Timer _timer;
};

// The framed box with the caption and the remaining time; red with the
// literal "EXPIRED" at 0.
Gtk::Widget* buildCountdownBox(const ValidityCountdown& countdown, const std::string& runningCaption,
                               const std::string& expiredCaption);

// The bar laid over the top of the page: the back arrow at the left, the
// language picker (a persistent widget of the page) at the right.
Gtk::Widget* buildBackBar(const std::string& backName, std::function<void()> onBack, Gtk::Widget& languages);

// A 50 high button of the given width: a small white progress circle while
// busy, else the text. Its accessible name is always the text.
Gtk::Button* buildBusyButton(const std::string& text, bool busy, bool enabled, std::uint32_t background,
                             int width);

// "General.providedBy" and the small logo that opens the maker's site.
Gtk::Widget* buildProvidedBy(const ui::PageContext& context, int pageWidth, const std::string& label);

// The name a screen reader (and a test) finds the widget by.
void setReaderName(Gtk::Widget& w, const std::string& name);

}  // namespace sv
