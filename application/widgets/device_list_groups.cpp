// The device list's group operations: moves, rename, delete, the picker and
// the members editor. Each acts on the group id it is given.
//
// Every operation may outlive the list (a configuration page calls it, then
// the dashboard is rebuilt): after each wait it holds on to the shared group
// model it started with and touches the list only while it is alive.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/device_list.hpp"
#include "widgets/device_management_view.hpp"
#include "widgets/group_selection_view.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/edit_dialog.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {
namespace widgets {
namespace {

// Milliseconds for the bar that confirms a deletion. It equals showBar's default but is passed
// explicitly, so changing one leaves the other as it is.
constexpr std::int64_t kDeletedBarMs = 4000;

// An absent or null value gives none. Text comes back as it stands, and any other JSON type as its
// dump, so a stored number 12 becomes "12". An empty string still counts as a MAC here.
std::optional<std::string> macOf(const DeviceRecord& record) {
  auto it = record.find("macAddress");
  if (it == record.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Takes every occurrence of the removed MACs out of their stored groups,
// each group rewritten once however many of its members leave.
void removeLocally(DeviceGroups& groups, const std::vector<std::pair<std::string, std::string>>& removals) {
  // The inner sets hold views into the strings of removals, which must stay unchanged while this
  // map is used. With removals {g1, A} and {g1, B}, leaving[g1] is {A, B}, and a stored list A, C,
  // B, A is rewritten once as C.
  std::map<std::string, std::unordered_set<std::string_view>> leaving;
  for (const auto& [id, mac] : removals) leaving[id].insert(mac);
  for (const auto& [id, macs] : leaving) {
    // The ids were gathered before a request was awaited, so a group may have left the model by
    // now. It is skipped rather than created again.
    DeviceGroupPtr group = groups.getGroupById(id);
    if (!group) continue;
    std::vector<std::string> members;
    for (const auto& m : group->devices)
      if (!macs.count(m)) members.push_back(m);
    groups.addOrUpdateGroup(id, DeviceGroup(group->name, std::move(members)));
  }
}

// The first group in stored order that lists each MAC, gathered in one walk
// of the groups rather than one walk per moved device.
std::unordered_map<std::string_view, std::string> firstGroupOf(const DeviceGroups& groups) {
  // Counting first lets the table be sized once. A MAC listed in several groups is counted each
  // time, so the figure is an upper bound on the keys.
  std::size_t members = 0;
  for (const auto& [id, group] : groups.groups)
    if (group) members += group->devices.size();
  // The keys are views into the groups' own member strings, so the result is valid only until a
  // group is rewritten or removed. The ids are copies. try_emplace ignores a MAC already present,
  // which is what makes the first group win.
  std::unordered_map<std::string_view, std::string> out(members);
  for (const auto& [id, group] : groups.groups)
    if (group)
      for (const auto& member : group->devices) out.try_emplace(member, id);
  return out;
}

// The stored members, each once and in order, followed by the MACs they
// did not hold.
std::vector<std::string> unionOf(const std::vector<std::string>& members, const std::vector<std::string>& added) {
  // Members A, B, A with added B, C, C give A, B, C: duplicates go from both inputs, and what was
  // stored keeps its place ahead of what is new.
  std::vector<std::string> out;
  out.reserve(members.size() + added.size());
  // The views point into the two inputs and not into out, so they hold while out is filled.
  std::unordered_set<std::string_view> seen(members.size() + added.size());
  for (const auto& m : members)
    if (seen.insert(m).second) out.push_back(m);
  for (const auto& m : added)
    if (seen.insert(m).second) out.push_back(m);
  return out;
}

// Shows nothing when the page is not shown or has no snack bar host, so callers need not check
// either. Without a tone the spec keeps its own default.
void showBar(const ui::PageContext& context, std::string text, std::optional<ui::Tone> tone,
             std::int64_t durationMs = 4000) {
  if (!context.isShown()) return;
  ui::SnackBarHost* bars = context.snackBars();
  if (!bars) return;
  ui::SnackBarSpec spec;
  spec.text = std::move(text);
  if (tone) spec.tone = *tone;
  spec.durationMs = durationMs;
  bars->show(std::move(spec));
}

// The picker's choice: the move runs to its end (the dialog stays until it
// has), then the picker goes.
Task<void> joinAndClose(DeviceListState* self, AliveToken alive, DeviceRecordPtr device,
                        std::weak_ptr<ui::DialogHandle> weak, std::string groupId) {
  // The handle is held weakly and locked anew at each use, because the dialog may go while the
  // move is awaited. From here until the close the user cannot dismiss it.
  if (auto h = weak.lock()) h->setDismissible(false);
  // self is a bare pointer and may be used only behind this check. If the list has gone, no move
  // is started and the picker just closes.
  if (isAlive(alive)) {
    // The result is not looked at: the picker closes whether the move was accepted or refused.
    Task<bool> move = self->_modifyDevicesGroup({device}, GroupTarget::existing(std::move(groupId)));
    co_await move;
  }
  if (auto h = weak.lock()) h->close();
}

// A user's action: told on the page shown by the time the reply came.
Task<void> deleteAndReport(Task<bool> deletion, ui::PageContext ctx) {
  // deleteGroup turns an exception from the service into false, so a refused request and a failed
  // one lead to the same error bar.
  const bool deleted = co_await deletion;
  if (deleted)
    showBar(ui::shownPage(ctx), "Group deleted successfully", std::nullopt, kDeletedBarMs);
  else
    showBar(ui::shownPage(ctx), AppTranslations::t("Fail.deleteGroup"), ui::Tone::error);
}

// The name the user typed, trimmed; none when the dialog was dismissed.
Task<std::optional<std::string>> askGroupName(ui::PageContext context, std::string currentName) {
  // Shared between this coroutine and the dialog's callback, so the callback has a valid place to
  // write even if it outlives this frame. It stays empty unless the callback runs, and that is how
  // a dismissal is told apart.
  auto entered = std::make_shared<std::optional<std::string>>();
  try {
    Task<void> dialog = EditDialogUtils::showEditGroup(
        context, currentName, [] {},
        [entered](std::map<std::string, std::string> values) {
          // A missing field becomes an empty string, which is not the same as none:
          // _acceptableGroupName warns about an empty name, while a dismissal passes silently.
          auto it = values.find("name");
          *entered = trimWhitespace(it == values.end() ? std::string() : it->second);
        });
    co_await dialog;
  } catch (const std::exception& e) {
    devLog(std::string("Error renaming group: ") + e.what());
    // A dialog that fails is treated like one that was dismissed, so no rename follows.
    co_return std::nullopt;
  }
  co_return *entered;
}

// The dialog runs in the list's scope; the rename, once asked for, is the
// user's action.
Task<void> askThenRename(DeviceListState* self, AliveToken alive, ui::PageContext context, std::string groupId,
                         std::string currentName) {
  Task<std::optional<std::string>> asking = askGroupName(context, currentName);
  const std::optional<std::string> entered = co_await asking;
  // The order of the tests matters. The entry must exist before it is read, and the list must be
  // alive before self is used, since the dialog may have stayed open longer than the list.
  if (!entered || !isAlive(alive) || !self->_acceptableGroupName(context, currentName, *entered)) co_return;
  Task<std::string> renaming = self->_renameGroupOnBackend(context, groupId, currentName, *entered);
  ui::runUserAction("group rename " + groupId, ignoreResult(std::move(renaming)));
}

}  // namespace

// Id and name pairs in stored order. Groups without a name are left out, so the picker does not
// offer them as a target.
std::vector<std::pair<std::string, std::string>> DeviceListState::_getDeviceGroups(const DeviceGroups& groups) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, group] : groups.groups)
    if (group && !group->name.empty()) out.emplace_back(id, group->name);
  return out;
}

