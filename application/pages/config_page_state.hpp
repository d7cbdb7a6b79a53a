// The state of the device configuration page, shared by the files of the
// page: loading, live refresh and layout (config_page.cpp), the volume,
// mute, panel-lock, stream and quality controls (config_page_controls.cpp)
// and the schedule, time-zone, group and device actions behind the
// information card (config_page_actions.cpp).
// Pages never include each other; only the page's own files and its tests
// include this header.
#pragma once

#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/config_page_model.hpp"
#include "pages/config_frame.hpp"
#include "pages/config_page.hpp"
#include "platform/clock.hpp"
#include "platform/subscription.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/tone.hpp"
#include "services/audio_config.hpp"
#include "services/device_config_service.hpp"
#include "services/device_refresh_queue.hpp"
#include "services/playback_schedule.hpp"
#include "services/stream_selection.hpp"
#include "widgets/device_info_card.hpp"
#include "widgets/device_volume_slider.hpp"
#include "widgets/minimal_toggle.hpp"
#include "widgets/stream_quality_settings.hpp"
#include "widgets/templates/spinner.hpp"

namespace sv {

// The kinds of audio change the page sends.
enum class AudioChangeType { volume, stream, muted };
// "AudioChangeType.volume", ...
std::string toString(AudioChangeType type);

class ConfigPageState : public config_frame::FrameState<ConfigPage> {
 public:
  using Json = nlohmann::ordered_json;

  ConfigPageState();
  ~ConfigPageState() override;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;
  bool _innerViewOpen() const override;

  // --- loading and live refresh
  Task<void> _getDeviceAudio(bool silent = false);
  Task<void> _doGetDeviceAudio(bool silent);
  // The apply step (ConfigPageModel::applyReplies on the page's fields):
  // raises on values of an unexpected kind, keeping what it had taken by then.
  void _applyReplies(const Json& audio, const Json& settings, bool silent);
  Task<void> _saveConfigData();
  Task<void> _getAccessToken();
  Task<std::optional<std::string>> _accessToken();
  Task<void> fetchVersion();
  Task<void> _initWebSocket();
  void _handleWsEvent(const nlohmann::json& message);
  Task<void> _refreshDeviceGroup();
  Task<void> _refreshDeviceData() override;
  DeviceRefreshQueue& _deviceRefreshQueue();
  bool _canRefreshDevices() const;

  // --- layout pieces
  std::string getName() const;
  bool _isDeviceOffline() const;
  bool _isDeviceInGroup() const;
  std::string deviceType() const;
  static std::string _getDeviceIcon(const std::string& type, const std::string& service, bool online);
  static bool _isIconSvg(const std::string& path);
  struct CurrentStreamSummary {
    std::string text;
    bool inGroup = false;  // the device is in a group and plays the group's stream
  };
  CurrentStreamSummary _getCurrentStreamSummaryData() const;

  // --- controls
  // A change the user made, as it goes to the device: the user's action
  // under its kind and the device (one at a time, the newest waiting),
  // which ends whatever becomes of the page; the page takes the answer
  // while it is mounted (_changeAnswered), and a refusal it cannot show is
  // told on the page shown.
  struct Change {
    enum class Kind { volume, muted, stream, quality, panelLock, scheduleSwitch };
    Kind kind = Kind::volume;
    std::string mac, deviceType;
    // The page's cached access token; the stored one is read when none.
    std::optional<std::string> token;
    std::optional<std::int64_t> volume;  // none: no volume the device takes
    bool flag = false;                   // muted, locked, schedule on
    std::string stream, group, quality;  // the selection of a stream or quality change
    // volume: the number of the change; muted: the page's mute changes by then.
    std::uint64_t mark = 0;
    // volume: "muted" false follows it, unless a mute was asked since.
    bool unmute = false;
    std::uint64_t mutesAsked = 0;
    // quality: the choice, and what comes back when it is refused.
    StreamQuality chosen = StreamQuality::auto_;
    StreamQuality previousQuality = StreamQuality::auto_;
    std::optional<std::string> previousPreference;
  };
  Change _newChange(Change::Kind kind) const;
  static std::string _changeKey(Change::Kind kind, const std::string& mac);
  void _send(Change change);
  // `sent`: there was a token to ask with; `ok`: the device took it.
  Task<void> _changeAnswered(Change change, bool sent, bool ok);
  void _toggleMute();
  void _onSliderChange(std::int64_t value);
  // `muted`: the flag a mute change sends; the audio state's when none.
  void _changeAudio(AudioChangeType change, std::optional<std::string> group = std::nullopt,
                    std::optional<std::string> quality = std::nullopt, std::optional<std::string> stream = std::nullopt,
                    std::optional<bool> muted = std::nullopt);
  void _togglePanelControls(bool locked);
  std::optional<std::vector<std::string>> _availableQualityNames(const std::optional<std::string>& stream,
                                                                 const std::optional<std::string>& group) const;
  std::vector<StreamQuality> _getAvailableQualities(const std::optional<std::string>& stream,
                                                    const std::optional<std::string>& group) const;
  void _changeStream(const std::string& stream, const std::string& group);
  Task<void> _changeQuality(StreamQuality quality);
  bool _qualityChangeAllowed() const;
  // The stream as the device last had it: read while no choice of the
  // user's waited or travelled, or accepted. A refused choice falls back to
  // it at once, before the reload, which may fail too.
  struct StreamGround {
    std::optional<StreamConfig> record;
    std::string name, group;
    StreamQuality quality = StreamQuality::auto_;
  };
  void _takeStreamGround();
  void _fallBackToStreamGround();

