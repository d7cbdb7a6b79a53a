#include "widgets/device_info_card.hpp"

namespace sv {

std::unique_ptr<ui::State> DeviceInfoCard::createState() { return std::make_unique<DeviceInfoCardState>(); }

DeviceInfoCardState::DeviceInfoCardState() = default;
DeviceInfoCardState::~DeviceInfoCardState() = default;

void DeviceInfoCardState::initState() { _currentGroupName = widget().groupName; }
void DeviceInfoCardState::dispose() {}

Gtk::Widget* DeviceInfoCardState::build() {
  if (_showGroupSelection) return _buildGroupSelectionView();
  if (_showScheduleView) return _buildScheduleView();
  return _buildInfoView();
}

void DeviceInfoCardState::updateGroupName(const std::string& name) {
  if (mounted()) setState([&] { _currentGroupName = name; });
}

void DeviceInfoCardState::openScheduleView() {
  if (mounted()) setState([this] { _showScheduleView = true; });
}

// The faces below are filled in by the card's own work.
Gtk::Widget* DeviceInfoCardState::_buildInfoView() { return Gtk::manage(new Gtk::Box()); }
Gtk::Widget* DeviceInfoCardState::_buildGroupSelectionView() { return Gtk::manage(new Gtk::Box()); }
Task<void> DeviceInfoCardState::showTimezoneDialog(ui::PageContext) { co_return; }

}  // namespace sv
