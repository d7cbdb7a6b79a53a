// The layout of the tiles: where each goes in a grid or a list, which
// tiles of a long run are made, and how presses and the keyboard focus
// find their tile.
#include "widgets/tile_view_layout.hpp"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "widgets/tile_view.hpp"
#include "widgets/tile_view_private.hpp"

namespace sv {

using tiles::boundTile;
using tiles::slotInfo;

TileLayout::TileLayout() {
  set_has_window(false);
  set_redraw_on_allocate(false);
  press_ = Gtk::GestureMultiPress::create(*this);
  press_->set_button(GDK_BUTTON_PRIMARY);
  press_->signal_pressed().connect(sigc::mem_fun(*this, &TileLayout::onPressed));
  press_->signal_released().connect(sigc::mem_fun(*this, &TileLayout::onReleased));
  longPress_ = Gtk::GestureLongPress::create(*this);
  longPress_->signal_pressed().connect(sigc::mem_fun(*this, &TileLayout::onLongPressed));
}

TileLayout::~TileLayout() {
  // The toolkit unrealizes this only after this body, when on_unrealize is
  // no longer this class's: the input window would outlive the widget it
  // hands its events to.
  if (input_) {
    gtk_widget_unregister_window(GTK_WIDGET(gobj()), input_);
    gdk_window_destroy(input_);
    input_ = nullptr;
  }
  buttonsIdle_.disconnect();
  scrolled_.disconnect();
  longPress_.reset();
  press_.reset();
  // Nothing may call back into this once it is gone.
  for (const auto& [button, tile] : buttonOwner_)
    g_object_weak_unref(G_OBJECT(button->gobj()), &TileLayout::buttonFinalized, this);
  const std::vector<TileView*> all = tiles();
  for (TileView* t : all) g_object_weak_unref(G_OBJECT(t->gobj()), &TileLayout::tileFinalized, this);
  watching_ = false;
  // Tiles (and their buttons) leave while this is still a container.
  for (TileView* t : all) {
    remove(*t);
    delete t;
  }
  for (const auto& [index, slot] : slots_) retireSlot(slot);
  slots_.clear();
  if (accessible_) {
    gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible_), nullptr);
    g_object_unref(accessible_);
  }
}

std::vector<TileView*> TileLayout::tiles() const {
  std::vector<TileView*> out;
  out.reserve(runIndex_.size() + tiles_.size());
  if (!runIndex_.empty())
    for (TileView* t : run_)
      if (t) out.push_back(t);
  out.insert(out.end(), tiles_.begin(), tiles_.end());
  return out;
}

void TileLayout::setRun(std::vector<TileView*> made, TileMaker make, int rowHeight) {
  make_ = std::move(make);
  rowHeight = std::max(1, rowHeight);
  const bool resize = made.size() != run_.size() || rowHeight != rowHeight_;
  const std::size_t countBefore = itemCount();
  Published before = published();
  bool moved = made.size() != run_.size();
  // Most slots of a long run are empty.
  std::unordered_set<TileView*> keep;
  for (TileView* t : made)
    if (t) keep.insert(t);
  std::vector<TileView*> gone;
  for (const auto& [tile, index] : runIndex_)
    if (!keep.count(run_[index])) gone.push_back(run_[index]);
  for (TileView* t : gone) {
    remove(*t);
    delete t;
    moved = true;
  }
  std::vector<TileView*> old = std::exchange(run_, std::move(made));
  runIndex_.clear();
  for (std::size_t i = 0; i < run_.size(); ++i) {
    TileView* t = run_[i];
    if (!t) continue;
    runIndex_[t] = i;
    if (i >= old.size() || old[i] != t) moved = true;
    if (t->get_parent() != this) {
      t->show();
      adopt(*t);
    }
  }
  // An item's object goes with its tile wherever the tile goes. The
  // objects of items without a tile stay only while no item moved, since
  // nothing says which item each one was; their texts are read again.
  if (!slots_.empty()) {
    const std::unordered_map<std::size_t, AtkObject*> slots = std::exchange(slots_, {});
    for (const auto& [tile, index] : runIndex_)
      if (AtkObject* slot = run_[index]->slot_) {
        slotInfo(slot)->index = index;
        slots_[index] = slot;
      }
    for (const auto& [index, slot] : slots) {
      if (boundTile(slot)) continue;
      if (moved) {
        retireSlot(slot);
      } else {
        slotInfo(slot)->stale = true;
        slots_.emplace(index, slot);
      }
    }
  }
  rowHeight_ = rowHeight;
  // A tile changed in place only draws again: nothing moves.
  if (resize)
    queue_resize();
  else if (moved)
    queue_allocate();
  announceChanges(std::move(before), countBefore);
}

