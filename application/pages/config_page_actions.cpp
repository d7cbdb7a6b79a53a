// The device page's actions behind the information card, the schedule
// switch, the missing-time-zone prompt and the pencil button: saving,
// clearing and switching the weekly schedule, the time zone, joining,
// leaving and opening the group, deleting and renaming the device, and the
// information panel that hosts the card.
//
// Renames, group moves and deletions change records the device list shares,
// so they run to their end in the process-wide scope even when the page
// closes meanwhile; only the page's own state and its messages wait for the
// page.
#include <algorithm>

#include "pages/config_page_state.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/api_client.hpp"
#include "services/devices.hpp"
#include "services/storage.hpp"
#include "services/timezones.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/edit_dialog.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kPanelSettlesMs = 200;
constexpr std::int64_t kTimezonePromptDelayMs = 500;
constexpr int kScheduleBarSideMargin = 16;
constexpr int kScheduleBarBottomMargin = 96;
constexpr std::int64_t kTimezoneBarMs = 4000;
constexpr std::int64_t kNoGroupBarMs = 4000;
constexpr const char* kCalendarIcon = "x-office-calendar-symbolic";
constexpr const char* kNoGroupText = "Urządzenie nie należy do żadnej grupy";

// A bar on whatever page the context's window shows now.
void barOnShownPage(const ui::PageContext& context, const std::string& text, ui::Tone tone) {
  if (ui::SnackBarHost* bars = ui::shownPage(context).snackBars()) bars->show(ui::SnackBarSpec{text, tone});
}

Task<void> relayOutcome(Task<bool> operation, std::shared_ptr<Completion<bool>> done) {
  try {
    const bool ok = co_await operation;
    done->complete(ok);
  } catch (...) {
    done->fail(std::current_exception());
  }
}

// The schedule's save and clear run in the page's scope, not in the card's
// that awaits them: a card closed half-way must not cut them off before they
// end the page's loading state. The card only stops waiting.
Task<bool> inPageScope(ConfigPageState* page, AliveToken alive, Task<bool> (ConfigPageState::*operation)()) {
  if (!isAlive(alive)) co_return false;
  CompletionAwaiter<bool> outcome([page, operation](std::shared_ptr<Completion<bool>> done) {
    page->spawn(relayOutcome((page->*operation)(), std::move(done)), "schedule");
  });
  co_return co_await outcome;
}

// The group move of the device list, run to its end whatever becomes of
// the page; the record and the page follow only when the backend took it.
Task<void> moveDevice(ConfigPage::MoveDevices move, DeviceRecordPtr device, GroupTarget target, std::string groupName,
                      ConfigPageState* page, AliveToken alive, ui::PageContext context) {
  const bool joining = !target.leaves();
  bool moved = false;
  try {
    Task<bool> request = move(DeviceList{device}, std::move(target));
    moved = co_await request;
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string(joining ? "Failed to add to group: " : "Failed to leave group: ") + e.what());
    moved = false;
  }
  if (moved) (*device)["group"] = groupName;
  // Told where the user is by now, also when another page covers this one.
  const ui::PageContext shown = ui::shownPage(context);
  if (!moved)
    showPageBar(shown, joining ? "Failed to add to group" : "Failed to leave group", ui::Tone::error);
  else if (joining)
    showPageBar(shown, TranslationKey("DeviceInfo.deviceAddedToGroup", {{"groupName", groupName}}).tr(),
                ui::Tone::success);
  else
    showPageBar(shown, TranslationKey("DeviceInfo.deviceLeftGroup").tr(), ui::Tone::brand);
  if (!isAlive(alive) || !page->mounted()) co_return;
  DeviceInfoCardState* card = page->_infoCard();
  // The card showed the change at once; it follows what the record holds.
  if (card) card->updateGroupName(textOf(*device, "group"));
  if (moved) page->setState();  // the group line and the single-stream grid
}

