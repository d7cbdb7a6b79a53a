/*
 * Turns the program's ARGB colours into the forms that CSS, GDK, Cairo and Pango take, attaches
 * the style sheets to the screen, and draws the shapes and focus rings that widgets paint for
 * themselves. Loading walks one fixed list of sheets, while a style known only at run time goes
 * through a provider stored on the widget itself, so both meet in GTK's cascade by priority. The
 * drawing helpers build on each other: the focus mark strokes rounded rectangles, which only add a
 * path and leave the painting to their caller.
 */
#include "platform/ui/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/assets.hpp"
#include "platform/log.hpp"
#include "platform/ui/labels.hpp"

namespace sv::ui {

// For example, 0xFF13A6DC shifts down to 19, 166 and 220 with alpha 255 / 255, giving
// "rgba(19,166,220,1.000)".
std::string cssColor(std::uint32_t argb) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                ((argb >> 24) & 0xFF) / 255.0);
  return buf;
}

Gdk::RGBA rgba(std::uint32_t argb) {
  Gdk::RGBA c;
  c.set_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
             ((argb >> 24) & 0xFF) / 255.0);
  return c;
}

// The two alphas multiply: 0x80 in the colour with a fade of 0.5 gives 128 / 255 * 0.5, about
// 0.25.
void setSourceColour(const Cairo::RefPtr<Cairo::Context>& cr, std::uint32_t argb, double alpha) {
  cr->set_source_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                      ((argb >> 24) & 0xFF) / 255.0 * alpha);
}

const std::vector<StyleSheet>& styleSheets() {
  // GTK's application priority is 600, so the sheets sit at 600, 601 and 610, all below the 800 of
  // the user's own GTK style sheet.
  constexpr guint kShared = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION;
  static const std::vector<StyleSheet> sheets = {
      {"assets/palette.css", kShared},
      {"assets/theme.css", kShared},
      {"assets/style/frame.css", kShared + 1},
      {"assets/style/dialogs.css", kShared + 1},
      {"assets/style/dashboard.css", kShared + 1},
      {"assets/style/device.css", kShared + 1},
      {"assets/style/ordering.css", kShared + 1},
      {"assets/style/account.css", kShared + 1},
      {"assets/focus.css", kShared + 10},
  };
  return sheets;
}

bool loadTheme() {
  auto screen = Gdk::Screen::get_default();
  // Without a display there is nothing to attach to, so false here means that no sheet was loaded
  // at all.
  if (!screen) return false;
  bool all = true;
  for (const auto& sheet : styleSheets()) {
    auto provider = Gtk::CssProvider::create();
    try {
      provider->load_from_path(assetPath(sheet.path));
    } catch (const Glib::Error& e) {
      devLog("Style sheet " + sheet.path + " left out: " + std::string(e.what()));
      all = false;
      // Skipping ahead keeps a provider that failed to load from being attached to the screen.
      continue;
    }
    // The screen keeps its own reference to the provider. Each call makes new providers, so a
    // second call would stack another set on the first.
    Gtk::StyleContext::add_provider_for_screen(screen, provider, sheet.priority);
  }
  return all;
}

namespace {
// What restyleWidget keeps on a widget: its provider and the declarations
// it was last loaded with.
struct Restyle {
  Glib::RefPtr<Gtk::CssProvider> provider;
  std::string declarations;
};
GQuark restyleKey() {
  static const GQuark key = g_quark_from_static_string("sonvera-restyle");
  return key;
}
}  // namespace

