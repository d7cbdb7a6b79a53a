#include "platform/ui/focus.hpp"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <utility>

#include "platform/ui/accessible_geometry.hpp"

namespace sv::ui {
namespace {

constexpr const char* kFocusKey = "sonvera-focus-key";
constexpr const char* kFollowing = "sonvera-follows-focus";
constexpr const char* kSettling = "sonvera-focus-settling";
constexpr const char* kFrameControl = "sonvera-frame-control";
constexpr const char* kDestructive = "sonvera-destructive-control";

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

// The control of that key, or else the one control of that identity when
// it had no twin and has none now, among `all`, insensitive ones
// included: a counterpart that cannot take the focus for now is busy. A
// control repeated once per item (a plan's "Cancel subscription") is
// found by its key alone: which twin is which is not known by its place
// among them once an item has come or gone, and the focus never goes to
// another item's twin.
Gtk::Widget* counterpart(const std::vector<Gtk::Widget*>& all, const std::string& key, const std::string& identity,
                         bool twinned) {
  if (!key.empty()) {
    for (Gtk::Widget* w : all)
      if (focusKey(*w) == key) return w;
    return nullptr;
  }
  if (twinned) return nullptr;
  Gtk::Widget* target = nullptr;
  for (Gtk::Widget* w : all) {
    if (identityOf(w->gobj()) != identity) continue;
    if (target) return nullptr;  // twins now: neither is known to be it
    target = w;
  }
  return target;
}

Gtk::Widget* keyed(GtkWidget* w, const std::string& key) {
  if (!gtk_widget_get_visible(w) || !gtk_widget_get_child_visible(w)) return nullptr;
  if (focusKey(*Glib::wrap(w)) == key) return Glib::wrap(w);
  Gtk::Widget* found = nullptr;
  if (GTK_IS_CONTAINER(w)) {
    std::pair<const std::string*, Gtk::Widget**> search{&key, &found};
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer data) {
          auto* s = static_cast<std::pair<const std::string*, Gtk::Widget**>*>(data);
          if (!*s->second) *s->second = keyed(child, *s->first);
        },
        &search);
  }
  return found;
}

// Clamps each scrolled area around `w` to show it, innermost first.
void clampAncestors(GtkWidget* w);

// A control that lies past the end its area knows of (the content has
// grown, and the area has not been told yet) is clamped again once the
// area learns its new size, while it keeps the focus.
struct ReclampLater {
  GtkWidget* widget;
  gulong handler = 0;
};

void reclampWhenGrown(GtkAdjustment* adjustment, GtkWidget* w) {
  auto* later = new ReclampLater{GTK_WIDGET(g_object_ref(w))};
  later->handler = g_signal_connect_data(
      adjustment, "changed", G_CALLBACK(+[](GtkAdjustment* a, gpointer data) {
        auto* l = static_cast<ReclampLater*>(data);
        GtkWidget* widget = GTK_WIDGET(g_object_ref(l->widget));
        g_signal_handler_disconnect(a, l->handler);  // frees `l`
        if (!gtk_widget_in_destruction(widget) && gtk_widget_has_focus(widget)) clampAncestors(widget);
        g_object_unref(widget);
      }),
      later,
      +[](gpointer data, GClosure*) {
        auto* l = static_cast<ReclampLater*>(data);
        g_object_unref(l->widget);
        delete l;
      },
      GConnectFlags(0));
}

// How far the focus mark reaches outside the control it marks: its
// offset and its width (focus.css).
constexpr int kRingReach = 4;

// The parts that float over scrolled content, weakly held.
std::vector<GtkWidget*>& floatingParts() {
  static std::vector<GtkWidget*> parts;
  return parts;
}

// `part` is drawn over `area`: both lie in one overlay, the area in what
// it overlays and the part in a layer above it.
bool floatsOver(GtkWidget* part, GtkWidget* area) {
  for (GtkWidget* p = gtk_widget_get_parent(part); p; p = gtk_widget_get_parent(p)) {
    if (!GTK_IS_OVERLAY(p)) continue;
    GtkWidget* under = gtk_bin_get_child(GTK_BIN(p));
    if (!under) continue;
    if (isInside(part, under)) continue;  // the part is in what this overlay covers
    return isInside(area, under);
  }
  return false;
}

