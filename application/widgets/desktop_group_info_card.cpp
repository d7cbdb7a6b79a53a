/*
 * Keeps the card's views in one Gtk::Stack: the normal view is built once in initState(), while
 * the devices page and the members editor are built on opening and dropped on leaving. The buttons
 * change the mode flags through setState(), and build() turns those flags into the visible child.
 * The editor works on lists formed from the shared group model. Applying compares its members with
 * the stored ones, sends removals before additions, and writes each accepted step into that model.
 * The apply can outlast the card, so after a wait it touches the card only once the alive token
 * has been checked.
 */
#include "widgets/desktop_group_info_card.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "platform/ui/widget_tree.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/device_management_view.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr int kCrossFadeMs = 300;

// The error text goes into the message as given; only the sentence around it comes from the
// translations.
TranslationKey applyError(std::string error) {
  return TranslationKey("GroupInfoCard.applyError", {{"error", std::move(error)}});
}

// Does nothing when the context has no snack bar host, so callers need not check for one.
void showBar(const ui::PageContext& context, std::string text, ui::Tone tone) {
  ui::SnackBarHost* bars = context.snackBars();
  if (!bars) return;
  ui::SnackBarSpec spec;
  spec.text = std::move(text);
  spec.tone = tone;
  bars->show(std::move(spec));
}

// Awaits the task and drops its bool, so that a MoveDevices call can be spawned as a Task<void>.
// The task is taken by value, which keeps it in this coroutine's frame until it ends.
Task<void> startedAndLeft(Task<bool> task) { co_await task; }

// `iconClasses` colour the icon.
Gtk::Button* headerButton(const std::string& icon, const char* iconClasses, const std::string& name) {
  auto* b = Gtk::manage(new Gtk::Button());
  b->set_relief(Gtk::RELIEF_NONE);
  b->add(*ui::themeIcon(icon, 40, iconClasses));
  // The button holds just an icon, so its name has to be given separately.
  ui::nameControl(*b, name);
  return b;
}

// One of the normal view's actions: its texts follow the width it gets.
class SectionButton : public Gtk::Button {
 public:
  // `subtitleOut` receives a pointer to a label that is a member of this button, so it is valid
  // only as long as the button lives.
  SectionButton(Gtk::Widget* icon, const std::string& label, Gtk::Label*& subtitleOut) {
    set_relief(Gtk::RELIEF_NONE);
    get_style_context()->add_class("sv-device-section");
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    column->set_valign(Gtk::ALIGN_CENTER);
    column->pack_start(*icon, Gtk::PACK_SHRINK);
    label_.set_text(label);
    label_.set_line_wrap(true);
    label_.set_justify(Gtk::JUSTIFY_CENTER);
    label_.get_style_context()->add_class("sv-device-section-label");
    column->pack_start(label_, Gtk::PACK_SHRINK);
    subtitle_.set_justify(Gtk::JUSTIFY_CENTER);
    subtitle_.get_style_context()->add_class("sv-device-section-subtitle");
    column->pack_start(subtitle_, Gtk::PACK_SHRINK);
    add(*column);
    if (auto acc = get_accessible()) acc->set_name(label);
    subtitleOut = &subtitle_;
    // Starts at the smallest sizes, 8px and 6px, until the first allocation tells the real width.
    fit(0);
    signal_size_allocate().connect([this](Gtk::Allocation& a) {
      // The new font sizes can cause another allocation. It arrives with the width already stored
      // by fit() and ends here, which stops the two from triggering each other forever.
      if (a.get_width() == width_) return;
      const int width = a.get_width();
      // Restyling inside the allocation would start another one at once.
      idle_.disconnect();
      // At most one restyle is queued, for the latest width, because the earlier one was
      // disconnected first. The width is captured by value since the allocation is gone when the
      // idle runs, and returning false makes it run once.
      idle_ = Glib::signal_idle().connect([this, width] {
        fit(width);
        return false;
      });
    });
  }
  // The queued idle holds `this`; left connected, it would restyle labels that no longer exist.
  ~SectionButton() override { idle_.disconnect(); }

