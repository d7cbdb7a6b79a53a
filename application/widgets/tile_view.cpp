#include "widgets/tile_view.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/fonts.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/theme.hpp"

namespace sv {

namespace {

// Pictures are rendered at one of a few sizes and scaled by cairo, so that
// resizing the window does not fill the image cache with one rendering per
// width.
int sizeBucket(double pixels) {
  static constexpr int kBuckets[] = {32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024};
  for (int b : kBuckets)
    if (pixels <= b) return b;
  return 1024;
}

// The cairo form of a cached pixbuf, made once: handing a pixbuf to cairo
// copies its pixels every time.
Cairo::RefPtr<Cairo::Surface> surfaceOf(const Glib::RefPtr<Gdk::Pixbuf>& pb) {
  static auto* cache =
      new std::map<const GdkPixbuf*, std::pair<Glib::RefPtr<Gdk::Pixbuf>, Cairo::RefPtr<Cairo::Surface>>>();
  if (!pb) return {};
  auto it = cache->find(pb->gobj());
  if (it != cache->end()) return it->second.second;
  cairo_surface_t* s = gdk_cairo_surface_create_from_pixbuf(pb->gobj(), 1, nullptr);
  auto surface = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(s, true));
  // The pixbuf is kept with it, so its address cannot be reused by another.
  cache->emplace(pb->gobj(), std::make_pair(pb, surface));
  return surface;
}

Cairo::RefPtr<Cairo::Surface> iconSurface(const std::string& name, int pixels, std::uint32_t argb) {
  using Key = std::tuple<std::string, int, std::uint32_t>;
  static auto* cache = new std::map<Key, Cairo::RefPtr<Cairo::Surface>>();
  Key key{name, pixels, argb};
  if (auto it = cache->find(key); it != cache->end()) return it->second;
  Cairo::RefPtr<Cairo::Surface> surface;
  try {
    auto info = Gtk::IconTheme::get_default()->lookup_icon(name, pixels, Gtk::ICON_LOOKUP_FORCE_SIZE);
    if (info) {
      bool symbolic = false;
      const Gdk::RGBA fg = ui::rgba(argb);
      auto pb = info.load_symbolic(fg, fg, fg, fg, symbolic);
      if (pb)
        surface = Cairo::RefPtr<Cairo::Surface>(
            new Cairo::Surface(gdk_cairo_surface_create_from_pixbuf(pb->gobj(), 1, nullptr), true));
    }
  } catch (const Glib::Error& e) {
    devLog("Icon \"" + name + "\" could not be loaded: " + std::string(e.what()));
  }
  cache->emplace(std::move(key), surface);
  return surface;
}

GType tileButtonAccessibleType();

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

std::string shortenText(const std::string& text, std::size_t limit, std::size_t keep) {
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
  const auto length = static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
  if (length <= limit) return text;
  const char* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(keep));
  return text.substr(0, static_cast<std::size_t>(end - text.c_str())) + "...";
}

// ---------------------------------------------------------------------------
// TileLayout

namespace {

// What an accessible object of the run knows of its item: the layout (none
// once the item is gone), the item's place, and what it answers while the
// item has no tile.
struct SlotInfo {
  TileLayout* layout = nullptr;
  std::size_t index = 0;
  bool stale = false;  // the item may show something else since
  bool button = false;
  int selection = 0;
};

GQuark slotQuark() {
  static const GQuark quark = g_quark_from_static_string("sonvera-tile-slot");
  return quark;
}

SlotInfo* slotInfo(AtkObject* accessible) {
  return static_cast<SlotInfo*>(g_object_get_qdata(G_OBJECT(accessible), slotQuark()));
}

TileView* boundTile(AtkObject* accessible) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  return w ? dynamic_cast<TileView*>(Glib::wrap(w)) : nullptr;
}

AtkObject* refAccessible(Gtk::Widget& widget) {
  return ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(widget.gobj())));
}

}  // namespace

