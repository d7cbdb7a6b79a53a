#include "app/navigation.hpp"

#include <glibmm/main.h>

#include <algorithm>
#include <memory>

#include "pages/dashboard_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/server_down_page.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/user_action.hpp"
#include "services/session_credentials.hpp"
#include "utils/url_launch.hpp"

namespace sv {

void reload(const ui::PageContext& context, LoadingTarget target) {
  if (!context.mounted()) return;
  if (auto* nav = context.navigator())
    nav->replace(context, std::make_unique<LoadingPage>(false, std::move(target.targetPage), target.targetThing));
}

void reload(const ui::PageContext& context, std::optional<int> targetThing) {
  reload(context, LoadingTarget{std::nullopt, targetThing});
}

namespace {

// The nearest dashboard or loading page at or beneath `page`; nullptr when
// neither is there.
ui::PageHost* dashboardAtOrBeneath(const ui::Navigator& nav, const ui::PageHost* page) {
  const auto& pages = nav.pages();
  auto it = std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.get() == page; });
  if (it == pages.end()) return nullptr;
  for (++it; it != pages.begin();) {
    --it;
    const ui::Page* shown = (*it)->page();
    if (dynamic_cast<const DashboardPage*>(shown) || dynamic_cast<const LoadingPage*>(shown)) return it->get();
  }
  return nullptr;
}

}  // namespace

void goToDashboard(const ui::PageContext& context, DashboardRefresh refresh, LoadingTarget target) {
  if (!context.mounted()) return;
  ui::Navigator* nav = context.navigator();
  if (!nav) return;
  ui::PageHost* beneath = dashboardAtOrBeneath(*nav, context.route());
  if (!beneath) {
    reload(context, std::move(target));
    return;
  }
  while (nav->top() != beneath)
    if (!nav->pop()) return;
  auto* dashboard = dynamic_cast<DashboardPageState*>(beneath->state());
  if (!dashboard || refresh == DashboardRefresh::start) {
    nav->replace(beneath, std::make_unique<LoadingPage>(false, std::move(target.targetPage), target.targetThing));
    return;
  }
  if (target.targetThing) dashboard->_navigateToPage(*target.targetThing);
  if (refresh != DashboardRefresh::data) return;
  // Another page may have replaced it for the target.
  if (auto* shown = nav->top() ? dynamic_cast<DashboardPageState*>(nav->top()->state()) : nullptr)
    shown->spawn(shown->reloadData(shown->context()), "dashboard: reload on return");
}

Subscription followSessionEnd(ui::Navigator& navigator) {
  auto following = std::make_shared<bool>(true);
  auto handler = std::make_shared<Subscription>(onSessionEnded([&navigator, weak = std::weak_ptr<bool>(following)] {
    // From now on the signed-out session's actions tell nothing.
    ui::endSessionOutcomes();
    // Not inside the request that found the session ended: the pages this
    // replaces are still running it.
    Glib::signal_idle().connect_once([&navigator, weak] {
      if (!weak.lock()) return;
      navigator.goNamed("/");
      // Nor does a bar one of its pages showed just before.
      navigator.snackBars().hide();
    });
  }));
  return Subscription([following, handler] { handler->reset(); });
}

void redirectToServerDown(const ui::PageContext& context) {
  if (!context.isShown()) return;
  if (auto* nav = context.navigator()) nav->replace(context, std::make_unique<ServerDownPage>());
}

Task<bool> openURL(const ui::PageContext& /*context*/, std::string url, std::string /*label*/) {
  return launchUrl(std::move(url));
}

}  // namespace sv
