// How a tile draws its face: texts laid out as plain text in the tile's
// font, pictures and icons from the caches, and the shapes list rows and
// add tiles share.
#include <gtkmm.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>

#include "platform/log.hpp"
#include "platform/ui/fonts.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/tile_view.hpp"
#include "widgets/tile_view_private.hpp"

namespace sv {

using tiles::iconSurface;
using tiles::sizeBucket;
using tiles::surfaceOf;

// Turns texts, pictures and icons into cairo drawing for one tile. on_draw() empties the record of
// drawn texts and calls paint(); layoutText() and layoutTurnedText() then add to that record,
// while measureText() leaves it alone. The three share setUpText(), which takes the font that
// baseFont() keeps until the style changes. A layout is made first, may be measured or realigned,
// and is then put on the surface by drawAt() or drawCentred().
std::string shortenText(const std::string& text, std::size_t limit, std::size_t keep) {
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
  const auto length = static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
  // Counted in characters, not bytes. With limit 10 and keep 7, a text of 11 characters becomes
  // its first 7 and three dots; one of 10 stays whole. Keep must not exceed the length, which keep
  // <= limit ensures.
  if (length <= limit) return text;
  const char* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(keep));
  return text.substr(0, static_cast<std::size_t>(end - text.c_str())) + "...";
}

// An exception from paint() costs only the rest of this face: it is logged, and the focus mark is
// still drawn over what is there.
bool TileView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  ++paints_;
  drawn_.clear();
  const int w = get_allocated_width(), h = get_allocated_height();
  cr->save();
  try {
    paint(cr, w, h);
  } catch (const std::exception& e) {
    devLog(std::string("Error drawing a tile: ") + e.what());
  }
  cr->restore();
  // The theme draws no ring for a plain widget: the mark of the style
  // sheet, drawn within the tile.
  if (has_visible_focus()) ui::drawFocusMark(cr, 1, 1, w - 2, h - 2, 11);
  return false;
}

Glib::RefPtr<Pango::Layout> TileView::layoutText(const std::string& text, double px, Pango::Weight weight, int maxWidth,
                                                 bool ellipsize, int maxLines) {
  auto layout = measureText(text, px, weight, maxWidth, ellipsize, maxLines);
  // The record gets the full text, even where the layout shows it cut with an ellipsis.
  drawn_.push_back(layout->get_text());
  return layout;
}

Glib::RefPtr<Pango::Layout> TileView::layoutTurnedText(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                                                       double px, Pango::Weight weight, int maxWidth) {
  auto layout = ui::rotatedLayout(*this, cr);
  setUpText(layout, text, px, weight, maxWidth, true, 1);
  drawn_.push_back(layout->get_text());
  return layout;
}

Glib::RefPtr<Pango::Layout> TileView::measureText(const std::string& text, double px, Pango::Weight weight,
                                                  int maxWidth, bool ellipsize, int maxLines) const {
  auto layout = const_cast<TileView*>(this)->create_pango_layout("");
  setUpText(layout, text, px, weight, maxWidth, ellipsize, maxLines);
  return layout;
}

// Looked up once and reused for later texts; on_style_updated() drops it, so the next text asks
// the style context again.
const Pango::FontDescription& TileView::baseFont() const {
  if (!font_) font_ = get_style_context()->get_font();
  return *font_;
}

void TileView::on_style_updated() {
  font_.reset();
  Gtk::Widget::on_style_updated();
}

void TileView::setUpText(const Glib::RefPtr<Pango::Layout>& layout, const std::string& text, double px,
                         Pango::Weight weight, int maxWidth, bool ellipsize, int maxLines) const {
  // A copy, since size and weight differ from text to text and the kept font must stay as it is.
  Pango::FontDescription fd = baseFont();
  // An absolute size is not scaled by the screen's font resolution, so px keeps its proportion to
  // the tile's other measures.
  fd.set_absolute_size(std::max(1.0, px) * PANGO_SCALE);
  fd.set_weight(weight);
  layout->set_font_description(fd);
  layout->set_text(text);
  // At least one pixel: Pango takes a width of -1 as no limit, so a negative room would otherwise
  // let the text run on. drawCentred() relies on this width being set.
  layout->set_width(std::max(1, maxWidth) * PANGO_SCALE);
  layout->set_alignment(Pango::ALIGN_CENTER);
  if (ellipsize && maxLines <= 1) {
    layout->set_single_paragraph_mode(true);
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
  } else {
    layout->set_wrap(Pango::WRAP_WORD_CHAR);
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
    // Pango reads a negative height as a number of lines per paragraph, so maxLines 2 gives -2. It
    // takes effect only with ellipsizing on, which is why this branch sets that too.
    layout->set_height(-std::max(1, maxLines));
  }
}

void TileView::drawCentred(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout,
                           double cx, double y, std::uint32_t argb) {
  // The width is that of the layout's box, not of its ink; the centred alignment does the rest. A
  // box 100 wide at cx 60 starts at x 10.
  drawAt(cr, layout, cx - layout->get_width() / PANGO_SCALE / 2.0, y, argb);
}