 private:
  // Scales both texts with the button within fixed limits. At 150px the label gets 150 * 0.08 =
  // 12px and the subtitle 9px; at 200px the results 16 and 12 are cut to 14 and 10.
  void fit(int width) {
    width_ = width;
    const int labelSize = std::clamp(static_cast<int>(std::lround(width * 0.08)), 8, 14);
    const int subtitleSize = std::clamp(static_cast<int>(std::lround(width * 0.06)), 6, 10);
    ui::restyleWidget(label_, "font-size: " + std::to_string(labelSize) + "px;");
    ui::restyleWidget(subtitle_, "font-size: " + std::to_string(subtitleSize) + "px;");
  }
  Gtk::Label label_;
  Gtk::Label subtitle_;
  // The width the current font sizes were worked out for.
  int width_ = -1;
  sigc::connection idle_;
};

}  // namespace

std::unique_ptr<ui::State> DesktopGroupInfoCard::createState() { return std::make_unique<DesktopGroupInfoCardState>(); }

DesktopGroupInfoCardState::DesktopGroupInfoCardState() = default;
DesktopGroupInfoCardState::~DesktopGroupInfoCardState() = default;

void DesktopGroupInfoCardState::initState() {
  // The host's count is only the starting value; a successful apply replaces it with the size of
  // the edited list.
  _totalDevicesInGroup = widget().deviceCount;
  _views.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  _views.set_transition_duration(kCrossFadeMs);
  // The stack takes the height of the visible page instead of the tallest one, and the next
  // setting animates the change between them. Otherwise the 600px devices page would set the
  // height for as long as it is in the stack.
  _views.set_vhomogeneous(false);
  _views.set_interpolate_size(true);
  // Has to exist before the first build(), which falls back to this view.
  _addView(_normalView, _buildNormalView());
}

void DesktopGroupInfoCardState::dispose() {
  _backKeys.stop();
  // The editor releases its pulses, scroll animations and pending steps.
  if (_editor) _editor->release();
  if (_grid) _grid->unmount();
}

Gtk::Widget* DesktopGroupInfoCardState::build() {
  // The management view closes with the back keys, as a dialog does.
  _backKeys.follow(context(), [this] {
    // False outside the management view, the devices view included: this handler closes nothing
    // else.
    if (!_managementMode) return false;
    _goBackFromDeviceManagement();
    return true;
  });
  _showCount();
  // Management wins if both flags are set. A mode whose page is missing falls back to the normal
  // view.
  Gtk::Widget* shown = _managementMode ? _managementView : _devicesView ? _devicesPage : _normalView;
  if (!shown) shown = _normalView;
  // Must come before set_visible_child(), since a GTK stack switches only to a child that is
  // itself visible.
  shown->show_all();
  _views.set_visible_child(*shown);
  // Kept for the card's whole life; only its pages change.
  return &_views;
}

// Clears the caller's slot at once, so a new view can be put there while the old one waits for its
// removal. The idle checks the alive token first because `_views` belongs to the card, then that
// the view is still in the stack.
void DesktopGroupInfoCardState::_dropView(Gtk::Widget*& view) {
  if (!view) return;
  Gtk::Widget* gone = view;
  view = nullptr;
  // Taken out on idle: the call usually comes from one of its own buttons.
  const AliveToken alive = aliveToken();
  Glib::signal_idle().connect_once([this, alive, gone] {
    if (isAlive(alive) && gone->get_parent() == &_views) ui::dropChild(_views, *gone);
  });
}

// The counter never goes back, so each page gets its own name: "view-1" for the normal view,
// "view-2" for the next one opened. Names per slot would clash, as a dropped page stays in the
// stack until the idle runs while its successor is already being added.
void DesktopGroupInfoCardState::_addView(Gtk::Widget*& slot, Gtk::Widget* view) {
  slot = view;
  _views.add(*view, "view-" + std::to_string(++_viewCount));
}

// ---------------------------------------------------------------------------
// Normal view

void DesktopGroupInfoCardState::_showCount() {
  // The two pointers are set in _buildNormalView(), which then calls this itself; later calls come
  // from build().
  if (!_countLabel || !_countSection) return;
  _countLabel->set_text("(" + std::to_string(_totalDevicesInGroup) + ")");
  // The drawn subtitle is a bare number such as "(3)"; the accessible description adds the word
  // for devices in the form that fits the count.
  if (auto acc = _countSection->get_accessible())
    acc->set_description(
        std::to_string(_totalDevicesInGroup) + " " +
        AppTranslations::plural(_totalDevicesInGroup,
                                {.one = "UserPage.device", .few = "UserPage.devices", .many = "UserPage.devicesMany"}));
}

