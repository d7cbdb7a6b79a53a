#include "platform/ui/navigator.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/snack_bar.hpp"

namespace sv::ui {

namespace {
constexpr unsigned kTransitionMs = 250;

std::string unescape(const std::string& s) {
  std::string plus = s;
  std::replace(plus.begin(), plus.end(), '+', ' ');
  gchar* raw = g_uri_unescape_string(plus.c_str(), nullptr);
  if (!raw) return plus;  // malformed escapes: keep the text as it came
  std::string out(raw);
  g_free(raw);
  return out;
}
}  // namespace

// ---------------------------------------------------------------------------
// RouteObserver

RouteObserver::Subscription RouteObserver::subscribe(RouteAware& aware, const PageHost* route) {
  const std::uint64_t id = next_++;
  entries_.push_back({id, &aware, route});
  return Subscription([this, alive = liveness_.token(), id] {
    if (!isAlive(alive)) return;
    auto& e = entries_;
    e.erase(std::remove_if(e.begin(), e.end(), [id](const Entry& x) { return x.id == id; }), e.end());
  });
}

void RouteObserver::notifyPopNext(const PageHost* nowShown) {
  std::vector<std::uint64_t> ids;
  for (const auto& e : entries_)
    if (e.route == nowShown) ids.push_back(e.id);
  // A listener may subscribe or unsubscribe while being told.
  for (auto id : ids) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end() || !nowShown->mounted()) continue;
    try {
      it->aware->didPopNext();
    } catch (const std::exception& ex) {
      devLog(std::string("Route observer failed: ") + ex.what());
    } catch (...) {
      devLog("Route observer failed");
    }
  }
}

// ---------------------------------------------------------------------------

RouteArgs parseLocation(const std::string& location) {
  RouteArgs a;
  auto q = location.find('?');
  std::string path = location.substr(0, q);
  auto hash = path.find('#');
  if (hash != std::string::npos) path.resize(hash);
  a.path = path.empty() ? "/" : path;
  if (q == std::string::npos) return a;
  std::string query = location.substr(q + 1);
  if (auto h = query.find('#'); h != std::string::npos) query.resize(h);
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string part = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!part.empty()) {
      auto eq = part.find('=');
      std::string key = unescape(part.substr(0, eq));
      std::string value = eq == std::string::npos ? std::string() : unescape(part.substr(eq + 1));
      a.query[key] = value;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return a;
}

// ---------------------------------------------------------------------------
// Navigator

namespace {
constexpr const char* kPageKey = "navigator-page";
}  // namespace

Navigator::Navigator(RouteTable routes, std::string initialLocation)
    : routes_(std::move(routes)), initial_(std::move(initialLocation)) {
  overlay_.add(stack_);
  stack_.set_transition_duration(kTransitionMs);
  // The window narrows as far as the shown page allows: a covered page
  // keeps the layout of the width it last had (the help page's boxes side
  // by side) and would hold every page above it that wide.
  stack_.set_hhomogeneous(false);
  // The keyboard goes through the shown page only. GtkStack's own focus
  // looks into every page it still draws, and through a transition it draws
  // the page that leaves (a control focused there goes with the page) and
  // the one being covered.
  stack_.signal_focus().connect(
      [this](Gtk::DirectionType direction) {
        g_signal_stop_emission_by_name(stack_.gobj(), "focus");
        Gtk::Widget* shown = stack_.get_visible_child();
        return shown && shown->child_focus(direction);
      },
      false);
  snackBars_ = std::make_unique<SnackBarHost>(overlay_);
  dialogs_ = std::make_unique<DialogHost>(overlay_);
  dialogs_->setAfterLayerAdded([this] { snackBars_->raise(); });
  rootContext_.nav_ = this;
  rootContext_.navAlive_ = liveness_.token();
  // Whatever takes the focus in the window scrolls into view.
  overlay_.signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    if (Gtk::Window* w = window()) followFocus(*w);
  });
  overlay_.show_all();
}

Navigator::~Navigator() {
  liveness_.kill();
  retireIdle_.disconnect();
  dialogs_->closeAll();
  while (!pages_.empty()) {
    pages_.back()->unmount();
    pages_.pop_back();
  }
  retired_.clear();
  dialogs_.reset();
  snackBars_.reset();
}

Gtk::Widget& Navigator::widget() { return overlay_; }

Gtk::Window* Navigator::window() {
  Gtk::Widget* top = overlay_.get_toplevel();
  if (!top || !top->get_is_toplevel()) return nullptr;
  return dynamic_cast<Gtk::Window*>(top);
}

