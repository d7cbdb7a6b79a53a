// The red floating error bar. One text at a time for the whole
// application: the same text again while its bar is up shows nothing new.
// It stays as long as the usual bar, long enough to be read, and is a
// notification that screen readers announce when it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/page.hpp"
#include "platform/ui/snack_bar.hpp"

namespace sv {

class SnackBarShower {
 public:
  static constexpr std::int64_t kDurationMs = ui::kStandardBarMs;

  // Shows the bar in the page's message area and returns at once.
  static void show(const ui::PageContext& context, const std::string& message);

  static bool isShowing() { return _isShowing; }
  static const std::optional<std::string>& currentMessage() { return _currentMessage; }
  // Tests only: a bar whose host went away never reports its closing.
  static void resetForTesting();

 private:
  static bool _isShowing;
  static std::optional<std::string> _currentMessage;
};

// A bar of the usual length, white text on `tone`, in the page's
// message area; nothing while the page is covered or has no such area.
void showPageBar(const ui::PageContext& context, const std::string& text, ui::Tone tone);

}  // namespace sv