void TileView::drawAt(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout, double x,
                      double y, std::uint32_t argb) {
  cr->save();
  ui::setSourceColour(cr, argb);
  cr->move_to(x, y);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

void TileView::drawListRowTexts(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& title,
                                const std::string& idLine, int x, int width, std::uint32_t titleColor) {
  auto name = layoutText(title, 18, Pango::WEIGHT_SEMIBOLD, width);
  // Must follow layoutText(), which sets every layout to centred.
  name->set_alignment(Pango::ALIGN_LEFT);
  int nw = 0, nh = 0;
  name->get_pixel_size(nw, nh);
  Glib::RefPtr<Pango::Layout> id;
  int iw = 0, ih = 0;
  if (!idLine.empty()) {
    id = layoutText(idLine, 9, Pango::WEIGHT_NORMAL, width);
    id->set_alignment(Pango::ALIGN_LEFT);
    id->get_pixel_size(iw, ih);
  }
  // Title and id line are centred as one block. Heights of 24 and 12 in a box of 60 would put the
  // title 12 below the padding; without an id line ih stays 0 and the title is centred alone.
  const double top = kListRowPad + (kListRowBox - nh - ih) / 2.0;
  drawAt(cr, name, x, top, titleColor);
  if (id) drawAt(cr, id, x, top + nh, ui::palette::kGrey500);
}

void TileView::drawOutlinedBox(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                               double radius) {
  roundedRect(cr, x, y, w, h, radius);
  ui::setSourceColour(cr, ui::palette::kWhite);
  // Keeps the path for the stroke below. That line is 2 wide and lies half outside the path, so
  // callers inset the box by 1 to keep it within their bounds.
  cr->fill_preserve();
  ui::setSourceColour(cr, ui::palette::kBrand);
  cr->set_line_width(2);
  cr->stroke();
}

TileView::ListAddBox TileView::drawListAddBox(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  // The side space gives way before the box gets narrower than 150. With a wish of 50, a width of
  // 200 leaves 25 on each side; below 150 the sides are 0 and the box takes the whole width.
  const int side = std::min(listSideSpace(), std::max(0, (width - 150) / 2));
  const ListAddBox box{side, static_cast<double>(width - 2 * side), static_cast<double>(height - 8)};
  drawOutlinedBox(cr, side + 1, 1, box.width - 2, box.height - 2, 10);
  return box;
}

void TileView::drawListRowDivider(const Cairo::RefPtr<Cairo::Context>& cr, int side, int width, int height) {
  ui::setSourceColour(cr, ui::palette::kGrey300);
  cr->rectangle(side, height - 1, std::max(0, width - 2 * side), 1);
  cr->fill();
}

void TileView::drawPicture(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& asset, double x, double y,
                           double w, double h, bool cover, std::optional<std::uint32_t> tint) {
  if (w <= 0 || h <= 0) return;
  const int sf = std::max(1, get_scale_factor());
  // Loaded for the longer side in device pixels, so the picture stays sharp on a scaled display.
  const int size = sizeBucket(std::max(w, h) * sf);
  Glib::RefPtr<Gdk::Pixbuf> pb;
  try {
    pb = ui::loadAssetPixbuf(asset, size, size, tint);
  } catch (const std::exception& e) {
    // One log line per asset, as a tile that cannot load its picture would otherwise repeat it at
    // each draw. The set lives until the process ends.
    static auto* reported = new std::unordered_set<std::string>();
    if (reported->insert(asset).second) devLog(e.what());
    return;
  }
  auto surface = surfaceOf(pb);
  if (!surface) return;
  const double pw = pb->get_width(), ph = pb->get_height();
  // Cover takes the larger factor and lets the clip cut the excess; otherwise the smaller one fits
  // the whole picture in. For 200x100 in a box of 100x100, cover gives 1 and cuts 50 off each
  // side, and fitting gives 0.5 with 25 free above and below.
  const double s = cover ? std::max(w / pw, h / ph) : std::min(w / pw, h / ph);
  cr->save();
  cr->rectangle(x, y, w, h);
  cr->clip();
  cr->translate(x + (w - pw * s) / 2, y + (h - ph * s) / 2);
  cr->scale(s, s);
  cr->set_source(surface, 0, 0);
  // The filter belongs to the source pattern, so it has to be set after set_source() has made one.
  cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
  cr->paint();
  cr->restore();
}

void TileView::drawIcon(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& iconName, const Gdk::Rectangle& box,
                        int size, std::uint32_t argb) {
  if (size <= 0) return;
  const int sf = std::max(1, get_scale_factor());
  auto surface = iconSurface(iconName, size * sf, argb);
  if (!surface) return;
  cr->save();
  cr->translate(box.get_x() + (box.get_width() - size) / 2.0, box.get_y() + (box.get_height() - size) / 2.0);
  // The surface has size * sf pixels: an icon of 24 at scale 2 is 48 pixels drawn at half size.
  // Scaling comes after the move, so the offsets above stay in the tile's own units.
  cr->scale(1.0 / sf, 1.0 / sf);
  cr->set_source(surface, 0, 0);
  cr->paint();
  cr->restore();
}

void TileView::roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  ui::roundedRectPath(cr, x, y, w, h, r);
}

// Goes by the window, not the tile: 1280x720 gives 256, while a window that is not wider than high
// gives 50, as does a tile outside a window.
int TileView::listSideSpace() const {
  auto* top = dynamic_cast<const Gtk::Window*>(get_toplevel());
  if (!top) return 50;
  const int w = top->get_allocated_width(), h = top->get_allocated_height();
  return w > h ? w / 5 : 50;
}

}  // namespace sv
