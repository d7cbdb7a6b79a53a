// What the device configuration page takes from the device's audio and
// settings replies: which reply's audio object counts, the stream and its
// quality, what the user has changed and the replies must not undo, the
// schedule and the time zone, and what a malformed reply leaves behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "models/config_page_model.hpp"
#include "platform/errors.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

// The device type for nearly every reply here; the volume range test also passes "Sonvera" to get
// a range the reply does not give.
constexpr const char* kPlayer = "SonveraPlayer";

Json parse(const char* text) { return Json::parse(text); }

// A page that already shows a device playing "rock/r1" in low quality.
ConfigPageModel showing() {
  ConfigPageModel m;
  // These names differ from the streams in the replies (j1, p1), so a test can tell a replaced
  // stream from a kept one.
  m.currentStreamName = "r1";
  m.currentStreamGroup = "rock";
  m.selectedQuality = StreamQuality::low;
  return m;
}

TEST(ConfigPageModelTest, TheAudioObjectComesFromTheRightReply) {
  struct Case {
    const char* name;
    const char* audio;
    const char* settings;
    std::optional<std::int64_t> volume;
  };
  // An "audio" key in the audio reply wins. Without one, the reply itself counts as the audio
  // object if it carries audio fields: {"device": "AA"} alone falls back to the settings' 3, but
  // with a volume beside the device name its own 9 is taken.
  const std::vector<Case> cases = {
      {"the audio reply's audio object", R"({"audio": {"volume": 7}})", R"({"audio": {"volume": 3}})", 7},
      {"the audio reply itself", R"({"volume": 8, "muted": false})", R"({"audio": {"volume": 3}})", 8},
      {"the settings when the audio reply is late", R"({})", R"({"audio": {"volume": 3}})", 3},
      {"the settings when the audio reply only names the device", R"({"device": "AA"})", R"({"audio": {"volume": 3}})",
       3},
      {"the audio reply when it names the device and a volume", R"({"device": "AA", "volume": 9})",
       R"({"audio": {"volume": 3}})", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigPageModel m = showing();
    m.applyReplies(parse(c.audio), parse(c.settings), kPlayer, {});
    // The volume is read through this optional on the next line, so an empty one has to end the
    // test here.
    ASSERT_TRUE(m.audioConfig);
    EXPECT_EQ(m.audioConfig->volume, c.volume);
  }
}

TEST(ConfigPageModelTest, WithoutAnyAudioObjectTheDefaultsAndTheCurrentStreamStand) {
  ConfigPageModel m = showing();
  // The settings reply is not empty but has no "audio", so neither reply offers an audio object.
  m.applyReplies(Json::object(), parse(R"({"time": {}})"), kPlayer, {});
  EXPECT_EQ(m.audioConfig, ConfigPageModel::defaultAudio());
  EXPECT_EQ(m.audioConfig->muted, false);
  EXPECT_EQ(m.audioConfig->panelControlsEnabled, true);
  EXPECT_EQ(m.audioConfig->playbackScheduleEnabled, false);
  // The fields are name, quality and group. With no stream reported, the record is built from what
  // the page already shows, the selected quality written as "low".
  EXPECT_EQ(m.streamRecord, (StreamConfig{"r1", "low", "rock"}));
  EXPECT_EQ(m.currentStreamName, "r1");
  EXPECT_EQ(m.selectedQuality, StreamQuality::low);
}

TEST(ConfigPageModelTest, TheReportedStreamBecomesCurrentWithTheStoredPreference) {
  ConfigPageModel m = showing();
  // The audio reply's stream has no preference of its own: the settings
  // reply's selection gives it.
  m.applyReplies(parse(R"({"audio": {"volume": 5, "stream": {"name": "j1", "group": "jazz",
                                                                "effective_quality": "mid-rate",
                                                                "supports_auto_quality": true}}})"),
                 parse(R"({"stream": {"name": "j1", "group": "jazz", "quality": "high"}})"), kPlayer, {});
  // Name and group match in both replies, so the "high" stored in the settings completes the
  // record. The effective quality says what is playing and must not be taken for the preference.
  EXPECT_EQ(m.streamRecord, (StreamConfig{"j1", "high", "jazz"}));
  EXPECT_EQ(m.currentStreamName, "j1");
  EXPECT_EQ(m.currentStreamGroup, "jazz");
  EXPECT_EQ(m.selectedQuality, StreamQuality::high);
  EXPECT_EQ(m.effectiveQuality, "mid-rate");
  EXPECT_EQ(m.autoSupport, true);
  // The preference is reached through this optional, so it must be filled before the next line.
  ASSERT_TRUE(m.storedSelection);
  EXPECT_EQ(m.storedSelection->qualityPreference, "high");

  // No stream in either reply: the current one with its quality.
  ConfigPageModel none = showing();
  // The audio object is present here but names no stream, which must not clear the one on the
  // page.
  none.applyReplies(parse(R"({"audio": {"volume": 5}})"), parse(R"({})"), kPlayer, {});
  EXPECT_EQ(none.streamRecord, (StreamConfig{"r1", "low", "rock"}));

  // The settings' stream stands in for an audio object without one.
  ConfigPageModel fromSettings = showing();
  // The audio reply is itself the audio object here and lacks a stream, so the settings' top-level
  // "stream" is used.
  fromSettings.applyReplies(parse(R"({"volume": 5})"), parse(R"({"stream": {"name": "p1", "group": "pop"}})"), kPlayer,
                            {});
  EXPECT_EQ(fromSettings.currentStreamName, "p1");
  EXPECT_EQ(fromSettings.currentStreamGroup, "pop");
  EXPECT_EQ(fromSettings.selectedQuality, StreamQuality::low) << "a record without a quality keeps the selected one";
}

