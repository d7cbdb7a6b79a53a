// The information panel of the device configuration page: who the device is
// (MAC address, version, group) and its housekeeping actions (time zone,
// weekly active hours, the group, deletion). Three faces: the info view, the
// weekly schedule editor and the group picker; the time-zone dialog opens
// over it.
//
// The card sends nothing itself: it edits the page's week schedule in place
// and hands every change to a callback of the page. The page holds the card
// in a PageHost and reaches its state through it while it is mounted.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/page.hpp"
#include "services/groups.hpp"
#include "services/playback_schedule.hpp"
#include "services/streams.hpp"

namespace sv {

class DeviceInfoCard : public ui::Page {
 public:
  // Completes with true when the backend took the change.
  using ScheduleAction = std::function<Task<bool>()>;
  using Action = std::function<void()>;
  // The picked group's id and its name; the page moves the device by the id.
  using AddToGroup = std::function<void(std::string groupId, std::string groupName)>;
  using TimezoneChange = std::function<void(std::string zone)>;

  DeviceInfoCard(std::string macAddress, std::string deviceType, std::string firmwareVersion,
                 std::string hardwareVersion, std::shared_ptr<DeviceGroups> groups, std::string groupName,
                 std::shared_ptr<WeekSchedule> playbackSchedule, std::shared_ptr<const StreamCatalogue> streams,
                 ScheduleAction onSaveSchedule, ScheduleAction onClearSchedule, Action onClose, Action onOpenGroupPage,
                 AddToGroup onAddToGroup, Action onLeaveGroup, Action onDeleteDevice,
                 std::optional<std::string> timezone, TimezoneChange onTimezoneChange)
      : macAddress(std::move(macAddress)),
        deviceType(std::move(deviceType)),
        firmwareVersion(std::move(firmwareVersion)),
        hardwareVersion(std::move(hardwareVersion)),
        groups(std::move(groups)),
        groupName(std::move(groupName)),
        playbackSchedule(std::move(playbackSchedule)),
        streams(std::move(streams)),
        onSaveSchedule(std::move(onSaveSchedule)),
        onClearSchedule(std::move(onClearSchedule)),
        onClose(std::move(onClose)),
        onOpenGroupPage(std::move(onOpenGroupPage)),
        onAddToGroup(std::move(onAddToGroup)),
        onLeaveGroup(std::move(onLeaveGroup)),
        onDeleteDevice(std::move(onDeleteDevice)),
        timezone(std::move(timezone)),
        onTimezoneChange(std::move(onTimezoneChange)) {}
  std::unique_ptr<ui::State> createState() override;

  std::string macAddress;
  std::string deviceType;  // "SonveraStreamer": the streamer form
  std::string firmwareVersion;
  std::string hardwareVersion;
  std::shared_ptr<DeviceGroups> groups;            // shared with the device list
  std::string groupName;                           // "" when none; read when the state is made
  std::shared_ptr<WeekSchedule> playbackSchedule;  // the page's, edited in place
  std::shared_ptr<const StreamCatalogue> streams;
  ScheduleAction onSaveSchedule;
  ScheduleAction onClearSchedule;
  Action onClose;
  Action onOpenGroupPage;
  AddToGroup onAddToGroup;
  Action onLeaveGroup;
  Action onDeleteDevice;
  std::optional<std::string> timezone;
  TimezoneChange onTimezoneChange;
};

class DeviceInfoCardState : public ui::StateOf<DeviceInfoCard> {
 public:
  DeviceInfoCardState();
  ~DeviceInfoCardState() override;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  // --- reached by the page through its handle on the card
  void updateGroupName(const std::string& name);
  // Completes once the dialog is open (or when the page went away first).
  Task<void> showTimezoneDialog(ui::PageContext context);
  void openScheduleView();

  // --- info view and group picker (device_info_card.cpp)
  Gtk::Widget* _buildInfoView();
  Gtk::Widget* _buildGroupSelectionView();
  void _toggleGroupSelection();
  void _showDeleteConfirmation();
  void _showLeaveGroupConfirmation();
  void _addToSelectedGroup();
  // The ids the picker offers, in the groups' order.
  std::vector<std::string> _availableGroupIds() const;

  // --- weekly schedule editor (device_info_card_schedule.cpp)
  Gtk::Widget* _buildScheduleView();
  void _exitScheduleView();
  void _focusFirstDay();
  // A 24-hour bar over the intervals `WeekSchedule::intervalsForDay` gives.
  Gtk::Widget* _buildDayTimeline(const std::vector<TimeInterval>& intervals);
  // By day key of `scheduleDays` ("Poniedziałek", ...).
  std::string _scheduleDayLabel(const std::string& dayKey) const;
  std::string _scheduleStreamLabel(const std::optional<ScheduledStream>& stream) const;
  // The day dialog (schedule_day_dialog.hpp) over the day's row.
  void _showSchedulePopup(const std::string& dayKey);
  void _applyScheduleToSelectedDays(const std::vector<std::string>& days, const std::vector<TimeInterval>& intervals);
  Task<void> _saveFromScheduleView();
  Task<void> _clearFromScheduleView();
  // Where the timeline's green segments lie, as fractions of the day.
  static std::vector<std::pair<double, double>> _timelineSegments(const std::vector<TimeInterval>& intervals);

  // --- state
  bool _showGroupSelection = false;
  std::optional<std::string> _selectedGroupId;
  std::string _currentGroupName;
  bool _showScheduleView = false;
  bool _isSaving = false;
  bool _isClearing = false;

 private:
  // --- info view and group picker: private parts
  // Escape and the mouse's back button leave the picker or the schedule
  // view (never the page).
  void _watchSystemBack();
  bool _systemBack();
  sigc::connection _backKey;
  sigc::connection _backButton;
  Gtk::Window* _backWindow = nullptr;
  // The time-zone dialog belongs to the card and closes with it.
  std::weak_ptr<ui::DialogHandle> _timezoneDialog;
};

}  // namespace sv
