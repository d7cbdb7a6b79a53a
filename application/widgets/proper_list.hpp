// The account's devices and groups as two plain tables side by side: name,
// group and stream of every device; name, count and members of every group.
// A view without state: whoever shows it builds a new one to show other
// data.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "utils/ordered_map.hpp"

namespace sv {

class ProperList : public Gtk::Box {
 public:
  using OpenDevice = std::function<void(const ui::PageContext& context, const std::string& macAddress,
                                        const std::string& name, DeviceRecordPtr device)>;

  // `groups`: group name -> that group's records, shown in map order.
  ProperList(const ui::PageContext& context, DeviceList devices, OrderedMap<DeviceList> groups,
             OpenDevice onOpenDevice);

  // "name", else "macAddress", else "Unknown Device".
  static std::string getDisplayName(const DeviceRecord& device);

  const DeviceList devices;
  const OrderedMap<DeviceList> groups;
  const OpenDevice onOpenDevice;

 private:
  Gtk::Widget* _deviceTable();
  Gtk::Widget* _groupTable();
  ui::PageContext _context;
};

}  // namespace sv
