/*
 * Draws the weekly schedule editor and carries a day's hours from the dialog into the page's week.
 * The view is made from that week, one button for each day; a tap opens the day dialog, whose
 * answer comes back through _applyScheduleToSelectedDays, which writes to the same week and has
 * the rows made again. The page is asked to store or empty the week only when the save or clear
 * coroutine runs, and both share two busy flags that lock the buttons meanwhile. The bars take two
 * steps, minutes to fractions of the day and fractions to pixels at drawing time, so a new width
 * needs no new segments.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/log.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/device_info_card.hpp"
#include "widgets/schedule_day_dialog.hpp"
#include "widgets/templates/snack_bar_shower.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

namespace {

// The language the stream names are asked for; English stands in while no locale is set.
std::string language() { return AppTranslations::currentLocale().value_or("en"); }

// Texts of the view wrap, within a word too.
constexpr ui::LabelLayout kWrappingAtStart{.xalign = 0, .wrap = true, .wrapChars = true};

// The 24-hour bar under a day row.
class DayTimeline : public Gtk::DrawingArea {
 public:
  // Each segment is a start and an end between 0 and 1. Only the height is fixed here; the width
  // is whatever the row gives, so it is read anew at each drawing.
  explicit DayTimeline(std::vector<std::pair<double, double>> segments) : segments_(std::move(segments)) {
    set_size_request(-1, 6);
    set_hexpand(true);
  }

 protected:
  // Paints from back to front: the two end marks, the white bar, then the green segments, which
  // would be hidden if the bar came after them.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double width = get_allocated_width(), height = 6;
    // The bar takes nine tenths of the width and is centred. At a width of 200 it is 180 long and
    // starts at 10, so a segment from 0.25 to 0.5 starts at 55 and is 45 long.
    const double bar = width * 0.9, left = (width - bar) / 2;
    auto fill = [&](std::uint32_t argb) {
      ui::setSourceColour(cr, argb);
      cr->fill();
    };
    // The marks are one pixel wide and stand outside the bar with a gap of two pixels at either
    // end, so they show where the day starts and ends even when no segment reaches there.
    cr->rectangle(left - 3, 0, 1, height);
    cr->rectangle(left + bar + 2, 0, 1, height);
    fill(ui::palette::kStone);
    rounded(cr, left, bar, height, true, true);
    fill(ui::palette::kWhite);
    for (auto [s, e] : segments_) {
      // Only a segment that touches midnight follows the curve of the bar; its other ends are cut
      // straight. The exact comparison works because 0 / 1440.0 is exactly 0, and an end moved to
      // midnight is set to exactly 1.
      rounded(cr, left + s * bar, (e - s) * bar, height, s == 0, e == 1);
      fill(ui::palette::kGreen);
    }
    return true;
  }

 private:
  // A rectangle whose chosen ends are curved (5 px, no more than the bar's
  // half height allows).
  static void rounded(const Cairo::RefPtr<Cairo::Context>& cr, double x, double w, double h, bool leftRound,
                      bool rightRound) {
    // Half the width counts too, so that the two ends of a very short segment do not overlap. At a
    // height of 6 the radius is 3 at most; a segment 4 pixels wide gets 2.
    const double r = std::min({5.0, h / 2, w / 2});
    // The outline runs clockwise from the top right. Cairo joins each arc to the point before it
    // with a straight line, which makes the bottom edge, and close_path makes the top one; the
    // right end must therefore come before the left.
    cr->begin_new_sub_path();
    if (rightRound) {
      cr->arc(x + w - r, r, r, -M_PI / 2, 0);
      cr->arc(x + w - r, h - r, r, 0, M_PI / 2);
    } else {
      cr->move_to(x + w, 0);
      cr->line_to(x + w, h);
    }
    if (leftRound) {
      cr->arc(x + r, h - r, r, M_PI / 2, M_PI);
      cr->arc(x + r, r, r, M_PI, 3 * M_PI / 2);
    } else {
      cr->line_to(x, h);
      cr->line_to(x, 0);
    }
    cr->close_path();
  }
  std::vector<std::pair<double, double>> segments_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Schedule view

Gtk::Widget* DeviceInfoCardState::_buildScheduleView() {
  // The card must have a week by the time this view is built. It is the page's own object, not a
  // copy, so each build shows the latest edits, saved or not.
  const WeekSchedule& week = *widget().playbackSchedule;
  auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  view->set_margin_top(12);
  view->set_margin_bottom(12);
  view->set_margin_start(12);
  view->set_margin_end(12);

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* back = Gtk::manage(new Gtk::Button());
  back->set_image(*ui::themeIcon("go-previous-symbolic", 20, "sv-device-schedule-back-icon"));
  back->set_relief(Gtk::RELIEF_NONE);
  ui::nameControl(*back, AppTranslations::t("DeviceInfo.back"));
  back->signal_clicked().connect([this] { _exitScheduleView(); });
  header->pack_start(*back, Gtk::PACK_SHRINK);
  auto* title = ui::makeLabel(AppTranslations::t("DeviceSchedule.scheduleTitle"), "sv-device-schedule-title",
                              {.wrap = true, .wrapChars = true, .centred = true});
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  // Keeps the title centred over the card rather than beside the arrow.
  auto* balance = Gtk::manage(new Gtk::Box());
  balance->set_size_request(36, -1);
  header->pack_end(*balance, Gtk::PACK_SHRINK);
  view->pack_start(*header, Gtk::PACK_SHRINK);

  auto* qualityHint = ui::makeLabel(AppTranslations::t("DeviceSchedule.globalQualityHint"), "sv-device-schedule-hint",
                                    kWrappingAtStart);
  view->pack_start(*qualityHint, Gtk::PACK_SHRINK);

  // Either task locks both buttons, so a save and a clear cannot be started over each other from
  // here; only the one that runs shows a spinner.
  const bool busy = _isSaving || _isClearing;
  // `kind`: the classes of the button's look.
  auto actionButton = [busy](const std::string& text, const char* icon, const char* kind, bool running) {
    auto* b = Gtk::manage(new Gtk::Button());
    ui::addClasses(*b, kind);
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    content->set_halign(Gtk::ALIGN_CENTER);
    if (running) {
      auto* spinner = Gtk::manage(new Gtk::Spinner());
      spinner->set_size_request(18, 18);
      spinner->get_style_context()->add_class("sv-device-schedule-spinner");
      spinner->start();
      content->pack_start(*spinner, Gtk::PACK_SHRINK);
    } else {
      content->pack_start(*ui::themeIcon(icon, 18, "sv-device-schedule-button-icon"), Gtk::PACK_SHRINK);
      auto* caption = ui::makeLabel(text, "sv-device-schedule-button-text");
      content->pack_start(*caption, Gtk::PACK_SHRINK);
    }
    b->add(*content);
    // The spinner takes the place of the caption, so the name is set on the button itself and a
    // screen reader still has it while the task runs.
    if (auto acc = b->get_accessible()) acc->set_name(text);
    b->set_sensitive(!busy);
    return b;
  };
  // Side by side while both texts fit on one line, else one above the
  // other: a button's text never wraps inside it.
  auto* buttons = Gtk::manage(new Gtk::FlowBox());
  buttons->set_selection_mode(Gtk::SELECTION_NONE);
  buttons->set_homogeneous(true);
  buttons->set_min_children_per_line(1);
  buttons->set_max_children_per_line(2);
  buttons->set_column_spacing(12);
  buttons->set_row_spacing(8);
  auto* save = actionButton(AppTranslations::t("DeviceSchedule.saveSchedule"), "document-save-symbolic",
                            "sv-device-schedule-button sv-device-schedule-save", _isSaving);
  save->signal_clicked().connect([this] { spawn(_saveFromScheduleView(), "schedule: save"); });
  auto* clear = actionButton(AppTranslations::t("DeviceSchedule.clearSchedule"), "user-trash-symbolic",
                             "sv-device-schedule-button sv-device-schedule-clear", _isClearing);
  clear->signal_clicked().connect([this] { spawn(_clearFromScheduleView(), "schedule: clear"); });
  for (Gtk::Button* b : {save, clear}) {
    // The flow box wraps the button in a cell of its own, so the parent can be looked up only
    // after this call.
    buttons->add(*b);
    // The button takes the focus, not the cell around it.
    if (auto* cell = dynamic_cast<Gtk::FlowBoxChild*>(b->get_parent())) cell->set_can_focus(false);
  }
  view->pack_start(*buttons, Gtk::PACK_SHRINK);

  auto* dayHint =
      ui::makeLabel(AppTranslations::t("DeviceSchedule.clickDayHint"), "sv-device-day-hint", kWrappingAtStart);
  view->pack_start(*dayHint, Gtk::PACK_SHRINK);

  for (const auto& [dayKey, stored] : week.days) {
    const std::vector<TimeInterval> shown = week.intervalsForDay(dayKey);
    // The look of the row follows the intervals to be shown, not the stored day's enabled flag.
    const bool active = !shown.empty();
    const std::string dayName = _scheduleDayLabel(dayKey);

    auto* row = Gtk::manage(new Gtk::Button());
    row->set_relief(Gtk::RELIEF_NONE);
    ui::addClasses(*row, active ? "sv-device-day-row sv-device-day-row-active" : "sv-device-day-row");
    // Its hours and streams, as the row shows them; the same day keeps the
    // focus when the view is made again.
    std::string hours;
    for (const TimeInterval& i : shown)
      hours += (hours.empty() ? "" : "; ") + i.toString() + ", " + _scheduleStreamLabel(i.stream);
    // Without intervals the loop has left the text empty, and the description takes the same words
    // as the inactive row.
    if (!active) hours = stored.timeRangeString();
    if (auto acc = row->get_accessible()) {
      acc->set_name(dayName);
      acc->set_description(hours);
    }
    // _focusFirstDay builds the same key from the first entry of the week; a change to the prefix
    // here must be made there too.
    ui::setFocusKey(*row, "schedule-day-" + dayKey);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* name = ui::makeLabel(dayName, active ? "sv-device-day-name sv-device-day-name-active" : "sv-device-day-name",
                               kWrappingAtStart);
    name->set_size_request(100, -1);
    line->pack_start(*name, Gtk::PACK_SHRINK);
    Gtk::Label* middle = nullptr;
    if (active) {
      std::string text;
      for (const TimeInterval& i : shown) {
        if (!text.empty()) text += "\n";
        text += i.toString() + " · " + _scheduleStreamLabel(i.stream);
      }
      middle = ui::makeLabel(text, "sv-device-day-hours", kWrappingAtStart);
    } else {
      middle =
          ui::makeLabel(stored.timeRangeString(), "sv-device-day-hours sv-device-day-hours-inactive", kWrappingAtStart);
    }
    line->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    line->pack_end(*(active ? ui::themeIcon("document-edit-symbolic", 20, "sv-device-day-edit-icon")
                            : ui::themeIcon("list-add-symbolic", 20, "sv-device-day-add-icon")),
                   Gtk::PACK_SHRINK);
    column->pack_start(*line, Gtk::PACK_SHRINK);
    // Drawn from the same list as the text above it, so the bar and the hours agree.
    column->pack_start(*_buildDayTimeline(shown), Gtk::PACK_SHRINK);
    row->add(*column);
    // The key is copied into the handler, which runs long after the loop and its references have
    // ended.
    row->signal_clicked().connect([this, key = dayKey] { _showSchedulePopup(key); });
    view->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return view;
}

// Leaving is the page's decision: this only calls onClose and does not touch _showScheduleView.
// The back arrow, the back keys and a successful save all come through here.
void DeviceInfoCardState::_exitScheduleView() {
  if (widget().onClose) widget().onClose();
}

std::vector<std::pair<double, double>> DeviceInfoCardState::_timelineSegments(
    const std::vector<TimeInterval>& intervals) {
  std::vector<std::pair<double, double>> out;
  for (const TimeInterval& i : intervals) {
    // A day has 1440 minutes: 06:00 to 12:00 is 360 to 720, which gives 0.25 to 0.5.
    const double s = i.startMinutes() / 1440.0;
    double e = i.endMinutes() / 1440.0;
    // An end before the start means the interval passes midnight, and its segment stops at the end
    // of the bar: 22:00 to 06:00 gives about 0.917 to 1 instead of a negative width.
    if (e < s) e = 1;
    out.emplace_back(s, e);
  }
  return out;
}

Gtk::Widget* DeviceInfoCardState::_buildDayTimeline(const std::vector<TimeInterval>& intervals) {
  return Gtk::manage(new DayTimeline(_timelineSegments(intervals)));
}

// The flag is set before the callback is called, so the buttons are locked during the wait. A
// failure is kept until the flag is down again and only then thrown on to whoever spawned the
// task; thrown at once, it would leave both buttons locked.
Task<void> DeviceInfoCardState::_saveFromScheduleView() {
  devLog("🔘 Child Save Button clicked - calling Parent logic");
  setState([this] { _isSaving = true; });
  // A copy, held by the coroutine, so the callback does not depend on the widget during the wait.
  // The call stands inside the try, so an empty callback, which throws, also ends with the flag
  // reset.
  DeviceInfoCard::ScheduleAction save = widget().onSaveSchedule;
  bool saved = false;
  std::exception_ptr failure;
  try {
    Task<bool> pending = save();
    saved = co_await pending;
  } catch (...) {
    failure = std::current_exception();
  }
  // A refused save leaves the editor open.
  if (mounted() && saved && !failure) _exitScheduleView();
  // Asked again, because the wait or the onClose call just above may have taken the card away.
  if (mounted()) setState([this] { _isSaving = false; });
  if (failure) std::rethrow_exception(failure);
}

// Works like _saveFromScheduleView, with its own flag and the same late rethrow, but a success
// keeps the editor open.
Task<void> DeviceInfoCardState::_clearFromScheduleView() {
  setState([this] { _isClearing = true; });
  DeviceInfoCard::ScheduleAction clear = widget().onClearSchedule;
  bool cleared = false;
  std::exception_ptr failure;
  try {
    Task<bool> pending = clear();
    cleared = co_await pending;
  } catch (...) {
    failure = std::current_exception();
  }
  // The page has emptied the week: the rows show it.
  if (mounted() && cleared && !failure) setState();
  if (mounted()) setState([this] { _isClearing = false; });
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Labels and applying a day

std::string DeviceInfoCardState::_scheduleDayLabel(const std::string& dayKey) const {
  // Holds translation keys rather than texts: the map is built once, while the text is looked up
  // at each call and so follows a change of language.
  static const std::map<std::string, const char*> keys = {
      {"mon", "DeviceSchedule.monday"},   {"tue", "DeviceSchedule.tuesday"}, {"wed", "DeviceSchedule.wednesday"},
      {"thu", "DeviceSchedule.thursday"}, {"fri", "DeviceSchedule.friday"},  {"sat", "DeviceSchedule.saturday"},
  };
  for (const ScheduleDay& d : scheduleDays) {
    if (dayKey != d.key) continue;
    auto it = keys.find(d.wireKey);
    if (it != keys.end()) return AppTranslations::t(it->second);
  }
  // Sunday has no entry in the map, so it ends here, as does a key that is not among scheduleDays.
  return AppTranslations::t("DeviceSchedule.sunday");
}

// No stream gives the default label, and a stream found in the catalogue gives its translated
// names. One the catalogue lacks, or any stream without a catalogue, is shown by its raw names:
// group "a" and name "b" become "a / b".
std::string DeviceInfoCardState::_scheduleStreamLabel(const std::optional<ScheduledStream>& stream) const {
  if (!stream) return AppTranslations::t("DeviceSchedule.defaultStream");
  if (widget().streams) {
    auto group = widget().streams->find(stream->group());
    if (group != widget().streams->end()) {
      for (const StreamInfo& info : group->second) {
        if (info.stream != stream->name()) continue;
        const std::string lang = language();
        return info.displayGroupName(lang) + " / " + info.displayName(lang);
      }
    }
  }
  return stream->group() + " / " + stream->name();
}

// Replaces the whole list of each chosen day. The intervals passed in must not be a reference to a
// day's own list, since that list is emptied before the copying starts.
void DeviceInfoCardState::_applyScheduleToSelectedDays(const std::vector<std::string>& days,
                                                       const std::vector<TimeInterval>& intervals) {
  std::string set;
  for (const std::string& d : days) set += (set.empty() ? "" : ", ") + d;
  devLog("🔥 applying to days: {" + set + "}, intervals count: " + std::to_string(intervals.size()));
  setState([&] {
    WeekSchedule& week = *widget().playbackSchedule;
    for (const std::string& d : days) {
      // Days the week does not hold are skipped, so applying never adds a row.
      if (!week.days.contains(d)) continue;
      DaySchedule& day = week.day(d);
      day.intervals.clear();
      for (const TimeInterval& i : intervals) day.intervals.push_back(i.copy());
      // An empty list switches the day off: applying no intervals to two days clears and disables
      // both.
      day.enabled = !day.intervals.empty();
      devLog("🔥 set " + d + " to " + std::to_string(day.intervals.size()) + " intervals");
    }
  });
  devLog("✅ Schedule modified for: " + set + " (Awaiting Save click)");
}

// ---------------------------------------------------------------------------
// Day dialog

void DeviceInfoCardState::_showSchedulePopup(const std::string& dayKey) {
  ui::DialogHost* host = context().dialogs();
  if (!host) return;
  // The dialog's callbacks may run after the card has gone. Each one checks this token before it
  // touches the card; the labels then come back empty and an applied change is dropped.
  const AliveToken alive = aliveToken();
  ScheduleDayDialog dialog;
  dialog.dayKey = dayKey;
  dialog.week = widget().playbackSchedule;
  dialog.streams = widget().streams;
  dialog.dayName = [this, alive](const std::string& key) {
    return isAlive(alive) ? _scheduleDayLabel(key) : std::string();
  };
  dialog.streamName = [this, alive](const std::optional<ScheduledStream>& stream) {
    return isAlive(alive) ? _scheduleStreamLabel(stream) : std::string();
  };
  dialog.onApply = [this, alive](std::vector<std::string> days, std::vector<TimeInterval> intervals) {
    if (isAlive(alive)) _applyScheduleToSelectedDays(days, intervals);
  };
  dialog.onRefused = [this, alive](std::string reason) {
    if (isAlive(alive)) showPageBar(context(), reason, ui::Tone::error);
  };
  // Zero tells the dialog that there is no window to measure.
  dialog.windowHeight = window() ? window()->get_allocated_height() : 0;
  openScheduleDayDialog(*host, std::move(dialog));
}

}  // namespace sv
