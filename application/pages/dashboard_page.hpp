// The main page after sign-in. For now it frames a plain summary of the
// devices and groups it was handed with the app bar, the sidebar and the
// footer; its constructor is the one the loading page uses.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/streams.hpp"

namespace sv {

class DashboardPage : public ui::Page {
 public:
  // The records, the catalogue, the groups and the limits are shared with
  // the page that hands them over, not copied. `startThing`: the page shown
  // first (0 devices, 1 groups, 4 account, 5 help).
  DashboardPage(DeviceList devices, std::shared_ptr<StreamCatalogue> streams, std::shared_ptr<DeviceGroups> groups,
                std::string userType, int startThing, std::shared_ptr<DeviceLimits> deviceLimits)
      : devices(std::move(devices)),
        streams(std::move(streams)),
        groups(std::move(groups)),
        userType(std::move(userType)),
        startThing(startThing),
        deviceLimits(std::move(deviceLimits)) {}
  std::unique_ptr<ui::State> createState() override;

  DeviceList devices;
  std::shared_ptr<StreamCatalogue> streams;
  std::shared_ptr<DeviceGroups> groups;
  std::string userType;
  int startThing;
  std::shared_ptr<DeviceLimits> deviceLimits;
};

}  // namespace sv
