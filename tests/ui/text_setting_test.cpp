// Word spaces in the bundled font: the space a text leaves between two words
// against the space glyph's advance in the font file, in the program's own
// font setup (its theme, its font options and resolution), at the sizes and
// weights the screens use, upright and turned as on a tile's ribbon.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>

#include "platform/ui/fonts.hpp"
#include "support/prerequisites.hpp"
#include "ui/ui_test_support.hpp"

namespace sv {
namespace {

// Pixel sizes of the screens' texts (labels, entries, tiles, the stylesheet's
// and the pages' own sizes, the toolkit's default of 10 pt) and of the ribbon
// at the tile widths the grids take.
constexpr double kSizes[] = {7.2, 8, 9, 9.6, 10, 11, 12, 13, 13.33, 14, 15, 16, 18, 20, 22, 24, 25, 28, 32, 36};
constexpr Pango::Weight kWeights[] = {Pango::WEIGHT_NORMAL, Pango::WEIGHT_MEDIUM, Pango::WEIGHT_SEMIBOLD,
                                      Pango::WEIGHT_BOLD};

class TextSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SV_NEEDS(uitest::useBundledFont(), "the bundle's font files (./scripts/setup fetches them)");
    win.window.add(label);
    win.window.show_all();
    ASSERT_TRUE(uitest::waitUntil("the label is shown", [&] { return label.get_mapped(); }));
  }
  static Pango::FontDescription font(const Glib::RefPtr<Pango::Layout>& layout, double px, Pango::Weight weight) {
    Pango::FontDescription fd = layout->get_context()->get_font_description();
    fd.set_absolute_size(px * PANGO_SCALE);
    fd.set_weight(weight);
    return fd;
  }
  static double width(const Glib::RefPtr<Pango::Layout>& layout, const std::string& text) {
    layout->set_text(text);
    Pango::Rectangle ink, logical;
    layout->get_extents(ink, logical);
    return logical.get_width() / double(PANGO_SCALE);
  }
  // The font's own advance of `c` at `px`, from the font file through
  // HarfBuzz, with no hinting or rounding.
  static double ownAdvance(const Glib::RefPtr<Pango::Layout>& layout, const Pango::FontDescription& fd, char c,
                           std::string* family = nullptr) {
    PangoFont* f = pango_context_load_font(layout->get_context()->gobj(), fd.gobj());
    if (!f) return -1;
    hb_face_t* face = hb_font_get_face(pango_font_get_hb_font(f));
    const unsigned upem = hb_face_get_upem(face);
    hb_font_t* plain = hb_font_create(face);
    hb_font_set_scale(plain, int(upem), int(upem));
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(plain, hb_codepoint_t(c), &glyph);
    const double advance = hb_font_get_glyph_h_advance(plain, glyph) * pango_units_to_double(fd.get_size()) / upem;
    hb_font_destroy(plain);
    if (family) {
      PangoFontDescription* real = pango_font_describe(f);
      *family = pango_font_description_get_family(real);
      pango_font_description_free(real);
    }
    g_object_unref(f);
    return advance;
  }
  // "a b" against "a" and "b": the space the text leaves, at least the
  // font's own space less one pixel.
  void expectClearSpaces(const Glib::RefPtr<Pango::Layout>& layout, const char* where) {
    for (double px : kSizes)
      for (Pango::Weight weight : kWeights) {
        SCOPED_TRACE(std::string(where) + " " + std::to_string(px) + " px, weight " + std::to_string(int(weight)));
        const Pango::FontDescription fd = font(layout, px, weight);
        layout->set_font_description(fd);
        std::string family;
        const double space = ownAdvance(layout, fd, ' ', &family);
        ASSERT_EQ(family, "Bai Jamjuree");
        const double set = width(layout, "a b") - width(layout, "a") - width(layout, "b");
        EXPECT_GE(set, space - 1.0) << "the font's space is " << space << " px";
      }
  }
  uitest::TestWindow win;
  Gtk::Label label{"a b"};
};

TEST_F(TextSettingTest, WordSpacesOfLabelsAndEntriesAreTheFontsOwn) {
  expectClearSpaces(label.create_pango_layout(""), "upright");
  Gtk::Entry entry;
  expectClearSpaces(entry.create_pango_layout(""), "entry");
}

// A caption in bold and its value in the regular weight, in one text as the
// information rows set them ("Adres MAC: 00:11:…"): the space that joins the
// two runs is as wide as the regular weight's own.
TEST_F(TextSettingTest, TheSpaceAfterABoldCaptionIsTheFontsOwn) {
  auto layout = label.create_pango_layout("");
  for (double px : kSizes) {
    SCOPED_TRACE(std::to_string(px) + " px");
    const Pango::FontDescription regular = font(layout, px, Pango::WEIGHT_NORMAL);
    const Pango::FontDescription bold = font(layout, px, Pango::WEIGHT_BOLD);
    layout->set_font_description(bold);
    const double caption = width(layout, "a:");
    layout->set_font_description(regular);
    const double value = width(layout, "b");
    const double space = ownAdvance(layout, regular, ' ');
    Pango::AttrList attrs;
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    weight.set_start_index(0);
    weight.set_end_index(2);
    attrs.insert(weight);
    layout->set_attributes(attrs);
    const double set = width(layout, "a: b") - caption - value;
    Pango::AttrList none;
    layout->set_attributes(none);
    EXPECT_GE(set, space - 1.0) << "the font's space is " << space << " px";
  }
}

// Turned text is drawn without hinting, so the advances it is laid out with
// must be the font's own: rounded ones, made for upright pixels, leave one
// gap wider than the others ("Sh op").
TEST_F(TextSettingTest, TextTurnedOnARibbonIsLaidOutWithTheFontsOwnAdvances) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 200, 200);
  auto cr = Cairo::Context::create(surface);
  cr->translate(100, 100);
  cr->rotate(M_PI / 4);
  auto layout = ui::rotatedLayout(label, cr);
  expectClearSpaces(layout, "turned");
  for (double px : kSizes) {
    SCOPED_TRACE(px);
    const Pango::FontDescription fd = font(layout, px, Pango::WEIGHT_BOLD);
    layout->set_font_description(fd);
    double own = 0;
    for (char c : std::string("Shop")) own += ownAdvance(layout, fd, c);
    EXPECT_NEAR(width(layout, "Shop"), own, 0.05);
    EXPECT_NEAR(width(layout, "Sh") + width(layout, "op"), own, 0.05) << "no gap of its own between h and o";
  }
}

}  // namespace
}  // namespace sv
