// Pieces the sign-in, create-account and reset-password screens share: the
// page frame and its size, the banner column, the labelled fields, the
// e-mail pattern, the ten-minute validity countdown with its box, the
// transparent bar with the back arrow and the language, the busy-aware main
// button and the "provided by" line with the maker's logo.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/tone.hpp"

namespace sv {

// The window's size into `width` and `height`; the window's default size
// while it has none of its own yet.
void takeWindowSize(const ui::State& state, int& width, int& height);

// Follows the page's allocation: a rebuild of `state` with the new size,
// unless the size is unusable or unchanged.
void followAllocation(ui::State& state, const Gtk::Allocation& allocation, int& width, int& height);

// The width of the form column: most of a portrait page, about a third of a
// landscape one.
int formFieldWidth(int width, int height);

// The frame of these pages, and of the trial, plan and payment setup pages:
// an overlay named `name` over a white page (the pages' grey for Tone::page)
// whose scroller sits above the footer. `onSizeAllocate` sees the overlay's
// allocations while `state` is mounted. The content goes into `scroller`
// (setContent), anything laid over the page into `root`. The scroller is the
// state's scroll area for `view`, so each view of a page keeps its own
// position across rebuilds.
struct AuthPageShell {
  Gtk::Overlay* root;
  ui::ScrollArea* scroller;
};
AuthPageShell buildAuthPageShell(ui::State& state, const std::string& name,
                                 std::function<void(Gtk::Allocation&)> onSizeAllocate, const std::string& view = "form",
                                 ui::Tone background = ui::Tone::white);

// The centred column that starts with the product's title banner, a fifth
// of the page's width high.
Gtk::Box* buildBannerColumn(const ui::PageContext& context, int pageWidth);

// The column of labelled fields, `fieldWidth` wide.
Gtk::Box* buildFieldColumn(int fieldWidth);

// An input of these forms; the column decides its width.
void prepareField(Gtk::Entry& entry, Gtk::InputPurpose purpose);
// Shows bullets instead of the typed text.
void hideText(Gtk::Entry& entry);
// Drops the white space around the entry's text, if there is any.
void trimEntryText(Gtk::Entry& entry);

// The label above `entry` (also its accessible name), then the entry itself,
// packed into `fields`. The entry has no placeholder: it would only repeat
// the label shown right above it.
void addLabelledField(ui::State& state, Gtk::Box& fields, Gtk::Entry& entry, const std::string& labelText,
                      int gapAbove = 0);

// Centred grey text that wraps at `width`.
Gtk::Label* buildWrappedText(const std::string& text, int width);

// A flat text button, centred.
Gtk::Button* buildLinkButton(const std::string& text, bool enabled = true);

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
  // Starts afresh; every tick refreshes the region of `state` named
  // `region` (where the box stands) while the state is mounted.
  void startRefreshing(ui::State& state, std::string region);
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

// The column shown once the e-mail is on its way: the intro text (named
// `introName`), the envelope and the countdown box, in the region of
// `state` named `countdownRegion` (which the countdown's ticks refresh).
// The caller adds what follows.
Gtk::Box* buildEmailSentColumn(const std::string& introText, const std::string& introName, int fieldWidth,
                               ui::State& state, const std::string& countdownRegion, const ValidityCountdown& countdown,
                               const std::string& runningCaption, const std::string& expiredCaption);

// Leaves the sent step of a page (stopping its countdown) when it is shown,
// else closes the page.
void goBackFromSentStep(ui::State& state, bool& sentStep, ValidityCountdown& countdown);

// The bar laid over the top of the page: the back arrow at the left, the
// language picker (a persistent widget of the page) at the right.
Gtk::Widget* buildBackBar(const std::string& backName, std::function<void()> onBack, Gtk::Widget& languages);
// The banner at the top of a scrolled page, to carry the page's back bar
// (add_overlay): on the banner the bar scrolls away with it instead of
// floating over the content beneath.
Gtk::Overlay* bannerCarryingBar(Gtk::Widget& banner);

// A 50 high button of the given width: a small white progress circle while
// busy, else the text. Its accessible name is always the text.
Gtk::Button* buildBusyButton(const std::string& text, bool busy, bool enabled, ui::Tone tone, int width);

// "General.providedBy" and the small logo that opens the maker's site.
// `taskLabel` names the task that opens the site.
Gtk::Widget* buildProvidedBy(const ui::PageContext& context, int pageWidth, const std::string& label,
                             const std::string& taskLabel = "maker site");

// The name a screen reader (and a test) finds the widget by.
void setReaderName(Gtk::Widget& w, const std::string& name);

}  // namespace sv