// What the layout's accessible object and its tiles' ask of it: every item
// is an accessible child, in the Tab order, whether its tile is made yet or
// not; a tile's button is the tile's child.
struct TileLayoutAccess {
  static TileLayout* of(AtkObject* accessible) {
    GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    return w ? dynamic_cast<TileLayout*>(Glib::wrap(w)) : nullptr;
  }
  static gint nChildren(AtkObject* accessible) {
    TileLayout* l = of(accessible);
    return l ? gint(l->itemCount()) : 0;
  }
  static AtkObject* refChild(AtkObject* accessible, gint index) {
    TileLayout* l = of(accessible);
    if (!l || index < 0 || std::size_t(index) >= l->itemCount()) return nullptr;
    const auto item = std::size_t(index);
    if (item >= l->run_.size()) return refAccessible(*l->tiles_[item - l->run_.size()]);
    if (TileView* t = l->run_[item]) return refAccessible(*t);
    // An item let go answers from what it knew while nothing changed.
    if (auto s = l->slots_.find(item); s != l->slots_.end() && !slotInfo(s->second)->stale)
      return ATK_OBJECT(g_object_ref(s->second));
    TileView* made = l->runTile(item);
    return made ? refAccessible(*made) : nullptr;
  }
  // The tile an accessible object stands for, made again for its item when
  // it had been let go.
  static TileView* liveTile(AtkObject* accessible) {
    if (TileView* t = boundTile(accessible)) return t;
    const SlotInfo* info = slotInfo(accessible);
    return info && info->layout ? info->layout->runTile(info->index) : nullptr;
  }
  static gint indexOf(AtkObject* accessible) {
    if (const SlotInfo* info = slotInfo(accessible)) return info->layout ? gint(info->index) : -1;
    TileView* tile = boundTile(accessible);
    TileLayout* l = tile ? tile->layout() : nullptr;
    return l ? gint(l->itemOf(tile)) : -2;  // -2: not a tile of a layout
  }
  static AtkObject* parentOf(AtkObject* accessible) {
    const SlotInfo* info = slotInfo(accessible);
    if (!info) return nullptr;
    return info->layout ? gtk_widget_get_accessible(info->layout->Gtk::Widget::gobj()) : nullptr;
  }
  static bool hasButton(AtkObject* accessible) {
    if (TileView* t = boundTile(accessible)) return t->wantsButton();
    const SlotInfo* info = slotInfo(accessible);
    return info && info->layout && info->button;
  }
  // The tile's button, made when it was not.
  static AtkObject* refButton(AtkObject* accessible) {
    TileView* tile = liveTile(accessible);
    TileLayout* l = tile ? tile->layout() : nullptr;
    if (!l || !tile->wantsButton()) return nullptr;
    if (!tile->button_) {
      l->makeButton(*tile);
      if (l->allocated_)
        l->placeButton(*tile);
      else
        l->queue_allocate();
    }
    return refAccessible(*tile->button_);
  }
  // The accessible object of the tile a button belongs to.
  static AtkObject* buttonParent(AtkObject* accessible) {
    GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    GtkWidget* parent = w ? gtk_widget_get_parent(w) : nullptr;
    auto* l = parent ? dynamic_cast<TileLayout*>(Glib::wrap(parent)) : nullptr;
    if (!l) return nullptr;
    auto owner = l->buttonOwner_.find(Glib::wrap(w));
    return owner == l->buttonOwner_.end() ? nullptr : gtk_widget_get_accessible(owner->second->Gtk::Widget::gobj());
  }
  static int selectionOf(AtkObject* accessible) {
    if (TileView* t = boundTile(accessible)) return t->selection_;
    const SlotInfo* info = slotInfo(accessible);
    return info ? info->selection : 0;
  }
};

