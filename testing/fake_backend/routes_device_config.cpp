// What one device and one group play and how: a device's audio state and
// settings, its volume and mute flag, stream, time zone, identify signal and
// versions, a group's stream, and the stream covers.
//
// Accepted changes are kept and announced on "/ws" as AUDIO_UPDATED with
// the Session that made them, so a page can tell its own changes apart.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

using Ordered = nlohmann::ordered_json;

// Shared shape of the refusals here: success is false and the message says why, while the HTTP
// status is passed separately and does not appear in the body.
Reply fail(int status, const std::string& message) {
  return Reply::json(nlohmann::json{{"success", false}, {"message", message}}, status);
}
Reply ok() { return Reply::json(nlohmann::json{{"success", true}}); }
Reply unauthorized() { return fail(401, "Unauthorized"); }
Reply badBody() { return fail(400, "Bad body"); }
Reply unknownDevice() { return fail(404, "Device not found"); }

// A 16 x 16 JPEG in one colour.
constexpr char kCover[] =
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43"
    "\x00\x08\x06\x06\x07\x06\x05\x08\x07\x07\x07\x09\x09\x08\x0a\x0c\x14\x0d\x0c\x0b\x0b\x0c\x19\x12"
    "\x13\x0f\x14\x1d\x1a\x1f\x1e\x1d\x1a\x1c\x1c\x20\x24\x2e\x27\x20\x22\x2c\x23\x1c\x1c\x28\x37\x29"
    "\x2c\x30\x31\x34\x34\x34\x1f\x27\x39\x3d\x38\x32\x3c\x2e\x33\x34\x32\xff\xdb\x00\x43\x01\x09\x09"
    "\x09\x0c\x0b\x0c\x18\x0d\x0d\x18\x32\x21\x1c\x21\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\xff\xc0\x00\x11\x08\x00\x10\x00\x10\x03"
    "\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xc4\x00\x1f\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x10\x00"
    "\x02\x01\x03\x03\x02\x04\x03\x05\x05\x04\x04\x00\x00\x01\x7d\x01\x02\x03\x00\x04\x11\x05\x12\x21"
    "\x31\x41\x06\x13\x51\x61\x07\x22\x71\x14\x32\x81\x91\xa1\x08\x23\x42\xb1\xc1\x15\x52\xd1\xf0\x24"
    "\x33\x62\x72\x82\x09\x0a\x16\x17\x18\x19\x1a\x25\x26\x27\x28\x29\x2a\x34\x35\x36\x37\x38\x39\x3a"
    "\x43\x44\x45\x46\x47\x48\x49\x4a\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69\x6a"
    "\x73\x74\x75\x76\x77\x78\x79\x7a\x83\x84\x85\x86\x87\x88\x89\x8a\x92\x93\x94\x95\x96\x97\x98\x99"
    "\x9a\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4\xc5\xc6"
    "\xc7\xc8\xc9\xca\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xf1"
    "\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xff\xc4\x00\x1f\x01\x00\x03\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x11\x00"
    "\x02\x01\x02\x04\x04\x03\x04\x07\x05\x04\x04\x00\x01\x02\x77\x00\x01\x02\x03\x11\x04\x05\x21\x31"
    "\x06\x12\x41\x51\x07\x61\x71\x13\x22\x32\x81\x08\x14\x42\x91\xa1\xb1\xc1\x09\x23\x33\x52\xf0\x15"
    "\x62\x72\xd1\x0a\x16\x24\x34\xe1\x25\xf1\x17\x18\x19\x1a\x26\x27\x28\x29\x2a\x35\x36\x37\x38\x39"
    "\x3a\x43\x44\x45\x46\x47\x48\x49\x4a\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69"
    "\x6a\x73\x74\x75\x76\x77\x78\x79\x7a\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x92\x93\x94\x95\x96\x97"
    "\x98\x99\x9a\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4"
    "\xc5\xc6\xc7\xc8\xc9\xca\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea"
    "\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\x28"
    "\xa2\x8a\xfa\xe3\xf3\xa3\xff\xd9";

