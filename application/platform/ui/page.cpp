#include "platform/ui/page.hpp"

#include <algorithm>
#include <exception>

#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/widget_tree.hpp"

namespace sv::ui {

namespace {

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const Glib::Error& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

bool isInside(Gtk::Widget* w, Gtk::Widget* root) {
  for (; w; w = w->get_parent())
    if (w == root) return true;
  return false;
}

}  // namespace

namespace detail {
std::uint64_t& sessionEra() {
  static std::uint64_t era = 0;
  return era;
}
}  // namespace detail

// ---------------------------------------------------------------------------
// PageContext

Gtk::Window* PageContext::window() const { return isAlive(navAlive_) && nav_ ? nav_->window() : nullptr; }
DialogHost* PageContext::dialogs() const { return isAlive(navAlive_) && nav_ ? &nav_->dialogs() : nullptr; }
SnackBarHost* PageContext::snackBars() const { return isAlive(navAlive_) && nav_ ? &nav_->snackBars() : nullptr; }
bool PageContext::mounted() const {
  PageHost* r = route();
  return r && r->mounted();
}
bool PageContext::isShown() const {
  PageHost* r = route();
  return r && isAlive(navAlive_) && nav_ && nav_->isShown(r);
}

// ---------------------------------------------------------------------------
// ScrollArea

ScrollArea::ScrollArea() {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Its own viewport, so that a new content never comes with new adjustments.
  viewport_ = Gtk::manage(new Gtk::Viewport(get_hadjustment(), get_vadjustment()));
  viewport_->set_shadow_type(Gtk::SHADOW_NONE);
  add(*viewport_);
  viewport_->show();
}

ScrollArea::~ScrollArea() { releaseReplaced({}); }

void ScrollArea::setContent(Gtk::Widget& content) {
  if (Gtk::Widget* old = viewport_->get_child()) {
    if (old == &content) return;
    // A managed widget taken out of its container lives on until deleted.
    viewport_->remove();
    replaced_.push_back(old);
  }
  if (auto* parent = content.get_parent()) parent->remove(content);
  viewport_->add(content);
}

Gtk::Widget* ScrollArea::content() const { return viewport_->get_child(); }

void ScrollArea::on_unrealize() {
  // Each realize gives both adjustments a handler for the overlay
  // indicators, and GTK's unrealize takes none of them away: an area that
  // every rebuild moves into a new tree would gain two for good each time.
  // Turning the indicators off while still realized takes all of them off
  // at once; the next realize adds one each again. Not when the window it
  // draws in is already gone (its toplevel is being destroyed): the
  // switch would realize the scrollbars in it again.
  GdkWindow* drawn = gtk_widget_get_window(GTK_WIDGET(gobj()));
  const bool indicators = get_overlay_scrolling() && drawn && !gdk_window_is_destroyed(drawn);
  if (indicators) set_overlay_scrolling(false);
  Gtk::ScrolledWindow::on_unrealize();
  if (indicators) set_overlay_scrolling(true);
}

void ScrollArea::releaseReplaced(const std::function<void(Gtk::Widget&)>& rescue) {
  auto replaced = std::move(replaced_);
  replaced_.clear();
  for (Gtk::Widget* w : replaced) {
    if (rescue) rescue(*w);
    delete w;
  }
}

// ---------------------------------------------------------------------------
// Region

Region::Region() {
  set_visible_window(false);
  // A page's show_all() leaves it as its content says.
  set_no_show_all(true);
  // A reader passes over it as over the boxes around it.
  if (auto accessible = get_accessible()) accessible->set_role(Atk::ROLE_FILLER);
}

Region::~Region() = default;

void Region::fillAgain(const std::function<void(Gtk::Widget&)>& rescue) {
  Gtk::Widget* fresh = nullptr;
  try {
    fresh = fill_ ? fill_() : nullptr;
  } catch (...) {
    devLog("Page failed to fill a region: " + describe(std::current_exception()));
    return;  // the old content stays
  }
  if (Gtk::Widget* old = get_child(); old && old != fresh) {
    rescue(*old);
    dropChild(*this, *old);
  }
  if (fresh && fresh != get_child()) add(*fresh);
  if (fresh) fresh->show_all();
  set_visible(fresh != nullptr);
}

// ---------------------------------------------------------------------------
// State

State::State() = default;
State::~State() = default;

Region& State::region(const std::string& key, std::function<Gtk::Widget*()> fill) {
  auto& area = regions_[key];
  if (!area) area = std::make_unique<Region>();
  detachFromParent(*area);
  area->fill_ = std::move(fill);
  area->fillAgain([this](Gtk::Widget& tree) { rescuePersistent(tree); });
  return *area;
}

void State::refresh(std::initializer_list<std::string> keys, const std::function<void()>& fn) {
  if (fn) fn();
  if (!mounted_ || !host_) return;
  for (const std::string& key : keys) host_->scheduleRefresh(key);
}

void State::rescuePersistent(Gtk::Widget& tree, Gtk::Widget* keep) {
  for (Gtk::Widget* w : persistent_)
    if (w != keep && isInside(w, &tree) && w->get_parent()) w->get_parent()->remove(*w);
}

ScrollArea& State::scrollArea(const std::string& key) {
  auto& area = scrollAreas_[key];
  if (!area) area = std::make_unique<ScrollArea>();
  detachFromParent(*area);
  return *area;
}

void State::setState(const std::function<void()>& fn) {
  if (fn) fn();
  if (mounted_ && host_) host_->scheduleRebuild();
}

void State::moveFocusTo(const std::string& key) {
  focusRequest_ = key;
  if (host_) host_->requestWaits_ = false;
  setState();
}

void State::spawn(Task<void> task, std::string label) { scope_.spawn(std::move(task), std::move(label)); }

void State::own(sigc::connection c) {
  if (!mounted_) {
    c.disconnect();
    return;
  }
  connections_.push_back(std::move(c));
}

void State::own(Timer t) {
  if (!mounted_) return;  // dropped: cancels it
  timers_.push_back(std::move(t));
}

void State::letGo(Gtk::Widget& w) {
  persistent_.erase(std::remove(persistent_.begin(), persistent_.end(), &w), persistent_.end());
  if (auto* parent = w.get_parent()) parent->remove(w);
}

void State::detachFromParent(Gtk::Widget& w) {
  if (std::find(persistent_.begin(), persistent_.end(), &w) == persistent_.end()) persistent_.push_back(&w);
  if (auto* parent = w.get_parent()) parent->remove(w);
}

// ---------------------------------------------------------------------------
// PageHost

PageHost::PageHost() {
  container_.set_visible_window(false);
  container_.show();
}

PageHost::~PageHost() {
  unpark();
  setRequestedAt(nullptr);
  if (mounted()) unmount();
  rebuildIdle_.disconnect();
  refreshIdle_.disconnect();
  if (parentHost_ && isAlive(parentAlive_)) {
    auto& c = parentHost_->children_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
  }
  // The state's own widgets leave the tree while the container still exists.
  state_.reset();
  page_.reset();
}

void PageHost::mount(std::unique_ptr<Page> page, const PageContext& parent) {
  page_ = std::move(page);
  ctx_.nav_ = parent.nav_;
  ctx_.navAlive_ = parent.navAlive_;
  if (parent.route()) {
    ctx_.route_ = parent.route_;
    ctx_.routeAlive_ = parent.routeAlive_;
    ctx_.era_ = parent.era_;
  } else {
    ctx_.route_ = this;
    ctx_.routeAlive_ = liveness_.token();
    ctx_.era_ = detail::sessionEra();
  }
  ctx_.self_ = this;
  ctx_.selfAlive_ = liveness_.token();
  if (PageHost* p = parent.host()) {
    parentHost_ = p;
    parentAlive_ = p->liveness_.token();
    p->children_.push_back(this);
  }
  try {
    state_ = page_->createState();
  } catch (...) {
    devLog("Page could not create its state: " + describe(std::current_exception()));
    return;
  }
  state_->page_ = page_.get();
  state_->host_ = this;
  state_->ctx_ = ctx_;
  state_->mounted_ = true;
  try {
    state_->initState();
  } catch (...) {
    devLog("Page failed in initState: " + describe(std::current_exception()));
  }
  if (state_->mounted_) rebuildNow();
}

void PageHost::update(std::unique_ptr<Page> page) {
  if (!page) return;
  std::unique_ptr<Page> old = std::exchange(page_, std::move(page));
  if (!mounted()) return;
  state_->page_ = page_.get();
  try {
    state_->didUpdateWidget(*old);
  } catch (...) {
    devLog("Page failed in didUpdateWidget: " + describe(std::current_exception()));
  }
  scheduleRebuild();
}

void PageHost::unmount() {
  if (!mounted()) return;
  // Embedded parts go first, as they may use what their parent owns.
  auto children = children_;
  for (PageHost* c : children) c->unmount();
  State& s = *state_;
  s.mounted_ = false;
  rebuildIdle_.disconnect();
  refreshIdle_.disconnect();
  pendingRefresh_.clear();
  try {
    s.dispose();
  } catch (...) {
    devLog("Page failed in dispose: " + describe(std::current_exception()));
  }
  s.scope_.cancel();
  s.liveness_.kill();
  for (auto& c : s.connections_) c.disconnect();
  s.connections_.clear();
  for (auto& t : s.timers_) t.cancel();
  s.timers_.clear();
  auto listeners = std::move(unmountListeners_);
  unmountListeners_.clear();
  for (auto& fn : listeners) fn();
}

void PageHost::onUnmount(std::function<void()> fn) {
  if (!fn) return;
  if (!mounted()) {
    fn();
    return;
  }
  unmountListeners_.push_back(std::move(fn));
}

void PageHost::destroyLater(std::unique_ptr<PageHost> host) {
  if (!host) return;
  host->unmount();
  PageHost* raw = host.release();
  Glib::signal_idle().connect_once([raw] {
    if (auto* parent = raw->container_.get_parent()) parent->remove(raw->container_);
    delete raw;
  });
}

void PageHost::scheduleRebuild() {
  if (rebuildIdle_.connected() || !mounted()) return;
  // Ahead of GTK's layout and redraw, so a change shows in the next frame.
  rebuildIdle_ = Glib::signal_idle().connect(
      [this] {
        rebuildNow();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void PageHost::scheduleRefresh(const std::string& key) {
  if (!mounted()) return;
  if (std::find(pendingRefresh_.begin(), pendingRefresh_.end(), key) == pendingRefresh_.end())
    pendingRefresh_.push_back(key);
  if (refreshIdle_.connected()) return;
  refreshIdle_ = Glib::signal_idle().connect(
      [this] {
        refreshNow();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void PageHost::refreshNow() {
  refreshIdle_.disconnect();
  const std::vector<std::string> keys = std::move(pendingRefresh_);
  pendingRefresh_.clear();
  // A rebuild on its way fills every region it packs.
  if (!mounted() || rebuildIdle_.connected()) return;
  State& s = *state_;
  FocusBefore before = takeFocusBefore();
  for (const std::string& key : keys) {
    auto it = s.regions_.find(key);
    if (it == s.regions_.end() || !isInside(it->second.get(), &container_)) continue;
    it->second->fillAgain([&s](Gtk::Widget& tree) { s.rescuePersistent(tree); });
  }
  settleFocus(std::move(before));
}

PageHost::FocusBefore PageHost::takeFocusBefore() {
  FocusBefore before;
  GtkWidget* focusBefore = focusNow();
  // Asked before the old tree goes: the control the request waits on dies
  // with it, and its pointer with it.
  before.movedAway = requestWaits_ && focusBefore != requestedAt_;
  before.focus = std::make_unique<FocusMemo>(container_);
  // A control still waiting for the focus gets it only while the user has
  // left it parked on nothing.
  if (waitingFocus_ && !focusBefore) before.waiting = std::move(waitingFocus_);
  unpark();
  return before;
}

GtkWidget* PageHost::focusNow() {
  auto* top = dynamic_cast<Gtk::Window*>(container_.get_toplevel());
  Gtk::Widget* f = top && top->get_is_toplevel() ? top->get_focus() : nullptr;
  return f ? f->gobj() : nullptr;
}

bool PageHost::changesPending() const {
  if (rebuildIdle_.connected() || refreshIdle_.connected()) return true;
  return std::any_of(children_.begin(), children_.end(), [](const PageHost* c) { return c->changesPending(); });
}

void PageHost::rebuildTree() {
  scheduleRebuild();
  for (PageHost* c : children_) c->rebuildTree();
}

void PageHost::setRequestedAt(GtkWidget* w) {
  if (requestedAt_) g_object_remove_weak_pointer(G_OBJECT(requestedAt_), reinterpret_cast<gpointer*>(&requestedAt_));
  requestedAt_ = w;
  if (requestedAt_) g_object_add_weak_pointer(G_OBJECT(requestedAt_), reinterpret_cast<gpointer*>(&requestedAt_));
}

void PageHost::park(std::unique_ptr<FocusMemo> memo) {
  unpark();
  waitingFocus_ = std::move(memo);
  auto* top = dynamic_cast<Gtk::Window*>(container_.get_toplevel());
  if (!top || !top->get_is_toplevel()) return;
  parkedKeys_ = top->signal_key_press_event().connect(
      [this, top](GdkEventKey* event) {
        const bool forward = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab;
        const bool backward = event->keyval == GDK_KEY_ISO_Left_Tab;
        if ((!forward && !backward) || top->get_focus() || !waitingFocus_) return false;
        // Nothing on that side can take the focus: it stays parked.
        if (!waitingFocus_->moveOn(forward && !(event->state & GDK_SHIFT_MASK))) return true;
        unpark();
        return true;
      },
      false);
}

void PageHost::unpark() {
  parkedKeys_.disconnect();
  waitingFocus_.reset();
}

bool PageHost::awaitsFocusRequest() const { return state_ && !state_->focusRequest_.empty(); }

void PageHost::awaitFirstControl(const std::string& key) {
  if (!state_ || !state_->focusRequest_.empty()) return;
  setFocusKey(container_, key);
  state_->focusRequest_ = key;
  requestWaits_ = true;
  auto* top = dynamic_cast<Gtk::Window*>(container_.get_toplevel());
  Gtk::Widget* f = top && top->get_is_toplevel() ? top->get_focus() : nullptr;
  setRequestedAt(f ? f->gobj() : nullptr);
}

void PageHost::focusPlaced() {
  if (!awaitsFocusRequest() || !requestWaits_) return;
  auto* top = dynamic_cast<Gtk::Window*>(container_.get_toplevel());
  Gtk::Widget* f = top && top->get_is_toplevel() ? top->get_focus() : nullptr;
  setRequestedAt(f ? f->gobj() : nullptr);
}

bool PageHost::meetFocusRequest(bool movedAway) {
  State& s = *state_;
  if (s.focusRequest_.empty()) return false;
  // The user went elsewhere while the content was not there yet.
  if (movedAway) {
    s.focusRequest_.clear();
    requestWaits_ = false;
    setRequestedAt(nullptr);
    return false;
  }
  Gtk::Widget* target = findByFocusKey(container_, s.focusRequest_);
  if (target && !(target->get_can_focus() && target->is_sensitive())) {
    // Its first control; a scrolled area that takes the focus only hands
    // it on to what it holds.
    const std::vector<Gtk::Widget*> inside = focusableWidgets(*target);
    auto control =
        std::find_if(inside.begin(), inside.end(), [](Gtk::Widget* w) { return !GTK_IS_SCROLLED_WINDOW(w->gobj()); });
    target = control != inside.end() ? *control : nullptr;
  }
  if (!target) {
    requestWaits_ = true;
    return false;
  }
  s.focusRequest_.clear();
  requestWaits_ = false;
  setRequestedAt(nullptr);
  unpark();
  target->grab_focus();
  return true;
}

void PageHost::rebuildNow() {
  rebuildIdle_.disconnect();
  // The build fills every region it packs.
  refreshIdle_.disconnect();
  pendingRefresh_.clear();
  if (!mounted()) return;
  State& s = *state_;
  FocusBefore before = takeFocusBefore();
  Gtk::Widget* fresh = nullptr;
  try {
    fresh = s.build();
  } catch (...) {
    devLog("Page failed to build: " + describe(std::current_exception()));
  }
  // Persistent widgets the new tree did not take must not die with the old.
  auto rescue = [&s, fresh](Gtk::Widget& tree) { s.rescuePersistent(tree, fresh); };
  for (auto& [key, area] : s.scrollAreas_) area->releaseReplaced(rescue);
  if (!fresh) return;  // the old tree stays
  ++s.builds_;
  Gtk::Widget* old = container_.get_child();
  if (old != fresh) {
    if (old) {
      rescue(*old);  // takes `old` itself out when it is a persistent widget
      if (container_.get_child() == old) dropChild(container_, *old);
    }
    container_.add(*fresh);
  }
  fresh->show_all();
  settleFocus(std::move(before));
}

void PageHost::settleFocus(FocusBefore before) {
  std::unique_ptr<FocusMemo> focus = std::move(before.focus), waiting = std::move(before.waiting);
  const bool movedAway = before.movedAway;
  if (meetFocusRequest(movedAway)) return;
  if (waiting && !focusNow()) {
    if (waiting->restore(true)) {
      if (requestWaits_) setRequestedAt(focusNow());
      return;
    }
    // Still busy, or not back yet (its form reloading): it keeps waiting
    // while the focus rests on nothing.
    if (!focusNow() && (waiting->busy() || !waiting->found())) {
      park(std::move(waiting));
      if (requestWaits_) setRequestedAt(focusNow());
      return;
    }
  }
  focus->restore();
  if (focus->busy()) park(std::move(focus));
  if (requestWaits_) setRequestedAt(focusNow());
}

}  // namespace sv::ui
