// The device configuration page: start and end, loading the device's state
// (what the replies say is read by ConfigPageModel), live refresh, the
// screen's layout and navigation. The controls live in
// config_page_controls.cpp.
#include "pages/config_page.hpp"

#include <algorithm>
#include <cctype>

#include "pages/config_frame.hpp"
#include "pages/config_page_state.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "services/groups.hpp"
#include "services/live_updates.hpp"
#include "services/reply_json.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/stream_grid.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

// Both delays count from initState, where their tasks are spawned: the first load starts at 699 ms
// and _loading is cleared 200 ms later, whether or not the replies have come.
constexpr std::int64_t kFirstLoadDelayMs = 699;
constexpr std::int64_t kLoadingEndsMs = 899;
constexpr std::int64_t kAudioLimitMs = 2000;
constexpr std::int64_t kQuietAfterInteractionMs = 2000;

using config_frame::fillSlot;

const config_frame::Look kLook{.name = "config-page",
                               .classes = "sv-device-page",
                               .scrollKey = "config",
                               .bannerKey = "ConfigPage.title",
                               .sidebarView = 0,
                               .spinnerOverArea = true};

// Both tasks at once; both results once both have ended, or the first
// failure then.
template <class A, class B>
Task<std::pair<A, B>> awaitBoth(Task<A> a, Task<B> b) {
  // `left` counts the tasks still running. `done` stays null until the caller really has to wait,
  // so a task that ends before that only counts down.
  struct Join {
    int left = 2;
    std::shared_ptr<Completion<Unit>> done;
  };
  auto join = std::make_shared<Join>();
  auto boxA = std::make_shared<Outcome<A>>();
  auto boxB = std::make_shared<Outcome<B>>();
  // The lambda captures nothing and takes everything by value, so each coroutine frame owns its
  // task, box and join and does not depend on the lambda object. A failure goes into the box,
  // which lets the other task run to its end.
  auto one = [](auto task, auto box, std::shared_ptr<Join> j) -> Task<void> {
    co_await captureOutcome(std::move(task), box);
    if (--j->left == 0 && j->done) j->done->complete(Unit{});
  };
  Scope scope;  // the two die with this frame
  auto first = one(std::move(a), boxA, join);
  auto second = one(std::move(b), boxB, join);
  scope.spawn(std::move(first), "config page load");
  scope.spawn(std::move(second), "config page load");
  // Tasks that ended while being spawned have already brought `left` to 0, and then there is
  // nothing to wait for. The second test, inside the awaiter, covers the same case at the moment
  // `done` is set; without it a count that had already reached 0 would leave the caller waiting
  // for good.
  if (join->left > 0) {
    CompletionAwaiter<Unit> both([join](std::shared_ptr<Completion<Unit>> c) {
      join->done = c;
      if (join->left == 0) c->complete(Unit{});
    });
    co_await both;
  }
  // The results are taken in argument order, so when both tasks failed it is the first argument's
  // failure that is thrown, whichever ended earlier.
  A ra = boxA->take();
  B rb = boxB->take();
  co_return std::pair<A, B>(std::move(ra), std::move(rb));
}

// The audio reply within its limit; an empty object after it.
Task<Json> audioWithinLimit(std::string token, std::string mac, std::string type) {
  DeviceConfigService service;
  auto request = service.getDeviceAudio(std::move(token), std::move(mac), std::move(type));
  auto limited = withTimeout(std::move(request), kAudioLimitMs);
  try {
    co_return co_await limited;
  } catch (const TimeoutException&) {
    // Only the time limit is turned into an empty object, so a slow audio reply does not cost the
    // page its settings. Other failures pass to the caller and fail the whole load.
    co_return Json::object();
  }
}

Task<Json> settingsOf(std::string token, std::string mac, std::string type) {
  // The service is a local of the coroutine and so lives until the awaited request has ended.
  DeviceConfigService service;
  co_return co_await service.getDeviceSettings(std::move(token), std::move(mac), std::move(type));
}

}  // namespace

std::string toString(AudioChangeType type) {
  switch (type) {
    case AudioChangeType::volume:
      return "AudioChangeType.volume";
    case AudioChangeType::stream:
      return "AudioChangeType.stream";
    case AudioChangeType::muted:
      return "AudioChangeType.muted";
  }
  // Reached only by a value outside the three enumerators. With no default in the switch, a
  // compiler can warn when an enumerator is added and not handled here.
  return {};
}

std::unique_ptr<ui::State> ConfigPage::createState() { return std::make_unique<ConfigPageState>(); }

ConfigPageState::ConfigPageState() : FrameState(kLook) {}
ConfigPageState::~ConfigPageState() = default;

