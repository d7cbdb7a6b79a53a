// The group configuration page: the group's stream and quality, sent for
// every member at once, the online count, the group's card, rename and
// delete, in the frame of the configuration pages.
#include "pages/group_config_page.hpp"

#include <algorithm>

#include "app/navigation.hpp"
#include "pages/config_frame.hpp"
#include "pages/group_config_page_state.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/newest_action.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/device_config_service.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/desktop_group_info_card.hpp"
#include "widgets/stream_grid.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

using config_frame::fillSlot;

// Holds back the first read of the group's stream after the page opens. initState() has set
// _loading by then, so the spinner covers the wait.
constexpr std::int64_t kStartDelayMs = 300;
// The pause after a choice before it is sent; a further choice within it starts the pause again.
constexpr std::int64_t kChangeDelayMs = 500;
constexpr const char* kNoToken = "Authentication required. Please log in again.";

const config_frame::Look kLook{.name = "group-config-page",
                               .classes = "sv-device-group-page",
                               .scrollKey = "group",
                               .bannerKey = "GroupConfigPage.banner",
                               .sidebarView = 1,
                               .barClasses = "sv-device-group-bar"};

// A task that ends at once, for callbacks that must return one when there is nothing to wait for
// or the page has gone.
Task<void> nothing() { co_return; }

// The deletion outlives the page: only the way back waits for it. The
// dashboard beneath fetches its devices and groups again rather than a
// second one being built over it.
Task<void> deleteThenReload(GroupConfigPage::DeleteGroup onDeleteGroup, std::string groupId, ui::PageContext context,
                            AliveToken alive) {
  // Without a callback nothing is deleted and only the way back remains. The parameters are taken
  // by value because the coroutine goes on after its caller has returned, when references into the
  // page could be dangling.
  if (onDeleteGroup) {
    Task<bool> deletion = onDeleteGroup(std::move(groupId));
    co_await deletion;
  }
  if (isAlive(alive)) goToDashboard(context, DashboardRefresh::data);
}

// The group's stream change, as the user's action: it ends whatever becomes
// of the page, which takes the answer while it is mounted; the outcome is
// told on the page shown.
Task<void> changeGroupStream(std::string token, std::string groupId, std::string name, std::string group,
                             std::string quality, std::uint64_t choice, std::shared_ptr<StreamCatalogue> streams,
                             GroupConfigPageState* page, AliveToken alive, ui::PageContext context) {
  // Sent as the page went, before it had read the token.
  if (token.empty()) {
    std::optional<std::string> stored = co_await Storage::getFromStorage("access_token");
    if (!stored) {
      // Without a stored token nothing is sent, and the page is not told; the user learns of it
      // from the bar of whichever page is shown.
      ui::SnackBarSpec spec{kNoToken, ui::Tone::error};
      spec.durationMs = 3000;
      if (ui::SnackBarHost* bars = ui::shownPage(context).snackBars()) bars->show(std::move(spec));
      co_return;
    }
    token = std::move(*stored);
  }
  DeviceConfigService service;
  // The token and the id are used for the last time here and are moved. Name, group and quality
  // are still needed for the answer and the message, so they are not.
  const bool accepted = co_await service.changeGroupStream(std::move(token), std::move(groupId), name, group, quality);
  // `page` is a plain pointer and may dangle after the wait. The token has to be asked first, and
  // mounted() only once it says the state still exists.
  if (isAlive(alive) && page->mounted()) page->_takeChangeAnswer(accepted, choice, name, group, quality);
  ui::SnackBarSpec spec;
  if (accepted) {
    // Named as the line above the tiles names it: a user never sees a key.
    static const StreamCatalogue kNone;
    // The coroutine shares ownership of the catalogue, so the display names can be looked up even
    // after the page has gone. A null catalogue is replaced by an empty one.
    const StreamCatalogue& catalogue = streams ? *streams : kNone;
    spec.text = "Group stream changed to: " + displayStreamGroupName(group, catalogue) + " " +
                displayStreamName(name, catalogue);
    spec.tone = ui::Tone::saved;
    spec.durationMs = 2000;
  } else {
    spec.text = "Failed to change group stream";
    spec.tone = ui::Tone::error;
    spec.durationMs = 3000;
  }
  if (ui::SnackBarHost* bars = ui::shownPage(context).snackBars()) bars->show(std::move(spec));
}