void Navigator::addObserver(RouteObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void Navigator::start() { goNamed(initial_); }

std::unique_ptr<Page> Navigator::build(const std::string& location, std::any extra) const {
  RouteArgs args = parseLocation(location);
  args.extra = std::move(extra);
  for (const auto& [path, factory] : routes_) {
    if (path != args.path) continue;
    try {
      return factory(args);
    } catch (const std::exception& ex) {
      devLog("Route " + path + " failed to build: " + ex.what());
      return nullptr;
    }
  }
  devLog("No route for " + args.path);
  return nullptr;
}

bool Navigator::pushNamed(const std::string& location, std::any extra) {
  auto page = build(location, std::move(extra));
  if (!page) return false;
  push(std::move(page));
  return true;
}

bool Navigator::goNamed(const std::string& location, std::any extra) {
  auto page = build(location, std::move(extra));
  if (!page) return false;
  replaceAll(std::move(page));
  return true;
}

void Navigator::show(PageHost& host, Transition t) {
  Gtk::StackTransitionType type = Gtk::STACK_TRANSITION_TYPE_NONE;
  if (animations_) {
    switch (t) {
      case Transition::slideLeft:
        type = Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT;
        break;
      case Transition::slideRight:
        type = Gtk::STACK_TRANSITION_TYPE_SLIDE_RIGHT;
        break;
      case Transition::crossfade:
        type = Gtk::STACK_TRANSITION_TYPE_CROSSFADE;
        break;
      case Transition::none:
        break;
    }
  }
  host.widget().show();
  stack_.set_transition_type(type);
  stack_.set_visible_child(host.widget());
}

PageHost& Navigator::push(std::unique_ptr<Page> page) {
  auto host = std::make_unique<PageHost>();
  PageHost& ref = *host;
  if (!pages_.empty()) openers_[&ref] = {pages_.back().get(), std::make_unique<FocusMemo>(pages_.back()->widget())};
  stack_.add(ref.widget(), "page" + std::to_string(++nameCounter_));
  pages_.push_back(std::move(host));
  // On the stack before initState runs, so the new page counts as shown.
  ref.mount(std::move(page), rootContext_);
  if (contains(&ref)) {
    show(ref, pages_.size() == 1 ? Transition::none : Transition::slideLeft);
    placeFocus(ref);
  }
  return ref;
}

bool Navigator::pop() {
  if (pages_.size() <= 1) return false;
  auto leaving = std::move(pages_.back());
  pages_.pop_back();
  PageHost* shown = pages_.back().get();
  std::pair<const PageHost*, std::unique_ptr<FocusMemo>> opener;
  if (auto it = openers_.find(leaving.get()); it != openers_.end()) {
    opener = std::move(it->second);
    openers_.erase(it);
  }
  forgetOpenersOn(leaving.get());
  // Out of the leaving page before the stack switches, which would search
  // the uncovered page for a stop of its own.
  if (Gtk::Window* win = window(); win && win->get_focus() && win->get_focus()->is_ancestor(leaving->widget()))
    win->unset_focus();
  show(*shown, Transition::slideRight);
  giveBackFocus(*shown, std::move(opener));
  retire(std::move(leaving));
  for (auto* o : observers_) o->notifyPopNext(shown);
  return true;
}

bool Navigator::remove(const PageContext& who) {
  const PageHost* host = who.route();
  auto it = std::find_if(pages_.begin(), pages_.end(), [host](const auto& p) { return p.get() == host; });
  if (!host || it == pages_.end() || pages_.size() <= 1) return false;
  if (std::next(it) == pages_.end()) return pop();
  auto leaving = std::move(*it);
  it = pages_.erase(it);
  // The page above it now covers its opener.
  std::pair<const PageHost*, std::unique_ptr<FocusMemo>> opener;
  if (auto o = openers_.find(leaving.get()); o != openers_.end()) {
    opener = std::move(o->second);
    openers_.erase(o);
  }
  forgetOpenersOn(leaving.get());
  if (PageHost* above = it != pages_.end() ? it->get() : nullptr) openers_[above] = std::move(opener);
  retire(std::move(leaving));
  return true;
}

bool Navigator::replace(const PageContext& who, std::unique_ptr<Page> page) {
  return replace(who.route(), std::move(page));
}

bool Navigator::replace(const PageContext& who, std::unique_ptr<Page> page, unsigned fadeMs) {
  // The stack takes the length when the transition starts.
  stack_.set_transition_duration(fadeMs);
  const bool replaced = replace(who.route(), std::move(page));
  stack_.set_transition_duration(kTransitionMs);
  return replaced;
}

bool Navigator::replace(const PageHost* who, std::unique_ptr<Page> page) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [who](const auto& p) { return p.get() == who; });
  if (!who || it == pages_.end() || !page) return false;
  bool wasTop = std::next(it) == pages_.end();
  auto fresh = std::make_unique<PageHost>();
  PageHost& ref = *fresh;
  stack_.add(ref.widget(), "page" + std::to_string(++nameCounter_));
  auto leaving = std::exchange(*it, std::move(fresh));
  // The new page stands where the old one stood, over the same opener.
  if (auto opener = openers_.find(leaving.get()); opener != openers_.end()) {
    openers_[&ref] = std::move(opener->second);
    openers_.erase(opener);
  }
  forgetOpenersOn(leaving.get());
  retire(std::move(leaving));
  ref.mount(std::move(page), rootContext_);
  if (wasTop && isShown(&ref)) {
    show(ref, Transition::crossfade);
    placeFocus(ref);
  }
  return true;
}

