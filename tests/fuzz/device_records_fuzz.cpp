// The device records and the group model built from any reply: records of
// the promised shape or FormatException, a group model whose look-ups
// agree with the reply it was read from, and each top-level value read as
// the loose whole number it is (the reader of the device limits).
//
// Input: the text of a devices or groups reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "platform/errors.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "utils/ordered_json.hpp"

namespace {

using sv::DeviceGroups;
using sv::DeviceService;
using sv::FormatException;
using sv::fuzz::Json;
using sv::fuzz::refusedOnlyAs;
using sv::fuzz::require;

void readDevices(const Json& devices) {
  refusedOnlyAs<FormatException>("_parseDevices",
                                 [&] { sv::fuzz::checkDeviceRecords(DeviceService::_parseDevices(devices)); });
}

void readLooseValues(const Json& reply) {
  if (!reply.is_object()) return;
  for (const Json& value : reply) {
    const long long read = DeviceService::_asInt(value), expected = sv::fuzz::expectedWhole(value);
    if (read != expected)
      sv::fuzz::fault("_asInt of " + sv::fuzz::shown(value) + " gives " + std::to_string(read) + ", not " +
                      std::to_string(expected));
    refusedOnlyAs<FormatException>("_asJsonMap", [&] {
      const auto map = DeviceService::_asJsonMap(value);
      require(!map || map->is_object(), "_asJsonMap gives a value that is no object");
    });
  }
}

// The groups a reply lists: its "message" when "success" is true.
const Json* listedGroups(const Json& reply) {
  if (!reply.is_object()) return nullptr;
  const auto success = reply.find("success");
  const auto message = reply.find("message");
  if (success == reply.end() || *success != Json(true) || message == reply.end() || message->is_null()) return nullptr;
  return &*message;
}

// The model against the groups listed: the ids in reply order, each
// group's name as listed, and every look-up finding what it should.
void checkGroups(const DeviceGroups& groups, const Json& message) {
  const auto ids = groups.getGroupIds();
  require(ids.size() == message.size(),
          "the model holds " + std::to_string(ids.size()) + " groups of " + std::to_string(message.size()));
  std::size_t i = 0;
  for (const auto& [id, entry] : message.items()) {
    require(ids[i++] == id, "group ids out of the reply's order");
    const auto group = groups.getGroupById(id);
    require(group != nullptr, "group " + id + " is not found by its id");
    const auto name = entry.find("name");
    require(group->name == (name != entry.end() && name->is_string() ? name->get<std::string>() : std::string()),
            "group " + id + "'s name");
    const auto byName = groups.getGroupIdByName(group->name);
    require(byName && groups.getGroupById(*byName)->name == group->name, "the id found for a name has another name");
    for (const auto& mac : group->devices) {
      const auto holder = groups.getGroupIdForDevice(mac);
      require(holder.has_value(), "device " + mac + " of group " + id + " is in no group");
      const auto& members = groups.getGroupById(*holder)->devices;
      require(std::find(members.begin(), members.end(), mac) != members.end(), "the group found does not hold " + mac);
      require(groups.getGroupsForDevice(mac).groups.size() == 1, "a device's groups are not exactly one");
    }
  }
  groups.toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = sv::fuzz::textOf(data, size);
  Json reply;
  if (!refusedOnlyAs<nlohmann::json::exception, FormatException>("parseOrderedJson",
                                                                 [&] { reply = sv::parseOrderedJson(text); }))
    return 0;

  readDevices(reply);
  if (reply.is_object())
    if (const auto devices = reply.find("devices"); devices != reply.end()) readDevices(*devices);
  readLooseValues(reply);

  const Json* message = listedGroups(reply);
  DeviceGroups groups;
  if (refusedOnlyAs<FormatException>("DeviceGroups::fromJson", [&] { groups = DeviceGroups::fromJson(reply); })) {
    if (message)
      checkGroups(groups, *message);
    else
      require(groups.isEmpty(), "groups from a reply that lists none");
  }
  // A reply that lists no groups leaves the stored ones as they are.
  DeviceGroups stored;
  stored.addOrUpdateGroup("kept", sv::DeviceGroup("Kept", {"aa:bb"}));
  if (refusedOnlyAs<FormatException>("updateGroupsFromApiResponse",
                                     [&] { stored.updateGroupsFromApiResponse(reply); })) {
    if (message)
      checkGroups(stored, *message);
    else
      require(stored.groups.size() == 1 && stored.getGroupById("kept")->name == "Kept",
              "a reply that lists no groups changed the stored ones");
  }
  return 0;
}
