// The weekly schedule editor of the device information card, hosted in a
// window the way the configuration page hosts the card: the day rows, the
// day dialog with its working intervals, the checks of its Save, and the
// view's save and clear buttons against callbacks the test answers.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "ui/grid_host.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/device_info_card.hpp"

namespace sv {
namespace {

using uitest::find;
using uitest::findAll;
using uitest::findButton;
using uitest::waitUntil;

// Keys of the week's days, not texts for the screen: they stay Polish whichever language is
// loaded, while rows and chips show translated names such as "Monday" and "Mon".
constexpr const char* kMon = "Poniedziałek";
constexpr const char* kTue = "Wtorek";
constexpr const char* kWed = "Środa";
constexpr const char* kSun = "Niedziela";
// English labels, Monday first. selectedChips() recognises a chip by them, so it works with
// English loaded.
const std::vector<std::string> kChips = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Parses "HH:MM-HH:MM" and attaches the stream; no stream means the default one. A text that does
// not parse fails the test and yields a default interval, so the empty optional is not read.
TimeInterval span(const std::string& text, std::optional<ScheduledStream> stream = std::nullopt) {
  auto i = TimeInterval::fromString(text);
  // EXPECT rather than ASSERT, because a fatal check returns without a value and this function has
  // to return one.
  EXPECT_TRUE(i.has_value()) << text;
  TimeInterval out = i.value_or(TimeInterval{});
  out.stream = std::move(stream);
  return out;
}

// One group with one stream, known by the key "jazz/j1". Its name "Jazz_One" is shown as "Jazz
// One", which the row and drop-down texts below depend on.
std::shared_ptr<const StreamCatalogue> catalogue() {
  return std::make_shared<const StreamCatalogue>(StreamCatalogue{
      {"jazz", {StreamInfo{"j1", "jazz", {{"en", "Jazz_One"}}, {{"en", "Jazz Group"}}, std::nullopt}}},
  });
}

// A callback of the page: answers `result` after `holdMs` of fake time.
Task<bool> answer(int* calls, bool result, std::int64_t holdMs) {
  // Counted before the hold, so a call that is still waiting has been counted already.
  ++*calls;
  // With no hold the answer comes without suspending, so tests that leave holdMs at 0 need not
  // move the clock.
  if (holdMs > 0) co_await delay(holdMs);
  co_return result;
}

// Tests fill `week`, call open() to mount the card and show its schedule, then work the widgets by
// their accessible names. The day dialog edits working intervals, and its Save writes them into
// `week`, which the card shares with the test, so results are read back from there. The page's
// callbacks are counters with answers the test sets.
class ScheduleEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In place before any card exists, so that waits started by the card run on this clock.
    setClock(&clock);
    runSync(AppTranslations::load("en"));
  }
  void TearDown() override {
    // The window goes first and the pump lets its remaining work run while the fake clock is still
    // installed. Taking the clock away earlier would leave that work without it.
    win.reset();
    uitest::pump();
    setClock(nullptr);
  }

  // The save and clear callbacks read their result and hold time when called, not when the card is
  // made, so a test can still change them after mounting.
  std::unique_ptr<ui::Page> makeCard() {
    return std::make_unique<DeviceInfoCard>(
        "AA:BB:CC:DD:EE:FF", "SonveraPlayer", "1.0.0", "2.0", std::make_shared<DeviceGroups>(), "", week, streams,
        [this] { return answer(&saves, saveResult, holdMs); }, [this] { return answer(&clears, clearResult, holdMs); },
        [this] { ++closes; }, [] {}, [](std::string, std::string) {}, [] {}, [] {}, std::nullopt, [](std::string) {});
  }
  // `saveButton` is the label in the loaded language; a test in another language has to pass its
  // own, or the wait for the view never ends well.
  void open(const std::string& saveButton = "Save schedule") {
    win = std::make_unique<uitest::PartWindow>([this] { return makeCard(); }, 1280, 900);
    ASSERT_TRUE(waitUntil("the card is mounted", [&] { return card() != nullptr; }));
    card()->openScheduleView();
    ASSERT_TRUE(waitUntil("the schedule view", [&] { return findButton(root(), saveButton) != nullptr; }));
  }
  // Null without a window or before the part has its state, so open() can poll it while the card
  // is being mounted.
  DeviceInfoCardState* card() { return win ? dynamic_cast<DeviceInfoCardState*>(win->partState()) : nullptr; }
  Gtk::Widget& root() { return win->root(); }
  ui::DialogHost& dialogs() { return win->nav.dialogs(); }
  ui::SnackBarHost& bars() { return win->nav.snackBars(); }

