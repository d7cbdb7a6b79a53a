#include "platform/ui/dialog_host.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"

namespace sv::ui {

namespace {

bool isInside(Gtk::Widget* w, Gtk::Widget* root) {
  for (; w; w = w->get_parent())
    if (w == root) return true;
  return false;
}

}  // namespace

DialogHandle::DialogHandle() { g_weak_ref_init(&focusBefore_, nullptr); }

DialogHandle::~DialogHandle() { g_weak_ref_clear(&focusBefore_); }

void DialogHandle::close() {
  if (!open_) return;
  if (host_ && isAlive(hostAlive_))
    host_->closeHandle(*this);
  else
    open_ = false;
}

std::function<void()> DialogHandle::closeThen(std::function<void()> action) {
  std::weak_ptr<DialogHandle> weak = weak_from_this();
  return [weak, action = std::move(action)] {
    auto self = weak.lock();
    // Only the press that closed the dialog runs the action: a second
    // activation during the close must not run it twice.
    if (!self || !self->isOpen()) return;
    self->close();
    if (!action) return;
    try {
      action();
    } catch (const std::exception& ex) {
      devLog(std::string("Dialog action failed: ") + ex.what());
    } catch (...) {
      devLog("Dialog action failed");
    }
  };
}

DialogHost::DialogHost(Gtk::Overlay& overlay) : overlay_(overlay) {
  keyConn_ = overlay_.signal_key_press_event().connect(sigc::mem_fun(*this, &DialogHost::onKey), false);
  focusConn_ = overlay_.signal_focus().connect(sigc::mem_fun(*this, &DialogHost::onFocus), false);
}

DialogHost::~DialogHost() {
  keyConn_.disconnect();
  focusConn_.disconnect();
  liveness_.kill();
  for (auto& h : open_) h->open_ = false;
}

std::shared_ptr<DialogHandle> DialogHost::open(DialogSpec spec) {
  auto handle = std::make_shared<DialogHandle>();
  handle->host_ = this;
  handle->hostAlive_ = liveness_.token();
  handle->dismissible_ = spec.barrierDismissible;

  Gtk::Widget* content = nullptr;
  try {
    content = spec.content ? spec.content(handle) : nullptr;
  } catch (const std::exception& ex) {
    devLog(std::string("Dialog failed to build: ") + ex.what());
  }
  if (!content) {
    handle->open_ = false;
    return handle;
  }

  auto* layer = Gtk::manage(new Gtk::EventBox());
  layer->get_style_context()->add_class("sv-scrim");
  if (spec.clearScrim) layer->get_style_context()->add_class("sv-dialog-scrim-clear");
  layer->set_hexpand(true);
  layer->set_vexpand(true);

  // The card swallows presses so that only a click beside it reaches the scrim.
  auto* card = Gtk::manage(new Gtk::EventBox());
  card->set_visible_window(false);
  card->set_halign(spec.halign);
  card->set_valign(spec.valign);
  card->signal_button_press_event().connect([](GdkEventButton*) { return true; });
  card->add(*content);
  auto acc = card->get_accessible();
  if (acc) {
    acc->set_role(Atk::ROLE_DIALOG);
    if (!spec.accessibleName.empty()) acc->set_name(spec.accessibleName);
  }
  layer->add(*card);

  std::weak_ptr<DialogHandle> weak = handle;
  layer->signal_button_press_event().connect([weak](GdkEventButton*) {
    if (auto h = weak.lock(); h && h->isOpen() && h->dismissible_) h->close();
    return true;
  });

  handle->content_ = content;
  handle->layer_ = layer;
  handle->card_ = card;
  Gtk::Window* win = window();
  g_weak_ref_set(&handle->focusBefore_, win && win->get_focus() ? win->get_focus()->gobj() : nullptr);
  handle->focusMemo_ = std::make_unique<FocusMemo>(overlay_);
  overlay_.add_overlay(*layer);
  layer->show_all();
  open_.push_back(handle);
  if (afterLayerAdded_) afterLayerAdded_();

  // The keyboard focus moves into the dialog, away from the page beneath.
  // When no control is to have it, the layer holds it, so that Escape still
  // reaches the dialog and Tab starts at its first control.
  bool focused = false;
  if (handle->hasInitialFocus_) {
    Gtk::Widget* first = handle->initialFocus_;
    if (first && isInside(first, card) && first->get_can_focus() && first->is_sensitive()) {
      first->grab_focus();
      focused = true;
    }
  } else {
    focused = card->child_focus(Gtk::DIR_TAB_FORWARD);
  }
  if (!focused) {
    layer->set_can_focus(true);
    layer->grab_focus();
  }
  return handle;
}

Gtk::Window* DialogHost::window() const {
  Gtk::Widget* top = const_cast<Gtk::Overlay&>(overlay_).get_toplevel();
  return top && top->get_is_toplevel() ? dynamic_cast<Gtk::Window*>(top) : nullptr;
}

bool DialogHost::onFocus(Gtk::DirectionType direction) {
  auto h = top();
  if (!h || !h->card_) return false;  // no dialog: the page's own order
  Gtk::EventBox& card = *h->card_;
  if (card.child_focus(direction)) return true;
  // An arrow past the last control in its direction goes nowhere, as in a
  // window of its own.
  if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return true;
  // Off the end of the dialog's controls: round to the other end, never out
  // to the page beneath or to the window's title bar. The containers
  // forget where the focus was, as GtkWindow does when its chain wraps.
  if (Gtk::Window* win = window()) {
    Gtk::Widget* focus = win->get_focus();
    if (focus && isInside(focus, &card)) {
      for (Gtk::Widget* w = focus->get_parent(); w; w = w->get_parent()) {
        if (auto* c = dynamic_cast<Gtk::Container*>(w)) gtk_container_set_focus_child(c->gobj(), nullptr);
        if (w == &card) break;
      }
    }
  }
  card.child_focus(direction);
  return true;  // handled either way: the focus stays in the dialog
}

Task<void> DialogHost::showDialog(DialogSpec spec) {
  AliveToken alive = liveness_.token();
  // Named, not a temporary of the co_await: g++ 12 destroys such temporaries
  // twice when the suspended frame is destroyed (a cancelled wait).
  CompletionAwaiter<Unit> closed([this, &spec, alive](std::shared_ptr<Completion<Unit>> done) {
    if (!isAlive(alive)) {
      done->complete(Unit{});
      return;
    }
    auto handle = open(std::move(spec));
    if (!handle->isOpen()) {
      done->complete(Unit{});
      return;
    }
    std::weak_ptr<Completion<Unit>> weakDone = done;
    handle->onClosed_.push_back([weakDone] {
      if (auto d = weakDone.lock()) d->complete(Unit{});
    });
    std::weak_ptr<DialogHandle> weakHandle = handle;
    done->onAbandon = [weakHandle] {
      if (auto h = weakHandle.lock()) h->close();
    };
  });
  co_await closed;
}

void DialogHost::closeHandle(DialogHandle& h) {
  if (!h.open_) return;
  h.open_ = false;
  auto keep = h.shared_from_this();
  open_.erase(std::remove_if(open_.begin(), open_.end(), [&h](const auto& p) { return p.get() == &h; }), open_.end());
  Gtk::Window* win = window();
  const bool heldFocus = win && h.layer_ && (!win->get_focus() || isInside(win->get_focus(), h.layer_));
  if (h.layer_) h.layer_->hide();
  // The focus goes back to where it was before the dialog took it, when
  // that widget is still shown (the page beneath may have replaced it).
  if (heldFocus) {
    bool back = false;
    if (auto* before = static_cast<GtkWidget*>(g_weak_ref_get(&h.focusBefore_))) {
      if (gtk_widget_is_drawable(before) && gtk_widget_is_sensitive(before) &&
          gtk_widget_get_toplevel(before) == GTK_WIDGET(win->gobj())) {
        gtk_widget_grab_focus(before);
        back = true;
      }
      g_object_unref(before);
    }
    if (!back && h.focusMemo_ && !win->get_focus()) h.focusMemo_->restore();
  }
  h.focusMemo_.reset();
  // The close usually comes from a handler inside the dialog: its widgets
  // go, and the waiting task resumes, once that handler has returned.
  AliveToken alive = liveness_.token();
  Glib::signal_idle().connect_once([this, alive, keep] {
    if (isAlive(alive) && keep->layer_) dropChild(overlay_, *keep->layer_);
    keep->layer_ = nullptr;
    keep->content_ = nullptr;
    keep->card_ = nullptr;
    auto callbacks = std::move(keep->onClosed_);
    keep->onClosed_.clear();
    for (auto& f : callbacks) f();
  });
}

bool DialogHost::dismissTop() {
  auto h = top();
  if (!h || !h->dismissible_) return false;
  h->close();
  return true;
}

void DialogHost::closeAll() {
  while (!open_.empty()) open_.back()->close();
}

Gtk::EventBox* DialogHost::topScrim() const { return open_.empty() ? nullptr : open_.back()->layer_; }

bool DialogHost::onKey(GdkEventKey* ev) {
  if (open_.empty() || ev->keyval != GDK_KEY_Escape) return false;
  auto h = top();
  if (auto escape = h->escape_) {
    try {
      escape();
    } catch (const std::exception& ex) {
      devLog(std::string("Dialog action failed: ") + ex.what());
    } catch (...) {
      devLog("Dialog action failed");
    }
  } else {
    dismissTop();
  }
  return true;  // a modal dialog keeps Escape from the page beneath
}

}  // namespace sv::ui
