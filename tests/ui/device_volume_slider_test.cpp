/*
 * Puts a volume slider in a shown window and drives it with GTK's own signals and events, checking
 * what it displays and what its callbacks report. The fixture logs each reported volume and counts
 * drag starts and ends. State goes in through update(), which each test calls before it imitates
 * the user, because a movement is judged against the range given there.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "translations/translation.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/device_volume_slider.hpp"

namespace sv {
namespace {

class DeviceVolumeSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runSync(AppTranslations::load("en"));
    win.window.add(slider);
    win.window.show_all();
    slider.onChanged = [this](std::int64_t v) { reported.push_back(v); };
    slider.onChangeStart = [this] { ++starts; };
    slider.onChangeEnd = [this] { ++ends; };
  }
  // What a user's movement of the knob to `position` does.
  bool userMoves(double position) {
    bool handled = false;
    g_signal_emit_by_name(slider.scale().gobj(), "change-value", GTK_SCROLL_JUMP, position, &handled);
    return handled;
  }
  static DeviceVolumeRange fives() {
    return *DeviceVolumeRange::tryParse(nlohmann::ordered_json::parse(R"({"min":0,"max":100,"step":5})"));
  }
  // Declared before the slider, so it is destroyed after it: members go in reverse order.
  uitest::TestWindow win;
  DeviceVolumeSlider slider;
  std::vector<std::int64_t> reported;
  int starts = 0, ends = 0;
};

TEST_F(DeviceVolumeSliderTest, SnapsMovementsToStepsAndNeverReportsWhatThePageSets) {
  slider.update(fives(), 10, false);
  EXPECT_TRUE(slider.scale().is_sensitive());
  EXPECT_EQ(slider.scale().get_value(), 10);
  EXPECT_FALSE(slider.notice().get_visible());
  slider.update(fives(), 20, true);  // the page's own change: nothing reported
  EXPECT_TRUE(reported.empty());

  // With steps of 5, 12.5 lies halfway between 10 and 15 and goes up to 15. 13.9 gives 15 again
  // and is not reported twice; 31.0 goes down to 30.
  userMoves(12.5);
  userMoves(13.9);  // the same step again
  userMoves(31.0);
  EXPECT_EQ(reported, (std::vector<std::int64_t>{15, 30}));
  EXPECT_EQ(slider.scale().get_value(), 30);
  // Muted changes the colours only.
  EXPECT_TRUE(slider.scale().get_style_context()->has_class("sv-muted"));
  EXPECT_TRUE(slider.usable());
}

TEST_F(DeviceVolumeSliderTest, AnUnusableVolumeDisablesTheSliderWithTheMatchingNotice) {
  struct Case {
    std::optional<DeviceVolumeRange> range;
    std::optional<std::int64_t> volume;
    const char* notice;
  };
  // In turn: a volume off the steps (7 is no multiple of 5), no volume at all, and no range.
  // Without a range the volume 5 cannot be placed, so the range's notice is the one shown.
  const Case cases[] = {
      {fives(), 7, "ConfigPage.volumeStateUnavailable"},
      {fives(), std::nullopt, "ConfigPage.volumeStateUnavailable"},
      {std::nullopt, 5, "ConfigPage.volumeRangeUnavailable"},
  };
  for (const auto& c : cases) {
    slider.update(c.range, c.volume, false);
    EXPECT_FALSE(slider.scale().is_sensitive()) << c.notice;
    EXPECT_EQ(slider.scale().get_value(), 0) << c.notice;
    EXPECT_FALSE(slider.value().get_visible());
    EXPECT_TRUE(slider.notice().get_visible());
    EXPECT_EQ(slider.notice().get_text(), AppTranslations::t(c.notice));
    // The comparison above would also hold if the text were missing on both sides; this rules out
    // the bare key in brackets.
    EXPECT_NE(slider.notice().get_text(), std::string("[") + c.notice + "]");
  }
  // The last case left no range. The movement still counts as handled, which keeps GTK from moving
  // the knob itself.
  EXPECT_TRUE(userMoves(50));
  EXPECT_TRUE(reported.empty());
}

TEST_F(DeviceVolumeSliderTest, PressAndReleaseOnTheScaleStartAndEndADrag) {
  slider.update(fives(), 10, false);
  // The events below carry the scale's GdkWindow, which exists once the widget is realized.
  ASSERT_TRUE(
      uitest::waitUntil("the scale has a window", [&] { return static_cast<bool>(slider.scale().get_window()); }));
  for (auto type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free() drops a reference to the window, so the event needs one of its own.
    e->button.window = GDK_WINDOW(g_object_ref(slider.scale().get_window()->gobj()));
    e->button.button = 1;
    e->button.x = 2;
    e->button.y = 2;
    e->button.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gtk_widget_event(GTK_WIDGET(slider.scale().gobj()), e);
    gdk_event_free(e);
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace sv