  // The texts of a day row, line by line, as shown.
  std::vector<std::string> rowTexts(const std::string& dayName) {
    std::vector<std::string> out;
    Gtk::Button* row = findButton(root(), dayName);
    if (!row) return {"no row " + dayName};
    for (Gtk::Widget* w : uitest::shownWidgets(*row))
      if (auto* l = dynamic_cast<Gtk::Label*>(w)) out.push_back(l->get_text());
    return out;
  }
  // Waits for the dialog, its add button and its first chip, since an open dialog may not have its
  // contents yet. The defaults are English labels.
  void openDay(const std::string& dayName, const std::string& addButton = "Add time interval",
               const std::string& firstChip = "Mon") {
    ASSERT_TRUE(uitest::clickButton(root(), dayName)) << dayName;
    ASSERT_TRUE(waitUntil("the day dialog", [&] {
      return dialogs().openCount() == 1 && findButton(root(), addButton) != nullptr &&
             findButton(root(), firstChip) != nullptr;
    }));
  }
  Gtk::ToggleButton* chip(const std::string& name) {
    return dynamic_cast<Gtk::ToggleButton*>(findButton(root(), name));
  }
  // One walk over the tree: a wait calls this often, and a slow check would
  // keep the loop from reaching the dialog's refresh.
  std::vector<std::string> selectedChips() {
    std::vector<std::string> out;
    for (Gtk::Widget* w : uitest::shownWidgets(root())) {
      auto* t = dynamic_cast<Gtk::ToggleButton*>(w);
      // The label decides, because other widgets, such as check buttons, are toggle buttons too.
      // The result follows the order of the tree, so expected lists run from Monday to Sunday.
      if (t && t->get_active() && std::find(kChips.begin(), kChips.end(), t->get_label()) != kChips.end())
        out.push_back(t->get_label());
    }
    return out;
  }
  // Presses a dialog button and waits until the dialog shows what it changed.
  void press(const std::string& name, const std::function<bool()>& until) {
    ASSERT_TRUE(uitest::clickButton(root(), name)) << name;
    ASSERT_TRUE(waitUntil("after " + name, until));
  }
  // Each interval card has one start hour field, so counting those counts the cards.
  std::size_t cardCount() { return findAll(root(), "Start, hour").size(); }
  void addInterval() {
    const std::size_t before = cardCount();
    press("Add time interval", [&] { return cardCount() == before + 1; });
  }
  // The time field `name` ("Start, hour", "End, minute", ...) of the n-th card.
  Gtk::Entry* field(const std::string& name, std::size_t n = 0) {
    auto all = findAll(root(), name);
    return n < all.size() ? dynamic_cast<Gtk::Entry*>(all[n]) : nullptr;
  }
  void type(const std::string& name, const std::string& text, std::size_t n = 0) {
    Gtk::Entry* e = field(name, n);
    ASSERT_NE(e, nullptr) << name;
    // Replaces the whole text in one step. A test that needs the states between keystrokes calls
    // this once for each of them.
    e->set_text(text);
  }
  // Cuts at fixed positions, so both times need two-digit hours: "09:30" gives "09" and "30", but
  // "9:30" would give "9:" and "0".
  void setTimes(const std::string& start, const std::string& end, std::size_t n = 0) {
    type("Start, hour", start.substr(0, 2), n);
    type("Start, minute", start.substr(3, 2), n);
    type("End, hour", end.substr(0, 2), n);
    type("End, minute", end.substr(3, 2), n);
  }
  Gtk::ComboBoxText* streamField(std::size_t n = 0) {
    // The role is part of the search because the drop-down has inner widgets of its own, and the
    // test needs the combo box itself.
    auto all = findAll(root(), "Stream", Atk::ROLE_COMBO_BOX);
    return n < all.size() ? dynamic_cast<Gtk::ComboBoxText*>(all[n]) : nullptr;
  }
  // Reads the model, not the screen, and takes a day key. It lists the day's own intervals without
  // a tail from the night before; a chosen stream follows the hours, as in "12:00-13:00 jazz/j1".
  std::vector<std::string> intervalsOf(const char* day) {
    std::vector<std::string> out;
    for (const TimeInterval& i : week->day(day).intervals)
      out.push_back(i.toString() + (i.stream ? " " + i.stream->key() : ""));
    return out;
  }

  // Declared first and so destroyed last, after everything that may have waited on it.
  FakeClock clock;
  // Tests that loop over cases assign a new value into this object instead of replacing the
  // pointer, so test and card keep looking at the same week.
  std::shared_ptr<WeekSchedule> week = std::make_shared<WeekSchedule>();
  std::shared_ptr<const StreamCatalogue> streams = catalogue();
  // What the page answers to the view's save and clear buttons; the day dialog's own Save does not
  // ask the page.
  bool saveResult = true, clearResult = true;
  std::int64_t holdMs = 0;
  int saves = 0, clears = 0, closes = 0;
  // Null between cases. Tests reset it and pump before the next open(), so each case starts with a
  // new card and no dialog left over.
  std::unique_ptr<uitest::PartWindow> win;
};

