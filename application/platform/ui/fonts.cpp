/*
 * Adds a folder's TrueType files to the process's font configuration, and makes unhinted,
 * unrounded layouts for text drawn at an angle.
 */
#include "platform/ui/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

namespace sv::ui {

int registerAppFonts(const std::string& dir) {
  GDir* folder = g_dir_open(dir.c_str(), 0, nullptr);
  if (folder == nullptr) return 0;
  int added = 0;
  FcConfig* config = FcConfigGetCurrent();
  while (const gchar* name = g_dir_read_name(folder)) {
    // The suffix test heeds case, so a lowered copy is tested: "Sans.TTF" passes, and is then
    // opened under its own spelling.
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

Glib::RefPtr<Pango::Layout> rotatedLayout(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr) {
  PangoContext* own = widget.get_pango_context()->gobj();
  // A separate context on the same font map: the settings below would otherwise change the
  // widget's own text. It starts bare, so resolution, font, language and direction are copied
  // over.
  PangoContext* context = pango_font_map_create_context(pango_context_get_font_map(own));
  cairo_font_options_t* options = cairo_font_options_create();
  if (const cairo_font_options_t* screen = pango_cairo_context_get_font_options(own))
    cairo_font_options_merge(options, screen);
  // Set after the merge, which would otherwise bring the screen's hinting back.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(context, pango_cairo_context_get_resolution(own));
  pango_context_set_font_description(context, pango_context_get_font_description(own));
  pango_context_set_language(context, pango_context_get_language(own));
  pango_context_set_base_dir(context, pango_context_get_base_dir(own));
  pango_context_set_round_glyph_positions(context, FALSE);
  // Takes over the transformation cr has now, so the caller rotates cr before calling.
  pango_cairo_update_context(cr->cobj(), context);
  auto layout = Glib::wrap(pango_layout_new(context));
  // The layout holds its own reference to the context.
  g_object_unref(context);
  return layout;
}

}  // namespace sv::ui
