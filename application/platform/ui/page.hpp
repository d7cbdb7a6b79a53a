// Screens: a page (the configuration a screen is opened with) and its state
// (what the screen keeps while it is shown).
//
//   class LoginPage : public sv::ui::Page {
//    public:
//     explicit LoginPage(bool afterRegistration);
//     std::unique_ptr<sv::ui::State> createState() override;
//     bool afterRegistration;
//   };
//   class LoginPageState : public sv::ui::StateOf<LoginPage> {
//     void initState() override;          // timers, subscriptions, first tasks
//     Gtk::Widget* build() override;      // a fresh Gtk::manage'd tree
//     void dispose() override;            // own clean-up; the base does the rest
//     Gtk::Entry _email;                  // lives across rebuilds
//   };
//
// setState(fn) runs fn at once and schedules one rebuild on idle; any number
// of calls before that idle give one rebuild. A rebuild calls build() and
// swaps the new tree into the page's persistent container; the old tree is
// destroyed after the swap. Widgets that must keep their text, cursor and
// focus are members of the state and are placed into each new tree with
// reuse(), which takes them out of the old one first. A new tree is shown
// with show_all(); parts meant to stay hidden use set_no_show_all(). Focus
// inside a reused widget (an entry's cursor and selection included) is kept.
//
// Scroll positions persist the same way: build() takes the state's scroll
// area for a key with scrollArea(key), packs it into the new tree and hands
// it the new content with setContent(). The scrolled window, its viewport
// and their adjustments live as long as the state, so a rebuild (a typed
// character, a ticked box) never moves the view. A different key is a
// different position, e.g. one per view of a page.
//
// A rebuild takes every reused widget out of the old tree and puts it into
// the new one, and a focused widget taken out of its window loses the focus
// (it is given back after the swap: each rebuild is a lost and a regained
// focus for whoever follows focus events). What changes while the user
// types or waits (a button that follows the fields, a countdown's figures)
// therefore lives in a region: build() packs region(key, fill), and
// refresh({key}) makes only its content anew, on idle, leaving the rest of
// the page, the focused field included, where it is.
//
// After dispose() the framework cancels the state's scope (a task that is
// running at that moment is only flagged and dies at its next wait), kills
// its liveness token, disconnects the connections and cancels the timers it
// was given. Continuations after a wait check mounted() (or an AliveToken
// taken before the wait) and context().isShown() before touching the page.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/clock.hpp"

namespace sv::ui {

class FocusMemo;

class Navigator;
class PageHost;
class State;
class DialogHost;
class SnackBarHost;

// The configuration of a screen (or of a stateful part of a screen).
class Page {
 public:
  virtual ~Page() = default;
  virtual std::unique_ptr<State> createState() = 0;
};

// Where a state sits: its navigator, the route (the page on the navigator's
// stack it belongs to, itself for a page that the navigator shows) and its
// own host. A small value, safe to copy into a continuation: every query
// first checks that what it refers to still exists.
class PageContext {
 public:
  PageContext() = default;

  // nullptr once the navigator is gone: a task that outlives its page may
  // still hold the context.
  Navigator* navigator() const { return isAlive(navAlive_) ? nav_ : nullptr; }
  // The toplevel window of the navigator's content; nullptr before it is in
  // one (or when the navigator is gone).
  Gtk::Window* window() const;
  DialogHost* dialogs() const;
  SnackBarHost* snackBars() const;

  // The route still belongs to the navigator (it may be covered).
  bool mounted() const;
  // The route is the top of the navigator's stack.
  bool isShown() const;

  PageHost* route() const { return isAlive(routeAlive_) ? route_ : nullptr; }
  PageHost* host() const { return isAlive(selfAlive_) ? self_ : nullptr; }

  // The signed-in session the route was opened in (endSessionOutcomes,
  // user_action.hpp).
  std::uint64_t sessionEra() const { return era_; }

 private:
  friend class PageHost;
  friend class Navigator;
  Navigator* nav_ = nullptr;
  AliveToken navAlive_;
  PageHost* route_ = nullptr;
  AliveToken routeAlive_;
  PageHost* self_ = nullptr;
  AliveToken selfAlive_;
  std::uint64_t era_ = 0;
};

namespace detail {
// How many signed-in sessions have ended in this run.
std::uint64_t& sessionEra();
}  // namespace detail

// A scrolled window that lives as long as its state (State::scrollArea):
// only its content is replaced by each build.
class ScrollArea : public Gtk::ScrolledWindow {
 public:
  ScrollArea();
  ~ScrollArea() override;
  ScrollArea(const ScrollArea&) = delete;
  ScrollArea& operator=(const ScrollArea&) = delete;