namespace {

// An accessible type of ours under `parent`, sized as GTK sizes it (not
// every accessible struct of GTK is public), its class set up by
// `classInit`.
GType accessibleSubtype(GType parent, const char* name, GClassInitFunc classInit) {
  GTypeQuery query;
  g_type_query(parent, &query);
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(query.class_size);
  info.instance_size = static_cast<guint16>(query.instance_size);
  info.class_init = classInit;
  return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

GType layoutAccessibleType() {
  static const GType type =
      accessibleSubtype(GTK_TYPE_WIDGET_ACCESSIBLE, "SvTileLayoutAccessible", [](gpointer klass, gpointer) {
        auto* c = ATK_OBJECT_CLASS(klass);
        c->get_n_children = &TileLayoutAccess::nChildren;
        c->ref_child = &TileLayoutAccess::refChild;
      });
  return type;
}

AtkObject* (*buttonGetParent)(AtkObject*) = nullptr;
gint (*buttonIndexInParent)(AtkObject*) = nullptr;

// A tile's button is its tile's only accessible child.
GType tileButtonAccessibleType() {
  static const GType type =
      accessibleSubtype(GTK_TYPE_BUTTON_ACCESSIBLE, "SvTileButtonAccessible", [](gpointer klass, gpointer) {
        auto* c = ATK_OBJECT_CLASS(klass);
        buttonGetParent = c->get_parent;
        c->get_parent = [](AtkObject* accessible) -> AtkObject* {
          AtkObject* tile = TileLayoutAccess::buttonParent(accessible);
          return tile ? tile : buttonGetParent(accessible);
        };
        buttonIndexInParent = c->get_index_in_parent;
        c->get_index_in_parent = [](AtkObject* accessible) -> gint {
          return TileLayoutAccess::buttonParent(accessible) ? 0 : buttonIndexInParent(accessible);
        };
      });
  return type;
}

}  // namespace

Glib::RefPtr<Atk::Object> TileLayout::get_accessible_vfunc() {
  if (!accessible_) {
    accessible_ = ATK_OBJECT(g_object_new(layoutAccessibleType(), "widget", gobj(), nullptr));
    atk_object_initialize(accessible_, gobj());
    atk_object_set_role(accessible_, ATK_ROLE_PANEL);
  }
  return Glib::wrap(accessible_, true);
}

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

void TileLayout::dropButton(TileView& tile) {
  Gtk::Button* b = tile.button_;
  if (!b) return;
  // Through the container, as the tiles leave: the button's own branch of
  // on_remove forgets it, and a managed widget taken out lives on until
  // deleted.
  remove(*b);
  delete b;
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
  natural = 2 * kSpace + (c - 1) * kSpace + c * (grid_ ? 150 : 400);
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

// ---------------------------------------------------------------------------
// TileView

TileView::TileView() {
  set_has_window(false);
  set_can_focus(true);
  set_redraw_on_allocate(false);
  // Shift+F10 and the Menu key.
  g_signal_connect(gobj(), "popup-menu", G_CALLBACK(+[](GtkWidget*, gpointer self) -> gboolean {
                     auto* tile = static_cast<TileView*>(self);
                     if (!tile->onMenuKey) return FALSE;
                     runAction(tile->onMenuKey, "menu key");
                     return TRUE;
                   }),
                   this);
}

TileView::~TileView() {
  // The item's object stays with the layout; it only forgets this tile.
  if (slot_) gtk_accessible_set_widget(GTK_ACCESSIBLE(slot_), nullptr);
  if (accessible_) {
    gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible_), nullptr);
    g_object_unref(accessible_);
  }
}

namespace {

AtkStateSet* (*widgetRefStateSet)(AtkObject*) = nullptr;
gint (*widgetIndexInParent)(AtkObject*) = nullptr;
AtkObject* (*widgetGetParent)(AtkObject*) = nullptr;
const gchar* (*widgetGetName)(AtkObject*) = nullptr;
const gchar* (*widgetGetDescription)(AtkObject*) = nullptr;
void (*accessibleWidgetSet)(GtkAccessible*) = nullptr;
void (*accessibleWidgetUnset)(GtkAccessible*) = nullptr;

// An object of an item let go whose item may show something else now
// reads its texts from a tile made for it again.
void refreshSlot(AtkObject* accessible) {
  const SlotInfo* info = slotInfo(accessible);
  if (info && info->stale && info->layout && !boundTile(accessible)) TileLayoutAccess::liveTile(accessible);
}

const gchar* tileGetName(AtkObject* accessible) {
  refreshSlot(accessible);
  return widgetGetName(accessible);
}

const gchar* tileGetDescription(AtkObject* accessible) {
  refreshSlot(accessible);
  return widgetGetDescription(accessible);
}

// Among the layout's children as its accessible object counts them.
gint tileIndexInParent(AtkObject* accessible) {
  const gint index = TileLayoutAccess::indexOf(accessible);
  return index == -2 ? widgetIndexInParent(accessible) : index;
}

AtkObject* tileGetParent(AtkObject* accessible) {
  if (slotInfo(accessible)) return TileLayoutAccess::parentOf(accessible);
  return widgetGetParent(accessible);
}

// The widget's states, and the selection of a tile that has one. An item
// whose tile was let go is still there, only out of sight.
AtkStateSet* tileRefStateSet(AtkObject* accessible) {
  AtkStateSet* states = nullptr;
  const SlotInfo* info = slotInfo(accessible);
  if (!boundTile(accessible) && info && info->layout) {
    states = atk_state_set_new();
    for (AtkStateType s : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE, ATK_STATE_VISIBLE})
      atk_state_set_add_state(states, s);
  } else {
    states = widgetRefStateSet(accessible);
  }
  const int selection = TileLayoutAccess::selectionOf(accessible);
  if (states && selection > 0) atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
  if (states && selection > 1) atk_state_set_add_state(states, ATK_STATE_SELECTED);
  return states;
}

