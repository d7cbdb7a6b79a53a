#include "platform/ui/focus.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/ui/accessible_geometry.hpp"

namespace sv::ui {
namespace {

constexpr const char* kFocusKey = "sv-focus-key";
constexpr const char* kFollowing = "sv-follows-focus";
constexpr const char* kScrollPending = "sv-scroll-pending";

bool isInside(GtkWidget* w, GtkWidget* root) {
  for (; w; w = gtk_widget_get_parent(w))
    if (w == root) return true;
  return false;
}

// What a control is to a user: its kind, its role and its accessible name.
std::string identityOf(GtkWidget* w) {
  AtkObject* acc = gtk_widget_get_accessible(w);
  const char* name = acc ? atk_object_get_name(acc) : nullptr;
  return std::string(G_OBJECT_TYPE_NAME(w)) + '|' + std::to_string(acc ? int(atk_object_get_role(acc)) : 0) + '|' +
         (name ? name : "");
}

struct Collected {
  std::vector<Gtk::Widget*> out;
  bool insensitiveToo = false;
};

void collect(GtkWidget* w, Collected& c) {
  if (!gtk_widget_get_visible(w) || !gtk_widget_get_child_visible(w)) return;
  if (gtk_widget_get_can_focus(w) && (c.insensitiveToo || gtk_widget_is_sensitive(w))) c.out.push_back(Glib::wrap(w));
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(
        GTK_CONTAINER(w), [](GtkWidget* child, gpointer data) { collect(child, *static_cast<Collected*>(data)); }, &c);
}

// The control of that key, or else of that identity (the `ordinal`th of
// its kind, the last when fewer remain), among `all`.
Gtk::Widget* counterpart(const std::vector<Gtk::Widget*>& all, const std::string& key, GType type,
                         const std::string& identity, int ordinal) {
  Gtk::Widget* target = nullptr;
  if (!key.empty()) {
    for (Gtk::Widget* w : all)
      if (focusKey(*w) == key) return w;
    return nullptr;
  }
  int seen = 0;
  for (Gtk::Widget* w : all) {
    if (G_OBJECT_TYPE(w->gobj()) != type || identityOf(w->gobj()) != identity) continue;
    target = w;
    if (seen++ == ordinal) break;
  }
  return target;
}

// Clamps each scrolled area around `w` to show it, innermost first.
void clampAncestors(GtkWidget* w) {
  const int height = gtk_widget_get_allocated_height(w), width = gtk_widget_get_allocated_width(w);
  for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p)) {
    if (!GTK_IS_SCROLLED_WINDOW(p)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(p));
    // Only areas whose content is a plain widget in a viewport count in the
    // content's own coordinates; text and tree views scroll themselves.
    if (!GTK_IS_VIEWPORT(child)) continue;
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(child));
    if (!content || content == w) continue;
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(w, content, 0, 0, &x, &y)) continue;
    if (GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(p)))
      gtk_adjustment_clamp_page(v, y, y + height);
    if (GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(p)))
      if (gtk_adjustment_get_upper(h) - gtk_adjustment_get_lower(h) > gtk_adjustment_get_page_size(h))
        gtk_adjustment_clamp_page(h, x, x + width);
  }
}

}  // namespace

void setFocusKey(Gtk::Widget& w, const std::string& key) {
  g_object_set_data_full(G_OBJECT(w.gobj()), kFocusKey, g_strdup(key.c_str()), g_free);
}

std::string focusKey(Gtk::Widget& w) {
  const auto* key = static_cast<const char*>(g_object_get_data(G_OBJECT(w.gobj()), kFocusKey));
  return key ? key : "";
}

std::vector<Gtk::Widget*> focusableWidgets(Gtk::Widget& root) {
  Collected c;
  collect(root.gobj(), c);
  return std::move(c.out);
}