// The rename on the backend. The record already carries the new name; it
// gets the previous one back unless the backend takes the new one.
Task<void> renameOnBackend(DeviceRecordPtr device, std::string previousName, std::string type, DeviceList allDevices,
                           std::shared_ptr<DeviceGroups> groups, ConfigPage::DevicesChanged onDevicesChanged,
                           ConfigPageState* page, AliveToken alive, ui::PageContext context) {
  bool renamed = false;
  bool tried = false;
  try {
    std::optional<std::string> token = co_await Storage::getFromStorage("access_token");
    if (token) {
      tried = true;
      devLog(type);
      devLog(device->dump());
      DeviceService service(std::make_shared<ApiClient>());
      DeviceRecord sent = *device;
      ResponsePost reply = co_await service.modifyDevice(std::move(sent), *token, type);
      if (reply.success) {
        renamed = true;
        const std::string mac = textOf(*device, "macAddress");
        DeviceList updated;
        updated.reserve(allDevices.size());
        for (const auto& record : allDevices)
          updated.push_back(record && textOf(*record, "macAddress") == mac ? std::make_shared<DeviceRecord>(*device)
                                                                           : record);
        if (onDevicesChanged) onDevicesChanged(std::move(updated), groups);
        barOnShownPage(context, "Device name updated successfully", ui::Tone::success);
      }
    }
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Failed to update device name: ") + e.what());
  }
  if (renamed) co_return;
  (*device)["name"] = previousName;
  if (isAlive(alive) && page->mounted()) page->setState();
  // The dialog has long closed and the user may have left the page: the
  // refusal shows on whatever page is shown by then.
  if (tried) barOnShownPage(context, "Failed to update device name", ui::Tone::error);
}

// The schedule's save (`sent` is the week stored) or clear (none), run to
// its end as the user's action: the page takes the outcome while it is
// mounted, the bar shows on the page shown, and `done` hears the outcome
// if anyone still waits for it.
Task<void> scheduleOnBackend(std::string token, std::string mac, std::string type, Json body,
                             std::optional<WeekSchedule> sent, ConfigPageState* page, AliveToken alive,
                             ui::PageContext context, std::shared_ptr<Completion<bool>> done) {
  const bool clearing = !sent;
  bool ok = false;
  bool answered = false;
  try {
    DeviceConfigService service;
    ok = co_await service.updateDeviceSettings(std::move(token), std::move(mac), std::move(type), std::move(body));
    answered = true;
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string(clearing ? "Schedule clear error: " : "🚨 API ERROR: ") + e.what());
  }
  const bool pageHere = isAlive(alive) && page->mounted();
  if (pageHere) page->_takeScheduleOutcome(ok, sent);
  // A save that got no answer tells nothing; a clear tells its failure.
  if (answered || clearing) {
    const std::string text =
        TranslationKey(clearing ? (ok ? "DeviceSchedule.scheduleCleared" : "DeviceSchedule.clearScheduleFailed")
                                : (ok ? "DeviceSchedule.scheduleSaved" : "DeviceSchedule.scheduleSaveFailed"))
            .tr();
    const ui::Tone tone = ok ? ui::Tone::success : ui::Tone::error;
    if (pageHere && context.isShown())
      page->_showScheduleSnackBar(text, tone);
    else
      barOnShownPage(context, text, tone);
  }
  done->complete(ok);
}

// The time-zone change, run to its end as the user's action.
Task<void> timezoneOnBackend(std::string token, std::string mac, std::string type, std::string zone,
                             ConfigPageState* page, AliveToken alive, ui::PageContext context,
                             std::shared_ptr<Completion<bool>> done) {
  bool ok = false;
  try {
    DeviceConfigService service;
    ok = co_await service.updateTimezone(std::move(token), std::move(mac), std::move(type), zone);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Timezone update error: ") + e.what());
  }
  if (ok) {
    if (isAlive(alive) && page->mounted()) page->setState([&] { page->_timezone = zone; });
    if (ui::SnackBarHost* bars = ui::shownPage(context).snackBars()) {
      ui::SnackBarSpec spec{"Timezone updated successfully", ui::Tone::success};
      spec.durationMs = kTimezoneBarMs;
      bars->show(std::move(spec));
    }
  }
  done->complete(ok);
}

}  // namespace

// ---------------------------------------------------------------------------
// Bodies

Json ConfigPageState::_saveScheduleBody(const WeekSchedule& week) {
  Json audio = Json::object();
  audio["playback_schedule"] = week.toMap();
  audio["playback_schedule_enabled"] = true;
  Json body = Json::object();
  body["audio"] = std::move(audio);
  return body;
}

Json ConfigPageState::_clearScheduleBody() {
  Json schedule = Json::object();
  for (const ScheduleDay& d : scheduleDays) schedule[d.wireKey] = Json::array();
  Json audio = Json::object();
  audio["playback_schedule"] = std::move(schedule);
  audio["playback_schedule_enabled"] = false;
  Json body = Json::object();
  body["audio"] = std::move(audio);
  return body;
}