gint tileNChildren(AtkObject* accessible) { return TileLayoutAccess::hasButton(accessible) ? 1 : 0; }

AtkObject* tileRefChild(AtkObject* accessible, gint index) {
  return index == 0 ? TileLayoutAccess::refButton(accessible) : nullptr;
}

// Binding an item's object to another tile, or letting its tile go, is no
// news for a screen reader: the object goes defunct only with its item.
void tileWidgetSet(GtkAccessible* accessible) {
  const SlotInfo* info = slotInfo(ATK_OBJECT(accessible));
  if (!info || !info->layout) accessibleWidgetSet(accessible);
}

void tileWidgetUnset(GtkAccessible* accessible) {
  const SlotInfo* info = slotInfo(ATK_OBJECT(accessible));
  if (!info || !info->layout) accessibleWidgetUnset(accessible);
}

// A tile does what a click does. Later, as GTK's buttons do: what the tap
// opens may replace the tile before the screen reader has its answer.
gboolean tileDoAction(AtkAction* action, gint index) {
  TileView* tile = index == 0 ? TileLayoutAccess::liveTile(ATK_OBJECT(action)) : nullptr;
  if (!tile || !tile->onTap || !tile->is_sensitive()) return FALSE;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer accessible) -> gboolean {
        if (TileView* t = TileLayoutAccess::liveTile(ATK_OBJECT(accessible)); t && t->is_sensitive())
          TileView::runAction(t->onTap, "action");
        return G_SOURCE_REMOVE;
      },
      g_object_ref(action), g_object_unref);
  return TRUE;
}

void tileActionInit(gpointer iface, gpointer) {
  auto* a = static_cast<AtkActionIface*>(iface);
  a->do_action = tileDoAction;
  a->get_n_actions = [](AtkAction*) -> gint { return 1; };
  a->get_name = [](AtkAction*, gint index) -> const gchar* { return index == 0 ? "click" : nullptr; };
}

GType tileAccessibleType() {
  static const GType type = [] {
    const GType t = accessibleSubtype(GTK_TYPE_WIDGET_ACCESSIBLE, "SvTileAccessible", [](gpointer klass, gpointer) {
      auto* c = ATK_OBJECT_CLASS(klass);
      widgetRefStateSet = c->ref_state_set;
      c->ref_state_set = tileRefStateSet;
      widgetIndexInParent = c->get_index_in_parent;
      c->get_index_in_parent = tileIndexInParent;
      widgetGetParent = c->get_parent;
      c->get_parent = tileGetParent;
      widgetGetName = c->get_name;
      c->get_name = tileGetName;
      widgetGetDescription = c->get_description;
      c->get_description = tileGetDescription;
      c->get_n_children = tileNChildren;
      c->ref_child = tileRefChild;
      auto* g = GTK_ACCESSIBLE_CLASS(klass);
      accessibleWidgetSet = g->widget_set;
      g->widget_set = tileWidgetSet;
      accessibleWidgetUnset = g->widget_unset;
      g->widget_unset = tileWidgetUnset;
    });
    const GInterfaceInfo action{tileActionInit, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
    return t;
  }();
  return type;
}

}  // namespace

AtkObject* TileLayout::bindSlot(TileView& tile, std::size_t index) {
  AtkObject*& slot = slots_[index];
  if (!slot) {
    slot = ATK_OBJECT(g_object_new(tileAccessibleType(), "widget", tile.gobj(), nullptr));
    atk_object_initialize(slot, tile.gobj());
    g_object_set_qdata_full(G_OBJECT(slot), slotQuark(), new SlotInfo{this, index},
                            [](gpointer info) { delete static_cast<SlotInfo*>(info); });
    tile.tellsFocus_ = false;
  } else {
    SlotInfo* info = slotInfo(slot);
    info->stale = false;
    gtk_accessible_set_widget(GTK_ACCESSIBLE(slot), GTK_WIDGET(tile.gobj()));
    tile.tellsFocus_ = true;
  }
  tile.slot_ = slot;
  tile.accessibleStale_ = true;
  return slot;
}

