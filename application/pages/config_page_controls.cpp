// The device page's controls: volume, mute, panel lock, the stream grid's
// choice and the quality section. Every change shows at once; a failed one
// is corrected by a silent reload or, for the quality, by putting the
// previous choice back.
#include <algorithm>

#include "pages/config_page_state.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/newest_action.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/hover_hint.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

using Change = ConfigPageState::Change;

constexpr std::int64_t kDebounceMs = 300;

// Ends the wait of an action for its page's part, also when the page goes
// first and takes the part with it; then on the loop's next turn, never
// inside the page's end.
struct PartEnd {
  std::shared_ptr<Completion<Unit>> done;
  ~PartEnd() {
    if (done->done) return;
    Glib::signal_idle().connect_once([d = done] { d->complete(Unit{}); });
  }
};

Task<void> pagePart(Task<void> part, std::shared_ptr<Completion<Unit>> done) {
  PartEnd end{done};
  try {
    co_await part;
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error settling a device change: ") + e.what());
  }
  done->complete(Unit{});
}

// Runs the page's part of an action in the page's own scope, so that it
// dies with the page, and waits until it has ended or died.
Task<void> onPage(ConfigPageState* page, Task<void> part) {
  CompletionAwaiter<Unit> ended([page, &part](std::shared_ptr<Completion<Unit>> done) {
    if (!page->mounted()) {
      done->complete(Unit{});
      return;
    }
    page->spawn(pagePart(std::move(part), std::move(done)), "device change answered");
  });
  co_await ended;
}

Task<bool> askDevice(Change change, std::string token) {
  DeviceConfigService service;
  using Kind = Change::Kind;
  switch (change.kind) {
    case Kind::volume:
      if (!change.volume) co_return false;
      co_return co_await service.changeDeviceVolume(token, change.mac, *change.volume, change.deviceType);
    case Kind::muted:
      co_return co_await service.muteDevice(token, change.mac, change.flag, change.deviceType);
    case Kind::stream:
    case Kind::quality:
      co_return co_await service.changeDeviceStream(token, change.mac, change.stream, change.group, change.quality,
                                                    change.deviceType);
    case Kind::panelLock: {
      ConfigPageState::Json settings = {{"audio", {{"panel_controls_enabled", !change.flag}}}};
      co_return co_await service.updateDeviceSettings(token, change.mac, change.deviceType, std::move(settings));
    }
    case Kind::scheduleSwitch: {
      ConfigPageState::Json body = ConfigPageState::_scheduleSwitchBody(change.flag);
      co_return co_await service.updateDeviceSettings(token, change.mac, change.deviceType, std::move(body));
    }
  }
  co_return false;
}

void queueChange(Change change, ConfigPageState* page, AliveToken alive, ui::PageContext context);

// One change, sent as the user's action: it ends whatever becomes of the
// page. The page, while it is mounted, takes the answer in its own scope;
// a refusal that the page shown cannot show by itself is told there.
Task<void> sendChange(Change change, ConfigPageState* page, AliveToken alive, ui::PageContext context) {
  using Kind = Change::Kind;
  std::optional<std::string> token = change.token;
  if (!token) token = co_await Storage::getFromStorage("access_token");
  bool ok = false;
  if (token) {
    try {
      Task<bool> request = askDevice(change, *token);
      ok = co_await request;
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception& e) {
      const char* what = change.kind == Kind::quality          ? "Error changing stream quality: "
                         : change.kind == Kind::scheduleSwitch ? "Schedule switch error: "
                                                               : "Error changing device audio: ";
      devLog(what + std::string(e.what()));
      ok = false;
    }
  }
  // The page corrects itself where it is shown; a refused quality has its
  // message there too, also without a token to send with.
  const bool quality = change.kind == Kind::quality;
  if (!ok && (token || quality) && (quality || !context.isShown())) {
    if (ui::SnackBarHost* bars = ui::shownPage(context).snackBars())
      bars->show(ui::SnackBarSpec{TranslationKey("GroupInfoCard.applyFail").tr(), ui::Tone::error});
  }
  if (isAlive(alive) && page->mounted()) {
    Task<void> answered = page->_changeAnswered(change, token.has_value(), ok);
    Task<void> settled = onPage(page, std::move(answered));
    co_await settled;
  }
}