TEST(ConfigPageModelTest, ThePanelLockPrefersTheAudioObjectsFlag) {
  struct Case {
    const char* name;
    const char* audio;
    const char* settings;
    bool locked;
  };
  // The lock is the opposite of the flag: panel_controls_enabled false means locked. In the first
  // row the two replies disagree and the audio object's false beats the settings' true.
  const std::vector<Case> cases = {
      {"its own", R"({"volume": 1, "panel_controls_enabled": false})", R"({"audio": {"panel_controls_enabled": true}})",
       true},
      {"the settings' in its absence", R"({"volume": 1})", R"({"audio": {"panel_controls_enabled": false}})", true},
      {"neither: as it was", R"({"volume": 1})", R"({"audio": {}})", true},
      {"its own unlocks", R"({"volume": 1, "panel_controls_enabled": true})", R"({})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigPageModel m = showing();
    // Starting locked makes the last two rows differ: without a flag the lock stays, and an
    // explicit true releases it.
    m.panelLocked = true;
    m.applyReplies(parse(c.audio), parse(c.settings), kPlayer, {});
    EXPECT_EQ(m.panelLocked, c.locked);
  }
}

TEST(ConfigPageModelTest, AHeldVolumeAndUnmuteOutliveOlderReplies) {
  // An older state of the device: it still reports volume 4 and muted, as before the user's
  // change.
  const Json audio = parse(R"({"audio": {"volume": 4, "muted": true}})");
  ConfigPageModel held = showing();
  // Both held values replace the reply's, so 4 and muted become 15 and unmuted.
  held.applyReplies(audio, Json::object(), kPlayer, {.volume = 15, .unmute = true});
  EXPECT_EQ(held.audioConfig->volume, 15);
  EXPECT_EQ(held.audioConfig->muted, false);

  ConfigPageModel volumeOnly = showing();
  // The unmute member left out keeps its default, so a held volume alone does not lift the
  // reported mute.
  volumeOnly.applyReplies(audio, Json::object(), kPlayer, {.volume = 15});
  EXPECT_EQ(volumeOnly.audioConfig->volume, 15);
  EXPECT_EQ(volumeOnly.audioConfig->muted, true);

  ConfigPageModel free = showing();
  free.applyReplies(audio, Json::object(), kPlayer, {});
  EXPECT_EQ(free.audioConfig->volume, 4);
}

TEST(ConfigPageModelTest, TheVolumeRangeOfTheDevice) {
  ConfigPageModel m;
  m.applyReplies(parse(R"({"volume": 1, "volume_range": {"min": 0, "max": 50, "step": 5}})"), Json::object(), kPlayer,
                 {});
  ASSERT_TRUE(m.volumeRange);
  EXPECT_EQ(m.volumeRange->max(), 50);
  EXPECT_EQ(m.volumeRange->step(), 5);
  // The same model is used again on purpose: the range up to 50 from the first reply must not
  // linger once a reply comes without one, and this type brings its own range up to 21.
  m.applyReplies(parse(R"({"volume": 1})"), Json::object(), "Sonvera", {});
  ASSERT_TRUE(m.volumeRange);
  EXPECT_EQ(m.volumeRange->max(), 21);
}

TEST(ConfigPageModelTest, TheRemoteWeekReplacesAllButAWeekBeingEdited) {
  // Monday has one interval, Tuesday an empty list and the other days are missing. The replies use
  // short English keys, while the model's week is addressed by Polish day names, so "mon" is read
  // back as "Poniedziałek".
  const Json settings = parse(R"({"audio": {"playback_schedule_enabled": true,
      "playback_schedule": {"mon": [{"start": "08:00", "end": "12:00"}], "tue": []}}})");
  WeekSchedule edited;
  // Wednesday is absent from the reply, so this interval shows whether the local week was kept or
  // replaced.
  edited.day("Środa") = DaySchedule({*TimeInterval::fromString("10:00-11:00")});

  ConfigPageModel m = showing();
  m.schedule = edited;
  // The card is not reported open and nothing is marked unsaved, so the local week gives way
  // although it differs from its baseline.
  m.applyReplies(parse(R"({"volume": 1})"), settings, kPlayer, {});
  EXPECT_TRUE(m.schedule.day("Poniedziałek").enabled);
  ASSERT_EQ(m.schedule.day("Poniedziałek").intervals.size(), 1u);
  EXPECT_EQ(m.schedule.day("Poniedziałek").intervals[0].toString(), "08:00-12:00");
  EXPECT_FALSE(m.schedule.day("Środa").enabled) << "a day the reply leaves out is emptied";
  EXPECT_TRUE(m.schedule.day("Środa").intervals.empty());
  // The baseline moves along with the week; otherwise the freshly loaded week would look like an
  // edit at the next reply.
  EXPECT_EQ(m.scheduleBaseline, m.schedule);
  EXPECT_FALSE(m.scheduleUnsaved);
  EXPECT_EQ(m.audioConfig->playbackScheduleEnabled, true);

  struct Case {
    const char* name;
    bool cardOpen;
    bool unsavedBefore;
    WeekSchedule baseline;
    bool kept;
  };
  // The week is kept if it was already marked unsaved, or if the card is open and the week differs
  // from its baseline. In the third row the baseline equals the edited week, so the open card
  // holds no change and the reply replaces it.
  const std::vector<Case> cases = {
      {"edited in the open card", true, false, WeekSchedule(), true},
      {"edited earlier, the card open or not", false, true, WeekSchedule(), true},
      {"the open card shows the week as the backend had it", true, false, edited, false},
      {"no card: the week is the backend's", false, false, WeekSchedule(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigPageModel week = showing();
    week.schedule = edited;
    week.scheduleBaseline = c.baseline;
    week.scheduleUnsaved = c.unsavedBefore;
    week.applyReplies(parse(R"({"volume": 1})"), settings, kPlayer, {.cardOpen = c.cardOpen});
    EXPECT_EQ(week.schedule == edited, c.kept);
    // Keeping the week also marks it: the first row starts with the mark off and ends with it on.
    EXPECT_EQ(week.scheduleUnsaved, c.kept);
    EXPECT_EQ(week.audioConfig->playbackScheduleEnabled, true) << "the switch follows the reply all the same";
  }
}

// A failed read marks nothing unsaved: the week can go back to the
// backend's before the next load.
TEST(ConfigPageModelTest, AReplyFailingBeforeTheWeekLeavesItUnmarked) {
  WeekSchedule edited;
  edited.day("Środa") = DaySchedule({*TimeInterval::fromString("10:00-11:00")});
  ConfigPageModel m = showing();
  m.schedule = edited;
  // The number in "muted" fails while the audio object is read. The open card and the edited week
  // would otherwise be enough to set the unsaved mark, as in the first row of the table above.
  EXPECT_THROW(m.applyReplies(parse(R"({"muted": 3})"), Json::object(), kPlayer, {.cardOpen = true}), FormatException);
  EXPECT_FALSE(m.scheduleUnsaved);
}

TEST(ConfigPageModelTest, TheTimeZoneIsSetClearedOrLeft) {
  struct Case {
    const char* settings;
    std::optional<std::string> zone;
  };
  // A null clears the zone and a missing key leaves it alone. Text that is empty, holds markup,
  // has four parts or an overlong one also clears it, while three parts with an underscore are
  // accepted.
  const std::vector<Case> cases = {
      {R"({"time": {"timezone": "Europe/Warsaw"}})", "Europe/Warsaw"},
      {R"({"time": {"timezone": null}})", std::nullopt},
      {R"({"time": {}})", "Asia/Tokyo"},
      {R"({})", "Asia/Tokyo"},
      // A text that names no zone is no zone: the page offers to set one.
      {R"({"time": {"timezone": ""}})", std::nullopt},
      {R"({"time": {"timezone": "Europe/<b>Warsaw</b>"}})", std::nullopt},
      {R"({"time": {"timezone": "Europe/Warsaw/Old/Town"}})", std::nullopt},
      {R"({"time": {"timezone": "Europe/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}})",
       std::nullopt},
      {R"({"time": {"timezone": "America/Argentina/La_Rioja"}})", "America/Argentina/La_Rioja"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ConfigPageModel m = showing();
    // A zone is set beforehand so that "left alone" and "cleared" give different results.
    m.timezone = "Asia/Tokyo";
    m.applyReplies(parse(R"({"volume": 1})"), parse(c.settings), kPlayer, {});
    EXPECT_EQ(m.timezone, c.zone);
  }
}

