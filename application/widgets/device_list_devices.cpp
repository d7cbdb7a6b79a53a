// The device list's operations on single devices: the limit check and the
// over-limit dialog, deletion, rename and the options menu.
#include <glib.h>

#include <unordered_set>

#include "app/navigation.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/api_client.hpp"
#include "services/device_assignment.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/device_list.hpp"
#include "widgets/device_options_menu.hpp"
#include "widgets/identify_device_tile.hpp"
#include "widgets/over_limit_dialog.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/edit_dialog.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {
namespace widgets {
namespace {

constexpr const char* kStreamerType = "SonveraStreamer";
constexpr const char* kBasicType = "Sonvera";
constexpr const char* kRenameFailed = "Failed to update device name";
constexpr const char* kRenamed = "Device name updated successfully";

// "deviceType" exactly; anything else (or none) is neither kind.
enum class Kind { Streamer, Basic, Neither };
Kind kindOf(const DeviceRecord& record) {
  auto it = record.find(std::string_view("deviceType"));
  if (it == record.end() || !it->is_string()) return Kind::Neither;
  const std::string& type = it->get_ref<const std::string&>();
  return type == kStreamerType ? Kind::Streamer : type == kBasicType ? Kind::Basic : Kind::Neither;
}

bool isOfKind(const DeviceRecord& record, bool streamers) {
  return kindOf(record) == (streamers ? Kind::Streamer : Kind::Basic);
}

}  // namespace

// ---------------------------------------------------------------------------
// Limits

sv::DeviceList DeviceListState::_devicesOfKind(bool streamers) const {
  sv::DeviceList out;
  for (const auto& record : _devices)
    if (record && isOfKind(*record, streamers)) out.push_back(record);
  return out;
}

Task<void> DeviceListState::_checkDeviceLimits() {
  // A large account's first list may still be in preparation: the check
  // runs once it is ready.
  if (_pendingDevices) {
    _checkWhenPrepared = true;
    co_return;
  }
  // Counted in one pass, a large account's a slice per turn of the main
  // loop, over the list shown when the count began.
  constexpr std::size_t kCountedPerTurn = 10000;
  const AliveToken alive = aliveToken();
  const sv::DeviceList devices = _devices;
  int streamers = 0, basics = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0 && i % kCountedPerTurn == 0) {
      co_await nextLoopTurn();
      if (!isAlive(alive)) co_return;
    }
    if (!devices[i]) continue;
    switch (kindOf(*devices[i])) {
      case Kind::Streamer:
        ++streamers;
        break;
      case Kind::Basic:
        ++basics;
        break;
      case Kind::Neither:
        break;
    }
  }
  if (_streamerLimit > 0 && streamers > _streamerLimit) {
    co_await _showOverLimitDialog(streamers, true, _streamerLimit);
  } else if (_basicLimit > 0 && basics > _basicLimit) {
    co_await _showOverLimitDialog(basics, false, _basicLimit);
  }
}

Task<void> DeviceListState::_showOverLimitDialog(int /*count*/, bool isStreamer, long long limit) {
  const std::string kind = isStreamer ? AppTranslations::tOr("StreamerLimit.deviceType", "streamers")
                                      : AppTranslations::tOr("SonveraLimit.deviceType", "Sonvera devices");
  if (!mounted() || !context().isShown()) co_return;
  const AliveToken alive = aliveToken();
  ui::DialogSpec spec;
  // Only a deletion that brings the count within the limit, Done or the
  // upgrade button close it.
  spec.barrierDismissible = false;
  spec.accessibleName = AppTranslations::tOr("DeviceLimitExceeded.title", "Device Limit Exceeded");
  spec.content = [this, alive, isStreamer, limit, kind](const std::shared_ptr<ui::DialogHandle>& handle) {
    OverLimitDialog::Inputs inputs;
    inputs.limit = limit;
    inputs.kindLabel = kind;
    inputs.devicesOfKind = [this, alive, isStreamer] {
      return isAlive(alive) ? _devicesOfKind(isStreamer) : sv::DeviceList{};
    };
    inputs.onUpgrade = [this, alive] {
      if (isAlive(alive) && widget().onOpenAccount) widget().onOpenAccount();
    };
    std::weak_ptr<ui::DialogHandle> weak = handle;
    inputs.onDelete = [this, alive, weak, isStreamer, limit](DeviceRecordPtr device) {
      if (isAlive(alive)) spawn(_deleteFromOverLimitDialog(weak, isStreamer, limit, std::move(device)), "limit delete");
    };
    return static_cast<Gtk::Widget*>(Gtk::manage(new OverLimitDialog(std::move(inputs), handle)));
  };
  co_await showDialogOn(context(), std::move(spec));
}

