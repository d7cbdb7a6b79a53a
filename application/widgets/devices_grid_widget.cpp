#include "widgets/devices_grid_widget.hpp"

#include <unordered_map>

#include "app/navigation.hpp"
#include "platform/log.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/device_tiles.hpp"
#include "widgets/streamer_launch.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/tile_view.hpp"

namespace sv {
namespace {

constexpr const char* kIconUpgrade = "go-up-symbolic";
int countStreamers(const DeviceList& devices) {
  int streamers = 0;
  for (const auto& d : devices)
    if (d && deviceFaceOf(*d).deviceType == "SonveraStreamer") ++streamers;
  return streamers;
}

class DevicesGridWidgetState : public ui::StateOf<DevicesGridWidget> {
 public:
  Gtk::Widget* build() override {
    const DevicesGridWidget& w = widget();
    const bool list = w.view == 1;
    if (list)
      _layout.setList();
    else
      _layout.setGrid(w.columnCount, 1.1);

    std::unordered_map<std::string, DeviceTile*> kept;
    std::unordered_map<std::string, int> seen;
    std::vector<TileView*> order;
    order.reserve(w.devices.size() + 1);
    for (std::size_t i = 0; i < w.devices.size(); ++i) {
      const DeviceRecordPtr& record = w.devices[i];
      if (!record) continue;
      const DeviceFace face = deviceFaceOf(*record);
      // The same MAC twice (or two records without one) keeps two tiles.
      const std::string key = face.mac + '\n' + std::to_string(seen[face.mac]++);
      DeviceTile* tile = nullptr;
      if (auto it = _tiles.find(key); it != _tiles.end() && it->second->isListRow() == list) {
        tile = it->second;
        _tiles.erase(it);
      } else {
        tile = list ? static_cast<DeviceTile*>(Gtk::manage(new DeviceListRow()))
                    : static_cast<DeviceTile*>(Gtk::manage(new DeviceGridTile()));
      }
      tile->setFace(face, w.inGroupView);
      const int index = static_cast<int>(i);
      tile->onTap = [this, record, mac = face.mac, name = face.displayName()] {
        if (widget().onOpenConfig) widget().onOpenConfig(context(), mac, name, record);
      };
      tile->onOptions = [this, index, record] {
        if (widget().onDeviceOptions) widget().onDeviceOptions(context(), index, record);
      };
      // A list row's long press opens the options, in group view too; a
      // grid tile's does nothing.
      if (list)
        tile->onLongPress = tile->onOptions;
      else
        tile->onLongPress = nullptr;
      // The keyboard's way to the options: what the settings icon or the
      // long press gives.
      tile->onMenuKey = list || !w.inGroupView ? tile->onOptions : nullptr;
      kept.emplace(key, tile);
      order.push_back(tile);
    }

    if (w.showAddTile) {
      if (!_addTile || _addTile->listForm() != list) _addTile = Gtk::manage(new AddStreamerTile(list));
      _addTile->setCount(countStreamers(w.devices), w.streamerLimit);
      _addTile->onTap = [this] { spawn(_onAddStreamer(), "add streamer"); };
      order.push_back(_addTile);
    } else {
      _addTile = nullptr;
    }

    // Tiles not listed any more leave the layout, which frees them.
    _tiles = std::move(kept);
    _layout.setTiles(order);
    // The same layout every time, changed in place.
    return &_layout;
  }

 private:
  // The add-streamer tile's tap: the launch dialog while the plan has a
  // free streamer place, else the upgrade popup.
  Task<void> _onAddStreamer() {
    const AliveToken alive = aliveToken();
    const ui::PageContext ctx = context();
    const DevicesGridWidget& w = widget();
    if (countStreamers(w.devices) >= w.streamerLimit) {
      co_await _showUpgradePopup(ctx);
      co_return;
    }
    std::string address = co_await buildStreamerLaunchUrl();
    if (!isAlive(alive) || !ctx.isShown()) co_return;
    co_await ConfirmationPopupUtils::showStreamerLaunchConfirmation(
        ctx,
        [this, alive, ctx] {
          if (isAlive(alive)) spawn(_launchStreamer(ctx), "launch streamer");
        },
        std::move(address));
  }

  Task<void> _launchStreamer(ui::PageContext ctx) {
    const AliveToken alive = aliveToken();
    // Built again: the dialog may have stayed open across a token renewal.
    std::string address = co_await buildStreamerLaunchUrl();
    if (!isAlive(alive)) co_return;
    spawn(_open(ctx, std::move(address)), "open streamer");
    if (widget().onStreamerLaunched) widget().onStreamerLaunched();
  }

  // Not awaited by the flow: a launcher that fails reports nothing.
  static Task<void> _open(ui::PageContext ctx, std::string address) {
    try {
      co_await openURL(ctx, std::move(address), "");
    } catch (const std::exception&) {
      // The error text of a launcher may quote the address.
      devLog("Could not open the browser streamer");
    }
  }

  Task<void> _showUpgradePopup(ui::PageContext ctx) {
    const std::string type = AppTranslations::maybe("StreamerLimit.deviceType").value_or("streamers");
    if (!ctx.isShown()) co_return;
    const int limit = widget().streamerLimit;
    const AliveToken alive = aliveToken();
    CustomConfirmationOptions options;
    options.confirmButtonColor = ui::kBrandColor;
    options.cancelText = AppTranslations::maybe("General.cancel").value_or("Cancel");
    options.onCancel = [] {};
    options.highlightText = std::to_string(limit);
    options.highlightColor = ui::kBrandColor;
    options.widthFactor = 0.5;
    co_await ConfirmationPopupUtils::showCustomConfirmation(
        ctx, kIconUpgrade, AppTranslations::maybe("StreamerLimit.upgradeButton").value_or("Upgrade Plan"),
        [this, alive] {
          if (isAlive(alive) && widget().onOpenAccount) widget().onOpenAccount();
        },
        AppTranslations::t(DeviceLimitText::subtitle(limit, type)),
        AppTranslations::maybe("DeviceLimit.title").value_or("Device Limit Reached"), std::move(options));
  }

  TileLayout _layout;
  std::unordered_map<std::string, DeviceTile*> _tiles;
  AddStreamerTile* _addTile = nullptr;
};

}  // namespace

std::unique_ptr<ui::State> DevicesGridWidget::createState() { return std::make_unique<DevicesGridWidgetState>(); }

}  // namespace sv