// Rebuilds the tiles from the present model, then hands devices and groups to the owner's
// callback. It uses the widget, so after a wait it may be called only once the list is known to be
// alive.
void DeviceListState::_afterGroupChange() {
  setState([this] { _buildGroups(); });
  if (widget().onDevicesChanged) widget().onDevicesChanged(_devices, _groups);
}

// ---------------------------------------------------------------------------
// The picker

void DeviceListState::_showGroupSelectionDialog(const ui::PageContext& context, DeviceRecordPtr device) {
  if (!mounted() || !device || !_groups) return;
  std::vector<GroupChoice> choices;
  for (auto& [id, name] : _getDeviceGroups(*_groups)) choices.push_back({id, name});
  // Read as text whatever the record holds: a name that is not text must
  // not throw into a click handler.
  std::string title;
  if (auto name = device->find("name"); name != device->end() && !name->is_null())
    title = name->is_string() ? name->get<std::string>() : name->dump();
  // A record whose name is absent, null or empty is titled by its MAC; with no MAC either, the
  // title stays empty.
  if (title.empty()) title = macOf(*device).value_or("");
  const AliveToken alive = aliveToken();

  ui::DialogSpec spec;
  spec.barrierDismissible = true;
  spec.accessibleName = title;
  spec.content = [this, alive, device, choices,
                  title](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    // Both callbacks capture this weak pointer, so the dialog's content does not keep its own
    // handle alive.
    std::weak_ptr<ui::DialogHandle> weak = handle;
    // Everything is captured by value, because the choice may come long after this function has
    // returned. The task is returned to the view instead of being started here.
    auto onSelected = [self = this, alive, device, weak](std::string groupId) {
      return joinAndClose(self, alive, device, weak, std::move(groupId));
    };
    auto onCancel = [weak] {
      if (auto h = weak.lock()) h->close();
    };
    return Gtk::manage(new GroupSelectionView(choices, onSelected, onCancel, title, 0.4));
  };
  spawn(showDialogOn(context, std::move(spec)), "group picker");
}