// The movement unmuted the device: "muted" false follows its volume,
// unless the user has asked for a mute since the movement. A newer volume
// that replaces this one before it goes out takes the debt over, so the
// unmute still follows.
std::function<void()> unmuteAfter(const Change& volume, ConfigPageState* page, AliveToken alive,
                                  ui::PageContext context) {
  if (volume.kind != Change::Kind::volume || !volume.unmute) return {};
  Change unmute = volume;
  unmute.kind = Change::Kind::muted;
  unmute.flag = false;
  unmute.volume.reset();
  unmute.token.reset();
  unmute.unmute = false;
  return [unmute = std::move(unmute), page, alive = std::move(alive), context = std::move(context)]() mutable {
    const std::string muteKey = ConfigPageState::_changeKey(Change::Kind::muted, unmute.mac);
    if (ui::newestUserActionsAsked(muteKey) != unmute.mutesAsked) return;
    unmute.mark = isAlive(alive) ? page->_muteChanges : 0;
    queueChange(std::move(unmute), page, alive, context);
  };
}

void queueChange(Change change, ConfigPageState* page, AliveToken alive, ui::PageContext context) {
  std::string key = ConfigPageState::_changeKey(change.kind, change.mac);
  std::function<void()> owed = unmuteAfter(change, page, alive, context);
  ui::runNewestUserAction(
      std::move(key),
      [change = std::move(change), page, alive = std::move(alive), context = std::move(context)] {
        return sendChange(change, page, alive, context);
      },
      std::move(owed));
}

}  // namespace

// ---------------------------------------------------------------------------
// The panel

void ConfigPageState::_buildVolumeAndQualityControls() {
  _volumeLabel.set_text(TranslationKey("ConfigPage.volume").tr() + ":");
  config_frame::fillSlot(_muteSlot, _buildMuteButton());
  _slider.update(_volumeRange, _audioConfig ? _audioConfig->volume : std::nullopt,
                 _audioConfig && _audioConfig->muted == true);
  config_frame::fillSlot(_lockRowSlot, _lockRow());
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
        _audioConfig->playbackScheduleEnabled.value_or(false), [this] { _openScheduleSettingsPanel(); },
        AppTranslations::t("DeviceSchedule.setActiveHours"));
  }
  ui::setFocusKey(_scheduleToggle.iconButton(), "schedule-hours");
  _scheduleToggle.get_parent()->set_visible(_audioConfig.has_value());
  return &_lockRowBox;
}

void ConfigPageState::_buildMinimalToggle(ui::MinimalToggle& toggle, const std::string& icon, const std::string& label,
                                          std::function<void(bool)> onChanged, const std::string& tooltip, bool value,
                                          std::function<void()> onIconTap, const std::string& iconName) {
  toggle.update(icon, label, tooltip, value, std::move(onChanged), std::move(onIconTap), iconName);
}

// ---------------------------------------------------------------------------
// Sending a change

ConfigPageState::Change ConfigPageState::_newChange(Change::Kind kind) const {
  Change change;
  change.kind = kind;
  change.mac = widget().macAddress;
  change.deviceType = deviceType();
  return change;
}

std::string ConfigPageState::_changeKey(Change::Kind kind, const std::string& mac) {
  switch (kind) {
    case Change::Kind::volume:
      return "device volume " + mac;
    case Change::Kind::muted:
      return "device mute " + mac;
    case Change::Kind::stream:
    case Change::Kind::quality:
      // One selection of the device: the two go out one after the other.
      return "device stream " + mac;
    case Change::Kind::panelLock:
      return "device lock " + mac;
    case Change::Kind::scheduleSwitch:
      return "device schedule switch " + mac;
  }
  return {};
}

void ConfigPageState::_send(Change change) { queueChange(std::move(change), this, aliveToken(), context()); }