FocusMemo::FocusMemo(Gtk::Widget& inside) : root_(&inside) {
  window_ = dynamic_cast<Gtk::Window*>(inside.get_toplevel());
  if (!window_ || !window_->get_is_toplevel()) {
    window_ = nullptr;
    return;
  }
  Gtk::Widget* f = window_->get_focus();
  if (!f || !isInside(f->gobj(), inside.gobj())) return;
  widget_ = GTK_WIDGET(g_object_ref(f->gobj()));
  if (GTK_IS_EDITABLE(widget_)) {
    position_ = gtk_editable_get_position(GTK_EDITABLE(widget_));
    gtk_editable_get_selection_bounds(GTK_EDITABLE(widget_), &selStart_, &selEnd_);
  }
  key_ = focusKey(*f);
  identity_ = identityOf(widget_);
  const std::vector<Gtk::Widget*> all = focusableWidgets(inside);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]->gobj() == widget_) {
      index_ = int(i);
      break;
    }
    if (key_.empty() && G_OBJECT_TYPE(all[i]->gobj()) == G_OBJECT_TYPE(widget_) &&
        identityOf(all[i]->gobj()) == identity_)
      ++ordinal_;
  }
}

FocusMemo::~FocusMemo() {
  if (widget_) g_object_unref(widget_);
}

bool FocusMemo::restore(bool overrule) {
  busy_ = false;
  if (!widget_ || !window_) return false;
  auto* top = dynamic_cast<Gtk::Window*>(root_->get_toplevel());
  if (top != window_ || !top->get_is_toplevel()) return false;
  // Something chose the focus on purpose (a field that shows an error).
  if (top->get_focus() && !overrule) return false;
  if (!gtk_widget_in_destruction(widget_) && isInside(widget_, root_->gobj()) && gtk_widget_is_visible(widget_) &&
      gtk_widget_is_sensitive(widget_)) {
    gtk_widget_grab_focus(widget_);
    if (GTK_IS_EDITABLE(widget_) && position_ >= 0) {
      if (selStart_ != selEnd_)
        gtk_editable_select_region(GTK_EDITABLE(widget_), selStart_, selEnd_);
      else
        gtk_editable_set_position(GTK_EDITABLE(widget_), position_);
    }
    return true;
  }
  const std::vector<Gtk::Widget*> all = focusableWidgets(*root_);
  if (Gtk::Widget* target = counterpart(all, key_, G_OBJECT_TYPE(widget_), identity_, ordinal_)) {
    target->grab_focus();
    return true;
  }
  // The control is there but cannot take the focus for now (busy while its
  // action runs); its successor stands in.
  Collected every{{}, true};
  collect(root_->gobj(), every);
  busy_ = counterpart(every.out, key_, G_OBJECT_TYPE(widget_), identity_, ordinal_) != nullptr;
  if (overrule) return false;
  // Its successor: whatever now stands at its place in the Tab order.
  if (!all.empty() && index_ >= 0) all[std::min<std::size_t>(std::size_t(index_), all.size() - 1)]->grab_focus();
  return false;
}

void scrollIntoView(Gtk::Widget& w) {
  GtkWidget* widget = w.gobj();
  if (gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_height(widget) > 1) clampAncestors(widget);
  // Not laid out yet (a tree that a rebuild has just made), or moved by the
  // layout that the focus change itself brings about: once more after its
  // next allocation, while it keeps the focus. One such wait per widget.
  if (g_object_get_data(G_OBJECT(widget), kScrollPending)) return;
  g_object_set_data(G_OBJECT(widget), kScrollPending, GINT_TO_POINTER(1));
  auto once = std::make_shared<sigc::connection>();
  *once = w.signal_size_allocate().connect([widget, once](Gtk::Allocation&) {
    once->disconnect();
    g_object_set_data(G_OBJECT(widget), kScrollPending, nullptr);
    g_object_ref(widget);
    // After the allocation, so the areas around have their sizes too.
    Glib::signal_idle().connect_once(
        [widget] {
          if (!gtk_widget_in_destruction(widget) && gtk_widget_has_focus(widget)) clampAncestors(widget);
          g_object_unref(widget);
        },
        Glib::PRIORITY_HIGH_IDLE);
  });
}

void followFocus(Gtk::Window& window) {
  // What scrolls into view is also reported in view.
  mendAccessibleGeometry();
  if (g_object_get_data(G_OBJECT(window.gobj()), kFollowing)) return;
  g_object_set_data(G_OBJECT(window.gobj()), kFollowing, GINT_TO_POINTER(1));
  window.signal_set_focus().connect(
      [](Gtk::Widget* focus) {
        if (focus) scrollIntoView(*focus);
      },
      true);
}

}  // namespace sv::ui