  // --- schedule, time zone, group and device actions
  // True when the backend stored the week.
  Task<bool> _saveSchedule();
  // True when the backend cleared it.
  Task<bool> _clearSchedule();
  // Both send as the user's action under this key, which ends whatever
  // becomes of the page; the page takes the outcome while it is mounted
  // (`sent`: the week stored, none after a clear).
  std::string _scheduleActionKey() const;
  void _takeScheduleOutcome(bool ok, const std::optional<WeekSchedule>& sent);
  static Json _saveScheduleBody(const WeekSchedule& week);
  static Json _clearScheduleBody();
  static Json _scheduleSwitchBody(bool on);
  bool _isWeekScheduleEmpty() const;
  // One bar at a time, centred text, 16 px from the sides and 96 px above
  // the bottom.
  void _showScheduleSnackBar(const std::string& text, ui::Tone tone);
  // Called with the negation of the switch's value.
  void _toggleScheduleStatus(bool on);
  void _openScheduleSettingsPanel();
  // Sends `zone` as the user's action; ends when the backend has answered.
  Task<void> _handleChangeTimezone(std::string zone);
  // The card hands the picked group's id with its name; the move goes by id.
  void _addToGroup(std::string groupId, std::string groupName);
  void _leaveGroup();
  void _openGroupConfigPage();
  void _deleteDevice();
  void editDevice(ui::PageContext context, DeviceRecordPtr device, std::shared_ptr<DeviceGroups> groups);
  void _toggleDeviceInfoCard();
  void _closeDeviceInfoCard();
  // The card's state while it is mounted; nullptr otherwise.
  DeviceInfoCardState* _infoCard() const;

  // --- state
  // One object for the page's life: the information card edits it in place.
  std::shared_ptr<WeekSchedule> _playbackSchedule = std::make_shared<WeekSchedule>();
  std::optional<AudioConfig> _audioConfig;
  std::optional<DeviceVolumeRange> _volumeRange;
  std::optional<StreamConfig> _streamRecord;
  std::optional<StreamData> _storedSelection;
  std::optional<StreamData> _pendingSelection;
  StreamGround _streamGround;
  std::optional<std::string> _timezone;
  StreamQuality _selectedQuality = StreamQuality::auto_;
  bool _changingQuality = false;
  bool _changingStream = false;
  std::optional<std::string> _effectiveQuality;
  std::optional<bool> _autoSupport;
  std::shared_ptr<const StreamCatalogue> _catalogue;
  std::string _currentStreamName;
  std::string _currentStreamGroup;
  std::optional<std::string> _cachedAccessToken;
  std::optional<Version> _version;
  bool _infoPanelShown = false;
  // The focus key of the control that opened the schedule editor.
  std::string _scheduleOpener;
  static constexpr const char* kInfoToggleKey = "device-info-toggle";
  // The stream choice and the volume wait on timers of their own, so that
  // neither drops the other.
  Timer _debounce;
  Timer _volumeDebounce;
  Subscription _subscription;
  std::unique_ptr<DeviceRefreshQueue> _refreshQueue;
  bool _panelLocked = false;
  bool _dragging = false;
  std::optional<std::int64_t> _lastInteraction;  // monotonic ms
  bool _fetchRunning = false;
  bool _rerunPending = false;
  // The folded load, waiting to run after the current one.
  sigc::connection _rerun;
  // A slider movement found the device muted: the timer sends "muted"
  // false after the volume.
  bool _unmutePending = false;
  // Counts the user's own mute changes (the button, an unmuting movement):
  // a mute request only speaks for the screen while no later one came.
  std::uint64_t _muteChanges = 0;
  // Volumes asked of the device and the newest of them answered: while a
  // newer one is waiting or on its way, loads keep the screen's volume, as
  // they do while the volume waits on its timer.
  std::uint64_t _volumesAsked = 0;
  std::uint64_t _volumesAnswered = 0;
  // The card's day dialog changed the week and it has not been saved,
  // cleared or dropped by closing the card: loads leave the week alone.
  bool _scheduleUnsaved = false;
  // The week as the backend last had it (read, saved or cleared); an
  // applied day dialog shows as a difference from it.
  WeekSchedule _scheduleBaseline;

