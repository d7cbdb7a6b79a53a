// A tile's one real button (its settings control): made only once its tile
// has been drawn, placed by the layout over the tile, and let go with it.
#include <gtk/gtk-a11y.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ui/focus.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/tile_view.hpp"
#include "widgets/tile_view_private.hpp"

namespace sv {

namespace {

using tiles::tileButtonAccessibleType;

// A button with no face of its own: the tile draws its icon beneath it.
class TileButton : public Gtk::Button {
 public:
  explicit TileButton(std::string name) : name_(std::move(name)) {
    set_relief(Gtk::RELIEF_NONE);
    get_style_context()->add_class("sv-tile-button");
    set_tooltip_text(name_);
  }
  ~TileButton() override {
    if (accessible_) {
      gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible_), nullptr);
      g_object_unref(accessible_);
    }
  }
  // A new name keeps the button (and the keyboard focus on it).
  void rename(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    set_tooltip_text(name_);
    if (accessible_) atk_object_set_name(accessible_, name_.c_str());
  }

 protected:
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override {
    if (!accessible_) {
      accessible_ = ATK_OBJECT(g_object_new(tileButtonAccessibleType(), "widget", gobj(), nullptr));
      atk_object_initialize(accessible_, gobj());
      atk_object_set_name(accessible_, name_.c_str());
    }
    return Glib::wrap(accessible_, true);
  }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Only the focus mark: the icon is the tile's, often on its dark band.
    if (has_visible_focus()) ui::drawFocusMark(cr, 0, 0, get_allocated_width(), get_allocated_height(), 6);
    return false;
  }

 private:
  std::string name_;
  // Its tile's child, not the layout's.
  AtkObject* accessible_ = nullptr;
};

}  // namespace

void TileView::setButton(const std::string& name, std::function<void()> onClick) {
  onButton_ = std::move(onClick);
  if (name == buttonName_) return;
  buttonName_ = name;
  if (auto* b = dynamic_cast<TileButton*>(button_)) {
    b->rename(name);
    return;
  }
  queue_draw();  // the layout makes the button once this is drawn
}

void TileView::removeButton() {
  buttonName_.clear();
  if (TileLayout* l = layout()) l->dropButton(*this);
}

void TileLayout::placeButton(TileView& tile) {
  Gtk::Button* b = tile.button_;
  if (!b) return;
  const Gtk::Allocation ta = tile.get_allocation();
  const Gdk::Rectangle r = tile.buttonRect(ta.get_width(), ta.get_height());
  b->set_child_visible(r.get_width() > 0 && r.get_height() > 0);
  int m = 0, n = 0;
  b->get_preferred_width(m, n);
  b->get_preferred_height(m, n);
  Gtk::Allocation ba(ta.get_x() + r.get_x(), ta.get_y() + r.get_y(), std::max(1, r.get_width()),
                     std::max(1, r.get_height()));
  b->size_allocate(ba);
}

void TileLayout::wantButtons() {
  if (buttonsIdle_.connected()) return;
  buttonsIdle_ = Glib::signal_idle().connect([this] {
    makeButtons();
    return false;
  });
}

void TileLayout::makeButtons() {
  bool made = false;
  for (TileView* t : tiles()) {
    if (t->button_ || !t->wantsButton() || t->paintCount() == 0) continue;
    makeButton(*t);
    made = true;
  }
  if (made) queue_allocate();
}

void TileLayout::makeButton(TileView& tile) {
  TileView* t = &tile;
  t->button_ = Gtk::manage(new TileButton(t->buttonName_));
  if (const std::string key = ui::focusKey(tile); !key.empty()) ui::setFocusKey(*t->button_, key + "-options");
  t->button_->signal_clicked().connect([t] { TileView::runAction(t->onButton_, "button"); });
  children_.insert(t->button_);
  buttonOwner_.emplace(t->button_, t);
  g_object_weak_ref(G_OBJECT(t->button_->gobj()), &TileLayout::buttonFinalized, this);
  t->button_->set_parent(*this);
  t->button_->show();
}

void TileLayout::dropButton(TileView& tile) {
  Gtk::Button* b = tile.button_;
  if (!b) return;
  // Through the container, as the tiles leave: the button's own branch of
  // on_remove forgets it, and a managed widget taken out lives on until
  // deleted.
  remove(*b);
  delete b;
}

void TileLayout::buttonFinalized(gpointer self, GObject* object) {
  auto* layout = static_cast<TileLayout*>(self);
  for (auto it = layout->buttonOwner_.begin(); it != layout->buttonOwner_.end(); ++it) {
    if (it->first->gobj() != reinterpret_cast<GtkWidget*>(object)) continue;
    it->second->button_ = nullptr;
    layout->children_.erase(it->first);
    layout->buttonOwner_.erase(it);
    return;
  }
}

}  // namespace sv