TileView* TileLayout::runTile(std::size_t index) {
  if (index >= run_.size()) return nullptr;
  return run_[index] ? run_[index] : makeRunTile(index);
}

TileView* TileLayout::itemTile(std::size_t index) {
  if (index < run_.size()) return runTile(index);
  index -= run_.size();
  return index < tiles_.size() ? tiles_[index] : nullptr;
}

std::ptrdiff_t TileLayout::itemOf(const Gtk::Widget* tile) const {
  if (auto it = runIndex_.find(tile); it != runIndex_.end()) return std::ptrdiff_t(it->second);
  auto it = std::find(tiles_.begin(), tiles_.end(), tile);
  return it == tiles_.end() ? -1 : std::ptrdiff_t(run_.size() + std::size_t(it - tiles_.begin()));
}

TileView* TileLayout::makeRunTile(std::size_t index) {
  TileView* t = make_ ? make_(index) : nullptr;
  if (!t) return nullptr;
  run_[index] = t;
  runIndex_[t] = index;
  t->show();
  adopt(*t);
  // The item's object a screen reader holds answers for the tile at once.
  if (slots_.count(index)) t->get_accessible();
  // Placed at once, so that the focus moving to it or a screen reader
  // asking where it is finds it where it will be drawn.
  if (allocated_) place(*t, placeOf(index, get_allocation()));
  return t;
}

void TileLayout::adopt(TileView& tile) {
  children_.insert(&tile);
  g_object_weak_ref(G_OBJECT(tile.gobj()), &TileLayout::tileFinalized, this);
  tile.set_parent(*this);
}

TileLayout::Span TileLayout::runSpan(const Gtk::Allocation& a, int marginPages) const {
  const std::size_t n = run_.size();
  if (n == 0) return {0, 0};
  // A short run is made whole: it costs little, and every tile is there
  // from the start. Without an area around, the whole run is in view.
  if (n <= kWholeRun || !vadj_) return {0, n};
  double page = vadj_->get_page_size();
  double top = vadj_->get_value() - a.get_y();
  if (page <= 0) {
    // Not laid out yet: the first screen, as high as the window.
    const auto* window = get_toplevel();
    page = window ? std::max(1, window->get_allocated_height()) : 1000;
    top = 0;
  }
  const double from = top - marginPages * page - kSpace, to = top + (marginPages + 1) * page - kSpace;
  double pitch = rowHeight_;
  std::size_t perRow = 1;
  if (grid_) {
    pitch = std::max(1L, std::lround(tileWidth(a.get_width()) / ratio_)) + kSpace;
    perRow = std::size_t(columns_);
  }
  const double firstRow = std::max(0.0, std::floor(from / pitch));
  const double endRow = std::max(0.0, std::floor(to / pitch) + 1);
  const auto clampIndex = [n](double rows, std::size_t perRow) {
    return rows * double(perRow) >= double(n) ? n : std::size_t(rows) * perRow;
  };
  return {clampIndex(firstRow, perRow), clampIndex(endRow, perRow)};
}