// `subtitle` is an output: on return it points at the new button's own subtitle label.
Gtk::Widget* DesktopGroupInfoCardState::_buildSection(Gtk::Widget* icon, std::function<void()> onTap,
                                                      Gtk::Label*& subtitle, const std::string& label) {
  auto* button = Gtk::manage(new SectionButton(icon, label, subtitle));
  button->signal_clicked().connect(std::move(onTap));
  return button;
}

Gtk::Widget* DesktopGroupInfoCardState::_buildNormalView() {
  auto* box = Gtk::manage(new Gtk::EventBox());
  box->get_style_context()->add_class("sv-device-card");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  row->set_homogeneous(false);
  row->property_margin() = 8;
  auto separator = [] {
    auto* line = Gtk::manage(new Gtk::EventBox());
    line->set_size_request(1, 35);
    line->set_valign(Gtk::ALIGN_CENTER);
    line->get_style_context()->add_class("sv-device-section-divider");
    return line;
  };
  Gtk::Label* subtitle = nullptr;
  Gtk::Widget* first = _buildSection(
      ui::assetImage("assets/images/device-group.png", 25, 25, ui::palette::kStone), [this] { _showDevicesGrid(); },
      subtitle, AppTranslations::t("GroupInfoCard.devicesInGroup"));
  // Saved before the next _buildSection() call, which points the same variable at another label.
  _countLabel = subtitle;
  _countSection = first;
  _showCount();
  _manageSection = _buildSection(
      ui::themeIcon("emblem-system-symbolic", 30, "sv-device-section-icon"), [this] { _toggleDeviceManagement(); },
      subtitle, AppTranslations::t("GroupInfoCard.manageDevices"));
  subtitle->set_text(" ");
  Gtk::Widget* third = _buildSection(
      ui::themeIcon(kIconDeleteOutline, 30, "sv-device-section-icon"), [this] { _showDeleteConfirmDialog(); }, subtitle,
      AppTranslations::t("GroupInfoCard.deleteGroup"));
  subtitle->set_text(" ");
  // Equal widths: the separators take no share of the space.
  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  // Equal cells here and in `lines` below make the dividers meet the edges of the buttons.
  actions->set_homogeneous(true);
  for (Gtk::Widget* w : {first, _manageSection, third}) actions->pack_start(*w, Gtk::PACK_EXPAND_WIDGET);
  auto* overlay = Gtk::manage(new Gtk::Overlay());
  overlay->add(*actions);
  auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  lines->set_homogeneous(true);
  // Three cells, with a divider at the start of the second and third. At a width of 300px the
  // lines stand at 100 and 200, between the buttons, and take no width from them.
  for (int i = 0; i < 3; ++i) {
    auto* cell = Gtk::manage(new Gtk::Box());
    if (i > 0) cell->pack_start(*separator(), Gtk::PACK_SHRINK);
    lines->pack_start(*cell, Gtk::PACK_EXPAND_WIDGET);
  }
  overlay->add_overlay(*lines);
  // The divider layer covers the buttons, so without this it would take their clicks.
  overlay->set_overlay_pass_through(*lines, true);
  row->pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);
  box->add(*row);
  return box;
}

// ---------------------------------------------------------------------------
// Devices view

void DesktopGroupInfoCardState::_showDevicesGrid() {
  // Asks the host for the grid page, handing it the member list by value, or an empty list when
  // there is none. Without a callback, or when it returns null, the view still opens with its
  // header and an empty area.
  const auto& card = widget();
  std::unique_ptr<ui::Page> grid;
  if (card.onShowDevicesGrid)
    grid = card.onShowDevicesGrid(context(), card.groupDevices ? *card.groupDevices : DeviceList{}, card.groupName,
                                  false, false);
  // A grid and page from an earlier visit go first, so that the slot and `_grid` are free for the
  // new ones.
  if (_grid) ui::PageHost::destroyLater(std::move(_grid));
  _dropView(_devicesPage);
  if (grid) {
    _grid = std::make_unique<ui::PageHost>();
    // Mounted before _buildDevicesView(), which packs the host's widget into the scrolled area.
    _grid->mount(std::move(grid), context());
  }
  _addView(_devicesPage, _buildDevicesView());
  setState([this] { _devicesView = true; });
}

