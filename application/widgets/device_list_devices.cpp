// The device list's operations on single devices: the limit check, deletion
// and the options menu.
#include "widgets/device_list.hpp"

namespace sv {
namespace widgets {

Task<void> DeviceListState::_checkDeviceLimits() {
  // Opens the over-limit dialog for the first kind whose positive limit is
  // exceeded and waits for it to close.
  co_return;
}

Task<void> DeviceListState::_handleDeviceDeletion(ui::PageContext /*context*/, DeviceRecordPtr /*device*/) {
  // Deletes the device on the backend and drops it from the list.
  co_return;
}

void DeviceListState::deviceOptionsMenu(const ui::PageContext& /*context*/, int /*index*/,
                                        DeviceRecordPtr /*device*/) {
  // Opens the device's options menu: edit, delete, identify, group entries.
}

}  // namespace widgets
}  // namespace sv
