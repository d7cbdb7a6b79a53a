// Gallery entry of the device and group tables, with a small account: a
// device in a group, one without a name, one whose stream is inactive.
#include <gtkmm.h>

#include <memory>
#include <string>

#include "gallery.hpp"
#include "platform/ui/page.hpp"
#include "widgets/proper_list.hpp"

namespace sv::gallery {
namespace {

// One entry is registered at start-up; its builder makes the sample records, two groups, the table
// over them and a label below. The builder runs again on every rebuild, which brings fresh records
// and the label's first text. The table's callback writes the address and name it receives
// straight into the label, without a rebuild.
DeviceRecordPtr sample(nlohmann::ordered_json fields) { return std::make_shared<DeviceRecord>(std::move(fields)); }

const bool registered = [] {
  registerGalleryEntry("proper-list", [](ui::State& state) -> Gtk::Widget* {
    auto hall = sample({{"macAddress", "00:11:22:33:44:01"},
                        {"name", "Hall speaker"},
                        {"group", "Ground floor"},
                        {"stream", "jazz-classics"}});
    auto lobby = sample(
        {{"macAddress", "00:11:22:33:44:02"}, {"name", "Lobby"}, {"group", "Ground floor"}, {"stream", "inactive"}});
    // Covers absent keys: this record has no name and an empty group, the next has a name but no
    // group key.
    auto unnamed = sample({{"macAddress", "aa:bb:cc:00:00:01"}, {"group", ""}});
    auto loose = sample({{"macAddress", "aa:bb:cc:00:00:02"}, {"name", "Shop window"}});
    OrderedMap<DeviceList> groups;
    // These are the same shared records the table gets in its device list; "Outdoor" covers a
    // group with no devices.
    groups.set("Ground floor", {hall, lobby});
    groups.set("Outdoor", {});
    auto* chosen = Gtk::manage(new Gtk::Label("Press a settings icon"));
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    column->pack_start(*Gtk::manage(new ProperList(
                           state.context(), {hall, lobby, unnamed, loose}, groups,
                           [chosen](const ui::PageContext&, const std::string& mac, const std::string& name,
                                    DeviceRecordPtr) { chosen->set_text("Open " + mac + " (" + name + ")"); })),
                       Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*chosen, Gtk::PACK_SHRINK);
    return column;
  });
  return true;
}();

}  // namespace
}  // namespace sv::gallery
