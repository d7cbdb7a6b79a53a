#include "widgets/device_info_card.hpp"

#include "platform/log.hpp"
#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/back_keys.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/snack_bar_shower.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr const char* kStreamerType = "SonveraStreamer";
constexpr int kActionIcon = 25;
constexpr const char* kIconSchedule = "alarm-symbolic";
constexpr const char* kIconBack = "go-previous-symbolic";
constexpr const char* kIconAdd = "list-add-symbolic";
constexpr const char* kIconPicked = "emblem-ok-symbolic";
// Joining a group and leaving it take turns at one place of the actions:
// the one that replaces the other takes the focus it had.
constexpr const char* kMembershipKey = "device-group-membership";

guint16 channel(std::uint32_t argb, int shift) { return static_cast<guint16>(((argb >> shift) & 0xFF) * 257); }

void colourRange(Pango::AttrList& attrs, std::uint32_t argb, std::size_t start, std::size_t end) {
  auto fg = Pango::Attribute::create_attr_foreground(channel(argb, 16), channel(argb, 8), channel(argb, 0));
  fg.set_start_index(static_cast<unsigned>(start));
  fg.set_end_index(static_cast<unsigned>(end));
  attrs.insert(fg);
}

// "label value": the label bold and green, the value as it came, in black.
// One label, so that a screen reader reads the row as one line; its two
// looks are text attributes, since a class styles a label whole.
Gtk::Label* infoRow(const std::string& label, const std::string& value) {
  const std::string text = label + " " + value;
  auto* row = Gtk::manage(new Gtk::Label());
  row->set_use_markup(false);
  row->set_text(text);
  row->set_xalign(0);
  row->set_line_wrap(true);
  row->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Its text can be selected and copied, but to a reader it is a line of
  // text to read, not to change: Tab lands on it selecting nothing (see
  // mendAccessibleGeometry), and leaving it keeps no selection band behind.
  row->set_selectable(true);
  row->get_accessible()->set_role(Atk::ROLE_TEXT);
  ui::keepAccessibleState(*row, ATK_STATE_READ_ONLY);
  row->signal_focus_out_event().connect(
      [row](GdkEventFocus*) {
        row->select_region(0, 0);
        return false;
      },
      false);
  Pango::AttrList attrs;
  auto size = Pango::Attribute::create_attr_size_absolute(14 * PANGO_SCALE);
  attrs.insert(size);
  auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
  bold.set_start_index(0);
  bold.set_end_index(static_cast<unsigned>(label.size()));
  attrs.insert(bold);
  colourRange(attrs, ui::palette::kGreen, 0, label.size());
  colourRange(attrs, ui::palette::kBlack, label.size(), text.size());
  row->set_attributes(attrs);
  return row;
}

// One row of the action column: icon and label; the whole row is the button.
Gtk::Button* actionRow(Gtk::Widget* icon, const std::string& label, std::function<void()> onTap) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  icon->set_size_request(kActionIcon, kActionIcon);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  // A narrow card breaks the label over lines rather than cut it: a cut
  // action ("Change timezo…") no longer says what it does.
  Gtk::Label* text = ui::makeLabel(label, "sv-device-action-text", {.xalign = 0, .wrap = true});
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  if (auto acc = button->get_accessible()) acc->set_name(label);
  button->signal_clicked().connect(std::move(onTap));
  return button;
}

Gtk::Widget* cardFrame(Gtk::Widget& content) {
  auto* frame = Gtk::manage(new Gtk::EventBox());
  frame->get_style_context()->add_class("sv-device-card");
  content.property_margin() = 16;
  frame->add(content);
  return frame;
}

}  // namespace

std::unique_ptr<ui::State> DeviceInfoCard::createState() { return std::make_unique<DeviceInfoCardState>(); }

DeviceInfoCardState::DeviceInfoCardState() = default;
DeviceInfoCardState::~DeviceInfoCardState() {
  _backKey.disconnect();
  _backButton.disconnect();
}

void DeviceInfoCardState::initState() { _currentGroupName = widget().groupName; }

void DeviceInfoCardState::dispose() {
  if (auto dialog = _timezoneDialog.lock()) dialog->close();
  _backKey.disconnect();
  _backButton.disconnect();
  _backWindow = nullptr;
}

