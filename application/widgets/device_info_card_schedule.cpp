#include "widgets/device_info_card.hpp"

namespace sv {

// The weekly schedule editor's face.
Gtk::Widget* DeviceInfoCardState::_buildScheduleView() { return Gtk::manage(new Gtk::Box()); }

}  // namespace sv
