/*
 * Draws small pictures, styles real widgets and reads the results back as pixels, sizes and
 * computed style values. Asset pictures come from a temporary root, while network pictures come
 * from a fake server that counts requests and can stall them. The asset root and both picture
 * caches are shared by the whole process, so the tests that use them clear the caches first, and
 * the asset fixture also restores the root. The style tests load the sheet where they need it and
 * wait for frames where a style changes with a transition.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fake_backend/fake_backend.hpp"
#include "platform/assets.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/theme.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv;
using namespace sv::ui;
using namespace sv::uitest;

namespace {

struct Pixel {
  int r, g, b, a;
};
// Rows may be padded, so the row offset uses the stride and not the width: with four channels,
// (10, 20) lies at 20 strides plus 40 bytes. A picture without alpha reads as opaque. x and y must
// lie inside the picture.
Pixel at(const Glib::RefPtr<Gdk::Pixbuf>& pb, int x, int y) {
  const guint8* p = pb->get_pixels() + y * pb->get_rowstride() + x * pb->get_n_channels();
  return {p[0], p[1], p[2], pb->get_has_alpha() ? p[3] : 255};
}

// A temporary asset root holding one drawing.
class AssetImages : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = assetRoot();
    // mkdtemp() writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/sv-ui-assets-XXXXXX";
    dir = mkdtemp(tmpl);
    g_mkdir_with_parents((dir + "/assets/images").c_str(), 0700);
    std::ofstream(dir + "/assets/images/dot.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='20' viewBox='0 0 10 20'>"
           "<rect x='2' y='5' width='6' height='10' fill='#ff0000'/></svg>";
    setAssetRoot(dir);
    // Clearing after the change of root makes the test render from its own drawing and not get a
    // picture kept from before.
    clearImageCache();
  }
  void TearDown() override {
    setAssetRoot(previous);
    clearImageCache();
    std::remove((dir + "/assets/images/dot.svg").c_str());
  }
  std::string previous, dir;
};

TEST_F(AssetImages, SvgRendersAtTheRequestedSizeAndTintFillsItsShape) {
  // Twice the drawing's own 10x20, so the rectangle covers x 4 to 16 and y 10 to 30: (10, 20) is
  // inside it and (1, 1) outside.
  auto plain = loadAssetPixbuf("assets/images/dot.svg", 20, 40);
  ASSERT_EQ(plain->get_width(), 20);
  ASSERT_EQ(plain->get_height(), 40);
  Pixel centre = at(plain, 10, 20);
  EXPECT_EQ(centre.r, 255);
  EXPECT_EQ(centre.g, 0);

  auto blue = loadAssetPixbuf("assets/images/dot.svg", 20, 40, palette::kBrand);
  Pixel c = at(blue, 10, 20);
  EXPECT_EQ(c.r, 0x13);
  EXPECT_EQ(c.g, 0xA6);
  EXPECT_EQ(c.b, 0xDC);
  EXPECT_EQ(c.a, 255);
  EXPECT_EQ(at(blue, 1, 1).a, 0);  // outside the shape stays clear

  // Fitted into a box of another shape, keeping the aspect ratio.
  auto boxed = loadAssetPixbuf("assets/images/dot.svg", 40, 40);
  EXPECT_EQ(boxed->get_width(), 40);
  EXPECT_EQ(at(boxed, 20, 20).r, 255);
  EXPECT_EQ(at(boxed, 2, 20).a, 0);

  // Compares the objects, not their pixels: the same path, size and tint give back the same
  // picture, and the next line shows that the tint is part of the key.
  EXPECT_EQ(loadAssetPixbuf("assets/images/dot.svg", 20, 40, palette::kBrand), blue);  // cached
  EXPECT_NE(loadAssetPixbuf("assets/images/dot.svg", 20, 40, palette::kGreen), blue);
  EXPECT_THROW(loadAssetPixbuf("assets/images/missing.svg", 10, 10), std::runtime_error);
}

// Makes a 4x4 picture, smaller than the 8x8 the tests ask for, so a loaded width of 8 also proves
// scaling. The fill value is red, green, blue, alpha: opaque green.
std::string pngBytes() {
  auto pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 4, 4);
  pb->fill(0x00FF00FF);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb->gobj(), &buf, &len, "png", nullptr, nullptr);
  // PNG data contains zero bytes, so the length is passed on; the buffer belongs to the caller and
  // is freed with g_free().
  std::string out(buf, len);
  g_free(buf);
  return out;
}

TEST(NetworkImageTest, LoadsCachesByUrlAndFallsBackOnFailure) {
  NetworkImage::clearCache();
  fake::FakeBackend backend;
  backend.on("GET", "/cover.png",
             [](const fake::RecordedRequest&) { return fake::Reply::bytes(pngBytes(), "image/png"); });
  // The request itself is answered, so the failure tested here comes from decoding the body.
  backend.on("GET", "/broken.png",
             [](const fake::RecordedRequest&) { return fake::Reply::bytes("not a png", "image/png"); });
  std::string url = backend.baseUrl() + "/cover.png";

  auto first = std::make_unique<NetworkImage>(url, 8, 8);
  // Also ends on failure, so a broken load is reported at once by the next line and not after the
  // whole wait.
  ASSERT_TRUE(runUntil([&] { return first->loaded() || first->failed(); }));
  ASSERT_TRUE(first->loaded());
  EXPECT_EQ(first->get_pixbuf()->get_width(), 8);
  NetworkImage second(url, 8, 8);
  EXPECT_TRUE(second.loaded());  // from memory, no second request
  EXPECT_EQ(backend.count("GET", "/cover.png"), 1u);

  NetworkImage broken(backend.baseUrl() + "/broken.png", 8, 8);
  ASSERT_TRUE(runUntil([&] { return broken.failed(); }));
  EXPECT_FALSE(broken.loaded());
  EXPECT_EQ(broken.get_storage_type(), Gtk::IMAGE_ICON_NAME);  // the placeholder
}

TEST(NetworkImageTest, TheCacheKeepsTheMostRecentlyUsedWithinItsBudget) {
  // Entries cost their key and their bytes: "a".."d" with 9 bytes cost 10.
  BoundedBytesCache cache(30);
  cache.put("a", std::string(9, 'a'));
  cache.put("b", std::string(9, 'b'));
  cache.put("c", std::string(9, 'c'));
  ASSERT_NE(cache.find("a"), nullptr);  // "a" is now more recent than "b"
  // A fourth entry would bring the total to 40, so the least recently used one, "b", has to go.
  cache.put("d", std::string(9, 'd'));
  EXPECT_EQ(cache.find("b"), nullptr);
  // These lookups count as uses too and leave "a" as the oldest, then "c", then "d". The next step
  // depends on that order.
  for (const char* kept : {"a", "c", "d"}) EXPECT_NE(cache.find(kept), nullptr) << kept;
  EXPECT_EQ(cache.bytes(), 30u);

  // A replaced entry counts at its new size and is the most recent: the
  // least recently used one ("a") makes room for it.
  cache.put("c", std::string(19, 'C'));
  EXPECT_EQ(*cache.find("c"), std::string(19, 'C'));
  EXPECT_EQ(cache.find("a"), nullptr);
  EXPECT_NE(cache.find("d"), nullptr);
  EXPECT_EQ(cache.bytes(), 30u);

  // One larger than the whole budget is not kept and pushes nothing out.
  cache.put("huge", std::string(40, 'h'));
  EXPECT_EQ(cache.find("huge"), nullptr);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.bytes(), 30u);
}

TEST(NetworkImageTest, DestroyingTheWidgetCancelsTheFetch) {
  NetworkImage::clearCache();
  fake::FakeBackend backend;
  backend.on("GET", "/slow.png",
             [](const fake::RecordedRequest&) { return fake::Reply::bytes(pngBytes(), "image/png"); });
  backend.fault("GET", "/slow.png", fake::Fault::stalled());
  auto img = std::make_unique<NetworkImage>(backend.baseUrl() + "/slow.png", 8, 8);
  // Waits until the server is holding the request, so the widget is destroyed in the middle of its
  // fetch and not before it began.
  ASSERT_TRUE(runUntil([&] { return backend.stalledCount() == 1; }));
  img.reset();
  EXPECT_TRUE(runUntil([&] { return backend.abandonedCount() == 1; }));
}

TEST(Theme, SheetParsesAndGivesButtonsAndInputsTheirShapes) {
  ASSERT_TRUE(loadTheme());
  TestWindow win;
  Gtk::Box box;
  Gtk::Button filled("Save");
  filled.get_style_context()->add_class(kClassFilledButton);
  Gtk::Entry input;
  input.get_style_context()->add_class(kClassInput);
  box.pack_start(filled);
  box.pack_start(input);
  win.window.add(box);
  win.window.show_all();
  pump();
  auto sc = filled.get_style_context();
  EXPECT_EQ(sc->get_padding(sc->get_state()).get_top(), 14);
  EXPECT_EQ(sc->get_padding(sc->get_state()).get_bottom(), 14);
  GdkRGBA* raw = nullptr;
  // The style context hands out a newly allocated colour, which has to be freed below.
  gtk_style_context_get(sc->gobj(), (GtkStateFlags)sc->get_state(), "background-color", &raw, nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_NEAR(raw->blue, 0xDC / 255.0, 0.01);
  EXPECT_NEAR(raw->green, 0xA6 / 255.0, 0.01);
  gdk_rgba_free(raw);
  int radius = 0;
  gtk_style_context_get(sc->gobj(), (GtkStateFlags)sc->get_state(), "border-radius", &radius, nullptr);
  EXPECT_EQ(radius, 20);
  auto ic = input.get_style_context();
  EXPECT_EQ(ic->get_padding(ic->get_state()).get_left(), 20);
}

// The focus ring of the style sheet is the palette's, on every control:
// also on one a rule of its own colours (above the sheet), and white on a
// dark surface.
TEST(Theme, TheFocusRingHasThePaletteColourAndShapeOnEveryControl) {
  ASSERT_TRUE(loadTheme());
  TestWindow win;
  Gtk::Box box, dark;
  dark.get_style_context()->add_class(kClassOnDark);
  Gtk::Button filled("Pay"), ownColours("Settings"), onDark("Menu");
  filled.get_style_context()->add_class(kClassFilledButton);
  // Gives this button a background from rules of its own, to show that such rules leave the
  // outline of the sheet in force.
  restyleWidget(ownColours, "background-color: " + cssColor(palette::kGreen) + "; background-image: none;");
  box.pack_start(filled);
  box.pack_start(ownColours);
  dark.pack_start(onDark);
  box.pack_start(dark);
  win.window.add(box);
  win.window.show_all();
  struct Case {
    Gtk::Button& button;
    std::uint32_t ring;
  };
  for (const Case& c :
       {Case{filled, palette::kFocus}, Case{ownColours, palette::kFocus}, Case{onDark, palette::kWhite}}) {
    SCOPED_TRACE(c.button.get_label());
    // Sets the flag directly because real keyboard focus can be on just one of the three buttons;
    // false keeps the other state flags.
    c.button.set_state_flags(Gtk::STATE_FLAG_FOCUSED, false);
    auto sc = c.button.get_style_context();
    int width = 0, offset = 0;
    Gdk::RGBA colour;
    // The focused style comes with the next frame, after its transition.
    EXPECT_TRUE(waitUntil("the focused style",
                          [&] {
                            GdkRGBA* raw = nullptr;
                            gtk_style_context_get(sc->gobj(), static_cast<GtkStateFlags>(sc->get_state()),
                                                  "outline-color", &raw, "outline-width", &width, "outline-offset",
                                                  &offset, nullptr);
                            // The false makes the colour object take over the allocated value and
                            // free it, so repeated polls leave nothing behind.
                            if (raw) colour = Gdk::RGBA(raw, false);
                            return width == 2 && offset == 2 && colour == rgba(c.ring);
                          }))
        << "width " << width << ", offset " << offset << ", " << colour.to_string().raw();
  }
}

// A widget kept across its page's builds is restyled on each of them: its
// rules are replaced in one provider of its own, never stacked.
TEST(Theme, RestylingAKeptWidgetReplacesItsRulesInOneProvider) {
  Gtk::EventBox panel;
  // A provider of its own added elsewhere, set once.
  auto own = Gtk::CssProvider::create();
  own->load_from_data("* { border-radius: 7px; }");
  panel.get_style_context()->add_provider(own, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // The provider added above is not mistaken for the one restyleWidget() keeps, which does not
  // exist until its first call.
  EXPECT_FALSE(restyleProvider(panel));
  restyleWidget(panel, "background-color: rgb(255, 255, 255);");
  const Glib::RefPtr<Gtk::CssProvider> provider = restyleProvider(panel);
  ASSERT_TRUE(provider);
  GObject* watched = G_OBJECT(provider->gobj());
  // The baseline includes the reference held by the local variable, which lives to the end of the
  // test, so the later count can be compared with it directly.
  const guint refs = watched->ref_count;

  struct Step {
    const char* css;
    double red, alpha;
  };
  const Step steps[] = {
      {"background-color: transparent;", 0, 0},
      {"background-color: rgb(255, 255, 255);", 1, 1},
      {"background-color: rgb(255, 255, 255);", 1, 1},  // the same again
      {"background-color: rgb(0, 0, 255);", 0, 1},
  };
  // 200 restyles in total. If each added the provider to the widget once more, the reference count
  // checked afterwards would have grown.
  for (int round = 0; round < 50; ++round) {
    for (const Step& step : steps) {
      restyleWidget(panel, step.css);
      // "transparent" is black with zero alpha, hence red 0 and alpha 0 in the first step; blue
      // also has red 0, but full alpha.
      const Gdk::RGBA shown = backgroundOf(panel);
      ASSERT_NEAR(shown.get_red(), step.red, 0.01) << step.css;
      ASSERT_NEAR(shown.get_alpha(), step.alpha, 0.01) << step.css;
      ASSERT_EQ(restyleProvider(panel)->gobj(), provider->gobj()) << step.css;
    }
  }
  EXPECT_EQ(watched->ref_count, refs) << "nothing else holds the provider";
  int radius = 0;
  auto sc = panel.get_style_context();
  gtk_style_context_get(sc->gobj(), (GtkStateFlags)sc->get_state(), "border-radius", &radius, nullptr);
  EXPECT_EQ(radius, 7) << "the rule set apart stays";
}

TEST(Clipboard, WrittenTextIsOnTheClipboard) {
  setClipboardText("SN-123 copied");
  EXPECT_EQ(lastClipboardText(), "SN-123 copied");
  // Reading back from the display, as another program would.
  EXPECT_EQ(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text(), "SN-123 copied");
}

}  // namespace