void TileLayout::detachSlot(TileView& tile) {
  AtkObject* slot = std::exchange(tile.slot_, nullptr);
  if (!slot) return;
  SlotInfo* info = slotInfo(slot);
  info->button = tile.wantsButton();
  info->selection = tile.selection_;
  gtk_accessible_set_widget(GTK_ACCESSIBLE(slot), nullptr);
}

void TileLayout::retireSlot(AtkObject* slot) {
  if (TileView* tile = boundTile(slot)) {
    tile->slot_ = nullptr;
    gtk_accessible_set_widget(GTK_ACCESSIBLE(slot), nullptr);
  }
  slotInfo(slot)->layout = nullptr;
  atk_object_notify_state_change(slot, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(slot);
}

TileLayout::Published TileLayout::published() const {
  Published out;
  if (!accessible_) return out;
  out.reserve(slots_.size() + tiles_.size());
  for (const auto& [index, slot] : slots_) out.emplace_back(index, ATK_OBJECT(g_object_ref(slot)));
  for (std::size_t j = 0; j < tiles_.size(); ++j)
    if (tiles_[j]->accessible_) out.emplace_back(run_.size() + j, ATK_OBJECT(g_object_ref(tiles_[j]->accessible_)));
  std::sort(out.begin(), out.end());
  return out;
}

void TileLayout::announceChanges(Published before, std::size_t countBefore) {
  Published after = published();
  if (accessible_) {
    const auto held = [](const Published& in, const std::pair<std::size_t, AtkObject*>& child) {
      return std::binary_search(in.begin(), in.end(), child);
    };
    Published removed, added;
    for (const auto& child : before)
      if (!held(after, child)) removed.push_back(child);
    for (const auto& child : after)
      if (!held(before, child)) added.push_back(child);
    // The objects that left, from the end, so that each index still means
    // what it did; then items without an object come or go at the end, so
    // that the count comes out right once the new objects are in.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
      g_signal_emit_by_name(accessible_, "children-changed::remove", guint(it->first), it->second);
    const std::size_t between = countBefore - removed.size(), target = itemCount() - added.size();
    for (std::size_t i = between; i-- > target;)
      g_signal_emit_by_name(accessible_, "children-changed::remove", guint(i), nullptr);
    for (std::size_t i = between; i < target; ++i)
      g_signal_emit_by_name(accessible_, "children-changed::add", guint(i), nullptr);
    for (const auto& [index, object] : added)
      g_signal_emit_by_name(accessible_, "children-changed::add", guint(index), object);
  }
  for (auto& [index, object] : before) g_object_unref(object);
  for (auto& [index, object] : after) g_object_unref(object);
}

void TileView::setSelectable(bool selectable, bool selected) {
  const int selection = selectable ? (selected ? 2 : 1) : 0;
  if (selection == selection_) return;
  const bool wasSelected = selection_ == 2;
  selection_ = selection;
  if (AtkObject* acc = currentAccessible(); acc && wasSelected != (selection == 2))
    atk_object_notify_state_change(acc, ATK_STATE_SELECTED, selection == 2);
}

TileLayout* TileView::layout() const { return dynamic_cast<TileLayout*>(const_cast<TileView*>(this)->get_parent()); }

void TileView::runAction(const std::function<void()>& action, const char* what) {
  if (!action) return;
  try {
    action();
  } catch (const std::exception& e) {
    devLog(std::string("Error in tile ") + what + ": " + e.what());
  } catch (...) {
    devLog(std::string("Error in tile ") + what + ": unknown error");
  }
}

void TileView::setAccessibleText(const std::string& name, const std::string& description) {
  if (name == name_ && description == description_) return;
  name_ = name;
  description_ = description;
  // A screen reader that holds the object hears of the change.
  if (AtkObject* acc = currentAccessible())
    applyAccessibleText(acc);
  else
    accessibleStale_ = true;
}

void TileView::applyAccessibleText(AtkObject* accessible) {
  atk_object_set_role(accessible, ATK_ROLE_PUSH_BUTTON);
  atk_object_set_name(accessible, name_.c_str());
  atk_object_set_description(accessible, description_.c_str());
  accessibleStale_ = false;
}

Glib::RefPtr<Atk::Object> TileView::get_accessible_vfunc() {
  AtkObject* acc = slot_;
  if (!acc) {
    if (TileLayout* l = layout(); l && l->runIndex_.count(this)) {
      acc = l->bindSlot(*this, l->runIndex_.at(this));
    } else {
      if (!accessible_) {
        accessible_ = ATK_OBJECT(g_object_new(tileAccessibleType(), "widget", gobj(), nullptr));
        atk_object_initialize(accessible_, gobj());
        accessibleStale_ = true;
      }
      acc = accessible_;
    }
  }
  if (accessibleStale_) applyAccessibleText(acc);
  return Glib::wrap(acc, true);
}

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

Gtk::SizeRequestMode TileView::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void TileView::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = 150;
}