// How much of the top and the bottom of what `viewport` shows the
// floating parts take above a control spanning `left` to `right` (in the
// viewport's coordinates): a part across the upper half hides the top
// down to its bottom edge, one in the lower half the bottom up to its top.
std::pair<int, int> coveredEdges(GtkWidget* control, GtkWidget* area, GtkWidget* viewport, int left, int right) {
  const int shownWidth = gtk_widget_get_allocated_width(viewport);
  const int shownHeight = gtk_widget_get_allocated_height(viewport);
  int top = 0, bottom = 0;
  for (GtkWidget* part : floatingParts()) {
    if (!gtk_widget_is_drawable(part) || isInside(control, part)) continue;
    if (gtk_widget_get_toplevel(part) != gtk_widget_get_toplevel(control) || !floatsOver(part, area)) continue;
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(part, viewport, 0, 0, &x, &y)) continue;
    const int w = gtk_widget_get_allocated_width(part), h = gtk_widget_get_allocated_height(part);
    const int from = std::max(y, 0), to = std::min(y + h, shownHeight);
    if (from >= to || x >= std::min(right, shownWidth) || x + w <= std::max(left, 0)) continue;
    if (from + to < shownHeight)
      top = std::max(top, to);
    else
      bottom = std::max(bottom, shownHeight - from);
  }
  return {top, bottom};
}

// Scrolls `v` the least that shows `from` to `to` of the content between
// `top` and `bottom` of what it shows; a span too tall for that shows its
// start.
void clampClear(GtkAdjustment* v, double from, double to, int top, int bottom) {
  const double page = gtk_adjustment_get_page_size(v);
  if (top + bottom >= page) top = bottom = 0;  // nothing would show: as if nothing floated
  const double value = gtk_adjustment_get_value(v);
  double target = value;
  if (to - from > page - top - bottom || from < value + top)
    target = from - top;
  else if (to > value + page - bottom)
    target = to - page + bottom;
  target = std::clamp(target, gtk_adjustment_get_lower(v),
                      std::max(gtk_adjustment_get_lower(v), gtk_adjustment_get_upper(v) - page));
  if (target != value) gtk_adjustment_set_value(v, target);
}

void clampAncestors(GtkWidget* w) {
  // The control with its focus mark, which is drawn outside its box.
  const int height = gtk_widget_get_allocated_height(w) + 2 * kRingReach;
  const int width = gtk_widget_get_allocated_width(w) + 2 * kRingReach;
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
    // The area scrolls over the whole of what its viewport holds: the
    // content's margins (and its alignment) come before the content's own
    // origin, and left out they leave the control short of the area's
    // bottom edge by as much, under what lies below the area.
    GtkAllocation placed;
    gtk_widget_get_allocation(content, &placed);
    x += placed.x - kRingReach;
    y += placed.y - kRingReach;
    if (GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(p))) {
      // Where the control lies across what the area shows, to tell which
      // floating parts stand over its column.
      int shownX = 0, shownY = 0;
      gtk_widget_translate_coordinates(w, child, 0, 0, &shownX, &shownY);
      const auto [top, bottom] = coveredEdges(w, p, child, shownX - kRingReach, shownX - kRingReach + width);
      clampClear(v, y, y + height, top, bottom);
      // Its mark may reach past the content's end; the control may not.
      if (y + height - kRingReach > gtk_adjustment_get_upper(v)) reclampWhenGrown(v, w);
    }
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

void setFrameControl(Gtk::Widget& w) { g_object_set_data(G_OBJECT(w.gobj()), kFrameControl, GINT_TO_POINTER(1)); }

bool isFrameControl(Gtk::Widget& w) { return g_object_get_data(G_OBJECT(w.gobj()), kFrameControl) != nullptr; }

void setFloatingPart(Gtk::Widget& w) {
  GtkWidget* part = w.gobj();
  auto& parts = floatingParts();
  if (std::find(parts.begin(), parts.end(), part) != parts.end()) return;
  parts.push_back(part);
  g_object_weak_ref(
      G_OBJECT(part),
      [](gpointer, GObject* gone) {
        auto& all = floatingParts();
        all.erase(std::remove(all.begin(), all.end(), reinterpret_cast<GtkWidget*>(gone)), all.end());
      },
      nullptr);
}

