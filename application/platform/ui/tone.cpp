/*
 * Maps a tone to its style class and to its palette colour through two parallel switches, so a
 * widget painted by the sheets and text coloured from code follow the same role. Both are pure
 * lookups with no shared state, and a new enumerator needs a case in each.
 */
#include "platform/ui/tone.hpp"

namespace sv::ui {

const char* toneClass(Tone tone) {
  switch (tone) {
    case Tone::neutral:
      return "sv-tone-neutral";
    case Tone::brand:
      return "sv-tone-brand";
    case Tone::action:
      return "sv-tone-action";
    case Tone::success:
      return "sv-tone-success";
    case Tone::saved:
      return "sv-tone-saved";
    case Tone::error:
      return "sv-tone-error";
    case Tone::danger:
      return "sv-tone-danger";
    case Tone::warning:
      return "sv-tone-warning";
    case Tone::secondary:
      return "sv-tone-secondary";
    case Tone::off:
      return "sv-tone-off";
    case Tone::white:
      return "sv-tone-white";
    case Tone::page:
      return "sv-tone-page";
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer, which then
  // paints as neutral.
  return "sv-tone-neutral";
}

palette::Colour toneColour(Tone tone) {
  switch (tone) {
    case Tone::neutral:
      return palette::kSnackbar;
    case Tone::brand:
      return palette::kBrand;
    case Tone::action:
      return palette::kActionBlue;
    case Tone::success:
      return palette::kGreen;
    case Tone::saved:
      return palette::kGreen500;
    case Tone::error:
      return palette::kRed;
    case Tone::danger:
      return palette::kRed700;
    case Tone::warning:
      return palette::kOrange;
    case Tone::secondary:
      return palette::kStone;
    case Tone::off:
      return palette::kGrey400;
    case Tone::white:
      return palette::kWhite;
    case Tone::page:
      return palette::kBackground;
  }
  // The same fallback as in toneClass, so class and colour stay paired.
  return palette::kSnackbar;
}

}  // namespace sv::ui
