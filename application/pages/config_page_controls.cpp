// The device page's controls: volume, mute, panel lock, the stream grid's
// choice and the quality section. Every change shows at once; a failed one
// is corrected by a silent reload or, for the quality, by putting the
// previous choice back.
#include <algorithm>

#include "pages/config_page_state.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/hover_hint.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr std::int64_t kDebounceMs = 300;

}  // namespace

// ---------------------------------------------------------------------------
// The panel

void ConfigPageState::_buildVolumeAndQualityControls() {
  _volumeLabel.set_text(TranslationKey("ConfigPage.volume").tr() + ":");
  _fillSlot(_muteSlot, _buildMuteButton());
  _slider.update(_volumeRange, _audioConfig ? _audioConfig->volume : std::nullopt,
                 _audioConfig && _audioConfig->muted == true);
  _fillSlot(_lockRowSlot, _lockRow());
}

Gtk::Widget* ConfigPageState::_buildMuteButton() {
  const bool muted = _audioConfig && _audioConfig->muted == true;
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_image(*ui::assetImage(muted ? "assets/images/volume-mute.svg" : "assets/images/volume-up.svg", 24, 24));
  button->set_valign(Gtk::ALIGN_CENTER);
  ui::addClasses(*button, muted ? "sv-device-mute sv-device-mute-muted" : "sv-device-mute");
  const std::string name = TranslationKey(muted ? "ConfigPage.unmute" : "ConfigPage.mute").tr();
  ui::nameControl(*button, name);
  ui::attachHoverHint(*button, name);
  // Mute and Unmute are one control to the keyboard across rebuilds.
  ui::setFocusKey(*button, "mute");
  button->signal_clicked().connect([this] { _toggleMute(); });
  return button;
}

Gtk::Widget* ConfigPageState::_lockRow() {
  // The row and its switches live as long as the page, so a change of value
  // animates instead of appearing with the next build.
  if (!std::exchange(_lockRowMade, true)) {
    _lockRowBox.set_selection_mode(Gtk::SELECTION_NONE);
    _lockRowBox.set_halign(Gtk::ALIGN_CENTER);
    _lockRowBox.set_column_spacing(12);
    _lockRowBox.set_row_spacing(8);
    _lockRowBox.set_homogeneous(false);
    _lockRowBox.set_max_children_per_line(2);
    _lockRowBox.add(_lockToggle);
    _lockRowBox.add(_scheduleToggle);
    // The switches take the focus, not the cells that wrap them.
    for (Gtk::Widget* cell : _lockRowBox.get_children()) cell->set_can_focus(false);
    // Shown only with an audio record; the row's show_all leaves it be.
    _scheduleToggle.get_parent()->set_no_show_all(true);
    _scheduleToggle.show_all();
  }
  _buildMinimalToggle(
      _lockToggle, _panelLocked ? "changes-prevent-symbolic" : "changes-allow-symbolic",
      TranslationKey("ConfigPage.lockManualControls").tr(), [this](bool locked) { _togglePanelControls(locked); },
      TranslationKey("ConfigPage.lockManualControlsHint").tr(), _panelLocked);
  if (_audioConfig) {
    _buildMinimalToggle(
        _scheduleToggle, "x-office-calendar-symbolic", AppTranslations::tOr("ConfigPage.enableSchedule", "Schedule"),
        [this](bool enabled) { _toggleScheduleStatus(enabled); },
        AppTranslations::tOr("ConfigPage.enableScheduleHint",
                             "Device will automatically mute/unmute based on timetable. Click the icon to set hours."),
        _audioConfig->playbackScheduleEnabled.value_or(false), [this] { _openScheduleSettingsPanel(); });
  }
  ui::setFocusKey(_scheduleToggle.iconButton(), "schedule-hours");
  _scheduleToggle.get_parent()->set_visible(_audioConfig.has_value());
  return &_lockRowBox;
}

