// The entry the embedding's view calls once the program's window shows it.
// GTK is already running in the program; gtkmm only needs its wrappers.
#include <gtkmm.h>

#include <string>
#include <vector>

#include "main.hpp"
#include "platform/assets.hpp"
#include "platform/channel.hpp"
#include "platform/ui/fonts.hpp"
#include "sonvera/embedding.h"

extern "C" __attribute__((visibility("default"))) void sonvera_engine_entry(const SvEngineContext* context) {
  if (context == nullptr || context->struct_size < sizeof(SvEngineContext)) {
    g_critical("The engine handed the application an unknown context");
    return;
  }
  try {
    Gtk::Main::init_gtkmm_internals();
    sv::setMessenger(context->messenger);
    const std::string dataDir = context->data_dir ? context->data_dir : ".";
    sv::setAssetRoot(dataDir);
    gchar* fonts = g_build_filename(dataDir.c_str(), "fonts", nullptr);
    sv::ui::registerAppFonts(fonts);
    g_free(fonts);

    std::vector<std::string> args;
    for (const gchar* const* a = context->arguments; a && *a; ++a) args.emplace_back(*a);
    sv::appMain(std::move(args), context->container);
  } catch (const std::exception& e) {
    g_critical("The application failed to start: %s", e.what());
  } catch (...) {
    g_critical("The application failed to start");
  }
}
