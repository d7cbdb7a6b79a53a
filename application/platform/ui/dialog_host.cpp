#include "platform/ui/dialog_host.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "platform/ui/theme.hpp"

namespace sv::ui {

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
}

DialogHost::~DialogHost() {
  keyConn_.disconnect();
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
  auto alpha = static_cast<std::uint32_t>(std::clamp(spec.scrimOpacity, 0.0, 1.0) * 255.0 + 0.5);
  setWidgetColors(*layer, alpha << 24);
  layer->set_hexpand(true);
  layer->set_vexpand(true);

  // The card swallows presses so that only a click beside it reaches the scrim.
  auto* card = Gtk::manage(new Gtk::EventBox());
  card->set_visible_window(false);
  card->set_halign(Gtk::ALIGN_CENTER);
  card->set_valign(Gtk::ALIGN_CENTER);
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
  overlay_.add_overlay(*layer);
  layer->show_all();
  open_.push_back(handle);
  // Keyboard focus moves into the dialog, away from the page beneath.
  card->child_focus(Gtk::DIR_TAB_FORWARD);
  return handle;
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
  open_.erase(std::remove_if(open_.begin(), open_.end(), [&h](const auto& p) { return p.get() == &h; }),
              open_.end());
  if (h.layer_) h.layer_->hide();
  // The close usually comes from a handler inside the dialog: its widgets
  // go, and the waiting task resumes, once that handler has returned.
  AliveToken alive = liveness_.token();
  Glib::signal_idle().connect_once([this, alive, keep] {
    if (isAlive(alive) && keep->layer_) static_cast<Gtk::Container&>(overlay_).remove(*keep->layer_);
    keep->layer_ = nullptr;
    keep->content_ = nullptr;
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
  dismissTop();
  return true;  // a modal dialog keeps Escape from the page beneath
}

}  // namespace sv::ui