// The rename runs to its end once asked; the heading changes only while the
// page is there.
Task<void> renameThenShow(GroupConfigPageState* self, AliveToken alive, GroupConfigPage::RenameGroup onRenameGroup,
                          ui::PageContext context, DeviceList members, std::string groupId, std::string current) {
  if (!onRenameGroup) co_return;
  // The callback gets the present name and answers with the name to show from then on, which goes
  // into the heading as it is.
  Task<std::string> rename = onRenameGroup(std::move(context), std::move(members), std::move(groupId), current);
  std::string name = co_await rename;
  if (isAlive(alive) && self->mounted()) self->setState([&] { self->_groupName = std::move(name); });
}

}  // namespace

std::unique_ptr<ui::State> GroupConfigPage::createState() { return std::make_unique<GroupConfigPageState>(); }

GroupConfigPageState::GroupConfigPageState() : FrameState(kLook) {}
GroupConfigPageState::~GroupConfigPageState() = default;

// ---------------------------------------------------------------------------
// Start and end

void GroupConfigPageState::initState() {
  const GroupConfigPage& page = widget();
  _groupName = page.groupName;
  _streams = page.streams;
  _initializeDeviceConfigs();
  // Has to follow the member list, which it copies. It gives a refused choice something to fall
  // back to even before the first answer has come in.
  _confirm();
  _rotationController = std::make_unique<RotationController>(3000);
  // Set before the first build, which therefore shows the spinner and not an empty group.
  _loading = true;
  spawn(_start(), "group page start");

  _appBar.mount(_makeAppBar(), context());
  // This first grid has no selection callback, as nothing can be chosen while the page loads.
  // _updateGrid() puts one with a callback in its place.
  _grid.mount(
      std::make_unique<StreamGrid>(_streams, StreamGrid::StreamSelected{}, _currentStreamName, false, false, false),
      context());
}

// True while the group card is in its management mode. Before the first build there is no card,
// and the answer is then false.
bool GroupConfigPageState::_innerViewOpen() const {
  const auto* card = _card ? dynamic_cast<const DesktopGroupInfoCardState*>(_card->state()) : nullptr;
  return card && card->managementMode();
}

void GroupConfigPageState::dispose() {
  _backKeys.stop();
  // The screen showed the choice still waiting for its 500 ms (or for the
  // token) as made: it goes out now, as the user's action that outlives the
  // page. Not when the window itself closes: the program ends with it.
  _changeTimer.cancel();
  // Comes after the timer is cancelled, so the choice cannot go out twice, and before the parts
  // are unmounted, as sending still reads the widget and the context.
  if (navigator() && _waiting) _sendChange(*_waiting);
  _waiting.reset();
  _rotationController.reset();
  _relayout.disconnect();
  // The card is made by build(), not by initState(), so it may be missing here, unlike the grid
  // and the bar.
  if (_card) _card->unmount();
  _grid.unmount();
  _appBar.unmount();
}

Task<void> GroupConfigPageState::_start() {
  co_await delay(kStartDelayMs);
  // The page may be left during any wait, so it is checked again before going on;
  // _getDevicesStream() makes the same check after each of its own waits.
  if (!mounted()) co_return;
  co_await _getAccessToken();
  co_await _getDevicesStream();
}

// Builds the member list from the page's devices, skipping null records. Members have no stream
// yet, since that comes with the fetch; whether they are connected is taken from the record until
// then.
void GroupConfigPageState::_initializeDeviceConfigs() {
  _deviceConfigs.clear();
  for (const auto& record : widget().devices) {
    if (!record) continue;
    _deviceConfigs.push_back(DeviceConfig{textOf(*record, "macAddress"), std::nullopt, connectedOf(*record)});
  }
}

Task<void> GroupConfigPageState::_getAccessToken() {
  auto token = co_await Storage::getFromStorage("access_token");
  if (token && mounted()) setState();
}

