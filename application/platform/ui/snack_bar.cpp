#include "platform/ui/snack_bar.hpp"

#include "platform/log.hpp"
#include "platform/ui/theme.hpp"

namespace sv::ui {

SnackBarHost::SnackBarHost(Gtk::Overlay& overlay) : overlay_(overlay) {}

SnackBarHost::~SnackBarHost() {
  liveness_.kill();
  timer_.cancel();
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
  if (!spec.actionLabel.empty()) watchFocus();

  std::int64_t duration = spec.durationMs;
  current_ = std::move(spec);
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
    if (isAlive(alive) && bar) static_cast<Gtk::Container&>(overlay_).remove(*bar);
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
