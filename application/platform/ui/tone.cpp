#include "platform/ui/tone.hpp"

namespace sv::ui {

const char* toneClass(Tone tone) {
  switch (tone) {
    case Tone::Neutral:
      return "sv-tone-neutral";
    case Tone::Brand:
      return "sv-tone-brand";
    case Tone::Action:
      return "sv-tone-action";
    case Tone::Success:
      return "sv-tone-success";
    case Tone::Saved:
      return "sv-tone-saved";
    case Tone::Error:
      return "sv-tone-error";
    case Tone::Danger:
      return "sv-tone-danger";
    case Tone::Warning:
      return "sv-tone-warning";
    case Tone::Secondary:
      return "sv-tone-secondary";
    case Tone::Off:
      return "sv-tone-off";
    case Tone::White:
      return "sv-tone-white";
    case Tone::Page:
      return "sv-tone-page";
  }
  return "sv-tone-neutral";
}

palette::Colour toneColour(Tone tone) {
  switch (tone) {
    case Tone::Neutral:
      return palette::kSnackbar;
    case Tone::Brand:
      return palette::kBrand;
    case Tone::Action:
      return palette::kActionBlue;
    case Tone::Success:
      return palette::kGreen;
    case Tone::Saved:
      return palette::kGreen500;
    case Tone::Error:
      return palette::kRed;
    case Tone::Danger:
      return palette::kRed700;
    case Tone::Warning:
      return palette::kOrange;
    case Tone::Secondary:
      return palette::kStone;
    case Tone::Off:
      return palette::kGrey400;
    case Tone::White:
      return palette::kWhite;
    case Tone::Page:
      return palette::kBackground;
  }
  return palette::kSnackbar;
}

}  // namespace sv::ui
