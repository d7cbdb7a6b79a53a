#include "app/navigation.hpp"

#include "pages/loading_page.hpp"
#include "pages/server_down_page.hpp"
#include "platform/ui/navigator.hpp"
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

void redirectToServerDown(const ui::PageContext& context) {
  if (!context.isShown()) return;
  if (auto* nav = context.navigator()) nav->replace(context, std::make_unique<ServerDownPage>());
}

Task<bool> openURL(const ui::PageContext& /*context*/, std::string url, std::string /*label*/) {
  return launchUrl(std::move(url));
}

}  // namespace sv