Gtk::Widget* DesktopGroupInfoCardState::_buildDevicesView() {
  auto* box = Gtk::manage(new Gtk::EventBox());
  box->set_size_request(-1, 600);
  box->get_style_context()->add_class("sv-device-card");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  column->property_margin() = 12;
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  Gtk::Button* back =
      headerButton("go-previous-symbolic", "sv-device-devices-back-icon", AppTranslations::tOr("General.back", "Back"));
  back->signal_clicked().connect([this] { _goBackToDevicesInfo(); });
  header->pack_start(*back, Gtk::PACK_SHRINK);
  auto* title =
      Gtk::manage(new Gtk::Label(AppTranslations::t("GroupInfoCard.devicesInGroup") + " " + widget().groupName));
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->get_style_context()->add_class("sv-device-group-card-title");
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*header, Gtk::PACK_SHRINK);
  auto* area = Gtk::manage(new Gtk::ScrolledWindow());
  area->set_size_request(-1, 500);
  area->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  if (_grid) area->add(_grid->widget());
  column->pack_start(*area, Gtk::PACK_EXPAND_WIDGET);
  box->add(*column);
  return box;
}

// The stack is switched here, ahead of the drop, so the devices page is no longer the visible
// child when it is taken out.
void DesktopGroupInfoCardState::_goBackToDevicesInfo() {
  setState([this] { _devicesView = false; });
  _views.set_visible_child(*_normalView);
  _dropView(_devicesPage);
  if (_grid) ui::PageHost::destroyLater(std::move(_grid));
}

// ---------------------------------------------------------------------------
// Delete

void DesktopGroupInfoCardState::_showDeleteConfirmDialog() {
  const AliveToken alive = aliveToken();
  ConfirmationPopupConfig config;
  config.title =
      AppTranslations::t(TranslationKey("GroupInfoCard.deleteGroupConfirmTitle", {{"name", widget().groupName}}));
  config.subtitle = AppTranslations::t("GroupInfoCard.deleteGroupConfirmMessage");
  config.confirmText = AppTranslations::t("General.delete");
  config.cancelText = AppTranslations::t("General.cancel");
  config.icon = kIconDeleteOutline;
  config.confirmButtonTone = ui::Tone::success;
  config.borderTone = ui::Tone::success;
  config.cancelButtonTone = ui::Tone::brand;
  // The confirm handler holds copies of the action and the group id, not `this`, so it doesn't
  // depend on the card still being there when the user answers.
  DesktopGroupInfoCard::Action onDelete = widget().onDeleteGroup;
  config.onConfirm = [onDelete, id = widget().groupId] {
    // Started and left: the host reloads everything after it.
    if (onDelete) ui::runUserAction("group delete " + id, onDelete());
  };
  config.highlightText = widget().groupName;
  config.barrierDismissible = true;
  config.showCloseX = true;
  config.widthFactor = 0.4;
  config.compactButtons = false;
  config.destructive = true;
  spawn(ConfirmationPopupUtils::show(context(), std::move(config)), "delete question");
}

// ---------------------------------------------------------------------------
// Management

void DesktopGroupInfoCardState::_formLists() {
  // Forms both lists and `_shownMembers` from the same state of the model; the apply relies on the
  // two matching. Without a group model everything is empty. An existing editor is reset in place,
  // as after a failed apply, and otherwise a new one is made for the caller to pack.
  const auto& card = widget();
  DeviceGroupPtr group = card.groups ? card.groups->getGroupById(card.groupId) : nullptr;
  ManagementLists lists =
      card.groups ? formManagementLists(card.allDevices, group.get(), *card.groups) : ManagementLists{};
  _shownMembers.clear();
  // Filled before the lists are moved into the editor below.
  for (const auto& r : lists.inGroup) _shownMembers.insert(managementMacOf(*r));
  if (_editor)
    _editor->reset(std::move(lists));
  else
    _editor = Gtk::manage(new DeviceManagementEditor(
        ManagementStyle{true, AppTranslations::t("GroupManagement.inGroup") + " " + card.groupName,
                        AppTranslations::t("GroupManagement.availableDevices"),
                        AppTranslations::t("GroupManagement.noDevicesInGroup"),
                        AppTranslations::t("GroupManagement.noAvailableDevices"), "deviceId: ", "list-remove-symbolic"},
        std::move(lists)));
}