// ---------------------------------------------------------------------------
// Fetching the group's stream

Task<void> GroupConfigPageState::_getDevicesStream() {
  if (mounted()) setState([this] { _loading = true; });
  auto token = co_await Storage::getFromStorage("access_token");
  if (!mounted()) co_return;
  // Without a token the stream and the members stay as they were. The loading flag still has to be
  // cleared, or the spinner would stay for good.
  if (!token) {
    setState([this] { _loading = false; });
    co_return;
  }
  DeviceConfigService service;
  std::optional<GroupStreamResult> result = co_await service.getGroupStream(*token, widget().groupId);
  if (!mounted()) co_return;
  // A failed read counts as an answer without results or failures.
  const GroupStreamResult answer = result.value_or(GroupStreamResult{});
  if (result) {
    devLog("Stream fetch results - Success: " + std::to_string(answer.results.size()) +
           ", Failed: " + std::to_string(answer.failures.size()));
  }
  setState([&] {
    // An entry for the group itself takes precedence: its stream and quality are given to each
    // member, and all of them count as connected, whatever the entries for single devices say.
    if (const StreamData* own = answer.results.find(GroupStreamResult::kGroupSettingsKey)) {
      devLog("Found group-level stream data: " + own->name);
      _currentStreamName = own->name;
      _currentStreamGroup = own->group;
      // An empty preference is kept as no quality, so _getStreamQuality() goes on to its other
      // sources.
      _currentQuality =
          own->qualityPreference.empty() ? std::nullopt : std::optional<std::string>(own->qualityPreference);
      for (DeviceConfig& member : _deviceConfigs) {
        member.stream = GroupStreamConfig{own->qualityPreference};
        member.connected = true;
      }
    } else {
      for (DeviceConfig& member : _deviceConfigs) {
        // Without a group entry a member counts as connected only if the answer has its address.
        // With three members and two of them found, the heading reads 2/3.
        if (const StreamData* data = answer.results.find(member.macAddress)) {
          member.stream = GroupStreamConfig{data->qualityPreference};
          member.connected = true;
        } else {
          member.stream.reset();
          member.connected = false;
        }
      }
      // Cleared before the results are looked at, so an empty or failed answer leaves no stream
      // behind and the line above the tiles shows N/A.
      _currentStreamName.clear();
      _currentStreamGroup.clear();
      _currentQuality.reset();
      if (!answer.results.empty()) {
        // Devices may differ, so the first entry in the order of the results stands for the whole
        // group. The check above keeps begin() from being read on an empty answer.
        const StreamData& first = answer.results.begin()->second;
        _currentStreamName = first.name;
        _currentStreamGroup = first.group;
        _currentQuality = first.qualityPreference;
      }
    }
    // What was just fetched becomes the state a refused change returns to. It runs after the
    // members are filled in, because it copies their streams too.
    _confirm();
    _loading = false;
  });
}

Task<void> GroupConfigPageState::_refreshDeviceData() {
  if (mounted()) setState();
  co_await _getDevicesStream();
  if (mounted()) setState();
}

// ---------------------------------------------------------------------------
// Stream and quality

std::string GroupConfigPageState::_getStreamQuality() const {
  // The group's own quality comes first, then that of the first member that has one, then "auto".
  // Empty strings count as missing at each step, so the result is not empty.
  if (_currentQuality && !_currentQuality->empty()) return *_currentQuality;
  for (const DeviceConfig& member : _deviceConfigs)
    if (member.stream && member.stream->quality && !member.stream->quality->empty()) return *member.stream->quality;
  return "auto";
}

// Looks up the qualities listed for a stream; an argument left out means the current stream or
// group. No catalogue, an unknown group and a stream missing from its group all give no value,
// which callers hand on to availableStreamQualities() as it is.
std::optional<std::vector<std::string>> GroupConfigPageState::_availableQualityNames(
    const std::optional<std::string>& nameArg, const std::optional<std::string>& groupArg) const {
  const std::string name = nameArg.value_or(_currentStreamName);
  const std::string group = groupArg.value_or(_currentStreamGroup);
  if (!_streams) return std::nullopt;
  auto it = _streams->find(group);
  if (it == _streams->end()) return std::nullopt;
  for (const StreamInfo& info : it->second)
    if (info.stream == name) return info.quality;
  return std::nullopt;
}

