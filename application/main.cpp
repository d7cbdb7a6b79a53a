#include "main.hpp"

#include <gtkmm.h>

#include "app/heartbeat_hook.hpp"
#include "app/my_app.hpp"
#include "app/providers.hpp"
#include "constants.hpp"
#include "platform/clock.hpp"
#include "platform/ui/page.hpp"

namespace sv {
namespace {

Task<void> runApp(GtkWidget* host, std::int64_t startTimeUtcMs, Stopwatch* uptime) {
  co_await AppConfig::load();
  startHeartbeat(startTimeUtcMs, *uptime);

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

  Gtk::Main::init_gtkmm_internals();
  spawn(runApp(host, startTime, &uptime), "appMain");
}

}  // namespace sv