void TileLayout::fillRun(const Gtk::Allocation& a) {
  if (run_.empty()) return;
  const Span want = runSpan(a, 1), keep = runSpan(a, 3);
  // The focused tile (or the tile of the focused button) and the one
  // under a press stay wherever they are.
  const Gtk::Widget* focus = get_focus_child();
  if (auto owner = buttonOwner_.find(const_cast<Gtk::Widget*>(focus)); owner != buttonOwner_.end())
    focus = owner->second;
  std::vector<TileView*> far;
  for (const auto& [tile, index] : runIndex_)
    if ((index < keep.first || index >= keep.end) && tile != focus && tile != pressed_) far.push_back(run_[index]);
  for (TileView* t : far) {
    remove(*t);
    delete t;
  }
  for (std::size_t i = want.first; i < want.end; ++i)
    if (!run_[i]) makeRunTile(i);
}

void TileLayout::onScrolled() {
  if (run_.empty() || !allocated_) return;
  const Span want = runSpan(get_allocation(), 1);
  for (std::size_t i = want.first; i < want.end; ++i)
    if (!run_[i]) {
      queue_allocate();
      return;
    }
}

Gtk::Allocation TileLayout::cellOf(std::size_t cell, const Gtk::Allocation& a) const {
  const int tw = tileWidth(a.get_width());
  const int th = std::max(1, static_cast<int>(std::lround(tw / ratio_)));
  const int row = int(cell / std::size_t(columns_)), col = int(cell % std::size_t(columns_));
  return Gtk::Allocation(a.get_x() + kSpace + col * (tw + kSpace), a.get_y() + kSpace + row * (th + kSpace), tw, th);
}

Gtk::Allocation TileLayout::placeOf(std::size_t index, const Gtk::Allocation& a) const {
  const int inner = std::max(1, a.get_width() - 2 * kSpace);
  if (index < run_.size()) {
    if (grid_) return cellOf(index, a);
    return Gtk::Allocation(a.get_x() + kSpace, a.get_y() + kSpace + int(index) * rowHeight_, inner, rowHeight_);
  }
  // A fixed tile: after the run and the fixed tiles shown before it.
  std::size_t cell = run_.size();
  int y = a.get_y() + kSpace + int(run_.size()) * rowHeight_;
  for (std::size_t j = 0; j + run_.size() < index && j < tiles_.size(); ++j) {
    if (!tiles_[j]->get_visible()) continue;
    ++cell;
    if (!grid_) y += tiles_[j]->heightForWidth(inner);
  }
  if (grid_) return cellOf(cell, a);
  const TileView* t = tiles_[index - run_.size()];
  return Gtk::Allocation(a.get_x() + kSpace, y, inner, t->heightForWidth(inner));
}

void TileLayout::place(TileView& tile, const Gtk::Allocation& at) {
  int m = 0, n = 0;
  // GTK wants a request before an allocation; the tiles answer it cheaply.
  tile.get_preferred_width(m, n);
  tile.get_preferred_height_for_width(at.get_width(), m, n);
  Gtk::Allocation child = at;
  tile.size_allocate(child);
  placeButton(tile);
}

void TileLayout::setGrid(int columns, double ratio) {
  columns = std::max(1, columns);
  if (grid_ && columns == columns_ && ratio == ratio_) return;
  grid_ = true;
  columns_ = columns;
  ratio_ = ratio > 0 ? ratio : 1.0;
  queue_resize();
}

void TileLayout::setList() {
  if (!grid_) return;
  grid_ = false;
  queue_resize();
}

void TileLayout::setBottomSpace(int px) {
  if (px == bottomSpace_) return;
  bottomSpace_ = px;
  queue_resize();
}

void TileLayout::setNaturalTileWidth(int px) {
  if (px == naturalTileWidth_) return;
  naturalTileWidth_ = px;
  queue_resize();
}

