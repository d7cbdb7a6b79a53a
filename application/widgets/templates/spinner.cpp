/*
 * Draws a still arrow with an outline turning over it, once per controller period. The angle is
 * worked out from the clock at every draw instead of being added up frame by frame, so late or
 * skipped frames do not slow the turning. The drawing widget holds a bare pointer to the
 * controller together with its liveness token, and tests the token before each read, so the
 * controller may go away while the widget is still in the tree.
 */
#include "widgets/templates/spinner.hpp"

#include <algorithm>
#include <cmath>

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/theme.hpp"

namespace sv {
namespace {

constexpr const char* kArrow = "assets/images/blue_logo_arrow.svg";
constexpr const char* kOutline = "assets/images/blue_logo_outline.svg";

// A picture that fails to load is logged and comes back empty; on_draw then leaves that layer out
// and still paints the other.
Glib::RefPtr<Gdk::Pixbuf> layer(const char* asset, int side) {
  try {
    return ui::loadAssetPixbuf(asset, side, side, ui::palette::kBrand);
  } catch (const std::exception& e) {
    devLog(std::string("Cannot load the spinner picture: ") + e.what());
    return {};
  }
}

// The two layers: the arrow fixed, the outline turned by the controller.
class SpinnerLayers : public Gtk::DrawingArea {
 public:
  SpinnerLayers(RotationController& controller, int side)
      : controller_(&controller), alive_(controller.aliveToken()), side_(side) {
    arrow_ = layer(kArrow, side);
    outline_ = layer(kOutline, side);
    set_size_request(side, side);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    // Returning false removes the callback, so the redraws end once the controller is gone.
    add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      if (!isAlive(alive_)) return false;
      queue_draw();
      return true;
    });
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double x = (get_allocated_width() - side_) / 2.0, y = (get_allocated_height() - side_) / 2.0;
    if (arrow_) {
      Gdk::Cairo::set_source_pixbuf(cr, arrow_, x, y);
      cr->paint();
    }
    if (outline_) {
      double turn = isAlive(alive_) ? controller_->value() : 0.0;
      cr->save();
      // Cairo rotates about the origin, so the origin moves to the centre first and the picture is
      // then placed half a side up and left of it.
      cr->translate(x + side_ / 2.0, y + side_ / 2.0);
      cr->rotate(turn * 2 * M_PI);
      Gdk::Cairo::set_source_pixbuf(cr, outline_, -side_ / 2.0, -side_ / 2.0);
      cr->paint();
      cr->restore();
    }
    return true;
  }

 private:
  RotationController* controller_;
  AliveToken alive_;
  int side_;
  Glib::RefPtr<Gdk::Pixbuf> arrow_, outline_;
};

}  // namespace

// At least 1 ms, because value() divides by the period.
RotationController::RotationController(std::int64_t periodMs)
    : period_(std::max<std::int64_t>(periodMs, 1)), startedAt_(clock().monotonicMs()) {}

double RotationController::value() const {
  std::int64_t elapsed = clock().monotonicMs() - startedAt_;
  if (elapsed < 0) elapsed = 0;
  // With a period of 1800 and 4500 ms elapsed, 900 / 1800 gives 0.5, half a turn. The result stays
  // below 1.
  return double(elapsed % period_) / double(period_);
}

SpinnerGeometry spinnerGeometry(const LayoutConstraints& constraints, bool portrait) {
  // Only the height counts. For 600 the side is 210, with padding of 180 above and below in
  // portrait and 120 otherwise.
  const double h = constraints.maxHeight;
  return {int(std::lround(h * (portrait ? 0.3 : 0.2))), int(std::lround(h * 0.35))};
}

Gtk::Widget* spinerAnimation(RotationController& controller, const LayoutConstraints& constraints, bool portrait) {
  SpinnerGeometry g = spinnerGeometry(constraints, portrait);
  auto* layers = Gtk::manage(new SpinnerLayers(controller, std::max(1, g.side)));
  layers->set_margin_top(g.verticalPadding);
  layers->set_margin_bottom(g.verticalPadding);
  return layers;
}

}  // namespace sv