Json ConfigPageState::_scheduleSwitchBody(bool on) {
  Json audio = Json::object();
  audio["playback_schedule_enabled"] = on;
  Json body = Json::object();
  body["audio"] = std::move(audio);
  return body;
}

// ---------------------------------------------------------------------------
// The schedule

bool ConfigPageState::_isWeekScheduleEmpty() const {
  for (const ScheduleDay& d : scheduleDays)
    if (!_playbackSchedule->day(d.key).intervals.empty()) return false;
  return true;
}

void ConfigPageState::_showScheduleSnackBar(const std::string& text, ui::Tone tone) {
  if (!_shown()) return;
  ui::SnackBarHost* bars = context().snackBars();
  if (!bars) return;
  bars->hide();
  ui::SnackBarSpec spec{text, tone};
  spec.margin = kScheduleBarSideMargin;
  spec.marginBottom = kScheduleBarBottomMargin;
  spec.centreText = true;
  bars->show(std::move(spec));
}

Task<bool> ConfigPageState::_saveSchedule() {
  devLog("🔥 _saveSchedule called");
  std::string days;
  for (const ScheduleDay& d : scheduleDays) {
    if (!days.empty()) days += ", ";
    days += std::string(d.key) + ": " + std::to_string(_playbackSchedule->day(d.key).intervals.size()) + " intervals";
  }
  devLog("🔥 Schedule days: " + days);
  if (_isWeekScheduleEmpty()) {
    _showScheduleSnackBar(TranslationKey("DeviceSchedule.emptyScheduleError").tr(), ui::Tone::error);
    co_return false;
  }
  std::optional<std::string> token = co_await _accessToken();
  devLog(std::string("🔥 accessToken: ") + (token ? "OK" : "NULL"));
  if (!token) co_return false;
  const std::optional<std::string> session = co_await Storage::getFromStorage("Session");
  devLog(std::string("🔥 session: ") + (session ? "OK" : "NULL"));
  if (!mounted()) co_return false;
  if (_playbackSchedule->hasInvalidIntervals()) {
    _showScheduleSnackBar(TranslationKey("DeviceSchedule.invalidRange").tr(), ui::Tone::error);
    co_return false;
  }
  if (_playbackSchedule->hasOverlaps()) {
    _showScheduleSnackBar(TranslationKey("DeviceSchedule.overlappingIntervals").tr(), ui::Tone::error);
    co_return false;
  }
  const std::string key = _scheduleActionKey();
  if (ui::userActionRunning(key)) co_return false;
  // What goes out is the week as it is now; later edits wait for the next save.
  const WeekSchedule sent = *_playbackSchedule;
  Json body = _saveScheduleBody(sent);
  devLog("🚀 SENDING TO BACKEND: " + body.dump());
  setState([this] { _loading = true; });
  CompletionAwaiter<bool> outcome(
      [this, key, token = *token, body = std::move(body), sent](std::shared_ptr<Completion<bool>> done) {
        ui::runUserAction(key, scheduleOnBackend(token, widget().macAddress, deviceType(), body, sent, this,
                                                 aliveToken(), context(), std::move(done)));
      });
  const bool ok = co_await outcome;
  co_return ok;
}

void ConfigPageState::_takeScheduleOutcome(bool ok, const std::optional<WeekSchedule>& sent) {
  setState([&] {
    _loading = false;
    if (!ok) return;
    if (!_audioConfig) _audioConfig = AudioConfig{};
    if (sent) {
      _audioConfig->playbackScheduleEnabled = true;
      _scheduleBaseline = *sent;
    } else {
      // Emptied in place: the card holds this very object.
      for (const ScheduleDay& d : scheduleDays) {
        DaySchedule& day = _playbackSchedule->day(d.key);
        day.intervals.clear();
        day.enabled = false;
      }
      _audioConfig->playbackScheduleEnabled = false;
      _audioConfig->playbackScheduleActive = false;
      _scheduleBaseline = *_playbackSchedule;
    }
    _scheduleUnsaved = false;
  });
}

std::string ConfigPageState::_scheduleActionKey() const { return "device schedule " + widget().macAddress; }