int GroupConfigPageState::_connectedCount() const {
  return static_cast<int>(
      std::count_if(_deviceConfigs.begin(), _deviceConfigs.end(), [](const DeviceConfig& m) { return m.connected; }));
}

// Copies what the screen shows as the state to fall back to. The members' streams are stored by
// position, one for each entry of _deviceConfigs, and _restoreConfirmed() pairs them the same way.
void GroupConfigPageState::_confirm() {
  _confirmed.name = _currentStreamName;
  _confirmed.group = _currentStreamGroup;
  _confirmed.quality = _currentQuality;
  _confirmed.members.clear();
  for (const DeviceConfig& member : _deviceConfigs) _confirmed.members.push_back(member.stream);
}

// Undoes a refused choice. Members without a stream now stay without one, and whether a member is
// connected is not touched, since a choice does not change it either.
void GroupConfigPageState::_restoreConfirmed() {
  _currentStreamName = _confirmed.name;
  _currentStreamGroup = _confirmed.group;
  _currentQuality = _confirmed.quality;
  // The member list may have been rebuilt since; only a list of the same
  // members takes the qualities back.
  if (_confirmed.members.size() == _deviceConfigs.size())
    for (std::size_t i = 0; i < _deviceConfigs.size(); ++i)
      if (_deviceConfigs[i].stream) _deviceConfigs[i].stream = _confirmed.members[i];
}

void GroupConfigPageState::_showBar(const std::string& text, ui::Tone tone, std::int64_t durationMs) {
  // A page covered by another stays silent, so its message does not turn up over a screen it has
  // nothing to do with.
  if (!context().isShown()) return;
  ui::SnackBarHost* bars = context().snackBars();
  if (!bars) return;
  ui::SnackBarSpec spec;
  spec.text = text;
  spec.tone = tone;
  spec.durationMs = durationMs;
  bars->show(std::move(spec));
}

// Takes a choice from tap to sending: fit the quality to the stream, show the choice at once, read
// the token, then let the timer send it. The strings come by value because they are used again
// after the wait. An empty name or group ends it before anything changes.
Task<void> GroupConfigPageState::_changeStream(std::string name, std::string group) {
  if (name.empty() || group.empty() || !mounted()) co_return;
  // Numbers the choices in order. Comparing with the newest number later shows whether a token or
  // an answer belongs to the choice still on screen.
  const std::uint64_t choice = ++_choice;

  std::string quality = _getStreamQuality();
  // A quality that does not parse skips the whole adjustment and is sent as it stands.
  if (std::optional<StreamQuality> chosen = parseStreamQuality(quality)) {
    const auto offeredNames = _availableQualityNames(name, group);
    const std::vector<StreamQuality> offered = availableStreamQualities(offeredNames);
    // The quality in use may not exist for the new stream. Then the first offered one other than
    // auto takes its place, and auto itself only if nothing else is offered: with auto and two
    // fixed qualities offered, the first of the two is chosen.
    if (std::find(offered.begin(), offered.end(), *chosen) == offered.end()) {
      auto fixed =
          std::find_if(offered.begin(), offered.end(), [](StreamQuality q) { return q != StreamQuality::auto_; });
      chosen = fixed != offered.end() ? *fixed : StreamQuality::auto_;
    }
    quality = resolveStreamQuality(*chosen, offeredNames);
  }
  setState([&] {
    _currentStreamName = name;
    _currentQuality = quality;
    // Only members that have a stream take the new quality; the others stay without one and are
    // not made to look as if they were playing.
    for (DeviceConfig& member : _deviceConfigs)
      if (member.stream) member.stream = GroupStreamConfig{quality};
    _currentStreamGroup = group;
  });
  // The screen shows the choice as made from here on: leaving before the
  // token is read sends it with the token read then.
  _changeTimer.cancel();
  _waiting = Waiting{"", name, group, quality, choice};

  auto token = co_await Storage::getFromStorage("access_token");
  // Ends here if the page was left or the choice was replaced during the read. If choice 5 is
  // tapped while 4 waits for its token, _waiting holds 5, so 4 stops and leaves the sending to 5.
  if (!mounted() || !_waiting || _waiting->choice != choice) co_return;
  if (!token) {
    // Emptied first, so that leaving the page afterwards does not send a choice the screen has
    // already taken back.
    _waiting.reset();
    setState([&] {
      if (choice == _choice) _restoreConfirmed();
    });
    _showBar(kNoToken, ui::Tone::error, 3000);
    co_return;
  }
  _waiting->token = *token;
  // Taps in quick succession send only the last choice.
  const AliveToken alive = aliveToken();
  // The timer may fire late, so the state is checked before it is used. Taking the change out of
  // _waiting before sending means dispose() finds nothing left to send again.
  _changeTimer = Timer::oneShot(kChangeDelayMs, [this, alive] {
    if (!isAlive(alive) || !mounted() || !_waiting) return;
    _sendChange(*std::exchange(_waiting, std::nullopt));
  });
}

