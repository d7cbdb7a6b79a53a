#include "platform/ui/snack_bar.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"

namespace sv::ui {

SnackBarHost::SnackBarHost(Gtk::Overlay& overlay) : overlay_(overlay) {}

namespace {
// How far the focus mark reaches outside the control it marks (focus.css).
constexpr int kRingReach = 4;
}  // namespace

SnackBarHost::~SnackBarHost() {
  liveness_.kill();
  timer_.cancel();
  if (clock_) {
    if (g_signal_handler_is_connected(clock_, painted_)) g_signal_handler_disconnect(clock_, painted_);
    g_object_unref(clock_);
  }
  focusWatch_.disconnect();
}

void SnackBarHost::watchFocus() {
  focusWatch_.disconnect();
  auto* win = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel());
  if (!win || !win->get_is_toplevel()) return;
  // Before the window's own handler moves it: the focus is still where it was.
  focusWatch_ = win->signal_set_focus().connect(
      [this, win](Gtk::Widget* next) {
        Gtk::Widget* now = win->get_focus();
        if (bar_ && next && next->is_ancestor(*bar_) && !(now && (now == bar_ || now->is_ancestor(*bar_))))
          focusBefore_ = std::make_unique<FocusMemo>(overlay_);
      },
      false);
}

bool SnackBarHost::coversFocus(bool top) const {
  if (!bar_ || !current_) return false;
  auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel());
  Gtk::Widget* focus = window && window->get_is_toplevel() ? window->get_focus() : nullptr;
  if (!focus || !focus->get_is_drawable() || focus == bar_ || focus->is_ancestor(*bar_)) return false;
  int fx = 0, fy = 0;
  if (!focus->translate_coordinates(overlay_, 0, 0, fx, fy)) return false;
  const int width = overlay_.get_allocated_width(), height = overlay_.get_allocated_height();
  const int barWidth = std::max(1, width - 2 * current_->margin);
  int barHeight = bar_->get_allocated_height();
  if (!bar_->get_mapped() || barHeight <= 1) {
    int natural = 0;
    bar_->get_preferred_height_for_width(barWidth, barHeight, natural);
  }
  const int bottomMargin = current_->marginBottom.value_or(current_->margin);
  const int y = top ? current_->margin : height - bottomMargin - barHeight;
  const Gdk::Rectangle barArea(current_->margin, y, barWidth, barHeight);
  const Gdk::Rectangle focusArea(fx - kRingReach, fy - kRingReach, focus->get_allocated_width() + 2 * kRingReach,
                                 focus->get_allocated_height() + 2 * kRingReach);
  return barArea.intersects(focusArea);
}

void SnackBarHost::place(bool top) {
  atTop_ = top;
  if (!bar_) return;
  bar_->set_valign(top ? Gtk::ALIGN_START : Gtk::ALIGN_END);
  // A new alignment alone only allocates the bar again where it was: the
  // overlay places it anew when the bar asks for its size again.
  bar_->queue_resize();
}

void SnackBarHost::keepOffFocus() {
  if (coversFocus(atTop_) && !coversFocus(!atTop_)) place(!atTop_);
}

void SnackBarHost::watchFrames() {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(overlay_.gobj()));
  if (clock == clock_) return;
  if (clock_) {
    if (g_signal_handler_is_connected(clock_, painted_)) g_signal_handler_disconnect(clock_, painted_);
    g_object_unref(clock_);
    clock_ = nullptr;
  }
  if (!clock) return;
  clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  painted_ = g_signal_connect(
      clock_, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer self) { static_cast<SnackBarHost*>(self)->keepOffFocus(); }), this);
}

