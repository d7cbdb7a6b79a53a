#include <algorithm>
#include <cmath>
#include <map>

#include "platform/log.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/device_info_card.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/snack_bar_shower.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

namespace {

constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kHintGrey = 0xFF757575;
constexpr std::uint32_t kInactiveGrey = 0xFF9E9E9E;
constexpr std::uint32_t kClearRed = 0xFFE53935;
constexpr std::uint32_t kTickGrey = 0xFF7C7D7D;
constexpr std::uint32_t kChipGrey = 0xFFEEEEEE;
constexpr std::uint32_t kChipOutline = 0xFFBDBDBD;

std::string tr(const char* key) { return AppTranslations::t(key); }
std::string textOf(const char* key, const char* fallback) { return AppTranslations::maybe(key).value_or(fallback); }
std::string language() { return AppTranslations::currentLocale().value_or("en"); }

Gtk::Label* label(const std::string& text, double px, bool bold, std::uint32_t colour, bool italic = false) {
  auto* l = Gtk::manage(new Gtk::Label());
  l->set_text(text);
  Pango::AttrList attrs = ui::textAttributes(px, bold, colour);
  if (italic) {
    auto style = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
    attrs.insert(style);
  }
  l->set_attributes(attrs);
  l->set_line_wrap(true);
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return l;
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A whole number typed into a two-character field; none for anything else.
std::optional<int> typedNumber(const std::string& text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The day dialog's width follows the window's.
int dayDialogWidth(int windowWidth) {
  const double factor = windowWidth >= 1000 ? 0.5 : windowWidth >= 600 ? 0.7 : 0.9;
  return static_cast<int>(std::lround(windowWidth * factor));
}

// GTK hands the keyboard to a drop-down's inner button, which a screen
// reader meets on its own: it speaks the field's name, its role and the
// choice it holds, as the drop-down itself would.
void speakAsDropDown(Gtk::ComboBoxText& combo, const std::string& name) {
  struct Speech {
    const std::string* name;
    std::string value;
  } speech{&name, combo.get_active_text().raw()};
  struct Walk {
    static void visit(GtkWidget* w, gpointer data) {
      if (GTK_IS_TOGGLE_BUTTON(w)) {
        const auto* s = static_cast<const Speech*>(data);
        AtkObject* acc = gtk_widget_get_accessible(w);
        atk_object_set_name(acc, s->name->c_str());
        atk_object_set_role(acc, ATK_ROLE_COMBO_BOX);
        atk_object_set_description(acc, s->value.c_str());
      } else if (GTK_IS_CONTAINER(w)) {
        gtk_container_forall(GTK_CONTAINER(w), visit, data);
      }
    }
  };
  gtk_container_forall(GTK_CONTAINER(combo.gobj()), Walk::visit, &speech);
}

// The 24-hour bar under a day row.
class DayTimeline : public Gtk::DrawingArea {
 public:
  explicit DayTimeline(std::vector<std::pair<double, double>> segments) : segments_(std::move(segments)) {
    set_size_request(-1, 6);
    set_hexpand(true);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double width = get_allocated_width(), height = 6;
    const double bar = width * 0.9, left = (width - bar) / 2;
    auto fill = [&](std::uint32_t argb) {
      cr->set_source_rgb(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0);
      cr->fill();
    };
    cr->rectangle(left - 3, 0, 1, height);
    cr->rectangle(left + bar + 2, 0, 1, height);
    fill(kTickGrey);
    rounded(cr, left, bar, height, true, true);
    fill(ui::kWhiteColor);
    for (auto [s, e] : segments_) {
      rounded(cr, left + s * bar, (e - s) * bar, height, s == 0, e == 1);
      fill(ui::kGreenColor);
    }
    return true;
  }

 private:
  // A rectangle whose chosen ends are curved (5 px, no more than the bar's
  // half height allows).
  static void rounded(const Cairo::RefPtr<Cairo::Context>& cr, double x, double w, double h, bool leftRound,
                      bool rightRound) {
    const double r = std::min({5.0, h / 2, w / 2});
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

struct DeviceInfoCardState::DayDialog {
  struct Card {
    std::shared_ptr<TimeInterval> interval;
    Gtk::Box* widget = nullptr;      // made once, kept while its interval is listed
    Gtk::Box* streamSlot = nullptr;  // holds the stream selector
    std::optional<std::string> streamShown;  // the stream key the selector was made for
    bool streamBuilt = false;
  };

  std::string day;
  std::vector<std::string> selected;  // in the order the days were picked
  std::vector<Card> cards;            // the working intervals, in list order
  std::shared_ptr<const WeekSchedule> week;
  std::shared_ptr<ui::DialogHandle> handle;
  Gtk::Box* chips = nullptr;
  Gtk::Widget* noIntervals = nullptr;
  Gtk::Box* intervals = nullptr;
  bool refreshQueued = false;

  bool isSelected(const std::string& key) const {
    return std::find(selected.begin(), selected.end(), key) != selected.end();
  }
  std::vector<TimeInterval> working() const {
    std::vector<TimeInterval> out;
    for (const Card& c : cards) out.push_back(c.interval->copy());
    return out;
  }
};

// ---------------------------------------------------------------------------
// Schedule view

Gtk::Widget* DeviceInfoCardState::_buildScheduleView() {
  const WeekSchedule& week = *widget().playbackSchedule;
  auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  view->set_margin_top(12);
  view->set_margin_bottom(12);
  view->set_margin_start(12);
  view->set_margin_end(12);

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* back = Gtk::manage(new Gtk::Button());
  back->set_image(*ui::themeIcon("go-previous-symbolic", 20, kBlack));
  back->set_relief(Gtk::RELIEF_NONE);
  ui::nameControl(*back, tr("DeviceInfo.back"));
  back->signal_clicked().connect([this] { _exitScheduleView(); });
  header->pack_start(*back, Gtk::PACK_SHRINK);
  auto* title = label(tr("DeviceSchedule.scheduleTitle"), 18, true, kBlack);
  title->set_justify(Gtk::JUSTIFY_CENTER);
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  // Keeps the title centred over the card rather than beside the arrow.
  auto* balance = Gtk::manage(new Gtk::Box());
  balance->set_size_request(36, -1);
  header->pack_end(*balance, Gtk::PACK_SHRINK);
  view->pack_start(*header, Gtk::PACK_SHRINK);

  auto* qualityHint = label(tr("DeviceSchedule.globalQualityHint"), 13, false, kHintGrey);
  qualityHint->set_xalign(0);
  view->pack_start(*qualityHint, Gtk::PACK_SHRINK);

  const bool busy = _isSaving || _isClearing;
  auto actionButton = [busy](const std::string& text, const char* icon, std::uint32_t colour, bool running) {
    auto* b = Gtk::manage(new Gtk::Button());
    ui::setWidgetCss(*b, "background-image: none; background-color: " + ui::cssColor(colour) +
                             "; color: #FFFFFF; border: none; border-radius: 8px; padding: 8px 12px;");
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    content->set_halign(Gtk::ALIGN_CENTER);
    if (running) {
      auto* spinner = Gtk::manage(new Gtk::Spinner());
      spinner->set_size_request(18, 18);
      ui::setWidgetColors(*spinner, std::nullopt, ui::kWhiteColor);
      spinner->start();
      content->pack_start(*spinner, Gtk::PACK_SHRINK);
    } else {
      content->pack_start(*ui::themeIcon(icon, 18, ui::kWhiteColor), Gtk::PACK_SHRINK);
      auto* caption = label(text, 14, true, ui::kWhiteColor);
      caption->set_line_wrap(false);
      content->pack_start(*caption, Gtk::PACK_SHRINK);
    }
    b->add(*content);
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
  auto* save = actionButton(tr("DeviceSchedule.saveSchedule"), "document-save-symbolic", ui::kGreenColor, _isSaving);
  save->signal_clicked().connect([this] { spawn(_saveFromScheduleView(), "schedule: save"); });
  auto* clear = actionButton(tr("DeviceSchedule.clearSchedule"), "user-trash-symbolic", kClearRed, _isClearing);
  clear->signal_clicked().connect([this] { spawn(_clearFromScheduleView(), "schedule: clear"); });
  for (Gtk::Button* b : {save, clear}) {
    buttons->add(*b);
    // The button takes the focus, not the cell around it.
    if (auto* cell = dynamic_cast<Gtk::FlowBoxChild*>(b->get_parent())) cell->set_can_focus(false);
  }
  view->pack_start(*buttons, Gtk::PACK_SHRINK);

  auto* dayHint = label(tr("DeviceSchedule.clickDayHint"), 12, false, kHintGrey);
  dayHint->set_xalign(0);
  view->pack_start(*dayHint, Gtk::PACK_SHRINK);

  for (const auto& [dayKey, stored] : week.days) {
    const std::vector<TimeInterval> shown = week.intervalsForDay(dayKey);
    const bool active = !shown.empty();
    const std::string dayName = _scheduleDayLabel(dayKey);

    auto* row = Gtk::manage(new Gtk::Button());
    row->set_relief(Gtk::RELIEF_NONE);
    ui::setWidgetCss(*row, std::string("background-image: none; border-radius: 8px; padding: 8px 12px; ") +
                               (active ? "background-color: #FFFFFF; border: 2px solid " + ui::cssColor(ui::kGreenColor)
                                       : "background-color: #F5F5F5; border: 1px solid #E0E0E0") +
                               ";");
    // Its hours and streams, as the row shows them; the same day keeps the
    // focus when the view is made again.
    std::string hours;
    for (const TimeInterval& i : shown)
      hours += (hours.empty() ? "" : "; ") + i.toString() + ", " + _scheduleStreamLabel(i.stream);
    if (!active) hours = stored.timeRangeString();
    if (auto acc = row->get_accessible()) {
      acc->set_name(dayName);
      acc->set_description(hours);
    }
    ui::setFocusKey(*row, "schedule-day-" + dayKey);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* name = label(dayName, 14, active, active ? ui::kGreenColor : kBlack);
    name->set_xalign(0);
    name->set_size_request(100, -1);
    line->pack_start(*name, Gtk::PACK_SHRINK);
    Gtk::Label* middle = nullptr;
    if (active) {
      std::string text;
      for (const TimeInterval& i : shown) {
        if (!text.empty()) text += "\n";
        text += i.toString() + " · " + _scheduleStreamLabel(i.stream);
      }
      middle = label(text, 12, false, kBlack);
    } else {
      middle = label(stored.timeRangeString(), 12, false, kInactiveGrey, true);
    }
    middle->set_xalign(0);
    line->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    line->pack_end(*(active ? ui::themeIcon("document-edit-symbolic", 20, ui::kGreenColor)
                            : ui::themeIcon("list-add-symbolic", 20, kHintGrey)),
                   Gtk::PACK_SHRINK);
    column->pack_start(*line, Gtk::PACK_SHRINK);
    column->pack_start(*_buildDayTimeline(shown), Gtk::PACK_SHRINK);
    row->add(*column);
    row->signal_clicked().connect([this, key = dayKey] { _showSchedulePopup(key); });
    view->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return view;
}

void DeviceInfoCardState::_exitScheduleView() {
  if (widget().onClose) widget().onClose();
}

std::vector<std::pair<double, double>> DeviceInfoCardState::_timelineSegments(
    const std::vector<TimeInterval>& intervals) {
  std::vector<std::pair<double, double>> out;
  for (const TimeInterval& i : intervals) {
    const double s = i.startMinutes() / 1440.0;
    double e = i.endMinutes() / 1440.0;
    if (e < s) e = 1;
    out.emplace_back(s, e);
  }
  return out;
}

Gtk::Widget* DeviceInfoCardState::_buildDayTimeline(const std::vector<TimeInterval>& intervals) {
  return Gtk::manage(new DayTimeline(_timelineSegments(intervals)));
}

Task<void> DeviceInfoCardState::_saveFromScheduleView() {
  devLog("🔘 Child Save Button clicked - calling Parent logic");
  setState([this] { _isSaving = true; });
  DeviceInfoCard::ScheduleAction save = widget().onSaveSchedule;
  bool saved = false;
  std::exception_ptr failure;
  try {
    Task<bool> pending = save();
    saved = co_await pending;
  } catch (...) {
    failure = std::current_exception();
  }
  if (mounted() && saved && !failure) _exitScheduleView();
  if (mounted()) setState([this] { _isSaving = false; });
  if (failure) std::rethrow_exception(failure);
}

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
// Labels and matching days

std::string DeviceInfoCardState::_scheduleDayLabel(const std::string& dayKey) const {
  static const std::map<std::string, const char*> keys = {
      {"mon", "DeviceSchedule.monday"},   {"tue", "DeviceSchedule.tuesday"}, {"wed", "DeviceSchedule.wednesday"},
      {"thu", "DeviceSchedule.thursday"}, {"fri", "DeviceSchedule.friday"},  {"sat", "DeviceSchedule.saturday"},
  };
  for (const ScheduleDay& d : scheduleDays) {
    if (dayKey != d.key) continue;
    auto it = keys.find(d.wireKey);
    if (it != keys.end()) return tr(it->second);
  }
  return tr("DeviceSchedule.sunday");
}

std::string DeviceInfoCardState::_scheduleStreamLabel(const std::optional<ScheduledStream>& stream) const {
  if (!stream) return tr("DeviceSchedule.defaultStream");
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

bool DeviceInfoCardState::_hasMatchingSchedule(const DaySchedule& a, const DaySchedule& b) {
  if (a.enabled != b.enabled || a.intervals.size() != b.intervals.size()) return false;
  for (std::size_t i = 0; i < a.intervals.size(); ++i) {
    const TimeInterval &x = a.intervals[i], &y = b.intervals[i];
    if (x.startHour != y.startHour || x.startMinute != y.startMinute || x.endHour != y.endHour ||
        x.endMinute != y.endMinute || x.stream != y.stream)
      return false;
  }
  return true;
}

std::vector<std::string> DeviceInfoCardState::_getDaysWithMatchingSchedule(const std::string& dayKey) const {
  const WeekSchedule& week = *widget().playbackSchedule;
  if (!week.days.contains(dayKey)) return {dayKey};
  const DaySchedule& day = week.day(dayKey);
  std::vector<std::string> out;
  for (const auto& [key, other] : week.days)
    if (_hasMatchingSchedule(day, other)) out.push_back(key);
  if (out.empty()) out.push_back(dayKey);
  return out;
}

void DeviceInfoCardState::_applyScheduleToSelectedDays(const std::vector<std::string>& days,
                                                        const std::vector<TimeInterval>& intervals) {
  std::string set;
  for (const std::string& d : days) set += (set.empty() ? "" : ", ") + d;
  devLog("🔥 applying to days: {" + set + "}, intervals count: " + std::to_string(intervals.size()));
  setState([&] {
    WeekSchedule& week = *widget().playbackSchedule;
    for (const std::string& d : days) {
      if (!week.days.contains(d)) continue;
      DaySchedule& day = week.day(d);
      day.intervals.clear();
      for (const TimeInterval& i : intervals) day.intervals.push_back(i.copy());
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
  auto dialog = std::make_shared<DayDialog>();
  dialog->day = dayKey;
  dialog->week = widget().playbackSchedule;
  dialog->selected = _getDaysWithMatchingSchedule(dayKey);
  if (widget().playbackSchedule->days.contains(dayKey))
    for (const TimeInterval& i : widget().playbackSchedule->day(dayKey).intervals)
      dialog->cards.push_back({std::make_shared<TimeInterval>(i.copy())});

  const int windowHeight = window() ? window()->get_allocated_height() : 0;
  ui::DialogSpec spec;
  spec.barrierDismissible = true;
  spec.accessibleName = textOf("DeviceSchedule.setSchedule", "Set schedule");
  spec.content = [this, dialog, alive = aliveToken(), windowHeight](const std::shared_ptr<ui::DialogHandle>& handle) {
    dialog->handle = handle;
    auto* card = Gtk::manage(new DialogCard(ui::kGreenColor, dayDialogWidth));
    addDialogCss(*card, "box { border-radius: 20px; }");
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
    if (windowHeight > 0) scroller->set_max_content_height(std::max(200, windowHeight - 120));
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->set_margin_top(20);
    column->set_margin_bottom(20);
    column->set_margin_start(20);
    column->set_margin_end(20);

    auto* title = label(textOf("DeviceSchedule.setSchedule", "Set schedule"), 18, true, kBlack);
    title->set_justify(Gtk::JUSTIFY_CENTER);
    title->set_margin_end(32);  // the close cross
    title->set_margin_start(32);
    column->pack_start(*title, Gtk::PACK_SHRINK);

    auto* applyRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* applyLabel = label(textOf("DeviceSchedule.applyToDays", "Apply to days:"), 14, true, kBlack);
    applyLabel->set_xalign(0);
    applyRow->pack_start(*applyLabel, Gtk::PACK_EXPAND_WIDGET);
    auto* onlyThis = Gtk::manage(new Gtk::Button(textOf("DeviceSchedule.resetDaySelection", "Only this day")));
    onlyThis->set_relief(Gtk::RELIEF_NONE);
    ui::setWidgetColors(*onlyThis, std::nullopt, ui::kBrandColor);
    std::weak_ptr<DayDialog> weakDialog = dialog;
    auto refresh = [this, weakDialog, alive] {
      auto d = weakDialog.lock();
      if (d && isAlive(alive)) _refreshDayDialog(d);
    };
    onlyThis->signal_clicked().connect([weakDialog, refresh] {
      if (auto d = weakDialog.lock()) {
        d->selected = {d->day};
        refresh();
      }
    });
    applyRow->pack_end(*onlyThis, Gtk::PACK_SHRINK);
    column->pack_start(*applyRow, Gtk::PACK_SHRINK);

    dialog->chips = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    column->pack_start(*dialog->chips, Gtk::PACK_SHRINK);

    auto* intervalsTitle = label(textOf("DeviceSchedule.timeIntervals", "Time intervals:"), 14, true, kBlack);
    intervalsTitle->set_xalign(0);
    column->pack_start(*intervalsTitle, Gtk::PACK_SHRINK);
    auto* outsideHint = label(tr("DeviceSchedule.outsideIntervalsHint"), 12, false, kHintGrey);
    outsideHint->set_xalign(0);
    column->pack_start(*outsideHint, Gtk::PACK_SHRINK);

    auto* empty = Gtk::manage(new Gtk::EventBox());
    ui::setWidgetCss(*empty, "background-color: #F5F5F5; border-radius: 8px;");
    auto* emptyText = label(textOf("DeviceSchedule.noIntervals", "No intervals set"), 13, false, kInactiveGrey, true);
    emptyText->set_margin_top(16);
    emptyText->set_margin_bottom(16);
    empty->add(*emptyText);
    empty->set_no_show_all(true);
    emptyText->show();
    dialog->noIntervals = empty;
    column->pack_start(*empty, Gtk::PACK_SHRINK);

    dialog->intervals = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    column->pack_start(*dialog->intervals, Gtk::PACK_SHRINK);

    auto* add = Gtk::manage(new DialogButton("list-add-symbolic", textOf("DeviceSchedule.addInterval", "Add time interval"),
                                             ui::kBrandColor, ui::kWhiteColor));
    add->signal_clicked().connect([weakDialog, refresh] {
      if (auto d = weakDialog.lock()) {
        d->cards.push_back({std::make_shared<TimeInterval>(TimeInterval{9, 0, 17, 0, std::nullopt})});
        refresh();
      }
    });
    column->pack_start(*add, Gtk::PACK_SHRINK);

    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    buttons->set_homogeneous(true);
    auto* cancel = Gtk::manage(new Gtk::Button(textOf("General.cancel", "Cancel")));
    ui::setWidgetCss(*cancel, "background-image: none; background-color: #FFFFFF; color: #757575; "
                              "border: 1px solid #9E9E9E; border-radius: 8px; padding: 8px 12px;");
    cancel->signal_clicked().connect([weak] {
      if (auto h = weak.lock()) h->close();
    });
    auto* save = Gtk::manage(new Gtk::Button(textOf("General.save", "Save")));
    ui::setWidgetCss(*save, "background-image: none; background-color: " + ui::cssColor(ui::kGreenColor) +
                                "; color: #FFFFFF; border: none; border-radius: 8px; padding: 8px 12px;");
    save->signal_clicked().connect([this, weakDialog, alive] {
      auto d = weakDialog.lock();
      if (d && isAlive(alive)) _saveDayDialog(d);
    });
    buttons->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
    buttons->pack_start(*save, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*buttons, Gtk::PACK_SHRINK);

    scroller->add(*column);
    card->body().pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    // The dialog's widgets hold the dialog's state, so it lives exactly as long as they do.
    card->set_data("sv-day-dialog", new std::shared_ptr<DayDialog>(dialog),
                   [](void* held) { delete static_cast<std::shared_ptr<DayDialog>*>(held); });
    _refreshDayDialog(dialog, true);
    return card;
  };
  host->open(std::move(spec));
}

// Brings the dialog's widgets in line with its working state. Widgets are
// only taken out here, on idle, never inside the handler of one of them.
void DeviceInfoCardState::_refreshDayDialog(const std::shared_ptr<DayDialog>& dialog, bool now) {
  if (!now) {
    if (dialog->refreshQueued) return;
    dialog->refreshQueued = true;
    std::weak_ptr<DayDialog> weak = dialog;
    // Before redraws, as the card's own rebuilds are.
    Glib::signal_idle().connect_once(
        [this, weak, alive = aliveToken()] {
          auto d = weak.lock();
          if (d && isAlive(alive)) _refreshDayDialog(d, true);
        },
        Glib::PRIORITY_HIGH_IDLE);
    return;
  }
  dialog->refreshQueued = false;
  if (!dialog->handle || !dialog->handle->isOpen()) return;
  std::weak_ptr<DayDialog> weak = dialog;
  AliveToken alive = aliveToken();
  auto refresh = [this, weak, alive] {
    auto d = weak.lock();
    if (d && isAlive(alive)) _refreshDayDialog(d);
  };

  // Day chips.
  for (Gtk::Widget* child : dialog->chips->get_children()) dialog->chips->remove(*child);
  for (const auto& [key, day] : dialog->week->days) {
    const bool selected = dialog->isSelected(key);
    const Glib::ustring name = _scheduleDayLabel(key);
    auto* chip = Gtk::manage(new Gtk::ToggleButton(name.substr(0, 3)));
    chip->set_active(selected);
    if (selected) {
      chip->set_image(*ui::themeIcon("object-select-symbolic", 14, ui::kWhiteColor));
      chip->set_always_show_image(true);
    }
    ui::setWidgetCss(*chip, "background-image: none; border-radius: 16px; padding: 4px 10px; " +
                                (selected ? "background-color: " + ui::cssColor(ui::kGreenColor) +
                                                "; color: #FFFFFF; font-weight: bold; border: 1px solid " +
                                                ui::cssColor(ui::kGreenColor) + ";"
                                          : "background-color: " + ui::cssColor(kChipGrey) +
                                                "; color: #000000; border: 1px solid " + ui::cssColor(kChipOutline) +
                                                ";"));
    chip->signal_toggled().connect([chip, weak, refresh, key] {
      auto d = weak.lock();
      if (!d) return;
      auto it = std::find(d->selected.begin(), d->selected.end(), key);
      if (it == d->selected.end()) {
        d->selected.push_back(key);
      } else if (d->selected.size() > 1) {
        d->selected.erase(it);
      } else if (!chip->get_active()) {
        // The last selected day stays selected.
        chip->set_active(true);
        return;
      }
      refresh();
    });
    dialog->chips->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  dialog->chips->show_all();

  dialog->noIntervals->set_visible(dialog->cards.empty());

  // Interval cards, kept by their interval.
  std::vector<Gtk::Widget*> listed;
  for (const auto& c : dialog->cards)
    if (c.widget) listed.push_back(c.widget);
  for (Gtk::Widget* child : dialog->intervals->get_children())
    if (std::find(listed.begin(), listed.end(), child) == listed.end()) dialog->intervals->remove(*child);
  int position = 0;
  for (auto& c : dialog->cards) {
    if (!c.widget) {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
      ui::setWidgetCss(*box, "border: 1px solid #E0E0E0; border-radius: 12px; padding: 10px;");
      auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      std::shared_ptr<TimeInterval> interval = c.interval;
      top->pack_start(
          *_buildTimeSelector(
              refresh, tr("DeviceSchedule.startTime"),
              [interval] { return std::pair{interval->startHour, interval->startMinute}; },
              [interval](int h, int m) {
                interval->startHour = h;
                interval->startMinute = m;
              }),
          Gtk::PACK_SHRINK);
      top->pack_start(*ui::themeIcon("go-next-symbolic", 18, kHintGrey), Gtk::PACK_SHRINK);
      top->pack_start(
          *_buildTimeSelector(
              refresh, tr("DeviceSchedule.endTime"),
              [interval] { return std::pair{interval->endHour, interval->endMinute}; },
              [interval](int h, int m) {
                interval->endHour = h;
                interval->endMinute = m;
              },
              true),
          Gtk::PACK_SHRINK);
      auto* remove = Gtk::manage(new Gtk::Button());
      remove->set_image(*ui::themeIcon(kIconClose, 14, ui::kRedColor));
      remove->set_relief(Gtk::RELIEF_NONE);
      remove->set_valign(Gtk::ALIGN_START);
      ui::nameControl(*remove, tr("General.delete"));
      remove->signal_clicked().connect([weak, interval, refresh] {
        auto d = weak.lock();
        if (!d) return;
        std::erase_if(d->cards, [&](const DayDialog::Card& k) { return k.interval == interval; });
        refresh();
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
      dialog->intervals->pack_start(*box, Gtk::PACK_SHRINK);
    }
    // The selector is made anew whenever the interval's stream changed.
    std::optional<std::string> streamKey;
    if (c.interval->stream) streamKey = c.interval->stream->key();
    if (!c.streamBuilt || streamKey != c.streamShown) {
      for (Gtk::Widget* child : c.streamSlot->get_children()) c.streamSlot->remove(*child);
      c.streamSlot->pack_start(*_buildScheduledStreamSelector(c.interval, refresh), Gtk::PACK_SHRINK);
      c.streamShown = streamKey;
      c.streamBuilt = true;
    }
    dialog->intervals->reorder_child(*c.widget, position++);
    c.widget->show_all();
  }
}

void DeviceInfoCardState::_saveDayDialog(const std::shared_ptr<DayDialog>& dialog) {
  const std::vector<TimeInterval> working = dialog->working();
  // The whole week is checked with the dialog's days in place: another day's
  // interval can collide with these too.
  WeekSchedule trial = *widget().playbackSchedule;
  for (const std::string& d : dialog->selected) {
    if (!trial.days.contains(d)) continue;
    trial.day(d).intervals = working;
    trial.day(d).enabled = !working.empty();
  }
  if (trial.hasInvalidIntervals()) {
    showPageBar(context(), tr("DeviceSchedule.invalidRange"), ui::kRedColor);
    return;
  }
  if (trial.hasOverlaps()) {
    showPageBar(context(), tr("DeviceSchedule.overlappingIntervals"), ui::kRedColor);
    return;
  }
  const std::vector<std::string> days = dialog->selected;
  if (dialog->handle) dialog->handle->close();
  _applyScheduleToSelectedDays(days, working);
}

Gtk::Widget* DeviceInfoCardState::_buildTimeSelector(std::function<void()> rebuild, const std::string& labelText,
                                                     std::function<std::pair<int, int>()> current,
                                                     TimeChange onChanged, bool allowDayEnd) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* caption = label(labelText, 10, false, kHintGrey);
  caption->set_xalign(0);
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
    // Two digits in the large type need more than the theme's padding leaves.
    ui::setWidgetCss(*entry, "min-width: 40px; padding-left: 4px; padding-right: 4px;");
    entry->set_text(twoDigits(value));
    Pango::AttrList attrs = ui::textAttributes(16, true, ui::kGreenColor);
    entry->set_attributes(attrs);
    if (auto acc = entry->get_accessible()) acc->set_name(name);
    return entry;
  };
  auto* hourField = field(hour, labelText + ", " + tr("Accessibility.hour"));
  auto* minuteField = field(minute, labelText + ", " + tr("Accessibility.minutes"));
  // A text outside the range stays as typed; the interval keeps its last
  // accepted time.
  hourField->signal_changed().connect([hourField, current, onChanged, rebuild, allowDayEnd] {
    auto value = typedNumber(hourField->get_text());
    if (!value || *value > (allowDayEnd ? 24 : 23)) return;
    const int minute = *value == 24 ? 0 : current().second;
    onChanged(*value, minute);
    rebuild();
  });
  minuteField->signal_changed().connect([minuteField, current, onChanged, rebuild] {
    auto value = typedNumber(minuteField->get_text());
    if (!value || *value > 59) return;
    const int hour = current().first;
    onChanged(hour, hour == 24 ? 0 : *value);
    rebuild();
  });
  fields->pack_start(*hourField, Gtk::PACK_SHRINK);
  fields->pack_start(*label(":", 16, true, ui::kGreenColor), Gtk::PACK_SHRINK);
  fields->pack_start(*minuteField, Gtk::PACK_SHRINK);
  box->pack_start(*fields, Gtk::PACK_SHRINK);
  return box;
}

Gtk::Widget* DeviceInfoCardState::_buildScheduledStreamSelector(std::shared_ptr<TimeInterval> interval,
                                                                std::function<void()> rebuild) {
  auto lookup = std::make_shared<std::map<std::string, StreamInfo>>();
  std::vector<std::string> order;
  if (widget().streams)
    for (const auto& [group, streams] : *widget().streams)
      for (const StreamInfo& info : streams) {
        const std::string key = info.group + "/" + info.stream;
        if (lookup->emplace(key, info).second) order.push_back(key);
      }

  const std::string streamName = tr("DeviceSchedule.stream");
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* caption = label(streamName, 10, false, kHintGrey);
  caption->set_xalign(0);
  box->pack_start(*caption, Gtk::PACK_SHRINK);

  auto* combo = Gtk::manage(new Gtk::ComboBoxText());
  combo->append("", tr("DeviceSchedule.defaultStream"));
  if (interval->stream && !lookup->contains(interval->stream->key()))
    combo->append(interval->stream->key(), _scheduleStreamLabel(interval->stream));
  const std::string lang = language();
  for (const std::string& key : order) {
    const StreamInfo& info = lookup->at(key);
    combo->append(key, info.displayGroupName(lang) + " / " + info.displayName(lang));
  }
  for (Gtk::CellRenderer* cell : combo->get_cells())
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) text->property_ellipsize() = Pango::ELLIPSIZE_END;
  combo->set_hexpand(true);
  combo->set_size_request(60, -1);
  combo->set_active_id(interval->stream ? interval->stream->key() : "");
  if (auto acc = combo->get_accessible()) acc->set_name(streamName);
  speakAsDropDown(*combo, streamName);
  combo->signal_changed().connect([combo, interval, lookup, rebuild, streamName] {
    speakAsDropDown(*combo, streamName);
    const std::string id = combo->get_active_id();
    if (id.empty()) {
      interval->stream.reset();
    } else if (auto it = lookup->find(id); it != lookup->end()) {
      interval->stream = ScheduledStream(it->second.stream, it->second.group);
    } else {
      return;
    }
    rebuild();
  });
  box->pack_start(*combo, Gtk::PACK_SHRINK);
  return box;
}

}  // namespace sv
