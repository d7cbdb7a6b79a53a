// The weekly playback schedule of a device: per day of the week a list of
// time intervals in the device's local time, each optionally with its own
// stream, and its JSON form (the "playback_schedule" of the device's audio
// settings). In memory only: nothing here stores or sends.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/ordered_map.hpp"

namespace sv {

struct ScheduleDay {
  const char* key;      // the name the model and the editor use
  const char* wireKey;  // the JSON key
};

// The week, Monday first.
inline constexpr std::array<ScheduleDay, 7> scheduleDays = {{
    {"Poniedziałek", "mon"},
    {"Wtorek", "tue"},
    {"Środa", "wed"},
    {"Czwartek", "thu"},
    {"Piątek", "fri"},
    {"Sobota", "sat"},
    {"Niedziela", "sun"},
}};

// The stream an interval plays; a value that never changes once made.
class ScheduledStream {
 public:
  ScheduledStream(std::string name, std::string group) : name_(std::move(name)), group_(std::move(group)) {}

  // {"id": {"name", "group"}}, both texts not blank; raises FormatException
  // "Invalid scheduled stream" otherwise.
  static ScheduledStream fromMap(const nlohmann::ordered_json& map);
  nlohmann::ordered_json toMap() const;

  const std::string& name() const { return name_; }    // stream key
  const std::string& group() const { return group_; }  // stream group key
  // "<group>/<name>", what the editor's stream chooser holds.
  std::string key() const { return group_ + "/" + name_; }

  bool operator==(const ScheduledStream&) const = default;

 private:
  std::string name_;
  std::string group_;
};

// From start to end in the day's local time; an end before the start runs
// past midnight into the next day, and 24:00 is the end of the day.
struct TimeInterval {
  int startHour = 0;
  int startMinute = 0;
  int endHour = 0;
  int endMinute = 0;
  std::optional<ScheduledStream> stream;  // none: the device's own stream

  // "H:MM-H:MM" or "HH:MM-HH:MM"; none when it does not match or the result
  // is not valid.
  static std::optional<TimeInterval> fromString(std::string_view text);
  // {"start", "end", "stream"?}; raises FormatException "Invalid schedule
  // interval" or "Invalid scheduled stream".
  static TimeInterval fromMap(const nlohmann::ordered_json& map);
  nlohmann::ordered_json toMap() const;
  TimeInterval copy() const { return *this; }

  bool isValid() const;
  int startMinutes() const { return startHour * 60 + startMinute; }
  int endMinutes() const { return endHour * 60 + endMinute; }
  // "HH:MM-HH:MM"
  std::string toString() const;

  bool operator==(const TimeInterval&) const = default;
};

struct DaySchedule {
  bool enabled = false;
  std::vector<TimeInterval> intervals;

  DaySchedule() = default;
  explicit DaySchedule(std::vector<TimeInterval> intervals, bool enabled = true)
      : enabled(enabled), intervals(std::move(intervals)) {}

  // The intervals' texts joined with ", " when the day is enabled and has
  // any; otherwise the translated "inactive".
  std::string timeRangeString() const;

  bool operator==(const DaySchedule&) const = default;
};

class WeekSchedule {
 public:
  // Seven disabled days without intervals.
  WeekSchedule();

  // Raises FormatException "Invalid schedule day", "Invalid schedule
  // interval" or "Invalid scheduled stream". A day is enabled exactly when
  // it has intervals.
  static WeekSchedule fromMap(const nlohmann::ordered_json& map);
  // Every day's intervals under its wire key, enabled or not.
  nlohmann::ordered_json toMap() const;
  // Through the JSON form: raises as fromMap for an invalid interval.
  WeekSchedule copy() const;

  bool hasInvalidIntervals() const;
  // Whether two valid intervals share a minute of the week; Sunday's
  // intervals past midnight run into Monday.
  bool hasOverlaps() const;
  // What to draw on a day: its own intervals, those past midnight cut at
  // 24:00, and the tails of the previous day's overnight intervals, by start.
  // Empty for an unknown day key.
  std::vector<TimeInterval> intervalsForDay(std::string_view dayKey) const;
  // The days scheduled exactly as the given one (the same switch, the same
  // intervals with the same streams), itself included, in week order; just
  // the given key when the week has no such day.
  std::vector<std::string> daysMatching(std::string_view dayKey) const;

  // By day key; the seven are always present, in week order.
  DaySchedule& day(std::string_view dayKey);
  const DaySchedule& day(std::string_view dayKey) const;

  OrderedMap<DaySchedule> days;

  bool operator==(const WeekSchedule&) const = default;
};

}  // namespace sv