// ---------------------------------------------------------------------------
// Moves

Task<bool> DeviceListState::_modifyDevicesGroup(sv::DeviceList devices, GroupTarget target) {
  // One flag serves moves and deletions, so while either waits for its answer a further move is
  // turned away with false and nothing is sent.
  if (_busy || devices.empty() || !_groups) co_return false;
  const AliveToken alive = aliveToken();
  std::shared_ptr<DeviceGroups> groups = _groups;
  // Nothing the list shows reads the flag: a rebuild for it would redraw
  // every group tile while the answer is awaited.
  _busy = true;

  // Becomes true only once the last request the move needs has been answered with yes.
  bool accepted = false;
  try {
    // Devices without a record or a MAC are passed over, and the others still move.
    std::vector<std::string> macs;
    macs.reserve(devices.size());
    for (const auto& record : devices)
      if (record)
        if (auto mac = macOf(*record)) macs.push_back(*mac);

    // Each device leaves the first group that lists it.
    std::vector<std::pair<std::string, std::string>> removals;
    {
      // The block ends this table before the first wait and before any group is rewritten, either
      // of which could leave its views dangling. A device B listed in g1 and then g2 yields the
      // single removal {g1, B}.
      const auto firstGroup = firstGroupOf(*groups);
      for (const auto& mac : macs)
        if (auto it = firstGroup.find(mac); it != firstGroup.end()) removals.emplace_back(it->second, mac);
    }
    nlohmann::ordered_json remove = nlohmann::ordered_json::array();
    for (const auto& [id, mac] : removals) remove.push_back({{"group_id", id}, {"device", mac}});

    // The target picks one of three courses: a new name creates a group, an id joins an existing
    // one, and with neither the devices are only taken out of their groups.
    if (!target.newGroupName.empty()) {
      // Created with its members first, then one request takes them out of
      // their old groups.
      std::string id = co_await GroupsService::addGroup(target.newGroupName, macs);
      // An empty id means that no group was created. The old groups are then left alone and the
      // move counts as refused.
      if (!id.empty()) {
        // Stored before the removal is asked for, since the group exists by now whatever the next
        // answer is. If the removal is refused, the devices stay listed in their old groups too
        // and the result is false.
        groups->addOrUpdateGroup(id, DeviceGroup(target.newGroupName, macs));
        if (removals.empty()) {
          accepted = true;
        } else if (co_await GroupsService::modifyDeviceGroups(std::move(remove), std::nullopt)) {
          // The removals were worked out before the new group was stored, so they name only old
          // groups and leave the new one whole.
          removeLocally(*groups, removals);
          accepted = true;
        }
      }
    } else {
      std::optional<nlohmann::ordered_json> modify;
      if (!target.groupId.empty() && groups->getGroupById(target.groupId))
        modify = nlohmann::ordered_json{{"group_id", target.groupId}, {"devices", macs}};
      // toJoin says that a group was asked for, joining that the model still has it. With an id
      // that is gone they are true and false, so no request goes out. Without an id, a request
      // goes out only if some device has a group to leave.
      const bool toJoin = !target.groupId.empty();
      const bool joining = modify.has_value();
      // A join whose group is gone sends nothing.
      if ((toJoin && joining) || (!toJoin && !removals.empty())) {
        // When no device leaves a group, the part is absent rather than an empty array.
        std::optional<nlohmann::ordered_json> removePart;
        if (!removals.empty()) removePart = std::move(remove);
        if (co_await GroupsService::modifyDeviceGroups(std::move(removePart), std::move(modify))) {
          // Removal must come before the union, because a device may already be in the target.
          // Moving A into g2 holding A, B first leaves B, then the group is looked up again and
          // the union gives B, A. The other way round, A would be lost.
          removeLocally(*groups, removals);
          if (joining)
            if (DeviceGroupPtr joined = groups->getGroupById(target.groupId))
              groups->addOrUpdateGroup(target.groupId, DeviceGroup(joined->name, unionOf(joined->devices, macs)));
          accepted = true;
        }
      }
    }
  } catch (const std::exception& e) {
    devLog(std::string("Error moving devices: ") + e.what());
    accepted = false;
  }

  // With the list gone the answer is still passed on, but no member may be touched, the flag
  // included.
  if (!isAlive(alive)) co_return accepted;
  // Cleared after a refusal or an error as well, or later moves and deletions would be turned
  // away. The redraw follows in those cases too, as the model may have gained a new group.
  _busy = false;
  _afterGroupChange();
  co_return accepted;
}