Gtk::Widget* DeviceInfoCardState::build() {
  _watchSystemBack();
  if (_showGroupSelection) return _buildGroupSelectionView();
  if (_showScheduleView) return _buildScheduleView();
  return _buildInfoView();
}

void DeviceInfoCardState::updateGroupName(const std::string& name) {
  if (mounted()) setState([&] { _currentGroupName = name; });
}

void DeviceInfoCardState::openScheduleView() {
  if (!mounted()) return;
  setState([this] { _showScheduleView = true; });
  _focusFirstDay();
}

void DeviceInfoCardState::_focusFirstDay() {
  // The editor opens at the top of its week, not where the focus happened
  // to stand in the Tab order.
  const auto& week = widget().playbackSchedule;
  if (week && !week->days.empty()) moveFocusTo("schedule-day-" + week->days.begin()->first);
}

// ---------------------------------------------------------------------------
// Info view

Gtk::Widget* DeviceInfoCardState::_buildInfoView() {
  const auto& card = widget();
  const bool streamer = card.deviceType == kStreamerType;
  const bool inGroup = !_currentGroupName.empty();

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  column->pack_start(*infoRow(AppTranslations::t("DeviceInfo.deviceInfo"), card.macAddress), Gtk::PACK_SHRINK);
  const std::string version = streamer
                                  ? card.firmwareVersion
                                  : AppTranslations::t("DeviceInfo.firmware") + ": " + card.firmwareVersion + ", " +
                                        AppTranslations::t("DeviceInfo.hardware") + ": " + card.hardwareVersion;
  column->pack_start(
      *infoRow(AppTranslations::t(streamer ? "DeviceInfo.streamerAppVersion" : "DeviceInfo.version"), version),
      Gtk::PACK_SHRINK);
  column->pack_start(*infoRow(AppTranslations::t("DeviceInfo.group"), _currentGroupName), Gtk::PACK_SHRINK);

  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  actions->set_margin_top(8);
  auto add = [actions](Gtk::Button* b) { actions->pack_start(*b, Gtk::PACK_SHRINK); };
  if (!streamer) {
    add(actionRow(ui::themeIcon(kIconMap, kActionIcon, "sv-device-action-icon"),
                  AppTranslations::t("DeviceInfo.changeTimezone"),
                  [this] { spawn(showTimezoneDialog(context()), "time-zone dialog"); }));
  }
  add(actionRow(ui::themeIcon(kIconSchedule, kActionIcon, "sv-device-action-icon"),
                AppTranslations::t("DeviceSchedule.setActiveHours"), [this] {
                  setState([this] { _showScheduleView = !_showScheduleView; });
                  if (_showScheduleView) _focusFirstDay();
                }));
  if (inGroup) {
    add(actionRow(ui::assetImage("assets/images/group-black.svg", kActionIcon, kActionIcon, ui::palette::kNeutral10),
                  AppTranslations::t("General.goToGroup"), [this] {
                    const DeviceInfoCard::Action open = widget().onOpenGroupPage;
                    if (open) open();
                  }));
  } else {
    Gtk::Button* join =
        actionRow(ui::assetImage("assets/images/add-to-group.svg", kActionIcon, kActionIcon, ui::palette::kNeutral10),
                  AppTranslations::t("General.joinGroup"), [this] { _toggleGroupSelection(); });
    ui::setFocusKey(*join, kMembershipKey);
    add(join);
  }
  if (inGroup) {
    Gtk::Button* leave = actionRow(
        ui::assetImage("assets/images/leave-group-white.svg", kActionIcon, kActionIcon, ui::palette::kNeutral10),
        AppTranslations::t("ConfirmationPopup.removeFromGroupButton"), [this] { _showLeaveGroupConfirmation(); });
    ui::setFocusKey(*leave, kMembershipKey);
    ui::setDestructiveControl(*leave);
    add(leave);
  }
  // The delete icon keeps the theme's own colour.
  auto* bin = Gtk::manage(new Gtk::Image());
  bin->set_from_icon_name(kIconDeleteOutline, Gtk::ICON_SIZE_BUTTON);
  bin->set_pixel_size(kActionIcon);
  Gtk::Button* remove =
      actionRow(bin, AppTranslations::t("userDashboard.deleteDevice"), [this] { _showDeleteConfirmation(); });
  ui::setDestructiveControl(*remove);
  add(remove);
  column->pack_start(*actions, Gtk::PACK_SHRINK);
  return cardFrame(*column);
}