// A malformed part raises, and the parts read before it stay taken: the page
// shows what it could read.
TEST(ConfigPageModelTest, AMalformedReplyRaisesKeepingWhatCameBefore) {
  struct Case {
    const char* name;
    const char* audio;
    const char* settings;
    bool audioTaken;
  };
  // audioTaken shows the order of reading. A bad flag loses the whole audio object, even its valid
  // volume of 6, while a bad schedule switch, week or time zone is met after the audio object has
  // been stored.
  const std::vector<Case> cases = {
      {"an audio that is no object", R"({})", R"({"audio": [1]})", false},
      {"a flag that is no truth value", R"({"volume": 6, "muted": "yes"})", R"({})", false},
      {"a schedule switch that is no truth value", R"({"volume": 6})",
       R"({"audio": {"playback_schedule_enabled": "on"}})", true},
      {"a week that cannot be read", R"({"volume": 6})", R"({"audio": {"playback_schedule": {"mon": 3}}})", true},
      {"a time zone that is no text", R"({"volume": 6})", R"({"time": {"timezone": 2}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigPageModel m = showing();
    m.timezone = "Asia/Tokyo";
    // Accepts whatever standard exception a malformed part raises; the check after the loop asks
    // for FormatException itself.
    EXPECT_THROW(m.applyReplies(parse(c.audio), parse(c.settings), kPlayer, {}), std::exception);
    EXPECT_EQ(m.audioConfig.has_value(), c.audioTaken);
    if (c.audioTaken) {
      EXPECT_EQ(m.audioConfig->volume, 6);
    }
    // Holds in the last row too: a zone of the wrong JSON type raises and keeps the old one,
    // unlike a text that names no zone, which clears it.
    EXPECT_EQ(m.timezone, "Asia/Tokyo");
  }
  // A text in place of the audio object, next to the array in the first row above.
  ConfigPageModel m = showing();
  EXPECT_THROW(m.applyReplies(Json::object(), parse(R"({"audio": "loud"})"), kPlayer, {}), FormatException);
}

}  // namespace
}  // namespace sv
