// The time-zone dialog of the device information card: the user picks an
// IANA zone from the cached list (or a short built-in one) and Save hands
// it to the page, which sends it.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "platform/log.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "services/storage.hpp"
#include "services/timezones.hpp"
#include "translations/translation.hpp"
#include "utils/ordered_json.hpp"
#include "widgets/device_info_card.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/edit_dialog.hpp"

namespace sv {
namespace {

// Both sides of the content area request 400 pixels, and the card's width adds the padding on each
// side: 400 + 2 * 20 = 440.
constexpr int kContentSide = 400;
constexpr int kCardPadding = 20;

const std::vector<std::string>& builtInZones() {
  // Built on the first call and shared after that; showTimezoneDialog takes its own copy, so
  // replacing its list leaves this one intact.
  static const std::vector<std::string> zones = {"UTC",          "Europe/London",    "Europe/Warsaw", "Europe/Berlin",
                                                 "Europe/Paris", "America/New_York", "Asia/Tokyo"};
  return zones;
}

// The stored list as it was written: a JSON list of texts, in its order.
// A list cached before its names were checked may hold texts that are no
// zone names; those are left out, since a row's name is what Save sends.
std::vector<std::string> parseZoneList(const std::string& stored) {
  const nlohmann::json list = parseJson(stored);
  // Either throw in this function ends in the catch of showTimezoneDialog, which logs it and stays
  // with the built-in zones.
  if (!list.is_array()) throw std::runtime_error("the cached value is not a list");
  std::vector<std::string> zones;
  zones.reserve(list.size());
  std::size_t dropped = 0;
  for (const auto& zone : list) {
    // A non-text element rejects the whole list: ["UTC", 5] yields no zones at all, while a text
    // that fails the name check costs only itself.
    if (!zone.is_string()) throw std::runtime_error("an element of the list is not a text");
    if (looksLikeIanaZoneName(zone.get_ref<const std::string&>()))
      zones.push_back(zone.get<std::string>());
    else
      ++dropped;
  }
  if (dropped) devLog("Left out " + std::to_string(dropped) + " cached timezones that are not zone names");
  return zones;
}

// Holds a pending choice until Save. A click on a row goes through _choose, which changes chosen_
// and redraws the ticks and the line on top; only Save passes chosen_ on, so closing by Cancel
// drops it.
class TimezoneDialog : public DialogCard {
 public:
  TimezoneDialog(std::vector<std::string> zones, std::string chosen, DeviceInfoCard::TimezoneChange onSave,
                 const std::shared_ptr<ui::DialogHandle>& handle)
      : DialogCard(ui::Tone::success, [](int) { return kContentSide + 2 * kCardPadding; }),
        zones_(std::move(zones)),
        chosen_(std::move(chosen)) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->property_margin() = kCardPadding;

    auto* title = ui::makeLabel(AppTranslations::tOr("DeviceInfo.changeTimezone", "Select Timezone"),
                                "sv-device-zone-title", {.xalign = 0});
    column->pack_start(*title, Gtk::PACK_SHRINK);

    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    content->set_size_request(kContentSide, kContentSide);
    current_.set_xalign(0);
    current_.set_line_wrap(true);
    current_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    current_.get_style_context()->add_class("sv-device-zone-current");
    content->pack_start(current_, Gtk::PACK_SHRINK);

    search_.set_placeholder_text("Search...");
    search_.set_icon_from_icon_name("system-search-symbolic", Gtk::ENTRY_ICON_PRIMARY);
    search_.get_style_context()->add_class(ui::kClassInput);
    // The hint stays as it is; the name says what is searched.
    if (auto acc = search_.get_accessible()) acc->set_name(AppTranslations::t("Accessibility.searchTimezone"));
    ui::quietEntryIcons(search_);
    search_.signal_changed().connect([this] { _filter(); });
    content->pack_start(search_, Gtk::PACK_SHRINK);

    // One row per zone, made once: a search only shows and hides rows.
    auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    rows_.reserve(zones_.size());
    for (std::size_t i = 0; i < zones_.size(); ++i) {
      Row row;
      // Lowered once here, since _filter compares it with the lowered search text on every
      // keystroke.
      row.lower = Glib::ustring(zones_[i]).lowercase();
      row.button = Gtk::manage(new Gtk::Button());
      row.button->set_relief(Gtk::RELIEF_NONE);
      auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      row.name = ui::makeLabel(zones_[i], "sv-device-zone-name", {.xalign = 0});
      row.name->set_ellipsize(Pango::ELLIPSIZE_END);
      line->pack_start(*row.name, Gtk::PACK_EXPAND_WIDGET);
      row.check = ui::themeIcon(kIconCheck, 18, "sv-device-zone-tick");
      // Keeps a show_all on the dialog from revealing the tick of every row; _mark alone decides
      // which one is visible.
      row.check->set_no_show_all(true);
      line->pack_start(*row.check, Gtk::PACK_SHRINK);
      row.button->add(*line);
      if (auto acc = row.button->get_accessible()) acc->set_name(zones_[i]);
      // The index stays valid because zones_ is not changed after construction.
      row.button->signal_clicked().connect([this, i] { _choose(zones_[i]); });
      list->pack_start(*row.button, Gtk::PACK_SHRINK);
      rows_.push_back(row);
    }
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    // No sideways scrolling: names too long for the row are ellipsized instead, and only the
    // height scrolls.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*list);
    content->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);

    auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    actions->set_halign(Gtk::ALIGN_END);
    // The buttons hold the handle weakly, so their handlers don't keep it alive; once it is gone,
    // a click on Cancel or Save does nothing.
    std::weak_ptr<ui::DialogHandle> weak = handle;
    auto* cancel = Gtk::manage(
        new DialogButton(kIconClose, AppTranslations::tOr("General.cancel", "Cancel"), ui::Tone::secondary));
    cancel->signal_clicked().connect([weak] {
      if (auto h = weak.lock()) h->close();
    });
    auto* save =
        Gtk::manage(new DialogButton(kIconCheck, AppTranslations::tOr("General.save", "Save"), ui::Tone::success));
    save->signal_clicked().connect([this, weak, onSave = std::move(onSave)] {
      // The dialog goes first; the page's request is not waited for.
      const std::string zone = chosen_;
      // The inner callback carries copies of the zone and onSave and no `this`, so it doesn't
      // depend on the dialog still existing when it runs.
      if (auto h = weak.lock())
        h->closeThen([onSave, zone] {
          if (onSave) onSave(zone);
        })();
    });
    actions->pack_start(*cancel, Gtk::PACK_SHRINK);
    actions->pack_start(*save, Gtk::PACK_SHRINK);
    column->pack_start(*actions, Gtk::PACK_SHRINK);
    body().pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

    // Needs rows_ complete, as _mark looks rows up by index. A starting zone that is not in the
    // list ticks no row, yet it is still shown on top and is what Save sends if nothing else is
    // picked.
    for (std::size_t i = 0; i < rows_.size(); ++i) _mark(i);
    _showChosen();
  }

 private:
  // The widgets belong to their GTK containers; a Row only points at them, so copying it into
  // rows_ is harmless.
  struct Row {
    Gtk::Button* button = nullptr;
    Gtk::Label* name = nullptr;
    Gtk::Image* check = nullptr;
    Glib::ustring lower;
  };

  void _choose(const std::string& zone) {
    chosen_ = zone;
    // Every row is marked again, which also clears the tick of the previous choice.
    for (std::size_t i = 0; i < rows_.size(); ++i) _mark(i);
    _showChosen();
  }

  void _mark(std::size_t i) {
    const bool chosen = zones_[i] == chosen_;
    Row& row = rows_[i];
    ui::switchClass(*row.name, chosen, "sv-device-zone-name-chosen");
    row.check->set_visible(chosen);
    // The empty description takes "selected" away from a row that has lost the choice.
    if (auto acc = row.button->get_accessible())
      acc->set_description(chosen ? AppTranslations::t("Accessibility.selected") : "");
  }

  void _showChosen() { current_.set_text(AppTranslations::t(DeviceInfoText::currentTimezone(chosen_))); }

  // Matches anywhere in the name, ignoring case: "york" finds America/New_York, but "new york"
  // doesn't, because of the underscore. Hiding the chosen row leaves chosen_ as it is.
  void _filter() {
    const Glib::ustring needle = search_.get_text().lowercase();
    for (Row& row : rows_) row.button->set_visible(needle.empty() || row.lower.find(needle) != Glib::ustring::npos);
  }

  // Parallel to rows_: zones_[i] is the name behind rows_[i], so both must keep the same order and
  // length.
  std::vector<std::string> zones_;
  std::string chosen_;
  std::vector<Row> rows_;
  Gtk::Label current_;
  Gtk::Entry search_;
};

}  // namespace

Task<void> DeviceInfoCardState::showTimezoneDialog(ui::PageContext context) {
  if (!mounted()) co_return;
  const AliveToken alive = aliveToken();
  const auto& card = widget();
  // The zone and the callback are copied before the co_await, because the card may be replaced or
  // gone when the coroutine resumes.
  std::string chosen = card.timezone ? *card.timezone : getSystemIanaTimezone();
  DeviceInfoCard::TimezoneChange onSave = card.onTimezoneChange;

  std::vector<std::string> zones = builtInZones();
  std::optional<std::string> stored = co_await Storage::getFromStorage("timezones_list");
  if (stored) {
    try {
      // Assigned only when the whole list parsed; a throw leaves the built-in zones in place.
      zones = parseZoneList(*stored);
    } catch (const std::exception& e) {
      devLog(std::string("Error parsing cached timezones: ") + e.what());
    }
  }
  // The dialog hands its zone to the card's callback: no card, no dialog.
  if (!isAlive(alive) || !context.mounted()) co_return;
  ui::DialogHost* dialogs = context.dialogs();
  if (!dialogs) co_return;

  ui::DialogSpec spec;
  spec.barrierDismissible = true;
  spec.accessibleName = AppTranslations::tOr("DeviceInfo.changeTimezone", "Select Timezone");
  // The captures are const inside this lambda, so each call copies them into a new dialog and
  // leaves the lambda's own values unchanged.
  spec.content = [zones = std::move(zones), chosen = std::move(chosen),
                  onSave = std::move(onSave)](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    return Gtk::manage(new TimezoneDialog(zones, chosen, onSave, handle));
  };
  _timezoneDialog = dialogs->open(std::move(spec));
}

}  // namespace sv
