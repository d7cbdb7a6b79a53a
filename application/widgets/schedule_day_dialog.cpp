/*
 * Edits the intervals of a schedule in working copies and hands them to the opener once they pass
 * the checks. The opening function makes one shared state object; its build step lays out the
 * fixed parts and ties the state's life to the card. Handlers change the working data first and
 * then ask for a refresh, which runs on idle, makes the day chips anew and adds or drops interval
 * cards. Save compares the fields' texts with the held times, tries the result on a copy of the
 * week, closes the dialog and only then calls back.
 */
#include "widgets/schedule_day_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

namespace {

// Stream and group names in the selector are asked for in this language, "en" when no locale is
// set.
std::string language() { return AppTranslations::currentLocale().value_or("en"); }

// Texts of the dialog wrap, within a word too.
constexpr ui::LabelLayout kWrapping{.wrap = true, .wrapChars = true};
constexpr ui::LabelLayout kWrappingAtStart{.xalign = 0, .wrap = true, .wrapChars = true};

// Gives 9 as "09" and 17 as "17". Meant for hours and minutes, so `n` is never negative here.
std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A whole number typed into a two-character field; none for anything else.
std::optional<int> typedNumber(const std::string& text) {
  // Two bytes at most keep the value within 0 to 99, so it cannot overflow. "7" and "07" both give
  // 7; an empty text, "+7" or " 7" gives none, and the caller checks the range.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The dialog's width follows the window's.
int dayDialogWidth(int windowWidth) {
  // The share drops in steps, so a slightly wider window can give a narrower dialog: 599 gives
  // 539, 600 gives 420, and 1000 gives 500.
  const double factor = windowWidth >= 1000 ? 0.5 : windowWidth >= 600 ? 0.7 : 0.9;
  return static_cast<int>(std::lround(windowWidth * factor));
}

// The open dialog: its working intervals, the picked days and the widgets
// it keeps by interval. Its widgets hold it, so it lives exactly as long as
// they do.
class DayDialogState : public std::enable_shared_from_this<DayDialogState> {
 public:
  explicit DayDialogState(ScheduleDayDialog spec) : spec_(std::move(spec)) {
    // `week` must not be null: it is read here, and again in `refresh` and `save`, without a
    // check.
    const WeekSchedule& week = *spec_.week;
    selected_ = week.daysMatching(spec_.dayKey);
    // A day the week does not have starts with no cards. The intervals are copied, so edits do not
    // reach the week the dialog was opened on.
    if (week.days.contains(spec_.dayKey))
      for (const TimeInterval& i : week.day(spec_.dayKey).intervals)
        cards_.push_back({std::make_shared<TimeInterval>(i.copy())});
  }

  Gtk::Widget* build(const std::shared_ptr<ui::DialogHandle>& handle);

 private:
  // A time field and the value its interval holds for it. A text the field
  // refused stays on screen as typed, so Save checks that every field still
  // shows what would be saved.
  struct TimeField {
    Gtk::Entry* entry = nullptr;
    Gtk::Label* message = nullptr;  // under the field's pair, shown while it is refused
    // Reads the interval at the time of the call, so it also sees a change made through the other
    // field of the pair.
    std::function<int()> held;
  };
  struct Card {
    // Shared with the handlers of the card's widgets. They must hold this pointer and not the
    // Card, which moves in memory when `cards_` grows or loses an element.
    std::shared_ptr<TimeInterval> interval;
    Gtk::Box* widget = nullptr;              // made once, kept while its interval is listed
    Gtk::Box* streamSlot = nullptr;          // holds the stream selector
    std::optional<std::string> streamShown;  // the stream key the selector was made for
    // Tells "no selector yet" from "made for an interval without a stream"; `streamShown` is empty
    // in both cases.
    bool streamBuilt = false;
    std::vector<TimeField> fields;  // its four time fields, in Tab order
  };
  using TimeChange = std::function<void(int hour, int minute)>;

  bool isSelected(const std::string& key) const {
    return std::find(selected_.begin(), selected_.end(), key) != selected_.end();
  }
  std::vector<TimeInterval> working() const {
    // Plain values in list order: the result shares no interval object with the fields, so later
    // typing cannot change it.
    std::vector<TimeInterval> out;
    for (const Card& c : cards_) out.push_back(c.interval->copy());
    return out;
  }
  // Calls `refresh()` while the dialog lives.
  std::function<void()> refresher() {
    // Held weakly, so a handler that keeps this function does not prolong the dialog's state. Once
    // the state is gone, a call does nothing.
    std::weak_ptr<DayDialogState> weak = weak_from_this();
    return [weak] {
      if (auto d = weak.lock()) d->refresh();
    };
  }
  // Brings the widgets in line with the working state on idle, or `now`.
  void refresh(bool now = false);
  void save();
  // `current` gives the time as the working interval now holds it.
  Gtk::Widget* buildTimeSelector(const std::string& labelText, std::function<std::pair<int, int>()> current,
                                 TimeChange onChanged, std::vector<TimeField>& fields, bool allowDayEnd = false);
  // The first field that shows another time than its interval holds, marked
  // with its message; nullptr when every field shows what Save writes.
  Gtk::Entry* markRefusedFields();
  Gtk::Widget* buildStreamSelector(std::shared_ptr<TimeInterval> interval);

  ScheduleDayDialog spec_;
  std::vector<std::string> selected_;  // in the order the days were picked
  std::vector<Card> cards_;            // the working intervals, in list order
  std::shared_ptr<ui::DialogHandle> handle_;
  // This and the next two point to widgets that belong to the card. `build` sets them before the
  // first refresh, which uses them unchecked.
  Gtk::Box* chips_ = nullptr;
  Gtk::Widget* noIntervals_ = nullptr;
  Gtk::Box* intervals_ = nullptr;
  bool refreshQueued_ = false;
  bool marked_ = false;  // a Save was refused for a field's text: fixing it clears the mark
};

Gtk::Widget* DayDialogState::build(const std::shared_ptr<ui::DialogHandle>& handle) {
  // Stored before anything else, since `refresh` returns at once without an open handle and the
  // first one runs at the end of this method.
  handle_ = handle;
  auto* card = Gtk::manage(new DialogCard(ui::Tone::success, dayDialogWidth));
  std::weak_ptr<ui::DialogHandle> weak = handle;
  card->addCloseCross(
      [weak] {
        if (auto h = weak.lock()) h->close();
      },
      handle);

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_shadow_type(Gtk::SHADOW_NONE);
  // The scrolled part grows with its content up to this limit: a window 800 high allows 680, and
  // one 300 high still gets 200. With an unknown height no limit is set.
  if (spec_.windowHeight > 0) scroller->set_max_content_height(std::max(200, spec_.windowHeight - 120));
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->set_margin_top(20);
  column->set_margin_bottom(20);
  column->set_margin_start(20);
  column->set_margin_end(20);

  auto* title = ui::makeLabel(AppTranslations::tOr("DeviceSchedule.setSchedule", "Set schedule"),
                              "sv-device-schedule-title", {.wrap = true, .wrapChars = true, .centred = true});
  title->set_margin_end(32);  // the close cross
  // The same space on the side without the cross keeps the centred title in the middle.
  title->set_margin_start(32);
  column->pack_start(*title, Gtk::PACK_SHRINK);

  auto* applyRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* applyLabel = ui::makeLabel(AppTranslations::tOr("DeviceSchedule.applyToDays", "Apply to days:"),
                                   "sv-device-day-heading", kWrappingAtStart);
  applyRow->pack_start(*applyLabel, Gtk::PACK_EXPAND_WIDGET);
  auto* onlyThis =
      Gtk::manage(new Gtk::Button(AppTranslations::tOr("DeviceSchedule.resetDaySelection", "Only this day")));
  onlyThis->set_relief(Gtk::RELIEF_NONE);
  onlyThis->get_style_context()->add_class("sv-device-only-this-day");
  std::weak_ptr<DayDialogState> self = weak_from_this();
  onlyThis->signal_clicked().connect([self] {
    if (auto d = self.lock()) {
      // Replaces the whole selection, so exactly one day stays picked, however many matched at
      // opening.
      d->selected_ = {d->spec_.dayKey};
      d->refresh();
    }
  });
  applyRow->pack_end(*onlyThis, Gtk::PACK_SHRINK);
  column->pack_start(*applyRow, Gtk::PACK_SHRINK);

  chips_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  column->pack_start(*chips_, Gtk::PACK_SHRINK);

  auto* intervalsTitle = ui::makeLabel(AppTranslations::tOr("DeviceSchedule.timeIntervals", "Time intervals:"),
                                       "sv-device-day-heading", kWrappingAtStart);
  column->pack_start(*intervalsTitle, Gtk::PACK_SHRINK);
  auto* outsideHint =
      ui::makeLabel(AppTranslations::t("DeviceSchedule.outsideIntervalsHint"), "sv-device-day-hint", kWrappingAtStart);
  column->pack_start(*outsideHint, Gtk::PACK_SHRINK);

  auto* empty = Gtk::manage(new Gtk::EventBox());
  empty->get_style_context()->add_class("sv-device-no-intervals");
  auto* emptyText = ui::makeLabel(AppTranslations::tOr("DeviceSchedule.noIntervals", "No intervals set"),
                                  "sv-device-no-intervals-text", kWrapping);
  emptyText->set_margin_top(16);
  emptyText->set_margin_bottom(16);
  empty->add(*emptyText);
  // Keeps a `show_all` on the card from revealing the notice; `refresh` alone decides when it
  // shows. Such a call skips the children too, so the text inside is shown by hand below.
  empty->set_no_show_all(true);
  emptyText->show();
  noIntervals_ = empty;
  column->pack_start(*empty, Gtk::PACK_SHRINK);

  intervals_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  column->pack_start(*intervals_, Gtk::PACK_SHRINK);

  auto* add = Gtk::manage(new DialogButton(
      "list-add-symbolic", AppTranslations::tOr("DeviceSchedule.addInterval", "Add time interval"), ui::Tone::brand));
  add->signal_clicked().connect([self] {
    if (auto d = self.lock()) {
      // A new interval runs from 9:00 to 17:00 with no stream of its own. Only the data is added
      // here; the refresh makes the widgets.
      d->cards_.push_back({std::make_shared<TimeInterval>(TimeInterval{9, 0, 17, 0, std::nullopt})});
      d->refresh();
    }
  });
  column->pack_start(*add, Gtk::PACK_SHRINK);

  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  buttons->set_homogeneous(true);
  auto* cancel = Gtk::manage(new Gtk::Button(AppTranslations::tOr("General.cancel", "Cancel")));
  cancel->get_style_context()->add_class("sv-device-day-cancel");
  cancel->signal_clicked().connect([weak] {
    if (auto h = weak.lock()) h->close();
  });
  auto* save = Gtk::manage(new Gtk::Button(AppTranslations::tOr("General.save", "Save")));
  ui::addClasses(*save, "sv-device-schedule-button sv-device-schedule-save");
  save->signal_clicked().connect([self] {
    if (auto d = self.lock()) d->save();
  });
  buttons->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
  buttons->pack_start(*save, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*buttons, Gtk::PACK_SHRINK);

  scroller->add(*column);
  card->body().pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  // This reference keeps the state alive once the function that built the content is gone; the
  // button handlers hold it only weakly and would otherwise do nothing. It is deleted along with
  // the card.
  card->set_data("sonvera-day-dialog", new std::shared_ptr<DayDialogState>(shared_from_this()),
                 [](void* held) { delete static_cast<std::shared_ptr<DayDialogState>*>(held); });
  // The first fill runs at once, so the card is returned with its chips and intervals already in
  // place.
  refresh(true);
  return card;
}

// Widgets are only taken out here, on idle, never inside the handler of one
// of them.
void DayDialogState::refresh(bool now) {
  if (!now) {
    // Several changes before the next idle moment share one run. The flag is cleared before the
    // work starts, so a change made during a run queues another.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    std::weak_ptr<DayDialogState> weak = weak_from_this();
    // Before redraws, as the card's own rebuilds are.
    Glib::signal_idle().connect_once(
        [weak] {
          if (auto d = weak.lock()) d->refresh(true);
        },
        Glib::PRIORITY_HIGH_IDLE);
    return;
  }
  refreshQueued_ = false;
  // The idle call can arrive after the dialog was closed; there is nothing left to update then.
  if (!handle_ || !handle_->isOpen()) return;
  std::weak_ptr<DayDialogState> weak = weak_from_this();
  const std::function<void()> again = refresher();

  // Day chips.
  ui::dropChildren(*chips_);
  // Chips are simply made anew on every run, in the week's own order. They hold no typed text that
  // could be lost, unlike the interval cards below.
  for (const auto& [key, day] : spec_.week->days) {
    const bool selected = isSelected(key);
    // A ustring, so `substr` counts characters and not bytes: "Sábado" is cut to "Sáb" and not in
    // the middle of a letter.
    const Glib::ustring name = spec_.dayName(key);
    auto* chip = Gtk::manage(new Gtk::ToggleButton(name.substr(0, 3)));
    // Set before the handler is connected, or filling the chip would count as a click and change
    // the selection.
    chip->set_active(selected);
    if (selected) {
      chip->set_image(*ui::themeIcon("object-select-symbolic", 14, "sv-device-day-chip-tick"));
      chip->set_always_show_image(true);
    }
    ui::addClasses(*chip, selected ? "sv-device-day-chip sv-device-day-chip-picked" : "sv-device-day-chip");
    chip->signal_toggled().connect([chip, weak, key] {
      auto d = weak.lock();
      if (!d) return;
      // The list decides, not the button: a day not in it is added, one of several is removed. For
      // the only picked day, `set_active(true)` runs this handler a second time; the chip is
      // active by then, so that inner call goes past the branches, queues a refresh and ends the
      // recursion.
      auto it = std::find(d->selected_.begin(), d->selected_.end(), key);
      if (it == d->selected_.end()) {
        d->selected_.push_back(key);
      } else if (d->selected_.size() > 1) {
        d->selected_.erase(it);
      } else if (!chip->get_active()) {
        // The last selected day stays selected.
        chip->set_active(true);
        return;
      }
      d->refresh();
    });
    chips_->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  chips_->show_all();

  noIntervals_->set_visible(cards_.empty());

  // Interval cards, kept by their interval.
  std::vector<Gtk::Widget*> listed;
  // A widget whose interval has left `cards_` is missing from this list, and the loop below takes
  // it out of the dialog.
  for (const auto& c : cards_)
    if (c.widget) listed.push_back(c.widget);
  for (Gtk::Widget* child : intervals_->get_children())
    if (std::find(listed.begin(), listed.end(), child) == listed.end()) ui::dropChild(*intervals_, *child);
  int position = 0;
  for (auto& c : cards_) {
    // Made only once, because a new card would replace the field being typed in and lose its
    // focus, its cursor and any text that was refused.
    if (!c.widget) {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
      box->get_style_context()->add_class("sv-device-interval");
      auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      // The lambdas below copy this pointer. `c` refers to an element of `cards_` and may not
      // outlive this loop.
      std::shared_ptr<TimeInterval> interval = c.interval;
      top->pack_start(*buildTimeSelector(
                          AppTranslations::t("DeviceSchedule.startTime"),
                          [interval] {
                            return std::pair{interval->startHour, interval->startMinute};
                          },
                          [interval](int h, int m) {
                            interval->startHour = h;
                            interval->startMinute = m;
                          },
                          c.fields),
                      Gtk::PACK_SHRINK);
      top->pack_start(*ui::themeIcon("go-next-symbolic", 18, "sv-device-interval-arrow"), Gtk::PACK_SHRINK);
      // Called after the start, so the end's fields follow in `c.fields`. Only an end may have the
      // hour 24.
      top->pack_start(*buildTimeSelector(
                          AppTranslations::t("DeviceSchedule.endTime"),
                          [interval] {
                            return std::pair{interval->endHour, interval->endMinute};
                          },
                          [interval](int h, int m) {
                            interval->endHour = h;
                            interval->endMinute = m;
                          },
                          c.fields, true),
                      Gtk::PACK_SHRINK);
      auto* remove = Gtk::manage(new Gtk::Button());
      remove->set_image(*ui::themeIcon(kIconClose, 14, "sv-device-interval-remove-icon"));
      remove->set_relief(Gtk::RELIEF_NONE);
      remove->set_valign(Gtk::ALIGN_START);
      ui::nameControl(*remove, AppTranslations::t("General.delete"));
      remove->signal_clicked().connect([weak, interval] {
        auto d = weak.lock();
        if (!d) return;
        // Compares the pointers, not the times, so of two intervals with equal times only the one
        // whose cross was clicked goes.
        std::erase_if(d->cards_, [&](const Card& k) { return k.interval == interval; });
        d->refresh();
      });
      // In a column as tall as the times beside it: Tab orders the row's
      // controls by their middles, so the cross at the top would come
      // before the times it deletes.
      auto* removeColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
      removeColumn->pack_start(*remove, Gtk::PACK_SHRINK);
      top->pack_end(*removeColumn, Gtk::PACK_SHRINK);
      box->pack_start(*top, Gtk::PACK_SHRINK);
      c.streamSlot = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
      box->pack_start(*c.streamSlot, Gtk::PACK_SHRINK);
      c.widget = box;
      intervals_->pack_start(*box, Gtk::PACK_SHRINK);
    }
    // The selector is made anew whenever the interval's stream changed.
    std::optional<std::string> streamKey;
    if (c.interval->stream) streamKey = c.interval->stream->key();
    if (!c.streamBuilt || streamKey != c.streamShown) {
      ui::dropChildren(*c.streamSlot);
      c.streamSlot->pack_start(*buildStreamSelector(c.interval), Gtk::PACK_SHRINK);
      c.streamShown = streamKey;
      c.streamBuilt = true;
    }
    // Puts the cards in the order of `cards_`, whatever order their widgets were made in.
    intervals_->reorder_child(*c.widget, position++);
    // Also shows a selector just made. The error messages are exempt from `show_all` and keep
    // their state.
    c.widget->show_all();
  }
}

Gtk::Entry* DayDialogState::markRefusedFields() {
  Gtk::Entry* first = nullptr;
  for (Card& c : cards_) {
    // A pair's message shows while either of its fields is refused.
    std::map<Gtk::Label*, bool> refusedPairs;
    for (TimeField& f : c.fields) {
      // Compares numbers, so "7" passes for a held 7. An empty text or an hour of "25" is refused,
      // since the interval still holds the last accepted value. With an end hour of 24 the held
      // minute is 0, so a minute field still showing "30" is refused as well.
      const bool refused = typedNumber(f.entry->get_text()) != std::optional<int>(f.held());
      ui::switchClass(*f.entry, refused, "sv-device-time-field-error");
      // Hour and minute share one message label. The results are joined first, or a valid minute
      // would hide the message of a refused hour.
      refusedPairs[f.message] = refusedPairs[f.message] || refused;
      if (auto acc = f.entry->get_accessible())
        acc->set_description(refused ? AppTranslations::t("DeviceSchedule.invalidTime") : "");
      // Cards come in list order and fields in Tab order, so the focus goes to the topmost refused
      // field.
      if (refused && !first) first = f.entry;
    }
    for (auto& [message, refused] : refusedPairs) message->set_visible(refused);
  }
  return first;
}

void DayDialogState::save() {
  // Saving a time the fields do not show would write another schedule than
  // the one on screen.
  if (Gtk::Entry* refused = markRefusedFields()) {
    // From now on each edit checks the fields again, until none is refused.
    marked_ = true;
    refused->grab_focus();
    if (spec_.onRefused) spec_.onRefused(AppTranslations::t("DeviceSchedule.invalidTime"));
    return;
  }
  const std::vector<TimeInterval> intervals = working();
  // The whole week is checked with the dialog's days in place: another day's
  // interval can collide with these too.
  WeekSchedule trial = *spec_.week;
  for (const std::string& d : selected_) {
    // "Only this day" picks the opened day even if the week has no entry for it; such a day is
    // left out of the trial.
    if (!trial.days.contains(d)) continue;
    trial.day(d).intervals = intervals;
    // A day left without intervals is tried as switched off.
    trial.day(d).enabled = !intervals.empty();
  }
  // Ranges are checked before overlaps, so an interval that is invalid in itself is reported as
  // such first.
  if (trial.hasInvalidIntervals()) {
    if (spec_.onRefused) spec_.onRefused(AppTranslations::t("DeviceSchedule.invalidRange"));
    return;
  }
  if (trial.hasOverlaps()) {
    if (spec_.onRefused) spec_.onRefused(AppTranslations::t("DeviceSchedule.overlappingIntervals"));
    return;
  }
  // The callback may be the last thing that holds this dialog's state.
  const std::vector<std::string> days = selected_;
  const auto onApply = spec_.onApply;
  // Closing comes before the callback, so the opener finds the dialog gone. After this only the
  // local copies are used.
  if (handle_) handle_->close();
  if (onApply) onApply(days, intervals);
}

// Serves both the start and the end of an interval: it reads the time through `current` and writes
// it through `onChanged`. Its two fields are appended to `timeFields`, hour first, which keeps
// that list in Tab order.
Gtk::Widget* DayDialogState::buildTimeSelector(const std::string& labelText,
                                               std::function<std::pair<int, int>()> current, TimeChange onChanged,
                                               std::vector<TimeField>& timeFields, bool allowDayEnd) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* caption = ui::makeLabel(labelText, "sv-device-time-caption", kWrappingAtStart);
  box->pack_start(*caption, Gtk::PACK_SHRINK);
  auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
  const auto [hour, minute] = current();
  auto field = [&](int value, const std::string& name) {
    auto* entry = Gtk::manage(new Gtk::Entry());
    entry->set_max_length(2);
    entry->set_width_chars(2);
    entry->set_max_width_chars(2);
    entry->set_alignment(0.5);
    entry->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    entry->get_style_context()->add_class("sv-device-time-field");
    // The text is set before any handler is connected, so filling the field does not count as an
    // edit.
    entry->set_text(twoDigits(value));
    // As attributes, which leave the field's height to the theme's type.
    Pango::AttrList attrs = ui::textAttributes(16, true, ui::palette::kGreen);
    entry->set_attributes(attrs);
    if (auto acc = entry->get_accessible()) acc->set_name(name);
    return entry;
  };
  auto* hourField = field(hour, labelText + ", " + AppTranslations::t("Accessibility.hour"));
  auto* minuteField = field(minute, labelText + ", " + AppTranslations::t("Accessibility.minute"));
  const std::function<void()> rebuild = refresher();
  // A text outside the range stays as typed; the interval keeps its last
  // accepted time.
  hourField->signal_changed().connect([hourField, current, onChanged, rebuild, allowDayEnd] {
    auto value = typedNumber(hourField->get_text());
    // Each accepted step is stored at once: on the way from 17 to "23" the interval briefly holds
    // the hour 2. An emptied field changes nothing.
    if (!value || *value > (allowDayEnd ? 24 : 23)) return;
    // Hour 24 exists only as 24:00, so an end of 17:30 changed to 24 is held as 24:00. Any other
    // hour keeps the held minute.
    const int minute = *value == 24 ? 0 : current().second;
    onChanged(*value, minute);
    rebuild();
  });
  minuteField->signal_changed().connect([minuteField, current, onChanged, rebuild] {
    auto value = typedNumber(minuteField->get_text());
    if (!value || *value > 59) return;
    const int hour = current().first;
    // With hour 24 the minute stays 0 whatever is typed. A typed "15" then differs from the held
    // value, and Save refuses the field.
    onChanged(hour, hour == 24 ? 0 : *value);
    rebuild();
  });
  fields->pack_start(*hourField, Gtk::PACK_SHRINK);
  fields->pack_start(*ui::makeLabel(":", "sv-device-time-colon", kWrapping), Gtk::PACK_SHRINK);
  fields->pack_start(*minuteField, Gtk::PACK_SHRINK);
  box->pack_start(*fields, Gtk::PACK_SHRINK);
  auto* message =
      ui::makeLabel(AppTranslations::t("DeviceSchedule.invalidTime"), "sv-device-time-error", kWrappingAtStart);
  // The refresh calls `show_all` on the whole card; without this the message would appear before
  // any field was refused.
  message->set_no_show_all(true);
  box->pack_start(*message, Gtk::PACK_SHRINK);
  // After the fields' own handlers, so a text they accept is held first.
  std::weak_ptr<DayDialogState> weak = weak_from_this();
  auto remark = [weak] {
    auto d = weak.lock();
    // Does nothing until a Save was refused, so half-typed texts are not marked during normal
    // typing. After that all cards are checked at each edit, and the flag falls once every field
    // passes.
    if (d && d->marked_) d->marked_ = d->markRefusedFields() != nullptr;
  };
  hourField->signal_changed().connect(remark);
  minuteField->signal_changed().connect(remark);
  timeFields.push_back({hourField, message, [current] { return current().first; }});
  timeFields.push_back({minuteField, message, [current] { return current().second; }});
  return box;
}

Gtk::Widget* DayDialogState::buildStreamSelector(std::shared_ptr<TimeInterval> interval) {
  // Shared, because the change handler below needs it after this function has returned.
  auto lookup = std::make_shared<std::map<std::string, StreamInfo>>();
  std::vector<std::string> order;
  if (spec_.streams)
    for (const auto& [group, streams] : *spec_.streams)
      for (const StreamInfo& info : streams) {
        const std::string key = info.group + "/" + info.stream;
        // The first stream with a given key wins and a repeated one gets no second entry. `order`
        // keeps the catalogue's order, which the map, sorted by key, would lose.
        if (lookup->emplace(key, info).second) order.push_back(key);
      }

  const std::string streamName = AppTranslations::t("DeviceSchedule.stream");
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* caption = ui::makeLabel(streamName, "sv-device-time-caption", kWrappingAtStart);
  box->pack_start(*caption, Gtk::PACK_SHRINK);

  auto* combo = Gtk::manage(new Gtk::ComboBoxText());
  combo->append("", AppTranslations::t("DeviceSchedule.defaultStream"));
  // A stored stream that the catalogue lacks gets an entry of its own, so the selector can still
  // show it. Since the selector is made anew on a change, the entry goes once another stream is
  // picked.
  if (interval->stream && !lookup->contains(interval->stream->key()))
    combo->append(interval->stream->key(), spec_.streamName(interval->stream));
  const std::string lang = language();
  for (const std::string& key : order) {
    const StreamInfo& info = lookup->at(key);
    combo->append(key, info.displayGroupName(lang) + " / " + info.displayName(lang));
  }
  // Long names are cut with an ellipsis; together with the small minimum width below, this keeps
  // them from widening the dialog.
  for (Gtk::CellRenderer* cell : combo->get_cells())
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) text->property_ellipsize() = Pango::ELLIPSIZE_END;
  combo->set_hexpand(true);
  combo->set_size_request(60, -1);
  // Selected before the handler is connected, so showing the stored stream is not taken for a
  // pick.
  combo->set_active_id(interval->stream ? interval->stream->key() : "");
  if (auto acc = combo->get_accessible()) acc->set_name(streamName);
  ui::speakAsDropDown(*combo, streamName);
  const std::function<void()> rebuild = refresher();
  combo->signal_changed().connect([combo, interval, lookup, rebuild, streamName] {
    ui::speakAsDropDown(*combo, streamName);
    const std::string id = combo->get_active_id();
    // An empty id means that the interval has no stream of its own.
    if (id.empty()) {
      interval->stream.reset();
    } else if (auto it = lookup->find(id); it != lookup->end()) {
      interval->stream = ScheduledStream(it->second.stream, it->second.group);
    } else {
      // Only the extra entry for an unlisted stream leads here. It has no catalogue data to build
      // a stream from, so the interval stays as it is.
      return;
    }
    rebuild();
  });
  box->pack_start(*combo, Gtk::PACK_SHRINK);
  return box;
}

}  // namespace

void openScheduleDayDialog(ui::DialogHost& host, ScheduleDayDialog dialog) {
  ui::DialogSpec spec;
  spec.barrierDismissible = true;
  spec.accessibleName = AppTranslations::tOr("DeviceSchedule.setSchedule", "Set schedule");
  // The state must be owned by a shared_ptr before `build` runs, because `build` takes weak and
  // shared references from it. The content function below holds it until the card has its own
  // reference.
  auto state = std::make_shared<DayDialogState>(std::move(dialog));
  spec.content = [state](const std::shared_ptr<ui::DialogHandle>& handle) { return state->build(handle); };
  host.open(std::move(spec));
}

}  // namespace sv
