/*
 * Reads, writes and checks a weekly playback schedule. WeekSchedule::fromMap reads each day's list
 * through TimeInterval::fromMap, which in turn reads an optional ScheduledStream, and a malformed
 * part raises FormatException for the whole schedule; the toMap methods write the same shape back.
 * An interval whose end lies before its start runs past midnight but is stored only under the day
 * it starts on. hasOverlaps and intervalsForDay both work out the part that falls on the next day.
 */
#include "services/playback_schedule.hpp"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <stdexcept>

#include "platform/errors.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kDayMinutes = 24 * 60;
constexpr int kWeekMinutes = 7 * kDayMinutes;

constexpr const char* kInvalidDay = "Invalid schedule day";
constexpr const char* kInvalidInterval = "Invalid schedule interval";
constexpr const char* kInvalidStream = "Invalid scheduled stream";

std::string twoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}
std::string timeText(int hour, int minute) { return twoDigits(hour) + ":" + twoDigits(minute); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `minDigits` to `maxDigits` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits) {
  std::size_t n = 0;
  int value = 0;
  while (pos < text.size() && n < maxDigits && isDigit(text[pos])) {
    // Cannot overflow with the callers here, which ask for two digits at most.
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  // `pos` has already moved past the digits read, so a caller has to give up on the text after a
  // failure.
  if (n < minDigits) return std::nullopt;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool blank(const std::string& text) { return trimWhitespace(text).empty(); }

// The value as the joined text sees it: text itself, anything else in its
// JSON form, an absent value as "null".
std::string textForm(const Json& map, const char* key) {
  // A number 8 becomes "8" and an absent value "null"; neither has the hour:minute form, so
  // fromString refuses the joined text and no separate type check is needed.
  auto it = map.find(key);
  if (it == map.end()) return "null";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<std::size_t> dayIndex(std::string_view dayKey) {
  for (std::size_t i = 0; i < scheduleDays.size(); ++i)
    if (dayKey == scheduleDays[i].key) return i;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// ScheduledStream

ScheduledStream ScheduledStream::fromMap(const Json& map) {
  if (!map.is_object()) throw FormatException(kInvalidStream);
  auto id = map.find("id");
  if (id == map.end() || !id->is_object()) throw FormatException(kInvalidStream);
  auto text = [&](const char* key) {
    auto it = id->find(key);
    if (it == id->end() || !it->is_string() || blank(it->get_ref<const std::string&>()))
      throw FormatException(kInvalidStream);
    // Blank text is refused, but accepted text keeps its outer spaces.
    return it->get<std::string>();
  };
  std::string name = text("name");
  std::string group = text("group");
  return ScheduledStream(std::move(name), std::move(group));
}

Json ScheduledStream::toMap() const {
  Json id = Json::object();
  id["name"] = name_;
  id["group"] = group_;
  // The inner pair starts with a string, so the JSON library builds an object, {"id": {"name":
  // ..., "group": ...}}, and not an array.
  return Json{{"id", std::move(id)}};
}

// ---------------------------------------------------------------------------
// TimeInterval

std::optional<TimeInterval> TimeInterval::fromString(std::string_view text) {
  std::size_t pos = 0;
  auto startHour = digits(text, pos, 1, 2);
  if (!startHour || !expect(text, pos, ':')) return std::nullopt;
  auto startMinute = digits(text, pos, 2, 2);
  if (!startMinute || !expect(text, pos, '-')) return std::nullopt;
  auto endHour = digits(text, pos, 1, 2);
  if (!endHour || !expect(text, pos, ':')) return std::nullopt;
  auto endMinute = digits(text, pos, 2, 2);
  // Text left over after the end time makes the whole interval unreadable. Hours may have one
  // digit but minutes need two: "8:00-9:30" is read, "8:0-9:30" is not.
  if (!endMinute || pos != text.size()) return std::nullopt;
  TimeInterval interval{*startHour, *startMinute, *endHour, *endMinute, std::nullopt};
  if (!interval.isValid()) return std::nullopt;
  return interval;
}

TimeInterval TimeInterval::fromMap(const Json& map) {
  if (!map.is_object()) throw FormatException(kInvalidInterval);
  auto interval = fromString(textForm(map, "start") + "-" + textForm(map, "end"));
  if (!interval) throw FormatException(kInvalidInterval);
  auto stream = map.find("stream");
  // A missing stream and a null one both mean that the interval has none.
  if (stream != map.end() && !stream->is_null()) {
    if (!stream->is_object()) throw FormatException(kInvalidStream);
    interval->stream = ScheduledStream::fromMap(*stream);
  }
  return *interval;
}

Json TimeInterval::toMap() const {
  Json map = Json::object();
  map["start"] = timeText(startHour, startMinute);
  map["end"] = timeText(endHour, endMinute);
  if (stream) map["stream"] = stream->toMap();
  return map;
}

bool TimeInterval::isValid() const {
  if (startHour < 0 || startHour > 23 || startMinute < 0 || startMinute > 59) return false;
  if (endHour < 0 || endHour > 24 || endMinute < 0 || endMinute > 59) return false;
  // Hour 24 exists only as the end 24:00. A full day is therefore 00:00-24:00, while 00:00-00:00
  // fails the test below for equal start and end.
  if (endHour == 24 && endMinute != 0) return false;
  return startMinutes() != endMinutes();
}

std::string TimeInterval::toString() const {
  return timeText(startHour, startMinute) + "-" + timeText(endHour, endMinute);
}

// ---------------------------------------------------------------------------
// DaySchedule

std::string DaySchedule::timeRangeString() const {
  // A day that is switched off reads as inactive even when it still holds intervals.
  if (!enabled || intervals.empty()) return AppTranslations::t("DeviceSchedule.inactive");
  std::string out;
  for (const auto& interval : intervals) {
    if (!out.empty()) out += ", ";
    out += interval.toString();
  }
  return out;
}

// ---------------------------------------------------------------------------
// WeekSchedule

WeekSchedule::WeekSchedule() {
  // Every day gets an entry from the start, because day() raises for a key that is not stored and
  // fromMap assigns through it.
  for (const auto& d : scheduleDays) days.set(d.key, DaySchedule());
}

WeekSchedule WeekSchedule::fromMap(const Json& map) {
  if (!map.is_object()) throw FormatException(kInvalidDay);
  // All keys are checked before any day is read, so one unknown key refuses the map instead of
  // being dropped silently.
  for (auto it = map.begin(); it != map.end(); ++it) {
    bool known = false;
    for (const auto& d : scheduleDays) known = known || it.key() == d.wireKey;
    if (!known) throw FormatException(kInvalidDay);
  }
  WeekSchedule schedule;
  for (const auto& d : scheduleDays) {
    std::vector<TimeInterval> intervals;
    auto value = map.find(d.wireKey);
    if (value != map.end() && !value->is_null()) {
      if (!value->is_array()) throw FormatException(kInvalidDay);
      for (const auto& element : *value) {
        if (!element.is_object()) throw FormatException(kInvalidInterval);
        intervals.push_back(TimeInterval::fromMap(element));
      }
    }
    // The map form has no enabled flag: a day counts as enabled exactly when it has intervals. An
    // absent day, null and an empty list all give a disabled one.
    const bool enabled = !intervals.empty();
    schedule.day(d.key) = DaySchedule(std::move(intervals), enabled);
  }
  return schedule;
}

Json WeekSchedule::toMap() const {
  Json map = Json::object();
  for (const auto& d : scheduleDays) {
    Json list = Json::array();
    // Intervals are written whether or not the day is enabled.
    for (const auto& interval : day(d.key).intervals) list.push_back(interval.toMap());
    map[d.wireKey] = std::move(list);
  }
  return map;
}

// Goes through the map form, so the rules of fromMap apply to the copy: an invalid interval raises
// FormatException, and a day's enabled flag follows from its having intervals.
WeekSchedule WeekSchedule::copy() const { return fromMap(toMap()); }

bool WeekSchedule::hasInvalidIntervals() const {
  for (const auto& [key, d] : days)
    for (const auto& interval : d.intervals)
      if (!interval.isValid()) return true;
  return false;
}

bool WeekSchedule::hasOverlaps() const {
  // One bit for each minute of the week; an interval that meets a bit already set overlaps an
  // earlier one.
  std::bitset<kWeekMinutes> taken;
  for (std::size_t dayNumber = 0; dayNumber < scheduleDays.size(); ++dayNumber) {
    for (const auto& interval : day(scheduleDays[dayNumber].key).intervals) {
      // Besides having no meaningful length, an invalid interval could start at a negative minute
      // and give an index outside the bitset.
      if (!interval.isValid()) continue;
      const int start = interval.startMinutes();
      const int end = interval.endMinutes();
      // An end before the start lies on the next day: 22:00-06:00 is 360 - 1320 + 1440 = 480
      // minutes.
      const int length = end > start ? end - start : end - start + kDayMinutes;
      const int first = static_cast<int>(dayNumber) * kDayMinutes + start;
      // The end minute itself is not taken, so 08:00-09:00 and 09:00-10:00 do not overlap.
      for (int j = 0; j < length; ++j) {
        // The remainder carries the last day's night into the first day: 22:00 on day number 6 is
        // minute 9960, and 120 minutes later slot 10080 becomes 0.
        const std::size_t slot = static_cast<std::size_t>((first + j) % kWeekMinutes);
        if (taken[slot]) return true;
        taken[slot] = true;
      }
    }
  }
  return false;
}

std::vector<TimeInterval> WeekSchedule::intervalsForDay(std::string_view dayKey) const {
  auto index = dayIndex(dayKey);
  if (!index) return {};
  std::vector<TimeInterval> out;
  for (const auto& interval : day(dayKey).intervals) {
    TimeInterval shown = interval.copy();
    // Only the part up to midnight belongs to this day: 22:00-06:00 is shown as 22:00-24:00. The
    // stored interval stays as it is, since `shown` is a copy.
    if (shown.endMinutes() < shown.startMinutes()) {
      shown.endHour = 24;
      shown.endMinute = 0;
    }
    out.push_back(std::move(shown));
  }
  // Adding the size before subtracting keeps the unsigned index from going below zero: with seven
  // days, index 0 gives (0 + 7 - 1) % 7 = 6, the last day.
  const auto& previous = day(scheduleDays[(*index + scheduleDays.size() - 1) % scheduleDays.size()].key);
  for (const auto& interval : previous.intervals) {
    // The previous day's 22:00-06:00 adds 00:00-06:00 here with its stream. One that ends at 00:00
    // adds nothing, as no minute of it falls on this day.
    if (interval.endMinutes() < interval.startMinutes() && interval.endMinutes() > 0)
      out.push_back(TimeInterval{0, 0, interval.endHour, interval.endMinute, interval.stream});
  }
  // Carried-over parts were appended last, so they have to be sorted in; with equal starts the
  // day's own intervals stay ahead of them.
  std::stable_sort(out.begin(), out.end(),
                   [](const TimeInterval& a, const TimeInterval& b) { return a.startMinutes() < b.startMinutes(); });
  return out;
}

std::vector<std::string> WeekSchedule::daysMatching(std::string_view dayKey) const {
  const DaySchedule* given = days.find(dayKey);
  // An unknown key is given back alone, where day() would raise.
  if (!given) return {std::string(dayKey)};
  std::vector<std::string> out;
  for (const auto& [key, other] : days)
    if (other == *given) out.push_back(key);
  return out;
}

DaySchedule& WeekSchedule::day(std::string_view dayKey) {
  if (DaySchedule* d = days.find(dayKey)) return *d;
  throw std::out_of_range("Unknown schedule day");
}

const DaySchedule& WeekSchedule::day(std::string_view dayKey) const {
  if (const DaySchedule* d = days.find(dayKey)) return *d;
  throw std::out_of_range("Unknown schedule day");
}

}  // namespace sv
