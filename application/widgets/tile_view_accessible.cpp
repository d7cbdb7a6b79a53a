// What a screen reader sees of the tiles: the layout's accessible object
// with one child per item, made or not; the objects of a run's items,
// which outlive the tiles made for them; a tile's button as its tile's
// child; and a tile's role, texts, selection and action.
#include <gtk/gtk-a11y.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <utility>

#include "widgets/tile_view.hpp"
#include "widgets/tile_view_layout.hpp"
#include "widgets/tile_view_private.hpp"

namespace sv {

namespace {

GQuark slotQuark() {
  static const GQuark quark = g_quark_from_static_string("sonvera-tile-slot");
  return quark;
}

AtkObject* refAccessible(Gtk::Widget& widget) {
  return ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(widget.gobj())));
}

}  // namespace

namespace tiles {

SlotInfo* slotInfo(AtkObject* accessible) {
  return static_cast<SlotInfo*>(g_object_get_qdata(G_OBJECT(accessible), slotQuark()));
}

TileView* boundTile(AtkObject* accessible) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  return w ? dynamic_cast<TileView*>(Glib::wrap(w)) : nullptr;
}

}  // namespace tiles

using tiles::boundTile;
using tiles::SlotInfo;
using tiles::slotInfo;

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
  static TileView::Selection selectionOf(AtkObject* accessible) {
    if (TileView* t = boundTile(accessible)) return t->selection_;
    const SlotInfo* info = slotInfo(accessible);
    return info ? info->selection : TileView::Selection::notSelectable;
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

}  // namespace

// A tile's button is its tile's only accessible child.
GType tiles::tileButtonAccessibleType() {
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

Glib::RefPtr<Atk::Object> TileLayout::get_accessible_vfunc() {
  if (!accessible_) {
    accessible_ = ATK_OBJECT(g_object_new(layoutAccessibleType(), "widget", gobj(), nullptr));
    atk_object_initialize(accessible_, gobj());
    atk_object_set_role(accessible_, ATK_ROLE_PANEL);
  }
  return Glib::wrap(accessible_, true);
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
  const TileView::Selection selection = TileLayoutAccess::selectionOf(accessible);
  if (states && selection != TileView::Selection::notSelectable) atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
  if (states && selection == TileView::Selection::selected) atk_state_set_add_state(states, ATK_STATE_SELECTED);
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
  const Selection selection =
      selectable ? (selected ? Selection::selected : Selection::selectable) : Selection::notSelectable;
  if (selection == selection_) return;
  const bool wasSelected = selection_ == Selection::selected;
  selection_ = selection;
  if (AtkObject* acc = currentAccessible(); acc && wasSelected != (selection == Selection::selected))
    atk_object_notify_state_change(acc, ATK_STATE_SELECTED, selection == Selection::selected);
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

}  // namespace sv
