// The device configuration page. For now it shows which device it was
// opened for; its constructor is the one the device list uses.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/streams.hpp"

namespace sv {

class ConfigPage : public ui::Page {
 public:
  using DevicesChanged = std::function<void(DeviceList devices, std::shared_ptr<DeviceGroups> groups)>;
  using DeleteDevice = std::function<Task<void>(ui::PageContext context, DeviceRecordPtr device)>;
  // True exactly when the backend accepted the whole move.
  using MoveDevices = std::function<Task<bool>(DeviceList devices, GroupTarget target)>;
  using OpenGroupConfigPage =
      std::function<Task<void>(ui::PageContext context, DeviceList members, std::shared_ptr<StreamCatalogue> streams,
                               std::string groupName, std::string groupId)>;

  // The record, the lists, the catalogue and the groups are shared with the
  // device list, not copied; `deviceLimits` is a map of the page's own.
  ConfigPage(DeviceRecordPtr device, DeviceList allDevices, std::string macAddress,
             std::shared_ptr<StreamCatalogue> streams, DevicesChanged onDevicesChanged,
             std::shared_ptr<DeviceGroups> groups, std::string userType, DeviceList groupDevices,
             DeleteDevice onDeleteDevice, MoveDevices onMoveDevices, OpenGroupConfigPage onOpenGroupConfigPage,
             std::shared_ptr<DeviceLimits> deviceLimits)
      : device(std::move(device)),
        allDevices(std::move(allDevices)),
        macAddress(std::move(macAddress)),
        streams(std::move(streams)),
        onDevicesChanged(std::move(onDevicesChanged)),
        groups(std::move(groups)),
        userType(std::move(userType)),
        groupDevices(std::move(groupDevices)),
        onDeleteDevice(std::move(onDeleteDevice)),
        onMoveDevices(std::move(onMoveDevices)),
        onOpenGroupConfigPage(std::move(onOpenGroupConfigPage)),
        deviceLimits(std::move(deviceLimits)) {}
  std::unique_ptr<ui::State> createState() override;

  DeviceRecordPtr device;
  DeviceList allDevices;
  std::string macAddress;
  std::shared_ptr<StreamCatalogue> streams;
  DevicesChanged onDevicesChanged;
  std::shared_ptr<DeviceGroups> groups;
  std::string userType;
  DeviceList groupDevices;
  DeleteDevice onDeleteDevice;
  MoveDevices onMoveDevices;
  OpenGroupConfigPage onOpenGroupConfigPage;
  std::shared_ptr<DeviceLimits> deviceLimits;  // {"streamer_devices", "basic_devices"}
};

}  // namespace sv