// The order matters: clearing `_editor` makes _formLists() create a new one instead of resetting
// the one packed in the dropped view, and the new editor must exist before
// _buildDeviceManagementView() packs it. A call while the view is open does nothing, so unsaved
// moves stay.
void DesktopGroupInfoCardState::_toggleDeviceManagement() {
  if (_managementMode) return;
  _dropView(_managementView);
  _editor = nullptr;
  _formLists();
  _addView(_managementView, _buildDeviceManagementView());
  setState([this] { _managementMode = true; });
}

// Needs `_editor` set by _formLists(). The button, label and spinner pointers saved here refer to
// widgets owned by this view and last no longer than it does.
Gtk::Widget* DesktopGroupInfoCardState::_buildDeviceManagementView() {
  auto* box = Gtk::manage(new Gtk::EventBox());
  box->get_style_context()->add_class("sv-device-card");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->property_margin() = 12;
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  Gtk::Button* back =
      headerButton("go-previous-symbolic", "sv-device-manage-back-icon", AppTranslations::tOr("General.back", "Back"));
  back->signal_clicked().connect([this] { _goBackFromDeviceManagement(); });
  header->pack_start(*back, Gtk::PACK_SHRINK);
  auto* title = Gtk::manage(new Gtk::Label(AppTranslations::t("GroupManagement.title")));
  title->set_xalign(0);
  title->get_style_context()->add_class("sv-device-group-card-title");
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  _applyButton = Gtk::manage(new Gtk::Button());
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  _applySpinner = Gtk::manage(new Gtk::Spinner());
  _applySpinner->set_size_request(16, 16);
  // build() calls show_all() on the view each time, which would otherwise reveal the spinner while
  // nothing runs.
  _applySpinner->set_no_show_all(true);
  _applySpinner->get_style_context()->add_class("sv-device-apply-spinner");
  content->pack_start(*ui::themeIcon("object-select-symbolic", 16, "sv-device-apply-icon"), Gtk::PACK_SHRINK);
  content->pack_start(*_applySpinner, Gtk::PACK_SHRINK);
  _applyLabel = Gtk::manage(new Gtk::Label());
  _applyLabel->get_style_context()->add_class("sv-device-apply-text");
  content->pack_start(*_applyLabel, Gtk::PACK_SHRINK);
  _applyButton->add(*content);
  _applyButton->get_style_context()->add_class("sv-device-apply");
  _applyButton->signal_clicked().connect([this] {
    // The user's action: a host rebuild or a page left must not cut the
    // requests off; a card gone by then only updates the model.
    if (!_applying) ui::runUserAction("group members " + widget().groupId, _applyDeviceManagementChanges());
  });
  header->pack_start(*_applyButton, Gtk::PACK_SHRINK);
  column->pack_start(*header, Gtk::PACK_SHRINK);
  column->pack_start(*_editor, Gtk::PACK_EXPAND_WIDGET);
  box->add(*column);
  // Gives the button its first text and accessible name, and its idle state.
  _setApplyBusy(false);
  return box;
}

void DesktopGroupInfoCardState::_setApplyBusy(bool busy) {
  // The button pointer stands for the label and spinner too: leaving the view clears it, and from
  // then on this call does nothing.
  if (!_applyButton) return;
  const std::string text = AppTranslations::t(busy ? "GroupManagement.applying" : "GroupManagement.applyChanges");
  _applyLabel->set_text(text);
  if (auto acc = _applyButton->get_accessible()) acc->set_name(text);
  _applyButton->set_sensitive(!busy);
  _applySpinner->set_visible(busy);
  if (busy)
    _applySpinner->start();
  else
    _applySpinner->stop();
}

