#include "platform/ui/snack_bar.hpp"

#include "platform/log.hpp"
#include "platform/ui/theme.hpp"

namespace sv::ui {

SnackBarHost::SnackBarHost(Gtk::Overlay& overlay) : overlay_(overlay) {}

SnackBarHost::~SnackBarHost() {
  liveness_.kill();
  timer_.cancel();
}

void SnackBarHost::show(SnackBarSpec spec) {
  closeCurrent();

  auto* bar = Gtk::manage(new Gtk::EventBox());
  bar->get_style_context()->add_class("sv-snackbar");
  bar->set_halign(Gtk::ALIGN_CENTER);
  bar->set_valign(Gtk::ALIGN_END);
  bar->set_margin_start(spec.margin);
  bar->set_margin_end(spec.margin);
  bar->set_margin_top(spec.margin);
  bar->set_margin_bottom(spec.margin);
  setWidgetColors(*bar, spec.background, spec.foreground);

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(spec.text);
  label->set_line_wrap(true);
  label->set_xalign(0);
  setWidgetColors(*label, std::nullopt, spec.foreground);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);

  if (!spec.actionLabel.empty()) {
    auto* action = Gtk::manage(new Gtk::Button(spec.actionLabel));
    action->get_style_context()->add_class(kClassTextButton);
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

  overlay_.add_overlay(*bar);
  // Beneath any open dialog.
  overlay_.reorder_overlay(*bar, 0);
  bar->show_all();
  bar_ = bar;

  std::int64_t duration = spec.durationMs;
  current_ = std::move(spec);
  AliveToken alive = liveness_.token();
  timer_ = Timer::oneShot(duration, [this, alive] {
    if (isAlive(alive)) closeCurrent();
  });
}

void SnackBarHost::hide() { closeCurrent(); }

void SnackBarHost::closeCurrent() {
  if (!current_) return;
  auto onClosed = std::move(current_->onClosed);
  current_.reset();
  timer_.cancel();
  Gtk::Widget* bar = std::exchange(bar_, nullptr);
  if (bar) bar->hide();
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