Task<void> DeviceListState::_deleteFromOverLimitDialog(std::weak_ptr<ui::DialogHandle> dialog, bool isStreamer,
                                                       long long limit, DeviceRecordPtr device) {
  const AliveToken alive = aliveToken();
  const ui::PageContext ctx = context();
  const std::string name = textOf(*device, "name", "Unknown Device");
  auto confirmed = std::make_shared<bool>(false);
  // Named: g++ 12 can destroy the temporaries of a co_await expression twice,
  // and a closure holding a token or a shared flag then releases it twice.
  Task<void> question = ConfirmationPopupUtils::showDeleteConfirmation(
      ctx, ui::Tone::error,
      AppTranslations::tOr(DeviceLimitExceededText::deleteDeviceMessage(name),
                           "Are you sure you want to delete \"" + name + "\"?"),
      AppTranslations::tOr("DeviceLimitExceeded.deleteDeviceTitle", "Delete Device?"), name,
      [confirmed] { *confirmed = true; }, 0.4);
  co_await question;
  if (!*confirmed || !isAlive(alive)) co_return;
  if (auto open = dialog.lock(); !open || !open->isOpen()) co_return;
  // The question was the list's; the deletion is the user's action, which
  // the upgrade button (the account page in place of the list) must not
  // cut off. The same key as the menu's: one DELETE per device at a time.
  std::string key = deleteKey(*device);
  ui::runUserAction(std::move(key),
                    _deleteThenRecount(this, alive, std::move(dialog), isStreamer, limit, ctx, std::move(device)));
}

Task<void> DeviceListState::_deleteThenRecount(DeviceListState* self, AliveToken alive,
                                               std::weak_ptr<ui::DialogHandle> dialog, bool isStreamer, long long limit,
                                               ui::PageContext context, DeviceRecordPtr device) {
  Task<void> deletion = self->_handleDeviceDeletion(std::move(context), std::move(device));
  co_await deletion;
  if (!isAlive(alive)) co_return;
  auto open = dialog.lock();
  if (!open || !open->isOpen()) co_return;
  if (auto* card = dynamic_cast<OverLimitDialog*>(open->content())) card->refresh();
  if (static_cast<int>(self->_devicesOfKind(isStreamer).size()) <= limit) open->close();
}

std::string DeviceListState::deleteKey(const DeviceRecord& device) {
  return "device delete " + textOf(device, "macAddress", "");
}

// ---------------------------------------------------------------------------
// Deletion

Task<void> DeviceListState::_handleDeviceDeletion(ui::PageContext context, DeviceRecordPtr device) {
  if (!device) co_return;
  const AliveToken alive = aliveToken();
  // The dashboard's own reload, for a deletion that ends after the list has
  // gone (another dashboard page in its place): it keeps the devices the
  // list handed it last.
  const DeviceList::ReloadAction reloadDashboard = widget().onReload;
  try {
    std::optional<std::string> token = co_await Storage::getFromStorage("access_token");
    if (!token) {
      // Only a page still on top starts over.
      SnackBarShower::show(ui::shownPage(context), "Failed to delete device");
      if (context.isShown()) reload(context);
      co_return;
    }
    const std::string mac = textOf(*device, "macAddress", "");
    DeviceService service(std::make_shared<ApiClient>());
    ResponsePost result = co_await service.deleteDevice(mac, *token, textOf(*device, "deviceType", kBasicType));
    if (result.success) {
      if (!isAlive(alive)) {
        if (reloadDashboard) sv::spawn(reloadDashboard(context, 0), "reload after deletion");
        co_return;
      }
      _settle();
      setState([&] {
        std::erase_if(_devices, [&](const DeviceRecordPtr& r) { return r && textOf(*r, "macAddress", "") == mac; });
      });
      if (widget().onDevicesChanged) widget().onDevicesChanged(_devices, _groups);
    } else {
      SnackBarShower::show(ui::shownPage(context), AppTranslations::t("Fail.delete"));
    }
  } catch (const std::exception&) {
    devLog("Error deleting device: " + describeError(std::current_exception()));
  }
}