// Hands the change over as an action of its own, with copies of all it needs. The key holds the
// group's id, so the changes of one group share a key and those of different groups do not.
void GroupConfigPageState::_sendChange(Waiting change) {
  const std::string groupId = widget().groupId;
  // A change that waits behind an earlier one may start after the page has
  // gone: it takes nothing from the page but through `alive`.
  ui::runNewestUserAction("group stream " + groupId, [change = std::move(change), groupId, streams = _streams,
                                                      page = this, alive = aliveToken(), context = context()] {
    return changeGroupStream(change.token, groupId, change.name, change.group, change.quality, change.choice, streams,
                             page, alive, context);
  });
}

// A refusal of an older choice does nothing, because the newer one on screen still has its own
// answer to come.
void GroupConfigPageState::_takeChangeAnswer(bool accepted, std::uint64_t choice, const std::string& name,
                                             const std::string& group, const std::string& quality) {
  setState([&] {
    if (accepted) {
      // The group plays it now, whatever the user chose since: a later
      // refusal falls back to it, not to what came before.
      if (choice == _choice) {
        // The screen still shows this very choice, so it can be copied as it is.
        _confirm();
      } else {
        // The screen already shows a newer choice, so the values come from the answer instead. If
        // choice 3 is accepted while 4 is shown, 3 is stored here, and a later refusal of 4 brings
        // the page back to 3.
        _confirmed.name = name;
        _confirmed.group = group;
        _confirmed.quality = quality;
        _confirmed.members.clear();
        for (const DeviceConfig& member : _deviceConfigs)
          _confirmed.members.push_back(member.stream ? std::optional(GroupStreamConfig{quality}) : std::nullopt);
      }
    } else if (choice == _choice) {
      _restoreConfirmed();
    }
  });
}

void GroupConfigPageState::_onQualityChanged(StreamQuality quality) {
  if (!mounted()) return;
  // Has to be set before the change starts, as _changeStream() takes no quality and reads it from
  // here. The stream stays the same, so a new quality goes out by the same path as a new stream.
  setState([&] { _currentQuality = std::string(streamQualityName(quality)); });
  spawn(_changeStream(_currentStreamName, _currentStreamGroup), "group quality change");
}

// ---------------------------------------------------------------------------
// The card's callbacks, rename and navigation

Task<void> GroupConfigPageState::_onDevicesUpdated() {
  const GroupConfigPage& page = widget();
  // The group's present list of addresses decides who is a member, and the records are picked from
  // all devices, in their order. If the group is no longer found, the old list stays.
  if (DeviceGroupPtr group = page.groups ? page.groups->getGroupById(page.groupId) : nullptr) {
    std::vector<DeviceConfig> members;
    for (const auto& record : page.allDevices) {
      if (!record) continue;
      const std::string mac = textOf(*record, "macAddress");
      if (std::find(group->devices.begin(), group->devices.end(), mac) != group->devices.end())
        members.push_back(DeviceConfig{mac, std::nullopt, connectedOf(*record)});
    }
    if (mounted()) setState([&] { _deviceConfigs = std::move(members); });
  }
  // The new entries have no streams yet. The fetch fills them in and confirms them, which brings
  // the stored state back to the same number of members as the list.
  co_await _getDevicesStream();
  if (mounted()) setState();
}

