/*
 * Keeps device groups in a map that remembers insertion order, and exchanges them with the
 * backend's groups endpoint. The parsing helpers turn a reply into group objects and raise
 * FormatException for values of the wrong type; the synchronous update and the asynchronous fetch
 * share them, the fetch giving way to the main loop between slices. The service calls first read
 * the session credentials and send nothing without them, then await the HTTP answer and reduce it
 * to a group set, a text or a flag.
 */
#include "services/groups.hpp"

#include <glib.h>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "services/reply_json.hpp"
#include "services/session_credentials.hpp"
#include "utils/ordered_json.hpp"

namespace sv {

// ---------------------------------------------------------------------------
// Model

namespace {

using Json = nlohmann::ordered_json;

std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out + "]";
}

// A missing or null value counts as an empty text; a value of another type raises, with the
// group's id in the message so that the bad entry can be found.
std::string textOrEmpty(const Json& entry, const char* key, const std::string& id) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return {};
  if (!it->is_string())
    throw FormatException("Group " + id + ": \"" + key + "\" must be a text, got " + it->type_name());
  return it->get<std::string>();
}

std::vector<std::string> devicesOf(const Json& entry, const std::string& id) {
  std::vector<std::string> out;
  auto it = entry.find("devices");
  if (it == entry.end() || it->is_null()) return out;
  if (!it->is_array()) throw FormatException("Group " + id + ": \"devices\" must be a list, got " + it->type_name());
  for (const auto& mac : *it) {
    if (!mac.is_string())
      throw FormatException("Group " + id + ": a device must be a text, got " + std::string(mac.type_name()));
    out.push_back(mac.get<std::string>());
  }
  return out;
}

// The groups object of a reply; nullptr for a reply that lists none.
template <class J>
J* groupsOf(J& reply) {
  // Only a boolean true under "success" counts, so the text "true" or the number 1 reads as a
  // reply that lists no groups. The template serves both a const reply and the mutable one whose
  // entries getGroups empties.
  if (!reply.is_object()) return nullptr;
  auto success = reply.find("success");
  if (success == reply.end() || !success->is_boolean() || !success->template get<bool>()) return nullptr;
  auto message = reply.find("message");
  if (message == reply.end() || message->is_null()) return nullptr;
  if (!message->is_object())
    throw FormatException(std::string("Groups \"message\" must be an object, got ") + message->type_name());
  return &*message;
}

DeviceGroupPtr groupOf(const std::string& id, const Json& entry) {
  if (!entry.is_object()) throw FormatException("Group " + id + " must be an object, got " + entry.type_name());
  auto name = textOrEmpty(entry, "name", id);
  auto devices = devicesOf(entry, id);
  return std::make_shared<DeviceGroup>(std::move(name), std::move(devices));
}

}  // namespace

std::string DeviceGroup::toString() const {
  return "DeviceGroup(name: " + name + ", devices: " + listText(devices) + ")";
}

// Goes through set, so an id given twice keeps its first place and takes the last group.
GroupMap::GroupMap(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

void GroupMap::set(const std::string& id, DeviceGroupPtr group) {
  // The size before the append is the index a new entry will get. For a known id try_emplace
  // changes nothing and returns the stored place, so the group is replaced where it stands:
  // setting "a" again in a, b keeps the order a, b.
  auto [at, fresh] = places_.try_emplace(id, entries_.size());
  if (fresh)
    entries_.emplace_back(id, std::move(group));
  else
    entries_[at->second].second = std::move(group);
}

bool GroupMap::erase(const std::string& id) {
  auto at = places_.find(id);
  if (at == places_.end()) return false;
  const std::size_t place = at->second;
  places_.erase(at);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(place));
  // Entries behind the gap have moved down by one, so their stored places must follow: erasing "a"
  // from a, b, c turns b from 1 to 0 and c from 2 to 1. Without this, later lookups would return
  // the wrong group or read past the end.
  for (std::size_t i = place; i < entries_.size(); ++i) places_[entries_[i].first] = i;
  return true;
}

DeviceGroupPtr GroupMap::find(const std::string& id) const {
  auto at = places_.find(id);
  return at == places_.end() ? nullptr : entries_[at->second].second;
}

DeviceGroups DeviceGroups::fromJson(const nlohmann::ordered_json& reply) {
  DeviceGroups groups;
  groups.updateGroupsFromApiResponse(reply);
  return groups;
}

void DeviceGroups::updateGroupsFromApiResponse(const nlohmann::ordered_json& reply) {
  const Json* message = groupsOf(reply);
  if (!message) return;
  // Cleared only once the reply is known to carry a groups object: a reply that lists none leaves
  // the present groups as they are, while an empty object removes them all.
  groups.clear();
  for (const auto& [id, entry] : message->items()) groups.set(id, groupOf(id, entry));
}

DeviceGroupPtr DeviceGroups::getGroupById(const std::string& id) const { return groups.find(id); }

