/*
 * Reads the backend's quality spellings and selection replies into values, and builds the body of
 * a selection change. The functions on offered qualities match through parseStreamQuality, so a
 * spelling added there reaches both the chooser list and the text sent back. A group reply passes
 * through GroupStreamResult::fromJson, which picks a shape by the type of "success" and gives
 * settings and member objects to StreamData::fromJson. That one finds the inner stream document,
 * then asks streamQualityPreference and streamSupportsAutoQuality about it.
 */
#include "services/stream_selection.hpp"

#include <array>
#include <utility>

#include "platform/errors.hpp"
#include "services/reply_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

// A key that holds null counts as present here, unlike a test for null on the value.
bool has(const Json& object, const char* key) { return object.is_object() && object.contains(key); }

bool isText(const Json& value, const char* text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A present value must be text; absent gives none.
std::optional<std::string> optionalText(const Json& object, const char* key, const char* what) {
  // Because null counts as present, {"name": null} raises, while an object without "name" gives
  // none.
  if (!has(object, key)) return std::nullopt;
  const Json& value = object.at(key);
  if (!value.is_string())
    throw FormatException(std::string("Stream ") + what + " must be a text, got " + value.type_name());
  return value.get<std::string>();
}

}  // namespace

std::string_view streamQualityName(StreamQuality quality) {
  switch (quality) {
    case StreamQuality::auto_:
      return "auto";
    case StreamQuality::low:
      return "low";
    case StreamQuality::mid:
      return "mid";
    case StreamQuality::high:
      return "high";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "auto";
}

std::string toString(StreamQuality quality) { return "StreamQuality." + std::string(streamQualityName(quality)); }

std::optional<StreamQuality> parseStreamQuality(const std::optional<std::string>& wireText) {
  if (!wireText) return std::nullopt;
  // Lowering the case first lets the comparisons below be exact: "Low-Rate" gives low, " low"
  // gives none.
  const std::string text = toLowerAscii(*wireText);
  if (text == "auto") return StreamQuality::auto_;
  if (text == "low" || text == "low-rate") return StreamQuality::low;
  if (text == "mid" || text == "mid-rate" || text == "medium" || text == "medium-rate") return StreamQuality::mid;
  if (text == "high" || text == "high-rate" || text == "hight-rate") return StreamQuality::high;
  return std::nullopt;
}

std::vector<StreamQuality> availableStreamQualities(const std::optional<std::vector<std::string>>& offered) {
  constexpr std::array<StreamQuality, 3> fixed = {StreamQuality::low, StreamQuality::mid, StreamQuality::high};
  std::vector<StreamQuality> out = {StreamQuality::auto_};
  // The fixed qualities drive the outer loop, so the result has their order whatever the order of
  // the list, and the break keeps two spellings of one quality from adding it twice. Offered
  // {"high", "medium", "mid"} gives auto, mid, high.
  if (offered) {
    for (StreamQuality q : fixed)
      for (const auto& text : *offered)
        if (parseStreamQuality(text) == q) {
          out.push_back(q);
          break;
        }
  }
  // A size of 1 means that no fixed quality was recognised: the list was absent, empty, or held
  // just "auto" and unknown spellings.
  if (out.size() == 1) out.insert(out.end(), fixed.begin(), fixed.end());
  return out;
}

std::string resolveStreamQuality(StreamQuality quality, const std::optional<std::vector<std::string>>& offered) {
  if (quality == StreamQuality::auto_) return "auto";
  // The first matching text goes back exactly as the stream lists it: for mid, {"low",
  // "Medium-Rate"} gives "Medium-Rate", not "mid".
  if (offered)
    for (const auto& text : *offered)
      if (parseStreamQuality(text) == quality) return text;
  return std::string(streamQualityName(quality));
}

std::string streamQualityPreference(const Json& document) {
  // Automatic in either key wins over a "fixed_quality" that stands beside it.
  if (isText(jsonMember(document, "quality_mode"), "auto") || isText(jsonMember(document, "quality"), "auto"))
    return "auto";
  // The first key present decides, in the order "fixed_quality", "quality", then "quality" inside
  // "id". Its type is looked at only afterwards, so a chosen value that is not text gives "" and
  // no later key is tried.
  const Json* chosen = nullptr;
  for (const char* key : {"fixed_quality", "quality"})
    if (!chosen && has(document, key)) chosen = &document.at(key);
  const Json& id = jsonMember(document, "id");
  if (!chosen && id.is_object() && id.contains("quality")) chosen = &id.at("quality");
  return chosen && chosen->is_string() ? chosen->get<std::string>() : std::string();
}

// A boolean flag settles the question before "capabilities" is looked at. A capability list
// without the entry is a definite false; neither a flag nor a list gives none, which
// StreamData::fromJson uses to ask a second document.
std::optional<bool> streamSupportsAutoQuality(const Json& document) {
  const Json& flag = jsonMember(document, "supports_auto_quality");
  if (flag.is_boolean()) return flag.get<bool>();
  const Json& capabilities = jsonMember(document, "capabilities");
  if (!capabilities.is_array()) return std::nullopt;
  for (const auto& entry : capabilities)
    if (isText(entry, "auto_quality_v1")) return true;
  return false;
}

Json streamSelectionPayload(const std::string& streamGroup, const std::string& quality, const std::string& stream) {
  // The comparison is exact, which fits the "auto" that resolveStreamQuality returns. A fixed
  // choice such as "mid-rate" goes out under both "quality" and "fixed_quality"; the automatic one
  // sends null as "fixed_quality".
  const bool automatic = quality == "auto";
  Json payload = Json::object();
  payload["stream"] = stream;
  payload["group"] = streamGroup;
  payload["quality"] = quality;
  payload["quality_mode"] = automatic ? "auto" : "fixed";
  payload["fixed_quality"] = automatic ? Json(nullptr) : Json(quality);
  return payload;
}

StreamData StreamData::fromJson(const Json& reply) {
  // Unwraps in up to two steps: "settings", or else "body", then an object under "stream". A reply
  // without these wrappers is itself the document. The pointer refers into the reply, so nothing
  // is copied on the way.
  const Json* document = &reply;
  if (jsonMember(reply, "settings").is_object())
    document = &reply.at("settings");
  else if (jsonMember(reply, "body").is_object())
    document = &reply.at("body");
  // "stream" has two meanings: an object is one more wrapper, a text is the stream's name, read
  // below.
  if (jsonMember(*document, "stream").is_object()) document = &document->at("stream");
  const Json& id = jsonMember(*document, "id");
  // Name and group come from "id" when it is an object, else from the document itself.
  const Json& identity = id.is_object() ? id : *document;

  StreamData data;
  // "quality" inside "id" stands in only when "effective_quality" is absent. A value that is not
  // text leaves the field empty and raises nothing.
  const Json* effective = has(*document, "effective_quality") ? &document->at("effective_quality") : nullptr;
  if (!effective && id.is_object() && id.contains("quality")) effective = &id.at("quality");
  if (effective && effective->is_string()) data.effectiveQuality = effective->get<std::string>();

  auto name = optionalText(identity, "name", "name");
  if (!name) name = optionalText(*document, "stream", "name");
  data.name = name.value_or("");
  data.group = optionalText(identity, "group", "group").value_or("");
  data.qualityPreference = streamQualityPreference(*document);
  data.supportsAutoQuality = streamSupportsAutoQuality(*document);
  // The test is for an absent answer, not for false: a definite false from the inner document
  // stands, and only none turns to the outer reply.
  if (!data.supportsAutoQuality) data.supportsAutoQuality = streamSupportsAutoQuality(reply);
  return data;
}

StreamData StreamData::withStoredPreference(const std::optional<StreamData>& other) const {
  // An empty preference means unknown, so it must not overwrite the one held here.
  if (!other || other->qualityPreference.empty()) return *this;
  StreamData copy = *this;
  copy.qualityPreference = other->qualityPreference;
  return copy;
}

std::string StreamData::toString() const {
  return "Name: " + name + ", Group: " + group + ", Quality: " + qualityPreference;
}

GroupStreamResult GroupStreamResult::fromJson(const Json& reply) {
  GroupStreamResult result;
  const Json& success = jsonMember(reply, "success");

  // A boolean "success" answers for the group as a whole, an array lists devices, and an object
  // maps members to their selections.
  if (success.is_boolean()) {
    if (success.get<bool>()) {
      if (has(reply, "settings")) {
        const Json& settings = reply.at("settings");
        // The whole reply is passed, not just the settings, so that StreamData::fromJson can still
        // find the automatic-quality support stated beside them. Absent or null settings leave the
        // results empty.
        if (settings.is_object())
          result.results.set(kGroupSettingsKey, StreamData::fromJson(reply));
        else if (!settings.is_null())
          throw FormatException(std::string("Group \"settings\" must be an object, got ") + settings.type_name());
      }
    } else {
      // On false, each member other than "success" is taken as a failure under its own key, with
      // its value unchanged.
      for (auto it = reply.begin(); it != reply.end(); ++it)
        if (it.key() != "success") result.failures.set(it.key(), *it);
    }
    return result;
  }

  // An entry without a usable device text has no key to be filed under and is skipped.
  auto deviceOf = [](const Json& entry) -> std::optional<std::string> {
    const Json& device = jsonMember(entry, "device");
    if (!device.is_string() || device.get_ref<const std::string&>().empty()) return std::nullopt;
    return device.get<std::string>();
  };

  if (success.is_array()) {
    for (const auto& entry : success)
      if (auto device = deviceOf(entry)) result.results.set(*device, StreamData{});
    const Json& failed = jsonMember(reply, "failed");
    if (failed.is_array()) {
      for (const auto& entry : failed) {
        if (auto device = deviceOf(entry)) {
          Json report = Json::object();
          report["reason"] = jsonMember(entry, "reason");
          report["status"] = jsonMember(entry, "status");
          result.failures.set(*device, std::move(report));
        }
      }
    }
    return result;
  }

  // Absent counts as empty; present, it must be an object.
  if (has(reply, "success") && !success.is_object())
    throw FormatException(std::string("Group \"success\" must be an object, got ") + success.type_name());
  const Json& failed = jsonMember(reply, "failed");
  if (has(reply, "failed") && !failed.is_object())
    throw FormatException(std::string("Group \"failed\" must be an object, got ") + failed.type_name());
  // A member whose value is not an object is skipped, but a name or group of the wrong type inside
  // one still raises and discards the whole result.
  if (success.is_object())
    for (auto it = success.begin(); it != success.end(); ++it)
      if (it->is_object()) result.results.set(it.key(), StreamData::fromJson(*it));
  if (failed.is_object())
    for (auto it = failed.begin(); it != failed.end(); ++it) result.failures.set(it.key(), *it);
  return result;
}

}  // namespace sv
