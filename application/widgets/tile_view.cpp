#include "widgets/tile_view.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <tuple>
#include <utility>
#include <unordered_set>

#include "platform/log.hpp"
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
  static auto* cache = new std::map<const GdkPixbuf*, std::pair<Glib::RefPtr<Gdk::Pixbuf>, Cairo::RefPtr<Cairo::Surface>>>();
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
      if (pb) surface = Cairo::RefPtr<Cairo::Surface>(
                  new Cairo::Surface(gdk_cairo_surface_create_from_pixbuf(pb->gobj(), 1, nullptr), true));
    }
  } catch (const Glib::Error& e) {
    devLog("Icon \"" + name + "\" could not be loaded: " + std::string(e.what()));
  }
  cache->emplace(std::move(key), surface);
  return surface;
}

// A button with no face of its own: the tile draws its icon beneath it.
class TileButton : public Gtk::Button {
 public:
  explicit TileButton(std::string name) : name_(std::move(name)) {
    set_relief(Gtk::RELIEF_NONE);
    get_style_context()->add_class("sv-tile-button");
    set_tooltip_text(name_);
  }
  // A new name keeps the button (and the keyboard focus on it).
  void rename(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    set_tooltip_text(name_);
    if (named_) get_accessible()->set_name(name_);
  }

 protected:
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override {
    auto acc = Gtk::Button::get_accessible_vfunc();
    if (acc && !named_) {
      acc->set_name(name_);
      named_ = true;
    }
    return acc;
  }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Only the focus ring: the icon is the tile's.
    if (has_visible_focus())
      get_style_context()->render_focus(cr, 1, 1, get_allocated_width() - 2, get_allocated_height() - 2);
    return false;
  }

 private:
  std::string name_;
  bool named_ = false;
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
  buttonsIdle_.disconnect();
  longPress_.reset();
  press_.reset();
  // Nothing may call back into this once it is gone.
  for (const auto& [button, tile] : buttonOwner_)
    g_object_weak_unref(G_OBJECT(button->gobj()), &TileLayout::buttonFinalized, this);
  for (TileView* t : tiles_) g_object_weak_unref(G_OBJECT(t->gobj()), &TileLayout::tileFinalized, this);
  watching_ = false;
  // Tiles (and their buttons) leave while this is still a container.
  auto tiles = tiles_;
  for (TileView* t : tiles) {
    remove(*t);
    delete t;
  }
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
}

