// The account's devices as a grid of picture tiles or as a list of rows,
// optionally ended by the add-streamer tile. It shows only what its inputs
// say and hands every action back through its callbacks.
//
// It is a stateful part: the host keeps a ui::PageHost for it, mounts it
// once and hands each new set of inputs to update(). Its state keeps no
// data of its own, only the tiles already made (by MAC), so a rebuild with
// mostly the same devices does not recreate them. It does not scroll: the
// host packs it into a scroll area of its own (the device list's keeps the
// position and turns an overshoot at the top into a refresh).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/page.hpp"
#include "services/devices.hpp"

namespace sv {

class DevicesGridWidget : public ui::Page {
 public:
  using DeviceOptions = std::function<void(const ui::PageContext& context, int index, DeviceRecordPtr device)>;
  using OpenConfig = std::function<void(const ui::PageContext& context, const std::string& macAddress,
                                        const std::string& name, DeviceRecordPtr device)>;

  DevicesGridWidget(DeviceList devices, int columnCount, DeviceOptions onDeviceOptions, OpenConfig onOpenConfig,
                    std::function<void()> onStreamerLaunched, bool showAddTile, bool inGroupView, int view,
                    long long streamerLimit, std::function<void()> onOpenAccount)
      : devices(std::move(devices)),
        columnCount(columnCount),
        onDeviceOptions(std::move(onDeviceOptions)),
        onOpenConfig(std::move(onOpenConfig)),
        onStreamerLaunched(std::move(onStreamerLaunched)),
        showAddTile(showAddTile),
        inGroupView(inGroupView),
        view(view),
        streamerLimit(streamerLimit),
        onOpenAccount(std::move(onOpenAccount)) {}
  std::unique_ptr<ui::State> createState() override;

  DeviceList devices;
  int columnCount;
  DeviceOptions onDeviceOptions;
  OpenConfig onOpenConfig;
  // Called once the browser streamer has been handed its address; the
  // host looks for the new streamer later (the grid may be gone by then).
  std::function<void()> onStreamerLaunched;
  bool showAddTile;
  bool inGroupView;
  int view;  // 1 list, anything else grid
  long long streamerLimit;
  std::function<void()> onOpenAccount;
};

}  // namespace sv