TEST_F(ScheduleEditorTest, RowsShowEachDayWithOvernightTailsAndStreamNames) {
  // Crosses midnight, so it is drawn in two parts: 22:00-24:00 in Monday's row and 00:00-02:00 in
  // Tuesday's.
  week->day(kMon) = DaySchedule({span("22:00-02:00")});
  // The hour is written with one digit here and shown as "08:05". An end at 24:00 still belongs to
  // Wednesday and leaves no tail on Thursday.
  week->day(kWed) = DaySchedule({span("8:05-24:00", ScheduledStream("j1", "jazz"))});
  open();

  EXPECT_EQ(rowTexts("Monday"), (std::vector<std::string>{"Monday", "22:00-24:00 · Default stream"}));
  EXPECT_EQ(rowTexts("Tuesday"), (std::vector<std::string>{"Tuesday", "00:00-02:00 · Default stream"}));
  EXPECT_EQ(rowTexts("Wednesday"), (std::vector<std::string>{"Wednesday", "08:05-24:00 · Jazz Group / Jazz One"}));
  for (const char* day : {"Thursday", "Friday", "Saturday", "Sunday"})
    EXPECT_EQ(rowTexts(day), (std::vector<std::string>{day, "Inactive"}));
  // A screen reader hears the hours with the day.
  for (const auto& [day, hours] :
       std::vector<std::pair<std::string, std::string>>{{"Monday", "22:00-24:00, Default stream"},
                                                        {"Wednesday", "08:05-24:00, Jazz Group / Jazz One"},
                                                        {"Sunday", "Inactive"}}) {
    // The button's name is the day alone; the hours are in its description, with a comma where the
    // visible text has a dot.
    Gtk::Widget* row = uitest::find(root(), day, Atk::ROLE_PUSH_BUTTON);
    ASSERT_NE(row, nullptr) << day;
    EXPECT_EQ(std::string(row->get_accessible()->get_description()), hours);
  }
  using Segments = std::vector<std::pair<double, double>>;
  // Segments are fractions of the day from 0 to 1: 22:00 becomes 22/24, and midnight at the end is
  // 1.0. Tuesday gets the tail, from 0 to 2/24.
  EXPECT_EQ(DeviceInfoCardState::_timelineSegments(week->intervalsForDay(kMon)), (Segments{{22.0 / 24, 1.0}}));
  EXPECT_EQ(DeviceInfoCardState::_timelineSegments(week->intervalsForDay(kTue)), (Segments{{0.0, 2.0 / 24}}));

  // Tuesday's own list is empty: the tail belongs to Monday. Every other
  // empty day matches it.
  openDay("Tuesday");
  EXPECT_EQ(cardCount(), 0u);
  EXPECT_TRUE(uitest::showsText(root(), "No intervals set"));
  // Monday and Wednesday have intervals of their own and drop out; the tail in Tuesday's row plays
  // no part in the match.
  EXPECT_EQ(selectedChips(), (std::vector<std::string>{"Tue", "Thu", "Fri", "Sat", "Sun"}));
  // Brings the time fields, the delete button and the stream drop-down onto the screen, so the
  // check of names covers them too.
  addInterval();
  EXPECT_TRUE(uitest::unnamedControls(root()).empty()) << "every control of the view and the dialog has a name";
}