Task<bool> ConfigPageState::_clearSchedule() {
  std::optional<std::string> token = co_await _accessToken();
  if (!token || !mounted()) co_return false;
  const std::string key = _scheduleActionKey();
  if (ui::userActionRunning(key)) co_return false;
  setState([this] { _loading = true; });
  CompletionAwaiter<bool> outcome([this, key, token = *token](std::shared_ptr<Completion<bool>> done) {
    ui::runUserAction(key, scheduleOnBackend(token, widget().macAddress, deviceType(), _clearScheduleBody(),
                                             std::nullopt, this, aliveToken(), context(), std::move(done)));
  });
  const bool ok = co_await outcome;
  co_return ok;
}

void ConfigPageState::_toggleScheduleStatus(bool on) {
  if (!_shown()) return;
  if (on && _isWeekScheduleEmpty()) {
    spawn(_askToCreateSchedule(), "create schedule question");
    return;
  }
  setState([&] {
    if (_audioConfig) _audioConfig->playbackScheduleEnabled = on;
  });
  Change change = _newChange(Change::Kind::scheduleSwitch);
  change.flag = on;
  change.token = _cachedAccessToken;
  _send(std::move(change));
}

Task<void> ConfigPageState::_askToCreateSchedule() {
  const AliveToken alive = aliveToken();
  CustomConfirmationOptions options;
  // A cancel button that only closes the question.
  options.onCancel = [] {};
  std::function<void()> onConfirm = [this, alive] {
    if (isAlive(alive)) _openScheduleSettingsPanel();
  };
  Task<void> question = ConfirmationPopupUtils::showCustomConfirmation(
      context(), kCalendarIcon, TranslationKey("DeviceSchedule.setSchedule").tr(), std::move(onConfirm),
      TranslationKey("DeviceSchedule.createScheduleConfirm").tr(),
      TranslationKey("DeviceSchedule.createScheduleTitle").tr(), std::move(options));
  co_await question;
}

void ConfigPageState::_openScheduleSettingsPanel() {
  if (!_shown()) return;
  // The schedule switch's icon opened the editor: leaving it comes back there.
  Gtk::Window* win = window();
  Gtk::Widget* focus = win ? win->get_focus() : nullptr;
  _scheduleOpener = focus ? ui::focusKey(*focus) : std::string();
  if (!_infoPanelShown) setState([this] { _infoPanelShown = true; });
  // Also with the panel already open: the switch's icon lands in the
  // schedule view either way.
  spawn(_openScheduleViewLater(), "schedule view");
}

Task<void> ConfigPageState::_openScheduleViewLater() {
  co_await delay(kPanelSettlesMs);
  if (!mounted()) co_return;
  if (DeviceInfoCardState* card = _infoCard()) card->openScheduleView();
}

// ---------------------------------------------------------------------------
// Time zone

Task<void> ConfigPageState::_timezonePromptLater() {
  co_await delay(kTimezonePromptDelayMs);
  const std::string zone = getSystemIanaTimezone();
  if (!_shown()) co_return;
  const AliveToken alive = aliveToken();
  std::function<void()> useZone = [this, alive, zone] {
    if (isAlive(alive)) spawn(_handleChangeTimezone(zone), "time zone");
  };
  std::function<void()> setNow = [this, alive] {
    if (!isAlive(alive)) return;
    if (!_infoPanelShown) _toggleDeviceInfoCard();
    spawn(_showTimezoneDialogLater(), "time zone dialog");
  };
  // Awaited here, so the question goes when the page does.
  Task<void> question =
      ConfirmationPopupUtils::showTimezoneMissingConfirmation(context(), zone, std::move(useZone), std::move(setNow));
  co_await question;
}

Task<void> ConfigPageState::_showTimezoneDialogLater() {
  co_await delay(kPanelSettlesMs);
  if (!_shown()) co_return;
  DeviceInfoCardState* card = _infoCard();
  if (!card) co_return;
  // In the card's own scope: the dialog's task goes with the card.
  card->spawn(card->showTimezoneDialog(context()), "time zone dialog");
}

Task<void> ConfigPageState::_handleChangeTimezone(std::string zone) {
  std::optional<std::string> token = co_await _accessToken();
  if (!token || !mounted()) co_return;
  CompletionAwaiter<bool> outcome([this, token = *token, zone](std::shared_ptr<Completion<bool>> done) {
    if (!ui::runUserAction(
            "device timezone " + widget().macAddress,
            timezoneOnBackend(token, widget().macAddress, deviceType(), zone, this, aliveToken(), context(), done)))
      done->complete(false);
  });
  co_await outcome;
}

// ---------------------------------------------------------------------------
// Group