void DeviceInfoCardState::_showDeleteConfirmation() {
  const DeviceInfoCard::Action onDelete = widget().onDeleteDevice;
  spawn(ConfirmationPopupUtils::showDeleteConfirmation(
            context(), ui::Tone::success,
            AppTranslations::tOr(
                "DeviceCard.deleteDeviceConfirmMessage",
                "Urządzenie zostanie całkowicie usunięte z Twojego konta.\nTej operacji nie można cofnąć."),
            AppTranslations::tOr("DeviceCard.deleteDeviceConfirmTitle", "Czy na pewno chcesz usunąć urządzenie?"),
            std::string(),
            [onDelete] {
              if (onDelete) onDelete();
            },
            0.4),
        "delete question");
}

void DeviceInfoCardState::_showLeaveGroupConfirmation() {
  if (_currentGroupName.empty()) {
    showPageBar(context(), AppTranslations::t("DeviceInfo.deviceNotInGroup"), ui::Tone::neutral);
    return;
  }
  const auto& card = widget();
  devLog("Leaving group: " + _currentGroupName + " for device: " + card.macAddress);
  // The page changes the name and shows the outcome once the backend has
  // answered: a refused move must not look like a done one.
  const DeviceInfoCard::Action onLeave = card.onLeaveGroup;
  spawn(ConfirmationPopupUtils::showRemoveFromGroupConfirmation(context(), _currentGroupName, card.macAddress,
                                                                [onLeave] {
                                                                  if (onLeave) onLeave();
                                                                }),
        "leave group question");
}

// ---------------------------------------------------------------------------
// Group picker

std::vector<std::string> DeviceInfoCardState::_availableGroupIds() const {
  std::vector<std::string> ids;
  const auto& groups = widget().groups;
  if (!groups) return ids;
  for (const std::string& id : groups->getGroupIds()) {
    DeviceGroupPtr group = groups->getGroupById(id);
    if (group && group->name != _currentGroupName) ids.push_back(id);
  }
  return ids;
}

void DeviceInfoCardState::_toggleGroupSelection() {
  setState([this] {
    _showGroupSelection = !_showGroupSelection;
    _selectedGroupId.reset();
  });
  // Back from the picker: to "Join group", which opened it, not to what
  // stands at the picker control's place among the card's actions.
  if (!_showGroupSelection) moveFocusTo(kMembershipKey);
}

void DeviceInfoCardState::_addToSelectedGroup() {
  if (!_selectedGroupId) return;
  const auto& card = widget();
  DeviceGroupPtr group = card.groups ? card.groups->getGroupById(*_selectedGroupId) : nullptr;
  if (!group) return;
  const std::string id = *_selectedGroupId;
  const std::string name = group->name;
  setState([this] {
    _showGroupSelection = false;
    _selectedGroupId.reset();
  });
  moveFocusTo(kMembershipKey);
  // The group name and the message follow the page's outcome.
  const DeviceInfoCard::AddToGroup onAdd = card.onAddToGroup;
  if (onAdd) onAdd(id, name);
}