void TileLayout::setTiles(const std::vector<TileView*>& tiles) {
  if (tiles == tiles_) return;
  const std::size_t countBefore = itemCount();
  Published before = published();
  const std::unordered_set<TileView*> keep(tiles.begin(), tiles.end());
  auto current = tiles_;
  for (TileView* t : current)
    if (!keep.count(t)) {
      // Taken out of its container, a managed widget lives on until deleted.
      remove(*t);
      delete t;
    }
  for (TileView* t : tiles)
    if (t->get_parent() != this) add(*t);
  tiles_ = tiles;
  queue_resize();
  announceChanges(std::move(before), countBefore);
}

TileView* TileLayout::tileAt(double x, double y) const {
  const Gtk::Allocation mine = get_allocation();
  x += mine.get_x();
  y += mine.get_y();
  for (TileView* t : tiles()) {
    const Gtk::Allocation a = t->get_allocation();
    if (t->get_visible() && x >= a.get_x() && y >= a.get_y() && x < a.get_x() + a.get_width() &&
        y < a.get_y() + a.get_height())
      return t;
  }
  return nullptr;
}

void TileLayout::on_add(Gtk::Widget* child) {
  auto* tile = dynamic_cast<TileView*>(child);
  if (!tile) {
    g_warning("TileLayout holds tiles only");
    return;
  }
  tiles_.push_back(tile);
  adopt(*tile);
  if (tile->get_visible()) queue_resize();
}

void TileLayout::tileFinalized(gpointer self, GObject* object) {
  auto* layout = static_cast<TileLayout*>(self);
  TileView* gone = nullptr;
  for (TileView* t : layout->tiles())
    if (t->gobj() == reinterpret_cast<GtkWidget*>(object)) gone = t;
  if (!gone) return;
  layout->children_.erase(gone);
  for (auto b = layout->buttonOwner_.begin(); b != layout->buttonOwner_.end();) {
    if (b->second == gone) {
      layout->children_.erase(b->first);
      b = layout->buttonOwner_.erase(b);
    } else {
      ++b;
    }
  }
  if (auto run = layout->runIndex_.find(gone); run != layout->runIndex_.end()) {
    layout->run_[run->second] = nullptr;
    layout->runIndex_.erase(run);
  } else {
    layout->tiles_.erase(std::find(layout->tiles_.begin(), layout->tiles_.end(), gone));
  }
}

void TileLayout::on_remove(Gtk::Widget* child) {
  if (!children_.erase(child)) return;
  if (auto owner = buttonOwner_.find(child); owner != buttonOwner_.end()) {
    // A button going (destroyed with the window, say): the tile makes a
    // new one when next drawn.
    owner->second->button_ = nullptr;
    buttonOwner_.erase(owner);
    if (watching_) g_object_weak_unref(G_OBJECT(child->gobj()), &TileLayout::buttonFinalized, this);
    child->unparent();
    return;
  }
  auto* tile = static_cast<TileView*>(child);
  if (pressed_ == tile) pressed_ = nullptr;
  // A tile of the run takes no room of its own: the run's length does.
  bool fixed = true;
  if (auto run = runIndex_.find(tile); run != runIndex_.end()) {
    run_[run->second] = nullptr;
    runIndex_.erase(run);
    fixed = false;
    detachSlot(*tile);
  } else {
    tiles_.erase(std::find(tiles_.begin(), tiles_.end(), tile));
  }
  if (watching_) g_object_weak_unref(G_OBJECT(tile->gobj()), &TileLayout::tileFinalized, this);
  dropButton(*tile);
  const bool visible = tile->get_visible();
  tile->unparent();
  if (visible && fixed) queue_resize();
}

void TileLayout::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // The callback may remove (and free) what it is given, a tile's button
  // with it.
  std::vector<Gtk::Widget*> children;
  children.reserve(children_.size());
  for (TileView* t : tiles()) {
    children.push_back(t);
    if (t->button_) children.push_back(t->button_);
  }
  for (Gtk::Widget* c : children)
    if (children_.count(c)) callback(c->gobj(), data);
}

GType TileLayout::child_type_vfunc() const { return Gtk::Widget::get_type(); }

