// The weekly playback schedule read from any value: a schedule that is
// written back as it was read, copies equal and draws only intervals that
// end after they start, or one of the three format errors.
//
// Input: a schedule as JSON ("mon" ... "sun"), a device's audio settings
// holding one under "playback_schedule", or an interval text "H:MM-H:MM".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "platform/errors.hpp"
#include "services/playback_schedule.hpp"
#include "services/reply_json.hpp"

namespace {

using sv::TimeInterval;
using sv::WeekSchedule;
using sv::fuzz::Json;
using sv::fuzz::require;

void readInterval(std::string_view text) {
  const auto interval = TimeInterval::fromString(text);
  if (!interval) return;
  require(interval->isValid(), "an interval read from text is not valid");
  require(TimeInterval::fromString(interval->toString()) == interval,
          "interval " + interval->toString() + " does not read back as itself");
}

void checkSchedule(const WeekSchedule& week) {
  require(!week.hasInvalidIntervals(), "a schedule read holds an invalid interval");
  const Json written = week.toMap();
  require(written.size() == sv::scheduleDays.size(), "the written schedule lacks days");
  std::size_t i = 0;
  for (const auto& [key, value] : written.items())
    require(key == sv::scheduleDays[i++].wireKey && value.is_array(), "the written days are out of week order");
  require(WeekSchedule::fromMap(written) == week, "the schedule does not read back as itself");
  require(week.copy() == week, "a copy differs from the schedule");
  week.hasOverlaps();
  for (const auto& day : sv::scheduleDays) {
    const auto shown = week.intervalsForDay(day.key);
    for (const auto& interval : shown)
      require(interval.endMinutes() > interval.startMinutes(),
              std::string("a drawn interval of ") + day.wireKey + " ends before it starts: " + interval.toString());
    require(std::is_sorted(shown.begin(), shown.end(),
                           [](const auto& a, const auto& b) { return a.startMinutes() < b.startMinutes(); }),
            std::string("the drawn intervals of ") + day.wireKey + " are not in order");
    const auto same = week.daysMatching(day.key);
    require(std::find(same.begin(), same.end(), day.key) != same.end(), "a day does not match itself");
    week.day(day.key).timeRangeString();
  }
}

// `deep`: nested past what a reader may refuse as malformed, in its own words.
void readSchedule(const Json& value, bool deep) {
  WeekSchedule week;
  try {
    week = WeekSchedule::fromMap(value);
  } catch (const sv::FormatException& e) {
    const std::string message = e.what();
    require(deep || message == "Invalid schedule day" || message == "Invalid schedule interval" ||
                message == "Invalid scheduled stream",
            "the schedule is refused as \"" + message + "\"");
    return;
  } catch (const std::exception& e) {
    sv::fuzz::escaped("WeekSchedule::fromMap", e);
  }
  // What was read is the program's own from here: nothing may fail.
  sv::fuzz::refusedOnlyAs<>("the schedule read", [&] { checkSchedule(week); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = sv::fuzz::textOf(data, size);
  readInterval(text);
  Json value;
  if (!sv::fuzz::refusedOnlyAs<sv::FormatException>("decodeJsonReply", [&] { value = sv::decodeJsonReply(text); }))
    return 0;
  const bool deep = sv::fuzz::nestingOf(text) > sv::fuzz::kRefusableNesting;
  readSchedule(value, deep);
  readSchedule(sv::jsonMember(value, "playback_schedule"), deep);
  // Each day's "start" and "end" as the interval text they make.
  if (value.is_object())
    for (const auto& [day, intervals] : value.items())
      if (intervals.is_array())
        for (const Json& interval : intervals)
          if (const Json& start = sv::jsonMember(interval, "start"); start.is_string())
            if (const Json& end = sv::jsonMember(interval, "end"); end.is_string())
              readInterval(start.get<std::string>() + "-" + end.get<std::string>());
  return 0;
}