void ConfigPageState::_addToGroup(std::string groupId, std::string groupName) {
  const ConfigPage& page = widget();
  if (!page.onMoveDevices || !page.device || groupId.empty()) return;
  // A group deleted since it was picked: nothing to join.
  if (!page.groups || !page.groups->getGroupById(groupId)) return;
  ui::runUserAction("device group " + page.macAddress,
                    moveDevice(page.onMoveDevices, page.device, GroupTarget::existing(std::move(groupId)),
                               std::move(groupName), this, aliveToken(), context()));
}

void ConfigPageState::_leaveGroup() {
  const ConfigPage& page = widget();
  if (!page.onMoveDevices || !page.device) return;
  ui::runUserAction("device group " + page.macAddress, moveDevice(page.onMoveDevices, page.device, GroupTarget::none(),
                                                                  std::string(), this, aliveToken(), context()));
}

void ConfigPageState::_openGroupConfigPage() {
  const ConfigPage& page = widget();
  const std::string group = page.device ? textOf(*page.device, "group") : std::string();
  if (group.empty()) {
    if (!_shown()) return;
    if (ui::SnackBarHost* bars = context().snackBars()) {
      ui::SnackBarSpec spec{kNoGroupText};
      spec.durationMs = kNoGroupBarMs;
      bars->show(std::move(spec));
    }
    return;
  }
  if (!page.onOpenGroupConfigPage) return;
  // Who is in the group now, not when the page opened: a join since then
  // counts.
  DeviceList members;
  for (const auto& record : page.allDevices)
    if (record && textOf(*record, "group") == group) members.push_back(record);
  std::string groupId;
  if (page.groups) {
    groupId = page.groups->getGroupIdForDevice(page.macAddress).value_or("");
    if (groupId.empty())
      for (const auto& [id, g] : page.groups->groups)
        if (g && g->name == group) {
          groupId = id;
          break;
        }
  }
  Task<void> open = page.onOpenGroupConfigPage(context(), std::move(members), page.streams, group, std::move(groupId));
  spawn(std::move(open), "group page");
}

// ---------------------------------------------------------------------------
// Delete and rename

void ConfigPageState::_deleteDevice() {
  const ConfigPage& page = widget();
  ui::Navigator* nav = navigator();
  if (!nav || nav->pages().empty() || !page.device) return;
  // The dashboard beneath reports how the deletion went.
  const ui::PageContext first = nav->pages().front()->context();
  if (page.onDeleteDevice) {
    Task<void> deletion = page.onDeleteDevice(first, page.device);
    ui::runUserAction("device delete " + page.macAddress, std::move(deletion));
  }
  while (nav->depth() > 1)
    if (!nav->pop()) break;
}

void ConfigPageState::editDevice(ui::PageContext context, DeviceRecordPtr device,
                                 std::shared_ptr<DeviceGroups> groups) {
  if (!device) return;
  spawn(_editDeviceDialog(std::move(context), std::move(device), std::move(groups)), "edit device");
}

Task<void> ConfigPageState::_editDeviceDialog(ui::PageContext context, DeviceRecordPtr device,
                                              std::shared_ptr<DeviceGroups> groups) {
  const AliveToken alive = aliveToken();
  auto typeIt = device->find("deviceType");
  const std::string type = typeIt == device->end() || typeIt->is_null() ? "Unknown" : textOf(*device, "deviceType");
  std::function<void(std::map<std::string, std::string>)> onSave = [this, alive, context, device, groups,
                                                                    type](std::map<std::string, std::string> values) {
    if (!isAlive(alive)) return;
    auto it = values.find("name");
    const std::string newName = trimWhitespace(it == values.end() ? std::string() : it->second);
    const std::string previous = textOf(*device, "name");
    if (newName.empty() || newName == previous) return;
    (*device)["name"] = newName;
    if (mounted()) setState();
    const ConfigPage& page = widget();
    if (ui::runUserAction("device rename " + textOf(*device, "macAddress"),
                          renameOnBackend(device, previous, type, page.allDevices, groups, page.onDevicesChanged, this,
                                          alive, context)))
      return;
    // An earlier rename still runs: this one is not sent.
    (*device)["name"] = previous;
    if (mounted()) setState();
  };
  std::function<void()> onCancel = [] {};
  Task<void> dialog = EditDialogUtils::showEditDevice(context, textOf(*device, "name"), type, std::move(onCancel),
                                                      std::move(onSave), 0.6);
  co_await dialog;
}