Gtk::SizeRequestMode TileLayout::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void TileLayout::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const int c = grid_ ? columns_ : 1;
  minimum = 2 * kSpace + (c - 1) * kSpace + c;
  natural = 2 * kSpace + (c - 1) * kSpace + c * (naturalTileWidth_ > 0 ? naturalTileWidth_ : grid_ ? 150 : 400);
}

void TileLayout::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int mw = 0, nw = 0;
  get_preferred_width_vfunc(mw, nw);
  minimum = natural = heightFor(nw);
}

void TileLayout::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = heightFor(width);
}

void TileLayout::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

int TileLayout::tileWidth(int width) const {
  const int inner = width - 2 * kSpace - (columns_ - 1) * kSpace;
  return std::max(1, inner / columns_);
}

int TileLayout::heightFor(int width) const {
  int shown = int(run_.size());
  for (TileView* t : tiles_)
    if (t->get_visible()) ++shown;
  if (grid_) {
    const int th = std::max(1, static_cast<int>(std::lround(tileWidth(width) / ratio_)));
    const int rows = (shown + columns_ - 1) / columns_;
    return kSpace + rows * th + std::max(0, rows - 1) * kSpace + bottomSpace_;
  }
  int h = kSpace + bottomSpace_ + int(run_.size()) * rowHeight_;
  const int inner = std::max(1, width - 2 * kSpace);
  for (TileView* t : tiles_)
    if (t->get_visible()) h += t->heightForWidth(inner);
  return h;
}

void TileLayout::on_size_allocate(Gtk::Allocation& a) {
  set_allocation(a);
  allocated_ = true;
  if (input_) gdk_window_move_resize(input_, a.get_x(), a.get_y(), a.get_width(), a.get_height());
  fillRun(a);
  for (const auto& [tile, index] : runIndex_) place(*run_[index], placeOf(index, a));
  std::size_t cell = run_.size();
  int y = a.get_y() + kSpace + int(run_.size()) * rowHeight_;
  const int inner = std::max(1, a.get_width() - 2 * kSpace);
  for (TileView* t : tiles_) {
    if (!t->get_visible()) continue;
    if (grid_) {
      place(*t, cellOf(cell++, a));
    } else {
      const int h = t->heightForWidth(inner);
      place(*t, Gtk::Allocation(a.get_x() + kSpace, y, inner, h));
      y += h;
    }
  }
}

bool TileLayout::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cr->get_clip_extents(x1, y1, x2, y2);
  const Gtk::Allocation mine = get_allocation();
  bool missing = false;
  for (TileView* t : tiles()) {
    if (!t->get_visible()) continue;
    const Gtk::Allocation ca = t->get_allocation();
    const double cx = ca.get_x() - mine.get_x(), cy = ca.get_y() - mine.get_y();
    // Only what the area being painted shows; the rest would be clipped
    // away after laying out its texts.
    if (cx >= x2 || cy >= y2 || cx + ca.get_width() <= x1 || cy + ca.get_height() <= y1) continue;
    propagate_draw(*t, cr);
    if (t->button_ && t->button_->get_child_visible())
      propagate_draw(*t->button_, cr);
    else if (t->wantsButton() && !t->button_)
      missing = true;
  }
  if (missing) wantButtons();
  return false;
}

