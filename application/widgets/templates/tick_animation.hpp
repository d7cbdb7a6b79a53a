// Animations that GTK does not provide (a width, a size factor with its
// opacity, a turning logo). Time is read from the clock facility, so tests
// with a fake clock drive them exactly; the widget's frame clock only
// supplies the ticks that redraw.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sv::ui {

double linearCurve(double t);
double easeInOutCurve(double t);
// The usual ease-out, cubic-bezier(0, 0, 0.58, 1): quick start, slow end.
double easeOutCurve(double t);

// A value that runs between 0 and 1 over `durationMs`, forward or backward
// from wherever it stands.
class TickAnimation {
 public:
  explicit TickAnimation(std::int64_t durationMs, std::function<double(double)> curve = linearCurve);
  ~TickAnimation();
  TickAnimation(const TickAnimation&) = delete;
  TickAnimation& operator=(const TickAnimation&) = delete;

  // The widget whose frame clock drives the ticks; it must outlive the
  // animation or be detached first.
  void attach(Gtk::Widget& widget);
  void detach();

  void forward();
  void reverse();
  void stop();
  void setValue(double v);

  // The controller's value and the value through the curve.
  double value() const;
  double curved() const;
  bool running() const { return direction_ != 0; }
  std::int64_t durationMs() const { return duration_; }

  // Called on every tick while it runs (and once when it ends) with the
  // curved value.
  std::function<void(double)> onTick;

 private:
  void start(int direction);
  double valueAt(std::int64_t nowMs) const;
  bool tick();
  void ensureTicking();

  std::int64_t duration_;
  std::function<double(double)> curve_;
  double from_ = 0;
  std::int64_t startedAt_ = 0;
  int direction_ = 0;  // 1 forward, -1 backward, 0 still
  Gtk::Widget* widget_ = nullptr;
  guint tickId_ = 0;
};

}  // namespace sv::ui

namespace sv::ui {

// A control that shows no text gets its name both as tooltip (for the
// pointer) and as accessible name (for screen readers and tests).
void nameControl(Gtk::Widget& control, const std::string& name);

// A control known to styles and tests by `id` (its widget name) that a
// screen reader speaks as `spoken`: its visible text or its caption.
void identifyControl(Gtk::Widget& control, const std::string& id, const std::string& spoken);

// A drawn online or offline dot, as a screen reader reads it: a picture
// named by the state, in the current language. Returns that name.
std::string nameStatusDot(Gtk::Widget& dot, bool online);

}  // namespace sv::ui
