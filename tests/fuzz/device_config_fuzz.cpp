// What one device and one group play, read from any reply: the audio
// state, the volume range, the versions and the group's stream selection
// each hold exactly what the reply says, derived here from the library's
// reading of the reply, or the reader refuses it as it promises to (a
// FormatException, or the neutral result of the configuration service).
//
// Input: the body of an audio, settings, version or group stream reply,
// read by the readers themselves and as the configuration service's reply
// of status 200 (and 207, 404 for the versions) over loopback.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fuzz/loopback.hpp"
#include "platform/errors.hpp"
#include "services/audio_config.hpp"
#include "services/device_config_service.hpp"
#include "services/reply_json.hpp"
#include "services/stream_selection.hpp"

namespace {

using sv::AudioConfig;
using sv::DeviceVolumeRange;
using sv::FormatException;
using sv::GroupStreamResult;
using sv::StreamData;
using sv::Version;
using sv::fuzz::Json;
using sv::fuzz::Loopback;
using sv::fuzz::refusedOnlyAs;
using sv::fuzz::require;
using sv::fuzz::shown;

// The same two ids go into the loopback paths and into the service calls, so a route answers only
// while both use these constants.
constexpr const char* kMac = "aa:bb:cc:00:00:01";
constexpr const char* kGroupId = "g1";

// Look-up that never throws: a non-object or an absent key gives a shared null, so calls can be
// chained, as in at(at(reply, "hardware"), "major"). Absent and null look alike here; use has()
// where they differ. The result refers into `object`, which must outlive it.
const Json& at(const Json& object, const char* key) {
  static const Json missing;
  if (!object.is_object()) return missing;
  const auto it = object.find(key);
  return it == object.end() ? missing : *it;
}
// True for a key that holds null too. It also guards the operator[] reads on const values, which
// need the key to exist.
bool has(const Json& object, const char* key) { return object.is_object() && object.contains(key); }
bool isText(const Json& value, const char* text) { return value.is_string() && value.get<std::string>() == text; }

// A whole number that fits 64 bits (the payments target checks this
// reading against an oracle of its own).
std::optional<std::int64_t> whole(const Json& value) { return sv::jsonWholeNumber(value); }

// --- The audio state and the volume range

// None: the reading must fail.
std::optional<AudioConfig> expectedAudio(const Json& audio) {
  // The volume is read leniently: a value that is no whole number leaves it as whole() gives it
  // and never refuses the reply, unlike the flags below.
  AudioConfig c;
  c.volume = whole(at(audio, "volume"));
  // Gives false only for a value that is neither null nor a boolean, such as "muted": 1; null or
  // absent leaves `out` unset and counts as read.
  const auto flag = [&](const char* key, std::optional<bool>& out) {
    const Json& value = at(audio, key);
    if (value.is_null()) return true;
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
  };
  if (!flag("muted", c.muted) || !flag("panel_controls_enabled", c.panelControlsEnabled) ||
      !flag("playback_schedule_enabled", c.playbackScheduleEnabled) ||
      !flag("playback_schedule_active", c.playbackScheduleActive))
    return std::nullopt;
  // Only the kind of "stream" matters: null, absent or an object passes, while a text or a list
  // refuses the whole audio state. Nothing inside it enters the expectation.
  const Json& stream = at(audio, "stream");
  if (!stream.is_null() && !stream.is_object()) return std::nullopt;
  return c;
}

// Faults in both directions: the lambda catches a reading that differs or should have been
// refused, the last line a refusal of audio that expectedAudio accepts.
void readAudio(const Json& audio) {
  const auto expected = expectedAudio(audio);
  const bool read = refusedOnlyAs<FormatException>("AudioConfig::fromMap", [&] {
    const AudioConfig c = AudioConfig::fromMap(audio);
    if (!expected || !(c == *expected))
      sv::fuzz::fault("AudioConfig::fromMap reads what " + shown(audio) + " does not say");
  });
  if (!read && expected) sv::fuzz::fault("AudioConfig::fromMap refuses " + shown(audio));
}

struct Range {
  std::int64_t min, max, step;
};

std::optional<Range> expectedRange(const Json& value) {
  // Read before the kind of `value` is checked, which works because at() takes any kind.
  const auto min = whole(at(value, "min")), max = whole(at(value, "max")), step = whole(at(value, "step"));
  if (!value.is_object() || !min || !max || !step) return std::nullopt;
  // Must come before the remainder below: a step above 0 rules out division by zero, and 0 <= min
  // < max keeps the difference positive and free of overflow.
  if (*min < 0 || *min >= *max || *max > DeviceVolumeRange::kMaxSafeInteger || *step <= 0) return std::nullopt;
  // The maximum has to lie on a step: 0 to 20 by 5 passes (20 % 5 is 0), 0 to 10 by 3 is refused
  // (10 % 3 is 1).
  if ((*max - *min) % *step != 0) return std::nullopt;
  return Range{*min, *max, *step};
}

// `what` names the reading under test in each fault. Once both sides hold a range, the derived
// values are checked as well as the three bounds: 0 to 20 by 5 must have 4 steps.
void requireRange(const std::optional<DeviceVolumeRange>& read, const std::optional<Range>& expected,
                  const std::string& what) {
  require(read.has_value() == expected.has_value(), what + (read ? " gives a range" : " gives no range"));
  if (!read) return;
  require(read->min() == expected->min && read->max() == expected->max && read->step() == expected->step,
          what + " gives another range");
  // A slider over the range stops at both ends and on its steps only.
  require(read->steps() == (expected->max - expected->min) / expected->step, what + ": the number of steps");
  // One below the minimum and one above the maximum must be pulled back to the nearest end.
  require(read->valueAt(static_cast<double>(read->min()) - 1) == read->min() &&
              read->valueAt(static_cast<double>(read->max()) + 1) == read->max(),
          what + ": the slider's ends");
  // With a step above 1, min + 1 falls between two steps and must be refused: 1 in a range of 0 to
  // 20 by 5. With step 1 it is a valid volume, so that case is left out.
  require(read->accepts(read->min()) && read->accepts(read->max()) &&
              (read->step() == 1 || !read->accepts(read->min() + 1)),
          what + ": the volumes on its steps");
}

// The raw range of one device's replies: the audio object's key wins, null
// included, then the settings reply's "audio".
Json rawRange(const Json& audioReply, const Json& settingsReply) {
  // The audio object may sit under "audio" or be the reply itself.
  const Json& audio = at(audioReply, "audio").is_object() ? at(audioReply, "audio") : audioReply;
  if (has(audio, "volume_range")) return audio["volume_range"];
  if (at(settingsReply, "audio").is_object()) return at(at(settingsReply, "audio"), "volume_range");
  return Json();
}

// `reply` may be of any kind, since the value of a "volume_range" key is passed here too. The
// three pairs put it in both replies, in the audio reply alone and in the settings reply alone, so
// the order of precedence and the fallback are each exercised.
void readRanges(const Json& reply) {
  requireRange(DeviceVolumeRange::tryParse(reply), expectedRange(reply), "tryParse");
  const Json empty = Json::object();
  for (const char* type : {"Sonvera", "SonveraStreamer"}) {
    const std::pair<const Json*, const Json*> replies[] = {{&reply, &reply}, {&reply, &empty}, {&empty, &reply}};
    for (const auto& [audio, settings] : replies) {
      const Json raw = rawRange(*audio, *settings);
      // Only a null raw range on a "Sonvera" device gets the default of 0 to 21 by 1. A range that
      // is present but malformed gives none for either type, and so does null for
      // "SonveraStreamer".
      const std::optional<Range> expected =
          raw.is_null() && std::string(type) == "Sonvera" ? std::optional<Range>(Range{0, 21, 1}) : expectedRange(raw);
      requireRange(DeviceVolumeRange::fromAudioResponses(type, *audio, *settings), expected,
                   std::string("the range of a ") + type + " device");
    }
  }
}

// --- The versions

// None: the reading must fail.
std::optional<Version> expectedVersion(const Json& reply) {
  Version v;
  const Json& firmware = at(reply, "firmware");
  // Without the key the firmware stays unset; with it, anything but a text fails the reading, null
  // included.
  if (has(firmware, "version")) {
    if (!firmware["version"].is_string()) return std::nullopt;
    v.firmware = firmware["version"].get<std::string>();
  }
  // Each part in its text form; absent (or null) is 0.
  const auto part = [&](const char* key) {
    // A text is taken as it is because dump() would keep its quotes. {"major": 2, "minor": "1"}
    // gives "2.1", and a reply without "hardware" gives "0.0".
    const Json& value = at(at(reply, "hardware"), key);
    return value.is_null() ? std::string("0") : value.is_string() ? value.get<std::string>() : value.dump();
  };
  v.hardware = part("major") + "." + part("minor");
  return v;
}

void checkVersion(const std::optional<Version>& read, const std::optional<Version>& expected, const char* how) {
  require(read.has_value() == expected.has_value(), std::string(how) + (read ? " reads" : " refuses") + " versions");
  if (read)
    if (!(*read == *expected))
      sv::fuzz::fault(std::string(how) + " gives " + read->toString() + ", the reply holds " + expected->toString());
}

// --- The stream selections

// None: the reading must fail.
std::optional<StreamData> expectedStream(const Json& reply) {
  // Finds the object that describes the selection: "settings" wins over "body", and one "stream"
  // object inside the chosen one is then entered. Each step needs an object; otherwise the search
  // stays where it is.
  const Json* document = &reply;
  if (at(reply, "settings").is_object())
    document = &reply["settings"];
  else if (at(reply, "body").is_object())
    document = &reply["body"];
  if (at(*document, "stream").is_object()) document = &(*document)["stream"];
  const Json& doc = *document;
  // "id" may be an object that carries the name, group and quality; if it is not, the name and
  // group are looked for in the document itself.
  const Json& id = at(doc, "id");
  const Json& identity = id.is_object() ? id : doc;

  StreamData s;
  // Presence decides, not kind: an "effective_quality" of null hides the quality in "id" and
  // leaves the field unset without failing.
  const Json& effective = has(doc, "effective_quality") ? doc["effective_quality"] : at(id, "quality");
  if (effective.is_string()) s.effectiveQuality = effective.get<std::string>();

  // The name falls back to a "stream" that holds the name as text. With neither key the name keeps
  // its default, but a key found with a non-text value fails the reading.
  const Json* name = has(identity, "name") ? &identity["name"] : has(doc, "stream") ? &doc["stream"] : nullptr;
  if (name && !name->is_string()) return std::nullopt;
  if (name) s.name = name->get<std::string>();
  if (has(identity, "group")) {
    if (!identity["group"].is_string()) return std::nullopt;
    s.group = identity["group"].get<std::string>();
  }

  // Either key saying "auto" is enough, even when a fixed quality is also given.
  if (isText(at(doc, "quality_mode"), "auto") || isText(at(doc, "quality"), "auto")) {
    s.qualityPreference = "auto";
  } else {
    // The first key present is final. With "fixed_quality": null and "quality": "high" the null is
    // chosen, so no preference is set and "high" is not tried.
    const Json* chosen = has(doc, "fixed_quality") ? &doc["fixed_quality"]
                         : has(doc, "quality")     ? &doc["quality"]
                         : has(id, "quality")      ? &id["quality"]
                                                   : nullptr;
    if (chosen && chosen->is_string()) s.qualityPreference = chosen->get<std::string>();
  }

  // Three outcomes: a boolean flag decides first, then a capabilities list answers yes or no by
  // whether it holds the entry, and with neither the answer is none.
  const auto supports = [](const Json& d) -> std::optional<bool> {
    if (at(d, "supports_auto_quality").is_boolean()) return at(d, "supports_auto_quality").get<bool>();
    if (!at(d, "capabilities").is_array()) return std::nullopt;
    for (const Json& entry : at(d, "capabilities"))
      if (isText(entry, "auto_quality_v1")) return true;
    return false;
  };
  s.supportsAutoQuality = supports(doc);
  // Asks the outer reply only when the inner document says nothing; an inner false stands.
  if (!s.supportsAutoQuality) s.supportsAutoQuality = supports(reply);
  return s;
}

// None for an entry without a non-empty device text; the callers skip such an entry rather than
// refuse the reply.
std::optional<std::string> deviceOf(const Json& entry) {
  const Json& device = at(entry, "device");
  if (!device.is_string() || device.get<std::string>().empty()) return std::nullopt;
  return device.get<std::string>();
}

// None: the reading must fail.
std::optional<GroupStreamResult> expectedGroup(const Json& reply) {
  // The kind of "success" selects one of three reply forms: a boolean for the group as a whole, a
  // list of device entries, or an object keyed by device.
  GroupStreamResult r;
  const Json& success = at(reply, "success");
  if (success.is_boolean()) {
    if (!success.get<bool>()) {
      // On false, each other key of the reply is kept as a failure with its value unchanged.
      for (const auto& [key, value] : reply.items())
        if (key != "success") r.failures.set(key, value);
    } else if (has(reply, "settings") && !reply["settings"].is_null()) {
      if (!reply["settings"].is_object()) return std::nullopt;
      // Takes the whole reply, not "settings": expectedStream enters that object itself and can
      // still fall back to the reply for auto quality support.
      const auto own = expectedStream(reply);
      if (!own) return std::nullopt;
      r.results.set(GroupStreamResult::kGroupSettingsKey, *own);
    }
    return r;
  }
  if (success.is_array()) {
    // The list form names the devices that succeeded without their selections, so each gets a
    // default StreamData.
    for (const Json& entry : success)
      if (const auto device = deviceOf(entry)) r.results.set(*device, StreamData{});
    if (at(reply, "failed").is_array())
      for (const Json& entry : at(reply, "failed"))
        if (const auto device = deviceOf(entry))
          r.failures.set(*device, Json{{"reason", at(entry, "reason")}, {"status", at(entry, "status")}});
    return r;
  }
  // An absent key is accepted here, but one that is present must hold an object, so "success":
  // null refuses the reply.
  if ((has(reply, "success") && !success.is_object()) || (has(reply, "failed") && !at(reply, "failed").is_object()))
    return std::nullopt;
  // With the key absent, at() gives null, whose items() is empty, and the loop does nothing.
  for (const auto& [device, value] : at(reply, "success").items()) {
    // A value that is no object is skipped, yet an object whose selection cannot be read refuses
    // the entire reply, the other devices included.
    if (!value.is_object()) continue;
    const auto selection = expectedStream(value);
    if (!selection) return std::nullopt;
    r.results.set(device, *selection);
  }
  for (const auto& [device, value] : at(reply, "failed").items()) r.failures.set(device, value);
  return r;
}

// Used only for the text of a fault, to show both sides of a mismatch.
std::string describe(const GroupStreamResult& r) {
  std::string out = "results {";
  for (const auto& [device, s] : r.results) out += device + ": (" + s.toString() + ") ";
  out += "} failures {";
  for (const auto& [device, value] : r.failures) out += device + ": " + shown(value) + " ";
  return out + "}";
}

void checkGroup(const std::optional<GroupStreamResult>& read, const std::optional<GroupStreamResult>& expected,
                const char* how) {
  require(read.has_value() == expected.has_value(), std::string(how) + (read ? " reads" : " refuses") + " a reply");
  if (read)
    if (!(*read == *expected))
      sv::fuzz::fault(std::string(how) + " gives " + describe(*read) + ", the reply holds " + describe(*expected));
}

// --- Over loopback

// `judged`: the reply is shallow enough to check values against `reply`,
// its reading (none for a text that is no JSON).
void readOverLoopback(const std::string& body, bool judged, const std::optional<Json>& reply) {
  // Each answer is set before the call that fetches it. The calls are made even when `judged` is
  // false; then only the way they may fail and the 404 result are checked.
  Loopback& loopback = Loopback::instance();
  loopback.forgetHistory();
  const std::string device = std::string("/Sonvera/") + kMac;
  sv::DeviceConfigService service;

  loopback.answer("GET", "/audio/device" + device, 200, body);
  const auto audio = loopback.run("getDeviceAudio", service.getDeviceAudio("token", kMac, "Sonvera"));
  // No exception type is allowed for this call: a body that is no JSON object must come back as an
  // empty object.
  require(audio.has_value(), "getDeviceAudio raises");
  if (judged) {
    const Json expected = reply && reply->is_object() ? *reply : Json::object();
    if (!sv::fuzz::sameTree(*audio, expected)) sv::fuzz::fault("getDeviceAudio gives " + shown(*audio));
  }

  // 200 and 207 must read the body alike, while a 404 gives a default Version whatever the body
  // holds, so that check needs no judged reply.
  for (int status : {200, 207, 404}) {
    loopback.answer("GET", "/device" + device + "/version", status, body);
    const auto version =
        loopback.run<FormatException>("getDeviceVersion", service.getDeviceVersion("token", kMac, "Sonvera"));
    if (status == 404)
      require(version && *version == Version{}, "getDeviceVersion of a 404 is not unknown");
    else if (judged)
      checkVersion(version, reply && reply->is_object() ? expectedVersion(*reply) : std::nullopt, "getDeviceVersion");
  }

  loopback.answer("GET", std::string("/stream/group/") + kGroupId, 200, body);
  const auto group = loopback.run("getGroupStream", service.getGroupStream("token", kGroupId));
  require(group.has_value(), "getGroupStream raises");
  // A reply that is no object, or that expectedGroup refuses, must give an empty result here,
  // where fromJson raises FormatException for the latter.
  if (judged) checkGroup(*group, reply && reply->is_object() ? expectedGroup(*reply) : std::nullopt, "getGroupStream");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Loopback::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = sv::fuzz::textOf(data, size);
  // Texts nested past what a reader may refuse get no oracle of their values.
  std::optional<Json> reply;
  // When this is false `reply` stays empty and the direct readers are skipped.
  const bool judged = sv::fuzz::nestingOf(body) <= sv::fuzz::kRefusableNesting;
  if (judged) {
    reply = sv::fuzz::libraryReading(body);
    if (reply && reply->is_object()) {
      readAudio(*reply);
      // The audio state is tried both at the top level and under "audio", so one input covers both
      // layouts.
      if (at(*reply, "audio").is_object()) readAudio((*reply)["audio"]);
      readRanges(*reply);
      if (has(*reply, "volume_range")) readRanges((*reply)["volume_range"]);

      // Assigned only if the reader returns, so an empty value afterwards means it refused;
      // `group` and `stream` below work the same way.
      std::optional<Version> version;
      refusedOnlyAs<FormatException>("parseVersion", [&] { version = sv::parseVersion(*reply); });
      checkVersion(version, expectedVersion(*reply), "parseVersion");

      std::optional<GroupStreamResult> group;
      refusedOnlyAs<FormatException>("GroupStreamResult::fromJson",
                                     [&] { group = GroupStreamResult::fromJson(*reply); });
      checkGroup(group, expectedGroup(*reply), "GroupStreamResult::fromJson");

      std::optional<StreamData> stream;
      refusedOnlyAs<FormatException>("StreamData::fromJson", [&] { stream = StreamData::fromJson(*reply); });
      const auto expected = expectedStream(*reply);
      require(stream.has_value() == expected.has_value(),
              stream ? "StreamData::fromJson reads a selection" : "StreamData::fromJson refuses a selection");
      if (stream)
        if (!(*stream == *expected))
          sv::fuzz::fault("StreamData::fromJson gives (" + stream->toString() + "), the reply holds (" +
                          expected->toString() + ")");
    }
  }
  // Runs for every input, including text that is no JSON and replies that are no object, which the
  // direct readers above never see.
  readOverLoopback(body, judged, reply);
  return 0;
}