bool TileLayout::on_focus(Gtk::DirectionType direction) {
  if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD)
    return Gtk::Container::on_focus(direction);
  // The order a reader of the page expects: a tile, then its button. An
  // item of the run is made when the focus reaches it, before it moves.
  const bool forward = direction == Gtk::DIR_TAB_FORWARD;
  const auto count = std::ptrdiff_t(itemCount());
  std::ptrdiff_t item = forward ? -1 : count;
  bool onButton = forward;  // so that the first step lands on a tile
  if (Gtk::Widget* current = get_focus_child()) {
    if (auto owner = buttonOwner_.find(current); owner != buttonOwner_.end()) {
      item = itemOf(owner->second);
      onButton = true;
    } else if (const std::ptrdiff_t at = itemOf(current); at >= 0) {
      item = at;
      onButton = false;
    }
  }
  for (;;) {
    if (forward) {
      if (!onButton && item >= 0) {
        onButton = true;
      } else {
        ++item;
        onButton = false;
      }
    } else if (onButton) {
      onButton = false;
    } else {
      --item;
      onButton = true;
    }
    if (item < 0 || item >= count) return false;
    TileView* tile = itemTile(std::size_t(item));
    if (!tile || !tile->get_visible() || !tile->is_sensitive()) continue;
    Gtk::Widget* w = tile;
    if (onButton) {
      if (!tile->wantsButton()) continue;
      if (!tile->button_) {
        makeButton(*tile);
        if (allocated_)
          placeButton(*tile);
        else
          queue_allocate();
      }
      w = tile->button_;
    }
    if (w && w->get_visible() && w->get_child_visible()) {
      w->grab_focus();
      return true;
    }
  }
}

void TileLayout::on_realize() {
  set_realized(true);
  Glib::RefPtr<Gdk::Window> parent = get_parent_window();
  set_window(parent);
  const Gtk::Allocation a = get_allocation();
  GdkWindowAttr attr{};
  attr.window_type = GDK_WINDOW_CHILD;
  attr.wclass = GDK_INPUT_ONLY;
  attr.x = a.get_x();
  attr.y = a.get_y();
  attr.width = a.get_width();
  attr.height = a.get_height();
  attr.event_mask = static_cast<gint>(get_events()) | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                    GDK_POINTER_MOTION_MASK | GDK_TOUCH_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK;
  input_ = gdk_window_new(parent->gobj(), &attr, GDK_WA_X | GDK_WA_Y);
  gtk_widget_register_window(GTK_WIDGET(gobj()), input_);
}

void TileLayout::on_unrealize() {
  if (input_) {
    gtk_widget_unregister_window(GTK_WIDGET(gobj()), input_);
    gdk_window_destroy(input_);
    input_ = nullptr;
  }
  Gtk::Container::on_unrealize();
}

void TileLayout::on_map() {
  // Below the buttons, whose windows are shown after it.
  if (input_) gdk_window_show(input_);
  Gtk::Container::on_map();
}

void TileLayout::on_unmap() {
  if (input_) gdk_window_hide(input_);
  Gtk::Container::on_unmap();
}

void TileLayout::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Container::on_hierarchy_changed(previousToplevel);
  // A tile that takes the focus from the keyboard scrolls into view, and
  // the run follows the view.
  for (Gtk::Widget* w = get_parent(); w; w = w->get_parent())
    if (auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(w)) {
      Glib::RefPtr<Gtk::Adjustment> vadj = scrolled->get_vadjustment();
      set_focus_vadjustment(vadj);
      if (vadj != vadj_) {
        scrolled_.disconnect();
        vadj_ = vadj;
        scrolled_ = vadj_->signal_value_changed().connect(sigc::mem_fun(*this, &TileLayout::onScrolled));
      }
      return;
    }
}

void TileLayout::onPressed(int, double x, double y) {
  pressed_ = tileAt(x, y);
  longPressed_ = false;
}

void TileLayout::onReleased(int, double x, double y) {
  TileView* t = std::exchange(pressed_, nullptr);
  if (!t || longPressed_ || tileAt(x, y) != t) return;
  const Gtk::Allocation a = t->get_allocation(), mine = get_allocation();
  if (!t->tapsAt(x + mine.get_x() - a.get_x(), y + mine.get_y() - a.get_y())) return;
  TileView::runAction(t->onTap, "tap");
}

void TileLayout::onLongPressed(double x, double y) {
  TileView* t = tileAt(x, y);
  if (!t || t != pressed_) return;
  longPressed_ = true;
  if (t->onLongPress) TileView::runAction(t->onLongPress, "long press");
}

}  // namespace sv