void DeviceListState::_showDeleteDeviceConfirmation(const ui::PageContext& context, DeviceRecordPtr device) {
  if (!device) return;
  const AliveToken alive = aliveToken();
  // The menu that asked is closed by now; the deletion is the user's
  // action.
  spawn(ConfirmationPopupUtils::showDeleteConfirmation(
            context, ui::Tone::success, AppTranslations::t("DeviceCard.deleteDeviceConfirmMessage"),
            AppTranslations::t("DeviceCard.deleteDeviceConfirmTitle"), textOf(*device, "name", "Unknown Device"),
            [this, alive, device] {
              if (isAlive(alive)) ui::runUserAction(deleteKey(*device), _handleDeviceDeletion(this->context(), device));
            },
            0.4),
        "delete question");
}

void DeviceListState::_showRemoveFromGroupConfirmation(const ui::PageContext& context, DeviceRecordPtr device) {
  if (!device) return;
  const AliveToken alive = aliveToken();
  spawn(ConfirmationPopupUtils::showRemoveFromGroupConfirmation(
            context, textOf(*device, "group", "Unknown Group"), textOf(*device, "name", "Unknown Device"),
            [this, alive, device] {
              if (isAlive(alive))
                ui::runUserAction("device group " + textOf(*device, "macAddress", ""),
                                  ignoreResult(_modifyDevicesGroup(sv::DeviceList{device}, GroupTarget::none())));
            }),
        "leave question");
}

// ---------------------------------------------------------------------------
// Rename

void DeviceListState::editDevice(const ui::PageContext& context, int /*index*/, DeviceRecordPtr device) {
  if (!device) return;
  const AliveToken alive = aliveToken();
  spawn(EditDialogUtils::showEditDevice(
            context, textOf(*device, "name", ""), textOf(*device, "deviceType", kBasicType),
            [] { devLog("Edit cancelled"); },
            [this, alive, context, device](std::map<std::string, std::string> values) {
              if (!isAlive(alive)) return;
              auto name = values.find("name");
              std::string newName = name == values.end() ? std::string() : name->second;
              if (newName.empty() || newName == textOf(*device, "name", "")) return;
              ui::runUserAction("device rename " + textOf(*device, "macAddress", ""),
                                _renameDevice(context, device, std::move(newName)));
            },
            0.4),
        "edit device");
}

Task<void> DeviceListState::_renameDevice(ui::PageContext context, DeviceRecordPtr device, std::string newName) {
  const AliveToken alive = aliveToken();
  // The list and the records shared with the other pages keep the old name
  // until the backend has taken the new one.
  auto copy = std::make_shared<DeviceRecord>(*device);
  (*copy)["name"] = newName;
  bool accepted = false;
  sv::DeviceList changes(1, copy);
  try {
    Task<bool> apply = _applyDeviceChanges(std::move(changes));
    accepted = co_await apply;
  } catch (const std::exception&) {
    devLog("Failed to update device: " + describeError(std::current_exception()));
  }
  if (!accepted) {
    SnackBarShower::show(ui::shownPage(context), std::string(kRenameFailed));
    co_return;
  }
  // A list that has gone took nothing over; the dashboard still holds the
  // record the list shared with it.
  if (!isAlive(alive)) (*device)["name"] = newName;
  // The list in sight shows the name; elsewhere the user is told.
  if (!isAlive(alive) || !_inSight(context)) showPageBar(ui::shownPage(context), kRenamed, ui::Tone::success);
}

bool DeviceListState::_inSight(const ui::PageContext& context) {
  ui::PageHost* host = context.host();
  return host && host->mounted() && context.isShown();
}