// ---------------------------------------------------------------------------
// Rename and delete

Task<std::string> DeviceListState::renameGroup(ui::PageContext context, sv::DeviceList /*devices*/, std::string groupId,
                                               std::string currentName) {
  // The result is the name the group bears afterwards: the current one after a dismissal, an
  // unacceptable entry or a refused request, otherwise the new one.
  Task<std::optional<std::string>> asking = askGroupName(context, currentName);
  const std::optional<std::string> entered = co_await asking;
  if (!entered || !_acceptableGroupName(context, currentName, *entered)) co_return currentName;
  Task<std::string> renaming = _renameGroupOnBackend(context, std::move(groupId), currentName, *entered);
  co_return co_await renaming;
}

// Returns at once and leaves the dialog to a spawned task. The token goes along with the bare this
// pointer so that the task can tell whether the list still exists.
void DeviceListState::_renameGroupFromGrid(ui::PageContext context, std::string groupId, std::string currentName) {
  spawn(askThenRename(this, aliveToken(), std::move(context), std::move(groupId), std::move(currentName)),
        "rename group");
}

bool DeviceListState::_acceptableGroupName(const ui::PageContext& context, const std::string& currentName,
                                           const std::string& newName) {
  // Tested before emptiness, so confirming an unchanged name does nothing and says nothing. The
  // comparison is exact: going from "hall" to "Hall" counts as a new name.
  if (newName == currentName) return false;
  if (newName.empty()) {
    if (context.isShown()) SnackBarShower::show(context, "Group name cannot be empty");
    return false;
  }
  return true;
}

Task<std::string> DeviceListState::_renameGroupOnBackend(ui::PageContext context, std::string groupId,
                                                         std::string currentName, std::string newName) {
  const AliveToken alive = aliveToken();
  std::shared_ptr<DeviceGroups> groups = _groups;
  // Without an id or a model there is nothing to rename, and no request is made.
  if (groupId.empty() || !groups) co_return currentName;
  try {
    // The backend is asked first and the model changed only after a yes, so a refusal or an
    // exception leaves the old name in place.
    if (!co_await GroupsService::updateGroupName(groupId, newName)) co_return currentName;
  } catch (const std::exception& e) {
    devLog(std::string("Error renaming group: ") + e.what());
    co_return currentName;
  }
  // Looked up after the wait, so the group keeps the members it has now, and one removed in the
  // meantime is not brought back.
  if (DeviceGroupPtr group = groups->getGroupById(groupId))
    groups->addOrUpdateGroup(groupId, DeviceGroup(newName, group->devices));
  // The caller in sight (the grid, the group's page) shows the new name.
  if (!_inSight(context))
    showBar(ui::shownPage(context), AppTranslations::t("GroupDialog.groupRenamed"), ui::Tone::success);
  if (isAlive(alive)) {
    // The redraw waits for the next frame, and the list may go in between, hence the second check
    // inside the callback.
    _afterNextFrame([this, alive] {
      if (isAlive(alive)) _afterGroupChange();
    });
  }
  co_return newName;
}