Gtk::Widget* DeviceInfoCardState::_buildGroupSelectionView() {
  const auto& card = widget();
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  auto* back = Gtk::manage(new Gtk::Button());
  back->set_relief(Gtk::RELIEF_NONE);
  back->add(*ui::themeIcon(kIconBack, 24, "sv-device-action-icon"));
  ui::nameControl(*back, AppTranslations::t("DeviceInfo.back"));
  back->signal_clicked().connect([this] { _toggleGroupSelection(); });
  header->pack_start(*back, Gtk::PACK_SHRINK);
  Gtk::Label* title = ui::makeLabel(AppTranslations::t("DeviceInfo.selectGroup"), "sv-device-picker-title");
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  // As wide as the arrow, so that the title sits in the middle.
  auto* balance = Gtk::manage(new Gtk::Box());
  balance->set_size_request(40, -1);
  header->pack_start(*balance, Gtk::PACK_SHRINK);
  column->pack_start(*header, Gtk::PACK_SHRINK);

  const bool picked = _selectedGroupId.has_value();
  auto* addButton = Gtk::manage(new Gtk::Button());
  addButton->set_size_request(-1, 56);
  auto* addRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  addRow->set_halign(Gtk::ALIGN_CENTER);
  addRow->pack_start(*ui::themeIcon(kIconAdd, 20, "sv-device-picker-add-icon"), Gtk::PACK_SHRINK);
  const std::string addText = AppTranslations::t("DeviceInfo.addToGroup");
  addRow->pack_start(*ui::makeLabel(addText, "sv-device-picker-add-text"), Gtk::PACK_SHRINK);
  addButton->add(*addRow);
  ui::addClasses(*addButton, picked ? "sv-device-picker-add sv-device-picker-add-ready" : "sv-device-picker-add");
  addButton->set_sensitive(picked);
  if (auto acc = addButton->get_accessible()) acc->set_name(addText);
  addButton->signal_clicked().connect([this] { _addToSelectedGroup(); });
  column->pack_start(*addButton, Gtk::PACK_SHRINK);

  const std::vector<std::string> ids = _availableGroupIds();
  if (ids.empty()) {
    Gtk::Label* none = ui::makeLabel(AppTranslations::t("DeviceInfo.noAvailableGroups"), "sv-device-picker-none",
                                     {.wrap = true, .centred = true});
    none->set_margin_top(24);
    none->set_margin_bottom(24);
    column->pack_start(*none, Gtk::PACK_SHRINK);
    return cardFrame(*column);
  }

  auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  for (const std::string& id : ids) {
    DeviceGroupPtr group = card.groups->getGroupById(id);
    const bool chosen = _selectedGroupId && *_selectedGroupId == id;
    auto* row = Gtk::manage(new Gtk::Button());
    row->set_relief(Gtk::RELIEF_NONE);
    ui::addClasses(*row, chosen ? "sv-device-picker-row sv-device-picker-row-picked" : "sv-device-picker-row");
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* name = ui::makeLabel(group->name, "sv-device-picker-group-name", {.xalign = 0});
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    line->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    if (chosen) line->pack_start(*ui::themeIcon(kIconPicked, 22, "sv-device-picker-tick"), Gtk::PACK_SHRINK);
    row->add(*line);
    if (auto acc = row->get_accessible()) {
      // A group without a name is still a control a screen reader can name.
      acc->set_name(group->name.empty() ? id : group->name);
      acc->set_description(chosen ? AppTranslations::t("Accessibility.selected") : "");
    }
    row->signal_clicked().connect([this, id] {
      setState([this, id] {
        if (_selectedGroupId == id)
          _selectedGroupId.reset();
        else
          _selectedGroupId = id;
      });
    });
    rows->pack_start(*row, Gtk::PACK_SHRINK);
  }
  // Kept across the rebuild each tap makes, so a long list does not jump.
  ui::ScrollArea& area = scrollArea("groups");
  area.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  area.set_propagate_natural_height(true);
  area.set_max_content_height(420);
  area.setContent(*rows);
  column->pack_start(area, Gtk::PACK_EXPAND_WIDGET);
  return cardFrame(*column);
}

// The back keys and the mouse's back button leave the picker or the
// schedule view; the page itself stays where it is.
void DeviceInfoCardState::_watchSystemBack() {
  Gtk::Window* win = window();
  if (!win || win == _backWindow) return;
  _backKey.disconnect();
  _backButton.disconnect();
  _backWindow = win;
  _backKey = win->signal_key_press_event().connect(
      [this](GdkEventKey* event) { return isBackKey(event) && _systemBack(); }, false);
  _backButton = win->signal_button_press_event().connect(
      [this](GdkEventButton* event) { return event->type == GDK_BUTTON_PRESS && event->button == 8 && _systemBack(); },
      false);
}

bool DeviceInfoCardState::_systemBack() {
  if (!mounted() || (!_showGroupSelection && !_showScheduleView)) return false;
  // A dialog keeps its own Escape.
  if (auto* dialogs = context().dialogs(); dialogs && dialogs->openCount() > 0) return false;
  if (!context().isShown()) return false;
  if (_showGroupSelection)
    _toggleGroupSelection();
  else
    _exitScheduleView();
  return true;
}

}  // namespace sv