// Leaves the editor without applying, so unsaved moves are lost. Also the last step of a
// successful apply.
void DesktopGroupInfoCardState::_goBackFromDeviceManagement() {
  if (_editor) _editor->release();
  setState([this] { _managementMode = false; });
  // The keyboard goes back to the action that opened the view, unless the
  // user has gone elsewhere meanwhile.
  Gtk::Window* win = window();
  Gtk::Widget* focus = win ? win->get_focus() : nullptr;
  const bool keyboardHere = win && (!focus || (_managementView && focus->is_ancestor(*_managementView)));
  // The focus was read before this switch because hiding the page can change it. The grab comes
  // after, when the section is in the visible page again.
  _views.set_visible_child(*_normalView);
  if (keyboardHere && _manageSection) _manageSection->grab_focus();
  // The editor is packed inside this view and is destroyed with it, so its pointer is cleared
  // together with the slot.
  _dropView(_managementView);
  _editor = nullptr;
  _applyButton = nullptr;
}

void DesktopGroupInfoCardState::_updateLocalDeviceState(const DeviceList& inGroup) {
  const auto& card = widget();
  // The editor's records are its own copies, and the editor goes with this
  // apply: they are handed over rather than copied once more.
  if (card.groupDevices) card.groupDevices->assign(inGroup.begin(), inGroup.end());
  setState([&] { _totalDevicesInGroup = static_cast<int>(inGroup.size()); });
}