void ConfigPageState::_buildMinimalToggle(ui::MinimalToggle& toggle, const std::string& icon, const std::string& label,
                                          std::function<void(bool)> onChanged, const std::string& tooltip, bool value,
                                          std::function<void()> onIconTap) {
  toggle.update(icon, label, tooltip, value, std::move(onChanged), std::move(onIconTap));
}

// ---------------------------------------------------------------------------
// Mute and volume

void ConfigPageState::_toggleMute() {
  if (!_shown() || !_audioConfig) return;
  _lastInteraction = clock().monotonicMs();
  const bool muted = !_audioConfig->muted.value_or(false);
  setState([&] { _audioConfig->muted = muted; });
  // The button speaks last: an unmute still waiting for its volume is not
  // sent after it.
  ++_muteChanges;
  _unmutePending = false;
  spawn(_changeAudio(AudioChangeType::muted, std::nullopt, std::nullopt, std::nullopt, muted), "mute");
}

void ConfigPageState::_onSliderChange(std::int64_t value) {
  if (!_audioConfig || !_volumeRange || !_volumeRange->accepts(value) || !_shown()) return;
  const bool unmutes = _audioConfig->muted == true;
  _lastInteraction = clock().monotonicMs();
  setState([&] {
    _audioConfig->volume = value;
    if (unmutes) _audioConfig->muted = false;
  });
  // The first movement of a window that found the device muted decides:
  // the unmute goes out after the volume when the timer fires.
  if (unmutes) {
    ++_muteChanges;
    _unmutePending = true;
  }
  _volumeDebounce = Timer::oneShot(kDebounceMs, [this] {
    const bool unmute = std::exchange(_unmutePending, false);
    spawn(_sendVolume(unmute, _muteChanges), "volume");
  });
}

Task<void> ConfigPageState::_sendVolume(bool unmute, std::uint64_t muteChanges) {
  co_await _changeAudio(AudioChangeType::volume);
  // What the movement asked for, whatever a reload after a refused volume
  // has put on the screen meanwhile; unless the button spoke since.
  if (unmute && muteChanges == _muteChanges)
    co_await _changeAudio(AudioChangeType::muted, std::nullopt, std::nullopt, std::nullopt, false);
}

Task<void> ConfigPageState::_changeAudio(AudioChangeType change, std::optional<std::string> group,
                                         std::optional<std::string> quality, std::optional<std::string> stream,
                                         std::optional<bool> muted) {
  if (change == AudioChangeType::stream && mounted()) setState([this] { _changingStream = true; });
  const std::uint64_t muteChanges = _muteChanges;
  auto token = co_await Storage::getFromStorage("access_token");
  if (token) {
    bool ok = false;
    bool sentVolume = false;
    const std::string mac = widget().macAddress, type = deviceType();
    try {
      DeviceConfigService service;
      switch (change) {
        case AudioChangeType::muted:
          if (!muted && _audioConfig) muted = _audioConfig->muted;
          if (muted) {
            const bool flag = *muted;
            ok = co_await service.muteDevice(*token, mac, flag, type);
            // The device took it: the screen says so too, unless the user
            // changed the mute again meanwhile.
            if (ok && mounted() && _audioConfig && _audioConfig->muted != flag && muteChanges == _muteChanges)
              setState([&] { _audioConfig->muted = flag; });
          }
          break;
        case AudioChangeType::volume:
          if (_audioConfig && _audioConfig->volume && _volumeRange && _volumeRange->accepts(*_audioConfig->volume)) {
            const std::int64_t volume = *_audioConfig->volume;
            ++_volumeSends;
            sentVolume = true;
            ok = co_await service.changeDeviceVolume(*token, mac, volume, type);
          }
          break;
        case AudioChangeType::stream:
          if (stream && group && quality) {
            ok = co_await service.changeDeviceStream(*token, mac, *stream, *group, *quality, type);
            if (ok && mounted()) {
              setState([&] {
                _storedSelection = StreamData{*stream, *group, *quality, std::nullopt, std::nullopt};
                _streamRecord = StreamConfig{*stream, *quality, *group};
                _currentStreamName = *stream;
              });
            }
          }
          break;
      }
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception& e) {
      devLog(std::string("Error changing device audio: ") + e.what());
      ok = false;
    }
    // Answered: a refused volume reads the device back below. Another send
    // may still be on its way.
    if (sentVolume) --_volumeSends;
    if (!ok && mounted()) {
      try {
        // Refused: the slider, the grid or the button ends on what the
        // device really has.
        if (change == AudioChangeType::volume) setState([this] { _volumeRange.reset(); });
        co_await _getDeviceAudio(true);
      } catch (const CancelledException&) {
        throw;
      } catch (const std::exception&) {
        // The reload has logged its own failure.
      }
    }
  }
  if (mounted()) {
    setState([&] {
      _loading = false;
      if (change == AudioChangeType::stream) {
        _changingStream = false;
        _pendingSelection.reset();
      }
    });
  }
}