void setDestructiveControl(Gtk::Widget& w) { g_object_set_data(G_OBJECT(w.gobj()), kDestructive, GINT_TO_POINTER(1)); }

bool isDestructiveControl(Gtk::Widget& w) { return g_object_get_data(G_OBJECT(w.gobj()), kDestructive) != nullptr; }

bool focusFirstControl(Gtk::Widget& page) {
  auto* window = dynamic_cast<Gtk::Window*>(page.get_toplevel());
  if (!window || !window->get_is_toplevel()) return false;
  // The way Tab goes, from the page's start: a container that takes the
  // focus itself (a scrolled area) hands it on to its content.
  if (!page.child_focus(Gtk::DIR_TAB_FORWARD)) return false;
  Gtk::Widget* first = window->get_focus();
  if (!first) return false;
  for (int stops = 0; stops < 256; ++stops) {
    Gtk::Widget* focus = window->get_focus();
    // A control that let the focus go as Tab reached it ends the walk too.
    if (!focus) break;
    if (!isFrameControl(*focus)) return true;
    // Past the last stop: the frame's control is all there is.
    if (!page.child_focus(Gtk::DIR_TAB_FORWARD)) break;
  }
  first->grab_focus();
  return true;
}

Gtk::Widget* findByFocusKey(Gtk::Widget& root, const std::string& key) {
  return key.empty() ? nullptr : keyed(root.gobj(), key);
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
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i]->gobj() == widget_) index_ = int(i);
  destructive_ = isDestructiveControl(*f);
  if (!key_.empty()) return;
  // Twins count whether they can take the focus or not.
  Collected every{{}, true};
  collect(inside.gobj(), every);
  int alike = 0;
  for (Gtk::Widget* w : every.out)
    if (identityOf(w->gobj()) == identity_) ++alike;
  twinned_ = alike > 1;
}

FocusMemo::~FocusMemo() {
  if (widget_) g_object_unref(widget_);
}

bool FocusMemo::restore(bool overrule) {
  busy_ = found_ = false;
  if (!widget_ || !window_) return false;
  auto* top = dynamic_cast<Gtk::Window*>(root_->get_toplevel());
  if (top != window_ || !top->get_is_toplevel()) return false;
  // Something chose the focus on purpose (a field that shows an error).
  if (top->get_focus() && !overrule) return false;
  Gtk::Widget* target = nullptr;
  if (!gtk_widget_in_destruction(widget_) && isInside(widget_, root_->gobj()) && gtk_widget_is_visible(widget_)) {
    target = Glib::wrap(widget_);
  } else {
    Collected every{{}, true};
    collect(root_->gobj(), every);
    target = counterpart(every.out, key_, identity_, twinned_);
    // A key shared by the controls that stand in turn at one place (join
    // a group, leave it) never hands the focus to a destructive one.
    if (target && !destructive_ && isDestructiveControl(*target)) target = nullptr;
  }
  found_ = target != nullptr;
  if (target && target->is_sensitive()) {
    target->grab_focus();
    if (target->gobj() == widget_ && GTK_IS_EDITABLE(widget_) && position_ >= 0) {
      if (selStart_ != selEnd_)
        gtk_editable_select_region(GTK_EDITABLE(widget_), selStart_, selEnd_);
      else
        gtk_editable_set_position(GTK_EDITABLE(widget_), position_);
    }
    return true;
  }
  // The control is there but cannot take the focus for now (busy while its
  // action runs): the focus rests on nothing until it can, so that no key
  // lands on a control the user did not reach.
  busy_ = target != nullptr;
  if (busy_) {
    top->unset_focus();
    return false;
  }
  if (overrule) return false;
  settle();
  return false;
}

bool FocusMemo::acceptable(Gtk::Widget& w) const {
  // Neither a twin of another item (Space there acts on an item the user
  // never reached) nor a control that destroys something.
  return !isDestructiveControl(w) && identityOf(w.gobj()) != identity_;
}