Task<void> ConfigPageState::_changeAnswered(Change change, bool sent, bool ok) {
  using Kind = Change::Kind;
  const bool refused = sent && !ok;
  switch (change.kind) {
    case Kind::volume:
      _volumesAnswered = std::max(_volumesAnswered, change.mark);
      // The slider waits for the range the device reports again.
      if (refused) setState([this] { _volumeRange.reset(); });
      break;
    case Kind::muted:
      // The device took it: the screen says so too, unless the user changed
      // the mute again meanwhile.
      if (ok && _audioConfig && _audioConfig->muted != change.flag && change.mark == _muteChanges)
        setState([&] { _audioConfig->muted = change.flag; });
      break;
    case Kind::stream:
      if (ok) {
        setState([&] {
          _storedSelection = StreamData{change.stream, change.group, change.quality, std::nullopt, std::nullopt};
          _streamRecord = StreamConfig{change.stream, change.quality, change.group};
          _currentStreamName = change.stream;
          _takeStreamGround();
        });
      } else if (refused) {
        setState([this] { _fallBackToStreamGround(); });
      }
      break;
    case Kind::quality:
      setState([&] {
        if (ok) {
          _storedSelection = StreamData{change.stream, change.group, change.quality, std::nullopt, std::nullopt};
          if (_streamRecord) _streamRecord->quality = change.quality;
          _selectedQuality = change.chosen;
          _takeStreamGround();
        } else {
          // A stream chosen just before went out with the quality and was
          // refused with it.
          if (refused) _fallBackToStreamGround();
          _selectedQuality = change.previousQuality;
          if (_streamRecord) _streamRecord->quality = change.previousPreference;
        }
      });
      break;
    case Kind::panelLock:
    case Kind::scheduleSwitch:
      break;
  }
  // Refused: the slider, the grid, the button or the switch ends on what
  // the device really has; the quality reads it back whatever the answer.
  if (refused || change.kind == Kind::quality) {
    try {
      co_await _getDeviceAudio(true);
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      // The reload has logged its own failure.
    }
  }
  if (!mounted()) co_return;
  switch (change.kind) {
    case Kind::volume:
    case Kind::muted:
      setState([this] { _loading = false; });
      break;
    case Kind::stream:
      setState([this] {
        _loading = false;
        _changingStream = false;
        _pendingSelection.reset();
      });
      break;
    case Kind::quality:
      setState([this] {
        _changingQuality = false;
        _pendingSelection.reset();
      });
      break;
    case Kind::panelLock:
    case Kind::scheduleSwitch:
      break;
  }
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
  _changeAudio(AudioChangeType::muted, std::nullopt, std::nullopt, std::nullopt, muted);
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
  _volumeDebounce = Timer::oneShot(kDebounceMs, [this] { _changeAudio(AudioChangeType::volume); });
}

void ConfigPageState::_changeAudio(AudioChangeType change, std::optional<std::string> group,
                                   std::optional<std::string> quality, std::optional<std::string> stream,
                                   std::optional<bool> muted) {
  using Kind = Change::Kind;
  switch (change) {
    case AudioChangeType::volume: {
      Change c = _newChange(Kind::volume);
      if (_audioConfig && _audioConfig->volume && _volumeRange && _volumeRange->accepts(*_audioConfig->volume))
        c.volume = *_audioConfig->volume;
      c.mark = ++_volumesAsked;
      c.unmute = std::exchange(_unmutePending, false);
      c.mutesAsked = ui::newestUserActionsAsked(_changeKey(Kind::muted, c.mac));
      _send(std::move(c));
      break;
    }
    case AudioChangeType::muted: {
      if (!muted && _audioConfig) muted = _audioConfig->muted;
      // Without a mute flag there is nothing to send.
      if (!muted) return;
      Change c = _newChange(Kind::muted);
      c.flag = *muted;
      c.mark = _muteChanges;
      _send(std::move(c));
      break;
    }
    case AudioChangeType::stream: {
      if (!stream || !group || !quality) return;
      if (mounted()) setState([this] { _changingStream = true; });
      Change c = _newChange(Kind::stream);
      c.stream = *stream;
      c.group = *group;
      c.quality = *quality;
      _send(std::move(c));
      break;
    }
  }
}

void ConfigPageState::_togglePanelControls(bool locked) {
  setState([&] { _panelLocked = locked; });
  Change c = _newChange(Change::Kind::panelLock);
  c.flag = locked;
  c.token = _cachedAccessToken;
  _send(std::move(c));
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

void ConfigPageState::_takeStreamGround() {
  _streamGround = StreamGround{_streamRecord, _currentStreamName, _currentStreamGroup, _selectedQuality};
}

void ConfigPageState::_fallBackToStreamGround() {
  _streamRecord = _streamGround.record;
  _currentStreamName = _streamGround.name;
  _currentStreamGroup = _streamGround.group;
  _selectedQuality = _streamGround.quality;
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
  _debounce = Timer::oneShot(
      kDebounceMs, [this, stream, group, value] { _changeAudio(AudioChangeType::stream, group, value, stream); });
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
  Change c = _newChange(Change::Kind::quality);
  c.stream = std::move(stream);
  c.group = std::move(group);
  c.quality = value;
  c.chosen = quality;
  c.previousQuality = previousQuality;
  c.previousPreference = previousPreference;
  _send(std::move(c));
}

}  // namespace sv
