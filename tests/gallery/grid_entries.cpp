// Gallery entries of the devices and groups grids, in both forms, over a
// small account with every kind of device: online and offline, in a group
// with a long name, without a name, with a name that looks like markup.
// The last action the grid handed back shows above it.
#include <gtkmm.h>

#include <memory>
#include <string>

#include "gallery.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/theme.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "widgets/devices_grid_widget.hpp"
#include "widgets/groups_grid_widget.hpp"

namespace sv::gallery {
namespace {

// Four gallery entries share one stateful page here: each registration picks groups or devices
// with a flag, and the form with a number. When a page opens, its state makes the grid once from
// fixed sample data and mounts it in a page host. Each build puts that same mounted widget under a
// fresh label. The grid's callbacks change the label's text through setState, so an action shows
// without the grid being made anew.
DeviceRecordPtr device(const char* mac, const char* name, bool connected, const char* type, const char* service,
                       const char* group) {
  DeviceRecord r = {
      {"macAddress", mac}, {"name", name}, {"group", group}, {"connected", connected}, {"deviceType", type}};
  // A null service leaves the key out of the record, while an empty name or group is stored as an
  // empty string. The streamer is the sample that takes this path.
  if (service) r["service"] = service;
  return std::make_shared<DeviceRecord>(std::move(r));
}

// Neither names nor addresses are in order here ("zeta" comes before "Alpha"), so any sorting done
// by a grid is visible.
DeviceList sampleDevices() {
  return {
      device("BB:00:00:00:00:01", "Streamer One", true, "SonveraStreamer", nullptr, ""),
      device("AA:00:00:00:00:03", "Kitchen", true, "Sonvera", "player", ""),
      device("AA:00:00:00:00:01", "zeta", true, "Sonvera", "box", "Living room"),
      device("AA:00:00:00:00:04", "Hall mini", true, "Sonvera", "box-mini", "Ground floor east wing"),
      device("AA:00:00:00:00:05", "", true, "Sonvera", "box", "Living room"),
      device("AA:00:00:00:00:02", "Alpha", false, "Sonvera", "box", ""),
      device("AA:00:00:00:00:06", "<b>&amp; not bold</b>", false, "Sonvera", "player", "Office"),
  };
}

// Member addresses repeat those in sampleDevices, so change both together. The group g3 has an
// empty name although its device's record says "Office", and its second address belongs to no
// sample device.
std::shared_ptr<DeviceGroups> sampleGroups() {
  return std::make_shared<DeviceGroups>(GroupMap{
      {"g1", std::make_shared<DeviceGroup>("Living room",
                                           std::vector<std::string>{"AA:00:00:00:00:01", "AA:00:00:00:00:05"})},
      {"g2", std::make_shared<DeviceGroup>("Ground floor east wing", std::vector<std::string>{"AA:00:00:00:00:04"})},
      {"g3", std::make_shared<DeviceGroup>("", std::vector<std::string>{"AA:00:00:00:00:06", "XX:00:00:00:00:00"})},
  });
}

class GridSamplePage : public ui::Page {
 public:
  GridSamplePage(bool groups, int view) : groups(groups), view(view) {}
  std::unique_ptr<ui::State> createState() override;
  bool groups;
  // Passed on to either grid unchanged: 0 for the entries named "-grid", 1 for those named
  // "-list".
  int view;
};

class GridSamplePageState : public ui::StateOf<GridSamplePage> {
 public:
  // Made here and not in build, because every reported action triggers a rebuild, which would
  // otherwise replace the grid that was just clicked.
  void initState() override { _grid.mount(makeGrid(), context()); }
  void dispose() override { _grid.unmount(); }

  Gtk::Widget* build() override {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    auto* last = Gtk::manage(new Gtk::Label(_last));
    last->set_xalign(0);
    last->set_margin_start(12);
    last->set_margin_top(8);
    last->set_margin_bottom(8);
    column->pack_start(*last, Gtk::PACK_SHRINK);
    auto& area = scrollArea("grid");
    area.setContent(reuse(_grid.widget()));
    column->pack_start(area, Gtk::PACK_EXPAND_WIDGET);
    return column;
  }

 private:
  std::unique_ptr<ui::Page> makeGrid() {
    // Each callback keeps its own copy of this lambda, so it stays usable after makeGrid returns.
    // It captures the state itself, which must therefore outlive the mounted grid.
    auto report = [this](std::string what) { setState([this, what] { _last = "Last action: " + what; }); };
    if (widget().groups)
      return std::make_unique<GroupsGridWidget>(
          _groups, _devices, 4,
          [report](const ui::PageContext&, DeviceList m, const std::string&, const std::string& name) {
            // Renaming "Living room" with two devices shows: Last action: rename "Living room" (2
            // devices).
            report("rename \"" + name + "\" (" + std::to_string(m.size()) + " devices)");
          },
          [report](const ui::PageContext&, const std::string& id, DeviceGroupPtr) { report("manage " + id); },
          [report](const ui::PageContext&, const std::string& id) { report("delete " + id); },
          [report](std::shared_ptr<DeviceGroups>) { report("groups updated"); },
          [report](const ui::PageContext&, const std::string&, const std::string& name, DeviceList m) {
            report("open \"" + name + "\" (" + std::to_string(m.size()) + " devices)");
          },
          widget().view);
    return std::make_unique<DevicesGridWidget>(
        _devices, 4,
        [report](const ui::PageContext&, int index, DeviceRecordPtr) { report("options " + std::to_string(index)); },
        [report](const ui::PageContext&, const std::string& mac, const std::string& name, DeviceRecordPtr) {
          report("open " + mac + " \"" + name + "\"");
        },
        [report] { report("refresh"); }, true, false, widget().view, 3, [report] { report("account"); });
  }

  DeviceList _devices = sampleDevices();
  std::shared_ptr<DeviceGroups> _groups = sampleGroups();
  ui::PageHost _grid;
  std::string _last = "Last action: none";
};

std::unique_ptr<ui::State> GridSamplePage::createState() { return std::make_unique<GridSamplePageState>(); }

// Initialising this constant runs the registrations before main reads the registry. Only factories
// are stored, so no widget is created before GTK is set up.
const bool registered = [] {
  registerGalleryPage("devices-grid", [] { return std::make_unique<GridSamplePage>(false, 0); });
  registerGalleryPage("devices-list", [] { return std::make_unique<GridSamplePage>(false, 1); });
  registerGalleryPage("groups-grid", [] { return std::make_unique<GridSamplePage>(true, 0); });
  registerGalleryPage("groups-list", [] { return std::make_unique<GridSamplePage>(true, 1); });
  return true;
}();

}  // namespace
}  // namespace sv::gallery