Task<void> GroupConfigPageState::_deleteGroup() {
  // Everything is passed by value, so the task does not need this object once it has started.
  return deleteThenReload(widget().onDeleteGroup, widget().groupId, context(), aliveToken());
}

void GroupConfigPageState::_renameGroup() {
  const GroupConfigPage& page = widget();
  // Passes _groupName and not the widget's name, since an earlier rename on this page has changed
  // only the former.
  ui::runUserAction("group rename " + page.groupId, renameThenShow(this, aliveToken(), page.onRenameGroup, context(),
                                                                   page.devices, page.groupId, _groupName));
}

// ---------------------------------------------------------------------------
// Layout

void GroupConfigPageState::_buildFrame() {
  // Comes first, as the parts below are packed into the shell's body.
  _assembleFrame();
  _shell.body.pack_start(_loaded, Gtk::PACK_SHRINK);
  _loaded.set_margin_top(12);
  _loaded.pack_start(_groupHeaderSlot, Gtk::PACK_SHRINK);
  auto* note = ui::makeLabel(TranslationKey("GroupConfigPage.warning").tr(), "sv-device-group-note",
                             {.xalign = 0, .wrap = true});
  note->set_halign(Gtk::ALIGN_START);
  _loaded.pack_start(*note, Gtk::PACK_SHRINK);
  _mainContent.get_style_context()->add_class("sv-device-group-details");
  _details.property_margin() = 12;
  _details.pack_start(_quality, Gtk::PACK_SHRINK);
  _details.pack_start(_cardSlot, Gtk::PACK_SHRINK);
  _mainContent.add(_details);
  _loaded.pack_start(_mainContent, Gtk::PACK_SHRINK);
  _loaded.pack_start(_summarySlot, Gtk::PACK_SHRINK);
  _loaded.pack_start(reuse(_grid.widget()), Gtk::PACK_SHRINK);
  _endSpace.set_size_request(-1, 400);
  _loaded.pack_start(_endSpace, Gtk::PACK_SHRINK);
  // Shown only once loading has ended (the host shows every new tree whole).
  _loaded.set_no_show_all(true);
}

Gtk::Widget* GroupConfigPageState::build() {
  // The frame and its slots are members and are put together once; later builds only exchange what
  // the slots hold, which leaves the card and the grid in place.
  if (!_frameBuilt) _buildFrame();
  _buildFrameParts(_groupName);

  // The card lives on through loading: its unsaved moves stay.
  _buildInfoCard();
  _buildGroupDetails();

  // While loading, the heading, the stream line and the grid are not brought up to date. The card
  // and the quality setting above are, the latter without a callback.
  if (_loading) return _spinnerOnly(_loaded);
  fillSlot(_shell.spinnerSlot, nullptr);
  fillSlot(_groupHeaderSlot, _buildGroupHeader());
  fillSlot(_summarySlot, _buildCurrentStreamInfo());
  _updateGrid();
  // show_all() passes over a widget kept from it; its parts are shown here.
  for (Gtk::Widget* part : _loaded.get_children()) part->show_all();
  _quality.show();
  _loaded.show();
  return &_shell.frame;
}