// Both the address and the type must match, and a record without a deviceType counts as Sonvera.
// Asking for a SonveraStreamer with a Sonvera's address therefore finds nothing. The result points
// into the state's own list, so don't hold it across a change to that list; it is null when
// nothing matches.
nlohmann::json* findDevice(State& state, const std::string& type, const std::string& mac) {
  for (auto& device : state.devices)
    if (device.value("macAddress", "") == mac && device.value("deviceType", "Sonvera") == type) return &device;
  return nullptr;
}

// Gives a pointer to the stored group, or null if no id matches. A group without an id is compared
// as an empty string.
nlohmann::json* findGroup(State& state, const std::string& id) {
  for (auto& group : state.groups)
    if (group.value("id", "") == id) return &group;
  return nullptr;
}

// Malformed or empty JSON turns into a null value instead of an exception. The callers' object and
// key checks then fail on it, so it ends as a 400 like other bad bodies.
Ordered bodyOf(const RecordedRequest& req) {
  try {
    return Ordered::parse(req.body);
  } catch (const nlohmann::json::exception&) {
    return Ordered();
  }
}

// The order matters: at() throws on a non-object or a missing key, so both are ruled out before it
// runs. Callers can pass whatever bodyOf returned.
bool isText(const Ordered& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_string();
}

// {"stream", "group", "quality", "quality_mode", "fixed_quality"} as a
// stream change sends it.
bool validSelection(const Ordered& data) {
  if (!isText(data, "stream") || !isText(data, "group") || !isText(data, "quality")) return false;
  // Only the stream has to be non-empty. Group and quality need just be strings, and none of the
  // three is looked up in the catalogue.
  if (data.at("stream").get<std::string>().empty()) return false;
  if (!isText(data, "quality_mode")) return false;
  const std::string mode = data.at("quality_mode").get<std::string>();
  if (mode != "auto" && mode != "fixed") return false;
  // The key must be present even in auto mode, where its value has to be null. So auto with null
  // passes, auto with "high" fails, fixed with "high" passes and fixed with null fails.
  if (!data.contains("fixed_quality")) return false;
  const Ordered& fixed = data.at("fixed_quality");
  return mode == "auto" ? fixed.is_null() : fixed.is_string();
}

// Days may be left out, so an empty object is a valid schedule, as is a day with an empty list. A
// key such as "monday" is refused. Start and end are checked for being strings, not for their
// format or order, and extra keys in an interval are let through.
bool validSchedule(const Ordered& schedule) {
  static const std::vector<std::string> days = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  if (!schedule.is_object()) return false;
  for (const auto& [day, intervals] : schedule.items()) {
    if (std::find(days.begin(), days.end(), day) == days.end() || !intervals.is_array()) return false;
    for (const auto& interval : intervals)
      if (!isText(interval, "start") || !isText(interval, "end")) return false;
  }
  return true;
}

// The lowest and highest volume the device takes, and its step.
struct Range {
  // These defaults are the range of a Sonvera that reports none of its own: 0 to 21 in steps of 1.
  long long min = 0, max = 21, step = 1;
};
std::optional<Range> rangeOf(const nlohmann::json& device, const Ordered& audio) {
  // A range in the audio state takes precedence over the device type, but only if all three
  // members are integers; a missing one reads as null and fails that test. An explicit null counts
  // as no range and falls through to the type's default, while any other malformed value gives no
  // range at all.
  if (audio.contains("volume_range")) {
    const Ordered& r = audio.at("volume_range");
    if (r.is_object() && r.value("min", Ordered()).is_number_integer() &&
        r.value("max", Ordered()).is_number_integer() && r.value("step", Ordered()).is_number_integer())
      return Range{r["min"].get<long long>(), r["max"].get<long long>(), r["step"].get<long long>()};
    if (!r.is_null()) return std::nullopt;
  }
  // Other types have no default. Without a range of their own they end with nullopt, and the
  // volume route then refuses whatever number is sent.
  if (device.value("deviceType", "Sonvera") == "Sonvera") return Range{};
  return std::nullopt;
}

// Call this after the new values are stored, so that a page which reads back on hearing the event
// gets them. The push goes to the sender's page as well, which is why the source is included.
void announce(FakeBackend& backend, const RecordedRequest& req) {
  backend.pushToAll(nlohmann::json{{"event", "AUDIO_UPDATED"}, {"source", req.header("Session")}});
}