// Shares the busy flag with the moves: a deletion asked for while a move is waiting returns false
// without a request.
Task<bool> DeviceListState::deleteGroup(std::string groupId) {
  if (_busy || !_groups) co_return false;
  const AliveToken alive = aliveToken();
  std::shared_ptr<DeviceGroups> groups = _groups;
  // Unlike a move, a deletion sets the flag through setState and so asks for a rebuild; the
  // failure path below does the same once the flag is cleared.
  setState([this] { _busy = true; });
  bool deleted = false;
  try {
    deleted = co_await GroupsService::deleteGroups(groupId);
  } catch (const std::exception& e) {
    devLog(std::string("Error deleting group: ") + e.what());
  }
  // Done before the check on the list, because the model is shared and must lose the group even if
  // the list has gone.
  if (deleted) groups->removeGroup(groupId);
  if (!isAlive(alive)) co_return deleted;
  _busy = false;
  if (deleted)
    _afterGroupChange();
  else
    setState();
  co_return deleted;
}

// The page context is taken now, while the list exists; deleteAndReport uses it after the answer
// to find the page to tell.
void DeviceListState::_handleDeleteGroup(const std::string& groupId) {
  Task<bool> deletion = deleteGroup(groupId);
  ui::runUserAction("group delete " + groupId, deleteAndReport(std::move(deletion), context()));
}

// Puts another model in place. Operations already waiting keep the one they started with, so their
// answers are written there and not into this one. The parameter is moved from, which is why the
// callback is given _groups.
void DeviceListState::updateGroups(std::shared_ptr<DeviceGroups> groups) {
  setState([&] {
    _groups = std::move(groups);
    _buildGroups();
  });
  if (widget().onDevicesChanged) widget().onDevicesChanged(_devices, _groups);
}

// The devices are shown as given, with no check that they belong to the group. The column count
// comes from the list's own context, not from the one passed in.
std::unique_ptr<ui::Page> DeviceListState::showDevicesInGroup(const ui::PageContext& /*context*/,
                                                              sv::DeviceList devices, const std::string& /*groupName*/,
                                                              bool showAddTile, bool /*unused*/) {
  return _devicesGrid(std::move(devices), calculateColumnCount(context()), showAddTile, true);
}

// ---------------------------------------------------------------------------
// The members editor

namespace {

// The dialog around the editor: 640 by 700 at most, a close cross and the
// confirm button.
class ManagementDialogCard : public DialogCard {
 public:
  // The width is the window's less 32, between 1 and 640: a window of 800 gives 640, one of 500
  // gives 468, and one of 20 gives 1 instead of a negative width.
  ManagementDialogCard(ManagementStyle style, ManagementLists lists)
      : DialogCard(ui::Tone::success, [](int width) { return std::max(1, std::min(640, width - 32)); }),
        editor(std::move(style), std::move(lists)) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->property_margin() = 20;
    // Must follow the general margin, which sets all four sides and would overwrite it.
    column->set_margin_top(44);
    column->pack_start(editor, Gtk::PACK_EXPAND_WIDGET);
    confirm.set_halign(Gtk::ALIGN_END);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    spinner.set_size_request(16, 16);
    // Keeps a show_all on a parent from revealing the spinner while nothing runs; setBusy alone
    // decides when it is seen.
    spinner.set_no_show_all(true);
    ui::addClasses(spinner, "sv-dash-spinner-on-fill");
    ui::addClasses(confirm, "sv-dash-members-confirm");
    ui::addClasses(label, "sv-dash-members-confirm-label");
    row->pack_start(spinner, Gtk::PACK_SHRINK);
    row->pack_start(label, Gtk::PACK_SHRINK);
    confirm.add(*row);
    column->pack_start(confirm, Gtk::PACK_SHRINK);
    body().pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    setBusy(false);
  }

  // Changes text, accessible name, sensitivity and spinner together. The click handler reads the
  // button's sensitivity to see whether an apply is running, so this is state as well as looks.
  void setBusy(bool busy) {
    const std::string text = busy ? "Applying..." : "Confirm";
    label.set_text(text);
    if (auto acc = confirm.get_accessible()) acc->set_name(text);
    confirm.set_sensitive(!busy);
    spinner.set_visible(busy);
    if (busy)
      spinner.start();
    else
      spinner.stop();
    ui::switchClass(confirm, busy, "sv-dash-members-confirm-busy");
  }

