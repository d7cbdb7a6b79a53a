#include "widgets/devices_grid_widget.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The MAC a tile shows for `record`, as faceMacOf gives it, without a copy
// when the record holds it as text; `scratch` keeps any other form.
std::string_view macKey(const DeviceRecord& record, std::string& scratch) {
  auto it = record.find(std::string_view("macAddress"));
  if (it != record.end() && it->is_string()) return it->get_ref<const std::string&>();
  scratch = faceMacOf(record);
  return scratch;
}

struct MacHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view mac) const { return std::hash<std::string_view>()(mac); }
};

int countStreamers(const DeviceList& devices) {
  int streamers = 0;
  for (const auto& d : devices) {
    if (!d) continue;
    auto type = d->find(std::string_view("deviceType"));
    if (type != d->end() && type->is_string() && type->get_ref<const std::string&>() == "SonveraStreamer") ++streamers;
  }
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

    // The devices are the layout's run: only the tiles already made are
    // looked at again, the others are made once they come near the view,
    // so a change of one device costs what that device shows. A made tile
    // goes on showing its record where the new inputs still hold it (a
    // reload keeps the records of the devices that did not change), else
    // the record with its MAC (the how-manieth of the records with that MAC
    // not kept, for a MAC listed twice); only the MACs of those tiles are
    // looked for, so a reload of thousands of devices reads no more MACs
    // than one scan of the new records takes.
    std::vector<Item> items;
    items.reserve(w.devices.size());
    for (std::size_t i = 0; i < w.devices.size(); ++i)
      if (w.devices[i]) items.push_back({w.devices[i], static_cast<int>(i)});
    std::vector<TileView*> made(items.size(), nullptr);
    const std::vector<TileView*>& old = _layout.run();
    std::unordered_map<const DeviceRecord*, DeviceTile*> byRecord;
    for (std::size_t i = 0; i < old.size() && i < _items.size(); ++i) {
      auto* tile = static_cast<DeviceTile*>(old[i]);
      if (tile && tile->isListRow() == list) byRecord.try_emplace(_items[i].record.get(), tile);
    }
    std::size_t kept = 0;
    if (!byRecord.empty()) {
      for (std::size_t i = 0; i < items.size() && kept < byRecord.size(); ++i) {
        auto hit = byRecord.find(items[i].record.get());
        if (hit == byRecord.end() || !hit->second) continue;
        made[i] = hit->second;
        hit->second = nullptr;  // claimed
        ++kept;
      }
    }
    if (kept < byRecord.size()) {
      // The tiles whose records were replaced, by MAC, in their order.
      std::unordered_map<std::string, std::vector<DeviceTile*>, MacHash, std::equal_to<>> byMac;
      for (std::size_t i = 0; i < old.size() && i < _items.size(); ++i) {
        auto hit = old[i] ? byRecord.find(_items[i].record.get()) : byRecord.end();
        if (hit != byRecord.end() && hit->second == old[i]) byMac[hit->second->face().mac].push_back(hit->second);
      }
      std::unordered_map<std::string_view, std::size_t> taken;
      std::string scratch;
      for (std::size_t i = 0; i < items.size() && kept < byRecord.size(); ++i) {
        if (made[i]) continue;
        auto hit = byMac.find(macKey(*items[i].record, scratch));
        if (hit == byMac.end()) continue;
        std::size_t& nth = taken[hit->first];
        if (nth < hit->second.size()) {
          made[i] = hit->second[nth++];
          ++kept;
        }
      }
    }
    if (items.size() != _items.size() || !std::equal(items.begin(), items.end(), _items.begin(),
                                                     [](const Item& a, const Item& b) { return a.record == b.record; }))
      _streamers = countStreamers(w.devices);
    _items = std::move(items);
    for (std::size_t i = 0; i < made.size(); ++i)
      if (made[i]) bind(*static_cast<DeviceTile*>(made[i]), i);
    _layout.setRun(
        std::move(made),
        [this](std::size_t i) -> TileView* {
          DeviceTile* tile = widget().view == 1 ? static_cast<DeviceTile*>(Gtk::manage(new DeviceListRow()))
                                                : static_cast<DeviceTile*>(Gtk::manage(new DeviceGridTile()));
          bind(*tile, i);
          return tile;
        },
        DeviceListRow::kHeight);

    std::vector<TileView*> fixed;
    if (w.showAddTile) {
      if (!_addTile || _addTile->listForm() != list) _addTile = Gtk::manage(new AddStreamerTile(list));
      _addTile->setCount(_streamers, w.streamerLimit);
      _addTile->onTap = [this] { spawn(_onAddStreamer(), "add streamer"); };
      fixed.push_back(_addTile);
    } else {
      _addTile = nullptr;
    }
    // A tile not listed any more leaves the layout, which frees it.
    _layout.setTiles(fixed);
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
    // Named: g++ 12 can destroy the temporaries of a co_await expression twice,
    // and a closure holding a token or a shared flag then releases it twice.
    Task<void> question = ConfirmationPopupUtils::showStreamerLaunchConfirmation(
        ctx,
        [this, alive, ctx] {
          if (isAlive(alive)) spawn(_launchStreamer(ctx), "launch streamer");
        },
        std::move(address));
    co_await question;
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
    const std::string type = AppTranslations::tOr("StreamerLimit.deviceType", "streamers");
    if (!ctx.isShown()) co_return;
    const long long limit = widget().streamerLimit;
    const AliveToken alive = aliveToken();
    CustomConfirmationOptions options;
    options.confirmButtonTone = ui::Tone::brand;
    options.cancelText = AppTranslations::tOr("General.cancel", "Cancel");
    options.onCancel = [] {};
    options.highlightText = std::to_string(limit);
    options.highlightTone = ui::Tone::brand;
    options.widthFactor = 0.5;
    // Named: g++ 12 can destroy the temporaries of a co_await expression twice,
    // and a closure holding a token or a shared flag then releases it twice.
    Task<void> question = ConfirmationPopupUtils::showCustomConfirmation(
        ctx, kIconUpgrade, AppTranslations::tOr("StreamerLimit.upgradeButton", "Upgrade Plan"),
        [this, alive] {
          if (isAlive(alive) && widget().onOpenAccount) widget().onOpenAccount();
        },
        AppTranslations::t(DeviceLimitText::subtitle(limit, type)),
        AppTranslations::tOr("DeviceLimit.title", "Device Limit Reached"), std::move(options));
    co_await question;
  }

  // One device of the run: its record and its index in the inputs.
  struct Item {
    DeviceRecordPtr record;
    int index;
  };

  // Shows item `i` on `tile`, with the item's actions behind it.
  void bind(DeviceTile& tile, std::size_t i) {
    const DevicesGridWidget& w = widget();
    const bool list = w.view == 1;
    const Item& item = _items[i];
    tile.setFace(deviceFaceOf(*item.record), w.inGroupView);
    const DeviceRecordPtr record = item.record;
    const int index = item.index;
    tile.onTap = [this, record, mac = tile.face().mac, name = tile.face().displayName()] {
      if (widget().onOpenConfig) widget().onOpenConfig(context(), mac, name, record);
    };
    tile.onOptions = [this, index, record] {
      if (widget().onDeviceOptions) widget().onDeviceOptions(context(), index, record);
    };
    // A list row's long press opens the options, in group view too; a
    // grid tile's does nothing.
    if (list)
      tile.onLongPress = tile.onOptions;
    else
      tile.onLongPress = nullptr;
    // The keyboard's way to the options: what the settings icon or the
    // long press gives.
    tile.onMenuKey = list || !w.inGroupView ? tile.onOptions : nullptr;
  }

  TileLayout _layout;
  std::vector<Item> _items;  // the run's, in the layout's order
  int _streamers = 0;        // among the items
  AddStreamerTile* _addTile = nullptr;
};

}  // namespace

std::unique_ptr<ui::State> DevicesGridWidget::createState() { return std::make_unique<DevicesGridWidgetState>(); }

}  // namespace sv