// A known device named in the path ({type}, {mac}) or by "device_id" in the body.
struct Target {
  // Both pointers are set or both are null, so the routes test the device alone before using the
  // config.
  nlohmann::json* device = nullptr;
  DeviceConfig* config = nullptr;
};
Target targetOf(FakeBackend& backend, const std::string& type, const std::string& mac) {
  Target t;
  t.device = findDevice(backend.state(), type, mac);
  // The config is fetched only for a device that was found, so an unknown address leaves no entry
  // behind. For a known one the first request, even a GET, creates the entry with its defaults.
  if (t.device) t.config = &deviceConfigFor(backend.state(), mac);
  return t;
}

// Puts together what the config keeps apart: the schedule has its own field but is sent inside
// "audio". Volume and mute are left out, as the audio route sends those.
Reply settingsReply(const DeviceConfig& config) {
  Ordered audio = Ordered::object();
  audio["panel_controls_enabled"] = config.audio.value("panel_controls_enabled", true);
  audio["playback_schedule"] = config.playbackSchedule;
  audio["playback_schedule_enabled"] = config.audio.value("playback_schedule_enabled", false);
  Ordered time = Ordered::object();
  // With no zone set the key is missing rather than null, and "time" goes out as an empty object.
  if (config.timezone) time["timezone"] = *config.timezone;
  Ordered reply = Ordered::object();
  reply["stream"] = config.stream;
  reply["audio"] = std::move(audio);
  reply["time"] = std::move(time);
  return Reply::json(reply);
}

// Why a member cannot take a group's stream: it refuses (a test's choice)
// or its record says it is not connected. Empty when it can.
std::string memberUnavailable(State& state, const std::string& mac) {
  // A refusal is tested before the connection, so a member that both refuses and is offline is
  // reported as unreachable.
  if (state.deviceConfig.refusingMembers.count(mac)) return "Device unreachable";
  for (const auto& device : state.devices)
    if (device.value("macAddress", "") == mac) {
      auto connected = device.find("connected");
      // Only an explicit false means offline. A member whose "connected" is missing or not a
      // boolean can take the stream, and so can an address with no device record.
      if (connected != device.end() && connected->is_boolean() && !connected->get<bool>()) return "Device offline";
    }
  return {};
}

// A change to every member of a group; 207 when some are offline or refuse it.
Reply changeGroupStream(FakeBackend& backend, const RecordedRequest& req) {
  auto& state = backend.state();
  const std::string id = req.params.at("id");
  // The group is looked up before the body is read, so an unknown group gives 404 even with a bad
  // body.
  nlohmann::json* group = findGroup(state, id);
  if (!group) return fail(404, "Group not found");
  const Ordered body = bodyOf(req);
  // The body must repeat the id from the path; a mismatch is a bad body, not an unknown group.
  if (!isText(body, "group_id") || body.at("group_id") != id || !body.contains("data") ||
      !validSelection(body.at("data")))
    return badBody();
  const Ordered& data = body.at("data");
  Ordered done = Ordered::array(), failed = Ordered::array();
  // Members are changed one at a time with no rollback: those that accept keep the new stream even
  // when others fail. Entries that are not strings are skipped and appear in neither list.
  for (const auto& member : group->value("devices", nlohmann::json::array())) {
    if (!member.is_string()) continue;
    const std::string mac = member.get<std::string>();
    if (const std::string reason = memberUnavailable(state, mac); !reason.empty()) {
      failed.push_back(Ordered{{"device", mac}, {"reason", reason}, {"status", 503}});
      continue;
    }
    deviceConfigFor(state, mac).stream = data;
    done.push_back(Ordered{{"device", mac}});
  }
  // With three members and one offline, the reply is 207 and lists two done and one failed. If all
  // three fail it is 500, and nothing is stored or announced. A group without members has both
  // lists empty, so it passes here and gets 200.
  if (!failed.empty() && done.empty()) return fail(500, "No member took the change");
  // The group's own copy is kept beside those of its members. Only the settings form of the
  // group's GET reads it, and a later change to a single device does not touch it.
  state.deviceConfig.groupStreams[id] = data;
  announce(backend, req);
  Ordered reply = Ordered::object();
  reply["success"] = done;
  reply["failed"] = failed;
  return Reply::json(reply, failed.empty() ? 200 : 207);
}

