// The weekly playback schedule: its JSON form, the checks made before a
// save and the per-day view the editor draws.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "services/playback_schedule.hpp"
#include "support/shipped_texts.hpp"
#include "translations/translation.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;
using Texts = std::vector<std::string>;

// Day keys as the schedule stores them, Polish names in full; the JSON form has its own short keys
// such as "mon". Tests that need other days spell the name out in place.
constexpr const char* kMon = "Poniedziałek";
constexpr const char* kTue = "Wtorek";
constexpr const char* kSun = "Niedziela";

// Reads a fixture interval and throws on text the parser refuses, so a typing slip fails the test
// at once and no empty optional is dereferenced. The interval comes back without a stream.
TimeInterval at(const char* text) {
  auto interval = TimeInterval::fromString(text);
  if (!interval) throw std::invalid_argument(std::string("bad fixture interval ") + text);
  return *interval;
}

// Turns intervals into their written form so that a failed comparison prints readable times.
// Streams are not part of that text, so tests that care about them check them separately.
Texts texts(const std::vector<TimeInterval>& intervals) {
  Texts out;
  for (const auto& i : intervals) out.push_back(i.toString());
  return out;
}

// A schedule from day key -> interval texts.
WeekSchedule week(const std::vector<std::pair<const char*, Texts>>& entries) {
  WeekSchedule schedule;
  for (const auto& [key, list] : entries) {
    std::vector<TimeInterval> intervals;
    for (const auto& t : list) intervals.push_back(at(t.c_str()));
    // The list replaces the whole day, so a day named twice keeps its last entry. day() throws for
    // a key that is not one of the seven, which catches a misspelt fixture day.
    schedule.day(key) = DaySchedule(std::move(intervals));
  }
  return schedule;
}

TEST(PlaybackScheduleTest, TheWeekStartsOnMondayAndANewScheduleIsEmpty) {
  Texts keys, wire;
  for (const auto& d : scheduleDays) {
    keys.push_back(d.key);
    wire.push_back(d.wireKey);
  }
  // The order matters as well as the spelling: the days container is walked in the same sequence
  // and toMap() writes its keys in it.
  EXPECT_EQ(keys, (Texts{"Poniedziałek", "Wtorek", "Środa", "Czwartek", "Piątek", "Sobota", "Niedziela"}));
  EXPECT_EQ(wire, (Texts{"mon", "tue", "wed", "thu", "fri", "sat", "sun"}));

  WeekSchedule schedule;
  Texts order;
  for (const auto& [key, day] : schedule.days) {
    order.push_back(key);
    EXPECT_FALSE(day.enabled);
    EXPECT_TRUE(day.intervals.empty());
  }
  EXPECT_EQ(order, keys);
  EXPECT_EQ(schedule.toMap().dump(), R"({"mon":[],"tue":[],"wed":[],"thu":[],"fri":[],"sat":[],"sun":[]})");
  EXPECT_THROW(schedule.day("Monday"), std::out_of_range);
}

TEST(PlaybackScheduleTest, IntervalTexts) {
  struct Case {
    const char* text;
    std::optional<std::string> written;  // none: refused
  };
  // The hour takes one or two digits and the minute exactly two, with nothing around them. 24:00
  // is accepted as an end but not as a start. An end before the start means the interval runs past
  // midnight, so 23:59-00:00 lasts one minute, while equal ends are refused.
  const std::vector<Case> cases = {
      {"8:05-17:00", "08:05-17:00"},
      {"22:00-02:00", "22:00-02:00"},
      {"00:00-24:00", "00:00-24:00"},
      {"0:00-0:01", "00:00-00:01"},
      {"23:59-00:00", "23:59-00:00"},
      {"8:5-17:00", std::nullopt},
      {"08:00-08:00", std::nullopt},
      {"00:00-00:00", std::nullopt},
      {"24:00-01:00", std::nullopt},
      {"10:00-24:30", std::nullopt},
      {"10:00-25:00", std::nullopt},
      {"10:60-11:00", std::nullopt},
      {"100:00-11:00", std::nullopt},
      {"10:000-11:00", std::nullopt},
      {" 10:00-11:00", std::nullopt},
      {"10:00-11:00\n", std::nullopt},
      {"10:00 - 11:00", std::nullopt},
      {"10:00", std::nullopt},
      {"", std::nullopt},
      {"١٠:00-11:00", std::nullopt},  // digits of another script
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto interval = TimeInterval::fromString(c.text);
    ASSERT_EQ(interval.has_value(), c.written.has_value());
    if (interval) {
      EXPECT_EQ(interval->toString(), *c.written);
      EXPECT_TRUE(interval->isValid());
      EXPECT_FALSE(interval->stream);
    }
  }
  // Validity of values set directly, as the editor sets them.
  EXPECT_FALSE((TimeInterval{-1, 0, 2, 0, std::nullopt}.isValid()));
  EXPECT_FALSE((TimeInterval{1, 0, 2, -1, std::nullopt}.isValid()));
  EXPECT_TRUE((TimeInterval{23, 0, 24, 0, std::nullopt}.isValid()));
}

