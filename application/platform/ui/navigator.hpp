// Page navigation over a Gtk::Stack, with the window's overlay for dialogs
// and snack bars.
//
//   sv::ui::Navigator nav({
//       {"/", [](const sv::ui::RouteArgs& a) { return std::make_unique<LoadingPage>(...); }},
//       {"/login", ...},
//       {"/login/register", ...},   // full paths; a child route is its own entry
//   });
//   nav.addObserver(&routeObserver);
//   host.add(nav.widget());          // the whole window content
//   nav.start();                     // builds the initial route "/"
//
// Pages never include each other: they open other pages by path through the
// route table or through factories handed to them.
//
// A page that leaves the stack (pop, replace, replaceAll) is disposed at
// once: its state's scope is cancelled and its liveness token dies. Its C++
// object and widgets are destroyed on idle, never inside the call that
// removed it, because that call usually comes from the page's own handler or
// task.
#pragma once

#include <gtkmm.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/async.hpp"
#include "platform/subscription.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/page.hpp"

namespace sv::ui {

class DialogHost;
class SnackBarHost;

struct RouteArgs {
  std::string path;                          // without the query
  std::map<std::string, std::string> query;  // decoded
  std::any extra;                            // the navigation's extra value, if any
};

using RouteFactory = std::function<std::unique_ptr<Page>(const RouteArgs&)>;
using RouteTable = std::vector<std::pair<std::string, RouteFactory>>;

// Implemented by a state that wants to hear about navigation around its page.
class RouteAware {
 public:
  virtual ~RouteAware() = default;
  // The page above this one was popped; this one shows again.
  virtual void didPopNext() {}
};

// Tells subscribed pages when they become visible again. One observer may be
// attached to a navigator; a subscription ends with its RAII handle (and
// with the page's removal).
class RouteObserver {
 public:
  using Subscription = sv::Subscription;

  RouteObserver() = default;
  RouteObserver(const RouteObserver&) = delete;
  RouteObserver& operator=(const RouteObserver&) = delete;

  // `route` identifies the page on the stack (a state's context().route()).
  [[nodiscard]] Subscription subscribe(RouteAware& aware, const PageHost* route);

  // Called by the navigator.
  void notifyPopNext(const PageHost* nowShown);

 private:
  struct Entry {
    std::uint64_t id;
    RouteAware* aware;
    const PageHost* route;
  };
  std::vector<Entry> entries_;
  std::uint64_t next_ = 1;
  Liveness liveness_;
};

// Splits "/path?a=1&b=x%20y" into the path and its decoded query.
RouteArgs parseLocation(const std::string& location);

class Navigator {
 public:
  enum class Transition { none, slideLeft, slideRight, crossfade };

  explicit Navigator(RouteTable routes, std::string initialLocation = "/");
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // The window content: the page stack with the dialog and snack-bar layers
  // over it.
  Gtk::Widget& widget();
  Gtk::Stack& stack() { return stack_; }
  DialogHost& dialogs() { return *dialogs_; }
  SnackBarHost& snackBars() { return *snackBars_; }
  Gtk::Window* window();

  void addObserver(RouteObserver* observer);
  // Builds the initial location as the only page.
  void start();

  // Looks the path up in the route table and pushes what it builds; false
  // (and a log line) for an unknown path.
  bool pushNamed(const std::string& location, std::any extra = {});
  // Replaces every page with the page of a path.
  bool goNamed(const std::string& location, std::any extra = {});
  // Builds a route's page without showing it; nullptr when unknown.
  std::unique_ptr<Page> build(const std::string& location, std::any extra = {}) const;

  PageHost& push(std::unique_ptr<Page> page);
  // Removes the top page unless it is the only one; false when nothing was
  // popped.
  bool pop();
  // Removes the page `who` belongs to wherever it is on the stack, as a pop
  // when it is the top; false when it is not on the stack or is the only
  // page. A page that gives up while another covers it leaves this way.
  bool remove(const PageContext& who);
  // Replaces the page `who` belongs to with the ordinary transition; false
  // when that page is no longer on the stack.
  bool replace(const PageContext& who, std::unique_ptr<Page> page);
  bool replace(const PageHost* who, std::unique_ptr<Page> page);
  // The same with a cross-fade of its own length.
  bool replace(const PageContext& who, std::unique_ptr<Page> page, unsigned fadeMs);
  // Removes every page, then shows `page` alone.
  PageHost& replaceAll(std::unique_ptr<Page> page);
  // Completes on idle after `host` has left the stack (popped, replaced or
  // removed with the others), at once when it is not on it: an opener waits
  // for the page it pushed to close.
  Task<void> untilRemoved(const PageHost* host);

  // The page is the top of the stack.
  bool isShown(const PageContext& who) const;
  bool isShown(const PageHost* who) const;
  bool contains(const PageHost* who) const;

  std::size_t depth() const { return pages_.size(); }
  PageHost* top() const { return pages_.empty() ? nullptr : pages_.back().get(); }
  const std::vector<std::unique_ptr<PageHost>>& pages() const { return pages_; }

  // Rebuilds every page (and what they embed), e.g. after a language change.
  void rebuildAll();

  // Off in tests that want instant switches; on by default.
  void setAnimationsEnabled(bool on) { animations_ = on; }

 private:
  void show(PageHost& host, Transition t);
  // A page shown anew (not one uncovered again, which gets back the control
  // it had) takes the keyboard on its first control, unless it put it
  // somewhere itself or a dialog over the pages holds it.
  void placeFocus(PageHost& host);
  // The page uncovered by a pop takes the keyboard back on the control that
  // had it when the page above was pushed (or its counterpart), else on
  // its first control; the stack's own search (the page's first stop, a
  // language flag) never has it on the way.
  void giveBackFocus(PageHost& shown, std::pair<const PageHost*, std::unique_ptr<FocusMemo>> opener);
  void retire(std::unique_ptr<PageHost> host);
  bool destroyRetired();

  RouteTable routes_;
  std::string initial_;
  Gtk::Overlay overlay_;
  Gtk::Stack stack_;
  std::unique_ptr<SnackBarHost> snackBars_;
  std::unique_ptr<DialogHost> dialogs_;
  std::vector<std::unique_ptr<PageHost>> pages_;
  // For each pushed page, where the keyboard was on the page it covers
  // (the page, and the memo whose root it is).
  std::map<const PageHost*, std::pair<const PageHost*, std::unique_ptr<FocusMemo>>> openers_;
  // Forgets every memo kept on `host`'s tree, which goes.
  void forgetOpenersOn(const PageHost* host);
  std::vector<RouteObserver*> observers_;
  std::vector<std::unique_ptr<PageHost>> retired_;
  std::vector<std::pair<const PageHost*, std::shared_ptr<Completion<Unit>>>> removalWaiters_;
  sigc::connection retireIdle_;
  PageContext rootContext_;
  Liveness liveness_;
  bool animations_ = true;
  int nameCounter_ = 0;
};

}  // namespace sv::ui