Reply groupStream(FakeBackend& backend, const RecordedRequest& req) {
  auto& state = backend.state();
  const std::string id = req.params.at("id");
  nlohmann::json* group = findGroup(state, id);
  if (!group) return fail(404, "Group not found");
  Ordered reply = Ordered::object();
  // A switch in the state picks between two reply shapes. This one returns the selection last
  // stored for the group, or null settings if there has been none; the other is built from what
  // each member plays now.
  if (state.deviceConfig.groupSettingsReplies) {
    auto it = state.deviceConfig.groupStreams.find(id);
    reply["success"] = true;
    reply["settings"] = it == state.deviceConfig.groupStreams.end() ? Ordered() : it->second;
    return Reply::json(reply);
  }
  Ordered success = Ordered::object(), failed = Ordered::object();
  for (const auto& member : group->value("devices", nlohmann::json::array())) {
    if (!member.is_string()) continue;
    const std::string mac = member.get<std::string>();
    if (const std::string reason = memberUnavailable(state, mac); !reason.empty()) {
      // Failures are keyed by address here, whereas the reply to a group change lists them in an
      // array.
      failed[mac] = Ordered{{"reason", reason}, {"status", 503}};
      continue;
    }
    const DeviceConfig& config = deviceConfigFor(state, mac);
    // A member whose stream is not an object is left out of both success and failed.
    if (!config.stream.is_object()) continue;
    Ordered selection = Ordered::object();
    // Just these three keys are passed on; quality_mode and fixed_quality stay out of the member
    // form of the reply.
    for (const char* key : {"stream", "group", "quality"})
      if (config.stream.contains(key)) selection[key] = config.stream.at(key);
    success[mac] = std::move(selection);
  }
  reply["success"] = std::move(success);
  reply["failed"] = std::move(failed);
  return Reply::json(reply);
}

}  // namespace

// Finds the config for an address or creates it with defaults, and returns a reference to the
// stored entry so callers edit it in place. Defaults are chosen once: later changes to the
// device's record do not alter an entry that exists.
DeviceConfig& deviceConfigFor(State& state, const std::string& mac) {
  auto& configs = state.deviceConfig.devices;
  auto it = configs.find(mac);
  if (it != configs.end()) return it->second;

  // The type decides several defaults below. An address with no device record gets those of a
  // plain Sonvera.
  bool streamer = false;
  for (const auto& device : state.devices)
    if (device.value("macAddress", "") == mac) streamer = device.value("deviceType", "Sonvera") == "SonveraStreamer";
  DeviceConfig config;
  config.audio = Ordered::object();
  // The starting volume has to lie on the device's own steps: 40 fits 0 to 100 by 5, and 8 fits 0
  // to 21 by 1.
  config.audio["volume"] = streamer ? 40 : 8;
  config.audio["muted"] = false;
  config.audio["panel_controls_enabled"] = true;
  config.audio["playback_schedule_enabled"] = false;
  config.audio["playback_schedule_active"] = false;
  // Only a streamer carries a range in its audio state; for a Sonvera, rangeOf supplies the
  // default.
  if (streamer) config.audio["volume_range"] = Ordered{{"min", 0}, {"max", 100}, {"step", 5}};
  config.stream = Ordered::object();
  config.stream["stream"] = "rock_classics";
  config.stream["group"] = "rock";
  config.stream["quality"] = "auto";
  config.stream["quality_mode"] = "auto";
  // Null goes with the auto mode set above, so the default selection would itself pass
  // validSelection.
  config.stream["fixed_quality"] = nullptr;
  config.timezone = "Europe/Warsaw";
  config.version = Ordered{{"firmware", {{"version", streamer ? "3.1.0" : "2.4.1"}}},
                           {"hardware", {{"major", 1}, {"minor", streamer ? 0 : 3}}}};
  return configs.emplace(mac, std::move(config)).first->second;
}

