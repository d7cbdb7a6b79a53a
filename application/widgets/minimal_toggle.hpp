// A small pill-shaped switch: icon in a circle, a label and a sliding knob.
// It is kept across rebuilds of its page so a change of value can animate
// its colour and its knob from wherever they stand.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

#include "widgets/templates/tick_animation.hpp"

namespace sv::ui {

class MinimalToggle : public Gtk::Box {
 public:
  static constexpr std::int64_t kColourMs = 250;
  static constexpr std::int64_t kKnobMs = 300;

  MinimalToggle();
  ~MinimalToggle() override;

  // Shows the given state. The first call sets it still; later changes of
  // `value` animate. Tapping the pill calls `onChanged(!value)`, tapping the
  // circle `onIconTap` when given, else the same. The circle is named
  // `iconName` and described by `tooltip`, as the pill is by `label`.
  void update(const std::string& icon, const std::string& label, const std::string& tooltip, bool value,
              std::function<void(bool)> onChanged, std::function<void()> onIconTap = {},
              const std::string& iconName = {});

  bool value() const { return value_; }
  // The toggle a keyboard or a screen reader operates.
  Gtk::ToggleButton& toggle() { return main_; }
  // The separate icon button; shown only with an icon action.
  Gtk::Button& iconButton() { return circle_; }
  // 0 is the knob at the left (off), 1 at the right (on).
  double knobPosition() const { return knob_.curved(); }
  // 0 is the off colours, 1 the on colours.
  double colourMix() const { return colour_.curved(); }
  std::uint32_t accentColour() const;

 private:
  // A toggle whose press only asks: GTK would flip its checked state on the
  // press, and the owner's answer would flip it again, so a screen reader
  // heard on, off, on for one press. The state moves only with update().
  class Pill : public Gtk::ToggleButton {
   public:
    std::function<void()> onPress;
    // GTK sets the state through a click of its own, which goes through.
    void show(bool on) {
      if (get_active() == on) return;
      showing_ = true;
      set_active(on);
      showing_ = false;
    }

   protected:
    void on_clicked() override {
      if (showing_)
        Gtk::ToggleButton::on_clicked();
      else if (onPress)
        onPress();
    }

   private:
    bool showing_ = false;
  };

  void applyColours();

  // The circle is a button of its own only when tapping it does something
  // else than the pill (the schedule's hours); otherwise the icon sits in
  // the pill, which is the one control: a toggle with its checked state.
  Gtk::Button circle_;
  Gtk::EventBox innerCircle_;
  Pill main_;
  Gtk::Box inner_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label label_;
  Gtk::DrawingArea knobArea_;
  TickAnimation colour_{kColourMs};
  TickAnimation knob_{kKnobMs, easeInOutCurve};
  std::string icon_;
  bool value_ = false;
  bool shown_ = false;  // set once; later updates animate
  std::function<void(bool)> onChanged_;
  std::function<void()> onIconTap_;
};

}  // namespace sv::ui