// Works out the difference between the stored and the edited members, checks for a token, then
// sends removals and additions as two requests. The model is updated after each one that succeeds,
// so it stays in step with the service even if the second fails.
Task<void> DesktopGroupInfoCardState::_applyDeviceManagementChanges() {
  // `_applying` is set before the first wait, so a second press finds it and ends here.
  if (_applying || !_editor) co_return;
  const AliveToken alive = aliveToken();
  const ui::PageContext ctx = context();
  const auto& card = widget();
  // What is needed after the waits is copied into the frame now, because the card and its
  // parameters may be gone by then.
  const std::string groupId = card.groupId;
  std::shared_ptr<DeviceGroups> groups = card.groups;
  DesktopGroupInfoCard::Action onDevicesUpdated = card.onDevicesUpdated;
  DesktopGroupInfoCard::MoveDevices onMoveDevices = card.onMoveDevices;
  _applying = true;
  _setApplyBusy(true);

  // After a wait the card may be gone: a view that has gone is not updated.
  auto finish = [this, alive] {
    if (!isAlive(alive)) return;
    _applying = false;
    _setApplyBusy(false);
  };

  DeviceGroupPtr group = groups ? groups->getGroupById(groupId) : nullptr;
  if (!group) {
    showBar(ctx, AppTranslations::t(applyError("Group not found")), ui::Tone::error);
    finish();
    co_return;
  }
  // Fixed by the press: a card gone while the token is read still applies
  // what the user asked for.
  const std::vector<std::string> stored = group->devices;
  // Also a copy: the editor may be destroyed while the requests run, and the sets and lists below
  // only point into these strings.
  const std::vector<std::string> edited = _editor->inGroupMacs();
  // One set per list, built once: a large account moves thousands of
  // devices in one apply, and a search of a whole list per member would
  // hold the main loop for the square of their number.
  const std::unordered_set<std::string_view> storedSet(stored.begin(), stored.end());
  const std::unordered_set<std::string_view> editedSet(edited.begin(), edited.end());
  // Views of `edited` and `stored`, which the frame keeps to the end.
  std::vector<std::string_view> toAdd, toRemove;
  // The argument is a bucket count, not a content: the set starts empty, and serves to skip
  // duplicates.
  std::unordered_set<std::string_view> seen(edited.size());
  for (const auto& m : edited)
    if (!storedSet.count(m) && seen.insert(m).second) toAdd.push_back(m);
  seen.clear();
  // A stored member missing from the editor counts as removed only if the editor showed it. With
  // A, B, C stored, A and B shown, and B and D edited, D is added and A removed; C stays, since
  // the user never had it to move.
  for (const auto& m : stored)
    if (_shownMembers.count(m) && !editedSet.count(m) && seen.insert(m).second) toRemove.push_back(m);
  const std::unordered_set<std::string_view> removedSet(toRemove.begin(), toRemove.end());

  std::optional<std::string> token;
  try {
    token = co_await Storage::getFromStorage("access_token");
  } catch (const CancelledException&) {
    // Caught ahead of the general case, so that a cancelled wait ends the apply instead of going
    // on to the message about authentication.
    throw;
  } catch (const std::exception& e) {
    // Only logged: the token stays unset, and the check below tells the user.
    devLog(std::string("Error in device management: ") + e.what());
  }
  // The token is only tested for being there; the requests below are not given it. This check
  // precedes the one for no changes, so without a token that message wins.
  if (!token || token->empty()) {
    showBar(ui::shownPage(ctx), AppTranslations::t(applyError("Authentication required")), ui::Tone::error);
    finish();
    co_return;
  }
  if (toAdd.empty() && toRemove.empty()) {
    showBar(ui::shownPage(ctx), AppTranslations::t(applyError("No changes to apply")), ui::Tone::warning);
    finish();
    co_return;
  }

  // Unset means success so far; otherwise it holds the text to show, and the additions are
  // skipped.
  std::optional<std::string> failure;
  try {
    if (!toRemove.empty()) {
      nlohmann::ordered_json remove = nlohmann::ordered_json::array();
      // One entry per device, unlike the additions, which send the group's whole resulting list.
      for (const auto& m : toRemove) remove.push_back({{"group_id", groupId}, {"device", std::string(m)}});
      if (co_await GroupsService::modifyDeviceGroups(std::move(remove), std::nullopt)) {
        // Built from the stored list, so members that were never shown are kept: in the example
        // above, B and C.
        std::vector<std::string> kept;
        for (const auto& m : stored)
          if (!removedSet.count(m)) kept.push_back(m);
        groups->addOrUpdateGroup(groupId, DeviceGroup(group->name, std::move(kept)));
      } else {
        failure = AppTranslations::t("GroupManagement.applyFail");
      }
    }
    if (!failure && !toAdd.empty()) {
      // Read again, because an accepted removal has just replaced the record. Starting from the
      // old list would bring the removed devices back. In the example, B and C become B, C, D.
      DeviceGroupPtr now = groups->getGroupById(groupId);
      std::vector<std::string> list = now ? now->devices : stored;
      // Room made first: the views of `held` must not move.
      list.reserve(list.size() + toAdd.size());
      std::unordered_set<std::string_view> held(list.begin(), list.end());
      for (const auto& m : toAdd)
        if (held.insert(m).second) list.emplace_back(m);
      // The JSON value takes a copy of the list, which leaves `list` whole to be moved into the
      // model once the request succeeds.
      nlohmann::ordered_json modify = {{"group_id", groupId}, {"devices", list}};
      if (co_await GroupsService::modifyDeviceGroups(std::nullopt, std::move(modify)))
        groups->addOrUpdateGroup(groupId, DeviceGroup(group->name, std::move(list)));
      else
        failure = AppTranslations::t("GroupManagement.applyFail");
    }
  } catch (const CancelledException&) {
    // Not a failure of the apply: whatever ends it says so itself.
    throw;
  } catch (const std::exception& e) {
    failure = AppTranslations::t(applyError(e.what()));
  }
  // Told where the user is by now; the shared groups already follow it.
  const ui::PageContext shown = ui::shownPage(ctx);
  // Without the card there are no lists or counts to refresh, so only the outcome is shown.
  if (!isAlive(alive)) {
    showBar(shown, failure ? *failure : AppTranslations::t("GroupManagement.applySuccess"),
            failure ? ui::Tone::error : ui::Tone::success);
    co_return;
  }

  if (!failure) {
    _updateLocalDeviceState(_editor ? _editor->inGroup() : DeviceList{});
    if (onDevicesUpdated) sv::spawn(onDevicesUpdated(), "devices updated");
    showBar(shown, AppTranslations::t("GroupManagement.applySuccess"), ui::Tone::success);
    // Cleared by hand rather than through finish(), as the view with the button is closed next.
    _applying = false;
    _goBackFromDeviceManagement();
    // Called with no devices and no target, and the result is dropped.
    if (onMoveDevices) sv::spawn(startedAndLeft(onMoveDevices({}, GroupTarget::none())), "after members apply");
    co_return;
  }
  // The editor stays open after a failure. If A was removed but adding D failed, the lists are
  // formed again without A, and the move of D has to be made again.
  showBar(shown, *failure, ui::Tone::error);
  // The lists start again from what the model holds now (a removal that
  // went through stays).
  _formLists();
  // Last, so the button takes a new press only once the lists match the model again.
  finish();
}

}  // namespace sv
