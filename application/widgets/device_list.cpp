#include "widgets/device_list.hpp"

#include <glib.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pages/config_page.hpp"
#include "pages/group_config_page.hpp"
#include "platform/log.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "services/api_client.hpp"
#include "services/storage.hpp"
#include "utils/text.hpp"
#include "widgets/devices_grid_widget.hpp"
#include "widgets/groups_grid_widget.hpp"
#include "widgets/proper_list.hpp"

namespace sv {
namespace {

constexpr int kRefreshIndicatorTop = 60;
constexpr int kColumnWidth = 150;

// A value as text the way the records are read: text as it is, none for an
// absent key or null, anything else in its JSON form.
std::optional<std::string> textValue(const DeviceRecord& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A record's text under `key` as textValue reads it, without a copy when it
// is a text; `scratch` keeps any other form.
std::string_view textView(const DeviceRecord& record, std::string_view key, std::string& scratch) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  if (it->is_string()) return it->get_ref<const std::string&>();
  scratch = it->dump();
  return scratch;
}

std::string lowerCase(std::string_view text) {
  // Most names are plain ASCII, whose lower case is the Unicode one.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return toLowerAscii(text);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return toLowerAscii(text);
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// An absent key equals only another absent key or a stored null.
bool sameValue(const DeviceRecord& a, const DeviceRecord& b, const char* key) {
  auto x = a.find(key), y = b.find(key);
  const bool xNone = x == a.end() || x->is_null(), yNone = y == b.end() || y->is_null();
  if (xNone || yNone) return xNone && yNone;
  return *x == *y;
}

Task<void> nothing() { co_return; }
Task<bool> refused() { co_return false; }
Task<std::string> unchanged(std::string name) { co_return name; }
// For a caller that wants the work and not its result.

}  // namespace

void annotateDeviceGroups(const DeviceList& devices, const DeviceGroups& groups) {
  GroupNamesByMac(groups).annotate(devices, 0, devices.size());
}

namespace {

std::size_t macsListed(const DeviceGroups& groups) {
  std::size_t listed = 0;
  for (const auto& [id, group] : groups.groups)
    if (group) listed += group->devices.size();
  return listed;
}

}  // namespace

GroupNamesByMac::GroupNamesByMac(const DeviceGroups& groups) : places_(macsListed(groups)) {
  groups_.reserve(groups.groups.size());
  for (const auto& [id, group] : groups.groups)
    if (group) groups_.push_back(group);
  // The first group in stored order wins for a MAC listed more than once.
  for (const DeviceGroupPtr& group : groups_) {
    for (const std::string& mac : group->devices) {
      if (mac.empty() || places_.firstOf(mac, names_.size()) != names_.size()) continue;
      names_.push_back(&group->name);
    }
  }
}

void GroupNamesByMac::annotate(const DeviceList& devices, std::size_t from, std::size_t to) const {
  for (std::size_t i = from; i < to && i < devices.size(); ++i) {
    const DeviceRecordPtr& record = devices[i];
    if (!record) continue;
    // Keys as views: compared by length first, unlike a C string.
    auto macAt = record->find(std::string_view("macAddress"));
    if (macAt == record->end() || macAt->is_null()) continue;
    std::string dumped;
    if (!macAt->is_string()) dumped = macAt->dump();
    const std::string& mac = macAt->is_string() ? macAt->get_ref<const std::string&>() : dumped;
    if (mac.empty()) continue;
    static const std::string none;
    const std::size_t place = places_.find(mac);
    const std::string& name = place == TextPlaces::npos ? none : *names_[place];
    // Most records have their group already: a reload changes one device.
    auto at = record->find(std::string_view("group"));
    DeviceRecord& group = at != record->end() ? *at : (*record)["group"];
    if (!group.is_string() || group.get_ref<const std::string&>() != name) group = name;
  }
}

namespace widgets {

std::unique_ptr<ui::State> DeviceList::createState() { return std::make_unique<DeviceListState>(); }

DeviceListState::DeviceListState() = default;
DeviceListState::~DeviceListState() {
  // The scroller belongs to the base state, which outlives this overlay.
  if (_scroller && _scroller->get_parent() == &_frame) _frame.remove();
}

// ---------------------------------------------------------------------------
// The rules

namespace {

using SortKey = DeviceListState::SortMemo::Key;

SortKey sortKeyOf(const DeviceRecordPtr& record) {
  if (!record) return {false, false, {}, {}};
  // Read in place: the keys of a list of thousands are made on every reload.
  std::string groupScratch, nameScratch;
  const std::string_view group = textView(*record, "group", groupScratch);
  std::string_view name = trimmedView(textView(*record, "name", nameScratch));
  if (name.empty()) name = textView(*record, "macAddress", nameScratch);
  return {connectedOf(*record), !group.empty(), lowerCase(group), lowerCase(name)};
}

// Connected first, then no group before a group, by group, by name; equal
// keys keep their places in the list, so `before` is a total order and any
// sort by it gives the stable sort's order.
struct KeyOrder {
  const std::vector<SortKey>& keys;
  bool less(std::size_t i, std::size_t j) const {
    const SortKey &a = keys[i], &b = keys[j];
    if (a.connected != b.connected) return a.connected;
    if (a.hasGroup != b.hasGroup) return !a.hasGroup;
    if (a.hasGroup && a.group != b.group) return a.group < b.group;
    return a.name < b.name;
  }
  bool operator()(std::size_t i, std::size_t j) const { return less(i, j) || (!less(j, i) && i < j); }
};

// The order of the memo's last sort with the few records whose keys changed
// put in their new places (a live update renames or moves one device);
// nothing when the memo is of another list or too many keys changed.
std::optional<std::vector<std::size_t>> keptOrder(const std::vector<SortKey>& keys,
                                                  const DeviceListState::SortMemo* memo) {
  // Past this many changed keys the list is sorted afresh.
  constexpr std::size_t kResortedAlone = 16;
  if (!memo || memo->keys.size() != keys.size()) return std::nullopt;
  std::vector<std::size_t> moved;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == memo->keys[i]) continue;
    if (moved.size() == kResortedAlone) return std::nullopt;
    moved.push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (std::size_t i : memo->order)
    if (!std::binary_search(moved.begin(), moved.end(), i)) order.push_back(i);
  const KeyOrder before{keys};
  for (std::size_t i : moved) order.insert(std::lower_bound(order.begin(), order.end(), i, before), i);
  return order;
}

sv::DeviceList inOrder(const sv::DeviceList& list, const std::vector<std::size_t>& order) {
  sv::DeviceList sorted;
  sorted.reserve(list.size());
  for (std::size_t i : order) sorted.push_back(list[i]);
  return sorted;
}

}  // namespace

void DeviceListState::_buildGroups() {
  // A change made now applies to the newest list handed over.
  if (_pendingDevices) {
    _devices = std::move(*_pendingDevices);
    _pendingDevices.reset();
    if (std::exchange(_checkWhenPrepared, false)) spawn(_checkDeviceLimits(), "limit check");
  }
  ++_preparations;
  if (_groups) annotateDeviceGroups(_devices, *_groups);
  if (!_sortMemo) _sortMemo = std::make_unique<SortMemo>();
  _devices = _sortDevices(_devices, _sortMemo.get());
}

void DeviceListState::_settle() {
  if (!_pendingDevices) return;
  setState([this] { _buildGroups(); });
}

sv::DeviceList DeviceListState::_sortDevices(const sv::DeviceList& list, SortMemo* memo) {
  std::vector<SortKey> keys;
  keys.reserve(list.size());
  for (const auto& record : list) keys.push_back(sortKeyOf(record));
  std::optional<std::vector<std::size_t>> order = keptOrder(keys, memo);
  if (!order) {
    order.emplace(list.size());
    std::iota(order->begin(), order->end(), 0);
    const KeyOrder before{keys};
    std::stable_sort(order->begin(), order->end(),
                     [&before](std::size_t i, std::size_t j) { return before.less(i, j); });
  }
  if (memo) {
    memo->keys = std::move(keys);
    memo->order = *order;
  }
  return inOrder(list, *order);
}

void DeviceListState::_startPreparing(const sv::DeviceList& list) {
  _pendingDevices = list;
  spawn(_prepareInTurns(list, _groups, ++_preparations), "prepare devices");
}

Task<void> DeviceListState::_prepareInTurns(sv::DeviceList list, std::shared_ptr<DeviceGroups> groups,
                                            std::uint64_t preparation) {
  // Work per turn of the main loop, each well under a millisecond.
  constexpr std::size_t kKeysPerTurn = 2000;
  constexpr std::size_t kRun = 4096;  // sorted alone, then merged
  constexpr std::size_t kComparedPerTurn = 40000;
  const AliveToken alive = aliveToken();
  auto current = [&] { return isAlive(alive) && _preparations == preparation; };
  // Nothing in the turn that hands the list over, which builds the page
  // around it; the groups' names in a turn of their own.
  co_await nextLoopTurn();
  if (!current()) co_return;
  std::optional<GroupNamesByMac> names;
  if (groups) names.emplace(*groups);
  std::vector<SortKey> keys;
  keys.reserve(list.size());
  for (std::size_t from = 0; from < list.size(); from += kKeysPerTurn) {
    co_await nextLoopTurn();
    if (!current()) co_return;
    const std::size_t to = std::min(list.size(), from + kKeysPerTurn);
    if (names) names->annotate(list, from, to);
    for (std::size_t i = from; i < to; ++i) keys.push_back(sortKeyOf(list[i]));
  }
  co_await nextLoopTurn();
  if (!current()) co_return;
  if (!_sortMemo) _sortMemo = std::make_unique<SortMemo>();
  std::optional<std::vector<std::size_t>> order = keptOrder(keys, _sortMemo.get());
  if (!order) {
    // A merge sort a slice at a time: runs sorted alone, then merged in
    // pairs until one run is left.
    const KeyOrder before{keys};
    std::vector<std::size_t> sorted(list.size()), merged(list.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::size_t done = 0;
    auto spent = [&](std::size_t work) -> bool {
      done += work;
      if (done < kComparedPerTurn) return false;
      done = 0;
      return true;
    };
    // Equal keys keep their places: runs sorted stably, merged stably.
    auto less = [&before](std::size_t i, std::size_t j) { return before.less(i, j); };
    for (std::size_t lo = 0; lo < sorted.size(); lo += kRun) {
      const auto hi = std::min(sorted.size(), lo + kRun);
      std::stable_sort(sorted.begin() + std::ptrdiff_t(lo), sorted.begin() + std::ptrdiff_t(hi), less);
      if (spent(12 * (hi - lo))) {
        co_await nextLoopTurn();
        if (!current()) co_return;
      }
    }
    for (std::size_t width = kRun; width < sorted.size(); width *= 2) {
      for (std::size_t lo = 0; lo < sorted.size(); lo += 2 * width) {
        const auto mid = std::min(sorted.size(), lo + width), hi = std::min(sorted.size(), lo + 2 * width);
        const auto at = [&](std::size_t k) { return sorted.begin() + std::ptrdiff_t(k); };
        std::merge(at(lo), at(mid), at(mid), at(hi), merged.begin() + std::ptrdiff_t(lo), less);
        if (spent(hi - lo)) {
          co_await nextLoopTurn();
          if (!current()) co_return;
        }
      }
      sorted.swap(merged);
    }
    order = std::move(sorted);
  }
  // The memo may have changed while this slept only with a newer
  // preparation, which ends this one.
  _sortMemo->keys = std::move(keys);
  _sortMemo->order = *order;
  setState([&] {
    _devices = inOrder(list, *order);
    _pendingDevices.reset();
  });
  if (std::exchange(_checkWhenPrepared, false)) spawn(_checkDeviceLimits(), "limit check");
}

bool DeviceListState::_devicesEqual(const sv::DeviceList& first, const sv::DeviceList& second) {
  if (first.size() != second.size()) return false;
  // Two replies of one account mostly list the same MACs in the same places:
  // those are compared in place, and only the rest by MAC.
  std::size_t same = 0;
  for (; same < first.size(); ++same) {
    const auto &a = first[same], &b = second[same];
    // A reload keeps the records of the devices that did not change.
    if (a && a == b) continue;
    if (!a || !b) break;
    auto x = a->find("macAddress"), y = b->find("macAddress");
    if (x == a->end() || y == b->end() || !x->is_string() || !y->is_string() || *x != *y) break;
    for (const char* key : {"name", "group", "deviceType", "connected"})
      if (!sameValue(*a, *b, key)) return false;
  }
  if (same == first.size()) return true;
  std::unordered_map<std::string, const DeviceRecord*> byMac;
  byMac.reserve(second.size());
  for (const auto& record : second) {
    if (!record) continue;
    if (auto mac = textValue(*record, "macAddress")) byMac[*mac] = record.get();
  }
  for (const auto& record : first) {
    if (!record) continue;
    auto mac = textValue(*record, "macAddress");
    if (!mac) continue;
    auto hit = byMac.find(*mac);
    if (hit == byMac.end()) return false;
    for (const char* key : {"name", "group", "deviceType", "connected"})
      if (!sameValue(*record, *hit->second, key)) return false;
  }
  return true;
}

void DeviceListState::updateDevices(const sv::DeviceList& list) {
  if (_devicesEqual(list, _devices)) return;
  _takeDevices(list);
}

void DeviceListState::_takeDevices(const sv::DeviceList& list) {
  if (list.size() > kPreparedAtOnce) {
    _startPreparing(list);
    return;
  }
  // Handed over as the newest list, so a limit check waiting for an older
  // one's preparation is made on this one.
  _pendingDevices = list;
  setState();
  _buildGroups();
}

int DeviceListState::columnCountForWidth(int width) { return std::clamp(width / kColumnWidth, 1, 6); }

int DeviceListState::calculateColumnCount(const ui::PageContext& context) const {
  int width = 0, height = 0;
  if (Gtk::Window* window = context.window()) window->get_size(width, height);
  return columnCountForWidth(width);
}

// ---------------------------------------------------------------------------
// Life

void DeviceListState::initState() {
  const auto& page = widget();
  _groups = page.groups;
  if (page.devices.size() > kPreparedAtOnce) {
    _startPreparing(page.devices);
  } else {
    _devices = page.devices;
    _buildGroups();
  }
  _columns = calculateColumnCount(context());

  if (page.currentPage == 0 || page.currentPage == 1) {
    _scroller = &scrollArea(_scrollKey());
    own(_scroller->signal_edge_overshot().connect([this](Gtk::PositionType edge) {
      if (edge == Gtk::POS_TOP) startRefresh();
    }));
    // A wheel turned up with the list already at its top pulls as well:
    // GTK reports no overshoot for a list too short to scroll.
    _scroller->add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
    own(_scroller->signal_scroll_event().connect(
        [this](GdkEventScroll* event) {
          const bool up =
              event->direction == GDK_SCROLL_UP || (event->direction == GDK_SCROLL_SMOOTH && event->delta_y < 0);
          auto adjustment = _scroller->get_vadjustment();
          if (up && adjustment->get_value() <= adjustment->get_lower()) startRefresh();
          return false;
        },
        false));
    if (Gtk::Window* window = context().window()) {
      own(window->signal_key_press_event().connect(
          [this](GdkEventKey* event) {
            if (event->keyval != GDK_KEY_F5 || !context().isShown()) return false;
            startRefresh();
            return true;
          },
          false));
      own(window->signal_size_allocate().connect([this](Gtk::Allocation&) {
        const int columns = calculateColumnCount(context());
        if (columns != _columns) setState([&] { _columns = columns; });
      }));
    }
  }
  spawn(_loadDeviceLimits(), "device limits");
}

void DeviceListState::didUpdateWidget(const ui::Page& oldPage) {
  const auto& old = static_cast<const DeviceList&>(oldPage);
  // The page's groups are the newest (a reload's, or this list's own edit
  // handed back): the devices' group names and the group picker read them.
  if (widget().groups != old.groups) _groups = widget().groups;
  // What the list shows is always a page's list, the old page's by now, so
  // one comparison decides (a large account's list is compared in full).
  if (!_devicesEqual(widget().devices, old.devices)) _takeDevices(widget().devices);
}

void DeviceListState::dispose() { _refreshing = false; }

Gtk::Widget* DeviceListState::build() {
  const auto& page = widget();
  if (page.currentPage != 0 && page.currentPage != 1) {
    return Gtk::manage(
        new ProperList(context(), _devices, {},
                       [this](const ui::PageContext& ctx, const std::string& mac, const std::string& name,
                              DeviceRecordPtr device) { openConfigPage(ctx, mac, name, std::move(device)); }));
  }
  if (_grid.mounted())
    _grid.update(_gridPage());
  else
    _grid.mount(_gridPage(), context());

  // Moving the grid out of the viewport and back would reset the offset.
  if (_scroller->content() != &_grid.widget()) _scroller->setContent(reuse(_grid.widget()));
  if (_scroller->get_parent() != &_frame) {
    _frame.set_name(DeviceList::keyFor(page.currentPage));
    _frame.add(reuse(*_scroller));
  }
  if (_refreshing && !_indicator) {
    _indicator = _buildRefreshIndicator();
    _indicator->show_all();
    // The host shows the whole tree after each build; this one only while
    // a refresh runs.
    _indicator->set_no_show_all(true);
    _frame.add_overlay(*_indicator);
    _frame.set_overlay_pass_through(*_indicator, true);
  }
  if (_indicator) _indicator->set_visible(_refreshing);
  return &_frame;
}

std::unique_ptr<ui::Page> DeviceListState::_gridPage() {
  const auto& page = widget();
  const AliveToken alive = aliveToken();
  if (page.currentPage == 1) {
    return std::make_unique<GroupsGridWidget>(
        page.groups, page.devices, _columns,
        [this, alive](const ui::PageContext& ctx, sv::DeviceList members, const std::string& id,
                      const std::string& name) {
          if (isAlive(alive)) _renameGroupFromGrid(ctx, id, name);
        },
        [this, alive](const ui::PageContext&, const std::string& id, DeviceGroupPtr group) {
          if (isAlive(alive)) spawn(_showDeviceManagementDialog(id, std::move(group)), "manage devices");
        },
        [this, alive](const ui::PageContext&, const std::string& id) {
          if (isAlive(alive)) _handleDeleteGroup(id);
        },
        [this, alive](std::shared_ptr<DeviceGroups> groups) {
          if (isAlive(alive)) updateGroups(std::move(groups));
        },
        [this, alive](const ui::PageContext& ctx, const std::string& id, const std::string& name,
                      sv::DeviceList members) {
          if (isAlive(alive)) onOpenDevicesFromGroup(ctx, id, name, std::move(members));
        },
        page.viewMode);
  }
  // Until its first list is ready the grid stays blank, without even the
  // add tile (and its count of none).
  return _devicesGrid(_devices, _columns, !(_devices.empty() && _pendingDevices), false);
}

std::unique_ptr<ui::Page> DeviceListState::_devicesGrid(sv::DeviceList devices, int columns, bool showAddTile,
                                                        bool inGroupView) {
  const AliveToken alive = aliveToken();
  return std::make_unique<DevicesGridWidget>(
      std::move(devices), columns,
      [this, alive](const ui::PageContext& ctx, int index, DeviceRecordPtr device) {
        if (isAlive(alive)) deviceOptionsMenu(ctx, index, std::move(device));
      },
      [this, alive](const ui::PageContext& ctx, const std::string& mac, const std::string& name,
                    DeviceRecordPtr device) {
        if (isAlive(alive)) openConfigPage(ctx, mac, name, std::move(device));
      },
      [this, alive] {
        if (isAlive(alive) && widget().onStreamerLaunched) widget().onStreamerLaunched();
      },
      showAddTile, inGroupView, widget().viewMode, _streamerLimit,
      [this, alive] {
        if (isAlive(alive) && widget().onOpenAccount) widget().onOpenAccount();
      });
}

Gtk::Widget* DeviceListState::_buildRefreshIndicator() {
  auto* disc = Gtk::manage(new Gtk::EventBox());
  disc->set_name("refresh-indicator");
  disc->set_halign(Gtk::ALIGN_CENTER);
  disc->set_valign(Gtk::ALIGN_START);
  disc->set_margin_top(kRefreshIndicatorTop);
  disc->set_size_request(40, 40);
  ui::addClasses(*disc, widget().currentPage == 1 ? "sv-dash-refresh sv-dash-refresh-groups" : "sv-dash-refresh");
  auto* spinner = Gtk::manage(new Gtk::Spinner());
  ui::addClasses(*spinner, "sv-dash-spinner-on-fill");
  spinner->set_size_request(24, 24);
  spinner->start();
  disc->add(*spinner);
  return disc;
}

void DeviceListState::_afterNextFrame(std::function<void()> fn) {
  if (ui::PageHost* host = context().host(); host && host->widget().get_mapped()) {
    host->widget().add_tick_callback([fn](const Glib::RefPtr<Gdk::FrameClock>&) {
      // The tick comes before the frame is drawn; the idle after it.
      Glib::signal_idle().connect_once(fn);
      return false;
    });
    return;
  }
  Glib::signal_idle().connect_once(std::move(fn));
}

// ---------------------------------------------------------------------------
// Refresh and limits

void DeviceListState::startRefresh() {
  if (_refreshing || !mounted()) return;
  const int page = widget().currentPage;
  if (page != 0 && page != 1) return;
  setState([this] { _refreshing = true; });
  spawn(_runRefresh(), "pull to refresh");
}

Task<void> DeviceListState::_runRefresh() {
  const AliveToken alive = aliveToken();
  try {
    co_await _handleRefresh();
  } catch (const std::exception& e) {
    devLog(std::string("Error refreshing devices: ") + e.what());
  }
  if (!isAlive(alive)) co_return;
  setState([this] { _refreshing = false; });
}

Task<void> DeviceListState::_handleRefresh() {
  const AliveToken alive = aliveToken();
  const ui::PageContext ctx = context();
  co_await _loadDeviceLimits();
  if (!isAlive(alive)) co_return;
  if (auto onReload = widget().onReload) {
    Task<void> reload = onReload(ctx, 0);
    co_await reload;
  }
  if (!isAlive(alive)) co_return;
  _afterNextFrame([this, alive] {
    if (!isAlive(alive)) return;
    _groups = widget().groups;
    _takeDevices(widget().devices);
    spawn(_checkDeviceLimits(), "limit check");
  });
}

Task<void> DeviceListState::_loadDeviceLimits() {
  const AliveToken alive = aliveToken();
  try {
    std::optional<std::string> token = co_await Storage::getFromStorage("access_token");
    if (!token || token->empty()) co_return;
    DeviceService service(std::make_shared<ApiClient>());
    DeviceLimits limits = co_await service.getDeviceLimits(*token);
    if (!isAlive(alive)) co_return;
    setState([&] {
      _streamerLimit = DeviceService::_asInt(limits.value("streamer_devices", DeviceLimits(0)));
      _basicLimit = DeviceService::_asInt(limits.value("basic_devices", DeviceLimits(0)));
    });
    co_await _checkDeviceLimits();
  } catch (const std::exception& e) {
    devLog(std::string("Error loading device limits: ") + e.what());
    if (isAlive(alive)) {
      setState([this] {
        _streamerLimit = 0;
        _basicLimit = 0;
      });
    }
  }
}

// ---------------------------------------------------------------------------
// The configuration pages

sv::DeviceList DeviceListState::_getGroupOfDevice(const DeviceRecordPtr& device) const {
  sv::DeviceList mates;
  if (!device) return mates;
  auto group = device->find("group");
  if (group == device->end() || group->is_null() || (group->is_string() && group->get<std::string>().empty()))
    return mates;
  for (const auto& record : _devices) {
    if (!record) continue;
    auto other = record->find("group");
    if (other != record->end() && *other == *group) mates.push_back(record);
  }
  return mates;
}

void DeviceListState::openConfigPage(const ui::PageContext& context, const std::string& macAddress,
                                     const std::string& /*name*/, DeviceRecordPtr device) {
  ui::Navigator* nav = context.navigator() ? context.navigator() : navigator();
  if (!nav || !mounted()) return;
  const auto& page = widget();
  const AliveToken alive = aliveToken();
  nav->push(std::make_unique<ConfigPage>(
      device, page.devices, macAddress, page.streams, page.onDevicesChanged, page.groups, page.userType,
      _getGroupOfDevice(device),
      [this, alive](ui::PageContext ctx, DeviceRecordPtr record) {
        return isAlive(alive) ? _handleDeviceDeletion(std::move(ctx), std::move(record)) : nothing();
      },
      [this, alive](sv::DeviceList devices, GroupTarget target) {
        return isAlive(alive) ? _modifyDevicesGroup(std::move(devices), std::move(target)) : refused();
      },
      [this, alive](ui::PageContext ctx, sv::DeviceList members, std::shared_ptr<StreamCatalogue> streams,
                    std::string groupName, std::string groupId) {
        return isAlive(alive) ? openGroupConfigPage(std::move(ctx), std::move(members), std::move(streams),
                                                    std::move(groupName), std::move(groupId))
                              : nothing();
      },
      std::make_shared<DeviceLimits>(DeviceLimits{{"streamer_devices", page.dashboardStreamerLimit},
                                                  {"basic_devices", page.dashboardBasicLimit}})));
}

Task<void> DeviceListState::openGroupConfigPage(ui::PageContext context, sv::DeviceList members,
                                                std::shared_ptr<StreamCatalogue> streams, std::string groupName,
                                                std::string groupId) {
  ui::Navigator* nav = context.navigator() ? context.navigator() : navigator();
  if (!nav || !mounted()) co_return;
  const auto& page = widget();
  const AliveToken alive = aliveToken();
  ui::PageHost& pushed = nav->push(std::make_unique<GroupConfigPage>(
      members, std::move(streams),
      [this, alive](ui::PageContext ctx, sv::DeviceList devices, std::string id, std::string currentName) {
        return isAlive(alive) ? renameGroup(std::move(ctx), std::move(devices), std::move(id), currentName)
                              : unchanged(std::move(currentName));
      },
      [this, alive](const ui::PageContext& ctx, sv::DeviceList devices, const std::string& name, bool showAddTile,
                    bool unused) -> std::unique_ptr<ui::Page> {
        if (!isAlive(alive)) return nullptr;
        return showDevicesInGroup(ctx, std::move(devices), name, showAddTile, unused);
      },
      [this, alive](sv::DeviceList devices, GroupTarget target) {
        return isAlive(alive) ? _modifyDevicesGroup(std::move(devices), std::move(target)) : refused();
      },
      [this, alive](std::string id) { return isAlive(alive) ? deleteGroup(std::move(id)) : refused(); }, groupName,
      page.userType, page.groups, groupId, _devices, members,
      std::make_shared<DeviceLimits>(DeviceLimits{{"streamer_devices", page.dashboardStreamerLimit},
                                                  {"basic_devices", page.dashboardBasicLimit}})));
  if (!pushed.mounted()) co_return;
  CompletionAwaiter<Unit> closed(
      [&pushed](std::shared_ptr<Completion<Unit>> done) { pushed.onUnmount([done] { done->complete(Unit{}); }); });
  co_await closed;
}

void DeviceListState::onOpenDevicesFromGroup(const ui::PageContext& context, const std::string& groupId,
                                             const std::string& groupName, sv::DeviceList members) {
  spawn(openGroupConfigPage(context, std::move(members), widget().streams, groupName, groupId), "group page");
}

}  // namespace widgets
}  // namespace sv