// The comparison is exact, including letter case. If a device is in several groups, the first in
// map order wins.
std::optional<std::string> DeviceGroups::getGroupIdForDevice(const std::string& mac) const {
  for (const auto& [id, group] : groups)
    for (const auto& member : group->devices)
      if (member == mac) return id;
  return std::nullopt;
}

// Holds at most one group, because it builds on getGroupIdForDevice. The group object is shared
// with this set, not copied.
DeviceGroups DeviceGroups::getGroupsForDevice(const std::string& mac) const {
  DeviceGroups out;
  if (auto id = getGroupIdForDevice(mac)) out.groups.set(*id, groups.find(*id));
  return out;
}

// Names need not be unique, unlike ids; among groups of the same name the first in map order is
// returned, and getGroupByName picks the same one.
std::optional<std::string> DeviceGroups::getGroupIdByName(const std::string& name) const {
  for (const auto& [id, group] : groups)
    if (group->name == name) return id;
  return std::nullopt;
}

DeviceGroupPtr DeviceGroups::getGroupByName(const std::string& name) const {
  for (const auto& entry : groups)
    if (entry.second->name == name) return entry.second;
  return nullptr;
}

bool DeviceGroups::hasGroupWithName(const std::string& name) const { return getGroupByName(name) != nullptr; }

// Names come in map order with duplicates kept, so index i here belongs to index i of getGroupIds
// as long as the groups do not change in between.
std::vector<std::string> DeviceGroups::getGroupNames() const {
  std::vector<std::string> out;
  for (const auto& entry : groups) out.push_back(entry.second->name);
  return out;
}

std::vector<std::string> DeviceGroups::getGroupIds() const {
  std::vector<std::string> out;
  for (const auto& entry : groups) out.push_back(entry.first);
  return out;
}

void DeviceGroups::addOrUpdateGroup(const std::string& id, DeviceGroupPtr group) {
  // The searches and toString dereference the stored pointers without a check, so a null is
  // replaced by an empty group before it gets into the map.
  if (!group) group = std::make_shared<DeviceGroup>("", std::vector<std::string>{});
  groups.set(id, std::move(group));
}

void DeviceGroups::removeGroup(const std::string& id) { groups.erase(id); }

std::string DeviceGroups::toString() const {
  std::string out = "DeviceGroups(groups: {";
  bool first = true;
  for (const auto& [id, group] : groups) {
    if (!first) out += ", ";
    first = false;
    out += id + ": " + group->toString();
  }
  return out + "})";
}

// ---------------------------------------------------------------------------
// Service