bool FocusMemo::settle() {
  // Gone: whatever now stands at its place in the Tab order, else the
  // nearest control before it, which the user has passed on the way,
  // else one after it; nothing when every one is a twin or destructive.
  const std::vector<Gtk::Widget*> all = focusableWidgets(*root_);
  if (all.empty() || index_ < 0) return false;
  const int place = std::min(index_, int(all.size()) - 1);
  int chosen = -1;
  if (acceptable(*all[std::size_t(place)])) chosen = place;
  for (int i = place - 1; chosen < 0 && i >= 0; --i)
    if (acceptable(*all[std::size_t(i)])) chosen = i;
  for (int i = place + 1; chosen < 0 && i < int(all.size()); ++i)
    if (acceptable(*all[std::size_t(i)])) chosen = i;
  if (chosen < 0) return false;
  all[std::size_t(chosen)]->grab_focus();
  return true;
}

bool FocusMemo::moveOn(bool forward) {
  if (!root_ || !widget_) return false;
  Collected every{{}, true};
  collect(root_->gobj(), every);
  auto at = std::find_if(every.out.begin(), every.out.end(), [this](Gtk::Widget* w) { return w->gobj() == widget_; });
  if (at == every.out.end()) {
    Gtk::Widget* same = counterpart(every.out, key_, identity_, twinned_);
    at = std::find(every.out.begin(), every.out.end(), same);
  }
  if (at == every.out.end()) {
    // Gone: what now stands at its place in the Tab order.
    const std::vector<Gtk::Widget*> all = focusableWidgets(*root_);
    if (all.empty() || index_ < 0) return false;
    const int place = forward ? std::min(index_, int(all.size()) - 1) : std::min(index_, int(all.size())) - 1;
    if (place < 0) return false;
    all[std::size_t(place)]->grab_focus();
    return true;
  }
  Gtk::Widget* next = nullptr;
  if (forward) {
    auto it = std::find_if(std::next(at), every.out.end(), [](Gtk::Widget* w) { return w->is_sensitive(); });
    if (it != every.out.end()) next = *it;
  } else {
    auto from = std::make_reverse_iterator(at);
    auto it = std::find_if(from, every.out.rend(), [](Gtk::Widget* w) { return w->is_sensitive(); });
    if (it != every.out.rend()) next = *it;
  }
  if (!next) return false;
  next->grab_focus();
  return true;
}

namespace {

GQuark tabRankKey() {
  static const GQuark key = g_quark_from_static_string("sonvera-tab-rank");
  return key;
}

// A child's place in its container's Tab order, 1-based; 0 when it has none.
int tabRank(Gtk::Widget& w) { return GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(w.gobj()), tabRankKey())); }

gboolean focusInRankOrder(GtkWidget* widget, GtkDirectionType direction, gpointer) {
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  auto* container = Glib::wrap(GTK_CONTAINER(widget));
  std::vector<Gtk::Widget*> children = container->get_children();
  std::stable_sort(children.begin(), children.end(), [](Gtk::Widget* a, Gtk::Widget* b) {
    const int ra = tabRank(*a), rb = tabRank(*b);
    return (ra ? ra : INT_MAX) < (rb ? rb : INT_MAX);
  });
  if (direction == GTK_DIR_TAB_BACKWARD) std::reverse(children.begin(), children.end());
  auto at = children.begin();
  if (Gtk::Widget* current = container->get_focus_child()) {
    at = std::find(children.begin(), children.end(), current);
    if (at == children.end()) return FALSE;
  }
  for (; at != children.end(); ++at)
    if ((*at)->child_focus(static_cast<Gtk::DirectionType>(direction))) return TRUE;
  // Past the last one: the focus leaves the container, without GTK's own
  // order trying its children again.
  g_signal_stop_emission_by_name(widget, "focus");
  return FALSE;
}

}  // namespace

void tabInOrder(Gtk::Container& container, const std::vector<Gtk::Widget*>& order) {
  int rank = 0;
  for (Gtk::Widget* child : order) g_object_set_qdata(G_OBJECT(child->gobj()), tabRankKey(), GINT_TO_POINTER(++rank));
  if (g_object_get_qdata(G_OBJECT(container.gobj()), tabRankKey())) return;
  g_object_set_qdata(G_OBJECT(container.gobj()), tabRankKey(), GINT_TO_POINTER(1));
  g_signal_connect(container.gobj(), "focus", G_CALLBACK(focusInRankOrder), nullptr);
}