// A day matches the opened one when intervals, streams and the enabled flag are all equal. Each
// case fills the week, opens one day and compares the chips already pressed; "Only this day" must
// then leave just the opened day's chip.
TEST_F(ScheduleEditorTest, TheDialogPreselectsTheDaysThatMatchTheOpenedOne) {
  const ScheduledStream jazz("j1", "jazz");
  struct Case {
    const char* what;
    std::function<void(WeekSchedule&)> fill;
    const char* day;
    std::vector<std::string> selected;
    const char* chip;  // the opened day's
  };
  const Case cases[] = {
      {"an empty week", [](WeekSchedule&) {}, kTue, kChips, "Tue"},
      {"Monday to Friday equal",
       [](WeekSchedule& w) {
         // The first five entries are Monday to Friday. Both weekend days get other hours, so
         // opening Wednesday selects exactly these five.
         for (int d = 0; d < 5; ++d)
           w.day(scheduleDays[d].key) = DaySchedule({span("08:00-12:00"), span("13:00-17:00")});
         w.day("Sobota") = DaySchedule({span("10:00-12:00")});
         w.day(kSun) = DaySchedule({span("10:00-13:00")});
       },
       kWed,
       {"Mon", "Tue", "Wed", "Thu", "Fri"},
       "Wed"},
      {"another stream or a disabled day differs",
       [&](WeekSchedule& w) {
         // All seven days start equal, then two are overwritten with the same hours: Thursday with
         // another stream and Friday disabled. Hours alone would have matched both.
         for (int d = 0; d < 7; ++d) w.day(scheduleDays[d].key) = DaySchedule({span("08:00-12:00")});
         w.day("Czwartek") = DaySchedule({span("08:00-12:00", jazz)});
         w.day("Piątek") = DaySchedule({span("08:00-12:00")}, false);
       },
       kMon,
       {"Mon", "Tue", "Wed", "Sat", "Sun"},
       "Mon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *week = WeekSchedule();
    c.fill(*week);
    open();
    // The week is keyed by Polish names and the rows are found by the shown ones, so the key is
    // translated first.
    openDay(card()->_scheduleDayLabel(c.day));
    EXPECT_EQ(selectedChips(), c.selected);
    press("Only this day", [&] { return selectedChips().size() == 1; });
    EXPECT_EQ(selectedChips(), std::vector<std::string>{c.chip});
    win.reset();
    uitest::pump();
  }
}

TEST_F(ScheduleEditorTest, TheLastSelectedChipStaysAndOthersComeAndGo) {
  // The other six days are empty and differ from Monday, so the dialog starts with a single chip.
  week->day(kMon) = DaySchedule({span("08:00-09:00")});
  open();
  openDay("Monday");
  ASSERT_EQ(selectedChips(), std::vector<std::string>{"Mon"});

  // Nothing should change here, so there is no condition to wait for: a pump, then the same
  // selection is expected.
  chip("Mon")->clicked();
  uitest::pump();
  EXPECT_EQ(selectedChips(), std::vector<std::string>{"Mon"});

  // Another chip has to join first; only then is Monday no longer the last one and free to leave.
  chip("Wed")->clicked();
  ASSERT_TRUE(waitUntil("Wednesday joins", [&] { return selectedChips().size() == 2; }));
  chip("Mon")->clicked();
  ASSERT_TRUE(waitUntil("Monday leaves", [&] { return selectedChips() == std::vector<std::string>{"Wed"}; }));

  press("Save", [&] { return dialogs().openCount() == 0; });
  EXPECT_EQ(intervalsOf(kMon), std::vector<std::string>{"08:00-09:00"}) << "Monday was no longer selected";
  // The dialog's intervals go to the days selected at Save, not to the day whose row was opened.
  EXPECT_EQ(intervalsOf(kWed), std::vector<std::string>{"08:00-09:00"});
}

// Save checks the whole week as it would be, and keeps the dialog open with
// a red bar when it is refused.
TEST_F(ScheduleEditorTest, SaveRefusesInvalidOrOverlappingWeeksAndAppliesTheRest) {
  // `fill` prepares the week before the card is opened and `edit` works in the open dialog.
  // Without a `refusal` the Save has to succeed, and `monday` is what the week must then hold.
  struct Case {
    const char* what;
    std::function<void(WeekSchedule&)> fill;
    std::function<void()> edit;  // in Monday's dialog, "Only this day" pressed
    std::optional<std::string> refusal;
    std::vector<std::string> monday;  // afterwards
  };
  const Case cases[] = {
      {"the same interval added twice",
       [](WeekSchedule&) {},
       [&] {
         // New intervals start with the same hours, 09:00-17:00, so two untouched ones overlap
         // completely.
         addInterval();
         addInterval();
       },
       "Time intervals must not overlap.",
       {}},
      {"Sunday's night runs into Monday's interval",
       [](WeekSchedule& w) { w.day(kSun) = DaySchedule({span("23:00-01:00")}); },
       [&] {
         // The week wraps round: Sunday's 23:00-01:00 covers Monday up to 01:00, and this interval
         // begins at 00:30.
         addInterval();
         setTimes("00:30", "02:00");
       },
       "Time intervals must not overlap.",
       {}},
      {"Sunday ending at midnight leaves Monday's first hour free",
       [](WeekSchedule& w) { w.day(kSun) = DaySchedule({span("23:00-24:00")}); },
       [&] {
         // Sunday ends exactly where Monday begins. Touching at midnight is not an overlap, so
         // this is accepted.
         addInterval();
         setTimes("00:00", "01:00");
       },
       std::nullopt,
       {"00:00-01:00"}},
      {"start equal to end",
       [](WeekSchedule&) {},
       [&] {
         // Equal times are refused rather than taken as a full day.
         addInterval();
         setTimes("09:00", "09:00");
       },
       "Invalid time interval: its start and end must differ.",
       {}},
      {"two intervals that overlap within the day",
       [](WeekSchedule&) {},
       [&] {
         addInterval();
         addInterval();
         // The two share the hour from 11:00 to 12:00.
         setTimes("09:00", "12:00", 0);
         setTimes("11:00", "13:00", 1);
       },
       "Time intervals must not overlap.",
       {}},
      {"an overnight interval and a morning one",
       [](WeekSchedule&) {},
       [&] {
         addInterval();
         addInterval();
         // The part after midnight, 00:00-06:00, falls on Tuesday, so Monday morning stays free.
         // An end earlier than the start is an overnight interval and not an error.
         setTimes("22:00", "06:00", 0);
         setTimes("07:00", "08:00", 1);
       },
       std::nullopt,
       {"22:00-06:00", "07:00-08:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *week = WeekSchedule();
    c.fill(*week);
    // Copied after the fill, so a refused Save can be compared with the entire week and not just
    // with Monday.
    const WeekSchedule before = *week;
    open();
    openDay("Monday");
    // Days that equal Monday are preselected. Without this step the Save would write to them as
    // well, and the log lines below name Monday alone.
    press("Only this day", [&] { return selectedChips().size() == 1; });
    c.edit();
    // Begins after the edits, so it holds what the Save writes and nothing from opening the
    // dialog.
    LogCapture log;
    ASSERT_TRUE(uitest::clickButton(root(), "Save"));
    if (c.refusal) {
      ASSERT_TRUE(waitUntil("the red bar", [&] { return bars().visible(); }));
      EXPECT_EQ(bars().currentText(), *c.refusal);
      EXPECT_EQ(bars().currentTone(), ui::Tone::error);
      EXPECT_EQ(dialogs().openCount(), 1u) << "the dialog stays for a correction";
      EXPECT_EQ(*week, before);
      EXPECT_FALSE(log.contains("applying to days"));
    } else {
      ASSERT_TRUE(waitUntil("the dialog closes", [&] { return dialogs().openCount() == 0; }));
      EXPECT_FALSE(bars().visible());
      EXPECT_EQ(intervalsOf(kMon), c.monday);
      EXPECT_TRUE(week->day(kMon).enabled);
      // Saving Monday must leave the neighbour alone, even where its night was part of the overlap
      // check.
      EXPECT_EQ(week->day(kSun), before.day(kSun));
      const std::string n = std::to_string(c.monday.size());
      EXPECT_TRUE(log.contains("🔥 applying to days: {Poniedziałek}, intervals count: " + n));
      EXPECT_TRUE(log.contains("🔥 set Poniedziałek to " + n + " intervals"));
      EXPECT_TRUE(log.contains("✅ Schedule modified for: Poniedziałek (Awaiting Save click)"));
      // The row follows on the card's next build. The last interval is looked for because an
      // overnight one is not shown as entered: 22:00-06:00 appears as 22:00-24:00, while
      // 07:00-08:00 appears unchanged.
      ASSERT_TRUE(waitUntil("Monday's row shows it", [&] {
        auto texts = rowTexts("Monday");
        return texts.size() == 2 && texts[1].find(c.monday.back()) != std::string::npos;
      }));
    }
    win.reset();
    uitest::pump();
  }
}

TEST_F(ScheduleEditorTest, TimeFieldsKeepTheirRangesAndOneIntervalFillsTheEmptyWeek) {
  open();
  openDay("Tuesday");
  // An empty week makes all days equal, so every chip is pressed and one Save fills all seven
  // days.
  ASSERT_EQ(selectedChips(), kChips);
  addInterval();
  type("Start, hour", "24");  // a start never reaches the end of the day
  type("Start, minute", "x5");
  type("End, hour", "24");
  type("End, minute", "30");  // 24:30 is not a time
  EXPECT_EQ(field("Start, hour")->get_text(), "24") << "a refused text stays as typed";
  EXPECT_EQ(field("End, minute")->get_text(), "30");
  // Save takes no time the fields do not show.
  ASSERT_TRUE(uitest::clickButton(root(), "Save"));
  ASSERT_TRUE(waitUntil("the refusal", [&] { return bars().visible(); }));
  EXPECT_EQ(bars().currentText(), "Enter a time from 00:00 to 23:59 (an end may be 24:00).");
  EXPECT_EQ(dialogs().openCount(), 1u);
  EXPECT_TRUE(field("Start, hour")->has_focus()) << "the first refused field takes the keyboard";
  EXPECT_TRUE(field("Start, hour")->get_style_context()->has_class("sv-device-time-field-error"));
  // 24 is a valid end hour. It is the 30 beside it that makes 24:30 impossible, so the minute
  // field carries the message.
  EXPECT_FALSE(field("End, hour")->get_style_context()->has_class("sv-device-time-field-error"));
  EXPECT_EQ(std::string(field("End, minute")->get_accessible()->get_description()),
            "Enter a time from 00:00 to 23:59 (an end may be 24:00).");
  // A refused Save writes nothing, not even the half of the interval that was valid.
  EXPECT_EQ(intervalsOf(kTue), std::vector<std::string>{});
  type("Start, hour", "09");
  type("Start, minute", "00");
  // The mark goes as the text is corrected, without another Save.
  EXPECT_FALSE(field("Start, hour")->get_style_context()->has_class("sv-device-time-field-error"))
      << "a corrected field drops its mark";
  // Turns the end into 24:00, the one time allowed with hour 24.
  type("End, minute", "00");
  press("Save", [&] { return dialogs().openCount() == 0; });
  for (const ScheduleDay& d : scheduleDays) {
    EXPECT_EQ(intervalsOf(d.key), std::vector<std::string>{"09:00-24:00"}) << d.key;
    EXPECT_TRUE(week->day(d.key).enabled) << d.key;
  }
}

// Each keystroke is checked alone: typing "25" over a start hour takes "2"
// first, and the "25" left on screen must not save as 02:00.
TEST_F(ScheduleEditorTest, SaveRefusesATimeTheFieldsShowOtherwiseThanHeld) {
  // `keystrokes` are the successive texts of one field, not single characters: "6" is accepted as
  // a minute, then "61" is refused while 6 is still held. Save has to notice that the field and
  // the held value differ.
  struct Case {
    const char* what;
    const char* field;
    std::vector<std::string> keystrokes;
  };
  const Case cases[] = {
      {"a start hour typed past 23", "Start, hour", {"2", "25"}},
      {"minutes typed past 59", "End, minute", {"6", "61"}},
      {"a field left empty", "Start, minute", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *week = WeekSchedule();
    open();
    openDay("Monday");
    addInterval();
    for (const std::string& text : c.keystrokes) type(c.field, text);
    // The refused text must remain visible, since it is what the user is asked to correct.
    EXPECT_EQ(field(c.field)->get_text(), c.keystrokes.back());
    ASSERT_TRUE(uitest::clickButton(root(), "Save"));
    ASSERT_TRUE(waitUntil("the refusal", [&] { return bars().visible(); }));
    EXPECT_EQ(dialogs().openCount(), 1u);
    EXPECT_TRUE(field(c.field)->has_focus());
    EXPECT_EQ(intervalsOf(kMon), std::vector<std::string>{}) << "nothing is saved";
    win.reset();
    uitest::pump();
  }
}

TEST_F(ScheduleEditorTest, RemovingOneIntervalKeepsWhatWasTypedIntoTheOthers) {
  open();
  openDay("Monday");
  press("Only this day", [&] { return selectedChips().size() == 1; });
  addInterval();
  addInterval();
  setTimes("06:00", "07:00", 0);
  // One digit is enough: "3" is held as minute 3 and is not rewritten to "03" while the field is
  // being edited.
  type("Start, minute", "3", 1);  // accepted, shown as typed
  auto crosses = findAll(root(), "Delete");
  ASSERT_EQ(crosses.size(), 2u);
  // Deletes the first card, so the second moves up to position 0 and is read there from now on.
  uitest::click(*dynamic_cast<Gtk::Button*>(crosses[0]));
  ASSERT_TRUE(waitUntil("one card left", [&] { return cardCount() == 1; }));
  // The typed text moves with its interval. A field reused by position would show the "00" of the
  // deleted 06:00-07:00.
  EXPECT_EQ(field("Start, minute")->get_text(), "3");
  EXPECT_EQ(field("Start, hour")->get_text(), "09");
  press("Save", [&] { return dialogs().openCount() == 0; });
  // Hour and end are the defaults of a new interval; the single digit is written out as 03 once
  // saved.
  EXPECT_EQ(intervalsOf(kMon), std::vector<std::string>{"09:03-17:00"});
}

TEST_F(ScheduleEditorTest, AStreamGoneFromTheCatalogueStaysShownUntilAnotherIsChosen) {
  week->day(kMon) = DaySchedule(
      {span("10:00-11:00", ScheduledStream("gone", "old")), span("12:00-13:00", ScheduledStream("gone", "old"))});
  open();
  // The catalogue has no names for this stream, so its group and id are shown in their place. Both
  // intervals are lines of one label.
  EXPECT_EQ(rowTexts("Monday")[1], "10:00-11:00 · old / gone\n12:00-13:00 · old / gone");
  openDay("Monday");
  ASSERT_NE(streamField(1), nullptr);
  EXPECT_EQ(streamField(0)->get_active_text(), "old / gone");
  // Entries are identified by group and stream id with a slash between; the empty id used below is
  // the default stream.
  EXPECT_EQ(streamField(0)->get_active_id(), "old/gone");

  // Kept to recognise the rebuild: once the selectors differ from these two, they have been made
  // anew. After that the old pointers are just compared and not used.
  Gtk::ComboBoxText* first = streamField(0);
  Gtk::ComboBoxText* second = streamField(1);
  first->set_active_id("");
  // Both choices are made before the main loop runs again, while the two old selectors still
  // exist.
  second->set_active_id("jazz/j1");
  ASSERT_TRUE(waitUntil("the selectors are made anew", [&] {
    return streamField(0) != first && streamField(1) != second && streamField(1) != nullptr;
  }));
  EXPECT_EQ(streamField(0)->get_active_text(), "Default stream");
  EXPECT_EQ(streamField(1)->get_active_text(), "Jazz Group / Jazz One");
  // The stream that left is no longer on offer once it is not chosen.
  auto* model = streamField(0)->get_model().operator->();
  // The default stream and "jazz/j1". The missing stream was listed just for the intervals that
  // still used it.
  EXPECT_EQ(model->children().size(), 2u);

  press("Save", [&] { return dialogs().openCount() == 0; });
  EXPECT_EQ(intervalsOf(kMon), (std::vector<std::string>{"10:00-11:00", "12:00-13:00 jazz/j1"}));
}

TEST_F(ScheduleEditorTest, CancelTheCrossAndTheScrimDropTheWorkingIntervals) {
  week->day(kMon) = DaySchedule({span("08:00-09:00")});
  // The whole week is compared after each way out, so a change to another day would show as well.
  const WeekSchedule before = *week;
  for (const char* how : {"cancel", "cross", "scrim", "escape"}) {
    SCOPED_TRACE(how);
    open();
    openDay("Monday");
    addInterval();
    // Card 0 is the stored 08:00-09:00; the added one is card 1.
    setTimes("10:00", "11:00", 1);
    const std::string h = how;
    if (h == "cancel") {
      ASSERT_TRUE(uitest::clickButton(root(), "Cancel"));
    } else if (h == "cross") {
      ASSERT_TRUE(uitest::clickButton(root(), "Close"));
    } else if (h == "scrim") {
      // Stands for a press on the scrim; true means that a dialog was there and let itself be
      // dismissed.
      EXPECT_TRUE(dialogs().dismissTop());
    } else {
      // Sent to the window, where Escape without a dialog asks the page to close. The count of
      // closes below shows that the dialog took the key first.
      uitest::pressKey(win->win.window, GDK_KEY_Escape);
    }
    ASSERT_TRUE(waitUntil("the dialog closes", [&] { return dialogs().openCount() == 0; }));
    EXPECT_EQ(*week, before);
    EXPECT_EQ(closes, 0) << "Escape closed only the dialog";
    win.reset();
    uitest::pump();
  }
}

// The view's two buttons wait for the page; while one runs, neither can be pressed.
TEST_F(ScheduleEditorTest, SaveAndClearWaitForThePageWithBothButtonsDisabled) {
  // Only a successful save asks the page to close. A failed save and both outcomes of clearing
  // leave the view open.
  struct Case {
    const char* button;
    bool result;
    int closesAfter;
  };
  // Holds each answer until the fake clock is moved, so the state in between can be examined at
  // leisure.
  holdMs = 1000;
  for (const Case& c : {Case{"Save schedule", true, 1}, Case{"Save schedule", false, 0},
                        Case{"Clear schedule", true, 0}, Case{"Clear schedule", false, 0}}) {
    SCOPED_TRACE(std::string(c.button) + (c.result ? " true" : " false"));
    saveResult = clearResult = c.result;
    // The cases share one fixture, so the counters start again for each.
    saves = clears = closes = 0;
    open();
    LogCapture log;
    ASSERT_TRUE(uitest::clickButton(root(), c.button));
    ASSERT_TRUE(waitUntil("both buttons disabled", [&] {
      auto* save = findButton(root(), "Save schedule");
      auto* clear = findButton(root(), "Clear schedule");
      return save && clear && !save->is_sensitive() && !clear->is_sensitive();
    }));
    // A click on a disabled button is reported as false; the call count further down confirms that
    // it did not reach the page.
    EXPECT_FALSE(uitest::clickButton(root(), "Save schedule"));
    EXPECT_FALSE(uitest::clickButton(root(), "Clear schedule"));
    bool spinning = false;
    // Looks inside the pressed button alone, so a spinner in the other button would not count.
    for (Gtk::Widget* w : uitest::shownWidgets(*findButton(root(), c.button)))
      spinning = spinning || dynamic_cast<Gtk::Spinner*>(w) != nullptr;
    EXPECT_TRUE(spinning) << "the pressed button shows its progress";
    // Exactly the hold time: the pending answer comes due and the card can finish.
    clock.advance(1000);
    ASSERT_TRUE(waitUntil("the buttons are enabled again", [&] {
      auto* save = findButton(root(), "Save schedule");
      // The flags are awaited along with the button, so that the card's own state is settled
      // before the window goes.
      return save && save->is_sensitive() && !card()->_isSaving && !card()->_isClearing;
    }));
    EXPECT_EQ(saves + clears, 1);
    EXPECT_EQ(closes, c.closesAfter);
    // Compared as a std::string, because comparing two char pointers would compare addresses. The
    // message belongs to the save button and must be absent after a clear.
    EXPECT_EQ(log.contains("🔘 Child Save Button clicked - calling Parent logic"),
              c.button == std::string("Save schedule"));
    EXPECT_TRUE(card()->_showScheduleView);
    win.reset();
    uitest::pump();
  }
}

// The test's close callback just counts, so the view stays and the three ways can be tried one
// after another in the same window.
TEST_F(ScheduleEditorTest, BackArrowEscapeAndTheMouseBackButtonAskThePageToClose) {
  open();
  ASSERT_TRUE(uitest::clickButton(root(), "Back"));
  EXPECT_EQ(closes, 1);
  uitest::pressKey(win->win.window, GDK_KEY_Escape);
  EXPECT_EQ(closes, 2);
  GdkEvent* ev = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops the reference to the window held by the event, so the event is given one
  // of its own.
  ev->button.window = GDK_WINDOW(g_object_ref(win->win.window.get_window()->gobj()));
  // Button 8 is the back button of a mouse in GDK's numbering.
  ev->button.button = 8;
  ev->button.time = GDK_CURRENT_TIME;
  // A real press comes with its pointer device; an event made by hand has none until it is set.
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  // Delivered directly and not through the event queue, so the count can be checked without a
  // wait.
  gtk_widget_event(GTK_WIDGET(win->win.window.gobj()), ev);
  gdk_event_free(ev);
  EXPECT_EQ(closes, 3);
  EXPECT_EQ(win->nav.depth(), 1u) << "the page stays";
}

TEST_F(ScheduleEditorTest, DayNamesComeFromTheTranslationsAndChipsCountCharactersNotBytes) {
  // Replaces the English from SetUp before the card is built, so all waits below need Polish
  // labels.
  runSync(AppTranslations::load("pl"));
  open("Zapisz harmonogram");
  EXPECT_EQ(card()->_scheduleDayLabel(kWed), "Środa");
  // A key that is not found gets the label of the last day, Sunday.
  EXPECT_EQ(card()->_scheduleDayLabel("unknown"), "Niedziela");
  EXPECT_EQ(card()->_scheduleStreamLabel(std::nullopt), "Domyślny strumień");
  openDay("Środa", "Dodaj przedział czasowy", "Pon");
  // In UTF-8 "Ś" and "ą" take two bytes each. Three bytes would cut "Środa" to "Śr" and split the
  // last letter of "Pią".
  for (const char* name : {"Pon", "Wto", "Śro", "Czw", "Pią", "Sob", "Nie"})
    EXPECT_NE(findButton(root(), name), nullptr) << name;
}

// Read in Polish as a screen reader reads it, the schedule, a day dialog
// with an interval and the card's face speak no icon name, no widget id and
// none of the program's English.
TEST_F(ScheduleEditorTest, InPolishNothingIsSpokenInEnglishOrByIconName) {
  runSync(AppTranslations::load("pl"));
  // Gives the day dialog an interval from the start, so its time fields, delete button and
  // drop-down are read too.
  week->day(kMon) = DaySchedule({span("08:00-09:00")});
  open(AppTranslations::t("DeviceSchedule.saveSchedule"));
  // Lists the offending names, so an empty list is the pass and a failure prints what was spoken
  // wrongly. The whole window is searched, including an open dialog.
  EXPECT_EQ(uitest::unspokenNames(win->win.window), std::vector<std::string>{}) << "the schedule";
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("DeviceSchedule.monday")));
  ASSERT_TRUE(waitUntil("the day dialog", [&] {
    return dialogs().openCount() == 1 && findButton(root(), AppTranslations::t("DeviceSchedule.addInterval"));
  }));
  EXPECT_EQ(uitest::unspokenNames(win->win.window), std::vector<std::string>{}) << "the day dialog";
  dialogs().closeAll();
  ASSERT_TRUE(waitUntil("the dialog is gone", [&] { return dialogs().openCount() == 0; }));
  // Goes back to the card's face by its state, since the view's Back button asks the page to close
  // instead.
  card()->setState([&] { card()->_showScheduleView = false; });
  ASSERT_TRUE(waitUntil("the card's face", [&] {
    // This button belongs to the face, so finding it shows that the card has been rebuilt.
    return findButton(root(), AppTranslations::t("DeviceInfo.changeTimezone")) != nullptr;
  }));
  EXPECT_EQ(uitest::unspokenNames(win->win.window), std::vector<std::string>{}) << "the card";
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("DeviceInfo.changeTimezone")));
  ASSERT_TRUE(waitUntil("the time zone dialog", [&] { return dialogs().openCount() == 1; }));
  EXPECT_EQ(uitest::unspokenNames(win->win.window), std::vector<std::string>{}) << "the time zone dialog";
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

// The editor opens at the top of its week, whichever control opened it:
// "Set playing hours" by Enter leaves the focus on the first day's row, not
// on the row that happens to stand where the action did in the Tab order.
// In the day dialog Tab goes through an interval in reading order, and the
// stream drop-down, whose inner button GTK gives the focus, speaks there as
// the drop-down it is.
TEST_F(ScheduleEditorTest, TheEditorOpensOnItsFirstDayAndTabReadsAnIntervalInOrder) {
  // Does not use open(), which switches the view by a direct call: here the key press on the
  // card's own button has to do it.
  win = std::make_unique<uitest::PartWindow>([this] { return makeCard(); }, 1280, 900);
  ASSERT_TRUE(waitUntil("the card is mounted", [&] { return card() != nullptr; }));
  Gtk::Window& window = win->win.window;
  ASSERT_TRUE(waitUntil("the info view", [&] { return findButton(root(), "Set playing hours") != nullptr; }));
  const int builds = card()->buildCount();
  // The step holds the key, a label, the condition it must bring about and the name of the control
  // expected to have the focus afterwards.
  EXPECT_TRUE(
      uitest::pressInTurn(window, *findButton(root(), "Set playing hours"), [&] { return card()->buildCount(); },
                          {{GDK_KEY_Return, "open the editor", [&] { return card()->_showScheduleView; }, "Monday"}}));
  EXPECT_GT(card()->buildCount(), builds);

  openDay("Monday");
  addInterval();
  Gtk::Entry* start = field("Start, hour");
  ASSERT_NE(start, nullptr);
  // A known starting point, so the five Tab steps below do not depend on where the dialog first
  // put the focus.
  start->grab_focus();
  std::vector<std::string> stops;
  Gtk::Widget* next = nullptr;
  for (int i = 0; i < 5; ++i) {
    next = uitest::moveFocus(window, Gtk::DIR_TAB_FORWARD);
    // A lost focus is recorded as "nothing", so the comparison shows at which step it happened.
    stops.push_back(next ? uitest::accessibleName(*next) : "nothing");
  }
  EXPECT_EQ(stops, (std::vector<std::string>{"Start, minute", "End, hour", "End, minute", "Delete", "Stream"}));
  ASSERT_NE(next, nullptr);
  // `next` is still the fifth stop, the one named "Stream". Its role must be that of the drop-down
  // although an inner button has the focus, and its description is the current choice.
  EXPECT_EQ(uitest::accessibleRole(*next), Atk::ROLE_COMBO_BOX);
  EXPECT_EQ(next->get_accessible()->get_description(), "Default stream");
}

}  // namespace
}  // namespace sv