// Load the device list before calling this. The defaults are picked from each device's record when
// its entry is first made, so a streamer added afterwards would keep the volume and version of a
// Sonvera.
void loadDemoDeviceConfig(State& state) {
  // The living room follows a weekday schedule; the terrace has no time zone
  // yet, so opening it asks for one.
  DeviceConfig& living = deviceConfigFor(state, "00:11:22:33:44:01");
  living.audio["playback_schedule_enabled"] = true;
  // Friday differs from the other weekdays: it runs until 20:00 and its interval names a stream of
  // its own. The weekend days are present but empty.
  living.playbackSchedule = Ordered::parse(R"({"mon":[{"start":"08:00","end":"16:00"}],
    "tue":[{"start":"08:00","end":"16:00"}],"wed":[{"start":"08:00","end":"16:00"}],
    "thu":[{"start":"08:00","end":"16:00"}],"fri":[{"start":"08:00","end":"20:00",
    "stream":{"id":{"name":"smooth_jazz","group":"Jazz"}}}],"sat":[],"sun":[]})");
  DeviceConfig& terrace = deviceConfigFor(state, "00:11:22:33:44:04");
  terrace.timezone.reset();
  terrace.audio["muted"] = true;
  DeviceConfig& shop = deviceConfigFor(state, "aa:bb:cc:00:00:03");
  // Replaces the default auto selection with a fixed one, where fixed_quality holds a string
  // instead of null.
  shop.stream = Ordered::parse(
      R"({"stream":"indie-rock","group":"rock","quality":"high","quality_mode":"fixed","fixed_quality":"high"})");
}

