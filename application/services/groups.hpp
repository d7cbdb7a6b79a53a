// The account's device groups: the group model and the groups service.
//
// A `DeviceGroups` object is shared by reference (hold it in a
// std::shared_ptr): the dashboard, the device list and the configuration
// pages change the same one in place. Its `DeviceGroup` records are shared
// the same way, so a look-up that returns groups hands out the very records
// stored here.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/async.hpp"

namespace sv {

class DeviceGroup {
 public:
  DeviceGroup(std::string name, std::vector<std::string> devices)
      : name(std::move(name)), devices(std::move(devices)) {}

  std::string name;                  // "" when the backend gives none
  std::vector<std::string> devices;  // member MAC addresses, in the backend's order

  bool isEmpty() const { return devices.empty(); }
  bool isNotEmpty() const { return !devices.empty(); }
  // "DeviceGroup(name: Kitchen, devices: [aa, bb])"
  std::string toString() const;
};

using DeviceGroupPtr = std::shared_ptr<DeviceGroup>;

// Group id -> group, in insertion order. Storing under an id that is already
// there replaces the record in its place; a new id goes to the end. Ids are
// indexed, so storing and finding by id cost the same however many groups
// an account has; removing one moves those after it.
class GroupMap {
 public:
  using Entry = std::pair<std::string, DeviceGroupPtr>;
  using const_iterator = std::vector<Entry>::const_iterator;

  GroupMap() = default;
  GroupMap(std::initializer_list<Entry> entries);

  void set(const std::string& id, DeviceGroupPtr group);
  bool erase(const std::string& id);
  void clear() {
    entries_.clear();
    places_.clear();
  }
  // nullptr when the id is not stored.
  DeviceGroupPtr find(const std::string& id) const;
  bool contains(const std::string& id) const { return find(id) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> places_;  // id -> its place in entries_
};

class DeviceGroups {
 public:
  DeviceGroups() = default;
  explicit DeviceGroups(GroupMap groups) : groups(std::move(groups)) {}

  GroupMap groups;

  bool isEmpty() const { return groups.empty(); }
  bool isNotEmpty() const { return !groups.empty(); }

  // Groups keep the key order of the reply, so pass the reply parsed as
  // ordered_json. An empty model unless the reply's "success" is true. Raises
  // FormatException for a reply of the wrong shape.
  static DeviceGroups fromJson(const nlohmann::ordered_json& reply);
  // Replaces every group by the reply's "message" when "success" is true and
  // "message" is present; otherwise leaves the groups as they are. Raises
  // FormatException for a wrong shape (groups stored before the bad entry
  // stay stored).
  void updateGroupsFromApiResponse(const nlohmann::ordered_json& reply);

  // Look-ups walk the groups in stored order and give the first match;
  // names compare as plain text (no trimming, no case folding).
  DeviceGroupPtr getGroupById(const std::string& id) const;
  std::optional<std::string> getGroupIdForDevice(const std::string& mac) const;
  // A new model holding the first group that lists the MAC (the same
  // record), or an empty one.
  DeviceGroups getGroupsForDevice(const std::string& mac) const;
  std::optional<std::string> getGroupIdByName(const std::string& name) const;
  DeviceGroupPtr getGroupByName(const std::string& name) const;
  bool hasGroupWithName(const std::string& name) const;
  std::vector<std::string> getGroupNames() const;
  std::vector<std::string> getGroupIds() const;

  void addOrUpdateGroup(const std::string& id, DeviceGroupPtr group);
  void addOrUpdateGroup(const std::string& id, DeviceGroup group) {
    addOrUpdateGroup(id, std::make_shared<DeviceGroup>(std::move(group)));
  }
  void removeGroup(const std::string& id);

  // "DeviceGroups(groups: {1: DeviceGroup(name: ..., devices: [...])})"
  std::string toString() const;
};

// Where a move takes devices: out of their groups (neither set), into the
// existing group with this id, or into a new group of this name that the
// move creates. Groups are named by id wherever one exists, since two groups
// may share a name.
struct GroupTarget {
  std::string groupId;       // an existing group
  std::string newGroupName;  // a group to create

  static GroupTarget none() { return {}; }
  static GroupTarget existing(std::string id) { return {std::move(id), {}}; }
  static GroupTarget create(std::string name) { return {{}, std::move(name)}; }
  bool leaves() const { return groupId.empty() && newGroupName.empty(); }
};

// Reads and changes the groups on the backend with the stored credentials,
// through the plain HTTP client (no time-out). An access token at or near its
// expiry is renewed before the request goes out, the way the other plain
// requests renew it (session_credentials.hpp); a renewal the backend refuses
// ends the session. Without a stored "Session" or "access_token" (or after a
// refused renewal) every operation gives its not-done result without a
// request. Nothing is caught: transport failures and 200 replies that are not
// JSON reach the caller.
class GroupsService {
 public:
  // nullptr on a status other than 200 or without credentials; a model
  // (possibly empty) otherwise.
  static Task<std::shared_ptr<DeviceGroups>> getGroups();
  // The new group's id; "" when not created.
  static Task<std::string> addGroup(std::string name, std::vector<std::string> devices);
  static Task<bool> updateGroupName(std::string groupId, std::string newName);
  // `remove`: [{"group_id", "device"}, ...]; `modify`: {"group_id", "devices"}.
  // A part not given is sent as null. The body goes out as {"remove",
  // "modify"} with "group_id" first in each entry, whatever order the
  // caller's maps have.
  static Task<bool> modifyDeviceGroups(std::optional<nlohmann::ordered_json> remove = std::nullopt,
                                       std::optional<nlohmann::ordered_json> modify = std::nullopt);
  static Task<bool> deleteGroups(std::string groupId);
};

}  // namespace sv
