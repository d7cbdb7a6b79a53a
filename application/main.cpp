#include "main.hpp"

#include <gtkmm.h>

#include "app/my_app.hpp"
#include "app/providers.hpp"
#include "constants.hpp"
#include "platform/clock.hpp"
#include "platform/license_registry.hpp"
#include "platform/malloc_tuning.hpp"
#include "platform/ui/lifecycle.hpp"
#include "platform/ui/page.hpp"
#include "services/client_usage.hpp"

namespace sv {
namespace {

// The heartbeat stays free of the toolkit: it hears of the window only
// whether the application is visible (resumed or inactive).
ClientUsageLifecycle heartbeatLifecycle() {
  static constexpr auto visible = [](ui::AppLifecycleState s) {
    return s == ui::AppLifecycleState::resumed || s == ui::AppLifecycleState::inactive;
  };
  ClientUsageLifecycle l;
  l.currentForeground = []() -> std::optional<bool> {
    auto s = ui::Lifecycle::instance().state();
    if (!s) return std::nullopt;
    return visible(*s);
  };
  l.observe = [](std::function<void(bool)> listener) {
    static std::vector<ui::Lifecycle::Subscription> kept;  // the heartbeat runs for the whole run
    kept.push_back(ui::Lifecycle::instance().subscribe(
        [listener = std::move(listener)](ui::AppLifecycleState s) { listener(visible(s)); }));
  };
  return l;
}

Task<void> runApp(GtkWidget* host, std::int64_t startTimeUtcMs, Stopwatch* uptime) {
  co_await AppConfig::load();
  LicenseRegistry::addAssetFile("assets/licenses.json");
  if (GtkWidget* top = gtk_widget_get_toplevel(host); top && GTK_IS_WINDOW(top))
    ui::Lifecycle::instance().attach(*Glib::wrap(GTK_WINDOW(top)));
  ClientUsageService::startDefault(startTimeUtcMs, *uptime, heartbeatLifecycle());

  // The provider container first, then the root inside it; both live for
  // the whole run.
  (void)appContainer();
  auto* root = new ui::PageHost();
  root->mount(std::make_unique<MyApp>(), ui::PageContext{});
  gtk_container_add(GTK_CONTAINER(host), GTK_WIDGET(root->widget().gobj()));
  root->widget().show();
}

}  // namespace

void appMain(std::vector<std::string> /*args*/, GtkWidget* host) {
  // Wall clock in ms since the epoch is UTC by definition.
  const std::int64_t startTime = clock().nowMs();
  static Stopwatch uptime;
  uptime.reset();
  uptime.start();
  mergeFreedBlocksAtOnce();

  Gtk::Main::init_gtkmm_internals();
  spawn(runApp(host, startTime, &uptime), "appMain");
}

}  // namespace sv
