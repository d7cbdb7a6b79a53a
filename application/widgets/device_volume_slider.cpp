#include "widgets/device_volume_slider.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "translations/translation.hpp"

namespace sv {
DeviceVolumeSlider::DeviceVolumeSlider()
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      row_(Gtk::ORIENTATION_HORIZONTAL, 8),
      scale_(Gtk::ORIENTATION_HORIZONTAL) {
  scale_.set_digits(0);
  // The scale sizes its own value by the range's ends in its own font, which
  // cuts a wider value in between ("10" in 0 to 21); the label beside it is
  // sized by every value the range holds.
  scale_.set_draw_value(false);
  scale_.set_hexpand(true);
  value_.set_use_markup(false);
  value_.set_xalign(1);
  value_.set_no_show_all(true);
  value_.signal_style_updated().connect([this] {
    fitted_.reset();
    fitValue();
  });
  // The device sheet colours the scale's nodes by these classes.
  scale_.get_style_context()->add_class("sv-volume");
  // change-value comes only from the user (pointer, keys, wheel), never
  // from set_value(), so what the page sets is never reported back.
  scale_.signal_change_value().connect(sigc::mem_fun(*this, &DeviceVolumeSlider::onChangeValue), false);
  scale_.signal_value_changed().connect(sigc::mem_fun(*this, &DeviceVolumeSlider::onValueChanged));
  // Up and Page Up make it louder, as on any volume control; a horizontal
  // scale would take them towards its start.
  scale_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK)) return false;
        Gtk::ScrollType scroll;
        switch (e->keyval) {
          case GDK_KEY_Up:
          case GDK_KEY_KP_Up:
            scroll = Gtk::SCROLL_STEP_FORWARD;
            break;
          case GDK_KEY_Down:
          case GDK_KEY_KP_Down:
            scroll = Gtk::SCROLL_STEP_BACKWARD;
            break;
          case GDK_KEY_Page_Up:
          case GDK_KEY_KP_Page_Up:
            scroll = Gtk::SCROLL_PAGE_FORWARD;
            break;
          case GDK_KEY_Page_Down:
          case GDK_KEY_KP_Page_Down:
            scroll = Gtk::SCROLL_PAGE_BACKWARD;
            break;
          default:
            return false;
        }
        onChangeValue(scroll, placed_);
        return true;
      },
      false);
  scale_.signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        if (usable_ && e->button == 1 && !pressed_) {
          pressed_ = true;
          if (onChangeStart) onChangeStart();
        }
        return false;
      },
      false);
  scale_.signal_button_release_event().connect(
      [this](GdkEventButton* e) {
        if (pressed_ && e->button == 1) {
          pressed_ = false;
          if (onChangeEnd) onChangeEnd();
        }
        return false;
      },
      false);
  notice_.set_halign(Gtk::ALIGN_CENTER);
  notice_.set_no_show_all(true);
  row_.pack_start(scale_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(value_, Gtk::PACK_SHRINK);
  pack_start(row_, Gtk::PACK_SHRINK);
  pack_start(notice_, Gtk::PACK_SHRINK);
  update(std::nullopt, std::nullopt, false);
}

void DeviceVolumeSlider::update(std::optional<DeviceVolumeRange> range, std::optional<std::int64_t> volume,
                                bool muted) {
  range_ = range;
  usable_ = range && volume && range->accepts(*volume);
  const double min = range ? static_cast<double>(range->min()) : 0.0;
  const double max = range ? static_cast<double>(range->max()) : 0.0;
  const double step = range ? static_cast<double>(range->step()) : 1.0;
  placing_ = true;
  scale_.set_range(min, max > min ? max : min + 1);  // GTK needs a non-empty range
  // Arrow keys and Page Up/Down move by one of the device's steps.
  scale_.set_increments(step, step);
  placing_ = false;
  place(usable_ ? static_cast<double>(*volume) : min);
  fitValue();
  value_.set_visible(usable_);
  scale_.set_sensitive(usable_);
  scale_.get_accessible()->set_name(TranslationKey("ConfigPage.volume").tr());
  auto ctx = scale_.get_style_context();
  if (muted)
    ctx->add_class("sv-muted");
  else
    ctx->remove_class("sv-muted");
  if (!usable_) {
    pressed_ = false;
    notice_.set_text(
        TranslationKey(range ? "ConfigPage.volumeStateUnavailable" : "ConfigPage.volumeRangeUnavailable").tr());
    notice_.show();
  } else {
    notice_.hide();
  }
}

bool DeviceVolumeSlider::onChangeValue(Gtk::ScrollType scroll, double value) {
  if (!usable_ || !range_) return true;
  // Keys move from where the knob stands by one of the device's steps (a
  // page: a tenth of the range in whole steps).
  const double step = static_cast<double>(range_->step());
  const double page = step * static_cast<double>(std::max<std::int64_t>(1, range_->steps() / 10));
  switch (scroll) {
    case Gtk::SCROLL_STEP_FORWARD:
      value = placed_ + step;
      break;
    case Gtk::SCROLL_STEP_BACKWARD:
      value = placed_ - step;
      break;
    case Gtk::SCROLL_PAGE_FORWARD:
      value = placed_ + page;
      break;
    case Gtk::SCROLL_PAGE_BACKWARD:
      value = placed_ - page;
      break;
    default:
      break;
  }
  const std::int64_t v = range_->valueAt(value);
  const bool moved = static_cast<double>(v) != placed_;
  // Snap the knob to the step itself; the handled signal keeps GTK from
  // placing it between steps. A position within the same step is no change.
  place(static_cast<double>(v));
  if (moved && onChanged) onChanged(v);
  return true;
}

void DeviceVolumeSlider::place(double value) {
  placing_ = true;
  scale_.set_value(value);
  placing_ = false;
  placed_ = scale_.get_value();
  value_.set_text(std::to_string(static_cast<std::int64_t>(std::llround(placed_))));
}

void DeviceVolumeSlider::fitValue() {
  if (!range_) return;
  const std::array<std::int64_t, 3> key{range_->min(), range_->max(), range_->step()};
  if (fitted_ == key) return;
  fitted_ = key;
  // Digits differ in width in a proportional font, so the widest value is
  // measured, not guessed; a range of very many steps is measured at its
  // ends and at the widest digits of its length.
  auto layout = value_.create_pango_layout("");
  int widest = 0;
  auto measure = [&](const std::string& text) {
    layout->set_text(text);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    widest = std::max(widest, w);
  };
  const std::int64_t steps = range_->steps();
  if (steps <= 1000) {
    for (std::int64_t i = 0; i <= steps; ++i) measure(std::to_string(range_->min() + i * range_->step()));
    measure(std::to_string(range_->max()));
  } else {
    const std::string high = std::to_string(range_->max());
    measure(std::to_string(range_->min()));
    measure(high);
    for (char digit = '0'; digit <= '9'; ++digit) measure(std::string(high.size(), digit));
  }
  value_.set_size_request(widest, -1);
}

void DeviceVolumeSlider::onValueChanged() {
  if (placing_) return;
  const double value = scale_.get_value();
  if (!usable_ || !range_) {
    place(placed_);
    return;
  }
  const std::int64_t v = range_->valueAt(value);
  const bool moved = static_cast<double>(v) != placed_;
  place(static_cast<double>(v));
  if (moved && onChanged) onChanged(v);
}

}  // namespace sv