namespace {

HttpHeaders headersFor(const SessionCredentials& c) {
  return {
      {"Authorization", c.accessToken}, {"Session", c.session}, {"Content-Type", "application/json; charset=utf-8"}};
}

// The suffix is appended as it is and must bring its own leading slash.
std::string groupsUrl(const std::string& suffix = {}) { return AppConfig::instance().backendUrl + "/groups" + suffix; }

// The raw bytes, which must be UTF-8: other bytes are malformed data.
const std::string& utf8Body(const HttpResponse& response) {
  // The result refers to the response's own bytes, so the response must outlive it.
  if (!response.isUtf8()) throw FormatException("Groups reply is not valid UTF-8");
  return response.bodyBytes;
}

nlohmann::ordered_json parseUtf8Json(const HttpResponse& response) {
  const std::string& bytes = utf8Body(response);
  try {
    return parseOrderedJson(bytes);
  } catch (const nlohmann::ordered_json::exception& e) {
    throw FormatException("Groups reply is not JSON: " + jsonErrorText(e));
  }
}

// The same object with the named keys first, in the order given, and the
// others after them in their own order.
// Taken by value and moved from: a members list of thousands is not copied
// on its way to the body.
Json withKeysFirst(Json entry, std::initializer_list<const char*> first) {
  if (!entry.is_object()) return entry;
  Json out = Json::object();
  // The moved values leave their keys behind in the entry, which is why the second loop skips keys
  // already placed. With "group_id", "devices" in front, an entry ordered devices, note, group_id
  // comes out as group_id, devices, note. A named key the entry lacks is left out.
  for (const char* key : first)
    if (auto it = entry.find(key); it != entry.end()) out[key] = std::move(*it);
  for (auto item : entry.items())
    if (!out.contains(item.key())) out[item.key()] = std::move(item.value());
  return out;
}

// A status other than 200 is false without a look at the body, but a 200 whose body is not UTF-8
// or not JSON raises FormatException. Callers thus have to expect both.
bool successOf(const HttpResponse& response) {
  if (response.statusCode != 200) return false;
  auto body = parseUtf8Json(response);
  if (!body.is_object()) return false;
  auto it = body.find("success");
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// A null result means that the credentials were missing or the status was not 200; an empty set
// means that the backend answered but listed no groups.
Task<std::shared_ptr<DeviceGroups>> GroupsService::getGroups() {
  auto creds = co_await readSessionCredentials();
  if (!creds) co_return nullptr;
  auto response = co_await HttpClient::get(groupsUrl(), headersFor(*creds));
  if (response.statusCode != 200) co_return nullptr;
  // A large account's groups list all its devices: read a slice per turn
  // of the main loop.
  const std::string& bytes = utf8Body(response);
  std::optional<std::string> malformed;
  Json body;
  try {
    Task<std::optional<Json>> reading = readOrderedJsonInTurns(bytes);
    std::optional<Json> read = co_await reading;
    body = std::move(*read);
  } catch (const nlohmann::ordered_json::exception& e) {
    malformed = jsonErrorText(e);
  }
  if (malformed) throw FormatException("Groups reply is not JSON: " + *malformed);
  if (!body.is_object()) throw FormatException(std::string("Groups reply must be an object, got ") + body.type_name());
  // The groups of a large account list tens of thousands of MACs: taken a
  // slice per turn, then the reply let go of a slice per turn (once all are
  // taken, so that the groups do not fill its holes and keep its pages), so
  // neither reading them nor freeing the reply holds the loop.
  constexpr std::size_t kMacsPerTurn = 5000;
  auto groups = std::make_shared<DeviceGroups>();
  // Points into the body, which lives in the coroutine frame, so the pointer and the iterators
  // below stay valid across the loop turns.
  Json* message = groupsOf(body);
  if (!message) co_return groups;
  std::size_t macs = 0;
  for (auto it = message->begin(); it != message->end(); ++it) {
    DeviceGroupPtr group = groupOf(it.key(), *it);
    macs += group->devices.size();
    groups->groups.set(it.key(), std::move(group));
    // A group is taken whole, so a slice can exceed the limit: with groups of 3000 and 2500
    // devices the count reaches 5500 after the second, and only then is the loop given a turn.
    if (macs >= kMacsPerTurn) {
      macs = 0;
      co_await nextLoopTurn();
    }
  }
  // The count goes on from what the first pass left over. The list's size has to be added before
  // the entry is set to null, as that frees the list.
  for (auto it = message->begin(); it != message->end(); ++it) {
    auto listed = it->find("devices");
    if (listed != it->end()) macs += listed->size();
    *it = nullptr;
    if (macs >= kMacsPerTurn) {
      macs = 0;
      co_await nextLoopTurn();
    }
  }
  co_return groups;
}

// Parameters are taken by value because the coroutine goes on after suspending, when a caller's
// temporaries may be gone. Missing credentials, a status other than 200 and a missing or null
// "message" all give an empty text.
Task<std::string> GroupsService::addGroup(std::string name, std::vector<std::string> devices) {
  auto creds = co_await readSessionCredentials();
  if (!creds) co_return std::string{};
  nlohmann::ordered_json body = {{"group", name}, {"devices", devices}};
  auto response = co_await HttpClient::post(groupsUrl(), headersFor(*creds), body.dump());
  if (response.statusCode != 200) co_return std::string{};
  nlohmann::json reply;
  try {
    reply = parseJson(response.body());
  } catch (const nlohmann::json::exception& e) {
    throw FormatException("Group creation reply is not JSON: " + jsonErrorText(e));
  }
  if (!reply.is_object()) throw FormatException("Group creation reply is not an object");
  auto it = reply.find("message");
  if (it == reply.end() || it->is_null()) co_return std::string{};
  if (!it->is_string())
    throw FormatException(std::string("Group creation \"message\" must be a text, got ") + it->type_name());
  co_return it->get<std::string>();
}

Task<bool> GroupsService::updateGroupName(std::string groupId, std::string newName) {
  auto creds = co_await readSessionCredentials();
  if (!creds) co_return false;
  nlohmann::ordered_json body = {{"group_id", groupId}, {"name", newName}};
  auto response = co_await HttpClient::patch(groupsUrl(), headersFor(*creds), body.dump());
  co_return successOf(response);
}

Task<bool> GroupsService::modifyDeviceGroups(std::optional<nlohmann::ordered_json> remove,
                                             std::optional<nlohmann::ordered_json> modify) {
  auto creds = co_await readSessionCredentials();
  if (!creds) co_return false;
  Json removals = nullptr;
  // Only a list has its entries reordered; another value is sent as given, and an absent one as
  // null. Both "remove" and "modify" are thus present in the body, in that order.
  if (remove && remove->is_array()) {
    removals = Json::array();
    for (auto& entry : *remove) removals.push_back(withKeysFirst(std::move(entry), {"group_id", "device"}));
  } else if (remove) {
    removals = std::move(*remove);
  }
  Json body = Json::object();
  body["remove"] = std::move(removals);
  body["modify"] = modify ? withKeysFirst(std::move(*modify), {"group_id", "devices"}) : Json(nullptr);
  auto response = co_await HttpClient::put(groupsUrl(), headersFor(*creds), body.dump());
  co_return successOf(response);
}

Task<bool> GroupsService::deleteGroups(std::string groupId) {
  auto creds = co_await readSessionCredentials();
  if (!creds) co_return false;
  // Here the id is part of the path rather than of a JSON body, so it is encoded as a single
  // segment first.
  auto response = co_await HttpClient::del(groupsUrl("/" + encodePathSegment(groupId)), headersFor(*creds));
  co_return successOf(response);
}

}  // namespace sv
