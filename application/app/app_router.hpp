// The route table and the application's router.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/navigator.hpp"

namespace sv {

// The routes in their order: "/microsoft-callback", "/account", "/",
// "/login", "/login/register", "/server-down".
ui::RouteTable appRouteTable();

// The router of the whole run, created on first use at "/" with
// routeObserver() as its only observer. Needs GTK to be initialised.
ui::Navigator& appRouter();

// The query value "targetThing" as a whole number; none when absent or not
// a whole number.
std::optional<int> targetThingFrom(const ui::RouteArgs& args);
// The registration page's e-mail: the navigation's extra value when it is a
// text, else the empty text.
std::string emailFromExtra(const ui::RouteArgs& args);

}  // namespace sv
