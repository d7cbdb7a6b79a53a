// The dialog that sets one day of the weekly playback schedule: which days
// take the intervals (at first every day scheduled as the opened one), the
// intervals with their times and streams, and the checks its Save makes.
//
// It edits working copies only. The week it was opened on is read, never
// changed: a Save that passes the checks closes the dialog and hands the
// picked days and their intervals to the opener.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog_host.hpp"
#include "services/playback_schedule.hpp"
#include "services/streams.hpp"

namespace sv {

struct ScheduleDayDialog {
  std::string dayKey;  // the day whose row opened it
  std::shared_ptr<const WeekSchedule> week;
  std::shared_ptr<const StreamCatalogue> streams;  // what an interval may play; may be null
  // The day's name by its key, and a stream's as the schedule view shows it.
  std::function<std::string(const std::string& dayKey)> dayName;
  std::function<std::string(const std::optional<ScheduledStream>& stream)> streamName;
  // After the dialog has closed: the picked days, in the order they were
  // picked, and the intervals they take.
  std::function<void(std::vector<std::string> days, std::vector<TimeInterval> intervals)> onApply;
  // A check refused the intervals (the translated reason); the dialog stays.
  std::function<void(std::string reason)> onRefused;
  // The window's height, which the dialog's scrolled part keeps under (0:
  // unknown).
  int windowHeight = 0;
};

// Opens the dialog on `host`.
void openScheduleDayDialog(ui::DialogHost& host, ScheduleDayDialog dialog);

}  // namespace sv