  // Held as members, these widgets live exactly as long as the card, and the dialog's callbacks
  // reach them through the card pointer.
  DeviceManagementEditor editor;
  Gtk::Button confirm;
  Gtk::Label label;
  Gtk::Spinner spinner;

 protected:
  // Asks for 700, or the window's height less 32 if that is smaller, whatever the content would
  // like, but never less than the minimum. A window of 600 gives 568; a height not yet known gives
  // 700.
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    DialogCard::get_preferred_height_vfunc(minimum, natural);
    natural = std::max(minimum, std::min(700, windowHeight() > 0 ? windowHeight() - 32 : 700));
  }
  // GTK may ask for the height with or without a width, so both answers must follow the same rule.
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    DialogCard::get_preferred_height_for_width_vfunc(width, minimum, natural);
    natural = std::max(minimum, std::min(700, windowHeight() > 0 ? windowHeight() - 32 : 700));
  }
};

}  // namespace

Task<void> DeviceListState::_showDeviceManagementDialog(std::string groupId, DeviceGroupPtr group) {
  if (!mounted() || !group || !_groups) co_return;
  const AliveToken alive = aliveToken();
  ManagementLists lists = formManagementLists(widget().devices, group.get(), *_groups);
  // The MACs the editor opens with. _applyDeviceManagement compares the edited list with these to
  // find what the user changed.
  std::vector<std::string> start;
  for (const auto& r : lists.inGroup) start.push_back(managementMacOf(*r));

  ManagementStyle style;
  style.card = false;
  style.inGroupTitle = "Urządzenia w grupie " + group->name;
  style.availableTitle = AppTranslations::t("GroupManagement.availableDevices");
  style.emptyInGroup = "No devices in group";
  style.emptyAvailable = "No other devices available";
  style.macPrefix = "MAC: ";
  style.removeIcon = "user-trash-symbolic";

  ui::DialogSpec spec;
  // A click beside the dialog must not throw away edits that have not been applied.
  spec.barrierDismissible = false;
  spec.accessibleName = style.inGroupTitle;
  // Mutable because the lists are moved into the card, so only the first call of this builder has
  // them to give.
  spec.content = [this, alive, groupId, group, start, style,
                  lists](const std::shared_ptr<ui::DialogHandle>& handle) mutable -> Gtk::Widget* {
    auto* card = Gtk::manage(new ManagementDialogCard(style, std::move(lists)));
    std::weak_ptr<ui::DialogHandle> weak = handle;
    card->addCloseCross(
        [weak, card] {
          card->editor.release();
          if (auto h = weak.lock()) h->close();
        },
        handle);
    card->confirm.signal_clicked().connect([this, alive, weak, card, groupId, group, start] {
      // The list is checked first because the handler goes on to use it. The second test ignores a
      // click that arrives while an apply is running.
      if (!isAlive(alive) || !card->confirm.get_sensitive()) return;
      card->setBusy(true);
      // The apply may finish after the dialog has gone, and card is a bare pointer to a widget
      // inside it. Testing that the dialog is still open comes first, so the card is not touched
      // after that.
      std::function<void()> close = [weak, card] {
        if (auto h = weak.lock(); h && h->isOpen()) {
          card->editor.release();
          card->setBusy(false);
          h->close();
        }
      };
      // The user's action, neither the dialog's nor the list's: closing the
      // dialog or leaving the list must not cut a request off halfway. One
      // key with the group card's apply: one members change per group.
      if (!ui::runUserAction(membersKey(groupId), ignoreResult(_applyDeviceManagement(
                                                      groupId, group, start, card->editor.inGroupMacs(), close))))
        card->setBusy(false);
    });
    return card;
  };
  // The list's own navigator is preferred and the page's host is the fallback; with neither, no
  // dialog opens.
  ui::DialogHost* host = navigator() ? &navigator()->dialogs() : context().dialogs();
  if (!host) co_return;
  Task<void> shown = host->showDialog(std::move(spec));
  co_await shown;
}