void ConfigPageState::_togglePanelControls(bool locked) {
  setState([&] { _panelLocked = locked; });
  spawn(_sendPanelLock(locked), "panel lock");
}

Task<void> ConfigPageState::_sendPanelLock(bool locked) {
  std::optional<std::string> token = co_await _accessToken();
  if (!token) co_return;
  DeviceConfigService service;
  Json settings = {{"audio", {{"panel_controls_enabled", !locked}}}};
  const bool ok = co_await service.updateDeviceSettings(*token, widget().macAddress, deviceType(), settings);
  // Refused: the switch ends on what the device really has.
  if (!ok && mounted()) {
    try {
      co_await _getDeviceAudio(true);
    } catch (const std::exception&) {
    }
  }
}

// ---------------------------------------------------------------------------
// Stream and quality

std::optional<std::vector<std::string>> ConfigPageState::_availableQualityNames(
    const std::optional<std::string>& streamArg, const std::optional<std::string>& groupArg) const {
  const std::string stream = streamArg.value_or(_currentStreamName);
  const std::string group =
      groupArg ? *groupArg : (_streamRecord && _streamRecord->streamGroup ? *_streamRecord->streamGroup : "");
  if (stream.empty() || !_catalogue || _catalogue->empty()) return std::nullopt;
  auto qualitiesOf = [&](const std::vector<StreamInfo>& entries) -> std::optional<std::vector<std::string>> {
    for (const StreamInfo& info : entries)
      if (info.stream == stream) return info.quality.value_or(std::vector<std::string>{});
    return std::nullopt;
  };
  if (!group.empty()) {
    if (auto it = _catalogue->find(group); it != _catalogue->end()) {
      auto list = qualitiesOf(it->second);
      if (list && !list->empty()) return list;
    }
  }
  std::vector<std::string> last;
  for (const auto& [key, entries] : *_catalogue) {
    if (auto list = qualitiesOf(entries)) {
      last = *list;
      if (!last.empty()) break;
    }
  }
  return last;
}

std::vector<StreamQuality> ConfigPageState::_getAvailableQualities(const std::optional<std::string>& stream,
                                                                   const std::optional<std::string>& group) const {
  return availableStreamQualities(_availableQualityNames(stream, group));
}

bool ConfigPageState::_qualityChangeAllowed() const {
  return _streamRecord && _streamRecord->stream && !_streamRecord->stream->empty() && _streamRecord->streamGroup &&
         !_streamRecord->streamGroup->empty() && !_loading && !_changingQuality && !_changingStream;
}

void ConfigPageState::_updateQuality() {
  const std::optional<StreamData>& basis = _pendingSelection ? _pendingSelection : _storedSelection;
  const auto available =
      basis ? _getAvailableQualities(basis->name, basis->group) : _getAvailableQualities(std::nullopt, std::nullopt);
  const AliveToken alive = aliveToken();
  StreamQualitySettings::Changed onChanged;
  if (_qualityChangeAllowed()) {
    onChanged = [this, alive](StreamQuality q) {
      if (!isAlive(alive)) return;
      // After the drop-down's own handler: the section may be rebuilt.
      Glib::signal_idle().connect_once([this, alive, q] {
        if (isAlive(alive)) spawn(_changeQuality(q), "quality");
      });
    };
  }
  _quality.update(_selectedQuality, available, _effectiveQuality, _autoSupport, false, std::move(onChanged));
}

