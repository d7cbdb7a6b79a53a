/*
 * Maps addresses to factories that build their pages and hands the table to a navigator made once,
 * on first use. Arguments pass through two readers: the query yields the start target for "/", the
 * extra value the e-mail for registration. Both answer with an empty result for input they cannot
 * use, so the page is still built.
 */
#include "app/app_router.hpp"

#include <climits>
#include <string_view>

#include "app/navigation.hpp"
#include "app/route_observer.hpp"
#include "pages/create_account_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/login_page.hpp"
#include "pages/microsoft_callback_page.hpp"
#include "pages/server_down_page.hpp"
#include "utils/text.hpp"

namespace sv {

std::optional<int> targetThingFrom(const ui::RouteArgs& args) {
  auto it = args.query.find("targetThing");
  if (it == args.query.end()) return std::nullopt;
  auto number = parseWholeNumber(it->second);
  // The range check comes before the cast, which would otherwise change the number: 3000000000
  // gives none.
  if (!number || *number < INT_MIN || *number > INT_MAX) return std::nullopt;
  return static_cast<int>(*number);
}

std::string emailFromExtra(const ui::RouteArgs& args) {
  // The pointer form of any_cast gives null on a mismatch instead of throwing, and matches the
  // exact type only, so each kind of text is tried in turn.
  if (const auto* s = std::any_cast<std::string>(&args.extra)) return *s;
  if (const auto* s = std::any_cast<const char*>(&args.extra)) return *s ? *s : "";
  if (const auto* s = std::any_cast<std::string_view>(&args.extra)) return std::string(*s);
  return "";
}

ui::RouteTable appRouteTable() {
  return {
      {"/microsoft-callback", [](const ui::RouteArgs&) { return std::make_unique<MicrosoftCallbackPage>(); }},
      {"/account", [](const ui::RouteArgs&) { return std::make_unique<LoadingPage>(4); }},
      {"/", [](const ui::RouteArgs& a) { return std::make_unique<LoadingPage>(targetThingFrom(a)); }},
      {"/login", [](const ui::RouteArgs&) { return std::make_unique<LoginPage>(false); }},
      {"/login/register",
       [](const ui::RouteArgs& a) { return std::make_unique<CreateAccountPage>(emailFromExtra(a)); }},
      {"/server-down", [](const ui::RouteArgs&) { return std::make_unique<ServerDownPage>(); }},
  };
}

ui::Navigator& appRouter() {
  static ui::Navigator* router = [] {
    auto* nav = new ui::Navigator(appRouteTable(), "/");
    nav->addObserver(&routeObserver());
    // The router lives for the run, and so does its following.
    new Subscription(followSessionEnd(*nav));
    return nav;
  }();
  return *router;
}

}  // namespace sv
