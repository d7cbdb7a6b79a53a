// The pictures the tiles draw, kept in the form cairo paints from, so that
// a tile drawn again costs no rendering and no copy of pixels.
#include <gtkmm.h>

#include <map>
#include <tuple>
#include <utility>

#include "platform/log.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/tile_view_private.hpp"

namespace sv::tiles {

// Pictures are rendered at one of a few sizes and scaled by cairo, so that
// resizing the window does not fill the image cache with one rendering per
// width.
int sizeBucket(double pixels) {
  static constexpr int kBuckets[] = {32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024};
  for (int b : kBuckets)
    if (pixels <= b) return b;
  return 1024;
}

// The cairo form of a cached pixbuf, made once: handing a pixbuf to cairo
// copies its pixels every time.
Cairo::RefPtr<Cairo::Surface> surfaceOf(const Glib::RefPtr<Gdk::Pixbuf>& pb) {
  static auto* cache =
      new std::map<const GdkPixbuf*, std::pair<Glib::RefPtr<Gdk::Pixbuf>, Cairo::RefPtr<Cairo::Surface>>>();
  if (!pb) return {};
  auto it = cache->find(pb->gobj());
  if (it != cache->end()) return it->second.second;
  cairo_surface_t* s = gdk_cairo_surface_create_from_pixbuf(pb->gobj(), 1, nullptr);
  auto surface = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(s, true));
  // The pixbuf is kept with it, so its address cannot be reused by another.
  cache->emplace(pb->gobj(), std::make_pair(pb, surface));
  return surface;
}

Cairo::RefPtr<Cairo::Surface> iconSurface(const std::string& name, int pixels, std::uint32_t argb) {
  using Key = std::tuple<std::string, int, std::uint32_t>;
  static auto* cache = new std::map<Key, Cairo::RefPtr<Cairo::Surface>>();
  Key key{name, pixels, argb};
  if (auto it = cache->find(key); it != cache->end()) return it->second;
  Cairo::RefPtr<Cairo::Surface> surface;
  try {
    auto info = Gtk::IconTheme::get_default()->lookup_icon(name, pixels, Gtk::ICON_LOOKUP_FORCE_SIZE);
    if (info) {
      bool symbolic = false;
      const Gdk::RGBA fg = ui::rgba(argb);
      auto pb = info.load_symbolic(fg, fg, fg, fg, symbolic);
      if (pb)
        surface = Cairo::RefPtr<Cairo::Surface>(
            new Cairo::Surface(gdk_cairo_surface_create_from_pixbuf(pb->gobj(), 1, nullptr), true));
    }
  } catch (const Glib::Error& e) {
    devLog("Icon \"" + name + "\" could not be loaded: " + std::string(e.what()));
  }
  cache->emplace(std::move(key), surface);
  return surface;
}

}  // namespace sv::tiles