TEST(PlaybackScheduleTest, ReadsAndWritesTheJsonForm) {
  const Json map = Json::parse(R"({
    "mon": [{"start": "22:00", "end": "02:00"}],
    "wed": [{"start": "8:05", "end": "12:00", "stream": {"id": {"name": " jazz-1 ", "group": "Jazz"}}},
            {"start": "13:00", "end": "24:00", "stream": null}],
    "sun": null
  })");
  WeekSchedule schedule = WeekSchedule::fromMap(map);
  for (const auto& [key, day] : schedule.days) {
    SCOPED_TRACE(key);
    // The JSON has no switch for a day; enabled comes from whether the day has intervals, so here
    // it is on for Monday and Wednesday alone.
    EXPECT_EQ(day.enabled, key == kMon || key == "Środa");
  }
  EXPECT_EQ(texts(schedule.day(kMon).intervals), (Texts{"22:00-02:00"}));
  const auto& wed = schedule.day("Środa").intervals;
  ASSERT_EQ(wed.size(), 2u);
  ASSERT_TRUE(wed[0].stream);
  EXPECT_EQ(wed[0].stream->name(), " jazz-1 ");  // kept as sent
  EXPECT_EQ(wed[0].stream->key(), "Jazz/ jazz-1 ");
  EXPECT_FALSE(wed[1].stream);

  // Writing is not a plain echo of the input: 8:05 gains its zero, the null stream is left out,
  // and missing or null days become empty lists.
  EXPECT_EQ(schedule.toMap().dump(),
            R"({"mon":[{"start":"22:00","end":"02:00"}],"tue":[],"wed":[{"start":"08:05","end":"12:00",)"
            R"("stream":{"id":{"name":" jazz-1 ","group":"Jazz"}}},{"start":"13:00","end":"24:00"}],)"
            R"("thu":[],"fri":[],"sat":[],"sun":[]})");
}