void restyleWidget(Gtk::Widget& w, const std::string& declarations) {
  auto* kept = static_cast<Restyle*>(g_object_get_qdata(G_OBJECT(w.gobj()), restyleKey()));
  if (!kept) {
    kept = new Restyle{Gtk::CssProvider::create(), {}};
    // The widget owns the record from here on: GLib runs the deleter when the widget is finalized,
    // or if the key is set again.
    g_object_set_qdata_full(G_OBJECT(w.gobj()), restyleKey(), kept,
                            [](gpointer data) { delete static_cast<Restyle*>(data); });
    // Attached to this widget's own context, the provider does not reach its children. At a
    // priority equal to the area sheets', GTK lets a context's provider win over the screen's.
    w.get_style_context()->add_provider(kept->provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  } else if (kept->declarations == declarations) {
    return;
  }
  // Stored before the load, so declarations that GTK rejects are logged once and not parsed again
  // while a caller repeats them every frame.
  kept->declarations = declarations;
  try {
    kept->provider->load_from_data("* { " + declarations + " }");
  } catch (const Glib::Error& e) {
    devLog("Widget style rejected: " + std::string(e.what()));
  }
}

Glib::RefPtr<Gtk::CssProvider> restyleProvider(Gtk::Widget& w) {
  auto* kept = static_cast<Restyle*>(g_object_get_qdata(G_OBJECT(w.gobj()), restyleKey()));
  return kept ? kept->provider : Glib::RefPtr<Gtk::CssProvider>();
}

Gtk::Image* themeIcon(const std::string& name, int size, const char* classes) {
  auto* image = Gtk::manage(new Gtk::Image());
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  // A pixel size overrides the named icon size given just above.
  image->set_pixel_size(size);
  addClasses(*image, classes);
  if (auto acc = image->get_accessible()) acc->set_name("");
  return image;
}

// Reaches only the icons present at the time of the call, so set the entry's icons first.
void quietEntryIcons(Gtk::Entry& entry) {
  AtkObject* acc = entry.get_accessible() ? entry.get_accessible()->gobj() : nullptr;
  if (!acc) return;
  for (int i = 0, n = atk_object_get_n_accessible_children(acc); i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(acc, i);
    if (!child) continue;
    if (atk_object_get_role(child) == ATK_ROLE_ICON) atk_object_set_name(child, "");
    // The child came with a reference of its own, which has to be given back.
    g_object_unref(child);
  }
}

void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius) {
  // A 40 by 20 box asked for a radius of 30 gets 10. A negative radius, as a thin inner ring can
  // produce, becomes 0 and gives square corners.
  const double r = std::max(0.0, std::min({radius, w / 2, h / 2}));
  // Without this, Cairo would join the current point to the first arc with a line. The straight
  // sides come from that same joining between the four arcs.
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

void pillPath(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  const double r = std::min(h / 2, w / 2);
  cr->begin_new_sub_path();
  cr->arc(r, h / 2, r, M_PI / 2, 3 * M_PI / 2);
  cr->arc(w - r, h / 2, r, -M_PI / 2, M_PI / 2);
  cr->close_path();
}

void drawFocusMark(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius) {
  // A band `width` wide whose outer edge lies `inset` inside the box.
  auto band = [&](double inset, double width, std::uint32_t argb) {
    // A stroke is centred on its path, so the path runs half a line width inside the band's outer
    // edge. For the 3 px band at inset 0 that is 1.5, and the corner radius shrinks equally to
    // keep the bands concentric.
    const double half = width / 2, bx = x + inset + half, by = y + inset + half;
    const double bw = w - 2 * (inset + half), bh = h - 2 * (inset + half);
    roundedRectPath(cr, bx, by, bw, bh, radius - inset - half);
    const Gdk::RGBA c = rgba(argb);
    cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), c.get_alpha());
    cr->set_line_width(width);
    cr->stroke();
  };
  // Restores the caller's source and line width, but the path is not part of the saved state: one
  // left pending by the caller is stroked with the first band.
  cr->save();
  band(0, 3, palette::kFocus);
  band(3, 2, palette::kWhite);
  cr->restore();
}

void markFocusWithin(Gtk::Widget& w) {
  // The ring lies 4 px outside the box it is drawn for, as around every
  // other control: the widget draws that far past its area. Drawn inside
  // it instead, the ring lands on what the box holds (a framed banner's
  // own border) and hardly shows.
  constexpr int kRing = 4;
  w.signal_size_allocate().connect(
      [&w](Gtk::Allocation& allocation) {
        GdkRectangle ring{allocation.get_x() - kRing, allocation.get_y() - kRing, allocation.get_width() + 2 * kRing,
                          allocation.get_height() + 2 * kRing};
        GdkRectangle clip;
        gtk_widget_get_clip(w.gobj(), &clip);
        // Runs after the default handler has set the clip. The union only ever widens it, so
        // whatever already drew outside the area stays visible.
        gdk_rectangle_union(&clip, &ring, &clip);
        gtk_widget_set_clip(w.gobj(), &clip);
      },
      true);
  w.signal_draw().connect(
      [&w](const Cairo::RefPtr<Cairo::Context>& cr) {
        if (w.has_visible_focus())
          w.get_style_context()->render_focus(cr, 0, 0, w.get_allocated_width(), w.get_allocated_height());
        // False lets the draw signal carry on. Connected after the default handler, the ring is
        // painted over the widget's content.
        return false;
      },
      true);
}

Pango::AttrList textAttributes(double px, bool bold, std::uint32_t argb) {
  Pango::AttrList attrs;
  // Pango counts in 1/1024 of a pixel, so 13.5 px becomes 13824.
  auto size = Pango::Attribute::create_attr_size_absolute(static_cast<int>(px * PANGO_SCALE));
  attrs.insert(size);
  if (bold) {
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    attrs.insert(weight);
  }
  // Pango's channels have 16 bits. Multiplying by 257 maps 0 to 0 and 255 to exactly 65535, where
  // a shift by 8 would stop at 65280.
  auto colour = Pango::Attribute::create_attr_foreground(static_cast<guint16>(((argb >> 16) & 0xFF) * 257),
                                                         static_cast<guint16>(((argb >> 8) & 0xFF) * 257),
                                                         static_cast<guint16>((argb & 0xFF) * 257));
  attrs.insert(colour);
  return attrs;
}

}  // namespace sv::ui