// Shows the picture, the name with its pencil and the online count. An upright layout has the
// count under the name, a wide one at the right end with an icon; with no member online it loses
// the highlighted look in both.
Gtk::Widget* GroupConfigPageState::_buildGroupHeader() {
  const int connected = _connectedCount();
  const int total = static_cast<int>(_deviceConfigs.size());
  const bool anyOnline = connected > 0;
  // The noun follows the total, as on the group tiles.
  const std::string online = std::to_string(connected) + "/" + std::to_string(total) + " " +
                             AppTranslations::plural(total, {.one = "GroupConfigPage.devicesOnlineOne",
                                                             .few = "GroupConfigPage.devicesOnlineFew",
                                                             .many = "GroupConfigPage.devicesOnline"});

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* icon = Gtk::manage(new Gtk::EventBox());
  icon->get_style_context()->add_class("sv-device-group-picture");
  icon->set_size_request(64, 64);
  icon->set_valign(Gtk::ALIGN_CENTER);
  icon->add(*ui::assetImage("assets/images/device-group.svg", 40, 40, ui::palette::kWhite));
  row->pack_start(*icon, Gtk::PACK_SHRINK);

  auto* nameColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  nameColumn->set_valign(Gtk::ALIGN_CENTER);
  auto* nameLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  auto* name = ui::makeLabel(_groupName, "sv-device-group-name", {.xalign = 0});
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  nameLine->pack_start(*name, Gtk::PACK_SHRINK);
  auto* pencil = Gtk::manage(new Gtk::Button());
  pencil->set_image(*ui::themeIcon("document-edit-symbolic", 20, "sv-device-edit-icon"));
  pencil->set_relief(Gtk::RELIEF_NONE);
  pencil->set_valign(Gtk::ALIGN_CENTER);
  ui::nameControl(*pencil, TranslationKey("General.editGroup").tr());
  pencil->signal_clicked().connect([this] { _renameGroup(); });
  nameLine->pack_start(*pencil, Gtk::PACK_SHRINK);
  nameColumn->pack_start(*nameLine, Gtk::PACK_SHRINK);
  row->pack_start(*nameColumn, Gtk::PACK_EXPAND_WIDGET);

  if (_portrait) {
    auto* line =
        ui::makeLabel(online,
                      anyOnline ? "sv-device-group-online sv-device-group-online-upright sv-device-group-online-any"
                                : "sv-device-group-online sv-device-group-online-upright",
                      {.xalign = 0});
    line->set_name("group-online-line");
    nameColumn->pack_start(*line, Gtk::PACK_SHRINK);
  } else {
    auto* line = ui::makeLabel(
        online, anyOnline ? "sv-device-group-online sv-device-group-online-any" : "sv-device-group-online");
    line->set_valign(Gtk::ALIGN_CENTER);
    line->set_name("group-online-line");
    auto* device = ui::assetImage("assets/images/device-single.svg", 28, 28,
                                  anyOnline ? ui::palette::kBrand : ui::palette::kStone);
    device->set_valign(Gtk::ALIGN_CENTER);
    device->set_name("group-online-icon");
    // Widgets packed from the end line up from the right edge inwards, so the icon packed first
    // stands outermost and the count to its left.
    row->pack_end(*device, Gtk::PACK_SHRINK);
    row->pack_end(*line, Gtk::PACK_SHRINK);
  }
  return row;
}

void GroupConfigPageState::_buildGroupDetails() {
  const AliveToken alive = aliveToken();
  StreamQualitySettings::Changed onChanged;
  // Without a stream there is nothing a quality could be sent for, and during loading the stream
  // may be about to change. The setting then gets an empty callback.
  if (!_currentStreamName.empty() && !_currentStreamGroup.empty() && !_loading) {
    onChanged = [this, alive](StreamQuality q) {
      if (isAlive(alive)) _onQualityChanged(q);
    };
  }
  // The stored quality is plain text; a value that is not recognised is shown as auto.
  const StreamQuality selected = parseStreamQuality(_getStreamQuality()).value_or(StreamQuality::auto_);
  _quality.update(selected, availableStreamQualities(_availableQualityNames()), std::nullopt, std::nullopt, true,
                  std::move(onChanged));
}