  // Persistent parts of the screen.
  DeviceVolumeSlider _slider;
  StreamQualitySettings _quality;
  ui::PageHost _grid;
  const ui::MinimalToggle& lockSwitch() const { return _lockToggle; }
  const ui::MinimalToggle& scheduleSwitch() const { return _scheduleToggle; }
  // The sidebar's column and the content beside it.
  Gtk::Widget& sidebarArea() { return _shell.sidebarSlot; }
  Gtk::Widget& contentArea() { return _shell.content; }

 private:
  Task<void> _firstLoad();
  Task<void> _endLoadingLater();
  Task<void> _timezonePromptLater();
  Task<void> _showTimezoneDialogLater();
  Task<void> _openScheduleViewLater();
  Task<void> _askToCreateSchedule();
  Task<void> _editDeviceDialog(ui::PageContext context, DeviceRecordPtr device, std::shared_ptr<DeviceGroups> groups);
  // The page's fields the replies set, and back.
  ConfigPageModel _model() const;
  void _takeModel(ConfigPageModel model);
  std::unique_ptr<DeviceInfoCard> _makeInfoCard() const;
  std::string _infoCardKey() const;
  void _mountInfoCard();
  void _dropInfoCard();
  bool _shown() const;
  void _buildFrame();
  Gtk::Widget* _buildDeviceLine();
  Gtk::Widget* _buildHeaderDeviceIcon();
  Gtk::Widget* _buildInfoPanelButton();
  void _buildDeviceConfigInfo();
  void _buildVolumeAndQualityControls();
  Gtk::Widget* _buildMuteButton();
  Gtk::Widget* _lockRow();
  void _buildMinimalToggle(ui::MinimalToggle& toggle, const std::string& icon, const std::string& label,
                           std::function<void(bool)> onChanged, const std::string& tooltip, bool value,
                           std::function<void()> onIconTap = {}, const std::string& iconName = {});
  void _updateGrid();
  void _updateQuality();

  Gtk::Box _loaded{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box _deviceLineSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _offlineSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Grid _panels;
  Gtk::ScrolledWindow _panelsClip;
  // The narrowest the wide layout of the panels can be.
  int _landscapeMinWidth();
  bool _panelsPortrait = false;  // how the panels are placed now
  Gtk::Box _controls{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label _volumeLabel;
  Gtk::Box _volumeRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box _muteSlot{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box _lockRowSlot{Gtk::ORIENTATION_VERTICAL, 0};
  // Declared after the slot that holds the row, so they go first.
  Gtk::FlowBox _lockRowBox;
  ui::MinimalToggle _lockToggle, _scheduleToggle;
  bool _lockRowMade = false;
  Gtk::Box _infoButtonSlot{Gtk::ORIENTATION_VERTICAL, 0};
  // Kept across rebuilds, as the keyboard rests on them: the device line's
  // edit button and the info panel's toggle.
  Gtk::Button _editButton;
  Gtk::Button _infoToggle;
  bool _lineButtonsMade = false;
  void _makeLineButtons();
  Gtk::EventBox _infoPanel;
  Gtk::Box _infoPanelBox{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box _summarySlot{Gtk::ORIENTATION_VERTICAL, 0};
  std::string _gridKey;
  // The information card, under the quality section while the panel is
  // open; a new one for each opening.
  std::unique_ptr<ui::PageHost> _infoCardHost;
  std::string _infoCardFields;
};

}  // namespace sv