namespace {

// A control that has just taken the focus is moved by the layout that
// follows: a tree that a rebuild has just made is laid out only then, and
// the focus change itself restyles the controls it leaves and reaches (a
// field a little taller while focused), which the theme animates, so what
// lies below shifts a pixel now and then over a fifth of a second. The
// control is clamped into view again after every move, until it has held
// still for kQuietFrames frames, or it loses the focus. A change of layout
// after that (a live update) leaves the scroll position alone.
//
// The theme's transitions last 200 ms and a window draws at most 60 frames
// a second, so 15 frames without a move outlast the last step of one.
constexpr int kQuietFrames = 15;

class Settling {
 public:
  explicit Settling(GtkWidget* widget) : widget_(widget) {
    gtk_widget_get_allocation(widget_, &at_);
    allocated_ = g_signal_connect(widget_, "size-allocate", G_CALLBACK(onAllocated), this);
    destroyed_ = g_signal_connect_swapped(widget_, "destroy", G_CALLBACK(+[](Settling* self) { self->stop(); }), this);
    watchFrames();
  }
  ~Settling() {
    for (gulong handler : {allocated_, destroyed_})
      if (g_signal_handler_is_connected(widget_, handler)) g_signal_handler_disconnect(widget_, handler);
    if (clock_) {
      // A clock disposed with its window has dropped its handlers already.
      if (g_signal_handler_is_connected(clock_, painted_)) g_signal_handler_disconnect(clock_, painted_);
      g_object_unref(clock_);
    }
  }
  Settling(const Settling&) = delete;
  Settling& operator=(const Settling&) = delete;

  static void follow(GtkWidget* widget) {
    if (auto* settling = static_cast<Settling*>(g_object_get_data(G_OBJECT(widget), kSettling))) {
      settling->quiet_ = 0;  // counted again from here
      settling->watchFrames();
      return;
    }
    g_object_set_data_full(G_OBJECT(widget), kSettling, new Settling(widget),
                           [](gpointer p) { delete static_cast<Settling*>(p); });
  }

 private:
  // Ends the following; `this` is gone afterwards.
  void stop() { g_object_set_data(G_OBJECT(widget_), kSettling, nullptr); }

  // A widget not yet realized has no frame clock: it is watched from its
  // first allocation on.
  void watchFrames() {
    if (!clock_) {
      GdkFrameClock* clock = gtk_widget_get_frame_clock(widget_);
      if (!clock) return;
      clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
      painted_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(onPainted), this);
    }
    // A frame comes even when nothing else asks for one, to tell whether
    // the control still moves.
    gdk_frame_clock_request_phase(clock_, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  }

  static void onAllocated(GtkWidget* widget, GdkRectangle* now, gpointer data) {
    auto* self = static_cast<Settling*>(data);
    if (!gtk_widget_has_focus(widget)) return self->stop();
    self->watchFrames();
    // An allocation to the same place (the focus ring widening what the
    // control draws) moves nothing.
    if (gdk_rectangle_equal(now, &self->at_)) return;
    self->at_ = *now;
    self->quiet_ = 0;
    if (self->clampQueued_) return;
    self->clampQueued_ = true;
    g_object_ref(widget);
    // After the allocation, so the areas around have their sizes too.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
          auto* widget = static_cast<GtkWidget*>(data);
          if (auto* self = static_cast<Settling*>(g_object_get_data(G_OBJECT(widget), kSettling)))
            self->clampQueued_ = false;
          if (!gtk_widget_in_destruction(widget) && gtk_widget_has_focus(widget)) clampAncestors(widget);
          return G_SOURCE_REMOVE;
        },
        widget, g_object_unref);
  }

  static void onPainted(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<Settling*>(data);
    if (!gtk_widget_has_focus(self->widget_)) return self->stop();
    if (!self->clampQueued_ && ++self->quiet_ >= kQuietFrames) return self->stop();
    self->watchFrames();
  }

  GtkWidget* widget_;  // owns this, through its data
  GdkRectangle at_{};
  int quiet_ = 0;  // frames drawn since it last moved
  bool clampQueued_ = false;
  gulong allocated_ = 0, destroyed_ = 0, painted_ = 0;
  GdkFrameClock* clock_ = nullptr;
};

}  // namespace

void scrollIntoView(Gtk::Widget& w) {
  GtkWidget* widget = w.gobj();
  if (gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_height(widget) > 1) clampAncestors(widget);
  // Not laid out yet, or about to be moved by the layout the focus change
  // brings about: followed until it holds still.
  Settling::follow(widget);
}