// Sends one request for each removal, then one for each addition, and stops at the first that
// fails. Only when all succeed does the model take the edited list; otherwise it is read back from
// the backend.
Task<bool> DeviceListState::_applyDeviceManagement(std::string groupId, DeviceGroupPtr group,
                                                   std::vector<std::string> startMembers,
                                                   std::vector<std::string> editedMembers,
                                                   std::function<void()> closeDialog) {
  const AliveToken alive = aliveToken();
  // Doubles as the outcome: while it is empty, everything so far has succeeded.
  auto failure = std::make_shared<std::string>();
  const ui::PageContext ctx = context();
  std::shared_ptr<DeviceGroups> groups = _groups;
  const std::set<std::string> start(startMembers.begin(), startMembers.end());
  const std::set<std::string> edited(editedMembers.begin(), editedMembers.end());
  // The sets serve for lookup and the vectors keep the order. Start A, B, C and edited B, D, D
  // give D to add, once, and A and C to remove.
  std::vector<std::string> toAdd, toRemove;
  std::set<std::string> added, removed;
  for (const auto& m : editedMembers)
    if (!start.count(m) && added.insert(m).second) toAdd.push_back(m);
  for (const auto& m : startMembers)
    if (!edited.count(m) && removed.insert(m).second) toRemove.push_back(m);
  if (toAdd.empty() && toRemove.empty()) {
    closeDialog();
    co_return true;
  }

  // Set before each request is awaited, so a request that throws still counts as one that may have
  // reached the backend.
  bool sent = false;
  try {
    for (const auto& mac : toRemove) {
      sent = true;
      nlohmann::ordered_json remove = nlohmann::ordered_json::array({{{"group_id", groupId}, {"device", mac}}});
      if (!co_await GroupsService::modifyDeviceGroups(remove, std::nullopt)) {
        *failure = "Failed to remove some devices from group";
        break;
      }
    }
    if (failure->empty()) {
      for (const auto& mac : toAdd) {
        sent = true;
        DeviceGroupPtr stored = groups ? groups->getGroupById(groupId) : nullptr;
        // The stored group may have changed since the editor opened, so its present members are
        // preferred; the group given at opening serves only when the model no longer has it.
        const std::vector<std::string>& base = stored ? stored->devices : group->devices;
        std::vector<std::string> list;
        // Keeps the MAC from being listed twice if the stored group has gained it in the meantime.
        // With stored A, B, C, A removed and D to add, the list sent is B, C, D.
        bool held = false;
        for (const auto& m : base)
          if (!removed.count(m)) {
            list.push_back(m);
            held = held || m == mac;
          }
        if (!held) list.push_back(mac);
        nlohmann::ordered_json modify = {{"group_id", groupId}, {"devices", list}};
        if (!co_await GroupsService::modifyDeviceGroups(std::nullopt, modify)) {
          *failure = "Failed to add some devices to group";
          break;
        }
      }
    }
  } catch (const CancelledException&) {
    // Not a failure of the apply: whatever ends it says so itself.
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error applying changes: ") + e.what());
    *failure = "Error applying changes";
  }

  if (failure->empty()) {
    if (groups) groups->addOrUpdateGroup(groupId, DeviceGroup(group->name, editedMembers));
    if (isAlive(alive)) {
      // Redrawn from the model at once, so the change is visible while the refresh is still
      // waiting.
      _afterGroupChange();
      try {
        Task<void> refresh = _handleRefresh();
        co_await refresh;
      } catch (const CancelledException&) {
        throw;
      } catch (const std::exception& e) {
        // The changes are already applied, so a failed refresh is only logged and the result stays
        // true.
        devLog(std::string("Error in confirm button: ") + e.what());
      }
    }
    closeDialog();
    // Told on the page shown by now, also when the list has gone.
    showBar(ui::shownPage(ctx), "Changes applied successfully", std::nullopt);
    co_return true;
  }

  // Part of the change may have reached the backend: show what it holds.
  if (sent && groups) {
    try {
      // Replaces the contents inside the shared model, so everyone holding it sees the fresh
      // groups. An empty answer leaves it as it was.
      if (auto fresh = co_await GroupsService::getGroups()) groups->groups = fresh->groups;
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception& e) {
      devLog(std::string("Error reading groups: ") + e.what());
    }
  }
  // A failed apply closes the dialog too. The unsent edits are dropped, and the redrawn tiles show
  // the groups as the model now has them.
  closeDialog();
  if (isAlive(alive)) _afterGroupChange();
  showBar(ui::shownPage(ctx), *failure, std::nullopt);
  co_return false;
}

// The key under which a members change runs, "group members g1" for g1. Whatever starts such a
// change must take its key from here, or two could run on one group at once.
std::string DeviceListState::membersKey(const std::string& groupId) { return "group members " + groupId; }

}  // namespace widgets
}  // namespace sv
