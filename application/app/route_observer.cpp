#include "app/route_observer.hpp"

namespace sv {

ui::RouteObserver& routeObserver() {
  // Lives for the whole run, like the router it observes.
  static auto* observer = new ui::RouteObserver();
  return *observer;
}

}  // namespace sv