// Narrower than mounted(): a page covered by another one is still mounted but not shown. mounted()
// is tested first, so context() is not asked of a state that has ended.
bool ConfigPageState::_shown() const { return mounted() && context().isShown(); }

// A missing record or a type that is not text gives an empty string, which goes into the requests
// as it is.
std::string ConfigPageState::deviceType() const {
  const auto& device = widget().device;
  if (!device) return {};
  const Json& t = jsonMember(*device, "deviceType");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// ---------------------------------------------------------------------------
// Start and end

void ConfigPageState::initState() {
  const ConfigPage& page = widget();
  _catalogue = page.streams;
  spawn(_saveConfigData(), "store the device");
  _rotationController = std::make_unique<RotationController>(3000);
  _loading = true;

  spawn(_firstLoad(), "first load");
  spawn(_endLoadingLater(), "loading ends");
  spawn(_initWebSocket(), "live updates");

  _appBar.mount(_makeAppBar(), context());
  const bool inGroup = _isDeviceInGroup();
  // The grid starts without a selection callback. _updateGrid, which build() reaches once there is
  // an audio configuration, passes one that leads to _changeStream.
  _grid.mount(std::make_unique<StreamGrid>(_catalogue, StreamGrid::StreamSelected{}, _currentStreamName, inGroup, false,
                                           inGroup),
              context());
  // While _dragging is set, _canRefreshDevices refuses a refresh, so a reply cannot move the
  // slider under the user's hand. The end of the drag starts the quiet time that the same method
  // measures.
  _slider.onChanged = [this](std::int64_t v) { _onSliderChange(v); };
  _slider.onChangeStart = [this] { _dragging = true; };
  _slider.onChangeEnd = [this] {
    _dragging = false;
    _lastInteraction = clock().monotonicMs();
  };
}

void ConfigPageState::dispose() {
  _backKeys.stop();
  // A stream tapped or a volume moved just before leaving shows as made:
  // the device gets it anyway, as the user's action that outlives the page.
  // Not when the window itself closes: the program ends with it.
  if (_debounce.active()) {
    // The timer is cancelled before the change is sent from here, so the same choice cannot go out
    // a second time. The choice is copied, so the call's arguments do not refer to the pending
    // selection itself.
    _debounce.cancel();
    if (navigator() && _pendingSelection) {
      const StreamData choice = *_pendingSelection;
      _changeAudio(AudioChangeType::stream, choice.group, choice.qualityPreference, choice.name);
    }
  }
  if (_volumeDebounce.active()) {
    _volumeDebounce.cancel();
    if (navigator()) _changeAudio(AudioChangeType::volume);
  }
  if (_refreshQueue) _refreshQueue->dispose();
  _subscription.reset();
  _rotationController.reset();
  // The allocation handler and the queued reload both work on a bare pointer to this state, so
  // neither may fire after dispose.
  _relayout.disconnect();
  _rerun.disconnect();
  _dropInfoCard();
  _grid.unmount();
  _appBar.unmount();
}

// The audio load is spawned rather than awaited, so the token and the version are fetched beside
// it and a slow reply does not hold them up. It does not need the cached token, since
// _doGetDeviceAudio reads the stored one itself; fetchVersion comes after _getAccessToken so that
// it can use the cache.
Task<void> ConfigPageState::_firstLoad() {
  co_await delay(kFirstLoadDelayMs);
  spawn(_getDeviceAudio(), "device audio");
  co_await _getAccessToken();
  co_await fetchVersion();
}

Task<void> ConfigPageState::_endLoadingLater() {
  co_await delay(kLoadingEndsMs);
  // This lets Back work again even if the first load is still running. The spinner does not hang
  // on it: build() shows it as long as _audioConfig is missing.
  if (mounted()) setState([this] { _loading = false; });
}

// Both values are copied out of the page before the first co_await, because the page may be gone
// by the time the second one is stored. A page without a device stores an empty object.
Task<void> ConfigPageState::_saveConfigData() {
  const ConfigPage& page = widget();
  nlohmann::json record = page.device ? nlohmann::json(*page.device) : nlohmann::json::object();
  std::string mac = page.macAddress;
  co_await Storage::saveMap("device", std::move(record));
  co_await Storage::saveInStorage("macAddress", std::move(mac));
}

Task<void> ConfigPageState::_getAccessToken() {
  auto token = co_await Storage::getFromStorage("access_token");
  // When nothing is stored the cache stays empty, and _accessToken asks the storage again on each
  // call.
  if (token && mounted()) _cachedAccessToken = token;
}

// The token read when the page started, else the stored one.
Task<std::optional<std::string>> ConfigPageState::_accessToken() {
  if (_cachedAccessToken) co_return _cachedAccessToken;
  co_return co_await Storage::getFromStorage("access_token");
}

// Without a token, or when the request fails, _version stays as it was and the rest of the page is
// not affected.
Task<void> ConfigPageState::fetchVersion() {
  std::optional<std::string> token = co_await _accessToken();
  if (!token) co_return;
  try {
    DeviceConfigService service;
    Version version = co_await service.getDeviceVersion(*token, widget().macAddress, deviceType());
    if (mounted()) setState([&] { _version = version; });
    devLog(version.toString());
  } catch (const std::exception& e) {
    devLog(std::string("Failed to fetch version: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// Loading

Task<void> ConfigPageState::_getDeviceAudio(bool silent) {
  // One load runs at a time. A call that comes in meanwhile returns at once, before its data is
  // there, and leaves a mark; three such calls during one load lead to a single further load. That
  // one is silent, even if a call that asked for it was not.
  if (_fetchRunning) {
    _rerunPending = true;
    co_return;
  }
  _fetchRunning = true;
  // The failure is held back until the flag is cleared and a marked reload is queued. Let out at
  // once, it would leave _fetchRunning set, and each later call would only mark a rerun that
  // nobody starts.
  std::exception_ptr failure;
  try {
    co_await _doGetDeviceAudio(silent);
  } catch (...) {
    failure = std::current_exception();
  }
  _fetchRunning = false;
  if (_rerunPending) {
    _rerunPending = false;
    // Right after the current handler, as a microtask would run.
    _rerun.disconnect();
    // The handler returns false, so it runs once. The connection is kept so that dispose can cut
    // it.
    _rerun = Glib::signal_idle().connect(
        [this] {
          if (mounted()) spawn(_getDeviceAudio(true), "device audio");
          return false;
        },
        Glib::PRIORITY_HIGH);
  }
  if (failure) std::rethrow_exception(failure);
}

Task<void> ConfigPageState::_doGetDeviceAudio(bool silent) {
  if (!silent && mounted()) setState([this] { _loading = true; });
  // Read from the storage on each load, not from the cache, so a token stored since the page
  // started is used.
  auto token = co_await Storage::getFromStorage("access_token");
  if (!token) {
    // Without a token no request is made and the values on the page stay. If there were none yet,
    // the spinner stays too, but Back is free.
    if (mounted()) setState([this] { _loading = false; });
    co_return;
  }
  try {
    // Copied before waiting, so both requests concern the same device.
    const std::string mac = widget().macAddress, type = deviceType();
    auto audio = audioWithinLimit(*token, mac, type);
    auto settings = settingsOf(*token, mac, type);
    auto replies = awaitBoth(std::move(audio), std::move(settings));
    // Both requests run together, so the wait is that of the longer one. The audio part is bounded
    // by its limit; the settings have none here.
    auto [a, s] = co_await replies;
    if (mounted()) {
      // A failure in _applyReplies is caught inside the callback and thrown again after setState
      // has returned, so that it does not unwind through setState. It then ends in the handler
      // below like a failed request.
      std::exception_ptr applyFailure;
      setState([&] {
        try {
          _applyReplies(a, s, silent);
        } catch (...) {
          applyFailure = std::current_exception();
        }
      });
      if (applyFailure) std::rethrow_exception(applyFailure);
    }
  } catch (const CancelledException&) {
    // Cancelling is not a failed load: it must reach the caller and not be answered with default
    // values.
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error fetching device config: ") + e.what());
    if (mounted()) {
      setState([this] {
        // Defaults are taken only when nothing was ever loaded, which lets build() leave the
        // spinner after a failed first load. A failed refresh keeps the values already shown.
        if (!_audioConfig) _audioConfig = ConfigPageModel::defaultAudio();
        _loading = false;
      });
    }
  }
}

// Gives the model a copy of the page's fields to work on, and _takeModel brings them back. A field
// added to the model has to appear in both: left out here, the model starts from its default; left
// out there, what the replies changed is lost. _playbackSchedule must not be null in either.
ConfigPageModel ConfigPageState::_model() const {
  ConfigPageModel model;
  model.audioConfig = _audioConfig;
  model.volumeRange = _volumeRange;
  model.streamRecord = _streamRecord;
  model.storedSelection = _storedSelection;
  model.effectiveQuality = _effectiveQuality;
  model.autoSupport = _autoSupport;
  model.currentStreamName = _currentStreamName;
  model.currentStreamGroup = _currentStreamGroup;
  model.selectedQuality = _selectedQuality;
  model.panelLocked = _panelLocked;
  model.schedule = *_playbackSchedule;
  model.scheduleBaseline = _scheduleBaseline;
  model.scheduleUnsaved = _scheduleUnsaved;
  model.timezone = _timezone;
  return model;
}

void ConfigPageState::_takeModel(ConfigPageModel model) {
  _audioConfig = std::move(model.audioConfig);
  _volumeRange = std::move(model.volumeRange);
  _streamRecord = std::move(model.streamRecord);
  _storedSelection = std::move(model.storedSelection);
  _effectiveQuality = std::move(model.effectiveQuality);
  _autoSupport = model.autoSupport;
  _currentStreamName = std::move(model.currentStreamName);
  _currentStreamGroup = std::move(model.currentStreamGroup);
  _selectedQuality = model.selectedQuality;
  _panelLocked = model.panelLocked;
  // The same week object: the information card edits it in place.
  *_playbackSchedule = std::move(model.schedule);
  _scheduleBaseline = std::move(model.scheduleBaseline);
  _scheduleUnsaved = model.scheduleUnsaved;
  _timezone = std::move(model.timezone);
}

void ConfigPageState::_applyReplies(const Json& a, const Json& s, bool silent) {
  ConfigPageModel::Held held;
  held.cardOpen = _infoCard() != nullptr;
  // Replies may still carry the volume from before the user's last move, so the page's own is held
  // while a change waits for its timer or a request is unanswered. With 3 asked and 2 answered it
  // is held; at 3 and 3 the reply's volume counts again.
  if (_audioConfig && (_volumeDebounce.active() || _volumesAnswered < _volumesAsked)) {
    held.volume = _audioConfig->volume;
    held.unmute = _unmutePending;
  }
  ConfigPageModel model = _model();
  std::exception_ptr failure;
  try {
    model.applyReplies(a, s, deviceType(), held);
  } catch (...) {
    failure = std::current_exception();
  }
  // What the model had taken before a failure stays taken.
  _takeModel(std::move(model));
  // Thrown only after _takeModel, but before _loading is cleared; the handler in _doGetDeviceAudio
  // clears it in that case.
  if (failure) std::rethrow_exception(failure);
  // Skipped while a stream choice waits or a stream or quality change runs, since the replies may
  // describe the state before it.
  if (!_pendingSelection && !_changingStream && !_changingQuality) _takeStreamGround();
  _loading = false;
  // Silent loads, such as those the live updates ask for, do not bring up the prompt, nor does a
  // load that ends while another page covers this one.
  if (!silent && (!_timezone || _timezone->empty()) && _shown()) {
    spawn(_timezonePromptLater(), "time zone prompt");
  }
}

// ---------------------------------------------------------------------------
// Live updates

Task<void> ConfigPageState::_initWebSocket() {
  // The subscription is kept in _subscription, which dispose resets. The handler works on a bare
  // pointer to the state, which is why the alive token goes along.
  return listenToLiveUpdates(aliveToken(), &_subscription,
                             [this](const nlohmann::json& message) { _handleWsEvent(message); },
                             {.ignoreOwnEcho = true});
}

void ConfigPageState::_handleWsEvent(const nlohmann::json& message) {
  // Also while another page covers this one: the queue holds the device's
  // reload until the page is on top again.
  if (!mounted()) return;
  RefreshTargets targets = WebSocketService::getRefreshTargets(message);
  // Messages that concern neither devices nor groups end here and do not even create the queue.
  if (!targets.contains("devices") && !targets.contains("groups")) return;
  _deviceRefreshQueue().request(targets);
}

bool ConfigPageState::_canRefreshDevices() const {
  if (!_shown() || _dragging || _debounce.active() || _volumeDebounce.active()) return false;
  // If the slider was let go at 10000 ms, a refresh at 11500 is refused and one at 12000 allowed.
  // With no interaction so far there is nothing to wait for. The monotonic clock keeps a change of
  // the system time out of the sum.
  return !_lastInteraction || clock().monotonicMs() - *_lastInteraction >= kQuietAfterInteractionMs;
}

DeviceRefreshQueue& ConfigPageState::_deviceRefreshQueue() {
  if (!_refreshQueue) {
    // Made on first use. The first callback tells the queue whether it may go on, the second
    // reloads the device and the third its group. All three hold a bare pointer to the state, so
    // dispose ends the queue before the state goes.
    _refreshQueue = std::make_unique<DeviceRefreshQueue>([this] { return _canRefreshDevices(); },
                                                         [this] {
                                                           if (mounted()) spawn(_getDeviceAudio(true), "device audio");
                                                         },
                                                         [this] {
                                                           if (mounted()) spawn(_refreshDeviceGroup(), "device group");
                                                         });
  }
  return *_refreshQueue;
}

Task<void> ConfigPageState::_refreshDeviceGroup() {
  try {
    auto groups = co_await GroupsService::getGroups();
    if (!groups || !mounted()) co_return;
    const ConfigPage& page = widget();
    // Stays empty when the device belongs to no group. For a device taken out of "Kitchen" the
    // empty name differs from the recorded one, is written to the record, and _isDeviceInGroup
    // then answers false.
    std::string name;
    if (auto id = groups->getGroupIdForDevice(page.macAddress))
      if (auto group = groups->getGroupById(*id)) name = group->name;
    if (!page.device) co_return;
    const Json& current = jsonMember(*page.device, "group");
    // A missing or non-text group counts as an empty name, so a device that had none and still has
    // none causes no rebuild.
    const std::string recorded = current.is_string() ? current.get<std::string>() : std::string();
    if (name == recorded) co_return;
    setState([&] { (*page.device)["group"] = name; });
    // An open information card is told directly, in addition to the rebuild of the page.
    if (DeviceInfoCardState* card = _infoCard()) card->updateGroupName(name);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Failed to refresh device group: ") + e.what());
  }
}

Task<void> ConfigPageState::_refreshDeviceData() {
  setState();
  try {
    // If a load is already running this returns at once, and the reload it asked for follows from
    // the queued rerun.
    co_await _getDeviceAudio();
  } catch (const std::exception&) {
    // The button has nothing to show for it.
  }
  if (mounted()) setState();
}

// ---------------------------------------------------------------------------
// Pieces

std::string ConfigPageState::getName() const {
  // A name that is missing, empty or not text falls back to the MAC address, so the heading and
  // the page's accessible name have something to say.
  const auto& device = widget().device;
  if (device) {
    const Json& name = jsonMember(*device, "name");
    if (name.is_string() && !name.get<std::string>().empty()) return name.get<std::string>();
  }
  return widget().macAddress;
}

// A page without a device record counts as online too.
bool ConfigPageState::_isDeviceOffline() const {
  const auto& device = widget().device;
  if (!device) return false;
  // Only the value false: a record without it is online.
  return !connectedOf(*device, true);
}

bool ConfigPageState::_isDeviceInGroup() const {
  const auto& device = widget().device;
  if (!device) return false;
  const Json& group = jsonMember(*device, "group");
  if (group.is_null()) return false;
  // A group of spaces only is no group, while a value that is not text is judged by its JSON form:
  // the number 7 becomes "7" and counts as a group.
  return !trimWhitespace(group.is_string() ? group.get<std::string>() : group.dump()).empty();
}

// `online` changes the picture only for the first type and for unknown ones. The pictures of the
// second type are the same either way; _buildHeaderDeviceIcon marks those offline by a style
// class.
std::string ConfigPageState::_getDeviceIcon(const std::string& type, const std::string& service, bool online) {
  if (type == "SonveraStreamer")
    return online ? "assets/images/streamer_active.svg" : "assets/images/streamer_inactive.svg";
  if (type == "Sonvera") {
    if (service == "player") return "assets/images/sonvera_player_hollow.svg";
    if (service == "box-mini") return "assets/images/sonvera_active.svg";
    return "assets/images/single-device.svg";
  }
  return online ? "assets/images/sonvera_active.svg" : "assets/images/sonvera_inactive.svg";
}

bool ConfigPageState::_isIconSvg(const std::string& path) {
  // For a shorter path the unsigned subtraction below would wrap round and substr would throw.
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  // The characters go in as unsigned char because std::tolower is undefined for negative values,
  // which bytes outside ASCII can have.
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
  return end == ".svg";
}

ConfigPageState::CurrentStreamSummary ConfigPageState::_getCurrentStreamSummaryData() const {
  static const StreamCatalogue kEmpty;
  const StreamCatalogue& catalogue = _catalogue ? *_catalogue : kEmpty;
  if (_isDeviceInGroup()) {
    // The record can be dereferenced here because _isDeviceInGroup is true only when there is one.
    const Json& group = jsonMember(*widget().device, "group");
    const std::string groupText = group.is_string() ? group.get<std::string>() : group.dump();
    return {TranslationKey("ConfigPage.deviceInGroup").tr() + ": " + groupText + " \n" +
                TranslationKey("ConfigPage.groupStream").tr() + " " + displayStreamName(_currentStreamName, catalogue),
            true};
  }
  std::string text = TranslationKey("ConfigPage.currentStream").tr() + ": ";
  // With a group the line reads "group · stream" after the label; without one the separator goes
  // too.
  if (!_currentStreamGroup.empty()) text += displayStreamGroupName(_currentStreamGroup, catalogue) + " · ";
  text += displayStreamName(_currentStreamName, catalogue);
  return {text, false};
}

// ---------------------------------------------------------------------------
// Layout

void ConfigPageState::_buildFrame() {
  // Passed as a function because the least width depends on the current labels and sizes, and
  // followOrientation asks for it anew at each allocation.
  _assembleFrame([this] { return _landscapeMinWidth(); });
  _shell.body.pack_start(_loaded, Gtk::PACK_SHRINK);
  _loaded.pack_start(_deviceLineSlot, Gtk::PACK_SHRINK);
  _loaded.pack_start(_offlineSlot, Gtk::PACK_SHRINK);
  // The wide layout is wider than the upright one; clipped for the moment
  // the window takes to narrow past it, it never holds the window at its
  // width (the page turns upright there).
  _panelsClip.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
  // The clip's own least width is small, but it still asks for the panels' natural size, so they
  // are shown whole where there is room.
  _panelsClip.set_propagate_natural_width(true);
  _panelsClip.set_propagate_natural_height(true);
  _panelsClip.set_shadow_type(Gtk::SHADOW_NONE);
  _panelsClip.add(_panels);
  _loaded.pack_start(_panelsClip, Gtk::PACK_SHRINK);
  _loaded.pack_start(_summarySlot, Gtk::PACK_SHRINK);
  // Shown only once the first load has ended (the host shows every new
  // tree whole).
  _loaded.set_no_show_all(true);

  _volumeLabel.set_halign(Gtk::ALIGN_START);
  _controls.pack_start(_volumeLabel, Gtk::PACK_SHRINK);
  _volumeRow.pack_start(_muteSlot, Gtk::PACK_SHRINK);
  _volumeRow.pack_start(_slider, Gtk::PACK_EXPAND_WIDGET);
  _controls.pack_start(_volumeRow, Gtk::PACK_SHRINK);
  _controls.pack_start(_lockRowSlot, Gtk::PACK_SHRINK);
  _infoPanel.get_style_context()->add_class("sv-device-info-panel");
  _infoPanel.add(_infoPanelBox);
  _infoPanelBox.set_margin_start(8);
  _infoPanelBox.set_margin_end(8);
  _infoPanelBox.set_margin_top(8);
  _infoPanelBox.set_margin_bottom(8);
  _infoPanelBox.pack_start(_quality, Gtk::PACK_SHRINK);
  // The information card goes under the quality section while the panel
  // is open (_mountInfoCard).
  // Three equal columns: the controls take two, the information panel one.
  _panels.set_column_homogeneous(true);
  _panels.set_column_spacing(12);
  _panels.set_row_spacing(8);
  _controls.set_hexpand(true);
  _infoPanel.set_hexpand(true);
  // build() calls show_all() on the parts, which would reveal the quality section in a closed
  // panel. _buildDeviceConfigInfo shows and hides it explicitly.
  _quality.set_no_show_all(true);

  _loaded.pack_start(reuse(_grid.widget()), Gtk::PACK_SHRINK);
}

int ConfigPageState::_landscapeMinWidth() {
  // Three equal columns, two for the controls and one for the panel, as
  // the wide layout places them, plus what lies beside the panels.
  int controls = 0, info = 0, natural = 0;
  _controls.get_preferred_width(controls, natural);
  _infoPanel.get_preferred_width(info, natural);
  const int spacing = _panels.get_column_spacing();
  // The controls span two columns and the gap between them, so one column is half of their width
  // less the gap, rounded up. With controls of 500, a gap of 12 and a panel of 230, a column is
  // 244 and the panels need 3 * 244 + 24 = 756.
  const int column = std::max((controls - spacing + 1) / 2, info);
  int beside = 0;
  // Before the panels are on screen their allocation says nothing about the margins beside them,
  // so those count as 0 until then.
  if (_panelsClip.get_mapped()) beside = _shell.content.get_allocated_width() - _panelsClip.get_allocated_width();
  return 3 * column + 2 * spacing + std::max(0, beside);
}

// Runs on each rebuild. The frame is made once and its shared parts are refreshed first; without
// an audio configuration the build ends at the spinner. After that the slots are filled anew,
// while the long-lived member widgets are only moved or updated.
Gtk::Widget* ConfigPageState::build() {
  if (!_frameBuilt) _buildFrame();
  _buildFrameParts(getName());
  if (!_audioConfig) return _spinnerOnly(_loaded);
  fillSlot(_shell.spinnerSlot, nullptr);

  // Out of the trees about to go, wherever this build places them.
  _makeLineButtons();
  // Both buttons are members, and fillSlot destroys what the last build left in a slot. Still
  // inside the old line, they would be destroyed with it.
  reuse(_editButton);
  reuse(_infoToggle);
  fillSlot(_deviceLineSlot, _buildDeviceLine());
  if (_isDeviceOffline()) {
    auto* warning = ui::makeLabel(TranslationKey("ConfigPage.deviceOfflineWarning").tr(), "sv-device-offline-warning",
                                  {.wrap = true});
    warning->set_halign(Gtk::ALIGN_START);
    fillSlot(_offlineSlot, warning);
  } else {
    fillSlot(_offlineSlot, nullptr);
  }

  // Placed by the first build that shows them, whatever the orientation
  // was when the frame was made, and again whenever it turns.
  if (_controls.get_parent() != &_panels || _panelsPortrait != _portrait) {
    _panelsPortrait = _portrait;
    // A grid takes only widgets without a parent, so those it holds are removed before being
    // attached in the new order. On the first build it holds none of them.
    for (Gtk::Widget* w : std::vector<Gtk::Widget*>{&_controls, &_infoButtonSlot, &_infoPanel})
      if (w->get_parent() == &_panels) _panels.remove(*w);
    if (_portrait) {
      // One above the other: controls, the info-panel button, the panel.
      _panels.attach(_controls, 0, 0, 3, 1);
      _panels.attach(_infoButtonSlot, 0, 1, 3, 1);
      _panels.attach(_infoPanel, 0, 2, 3, 1);
    } else {
      // The button's slot is left out here, because in the wide layout the button stands in the
      // device line.
      _panels.attach(_controls, 0, 0, 2, 1);
      _panels.attach(_infoPanel, 2, 0, 1, 1);
    }
  }
  _buildVolumeAndQualityControls();
  // In landscape _buildDeviceLine has already taken the button, so the slot is emptied; in
  // portrait this is where the button gets its place.
  fillSlot(_infoButtonSlot, _portrait ? _buildInfoPanelButton() : nullptr);
  _buildDeviceConfigInfo();

  const CurrentStreamSummary summary = _getCurrentStreamSummaryData();
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* label = ui::makeLabel(
      summary.text,
      summary.inGroup ? "sv-device-current-stream sv-device-current-stream-group" : "sv-device-current-stream",
      {.wrap = true});
  if (summary.inGroup) {
    label->set_justify(Gtk::JUSTIFY_CENTER);
    auto* icon = Gtk::manage(new Gtk::Overlay());
    icon->add(*ui::assetImage("assets/images/group-black.svg", 28, 28, ui::palette::kStone));
    auto* check = ui::themeIcon("object-select-symbolic", 14, "sv-device-current-stream-tick");
    check->set_halign(Gtk::ALIGN_END);
    check->set_valign(Gtk::ALIGN_END);
    icon->add_overlay(*check);
    line->pack_start(*icon, Gtk::PACK_SHRINK);
    line->set_halign(Gtk::ALIGN_CENTER);
  } else {
    label->set_xalign(0);
    line->set_halign(Gtk::ALIGN_START);
  }
  line->pack_start(*label, Gtk::PACK_SHRINK);
  line->set_margin_top(12);
  fillSlot(_summarySlot, line);

  _updateGrid();
  // show_all() passes over a widget kept from it; its parts are shown here.
  for (Gtk::Widget* part : _loaded.get_children()) part->show_all();
  // _loaded is itself kept from show_all(), so it needs its own show(), which also undoes the
  // hide() of _spinnerOnly.
  _loaded.show();
  return &_shell.frame;
}

Gtk::Widget* ConfigPageState::_buildHeaderDeviceIcon() {
  const ConfigPage& page = widget();
  // These stand in for fields that are missing or not text. "box" matches neither of the two
  // special services, so they lead to the plain single-device picture.
  std::string type = "Sonvera", service = "box";
  if (page.device) {
    if (const Json& t = jsonMember(*page.device, "deviceType"); t.is_string()) type = t.get<std::string>();
    if (const Json& s = jsonMember(*page.device, "service"); s.is_string()) service = s.get<std::string>();
  }
  const std::string path = _getDeviceIcon(type, service, !_isDeviceOffline());
  const bool streamer = path == "assets/images/streamer_active.svg" || path == "assets/images/streamer_inactive.svg";
  const int side = streamer ? 67 : 50;  // 200/3 for the streamer pictures
  auto* square = Gtk::manage(new Gtk::EventBox());
  ui::addClasses(*square, _isDeviceOffline() ? "sv-device-picture sv-device-picture-offline" : "sv-device-picture");
  square->set_size_request(80, 80);
  // The asset loader renders vector pictures at the size and scales others.
  Gtk::Image* image = ui::assetImage(path, side, side, ui::palette::kWhite);
  square->add(*image);
  return square;
}

Gtk::Widget* ConfigPageState::_buildDeviceLine() {
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  line->set_margin_top(8);
  auto* icon = _buildHeaderDeviceIcon();
  icon->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* name = ui::makeLabel(getName(), "sv-device-name", {.xalign = 0, .wrap = true});
  // The device's name heads its page for a reader too.
  name->get_accessible()->set_role(Atk::ROLE_HEADING);
  // The name wraps, but to two lines at most; what is longer ends in an ellipsis.
  name->set_lines(2);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  line->pack_start(*name, Gtk::PACK_SHRINK);
  const std::string editName = AppTranslations::tOr("userDashboard.editDevice", "Edit Device");
  // Named again on each build, so a change of language reaches a button that is itself made only
  // once.
  ui::nameControl(_editButton, editName);
  _editButton.set_tooltip_text(editName);
  line->pack_start(_editButton, Gtk::PACK_SHRINK);
  if (_isDeviceOffline()) {
    auto* badge = Gtk::manage(new Gtk::EventBox());
    badge->get_style_context()->add_class("sv-device-offline-badge");
    badge->add(*ui::makeLabel("OFFLINE", "sv-device-offline-badge-text"));
    badge->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*badge, Gtk::PACK_SHRINK);
  }
  if (!_portrait) line->pack_end(*_buildInfoPanelButton(), Gtk::PACK_SHRINK);
  return line;
}

void ConfigPageState::_makeLineButtons() {
  // A second run would connect the handlers again, and one click on the toggle would then open the
  // panel and close it at once.
  if (_lineButtonsMade) return;
  _lineButtonsMade = true;
  _editButton.set_image(*ui::themeIcon("document-edit-symbolic", 20, "sv-device-edit-icon"));
  _editButton.set_relief(Gtk::RELIEF_NONE);
  _editButton.set_valign(Gtk::ALIGN_CENTER);
  // The device and the groups are read at the click, so the editor gets the page's current ones.
  _editButton.signal_clicked().connect([this] { editDevice(context(), widget().device, widget().groups); });
  _infoToggle.set_valign(Gtk::ALIGN_CENTER);
  _infoToggle.get_style_context()->add_class(ui::kClassFilledButton);
  // Show and Hide are one control to the keyboard.
  ui::setFocusKey(_infoToggle, kInfoToggleKey);
  _infoToggle.signal_clicked().connect([this] { _toggleDeviceInfoCard(); });
}

Gtk::Widget* ConfigPageState::_buildInfoPanelButton() {
  const char* label = _infoPanelShown ? "Hide Device Info" : "Show Device Info";
  // The label is set only when it differs, so a rebuild leaves an unchanged button alone.
  if (_infoToggle.get_label() != label) _infoToggle.set_label(label);
  _infoToggle.set_halign(_portrait ? Gtk::ALIGN_CENTER : Gtk::ALIGN_END);
  return &_infoToggle;
}

void ConfigPageState::_buildDeviceConfigInfo() {
  ui::switchClass(_infoPanel, _infoPanelShown, "sv-device-info-panel-open");
  if (_infoPanelShown) {
    // The section is brought up to date before it is shown. A closed panel skips this and drops
    // its card, so _applyReplies then finds no card open.
    _updateQuality();
    _quality.show();
    _mountInfoCard();
  } else {
    _quality.hide();
    _dropInfoCard();
  }
}

void ConfigPageState::_updateGrid() {
  const bool inGroup = _isDeviceInGroup();
  const bool busy = _changingStream || _changingQuality;
  // Holds what the grid is made from. A change that starts turns the busy digit from 0 to 1, and
  // the grid is made anew. The catalogue counts by its address: another catalogue object is
  // noticed, a change inside the same one is not.
  const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(_catalogue.get())) + '|' +
                          _currentStreamName + '|' + std::to_string(inGroup) + std::to_string(busy) +
                          AppTranslations::currentLocale().value_or("");
  if (key == _gridKey) return;
  _gridKey = key;
  const AliveToken alive = aliveToken();
  _grid.update(std::make_unique<StreamGrid>(
      _catalogue,
      [this, alive](const std::string& stream, const std::string& group) {
        // The grid's callback can come after the state has ended, so the token is asked before
        // `this` is used.
        if (isAlive(alive)) _changeStream(stream, group);
      },
      _currentStreamName, inGroup, busy, inGroup));
}

}  // namespace sv