PageHost& Navigator::replaceAll(std::unique_ptr<Page> page) {
  auto fresh = std::make_unique<PageHost>();
  PageHost& ref = *fresh;
  stack_.add(ref.widget(), "page" + std::to_string(++nameCounter_));
  std::vector<std::unique_ptr<PageHost>> leaving = std::move(pages_);
  pages_.clear();
  openers_.clear();
  pages_.push_back(std::move(fresh));
  while (!leaving.empty()) {
    retire(std::move(leaving.back()));
    leaving.pop_back();
  }
  bool first = nameCounter_ == 1;
  ref.mount(std::move(page), rootContext_);
  if (isShown(&ref)) {
    show(ref, first ? Transition::none : Transition::crossfade);
    placeFocus(ref);
  }
  return ref;
}

void Navigator::placeFocus(PageHost& host) {
  Gtk::Window* win = window();
  if (!win || !isShown(&host)) return;
  Gtk::Widget* focus = win->get_focus();
  const bool inPage = focus && focus->is_ancestor(host.widget());
  if (inPage && !isFrameControl(*focus)) {
    host.focusPlaced();
    return;
  }
  // Elsewhere over the pages (a dialog, a snack bar's action) it stays;
  // on the old page, on the bare window or an unnamed panel around the
  // pages, it moves.
  if (focus && !inPage && focus->is_ancestor(overlay_) && !focus->is_ancestor(stack_)) return;
  // The page has asked for a control of its own as it came on screen: its
  // next build gives it the focus. Its first control (the bar's logo, then
  // whatever its rebuild leaves there, the language flag) would only be
  // passed through on the way.
  if (host.awaitsFocusRequest()) {
    if (focus && !inPage) win->unset_focus();
    host.focusPlaced();
    return;
  }
  if (!focusFirstControl(host.widget())) {
    if (focus && !inPage) win->unset_focus();
    // Nothing there to take it yet (a page still loading): its first
    // control takes it once it comes, unless the user has gone elsewhere.
    host.awaitFirstControl(kPageKey);
    return;
  }
  // A request for a control still to come holds from there.
  host.focusPlaced();
}

void Navigator::forgetOpenersOn(const PageHost* host) {
  for (auto& [above, opener] : openers_)
    if (opener.first == host) opener = {};
}

void Navigator::giveBackFocus(PageHost& shown, std::pair<const PageHost*, std::unique_ptr<FocusMemo>> opener) {
  Gtk::Window* win = window();
  if (!win || !isShown(&shown)) return;
  Gtk::Widget* focus = win->get_focus();
  if (focus && !focus->is_ancestor(stack_)) return;  // a dialog or a bar over the pages holds it
  FocusMemo* memo = opener.first == &shown ? opener.second.get() : nullptr;
  if (memo && memo->restore(true)) return;
  // Its control is there but busy (its action still runs): the page gives
  // the focus back itself once it can take it.
  if (memo && memo->busy()) return;
  placeFocus(shown);
}

bool Navigator::isShown(const PageContext& who) const { return isShown(who.route()); }

bool Navigator::isShown(const PageHost* who) const {
  return who && !pages_.empty() && pages_.back().get() == who && who->mounted();
}

bool Navigator::contains(const PageHost* who) const {
  return who && std::any_of(pages_.begin(), pages_.end(), [who](const auto& p) { return p.get() == who; });
}

void Navigator::rebuildAll() {
  for (auto& p : pages_) p->rebuildTree();
}

Task<void> Navigator::untilRemoved(const PageHost* host) {
  if (!contains(host)) co_return;
  CompletionAwaiter<Unit> removed(
      [this, host](std::shared_ptr<Completion<Unit>> done) { removalWaiters_.emplace_back(host, std::move(done)); });
  co_await removed;
}

void Navigator::retire(std::unique_ptr<PageHost> host) {
  host->unmount();
  // The openers go on once the call that removed the page is over.
  std::vector<std::shared_ptr<Completion<Unit>>> waiting;
  std::erase_if(removalWaiters_, [&](auto& entry) {
    if (entry.first != host.get()) return false;
    waiting.push_back(std::move(entry.second));
    return true;
  });
  if (!waiting.empty())
    Glib::signal_idle().connect_once([waiting = std::move(waiting)] {
      for (const auto& done : waiting) done->complete(Unit{});
    });
  retired_.push_back(std::move(host));
  if (!retireIdle_.connected())
    retireIdle_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &Navigator::destroyRetired));
}

bool Navigator::destroyRetired() {
  // Let a running transition finish drawing the page that leaves.
  if (stack_.get_transition_running()) {
    retireIdle_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Navigator::destroyRetired),
                                                 stack_.get_transition_duration());
    return false;
  }
  auto batch = std::move(retired_);
  retired_.clear();
  for (auto& h : batch)
    if (h->widget().get_parent()) stack_.remove(h->widget());
  batch.clear();
  return false;
}

}  // namespace sv::ui