  // Shows `content` (a fresh Gtk::manage'd tree) in place of the previous
  // one. The previous content stays alive until the rebuild has finished,
  // since persistent widgets may still be inside it.
  void setContent(Gtk::Widget& content);
  Gtk::Widget* content() const;

 protected:
  void on_unrealize() override;

 private:
  friend class PageHost;
  // Hands each replaced content to `rescue` (which takes the persistent
  // widgets out of it), then lets it go.
  void releaseReplaced(const std::function<void(Gtk::Widget&)>& rescue);
  Gtk::Viewport* viewport_;
  std::vector<Gtk::Widget*> replaced_;
};

// A stretch of a page that is built again on its own (State::region). It
// lives as long as its state; only its content is replaced. Shown while it
// has a content, so that an empty one adds no spacing to its box.
class Region : public Gtk::EventBox {
 public:
  Region();
  ~Region() override;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  Gtk::Widget* content() { return get_child(); }

 private:
  friend class State;
  friend class PageHost;
  // Shows what `fill_` makes now in place of the previous content, which
  // goes at once (`rescue` first takes the persistent widgets out of it).
  void fillAgain(const std::function<void(Gtk::Widget&)>& rescue);
  std::function<Gtk::Widget*()> fill_;
};

class State {
 public:
  State();
  virtual ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  virtual void initState() {}
  // Returns a new widget tree (Gtk::manage'd); never nullptr. A part that
  // changes its widgets in place (a grid of hundreds of tiles) may instead
  // return the same widget, which it owns, every time without reuse(): it
  // then stays where it is, since taking it out and putting it back would
  // unrealize and restyle everything inside it.
  virtual Gtk::Widget* build() = 0;
  // The host was given a new configuration; `oldPage` is the previous one.
  // A rebuild follows.
  virtual void didUpdateWidget(const Page& /*oldPage*/) {}
  virtual void dispose() {}

  void setState(const std::function<void()>& fn = {});
  bool mounted() const { return mounted_; }
  const PageContext& context() const { return ctx_; }
  Navigator* navigator() const { return ctx_.navigator(); }
  Gtk::Window* window() const { return ctx_.window(); }

  Scope& scope() { return scope_; }
  AliveToken aliveToken() const { return liveness_.token(); }
  // Spawns into this state's scope.
  void spawn(Task<void> task, std::string label = {});
  // Kept until dispose, then disconnected or cancelled.
  void own(sigc::connection c);
  void own(Timer t);

  // Takes a persistent widget out of whatever holds it so that build() can
  // pack it into the new tree.
  template <class W>
  W& reuse(W& w) {
    detachFromParent(w);
    return w;
  }

  // Forgets a widget given to reuse() before its owner destroys it (an
  // embedded part that is replaced), and takes it out of the tree.
  void letGo(Gtk::Widget& w);

  // The scroll area named `key`, created on first use and taken out of the
  // previous tree so that build() can pack it into the new one.
  ScrollArea& scrollArea(const std::string& key);

  // The region named `key`, created on first use and taken out of the
  // previous tree so that build() can pack it into the new one, filled now
  // with what `fill` makes (a fresh Gtk::manage'd tree, or nullptr for
  // nothing, which hides it). `fill` is kept for refresh() until the next
  // build, so it takes what it needs by value or from the state.
  Region& region(const std::string& key, std::function<Gtk::Widget*()> fill);
  // Runs fn at once and schedules, on idle, new contents for the regions
  // named: a change that only they show, so the rest of the page stays as
  // it is. A rebuild already scheduled, or one scheduled before that idle,
  // fills them anyway. A region the current tree does not hold is left.
  void refresh(std::initializer_list<std::string> keys, const std::function<void()>& fn = {});

  // Rebuilds counted since mount (the first build included).
  int buildCount() const { return builds_; }
  // Timers given to own() and kept until dispose.
  std::size_t ownedTimers() const { return timers_.size(); }

  // Puts the focus, after the next rebuild, on the control of this focus
  // key or else on the first control inside the widget of this key: the
  // new content of a step or view. When the rebuild has no such control
  // yet (a form still loading), the first one that has it does, unless the
  // user has moved the focus meanwhile.
  void moveFocusTo(const std::string& key);

 protected:
  const Page& pageConfig() const { return *page_; }