// ---------------------------------------------------------------------------
// The information panel and its card

void ConfigPageState::_toggleDeviceInfoCard() {
  _scheduleOpener.clear();
  setState([this] {
    _infoPanelShown = !_infoPanelShown;
    if (!_infoPanelShown) _scheduleUnsaved = false;
  });
}

void ConfigPageState::_closeDeviceInfoCard() {
  if (!_infoPanelShown) return;
  // The keyboard was in the panel (its schedule editor saved or left): it
  // goes back to what opened it, never on to the next control there is.
  Gtk::Window* win = window();
  Gtk::Widget* focus = win ? win->get_focus() : nullptr;
  if (!focus || focus->is_ancestor(_infoPanel))
    moveFocusTo(_scheduleOpener.empty() ? std::string(kInfoToggleKey) : _scheduleOpener);
  _scheduleOpener.clear();
  setState([this] {
    _infoPanelShown = false;
    _scheduleUnsaved = false;
  });
}

bool ConfigPageState::_innerViewOpen() const {
  const DeviceInfoCardState* card = _infoCard();
  return card && (card->_showGroupSelection || card->_showScheduleView);
}

DeviceInfoCardState* ConfigPageState::_infoCard() const {
  if (!_infoCardHost || !_infoCardHost->mounted()) return nullptr;
  return dynamic_cast<DeviceInfoCardState*>(_infoCardHost->state());
}

std::string ConfigPageState::_infoCardKey() const {
  const ConfigPage& page = widget();
  std::string key = page.macAddress + '|' + deviceType() + '|';
  key += _version ? _version->firmware + '|' + _version->hardware : std::string("|");
  key += '|' + (page.device ? textOf(*page.device, "group") : std::string()) + '|' + _timezone.value_or("\x01");
  key += '|' + AppTranslations::currentLocale().value_or("");
  return key;
}

std::unique_ptr<DeviceInfoCard> ConfigPageState::_makeInfoCard() const {
  const ConfigPage& page = widget();
  auto* self = const_cast<ConfigPageState*>(this);
  const AliveToken alive = aliveToken();
  return std::make_unique<DeviceInfoCard>(
      page.macAddress, deviceType(), _version ? _version->firmware : "N/A", _version ? _version->hardware : "N/A",
      page.groups, page.device ? textOf(*page.device, "group") : std::string(), _playbackSchedule, _catalogue,
      [self, alive]() -> Task<bool> { return inPageScope(self, alive, &ConfigPageState::_saveSchedule); },
      [self, alive]() -> Task<bool> { return inPageScope(self, alive, &ConfigPageState::_clearSchedule); },
      [self, alive] {
        if (isAlive(alive)) self->_closeDeviceInfoCard();
      },
      [self, alive] {
        if (isAlive(alive)) self->_openGroupConfigPage();
      },
      [self, alive](std::string id, std::string name) {
        if (isAlive(alive)) self->_addToGroup(std::move(id), std::move(name));
      },
      [self, alive] {
        if (isAlive(alive)) self->_leaveGroup();
      },
      [self, alive] {
        if (isAlive(alive)) self->_deleteDevice();
      },
      _timezone,
      [self, alive](std::string zone) {
        if (isAlive(alive)) self->spawn(self->_handleChangeTimezone(std::move(zone)), "time zone");
      });
}

void ConfigPageState::_mountInfoCard() {
  const std::string key = _infoCardKey();
  if (!_infoCardHost) {
    _infoCardFields = key;
    _infoCardHost = std::make_unique<ui::PageHost>();
    _infoPanelBox.pack_start(_infoCardHost->widget(), Gtk::PACK_SHRINK);
    _infoCardHost->mount(_makeInfoCard(), context());
    // The card starts from the week as it is now.
    _scheduleBaseline = *_playbackSchedule;
    _scheduleUnsaved = false;
  } else if (key != _infoCardFields) {
    _infoCardFields = key;
    _infoCardHost->update(_makeInfoCard());
  }
  _infoCardHost->widget().show_all();
}

void ConfigPageState::_dropInfoCard() {
  if (!_infoCardHost) return;
  if (_infoCardHost->widget().get_parent() == &_infoPanelBox) _infoPanelBox.remove(_infoCardHost->widget());
  ui::PageHost::destroyLater(std::move(_infoCardHost));
  _infoCardFields.clear();
}

}  // namespace sv
