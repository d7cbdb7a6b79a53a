// The one route observer of the application: pages subscribe to learn when
// they show again after the page above them was closed.
#pragma once

#include "platform/ui/navigator.hpp"

namespace sv {

ui::RouteObserver& routeObserver();

}  // namespace sv
