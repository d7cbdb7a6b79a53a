/*
 * Draws a pill-shaped switch whose value belongs to its owner. A press only reports the wanted
 * value through a callback; the look changes when the owner calls update(). That call stores the
 * new callbacks, refreshes texts and icon, and starts two animations when the value differs. One
 * animation blends the colours of all parts, the other slides the knob, and both are read again at
 * every draw or restyle.
 */
#include "widgets/minimal_toggle.hpp"

#include <cmath>

#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"
#include "widgets/templates/hover_hint.hpp"

namespace sv::ui {
namespace {

constexpr std::uint32_t kOnAccent = palette::kGreen, kOffAccent = palette::kGrey500;
constexpr std::uint32_t kOnFill = palette::withAlpha(palette::kGreen, 0x26);
constexpr std::uint32_t kOffFill = palette::withAlpha(palette::kGrey500, 0x1A);
constexpr std::uint32_t kOnCircle = palette::kGreen, kOffCircle = palette::kGrey300;
constexpr std::uint32_t kOnText = palette::kGreen, kOffText = palette::kBlack;

// Each ARGB channel moved from `off` towards `on` by `t`.
std::uint32_t mix(std::uint32_t off, std::uint32_t on, double t) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // For example, an alpha of 0x1A moved towards 0x26 by 0.5 goes from 26 to 32, which is 0x20. t
    // has to stay within 0 and 1, or a channel could leave its 8 bits and spill into the next.
    const double a = (off >> shift) & 0xFF, b = (on >> shift) & 0xFF;
    out |= std::uint32_t(std::lround(a + (b - a) * t)) << shift;
  }
  return out;
}

}  // namespace

MinimalToggle::MinimalToggle() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  get_style_context()->add_class("sv-device-toggle");
  circle_.get_style_context()->add_class("sv-device-toggle-circle");
  innerCircle_.get_style_context()->add_class("sv-device-toggle-circle");

  circle_.set_relief(Gtk::RELIEF_NONE);
  circle_.set_valign(Gtk::ALIGN_CENTER);
  circle_.signal_clicked().connect([this] {
    if (onIconTap_)
      onIconTap_();
    else if (onChanged_)
      onChanged_(!value_);
  });
  main_.set_relief(Gtk::RELIEF_NONE);
  // The pill draws its state itself.
  main_.get_style_context()->add_class("sv-device-toggle-face");
  // A tap, Space, Enter or a screen reader's press: the owner decides and
  // the next update() shows its answer.
  main_.onPress = [this] {
    if (onChanged_) onChanged_(!main_.get_active());
  };

  knobArea_.set_size_request(30, 16);
  knobArea_.set_valign(Gtk::ALIGN_CENTER);
  knobArea_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = 30, h = 16, r = h / 2;
    // The track is forced opaque, whatever alpha the blended accent carries.
    ui::setSourceColour(cr, ui::palette::withAlpha(accentColour(), 0xFF));
    ui::pillPath(cr, w, h);
    cr->fill();
    ui::setSourceColour(cr, ui::palette::kWhite);
    // The knob's centre runs from x = 8 when off to x = 22 when on, and is at 15 halfway. Its
    // radius of 6 leaves a rim of 2 pixels inside the track.
    cr->arc(r + (w - 2 * r) * knobPosition(), r, r - 2, 0, 2 * M_PI);
    cr->fill();
    return true;
  });

  innerCircle_.set_visible_window(false);
  innerCircle_.set_valign(Gtk::ALIGN_CENTER);
  // update() shows one of the two circles, depending on whether the icon has its own action; a
  // show_all() from a parent must not bring up both.
  innerCircle_.set_no_show_all(true);
  circle_.set_no_show_all(true);
  inner_.pack_start(innerCircle_, Gtk::PACK_SHRINK);
  inner_.pack_start(label_, Gtk::PACK_SHRINK);
  inner_.pack_start(knobArea_, Gtk::PACK_SHRINK);
  main_.add(inner_);
  pack_start(circle_, Gtk::PACK_SHRINK);
  pack_start(main_, Gtk::PACK_SHRINK);

  // A colour tick restyles every part, while a knob tick needs only the small area redrawn.
  colour_.onTick = [this](double) { applyColours(); };
  knob_.onTick = [this](double) { knobArea_.queue_draw(); };
  colour_.attach(*this);
  knob_.attach(*this);
}

// The animations tick on this widget; they stop with it.
MinimalToggle::~MinimalToggle() {
  colour_.detach();
  knob_.detach();
}

std::uint32_t MinimalToggle::accentColour() const { return mix(kOffAccent, kOnAccent, colourMix()); }

// The colours of the moment of the animation: each part's one provider is
// reloaded as they move, so ticks do not pile providers up.
void MinimalToggle::applyColours() {
  const double t = colourMix();
  restyleWidget(*this, "border: 1px solid " + cssColor(accentColour()) +
                           "; background-color: " + cssColor(mix(kOffFill, kOnFill, t)) + ";");
  const std::string circle = "background-color: " + cssColor(mix(kOffCircle, kOnCircle, t)) + ";";
  restyleWidget(circle_, circle);
  restyleWidget(innerCircle_, circle);
  restyleWidget(label_, "color: " + cssColor(mix(kOffText, kOnText, t)) + ";");
  // The track is painted by hand from the accent colour, so no style change would reach it.
  knobArea_.queue_draw();
}

void MinimalToggle::update(const std::string& icon, const std::string& label, const std::string& tooltip, bool value,
                           std::function<void(bool)> onChanged, std::function<void()> onIconTap,
                           const std::string& iconName) {
  // The handlers connected in the constructor read these members when pressed, so replacing them
  // is enough and nothing is connected twice.
  onChanged_ = std::move(onChanged);
  onIconTap_ = std::move(onIconTap);
  if (label_.get_text() != label) label_.set_text(label);
  nameControl(main_, label);
  attachHoverHint(main_, tooltip);
  circle_.set_visible(bool(onIconTap_));
  innerCircle_.set_visible(!onIconTap_);
  if (onIconTap_) {
    nameControl(circle_, iconName.empty() ? tooltip : iconName);
    attachHoverHint(circle_, tooltip);
  }
  if (auto accessible = get_accessible()) accessible->set_description(tooltip);
  // The pill's checked state is the value; GTK announces it.
  main_.show(value);

  // Compared before icon_ and value_ are overwritten below. The value counts too, because the
  // image's style class depends on it.
  const bool changed = !shown_ || value != value_ || icon != icon_;
  if (changed) {
    Gtk::Image* image =
        themeIcon(icon, 16, value ? "sv-device-toggle-icon sv-device-toggle-icon-on" : "sv-device-toggle-icon");
    if (onIconTap_) {
      circle_.set_image(*image);
    } else {
      // The holder takes a single child, so the old image has to leave before the new one is
      // added.
      if (Gtk::Widget* old = innerCircle_.get_child()) ui::dropChild(innerCircle_, *old);
      innerCircle_.add(*image);
    }
    image->show();
  }
  icon_ = icon;
  // The first update sets both animations straight to their end, so a switch that starts on
  // appears on instead of sliding there. The colours are applied here directly.
  if (!shown_) {
    colour_.setValue(value ? 1 : 0);
    knob_.setValue(value ? 1 : 0);
    shown_ = true;
    value_ = value;
    applyColours();
    return;
  }
  // A repeated value leaves a running animation alone.
  if (value == value_) return;
  value_ = value;
  if (value) {
    colour_.forward();
    knob_.forward();
  } else {
    colour_.reverse();
    knob_.reverse();
  }
}

}  // namespace sv::ui