void ConfigPageState::_changeStream(const std::string& stream, const std::string& group) {
  if (!_streamRecord || _changingQuality || _changingStream) return;
  const auto qualities = _getAvailableQualities(stream, group);
  StreamQuality keep = StreamQuality::auto_;
  if (std::find(qualities.begin(), qualities.end(), _selectedQuality) != qualities.end()) {
    keep = _selectedQuality;
  } else {
    for (StreamQuality q : qualities)
      if (q != StreamQuality::auto_) {
        keep = q;
        break;
      }
  }
  const std::string value = resolveStreamQuality(keep, _availableQualityNames(stream, group));
  if (mounted()) {
    setState([&] {
      _selectedQuality = keep;
      _pendingSelection = StreamData{stream, group, value, std::nullopt, std::nullopt};
      _streamRecord = StreamConfig{stream, value, group};
      _currentStreamName = stream;
      _currentStreamGroup = group;
    });
  }
  _debounce = Timer::oneShot(kDebounceMs, [this, stream, group, value] {
    spawn(_changeAudio(AudioChangeType::stream, group, value, stream), "stream");
  });
}

Task<void> ConfigPageState::_changeQuality(StreamQuality quality) {
  if (_changingQuality || _changingStream) co_return;
  const std::optional<StreamData> selection = _pendingSelection ? _pendingSelection : _storedSelection;
  std::string stream = selection && !selection->name.empty()    ? selection->name
                       : _streamRecord && _streamRecord->stream ? *_streamRecord->stream
                                                                : std::string();
  std::string group = selection && !selection->group.empty()        ? selection->group
                      : _streamRecord && _streamRecord->streamGroup ? *_streamRecord->streamGroup
                                                                    : std::string();
  if (stream.empty() || group.empty()) co_return;
  const std::optional<std::string> previousPreference =
      _storedSelection ? std::optional<std::string>(_storedSelection->qualityPreference)
                       : (_streamRecord ? _streamRecord->quality : std::nullopt);
  const StreamQuality previousQuality = parseStreamQuality(previousPreference).value_or(_selectedQuality);
  const std::string value = resolveStreamQuality(quality, _availableQualityNames(stream, group));
  // A stream choice waiting on its timer goes out with this quality; a
  // waiting volume has a timer of its own and still goes out.
  _debounce.cancel();
  setState([&] {
    _selectedQuality = quality;
    _changingQuality = true;
  });

  bool ok = false;
  try {
    auto token = co_await Storage::getFromStorage("access_token");
    if (token) {
      DeviceConfigService service;
      ok = co_await service.changeDeviceStream(*token, widget().macAddress, stream, group, value, deviceType());
    }
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error changing stream quality: ") + e.what());
    ok = false;
  }
  // Covered by another page meanwhile: its state still settles, only the
  // message waits for the page on top.
  if (!mounted()) co_return;
  if (ok) {
    setState([&] {
      _storedSelection = StreamData{stream, group, value, std::nullopt, std::nullopt};
      if (_streamRecord) _streamRecord->quality = value;
      _selectedQuality = quality;
    });
  } else {
    setState([&] {
      _selectedQuality = previousQuality;
      if (_streamRecord) _streamRecord->quality = previousPreference;
    });
    if (ui::SnackBarHost* bars = _shown() ? context().snackBars() : nullptr)
      bars->show(ui::SnackBarSpec{TranslationKey("GroupInfoCard.applyFail").tr(), ui::kRedColor});
  }
  try {
    co_await _getDeviceAudio(true);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
  }
  if (mounted()) {
    setState([this] {
      _changingQuality = false;
      _pendingSelection.reset();
    });
  }
}

}  // namespace sv
