// The entry the embedding's view calls once the program's window shows it.
// GTK is already running in the program; gtkmm only needs its wrappers.
#include <fontconfig/fontconfig.h>
#include <gtkmm.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "main.hpp"
#include "platform/assets.hpp"
#include "platform/channel.hpp"
#include "sonvera/embedding.h"

namespace {

// Registers the bundled TTF files with fontconfig; a bundle without the
// folder runs on the default sans.
int registerAppFonts(const std::string& dir) {
  GDir* folder = g_dir_open(dir.c_str(), 0, nullptr);
  if (folder == nullptr) return 0;
  int added = 0;
  FcConfig* config = FcConfigGetCurrent();
  while (const gchar* name = g_dir_read_name(folder)) {
    gchar* lower = g_ascii_strdown(name, -1);
    bool ttf = g_str_has_suffix(lower, ".ttf");
    g_free(lower);
    if (!ttf) continue;
    gchar* path = g_build_filename(dir.c_str(), name, nullptr);
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path))) ++added;
    g_free(path);
  }
  g_dir_close(folder);
  // Pango lists the fonts once per font map, and the window has already
  // drawn its title: start a fresh map so the library's widgets see them.
  if (added > 0) pango_cairo_font_map_set_default(nullptr);
  return added;
}

}  // namespace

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
    registerAppFonts(fonts);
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
