/*
 * Computes an animated value from the time elapsed since a start, so the value is right whenever
 * it is asked for and does not depend on how many frames were drawn. Starting, stopping and
 * setting all rewrite the same base: a value, a start time and a direction. The widget's tick
 * callback only passes the curved value to onTick and ends the run at its limit. An animation with
 * no widget still advances but reports no ticks. The helpers at the end give controls their
 * accessible names.
 */
#include "widgets/templates/tick_animation.hpp"

#include <algorithm>
#include <cmath>

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "translations/translation.hpp"

namespace sv::ui {

double linearCurve(double t) { return t; }

// The cubic ease-in-out: slow at both ends, symmetric about the middle.
double easeInOutCurve(double t) {
  t = std::clamp(t, 0.0, 1.0);
  // 0.25 gives 4 · 0.015625 = 0.0625, and 0.75 gives its mirror image, 0.9375.
  return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

double easeOutCurve(double t) {
  t = std::clamp(t, 0.0, 1.0);
  // The bezier's x(u) = 3(1-u)u²·0.58 + u³ (x1 = 0) is increasing, so the
  // parameter for t is found by bisection; y(u) then gives the value.
  constexpr double x2 = 0.58;
  auto x = [](double u) { return 3 * (1 - u) * u * u * x2 + u * u * u; };
  double lo = 0, hi = 1;
  // Forty halvings narrow the interval to about 1e-12.
  for (int i = 0; i < 40; ++i) {
    double mid = (lo + hi) / 2;
    (x(mid) < t ? lo : hi) = mid;
  }
  const double u = (lo + hi) / 2;
  return 3 * (1 - u) * u * u + u * u * u;  // y1 = 0, y2 = 1
}

TickAnimation::TickAnimation(std::int64_t durationMs, std::function<double(double)> curve)
    : duration_(std::max<std::int64_t>(durationMs, 1)), curve_(curve ? std::move(curve) : linearCurve) {}

TickAnimation::~TickAnimation() { detach(); }

void TickAnimation::attach(Gtk::Widget& widget) {
  detach();
  widget_ = &widget;
  // A run started before there was a widget gets its ticks from here on.
  if (running()) ensureTicking();
}

void TickAnimation::detach() {
  // A widget the toolkit has destroyed first (a managed one, whose wrapper
  // goes with it) has taken its tick callbacks along.
  if (widget_ && tickId_ && widget_->gobj()) gtk_widget_remove_tick_callback(widget_->gobj(), tickId_);
  tickId_ = 0;
  widget_ = nullptr;
}

double TickAnimation::valueAt(std::int64_t nowMs) const {
  if (direction_ == 0) return from_;
  double moved = double(nowMs - startedAt_) / double(duration_);
  // The duration covers the full way from 0 to 1, so a partial run ends sooner: with 300 ms,
  // reversing from 0.75 takes 225 ms.
  return std::clamp(from_ + direction_ * moved, 0.0, 1.0);
}

double TickAnimation::value() const { return valueAt(clock().monotonicMs()); }
double TickAnimation::curved() const { return curve_(value()); }

void TickAnimation::start(int direction) {
  // Must come first: value() still needs the old start time and direction, and the new run
  // continues from there without a jump.
  from_ = value();
  startedAt_ = clock().monotonicMs();
  direction_ = direction;
  ensureTicking();
}

void TickAnimation::forward() { start(1); }
void TickAnimation::reverse() { start(-1); }

void TickAnimation::stop() {
  from_ = value();
  // The callback stays until its next tick, which reports the value once more and removes itself.
  direction_ = 0;
}

void TickAnimation::setValue(double v) {
  from_ = std::clamp(v, 0.0, 1.0);
  // The direction is kept, so a run in progress goes on from the new value.
  startedAt_ = clock().monotonicMs();
  if (onTick) onTick(curve_(from_));
}

void TickAnimation::ensureTicking() {
  if (!widget_ || tickId_) return;
  tickId_ = gtk_widget_add_tick_callback(
      widget_->gobj(),
      [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
        return static_cast<TickAnimation*>(self)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool TickAnimation::tick() {
  double v = value();
  bool done = direction_ == 0 || (direction_ > 0 ? v >= 1.0 : v <= 0.0);
  // The state is cleared before onTick is called, so a handler may start the next run, which then
  // registers a callback of its own while this one is removed.
  if (done) {
    from_ = v;
    direction_ = 0;
    tickId_ = 0;
  }
  try {
    if (onTick) onTick(curve_(v));
  } catch (const std::exception& e) {
    // An exception must not travel through GTK's C code, so it is logged and the run goes on.
    devLog(std::string("Animation tick failed: ") + e.what());
  }
  return !done;
}

}  // namespace sv::ui

namespace sv::ui {

void nameControl(Gtk::Widget& control, const std::string& name) {
  control.set_tooltip_text(name);
  if (auto acc = control.get_accessible()) acc->set_name(name);
}

void identifyControl(Gtk::Widget& control, const std::string& id, const std::string& spoken) {
  control.set_name(id);
  if (auto acc = control.get_accessible()) acc->set_name(spoken);
}

std::string nameStatusDot(Gtk::Widget& dot, bool online) {
  std::string state = TranslationKey(online ? "Accessibility.online" : "Accessibility.offline").tr();
  if (auto acc = dot.get_accessible()) {
    acc->set_role(Atk::ROLE_IMAGE);
    acc->set_name(state);
  }
  return state;
}

}  // namespace sv::ui