TEST(PlaybackScheduleTest, UnreadableSchedulesFailWithTheirReason) {
  struct Case {
    const char* map;
    const char* error;
  };
  // The message tells at which level reading failed: the day key or its value, an interval, or the
  // stream in it. Keys are case-sensitive, and a day must be a list unless it is null. A stream
  // needs its id object with both name and group, and a group of spaces counts as blank.
  const std::vector<Case> cases = {
      {R"({"monday": []})", "Invalid schedule day"},
      {R"({"mon": [], "Mon": []})", "Invalid schedule day"},
      {R"({"mon": "08:00-10:00"})", "Invalid schedule day"},
      {R"({"tue": {}})", "Invalid schedule day"},
      {R"([])", "Invalid schedule day"},
      {R"({"mon": [5]})", "Invalid schedule interval"},
      {R"({"mon": [{"start": "08:00"}]})", "Invalid schedule interval"},
      {R"({"mon": [{"start": 8, "end": 10}]})", "Invalid schedule interval"},
      {R"({"mon": [{"start": "08:00", "end": "08:00"}]})", "Invalid schedule interval"},
      {R"({"mon": [{"start": "08:00", "end": "10:00", "stream": "jazz"}]})", "Invalid scheduled stream"},
      {R"({"mon": [{"start": "08:00", "end": "10:00", "stream": {"id": {"name": "j", "group": " "}}}]})",
       "Invalid scheduled stream"},
      {R"({"mon": [{"start": "08:00", "end": "10:00", "stream": {"id": {"name": "j"}}}]})", "Invalid scheduled stream"},
      {R"({"mon": [{"start": "08:00", "end": "10:00", "stream": {"name": "j", "group": "g"}}]})",
       "Invalid scheduled stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    try {
      WeekSchedule::fromMap(Json::parse(c.map));
      ADD_FAILURE() << "read without failure";
    } catch (const FormatException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(PlaybackScheduleTest, CopyIsIndependentAndEnablesDaysWithIntervals) {
  WeekSchedule schedule = week({{kMon, {"08:00-10:00"}}});
  schedule.day(kMon).enabled = false;  // switched off in the editor, intervals kept
  // A switched-off day still writes its intervals; the switch itself is not in the JSON form.
  EXPECT_EQ(schedule.toMap()["mon"].size(), 1u);

  WeekSchedule copy = schedule.copy();
  // copy() derives the switch from the intervals, as reading the JSON does, and does not carry the
  // off state over.
  EXPECT_TRUE(copy.day(kMon).enabled);
  // Changing the copied end from 10 to 11 must leave the source at 10, which would fail if both
  // shared their intervals.
  copy.day(kMon).intervals[0].endHour = 11;
  EXPECT_EQ(schedule.day(kMon).intervals[0].endHour, 10);

  // Pushed as raw values because at() would throw for 24:30. The copy was taken earlier and so
  // stays valid, while copying the schedule from now on must fail.
  schedule.day(kTue).intervals.push_back(TimeInterval{10, 0, 24, 30, std::nullopt});
  EXPECT_TRUE(schedule.hasInvalidIntervals());
  EXPECT_FALSE(copy.hasInvalidIntervals());
  try {
    schedule.copy();
    ADD_FAILURE() << "copied an invalid interval";
  } catch (const FormatException& e) {
    EXPECT_STREQ(e.what(), "Invalid schedule interval");
  }
}

TEST(PlaybackScheduleTest, OverlapsAcrossTheWeek) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Texts>> days;
    bool overlaps;
  };
  // An interval owns its start minute but not its end, so 08:00-10:00 and 10:00-12:00 merely
  // touch, while 09:59 falls inside. A part past midnight belongs to the next day: Monday
  // 10:00-09:00 covers Tuesday until 09:00 and so hits 08:30-08:45 there, but leaves Monday's
  // 09:30-09:45 free. Sunday's part lands on Monday.
  const std::vector<Case> cases = {
      {"adjacent", {{kMon, {"08:00-10:00", "10:00-12:00"}}}, false},
      {"one minute shared", {{kMon, {"08:00-10:00", "09:59-11:00"}}}, true},
      {"nested", {{kMon, {"08:00-18:00", "12:00-13:00"}}}, true},
      {"the whole day twice", {{kMon, {"00:00-24:00"}}, {kTue, {"00:00-24:00"}}}, false},
      {"overnight into the next day's morning", {{kMon, {"22:00-02:00"}}, {kTue, {"01:00-03:00"}}}, true},
      {"overnight up to the next day's first interval", {{kMon, {"22:00-02:00"}}, {kTue, {"02:00-03:00"}}}, false},
      {"Sunday wraps into Monday", {{kSun, {"23:00-01:00"}}, {kMon, {"00:30-02:00"}}}, true},
      {"Sunday up to midnight", {{kSun, {"23:00-00:00"}}, {kMon, {"00:00-01:00"}}}, false},
      {"nearly a day past midnight", {{kMon, {"10:00-09:00"}}, {kTue, {"08:30-08:45"}}}, true},
      {"past midnight never covers its own morning", {{kMon, {"10:00-09:00", "09:30-09:45"}}}, false},
      {"the same interval on two days", {{kMon, {"08:00-10:00"}}, {kTue, {"08:00-10:00"}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(week(c.days).hasOverlaps(), c.overlaps);
  }

  // Invalid intervals and the enabled flag play no part.
  WeekSchedule schedule = week({{kMon, {"08:00-10:00"}}});
  // 09:00-09:00 lies within the valid 08:00-10:00 but is skipped; the day is off as well. The
  // valid 09:00-09:30 added next is then what turns the answer to true, with the day still off.
  schedule.day(kMon).intervals.push_back(TimeInterval{9, 0, 9, 0, std::nullopt});
  schedule.day(kMon).enabled = false;
  EXPECT_FALSE(schedule.hasOverlaps());
  schedule.day(kMon).intervals.push_back(at("09:00-09:30"));
  EXPECT_TRUE(schedule.hasOverlaps());
}

TEST(PlaybackScheduleTest, IntervalsForDayShowOvernightPartsOnBothDays) {
  WeekSchedule schedule = WeekSchedule::fromMap(Json::parse(R"({
    "mon": [{"start": "22:00", "end": "02:00", "stream": {"id": {"name": "n", "group": "g"}}},
            {"start": "06:00", "end": "07:00"}],
    "sun": [{"start": "23:00", "end": "00:00"}, {"start": "20:00", "end": "01:30"}]
  })"));
  struct Case {
    const char* day;
    Texts expected;
  };
  // Parts are listed by start time, not in stored order. Sunday's 20:00-01:30 gives Monday
  // 00:00-01:30, and Monday's 22:00-02:00 is cut to 22:00-24:00 with the rest on Tuesday. Sunday's
  // 23:00-00:00 ends at midnight, so it shows as 23:00-24:00 and leaves nothing on Monday.
  const std::vector<Case> cases = {
      {kMon, {"00:00-01:30", "06:00-07:00", "22:00-24:00"}},
      {kTue, {"00:00-02:00"}},
      {"Środa", {}},
      {kSun, {"20:00-24:00", "23:00-24:00"}},
      {"mon", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(texts(schedule.intervalsForDay(c.day)), c.expected);
  }
  // The parts keep the interval's stream; the schedule itself is untouched.
  auto tuesday = schedule.intervalsForDay(kTue);
  ASSERT_EQ(tuesday.size(), 1u);
  ASSERT_TRUE(tuesday[0].stream);
  EXPECT_EQ(tuesday[0].stream->key(), "g/n");
  EXPECT_EQ(schedule.intervalsForDay(kMon)[2].stream, schedule.day(kMon).intervals[0].stream);
  EXPECT_EQ(texts(schedule.day(kMon).intervals), (Texts{"22:00-02:00", "06:00-07:00"}));
}

// The day dialog starts with every day scheduled exactly as the opened one:
// the same switch and the same intervals, in order, with the same streams.
TEST(PlaybackScheduleTest, DaysMatchingADayAreThoseScheduledTheSame) {
  const ScheduledStream jazz("j1", "jazz"), rock("r1", "rock");
  auto with = [](const char* text, std::optional<ScheduledStream> stream) {
    TimeInterval i = at(text);
    i.stream = std::move(stream);
    return i;
  };
  WeekSchedule schedule;
  schedule.day(kMon) = DaySchedule({with("08:00-12:00", jazz), at("13:00-17:00")});
  schedule.day(kTue) = DaySchedule({with("08:00-12:00", rock), at("13:00-17:00")});  // another stream
  schedule.day("Środa") = DaySchedule({with("08:00-12:00", jazz), at("13:00-17:00")});
  schedule.day("Czwartek") = DaySchedule({at("13:00-17:00"), with("08:00-12:00", jazz)});       // another order
  schedule.day("Piątek") = DaySchedule({with("08:00-12:00", jazz), at("13:00-17:00")}, false);  // switched off
  schedule.day("Sobota") = DaySchedule({with("08:00-12:00", jazz), at("13:00-17:30")});         // another end
  struct Case {
    const char* day;
    Texts expected;
  };
  // The asked day is part of its own result, and the matches come in week order, so Wednesday's
  // answer lists Monday first. A key outside the week simply returns itself.
  const std::vector<Case> cases = {
      {kMon, {kMon, "Środa"}}, {"Środa", {kMon, "Środa"}}, {kTue, {kTue}}, {"Czwartek", {"Czwartek"}},
      {"Piątek", {"Piątek"}},  {"Sobota", {"Sobota"}},     {kSun, {kSun}},  // the only empty day
      {"mon", {"mon"}},                                                     // not a day of the week
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(schedule.daysMatching(c.day), c.expected);
  }
  EXPECT_EQ(WeekSchedule().daysMatching(kTue).size(), 7u) << "empty days all match";
}

// The shipped texts, loaded as the program loads them.
class ScheduleTexts : public test::ShippedTextsTest {};

TEST_F(ScheduleTexts, TimeRangeStringOfADay) {
  // The texts have to be loaded before timeRangeString() is called, because the word for an
  // inactive day comes from the language loaded last.
  runSync(AppTranslations::load("en"));
  EXPECT_EQ(DaySchedule({at("08:00-12:00"), at("13:00-17:00")}).timeRangeString(), "08:00-12:00, 13:00-17:00");
  EXPECT_EQ(DaySchedule({at("22:00-02:00")}).timeRangeString(), "22:00-02:00");
  // A switched-off day reads as inactive even with intervals, and so does a day with none.
  EXPECT_EQ(DaySchedule({at("08:00-12:00")}, false).timeRangeString(), "Inactive");
  EXPECT_EQ(DaySchedule(std::vector<TimeInterval>{}).timeRangeString(), "Inactive");
  runSync(AppTranslations::load("pl"));
  EXPECT_EQ(DaySchedule().timeRangeString(), "Nieaktywny");
}

TEST(PlaybackScheduleTest, ScheduledStreamsAreEqualByNameAndGroup) {
  EXPECT_EQ(ScheduledStream("n", "g"), ScheduledStream("n", "g"));
  EXPECT_NE(ScheduledStream("n", "g"), ScheduledStream("n", "h"));
  EXPECT_NE(ScheduledStream("n", "g"), ScheduledStream("m", "g"));
  EXPECT_EQ(ScheduledStream("n", "g").toMap().dump(), R"({"id":{"name":"n","group":"g"}})");
}

}  // namespace
}  // namespace sv
