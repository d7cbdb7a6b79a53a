/*
 * Checks how a device's JSON replies become an audio configuration and a volume range. Most tests
 * run a table of JSON texts through the parsers, with the text as the failure message. The two
 * parsers treat bad input differently: the configuration throws on a wrongly typed flag or stream,
 * while the range parser returns an empty optional. The last test then uses parsed ranges to turn
 * slider positions into volumes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/errors.hpp"
#include "services/audio_config.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

TEST(AudioConfigTest, ReadsTheFiveFieldsAndKeepsWholeNumbersApartFromReals) {
  auto c = AudioConfig::fromMap(
      Json::parse(R"({"volume":12,"muted":true,"panel_controls_enabled":false,"playback_schedule_enabled":null,)"
                  R"("stream":{"name":"x"}})"));
  EXPECT_EQ(c.volume, 12);
  EXPECT_EQ(c.muted, true);
  EXPECT_EQ(c.panelControlsEnabled, false);
  // A null flag and a flag that is absent, as in the next line, both read as unset.
  EXPECT_EQ(c.playbackScheduleEnabled, std::nullopt);
  EXPECT_EQ(c.playbackScheduleActive, std::nullopt);

  // 12.0 parses as a real, so it gives no volume instead of being cut to 12. A volume of the wrong
  // type is dropped without an exception.
  EXPECT_EQ(AudioConfig::fromMap(Json::parse(R"({"volume":12.0})")).volume, std::nullopt);
  EXPECT_EQ(AudioConfig::fromMap(Json::parse(R"({"volume":"12"})")).volume, std::nullopt);
}

TEST(AudioConfigTest, WronglyTypedFlagsAndStreamsFail) {
  for (const char* text : {R"({"muted":"true"})", R"({"panel_controls_enabled":1})",
                           R"({"playback_schedule_active":[]})", R"({"stream":"rock"})", R"([])"}) {
    EXPECT_THROW(AudioConfig::fromMap(Json::parse(text)), FormatException) << text;
  }
}

TEST(DeviceVolumeRangeTest, TryParseChecksEveryBound) {
  struct Case {
    const char* json;
    bool valid;
  };
  // The bounds are inclusive at 0 and 9007199254740991, and max must lie above min. The step has
  // to be a positive whole number that divides the span: 5 divides 100, but 3 does not divide 10.
  const Case cases[] = {
      {R"({"min":0,"max":100,"step":5})", true},
      {R"({"min":0,"max":9007199254740991,"step":1})", true},
      {R"({"min":5,"max":5,"step":1})", false},
      {R"({"min":-1,"max":10,"step":1})", false},
      {R"({"min":0,"max":9007199254740992,"step":1})", false},
      {R"({"min":0,"max":10,"step":0})", false},
      {R"({"min":0,"max":10,"step":3})", false},
      {R"({"min":0,"max":10,"step":1.0})", false},
      {R"({"min":0,"max":"10","step":1})", false},
      {R"({"min":0,"max":10})", false},
      {R"([0,10,1])", false},
      {R"(null)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceVolumeRange::tryParse(Json::parse(c.json)).has_value(), c.valid) << c.json;
  // Counts the moves between positions, not the positions: (100 - 0) / 5 = 20.
  EXPECT_EQ(DeviceVolumeRange::tryParse(Json::parse(R"({"min":0,"max":100,"step":5})"))->steps(), 20);
}

TEST(DeviceVolumeRangeTest, FromAudioResponsesPicksTheRangeByKeyAndDeviceType) {
  struct Case {
    const char* type;
    const char* audio;
    const char* settings;
    std::optional<std::int64_t> max;  // none: no range
  };
  // Sonvera falls back to a range ending at 21 when the key is missing or null. A range that is
  // present but malformed gives none, even for Sonvera.
  const Case cases[] = {
      {"Sonvera", R"({"audio":{"volume":3}})", R"({})", 21},
      {"SonveraStreamer", R"({"audio":{"volume":3}})", R"({})", std::nullopt},
      {"Sonvera", R"({"audio":{"volume_range":null}})", R"({})", 21},
      {"Sonvera", R"({"audio":{"volume_range":{"min":0,"max":10,"step":3}}})", R"({})", std::nullopt},
      // The audio object's key wins, even when it holds null.
      {"SonveraStreamer", R"({"audio":{"volume_range":null}})",
       R"({"audio":{"volume_range":{"min":0,"max":50,"step":1}}})", std::nullopt},
      {"SonveraStreamer", R"({"audio":{}})", R"({"audio":{"volume_range":{"min":0,"max":50,"step":1}}})", 50},
      // Without an "audio" object the reply itself is the audio object.
      {"SonveraStreamer", R"({"volume_range":{"min":0,"max":30,"step":2}})", R"({})", 30},
  };
  for (const auto& c : cases) {
    auto r = DeviceVolumeRange::fromAudioResponses(c.type, Json::parse(c.audio), Json::parse(c.settings));
    // Stops here on a mismatch, so *c.max below is read only when it holds a value.
    ASSERT_EQ(r.has_value(), c.max.has_value()) << c.type << " " << c.audio;
    if (r) {
      EXPECT_EQ(r->max(), *c.max) << c.audio;
    }
  }
}

TEST(DeviceVolumeRangeTest, ValueAtRoundsHalvesAwayAndClamps) {
  const auto small = DeviceVolumeRange::sonveraDefault();
  const auto fives = *DeviceVolumeRange::tryParse(Json::parse(R"({"min":0,"max":100,"step":5})"));
  const auto offset = *DeviceVolumeRange::tryParse(Json::parse(R"({"min":10,"max":20,"step":5})"));
  struct Case {
    // A reference, so the three ranges above must outlive the table.
    const DeviceVolumeRange& range;
    double position;
    std::int64_t value;
  };
  // On the step of 5, 12.5 is halfway between 10 and 15 and goes up to 15, while 12.4 falls back
  // to 10. Positions outside the range end at its nearest bound, as -3.2 does at 0.
  const Case cases[] = {
      {small, 10.5, 11}, {small, -3.2, 0},   {small, 40.0, 21},  {fives, 12.4, 10},
      {fives, 12.5, 15}, {fives, 97.6, 100}, {offset, 12.5, 15}, {offset, 12.4, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(c.range.valueAt(c.position), c.value) << c.position;
  EXPECT_TRUE(fives.accepts(15));
  EXPECT_FALSE(fives.accepts(7));
  // 105 is a multiple of the step but lies beyond max; 7 is inside the range but off the step.
  EXPECT_FALSE(fives.accepts(105));
}

}  // namespace
}  // namespace sv