void SnackBarHost::show(SnackBarSpec spec) {
  closeCurrent();

  auto* bar = Gtk::manage(new Gtk::EventBox());
  bar->get_style_context()->add_class("sv-snackbar");
  // Floating across the width of the window, inside the margin.
  bar->set_halign(Gtk::ALIGN_FILL);
  bar->set_valign(Gtk::ALIGN_END);
  bar->set_margin_start(spec.margin);
  bar->set_margin_end(spec.margin);
  bar->set_margin_top(spec.margin);
  bar->set_margin_bottom(spec.marginBottom.value_or(spec.margin));
  bar->get_style_context()->add_class(toneClass(spec.tone));

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  // An event box ignores the style sheet's padding; the row keeps the
  // text clear of the bar's edges.
  row->set_margin_top(kPaddingVertical);
  row->set_margin_bottom(kPaddingVertical);
  row->set_margin_start(kPaddingHorizontal);
  row->set_margin_end(kPaddingHorizontal);
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(spec.text);
  label->set_line_wrap(true);
  label->set_xalign(spec.centreText ? 0.5f : 0.0f);
  if (spec.centreText) label->set_justify(Gtk::JUSTIFY_CENTER);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);

  if (!spec.actionLabel.empty()) {
    auto* action = Gtk::manage(new Gtk::Button(spec.actionLabel));
    action->get_style_context()->add_class(kClassTextButton);
    if (spec.actionTone) action->get_style_context()->add_class(toneClass(*spec.actionTone));
    AliveToken alive = liveness_.token();
    action->signal_clicked().connect([this, alive] {
      if (!isAlive(alive) || !current_) return;
      auto act = current_->onAction;
      closeCurrent();
      if (!act) return;
      try {
        act();
      } catch (const std::exception& ex) {
        devLog(std::string("Snack bar action failed: ") + ex.what());
      } catch (...) {
        devLog("Snack bar action failed");
      }
    });
    row->pack_end(*action, Gtk::PACK_SHRINK);
  }
  bar->add(*row);
  if (auto acc = bar->get_accessible()) {
    acc->set_role(Atk::ROLE_NOTIFICATION);
    acc->set_name(spec.text);
  }

  // Above everything on the overlay, an open dialog's scrim included: a
  // message about what a dialog did must not show dimmed under it. The
  // margin around the bar lets clicks through to what lies beneath.
  overlay_.add_overlay(*bar);
  overlay_.set_overlay_pass_through(*bar, true);
  bar->show_all();
  bar_ = bar;
  // What the keyboard moves to beneath it is scrolled clear of it.
  setFloatingPart(*bar);
  if (!spec.actionLabel.empty()) watchFocus();

  std::int64_t duration = spec.durationMs;
  current_ = std::move(spec);
  // A new bar starts at the bottom unless the focused control is there.
  place(false);
  place(coversFocus(false) && !coversFocus(true));
  watchFrames();
  AliveToken alive = liveness_.token();
  if (duration != kUntilDismissed)
    timer_ = Timer::oneShot(duration, [this, alive] {
      if (isAlive(alive)) closeCurrent();
    });
}

void SnackBarHost::hide() { closeCurrent(); }

void SnackBarHost::raise() {
  if (!bar_ || bar_->get_parent() != &overlay_) return;
  overlay_.reorder_overlay(*bar_, -1);
  // The overlay keeps each layer in a window of its own and does not
  // restack those windows on a reorder: raise the bar's.
  auto overlayWindow = overlay_.get_window();
  auto window = bar_->get_window();
  while (window && overlayWindow && window->get_parent() != overlayWindow) window = window->get_parent();
  if (window) window->raise();
}

void SnackBarHost::closeCurrent() {
  if (!current_) return;
  auto onClosed = std::move(current_->onClosed);
  current_.reset();
  timer_.cancel();
  Gtk::Widget* bar = std::exchange(bar_, nullptr);
  focusWatch_.disconnect();
  std::unique_ptr<FocusMemo> before = std::move(focusBefore_);
  auto* win = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel());
  Gtk::Widget* focus = win && win->get_is_toplevel() ? win->get_focus() : nullptr;
  const bool heldFocus = bar && focus && focus->is_ancestor(*bar);
  if (bar) bar->hide();
  // Its action had the keyboard: back to where the user came from, not to
  // nothing.
  if (heldFocus && before) before->restore();
  AliveToken alive = liveness_.token();
  // Removed, and reported closed, after the call that closed it returned:
  // that call may be the bar's own button, or a show() replacing it.
  Glib::signal_idle().connect_once([this, alive, bar, onClosed = std::move(onClosed)] {
    if (isAlive(alive) && bar) dropChild(overlay_, *bar);
    if (!onClosed) return;
    try {
      onClosed();
    } catch (const std::exception& ex) {
      devLog(std::string("Snack bar close handler failed: ") + ex.what());
    } catch (...) {
      devLog("Snack bar close handler failed");
    }
  });
}

}  // namespace sv::ui