// Keeps the group's card in step with the group. The key joins the id, the name and the member
// addresses, as in "desktop_group_info_g1|Kitchen|aa,bb,". A group that is not found leaves the
// name empty and takes the addresses from the page's own member list.
void GroupConfigPageState::_buildInfoCard() {
  const GroupConfigPage& page = widget();
  DeviceGroupPtr group = page.groups ? page.groups->getGroupById(page.groupId) : nullptr;

  // Made anew only for other members or another name of the group.
  std::string key = "desktop_group_info_" + page.groupId + '|' + (group ? group->name : std::string()) + '|';
  if (group) {
    for (const auto& mac : group->devices) key += mac + ',';
  } else {
    for (const DeviceConfig& member : _deviceConfigs) key += member.macAddress + ',';
  }
  if (_card && key == _cardKey) return;
  _cardKey = key;

  // Counted from the group's addresses, not from the records gathered below, as an address without
  // a record still belongs to the group.
  const int memberCount = group ? static_cast<int>(group->devices.size()) : static_cast<int>(_deviceConfigs.size());
  auto groupDevices = std::make_shared<DeviceList>();
  if (group) {
    for (const auto& record : page.allDevices)
      if (record && std::find(group->devices.begin(), group->devices.end(), textOf(*record, "macAddress")) !=
                        group->devices.end())
        groupDevices->push_back(record);
  } else {
    *groupDevices = page.groupDevices;
  }

  const AliveToken alive = aliveToken();
  // The callbacks may be called after the page has gone, so each that uses the page asks the token
  // first and otherwise returns a finished task.
  auto card = std::make_unique<DesktopGroupInfoCard>(
      page.groupName, page.groupId, memberCount, std::move(groupDevices), page.allDevices, page.groups,
      page.onShowDevicesInGroup, [this, alive]() -> Task<void> { return isAlive(alive) ? _deleteGroup() : nothing(); },
      page.onMoveDevices,
      [this, alive]() -> Task<void> {
        // In the page's own scope: the card may go with the rebuild it causes.
        if (isAlive(alive) && mounted()) spawn(_onDevicesUpdated(), "devices updated");
        return nothing();
      });

  if (_card) {
    // Taken out only if it is really in the slot, since GTK complains when asked to remove a
    // widget that is not a child.
    if (_card->widget().get_parent() == &_cardSlot) _cardSlot.remove(_card->widget());
    // The rebuild may have been set off by a callback of this same card, so it is destroyed later
    // and not while its own code is still running.
    ui::PageHost::destroyLater(std::move(_card));
  }
  _card = std::make_unique<ui::PageHost>();
  _card->mount(std::move(card), context());
  _cardSlot.pack_start(_card->widget(), Gtk::PACK_SHRINK);
}

// Gives the line above the tiles: prefix, group and stream, as in "prefix: group · stream". The
// group is left out when unknown, and without a stream the line ends in N/A.
Gtk::Widget* GroupConfigPageState::_buildCurrentStreamInfo() {
  static const StreamCatalogue kEmpty;
  const StreamCatalogue& catalogue = _streams ? *_streams : kEmpty;
  const std::string prefix = TranslationKey("ConfigPage.currentStream").tr();
  Gtk::Label* line = nullptr;
  if (!_currentStreamName.empty()) {
    std::string text = prefix + ": ";
    if (!_currentStreamGroup.empty()) text += displayStreamGroupName(_currentStreamGroup, catalogue) + " · ";
    text += displayStreamName(_currentStreamName, catalogue);
    line = ui::makeLabel(text, "sv-device-group-stream sv-device-group-stream-known", {.xalign = 0, .wrap = true});
  } else {
    line = ui::makeLabel(prefix + ": N/A", "sv-device-group-stream", {.xalign = 0, .wrap = true});
  }
  line->set_margin_top(12);
  return line;
}

// Replaces the grid only when the catalogue, the current stream or the language has changed, so
// other rebuilds leave it untouched. The catalogue is compared by its address: a new object is
// noticed, a change made inside the same one is not.
void GroupConfigPageState::_updateGrid() {
  const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(_streams.get())) + '|' + _currentStreamName +
                          '|' + AppTranslations::currentLocale().value_or("");
  if (key == _gridKey) return;
  _gridKey = key;
  const AliveToken alive = aliveToken();
  _grid.update(std::make_unique<StreamGrid>(
      _streams,
      [this, alive](const std::string& stream, const std::string& group) {
        // The grid may report a tap after the page has gone, hence the check. The choice runs as a
        // task of its own, since the callback cannot wait for it.
        if (isAlive(alive)) spawn(_changeStream(stream, group), "group stream choice");
      },
      _currentStreamName, false, false, false));
}

}  // namespace sv