 private:
  friend class PageHost;
  void detachFromParent(Gtk::Widget& w);
  // Takes the persistent widgets out of `tree`, which is about to go, but
  // `keep`, which goes on in the new one.
  void rescuePersistent(Gtk::Widget& tree, Gtk::Widget* keep = nullptr);
  std::vector<Gtk::Widget*> persistent_;
  std::map<std::string, std::unique_ptr<ScrollArea>> scrollAreas_;
  std::map<std::string, std::unique_ptr<Region>> regions_;
  const Page* page_ = nullptr;
  PageHost* host_ = nullptr;
  PageContext ctx_;
  Scope scope_;
  Liveness liveness_;
  std::vector<sigc::connection> connections_;
  std::vector<Timer> timers_;
  bool mounted_ = false;
  int builds_ = 0;
  std::string focusRequest_;
};

// A state typed on its page: widget() gives the page's configuration.
template <class P>
class StateOf : public State {
 public:
  const P& widget() const { return static_cast<const P&>(pageConfig()); }
};

// Holds one mounted page: its configuration, its state and the persistent
// container its tree is swapped into. The navigator keeps one per route; a
// state that embeds a stateful part (with inputs that change) keeps one as
// a member and packs reuse(host.widget()) into each of its trees.
class PageHost {
 public:
  PageHost();
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Creates the state, runs initState and the first build. `parent` is the
  // context of the embedding state (or of the navigator for a route).
  void mount(std::unique_ptr<Page> page, const PageContext& parent);
  // Hands the state a new configuration: didUpdateWidget(old), then a
  // rebuild on idle.
  void update(std::unique_ptr<Page> page);
  // Disposes the state now. The state, the page and the widgets are
  // destroyed on idle (never inside the call), since the call usually
  // comes from one of the page's own handlers or tasks.
  void unmount();
  // Unmounts `host` now and deletes it on idle; for an embedded part that
  // its owner drops from inside one of that part's handlers.
  static void destroyLater(std::unique_ptr<PageHost> host);
  // Runs `fn` once when the state is disposed (the page left the navigator,
  // or its owner unmounted it); at once when nothing is mounted.
  void onUnmount(std::function<void()> fn);

  Gtk::Widget& widget() { return container_; }
  const Page* page() const { return page_.get(); }
  State* state() const { return state_.get(); }
  bool mounted() const { return state_ && state_->mounted(); }
  const PageContext& context() const { return ctx_; }
  // The state asked for the focus on a control of its own
  // (State::moveFocusTo) that has not had it yet.
  bool awaitsFocusRequest() const;
  // The navigator has put the focus on the page it shows: a request that
  // waits for its control holds while the focus stays there.
  void focusPlaced();
  // The page has no control yet (it is loading): the first control a
  // rebuild brings takes the focus, unless the user has moved it meanwhile.
  // `key` names the page's own widget for it.
  void awaitFirstControl(const std::string& key);

  // Schedules a rebuild of this host and of every host embedded in it
  // (a new language, for instance).
  void rebuildTree();
  // A rebuild or a refresh of this host, or of one embedded in it, is on
  // its way.
  bool changesPending() const;

 private:
  friend class State;
  friend class PageContext;
  void scheduleRebuild();
  void rebuildNow();
  void scheduleRefresh(const std::string& key);
  void refreshNow();
  // The window's focus widget while the page is in a window, else nullptr.
  GtkWidget* focusNow();
  // Where the focus stood before a rebuild or a refresh changes the tree,
  // taken the one way both need it.
  struct FocusBefore {
    std::unique_ptr<FocusMemo> focus, waiting;
    bool movedAway = false;
  };
  FocusBefore takeFocusBefore();
  // After the tree (or a region of it) has changed: the focus request,
  // the control waiting for the focus and the one that had it, in turn.
  void settleFocus(FocusBefore before);
  Gtk::EventBox container_;
  std::unique_ptr<Page> page_;
  std::unique_ptr<State> state_;
  PageContext ctx_;
  Liveness liveness_;
  PageHost* parentHost_ = nullptr;
  AliveToken parentAlive_;
  std::vector<PageHost*> children_;
  std::vector<std::function<void()>> unmountListeners_;
  sigc::connection rebuildIdle_;
  sigc::connection refreshIdle_;
  std::vector<std::string> pendingRefresh_;
  // A control that could not take the focus back at a rebuild (busy while
  // its action runs): the focus is parked, on nothing, so that no key lands
  // on a control the user did not reach; while it stays parked, a later
  // rebuild gives it back, and Tab or Shift+Tab go on from where it stood.
  std::unique_ptr<FocusMemo> waitingFocus_;
  sigc::connection parkedKeys_;
  void park(std::unique_ptr<FocusMemo> memo);
  void unpark();
  // Where the focus rested when a focus request (State::moveFocusTo) could
  // not be met yet: the request holds while it stays there.
  GtkWidget* requestedAt_ = nullptr;  // weak
  bool requestWaits_ = false;
  void setRequestedAt(GtkWidget* w);
  // `movedAway`: the focus left where it rested when the request had to
  // wait.
  bool meetFocusRequest(bool movedAway);
};

}  // namespace sv::ui