namespace {

// A press of the pointer (or a touch) is what gives the focus now.
bool pointerGivesFocus() {
  GdkEvent* event = gtk_get_current_event();
  if (!event) return false;
  const GdkEventType type = event->type;
  gdk_event_free(event);
  return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS || type == GDK_TOUCH_BEGIN;
}

// What a window remembers of its focus: the control that has it, and the
// one that lost it by turning insensitive, which gets it back once it can
// take it while nothing else has taken it.
struct FocusTrail {
  GtkWidget* focused = nullptr;  // weak
  GtkWidget* parked = nullptr;   // weak
  gulong parkedHandler = 0;

  static void weakSet(GtkWidget*& slot, GtkWidget* w) {
    if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    slot = w;
    if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  }
  void unpark() {
    if (parked && parkedHandler) g_signal_handler_disconnect(parked, parkedHandler);
    parkedHandler = 0;
    weakSet(parked, nullptr);
  }
  ~FocusTrail() {
    unpark();
    weakSet(focused, nullptr);
  }
};

constexpr const char* kTrail = "sonvera-focus-trail";

void parkedStateChanged(GtkWidget* w, GtkStateFlags, gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  if (!gtk_widget_is_sensitive(w) || gtk_window_get_focus(window)) return;
  if (gtk_widget_get_toplevel(w) != GTK_WIDGET(window) || !gtk_widget_get_mapped(w)) return;
  // Unparks through the window's focus change.
  gtk_widget_grab_focus(w);
}

}  // namespace

void followFocus(Gtk::Window& window) {
  // What scrolls into view is also reported in view.
  mendAccessibleGeometry();
  if (g_object_get_data(G_OBJECT(window.gobj()), kFollowing)) return;
  g_object_set_data(G_OBJECT(window.gobj()), kFollowing, GINT_TO_POINTER(1));
  auto* trail = new FocusTrail;
  g_object_set_data_full(G_OBJECT(window.gobj()), kTrail, trail,
                         [](gpointer p) { delete static_cast<FocusTrail*>(p); });
  GtkWindow* win = window.gobj();
  window.signal_set_focus().connect(
      [trail, win](Gtk::Widget* focus) {
        GtkWidget* before = trail->focused;
        FocusTrail::weakSet(trail->focused, focus ? focus->gobj() : nullptr);
        if (focus) {
          trail->unpark();
          // A control under the pointer is where the user looks; scrolling
          // it now could move it away before the release lands on it.
          if (!pointerGivesFocus()) scrollIntoView(*focus);
          return;
        }
        // GTK takes the focus off a control that turns insensitive (busy
        // while its request runs): it comes back when the control can take
        // it, unless the user has put it elsewhere meanwhile.
        if (before && !gtk_widget_is_sensitive(before) && !gtk_widget_in_destruction(before)) {
          trail->unpark();
          FocusTrail::weakSet(trail->parked, before);
          trail->parkedHandler = g_signal_connect(before, "state-flags-changed", G_CALLBACK(parkedStateChanged), win);
        }
      },
      true);
  // While the focus rests on nothing for a parked control, Tab and
  // Shift+Tab go on from where it stands.
  window.signal_key_press_event().connect(
      [trail, &window](GdkEventKey* event) {
        const bool forward = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab;
        const bool backward = event->keyval == GDK_KEY_ISO_Left_Tab;
        if ((!forward && !backward) || window.get_focus() || !trail->parked) return false;
        Collected every{{}, true};
        collect(GTK_WIDGET(window.gobj()), every);
        auto at = std::find_if(every.out.begin(), every.out.end(),
                               [trail](Gtk::Widget* w) { return w->gobj() == trail->parked; });
        if (at == every.out.end()) return false;
        const bool back = backward || (event->state & GDK_SHIFT_MASK);
        if (back) {
          for (auto it = std::make_reverse_iterator(at); it != every.out.rend(); ++it)
            if ((*it)->is_sensitive()) {
              (*it)->grab_focus();
              return true;
            }
        } else {
          for (auto it = std::next(at); it != every.out.end(); ++it)
            if ((*it)->is_sensitive()) {
              (*it)->grab_focus();
              return true;
            }
        }
        return false;
      },
      false);
}

}  // namespace sv::ui
