#include "widgets/devices_grid_widget.hpp"

#include <unordered_map>

#include "widgets/device_tiles.hpp"
#include "widgets/tile_view.hpp"

namespace sv {
namespace {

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
      int streamers = 0;
      for (const auto& d : w.devices)
        if (d && deviceFaceOf(*d).deviceType == "SonveraStreamer") ++streamers;
      _addTile->setCount(streamers, w.streamerLimit);
      // Tapping it starts the add-streamer flow, which comes with the
      // device operations.
      _addTile->onTap = nullptr;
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
  TileLayout _layout;
  std::unordered_map<std::string, DeviceTile*> _tiles;
  AddStreamerTile* _addTile = nullptr;
};

}  // namespace

std::unique_ptr<ui::State> DevicesGridWidget::createState() { return std::make_unique<DevicesGridWidgetState>(); }

}  // namespace sv
