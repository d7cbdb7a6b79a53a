// The turning-logo loading indicator of the configuration pages.
#pragma once

#include <gtkmm.h>

#include <cstdint>

#include "platform/async.hpp"

namespace sv {

// A repeating animation whose value runs from 0 to 1 once per period, on
// the clock facility. Its owner (the page) creates it with the page and
// destroys it with the page; views that read it stop when it is gone.
class RotationController {
 public:
  static constexpr std::int64_t kDefaultPeriodMs = 1800;

  explicit RotationController(std::int64_t periodMs = kDefaultPeriodMs);
  double value() const;
  std::int64_t periodMs() const { return period_; }
  AliveToken aliveToken() const { return liveness_.token(); }

 private:
  std::int64_t period_;
  std::int64_t startedAt_;
  Liveness liveness_;
};

// The largest size the area offers.
struct LayoutConstraints {
  int maxWidth = 0;
  int maxHeight = 0;
};

// The spinner's geometry for an area: padding above and below, and the side
// of the two square layers.
struct SpinnerGeometry {
  int verticalPadding;
  int side;
};
SpinnerGeometry spinnerGeometry(const LayoutConstraints& constraints, bool portrait);

Gtk::Widget* spinerAnimation(RotationController& controller, const LayoutConstraints& constraints, bool portrait);

}  // namespace sv
