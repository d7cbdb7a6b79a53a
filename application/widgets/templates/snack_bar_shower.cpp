#include "widgets/templates/snack_bar_shower.hpp"

#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"

namespace sv {

bool SnackBarShower::_isShowing = false;
std::optional<std::string> SnackBarShower::_currentMessage;

void SnackBarShower::show(const ui::PageContext& context, const std::string& message) {
  if (_isShowing && _currentMessage == message) return;
  ui::SnackBarHost* bars = context.snackBars();
  if (!bars) return;
  _isShowing = true;
  _currentMessage = message;
  ui::SnackBarSpec spec;
  spec.text = message;
  spec.tone = ui::Tone::error;
  spec.durationMs = kDurationMs;
  spec.margin = 16;
  // Also when a later bar replaced this one: that later bar's text is then
  // forgotten too, so showing it again is not held back.
  spec.onClosed = [] {
    _isShowing = false;
    _currentMessage.reset();
  };
  bars->show(std::move(spec));
}

void SnackBarShower::resetForTesting() {
  _isShowing = false;
  _currentMessage.reset();
}

void showPageBar(const ui::PageContext& context, const std::string& text, ui::Tone tone) {
  if (!context.isShown()) return;
  ui::SnackBarHost* bars = context.snackBars();
  if (!bars) return;
  ui::SnackBarSpec spec;
  spec.text = text;
  spec.tone = tone;
  bars->show(std::move(spec));
}

}  // namespace sv