Task<bool> DeviceListState::_applyDeviceChanges(sv::DeviceList records) {
  if (_busy) co_return false;
  const AliveToken alive = aliveToken();
  setState([this] { _busy = true; });
  bool allAccepted = false;
  std::optional<std::string> token = co_await Storage::getFromStorage("access_token");
  if (token) {
    sv::DeviceList accepted;
    for (const auto& record : records) {
      if (!record) continue;
      auto copy = std::make_shared<DeviceRecord>(*record);
      auto type = copy->find("deviceType");
      if (type == copy->end() || type->is_null()) (*copy)["deviceType"] = kBasicType;
      const std::string mac = textOf(*copy, "macAddress", "");
      try {
        DeviceService service(std::make_shared<ApiClient>());
        ResponsePost result = co_await service.modifyDevice(*copy, *token, textOf(*copy, "deviceType", kBasicType));
        if (result.success)
          accepted.push_back(copy);
        else
          devLog("Device change refused for " + mac);
      } catch (const std::exception&) {
        devLog("Device change failed for " + mac + ": " + describeError(std::current_exception()));
      }
    }
    allAccepted = !accepted.empty() && accepted.size() == records.size();
    if (!accepted.empty() && isAlive(alive)) {
      _settle();
      setState([&] {
        for (auto& record : _devices) {
          if (!record) continue;
          const std::string mac = textOf(*record, "macAddress", "");
          for (const auto& done : accepted)
            if (textOf(*done, "macAddress", "") == mac) record = std::make_shared<DeviceRecord>(*done);
        }
        _buildGroups();
      });
      if (widget().onDevicesChanged) widget().onDevicesChanged(_devices, _groups);
    }
  }
  if (isAlive(alive)) setState([this] { _busy = false; });
  co_return allAccepted;
}

// ---------------------------------------------------------------------------
// The options menu

void DeviceListState::deviceOptionsMenu(const ui::PageContext& context, int index, DeviceRecordPtr device) {
  if (!device || !mounted()) return;
  ui::DialogHost* dialogs = context.dialogs();
  if (!dialogs) return;
  const AliveToken alive = aliveToken();
  const std::string group = textOf(*device, "group", "");
  const std::string mac = textOf(*device, "macAddress", "");
  const std::string type = textOf(*device, "deviceType", kBasicType);
  ui::DialogSpec spec;
  spec.accessibleName = textOf(*device, "name", mac);
  spec.content = [this, alive, context, index, device, group, mac,
                  type](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    DeviceMenuEntries entries;
    entries.inGroup = !group.empty();
    entries.onEdit = [this, alive, context, index, device] {
      if (isAlive(alive)) editDevice(context, index, device);
    };
    entries.onDelete = [this, alive, context, device] {
      if (isAlive(alive)) _showDeleteDeviceConfirmation(context, device);
    };
    entries.onLeaveGroup = [this, alive, context, device] {
      if (isAlive(alive)) _showRemoveFromGroupConfirmation(context, device);
    };
    entries.onGoToGroup = [this, alive, context, device, group, mac] {
      if (!isAlive(alive)) return;
      // Group pages work by id: the group that lists the device, which is
      // the one its "group" was written from. Its members come from that
      // group too: another group of the same name must not lend its own.
      std::string id = _groups ? _groups->getGroupIdForDevice(mac).value_or("") : "";
      DeviceGroupPtr listing = id.empty() ? nullptr : _groups->getGroupById(id);
      sv::DeviceList members = listing ? DeviceAssignmentHelper(_groups, _devices).getFullDeviceInfo(listing->devices)
                                       : _getGroupOfDevice(device);
      spawn(openGroupConfigPage(context, std::move(members), widget().streams, group, std::move(id)), "group page");
    };
    entries.onJoinGroup = [this, alive, context, device] {
      if (isAlive(alive)) _showGroupSelectionDialog(context, device);
    };
    entries.identify = Gtk::manage(new IdentifyDeviceTile(
        mac, type, AppTranslations::tOr("DeviceInfo.identifyDevice", "Identify Device"), context));
    return Gtk::manage(new DeviceOptionsMenu(std::move(entries), handle));
  };
  dialogs->open(std::move(spec));
}

}  // namespace widgets
}  // namespace sv
