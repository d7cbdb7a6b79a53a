// The two-list editor of a group's members: the group's devices in one
// list, the devices of no group in the other, and a control on each device
// that moves it across with animations. Nothing reaches the backend from
// here; the owner (the group card or the device list's dialog) compares the
// lists with the stored membership when the user applies.
#pragma once

#include <gtkmm.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

// Copies of the records of `devices` whose MAC the group lists, and of the
// records whose MAC no group of `groups` lists, both in the order of
// `devices`. Devices of other groups are in neither.
struct ManagementLists {
  DeviceList inGroup;
  DeviceList available;
};
ManagementLists formManagementLists(const DeviceList& devices, const DeviceGroup* group, const DeviceGroups& groups);

// A record's "macAddress" as text ("" when missing).
std::string managementMacOf(const DeviceRecord& record);

// The scale of a device pulse at curved progress `p`, and its glow at
// linear progress `v`.
double devicePulseScale(double p);
double devicePulseGlow(double v);
// Where the list scrolls to bring item `index` into the middle.
double scrollTargetFor(int index, double visibleHeight, double maxOffset);

struct ManagementStyle {
  bool card = true;  // side by side on grey boxes; else one above the other on white
  std::string inGroupTitle;
  std::string availableTitle;
  std::string emptyInGroup;
  std::string emptyAvailable;
  std::string macPrefix;
  std::string removeIcon;
};

class DeviceManagementEditor : public Gtk::Box {
 public:
  static constexpr int kTileHeight = 72;

  DeviceManagementEditor(ManagementStyle style, ManagementLists lists);
  ~DeviceManagementEditor() override;

  // The lists formed anew (after an apply that failed).
  void reset(ManagementLists lists);
  const DeviceList& inGroup() const;
  const DeviceList& available() const;
  std::vector<std::string> inGroupMacs() const;

  void moveOutToIn(const std::string& mac, int index);
  void moveInToOut(const std::string& mac, int index);
  // Stops every animation and pending step, for good.
  void release();

  // What tests look at.
  std::size_t runningDevicePulses() const { return pulses_.size(); }
  double sectionScale(bool inGroup) const;
  Gtk::ScrolledWindow& scroller(bool inGroup);
  bool arriving(bool inGroup, const std::string& mac) const;

 private:
  struct Part;
  class Tile;
  class SectionBox;
  friend class Tile;
  friend class SectionBox;

  void _move(Part& from, Part& to, const std::string& mac, int index);
  Gtk::Revealer* _buildItem(Part& part, const DeviceRecordPtr& record, bool arriving);
  void _onPress(bool inGroup, const std::string& mac);
  void _triggerPulse(Part& part);
  void _scrollToNewItem(Part& part, int index);
  void _startDevicePulseEffect(const std::string& mac);
  void _showRows(Part& part);
  void _redrawTiles(const std::string& mac);
  double _pulseScaleOf(const std::string& mac, double* glow) const;
  void _later(std::int64_t ms, std::function<void()> fn);

  struct Pulse {
    std::unique_ptr<ui::TickAnimation> controller;
    Timer release;
  };

  ManagementStyle style_;
  std::unique_ptr<Part> parts_[2];  // 0 in group, 1 available
  std::map<std::string, Pulse> pulses_;
  std::list<Timer> pending_;
  Liveness liveness_;
};

}  // namespace sv