// The handlers keep a reference to the backend and read its state at request time, so the backend
// must outlive them and later state changes show at once. Apart from the covers, each route checks
// credentials before anything else. The cover route sends the same image whatever group and stream
// are named, and takes its length from sizeof because the bytes include zeros, which would cut a C
// string short.
void installDeviceConfigRoutes(FakeBackend& backend) {
  auto identify = [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    // A POST may have no body, but if it has one it must be an object with a single text "mode".
    // The body of a DELETE is ignored. This comes before the device lookup, so a bad body for an
    // unknown device gives 400.
    if (req.method == "POST" && !req.body.empty()) {
      const Ordered body = bodyOf(req);
      if (!body.is_object() || body.size() != 1 || !isText(body, "mode")) return badBody();
    }
    if (!findDevice(backend.state(), req.params.at("type"), req.params.at("mac"))) return unknownDevice();
    // Nothing is stored or announced: identifying leaves the state as it was.
    return ok();
  };
  backend.on("POST", "/device/{type}/{mac}/identify", identify);
  backend.on("DELETE", "/device/{type}/{mac}/identify", identify);

  backend.on("GET", "/device/{type}/{mac}/version", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    Target t = targetOf(backend, req.params.at("type"), req.params.at("mac"));
    if (!t.device) return unknownDevice();
    // The status is kept in the config next to the version, so the same body can go out with a
    // different status for one device.
    return Reply::json(t.config->version, t.config->versionStatus);
  });

  backend.on("GET", "/audio/device/{type}/{mac}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    Target t = targetOf(backend, req.params.at("type"), req.params.at("mac"));
    if (!t.device) return unknownDevice();
    return Reply::json(Ordered{{"audio", t.config->audio}});
  });

  backend.on("GET", "/device/settings/{type}/{mac}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    Target t = targetOf(backend, req.params.at("type"), req.params.at("mac"));
    if (!t.device) return unknownDevice();
    return settingsReply(*t.config);
  });

  backend.on("POST", "/audio/device/{type}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    const Ordered body = bodyOf(req);
    if (!isText(body, "device_id") || !body.contains("data") || !body.at("data").is_object()) return badBody();
    // The type comes from the path but the address from the body, and the two must belong to the
    // same record.
    Target t = targetOf(backend, req.params.at("type"), body.at("device_id").get<std::string>());
    if (!t.device) return unknownDevice();
    const Ordered& data = body.at("data");
    // Without this an empty change would pass the loop below and be announced although nothing
    // changed.
    if (data.empty()) return badBody();
    // All the keys are checked before any is stored. A valid "muted" sent with a volume out of
    // range therefore leaves the mute flag as it was.
    for (const auto& [key, value] : data.items()) {
      if (key == "muted") {
        if (!value.is_boolean()) return badBody();
      } else if (key == "volume") {
        // A whole number on the device's steps; 12.0 is not one.
        auto range = rangeOf(*t.device, t.config->audio);
        if (!value.is_number_integer() || !range) return badBody();
        const long long v = value.get<long long>();
        // Steps are counted from the minimum. For a streamer with 0 to 100 by 5, 45 leaves
        // remainder 0 and passes, 42 leaves 2 and is refused, and 105 is over the maximum.
        if (v < range->min || v > range->max || (v - range->min) % range->step != 0) return badBody();
      } else {
        return badBody();
      }
    }
    for (const auto& [key, value] : data.items()) t.config->audio[key] = value;
    announce(backend, req);
    return ok();
  });

  backend.on("POST", "/device/settings/{type}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    const Ordered body = bodyOf(req);
    if (!isText(body, "device_id") || !body.contains("data") || !body.at("data").is_object()) return badBody();
    Target t = targetOf(backend, req.params.at("type"), body.at("device_id").get<std::string>());
    if (!t.device) return unknownDevice();
    const Ordered& data = body.at("data");
    // "audio" is the only section accepted. Empty data passes this loop, then reads as an empty
    // section below and is refused there.
    for (const auto& [key, value] : data.items())
      if (key != "audio" || !value.is_object()) return badBody();
    const Ordered audio = data.value("audio", Ordered::object());
    if (audio.empty()) return badBody();
    for (const auto& [key, value] : audio.items()) {
      // The two switches must be booleans. Any other key has to be playback_schedule with a valid
      // schedule, so an unknown key gives false.
      const bool fits = (key == "panel_controls_enabled" || key == "playback_schedule_enabled")
                            ? value.is_boolean()
                            : key == "playback_schedule" && validSchedule(value);
      if (!fits) return badBody();
    }
    // Storing waits until the whole section has passed. A schedule replaces the old one rather
    // than merging with it: sending only "mon" drops the other days.
    for (const auto& [key, value] : audio.items()) {
      if (key == "playback_schedule")
        t.config->playbackSchedule = value;
      else
        t.config->audio[key] = value;
    }
    announce(backend, req);
    return ok();
  });

  backend.on("POST", "/stream/device/{type}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    const Ordered body = bodyOf(req);
    if (!isText(body, "device_id") || !body.contains("data") || !validSelection(body.at("data"))) return badBody();
    Target t = targetOf(backend, req.params.at("type"), body.at("device_id").get<std::string>());
    if (!t.device) return unknownDevice();
    // The selection is replaced as a whole, which is why validSelection asks for all five keys.
    t.config->stream = body.at("data");
    announce(backend, req);
    return ok();
  });

  backend.on("POST", "/device/{type}/{mac}/timezone", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    Target t = targetOf(backend, req.params.at("type"), req.params.at("mac"));
    // Here the device is checked before the body, so an unknown device with a bad body gives 404,
    // unlike the routes that take the address from the body.
    if (!t.device) return unknownDevice();
    const Ordered body = bodyOf(req);
    if (!body.is_object() || body.size() != 1 || !isText(body, "timezone") ||
        body.at("timezone").get<std::string>().empty())
      return badBody();
    // Any non-empty text is stored as the zone; it is not compared with the public zone lists.
    // From then on the settings reply includes it.
    t.config->timezone = body.at("timezone").get<std::string>();
    announce(backend, req);
    return ok();
  });

  backend.on("GET", "/stream/group/{id}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    return groupStream(backend, req);
  });
  // Shares its path with the GET above; the method decides whether the group's stream is read or
  // changed.
  backend.on("POST", "/stream/group/{id}", [&backend](const RecordedRequest& req) {
    if (!validCredentials(backend, req)) return unauthorized();
    return changeGroupStream(backend, req);
  });

  // Covers are public: no credentials asked for.
  backend.on("GET", "/stream/{group}/{stream}/cover.jpg",
             [](const RecordedRequest&) { return Reply::bytes(std::string(kCover, sizeof kCover - 1), "image/jpeg"); });
}

}  // namespace sv::fake