TileView* TileLayout::tileAt(double x, double y) const {
  const Gtk::Allocation mine = get_allocation();
  x += mine.get_x();
  y += mine.get_y();
  for (TileView* t : tiles_) {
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
  children_.insert(tile);
  g_object_weak_ref(G_OBJECT(tile->gobj()), &TileLayout::tileFinalized, this);
  tile->set_parent(*this);
  if (tile->get_visible()) queue_resize();
}

void TileLayout::tileFinalized(gpointer self, GObject* object) {
  auto* layout = static_cast<TileLayout*>(self);
  auto& tiles = layout->tiles_;
  for (auto it = tiles.begin(); it != tiles.end(); ++it) {
    if ((*it)->gobj() != reinterpret_cast<GtkWidget*>(object)) continue;
    layout->children_.erase(*it);
    for (auto b = layout->buttonOwner_.begin(); b != layout->buttonOwner_.end();) {
      if (b->second == *it) {
        layout->children_.erase(b->first);
        b = layout->buttonOwner_.erase(b);
      } else {
        ++b;
      }
    }
    tiles.erase(it);
    return;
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
  tiles_.erase(std::find(tiles_.begin(), tiles_.end(), tile));
  if (watching_) g_object_weak_unref(G_OBJECT(tile->gobj()), &TileLayout::tileFinalized, this);
  dropButton(*tile);
  const bool visible = tile->get_visible();
  tile->unparent();
  if (visible) queue_resize();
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
  children.reserve(tiles_.size() * 2);
  for (TileView* t : tiles_) {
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
  int shown = 0;
  for (TileView* t : tiles_)
    if (t->get_visible()) ++shown;
  if (grid_) {
    const int th = std::max(1, static_cast<int>(std::lround(tileWidth(width) / ratio_)));
    const int rows = (shown + columns_ - 1) / columns_;
    return kSpace + rows * th + std::max(0, rows - 1) * kSpace + bottomSpace_;
  }
  int h = kSpace + bottomSpace_;
  const int inner = std::max(1, width - 2 * kSpace);
  for (TileView* t : tiles_)
    if (t->get_visible()) h += t->heightForWidth(inner);
  return h;
}

void TileLayout::on_size_allocate(Gtk::Allocation& a) {
  set_allocation(a);
  if (input_) gdk_window_move_resize(input_, a.get_x(), a.get_y(), a.get_width(), a.get_height());
  int i = 0;
  int y = a.get_y() + kSpace;
  const int tw = tileWidth(a.get_width());
  const int th = std::max(1, static_cast<int>(std::lround(tw / ratio_)));
  const int inner = std::max(1, a.get_width() - 2 * kSpace);
  for (TileView* t : tiles_) {
    if (!t->get_visible()) continue;
    int m = 0, n = 0;
    // GTK wants a request before an allocation; the tiles answer it cheaply.
    t->get_preferred_width(m, n);
    Gtk::Allocation child;
    if (grid_) {
      t->get_preferred_height_for_width(tw, m, n);
      const int row = i / columns_, col = i % columns_;
      child = Gtk::Allocation(a.get_x() + kSpace + col * (tw + kSpace), a.get_y() + kSpace + row * (th + kSpace), tw,
                              th);
    } else {
      t->get_preferred_height_for_width(inner, m, n);
      child = Gtk::Allocation(a.get_x() + kSpace, y, inner, n);
      y += n;
    }
    t->size_allocate(child);
    placeButton(*t);
    ++i;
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
  for (TileView* t : tiles_) {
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
  for (TileView* t : tiles_) {
    if (t->button_ || !t->wantsButton() || t->paintCount() == 0) continue;
    makeButton(*t);
    made = true;
  }
  if (made) queue_allocate();
}

void TileLayout::makeButton(TileView& tile) {
  TileView* t = &tile;
  t->button_ = Gtk::manage(new TileButton(t->buttonName_));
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
  // The order a reader of the page expects: a tile, then its button.
  std::vector<Gtk::Widget*> order;
  order.reserve(tiles_.size() * 2);
  for (TileView* t : tiles_) {
    if (!t->get_visible() || !t->is_sensitive()) continue;
    order.push_back(t);
    if (t->wantsButton()) order.push_back(nullptr);  // its button, made when reached
  }
  const bool forward = direction == Gtk::DIR_TAB_FORWARD;
  Gtk::Widget* current = get_focus_child();
  std::ptrdiff_t at = forward ? -1 : std::ptrdiff_t(order.size());
  if (current) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      Gtk::Widget* w = order[i] ? order[i] : static_cast<TileView*>(order[i - 1])->button_;
      if (w == current) {
        at = std::ptrdiff_t(i);
        break;
      }
    }
  }
  for (std::ptrdiff_t i = at + (forward ? 1 : -1); i >= 0 && i < std::ptrdiff_t(order.size());
       i += forward ? 1 : -1) {
    Gtk::Widget* w = order[std::size_t(i)];
    if (!w) {
      auto* owner = static_cast<TileView*>(order[std::size_t(i) - 1]);
      if (!owner->button_) {
        makeButton(*owner);
        queue_allocate();
      }
      w = owner->button_;
    }
    if (w && w->get_visible() && w->get_child_visible()) {
      w->grab_focus();
      return true;
    }
  }
  return false;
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
  // A tile that takes the focus from the keyboard scrolls into view.
  for (Gtk::Widget* w = get_parent(); w; w = w->get_parent())
    if (auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(w)) {
      set_focus_vadjustment(scrolled->get_vadjustment());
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
  if (accessible_) {
    gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible_), nullptr);
    g_object_unref(accessible_);
  }
}

namespace {

AtkStateSet* (*widgetRefStateSet)(AtkObject*) = nullptr;

// The widget's states, and the selection of a tile that has one.
AtkStateSet* tileRefStateSet(AtkObject* accessible) {
  AtkStateSet* states = widgetRefStateSet(accessible);
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  if (w && states) {
    const int selection = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "sv-tile-selection"));
    if (selection > 0) atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    if (selection > 1) atk_state_set_add_state(states, ATK_STATE_SELECTED);
  }
  return states;
}

GType tileAccessibleType() {
  static const GType type = [] {
    GTypeQuery query;
    g_type_query(GTK_TYPE_WIDGET_ACCESSIBLE, &query);
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.instance_size = static_cast<guint16>(query.instance_size);
    info.class_init = [](gpointer klass, gpointer) {
      auto* c = ATK_OBJECT_CLASS(klass);
      widgetRefStateSet = c->ref_state_set;
      c->ref_state_set = tileRefStateSet;
    };
    return g_type_register_static(GTK_TYPE_WIDGET_ACCESSIBLE, "SvTileAccessible", &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

void TileView::setSelectable(bool selectable, bool selected) {
  const int selection = selectable ? (selected ? 2 : 1) : 0;
  if (selection == selection_) return;
  const bool wasSelected = selection_ == 2;
  selection_ = selection;
  g_object_set_data(G_OBJECT(gobj()), "sv-tile-selection", GINT_TO_POINTER(selection));
  if (accessible_ && wasSelected != (selection == 2))
    atk_object_notify_state_change(accessible_, ATK_STATE_SELECTED, selection == 2);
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
  accessibleStale_ = true;
}

Glib::RefPtr<Atk::Object> TileView::get_accessible_vfunc() {
  if (!accessible_) {
    accessible_ = ATK_OBJECT(g_object_new(tileAccessibleType(), "widget", gobj(), nullptr));
    atk_object_initialize(accessible_, gobj());
  }
  auto acc = Glib::wrap(accessible_, true);
  if (acc && accessibleStale_) {
    acc->set_role(Atk::ROLE_PUSH_BUTTON);
    acc->set_name(name_);
    acc->set_description(description_);
    accessibleStale_ = false;
  }
  return acc;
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

void TileView::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = heightForWidth(150);
}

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
  if (has_visible_focus()) {
    // A ring of our own: the theme draws none for a plain widget. Dark
    // over light, so it shows on the pictures and the white add tiles.
    cr->set_line_width(3);
    setSource(cr, 0xFF13A6DC);
    roundedRect(cr, 2.5, 2.5, w - 5, h - 5, 10);
    cr->stroke();
    cr->set_line_width(1);
    setSource(cr, 0xFFFFFFFF);
    roundedRect(cr, 4.5, 4.5, w - 9, h - 9, 8);
    cr->stroke();
  }
  return false;
}

bool TileView::on_focus_in_event(GdkEventFocus* event) {
  queue_draw();
  return Gtk::Widget::on_focus_in_event(event);
}

bool TileView::on_focus_out_event(GdkEventFocus* event) {
  queue_draw();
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

Glib::RefPtr<Pango::Layout> TileView::layoutText(const std::string& text, double px, Pango::Weight weight,
                                                 int maxWidth, bool ellipsize, int maxLines) {
  auto layout = measureText(text, px, weight, maxWidth, ellipsize, maxLines);
  drawn_.push_back(layout->get_text());
  return layout;
}

Glib::RefPtr<Pango::Layout> TileView::layoutTurnedText(const Cairo::RefPtr<Cairo::Context>& cr,
                                                       const std::string& text, double px, Pango::Weight weight,
                                                       int maxWidth) {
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

void TileView::setUpText(const Glib::RefPtr<Pango::Layout>& layout, const std::string& text, double px,
                         Pango::Weight weight, int maxWidth, bool ellipsize, int maxLines) const {
  Pango::FontDescription fd = get_style_context()->get_font();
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
  setSource(cr, argb);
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
  if (id) drawAt(cr, id, x, top + nh, kTileGrey);
}

void TileView::drawOutlinedBox(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                               double radius) {
  roundedRect(cr, x, y, w, h, radius);
  setSource(cr, ui::kWhiteColor);
  cr->fill_preserve();
  setSource(cr, ui::kBrandColor);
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
  setSource(cr, kTileDivider);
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

void TileView::drawIcon(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& iconName,
                        const Gdk::Rectangle& box, int size, std::uint32_t argb) {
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

void TileView::setSource(const Cairo::RefPtr<Cairo::Context>& cr, std::uint32_t argb) {
  cr->set_source_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                      ((argb >> 24) & 0xFF) / 255.0);
}

void TileView::roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                           double r) {
  r = std::max(0.0, std::min(r, std::min(w, h) / 2));
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

int TileView::listSideSpace() const {
  auto* top = dynamic_cast<const Gtk::Window*>(get_toplevel());
  if (!top) return 50;
  const int w = top->get_allocated_width(), h = top->get_allocated_height();
  return w > h ? w / 5 : 50;
}

}  // namespace sv
