// The stream grid in a real window with the fake clock: what taps report,
// how the owner's inputs move the selection, the single display, and the
// covers it fetches.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "constants.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "support/fake_backend_fixture.hpp"
#include "translations/translation.hpp"
#include "ui/grid_host.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/stream_grid.hpp"

using namespace sv;
using namespace sv::uitest;

namespace {

// Takes the group first, while StreamInfo is filled with the stream first, so the two are swapped
// here. Each stream gets the group title "Group", which the section test looks for on screen.
StreamInfo info(std::string group, std::string stream, std::string name) {
  return StreamInfo{std::move(stream), std::move(group), {{"en", std::move(name)}}, {{"en", "Group"}}, std::nullopt};
}

// Two groups and three streams. Tests rely on the order within "jazz": index 0 is j1 and index 1
// is j2.
std::shared_ptr<const StreamCatalogue> catalogue() {
  return std::make_shared<const StreamCatalogue>(StreamCatalogue{
      {"jazz", {info("jazz", "j1", "Jazz One"), info("jazz", "j2", "Jazz Two")}},
      {"rock", {info("rock", "r1", "Rock One")}},
  });
}

// A small picture of the given size, as JPEG (or `format`) bytes.
std::string jpeg(int width, int height, const char* format = "jpeg") {
  // No alpha channel and 8 bits per sample. The fill is read as red, green, blue, alpha, so red is
  // 0x33 and blue 0xcc; the test of the locked cover needs blue well above red.
  auto pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
  pb->fill(0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  // GdkPixbuf allocates the buffer and the caller frees it. The bytes are copied with their size,
  // since picture data may hold zeros that would end a C string early.
  gdk_pixbuf_save_to_buffer(pb->gobj(), &buffer, &size, format, nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// The pointer moving over a tile, delivered to the input window of the
// layout that holds it, as the display would.
void hover(TileView& tile) {
  // A failed ASSERT here returns from hover() only; the calling test goes on and fails at its own
  // checks.
  auto* layout = dynamic_cast<TileLayout*>(tile.get_parent());
  ASSERT_NE(layout, nullptr);
  // Before the layout is mapped and the tile has its size, the allocations below say nothing about
  // where the tile is.
  ASSERT_TRUE(runUntil([&] { return layout->get_mapped() && tile.get_allocated_width() > 1; }));
  GdkWindow* input = uitest::inputWindowOf(*layout);
  ASSERT_NE(input, nullptr);
  // The event's position is counted from the layout's corner, 15 pixels into the tile: a tile at x
  // 300 in a layout at x 20 gives 15 + 300 - 20 = 295.
  const Gtk::Allocation t = tile.get_allocation(), l = layout->get_allocation();
  GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
  // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
  ev->motion.window = GDK_WINDOW(g_object_ref(input));
  ev->motion.x = 15 + t.get_x() - l.get_x();
  ev->motion.y = 15 + t.get_y() - l.get_y();
  ev->motion.time = GDK_CURRENT_TIME;
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// The fields selected, locked, busy and single play the owner's inputs. A test changes them and
// calls open() or rebuild(), because grid() reads them only when it builds a page; a change
// without a rebuild doesn't reach the grid.
class StreamGridTest : public test::FakeBackendTest {
 protected:
  // The base class goes first, since the backend's address is needed for the configuration. The
  // picture cache is emptied so that covers from an earlier test can't stand in for a fetch.
  void SetUp() override {
    FakeBackendTest::SetUp();
    AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "prod"});
    ui::NetworkImage::clearCache();
    backend->on("GET", "/stream/{group}/{stream}/cover.jpg",
                [](const fake::RecordedRequest&) { return fake::Reply::bytes(jpeg(40, 20), "image/jpeg"); });
    // Set before a test opens its window, so that the grid's delays and fades move only by
    // advance().
    clock = &useFakeClock();
    streams = catalogue();
  }
  // The window goes first, while the backend, the clock and `reported` still exist: a grid that
  // closes with a tap waiting calls back into this fixture.
  void TearDown() override {
    win.reset();
    pump();
    ui::NetworkImage::clearCache();
    FakeBackendTest::TearDown();
  }

  std::unique_ptr<ui::Page> grid() {
    // The callback gets the stream first and the group second; a report is kept the other way
    // round, as "jazz/j2".
    return std::make_unique<StreamGrid>(
        streams, [this](const std::string& s, const std::string& g) { reported.push_back(g + "/" + s); }, selected,
        locked, busy, single);
  }
  // With `single` set there is no tile to be found by key, so open() returns at once and the test
  // does its own waiting.
  void open(int width = 1100) {
    win = std::make_unique<PartWindow>([this] { return grid(); }, width, 700);
    if (!single) {
      ASSERT_TRUE(waitUntil("the grid is shown", [&] { return state() && state()->tileFor("jazz", "j1"); }));
    }
  }
  // Hands a new page to the same host, as an owner's rebuild does, so the grid's state lives on
  // and takes in the new inputs.
  void rebuild() {
    win->update(grid());
    pump();
  }
  // Null before open() and after the window has gone, which is why the waiting conditions test it
  // first.
  StreamGridState* state() { return win ? dynamic_cast<StreamGridState*>(win->host().part.state()) : nullptr; }
  // Dereferences without a check, so use it only for a stream known to be shown; call tileFor()
  // where null is a possible answer.
  StreamTile& tile(const std::string& group, const std::string& stream) { return *state()->tileFor(group, stream); }
  void advance(std::int64_t ms) { clock->advance(ms); }

  FakeClock* clock = nullptr;
  std::shared_ptr<const StreamCatalogue> streams;
  std::optional<std::string> selected = std::string("j1");
  bool locked = false, busy = false, single = false;
  std::vector<std::string> reported;
  std::unique_ptr<PartWindow> win;
};

TEST(StreamGridColumns, OnePer250PixelsOfTheWindowFromTwoToFive) {
  // 1100 / 250 is 4.4 and gives 4; 749 and 750 lie on either side of the step to 3. 400 would give
  // 1 and is raised to 2, and 2000 would give 8 and is held at 5.
  const std::pair<int, int> cases[] = {{1100, 4}, {400, 2}, {2000, 5}, {0, 2}, {1250, 5}, {749, 2}, {750, 3}};
  for (auto [width, columns] : cases) EXPECT_EQ(StreamGrid::columnsForWidth(width), columns) << width;
}

TEST_F(StreamGridTest, SectionsFollowTheCatalogueAndTheWindowGivesTheColumns) {
  open(1100);
  EXPECT_EQ(state()->columns(), 4);
  EXPECT_TRUE(showsText(win->root(), "Group"));
  EXPECT_NE(find(win->root(), "Jazz One"), nullptr);
  EXPECT_TRUE(tile("jazz", "j1").look().selected);
  EXPECT_FALSE(tile("jazz", "j2").look().selected);
}

TEST_F(StreamGridTest, OfTwoTapsWithinTheDelayOnlyTheLastIsReported) {
  open();
  LogCapture log;
  clickAt(tile("jazz", "j2"), 10, 10);
  EXPECT_TRUE(tile("jazz", "j2").look().emphasised);
  // The first tap has 50 ms of its 100 left when the second one comes.
  advance(50);
  clickAt(tile("rock", "r1"), 10, 10);
  // The first tile loses its emphasis at once.
  EXPECT_FALSE(tile("jazz", "j2").look().glow);
  EXPECT_TRUE(tile("rock", "r1").look().glow);
  EXPECT_FALSE(tile("rock", "r1").look().selected);
  // Now 149 ms after the first tap and 99 after the second. Silence shows both that the first tap
  // was dropped and that the delay started anew; one more millisecond completes it.
  advance(99);
  EXPECT_TRUE(reported.empty());
  advance(1);
  EXPECT_EQ(reported, std::vector<std::string>{"rock/r1"});
  // The owner's `selected` is still j1 here: the grid moves the border itself when it reports,
  // without waiting for a rebuild.
  EXPECT_TRUE(tile("rock", "r1").look().selected);
  // Each tap is logged when it happens, even the one that is never reported.
  EXPECT_EQ(log.count("streamId: j2, groupName: jazz"), 1u);
  EXPECT_EQ(log.count("streamId: r1, groupName: rock"), 1u);

  // The selected stream again: only the tap's line.
  log.clear();
  clickAt(tile("rock", "r1"), 10, 10);
  EXPECT_FALSE(state()->timerRunning());
  advance(200);
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_EQ(log.count("streamId: r1, groupName: rock"), 1u);
}

// A tile tapped shows as chosen at once: when the grid goes before its
// delay has passed, the owner still hears of the tap, once.
TEST_F(StreamGridTest, ATapStillWaitingWhenTheGridGoesIsReportedOnce) {
  // `waited` is the time in milliseconds between the tap and the window's end, to be read against
  // the tap delay of 100.
  struct Case {
    const char* name;
    bool tap;
    std::int64_t waited;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"tapped and gone at once", true, 0, {"jazz/j2"}},
      {"gone within the delay", true, 99, {"jazz/j2"}},
      {"gone after the report", true, 100, {"jazz/j2"}},
      {"gone without a tap", false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the reports of the case before must go.
    reported.clear();
    open();
    if (c.tap) clickAt(tile("jazz", "j2"), 10, 10);
    advance(c.waited);
    win.reset();
    pump();
    // Runs well past the delay after the grid has gone, so a timer left behind would show up as a
    // second report.
    advance(200);
    EXPECT_EQ(reported, c.reported);
  }
}

TEST_F(StreamGridTest, TheFramesFadeOver200MillisecondsOnTheClock) {
  open();
  StreamTile& j1 = tile("jazz", "j1");
  StreamTile& j2 = tile("jazz", "j2");
  ASSERT_TRUE(runUntil([&] { return j2.get_mapped(); }));
  // Shown still: the selected tile has its border and glow, the others none.
  EXPECT_DOUBLE_EQ(j1.frame().border, 1.0);
  EXPECT_DOUBLE_EQ(j1.frame().glow, 1.0);
  EXPECT_DOUBLE_EQ(j2.frame().shade, 0.0);

  clickAt(j2, 10, 10);
  advance(100);
  // Halfway through the ease the emphasis has moved half across; the 100 ms
  // tap delay has just ended, so the border starts now.
  EXPECT_NEAR(j2.frame().glow, 0.5, 1e-9);
  EXPECT_NEAR(j2.frame().shade, 0.5, 1e-9);
  EXPECT_NEAR(j1.frame().glow, 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(j2.frame().border, 0.0);
  EXPECT_DOUBLE_EQ(j1.frame().border, 1.0);
  // Counted from the tap, the emphasis runs from 0 to 200 ms and the border from 100 to 300. At
  // 200 the emphasis is therefore complete and the border halfway.
  advance(100);
  EXPECT_DOUBLE_EQ(j2.frame().glow, 1.0);
  EXPECT_DOUBLE_EQ(j1.frame().glow, 0.0);
  EXPECT_NEAR(j2.frame().border, 0.5, 1e-9);
  EXPECT_NEAR(j1.frame().border, 0.5, 1e-9);
  advance(100);
  EXPECT_DOUBLE_EQ(j2.frame().border, 1.0);
  EXPECT_DOUBLE_EQ(j1.frame().border, 0.0);
}

TEST_F(StreamGridTest, BusyDropsAWaitingTapAndTheOwnersSelectionWins) {
  open();
  clickAt(tile("jazz", "j2"), 10, 10);
  // Set while the tap still has its whole delay to run; the rebuild stops the timer and puts the
  // pending stream back to the owner's j1.
  busy = true;
  rebuild();
  EXPECT_FALSE(state()->timerRunning());
  EXPECT_EQ(state()->pendingStream(), std::optional<std::string>("j1"));
  advance(200);
  EXPECT_TRUE(reported.empty());
  // Busy takes no taps.
  clickAt(tile("jazz", "j2"), 10, 10);
  EXPECT_EQ(state()->pendingStream(), std::optional<std::string>("j1"));

  // A live update moves border and emphasis; a hovered tile stays emphasised.
  busy = false;
  rebuild();
  hover(tile("jazz", "j1"));
  EXPECT_EQ(state()->hoveredStream(), std::optional<std::string>("j1"));
  selected = "r1";
  rebuild();
  EXPECT_TRUE(tile("rock", "r1").look().selected);
  EXPECT_TRUE(tile("rock", "r1").look().emphasised);
  EXPECT_FALSE(tile("jazz", "j1").look().selected);
  EXPECT_TRUE(tile("jazz", "j1").look().emphasised);
}

TEST_F(StreamGridTest, ALockedGridIgnoresPointerAndTapsAndGreysTheSelection) {
  locked = true;
  open();
  clickAt(tile("jazz", "j2"), 10, 10);
  advance(200);
  EXPECT_TRUE(reported.empty());
  // The motion event does reach the layout, so the missing hover is the grid's own decision.
  hover(tile("jazz", "j2"));
  EXPECT_EQ(state()->hoveredStream(), std::nullopt);
  EXPECT_TRUE(tile("jazz", "j1").look().selected);
  EXPECT_TRUE(tile("jazz", "j1").look().locked);
  EXPECT_FALSE(tile("jazz", "j1").look().emphasised);
}

TEST_F(StreamGridTest, TilesAreKeptByKeyWhenTheOwnerRebuildsWithANewCatalogue) {
  open();
  // Plain addresses, kept to compare identity: an equal pointer after the rebuild means the widget
  // was reused and not made again.
  StreamTile* j1 = &tile("jazz", "j1");
  StreamTile* r1 = &tile("rock", "r1");
  // The grid shares the old catalogue, so the change is made in a copy. It removes j2, at index 1,
  // and adds a group.
  auto next = std::make_shared<StreamCatalogue>(*streams);
  (*next)["jazz"].erase((*next)["jazz"].begin() + 1);
  (*next)["pop"] = {info("pop", "p1", "Pop One")};
  streams = next;
  rebuild();
  EXPECT_EQ(state()->tileFor("jazz", "j1"), j1);
  EXPECT_EQ(state()->tileFor("rock", "r1"), r1);
  EXPECT_EQ(state()->tileFor("jazz", "j2"), nullptr);
  ASSERT_NE(state()->tileFor("pop", "p1"), nullptr);
}

TEST_F(StreamGridTest, AKeptTileDrawsItsNewNameAndItsCoverGreyWhenLocked) {
  open();
  StreamTile* j1 = &tile("jazz", "j1");
  // The cover arrives over the network and the name with a drawing pass, in no fixed order, so
  // both are awaited.
  ASSERT_TRUE(waitUntil("the cover and the name are drawn",
                        [&] { return j1->coverLoaded() && j1->drawnTexts() == std::vector<std::string>{"Jazz One"}; }));
  auto next = std::make_shared<StreamCatalogue>(*streams);
  (*next)["jazz"][0].name = {{"en", "Jazz Uno"}};
  streams = next;
  rebuild();
  ASSERT_EQ(state()->tileFor("jazz", "j1"), j1);
  EXPECT_TRUE(
      waitUntil("the new name is drawn", [&] { return j1->drawnTexts() == std::vector<std::string>{"Jazz Uno"}; }));
  // Near the bottom left the tile shows its cover under the dark layer:
  // blue, and in grey tones once locked.
  auto colourNearCorner = [&] {
    const int w = j1->get_allocated_width(), h = j1->get_allocated_height();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    gtk_widget_draw(GTK_WIDGET(j1->gobj()), Cairo::Context::create(surface)->cobj());
    // Cairo may hold drawing back; flush() completes it before the pixels are read directly.
    surface->flush();
    // The pixel at x 20, 10 rows above the bottom, with 4 bytes to a pixel. Rows are a stride
    // apart, which may be more than the width times 4. On a little-endian machine the bytes run
    // blue, green, red, so they are returned in reverse.
    const unsigned char* p = surface->get_data() + (h - 10) * surface->get_stride() + 20 * 4;
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  const auto unlocked = colourNearCorner();
  EXPECT_GT(unlocked[2], unlocked[0] + 20) << "blue";
  locked = true;
  rebuild();
  ASSERT_TRUE(j1->look().locked);
  const auto grey = colourNearCorner();
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  locked = false;
  rebuild();
  EXPECT_GT(colourNearCorner()[2], colourNearCorner()[0] + 20) << "blue again";
}

TEST_F(StreamGridTest, SingleDisplayShowsTheCurrentStreamAloneAndTakesNoTaps) {
  single = true;
  locked = true;
  selected = "r1";
  open();
  // open() doesn't wait in single mode, so the tile is awaited here before it is used.
  ASSERT_TRUE(waitUntil("the single tile", [&] { return state() && state()->singleTile(); }));
  EXPECT_EQ(state()->singleTile()->info().group, "rock");
  EXPECT_EQ(state()->tileFor("jazz", "j1"), nullptr);
  EXPECT_EQ(findAll(win->root(), "Jazz One").size(), 0u);
  clickAt(*state()->singleTile(), 10, 10);
  advance(200);
  EXPECT_TRUE(reported.empty());

  // A stream the catalogue doesn't hold: the tile goes and a text takes its place.
  selected = "gone";
  rebuild();
  EXPECT_EQ(state()->singleTile(), nullptr);
  EXPECT_TRUE(showsText(win->root(), "No stream selected"));
}

TEST_F(StreamGridTest, CoversAreFetchedWithoutCredentialsAndBadOnesGetThePlaceholder) {
  // Two kinds of bad cover: a successful reply whose body is no picture, and a plain 404. Only j1
  // keeps the fixture's good one.
  backend->on("GET", "/stream/jazz/j2/cover.jpg",
              [](const fake::RecordedRequest&) { return fake::Reply::text("<html>no</html>", 200, "text/html"); });
  backend->on("GET", "/stream/rock/r1/cover.jpg", [](const fake::RecordedRequest&) { return fake::Reply::empty(404); });
  open();
  ASSERT_TRUE(waitUntil("the covers are loaded or refused", [&] {
    return tile("jazz", "j1").coverLoaded() && tile("jazz", "j2").coverFailed() && tile("rock", "r1").coverFailed();
  }));
  // One request for each tile, so a refused cover isn't tried again.
  ASSERT_EQ(backend->count("GET", "/stream/{group}/{stream}/cover.jpg"), 3u);
  for (const auto& r : backend->requestsTo("GET", "/stream/{group}/{stream}/cover.jpg")) {
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_FALSE(r.hasHeader("Session"));
  }
  // A rebuild neither fetches nor decodes again.
  rebuild();
  // Gives a wrongly repeated request time to reach the backend before the count is taken.
  runFor(50);
  EXPECT_EQ(backend->count("GET", "/stream/{group}/{stream}/cover.jpg"), 3u);
}

TEST_F(StreamGridTest, OversizedCoversAreRefusedBeforeTheyAreHeldWhole) {
  backend->on("GET", "/stream/jazz/j1/cover.jpg", [](const fake::RecordedRequest&) {
    // 12 MB against a limit of 10, so the byte count refuses it. The cover for j2 is small in
    // bytes but 4097 pixels wide, one too many, and meets the other limit.
    return fake::Reply::streamed(12u * 1024 * 1024, false, "image/jpeg");
  });
  backend->on("GET", "/stream/jazz/j2/cover.jpg",
              [](const fake::RecordedRequest&) { return fake::Reply::bytes(jpeg(4097, 8), "image/jpeg"); });
  LogCapture log;
  open();
  ASSERT_TRUE(waitUntil("both covers are refused",
                        [&] { return tile("jazz", "j1").coverFailed() && tile("jazz", "j2").coverFailed(); }));
  EXPECT_TRUE(log.contains("larger than 10 MB")) << "the body is cut off at 10 MB";
  EXPECT_TRUE(log.contains("larger than 4096 pixels"));
  EXPECT_FALSE(tile("jazz", "j1").coverLoaded());
}

TEST(NetworkPictureTest, DecodingRefusesOversizedPicturesAndScalesDown) {
  EXPECT_THROW(ui::decodeNetworkPicture(jpeg(4097, 10)), std::runtime_error);
  EXPECT_THROW(ui::decodeNetworkPicture("<html></html>"), std::runtime_error);
  // With a limit of 800, a picture of 1600 by 400 is halved on both sides and keeps its shape: 800
  // by 200.
  auto pb = ui::decodeNetworkPicture(jpeg(1600, 400), 800);
  EXPECT_EQ(pb->get_width(), 800);
  EXPECT_EQ(pb->get_height(), 200);
  // Exactly 4096 pixels is still accepted and, with no limit passed, isn't scaled down.
  EXPECT_EQ(ui::decodeNetworkPicture(jpeg(4096, 4))->get_width(), 4096);
  EXPECT_EQ(ui::decodeNetworkPicture(jpeg(30, 12, "png"))->get_height(), 12);
  EXPECT_THROW(ui::decodeNetworkPicture(jpeg(4097, 4, "png")), std::runtime_error);
  // Bytes that start like a JPEG but are not one.
  EXPECT_THROW(ui::decodeNetworkPicture(std::string("\xFF\xD8\xFF<html></html>")), std::runtime_error);
}

}  // namespace