void TileView::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = heightForWidth(150); }

void TileView::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = heightForWidth(width);
}

void TileView::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

bool TileView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  ++paints_;
  drawn_.clear();
  const int w = get_allocated_width(), h = get_allocated_height();
  cr->save();
  try {
    paint(cr, w, h);
  } catch (const std::exception& e) {
    devLog(std::string("Error drawing a tile: ") + e.what());
  }
  cr->restore();
  // The theme draws no ring for a plain widget: the mark of the style
  // sheet, drawn within the tile.
  if (has_visible_focus()) ui::drawFocusMark(cr, 1, 1, w - 2, h - 2, 11);
  return false;
}

bool TileView::on_focus_in_event(GdkEventFocus* event) {
  queue_draw();
  if (slot_ && tellsFocus_) atk_object_notify_state_change(slot_, ATK_STATE_FOCUSED, TRUE);
  return Gtk::Widget::on_focus_in_event(event);
}

bool TileView::on_focus_out_event(GdkEventFocus* event) {
  queue_draw();
  if (slot_ && tellsFocus_) atk_object_notify_state_change(slot_, ATK_STATE_FOCUSED, FALSE);
  return Gtk::Widget::on_focus_out_event(event);
}

bool TileView::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      runAction(onTap, "tap");
      return true;
    default:
      return Gtk::Widget::on_key_press_event(event);
  }
}

Glib::RefPtr<Pango::Layout> TileView::layoutText(const std::string& text, double px, Pango::Weight weight, int maxWidth,
                                                 bool ellipsize, int maxLines) {
  auto layout = measureText(text, px, weight, maxWidth, ellipsize, maxLines);
  drawn_.push_back(layout->get_text());
  return layout;
}

Glib::RefPtr<Pango::Layout> TileView::layoutTurnedText(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                                                       double px, Pango::Weight weight, int maxWidth) {
  auto layout = ui::rotatedLayout(*this, cr);
  setUpText(layout, text, px, weight, maxWidth, true, 1);
  drawn_.push_back(layout->get_text());
  return layout;
}

Glib::RefPtr<Pango::Layout> TileView::measureText(const std::string& text, double px, Pango::Weight weight,
                                                  int maxWidth, bool ellipsize, int maxLines) const {
  auto layout = const_cast<TileView*>(this)->create_pango_layout("");
  setUpText(layout, text, px, weight, maxWidth, ellipsize, maxLines);
  return layout;
}

const Pango::FontDescription& TileView::baseFont() const {
  if (!font_) font_ = get_style_context()->get_font();
  return *font_;
}

void TileView::on_style_updated() {
  font_.reset();
  Gtk::Widget::on_style_updated();
}

void TileView::setUpText(const Glib::RefPtr<Pango::Layout>& layout, const std::string& text, double px,
                         Pango::Weight weight, int maxWidth, bool ellipsize, int maxLines) const {
  Pango::FontDescription fd = baseFont();
  fd.set_absolute_size(std::max(1.0, px) * PANGO_SCALE);
  fd.set_weight(weight);
  layout->set_font_description(fd);
  layout->set_text(text);
  layout->set_width(std::max(1, maxWidth) * PANGO_SCALE);
  layout->set_alignment(Pango::ALIGN_CENTER);
  if (ellipsize && maxLines <= 1) {
    layout->set_single_paragraph_mode(true);
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
  } else {
    layout->set_wrap(Pango::WRAP_WORD_CHAR);
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
    layout->set_height(-std::max(1, maxLines));
  }
}

