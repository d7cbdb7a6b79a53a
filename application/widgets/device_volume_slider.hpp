// The volume slider of the device page: it moves in the steps of the
// device's range and reports whole volumes. It only shows and reports; the
// page sends. The widget lives as long as its page (a drag survives the
// page's rebuilds), and update() sets what it shows without reporting it.
#pragma once

#include <gtkmm.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "services/audio_config.hpp"

namespace sv {

class DeviceVolumeSlider : public Gtk::Box {
 public:
  DeviceVolumeSlider();

  std::function<void(std::int64_t)> onChanged;
  std::function<void()> onChangeStart;
  std::function<void()> onChangeEnd;

  void update(std::optional<DeviceVolumeRange> range, std::optional<std::int64_t> volume, bool muted);

  // The range is known and the volume lies on one of its steps.
  bool usable() const { return usable_; }
  Gtk::Scale& scale() { return scale_; }
  // The volume beside the scale, as wide as the widest value of the range.
  Gtk::Label& value() { return value_; }
  // The line under the slider; hidden while the volume is usable.
  Gtk::Label& notice() { return notice_; }

 private:
  bool onChangeValue(Gtk::ScrollType scroll, double value);
  // Sets the knob without taking it for a movement.
  void place(double value);
  // Gives the value label the width of the range's widest value.
  void fitValue();
  // A value set from outside the widget's own handlers (assistive
  // technology through the value interface) counts as a movement.
  void onValueChanged();
  std::optional<DeviceVolumeRange> range_;
  // The range the value label was last sized for.
  std::optional<std::array<std::int64_t, 3>> fitted_;
  bool placing_ = false;
  double placed_ = 0;
  bool usable_ = false;
  bool pressed_ = false;
  Gtk::Box row_;
  Gtk::Scale scale_;
  Gtk::Label value_;
  Gtk::Label notice_;
};

}  // namespace sv
