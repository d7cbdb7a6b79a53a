#include "app/navigation.hpp"

#include <glibmm/main.h>

#include <memory>

#include "pages/loading_page.hpp"
#include "pages/server_down_page.hpp"
#include "platform/ui/navigator.hpp"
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

Subscription followSessionEnd(ui::Navigator& navigator) {
  auto following = std::make_shared<bool>(true);
  auto handler = std::make_shared<Subscription>(onSessionEnded([&navigator, weak = std::weak_ptr<bool>(following)] {
    // Not inside the request that found the session ended: the pages this
    // replaces are still running it.
    Glib::signal_idle().connect_once([&navigator, weak] {
      if (weak.lock()) navigator.goNamed("/");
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