void TileView::drawCentred(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout,
                           double cx, double y, std::uint32_t argb) {
  drawAt(cr, layout, cx - layout->get_width() / PANGO_SCALE / 2.0, y, argb);
}

void TileView::drawAt(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout, double x,
                      double y, std::uint32_t argb) {
  cr->save();
  ui::setSourceColour(cr, argb);
  cr->move_to(x, y);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

void TileView::drawListRowTexts(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& title,
                                const std::string& idLine, int x, int width, std::uint32_t titleColor) {
  auto name = layoutText(title, 18, Pango::WEIGHT_SEMIBOLD, width);
  name->set_alignment(Pango::ALIGN_LEFT);
  int nw = 0, nh = 0;
  name->get_pixel_size(nw, nh);
  Glib::RefPtr<Pango::Layout> id;
  int iw = 0, ih = 0;
  if (!idLine.empty()) {
    id = layoutText(idLine, 9, Pango::WEIGHT_NORMAL, width);
    id->set_alignment(Pango::ALIGN_LEFT);
    id->get_pixel_size(iw, ih);
  }
  const double top = kListRowPad + (kListRowBox - nh - ih) / 2.0;
  drawAt(cr, name, x, top, titleColor);
  if (id) drawAt(cr, id, x, top + nh, ui::palette::kGrey500);
}

void TileView::drawOutlinedBox(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                               double radius) {
  roundedRect(cr, x, y, w, h, radius);
  ui::setSourceColour(cr, ui::palette::kWhite);
  cr->fill_preserve();
  ui::setSourceColour(cr, ui::palette::kBrand);
  cr->set_line_width(2);
  cr->stroke();
}

TileView::ListAddBox TileView::drawListAddBox(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  const int side = std::min(listSideSpace(), std::max(0, (width - 150) / 2));
  const ListAddBox box{side, static_cast<double>(width - 2 * side), static_cast<double>(height - 8)};
  drawOutlinedBox(cr, side + 1, 1, box.width - 2, box.height - 2, 10);
  return box;
}

void TileView::drawListRowDivider(const Cairo::RefPtr<Cairo::Context>& cr, int side, int width, int height) {
  ui::setSourceColour(cr, ui::palette::kGrey300);
  cr->rectangle(side, height - 1, std::max(0, width - 2 * side), 1);
  cr->fill();
}

void TileView::drawPicture(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& asset, double x, double y,
                           double w, double h, bool cover, std::optional<std::uint32_t> tint) {
  if (w <= 0 || h <= 0) return;
  const int sf = std::max(1, get_scale_factor());
  const int size = sizeBucket(std::max(w, h) * sf);
  Glib::RefPtr<Gdk::Pixbuf> pb;
  try {
    pb = ui::loadAssetPixbuf(asset, size, size, tint);
  } catch (const std::exception& e) {
    static auto* reported = new std::unordered_set<std::string>();
    if (reported->insert(asset).second) devLog(e.what());
    return;
  }
  auto surface = surfaceOf(pb);
  if (!surface) return;
  const double pw = pb->get_width(), ph = pb->get_height();
  const double s = cover ? std::max(w / pw, h / ph) : std::min(w / pw, h / ph);
  cr->save();
  cr->rectangle(x, y, w, h);
  cr->clip();
  cr->translate(x + (w - pw * s) / 2, y + (h - ph * s) / 2);
  cr->scale(s, s);
  cr->set_source(surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
  cr->paint();
  cr->restore();
}

void TileView::drawIcon(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& iconName, const Gdk::Rectangle& box,
                        int size, std::uint32_t argb) {
  if (size <= 0) return;
  const int sf = std::max(1, get_scale_factor());
  auto surface = iconSurface(iconName, size * sf, argb);
  if (!surface) return;
  cr->save();
  cr->translate(box.get_x() + (box.get_width() - size) / 2.0, box.get_y() + (box.get_height() - size) / 2.0);
  cr->scale(1.0 / sf, 1.0 / sf);
  cr->set_source(surface, 0, 0);
  cr->paint();
  cr->restore();
}

void TileView::roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  ui::roundedRectPath(cr, x, y, w, h, r);
}

int TileView::listSideSpace() const {
  auto* top = dynamic_cast<const Gtk::Window*>(get_toplevel());
  if (!top) return 50;
  const int w = top->get_allocated_width(), h = top->get_allocated_height();
  return w > h ? w / 5 : 50;
}

}  // namespace sv
