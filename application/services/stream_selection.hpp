// The quality vocabulary of stream selection: how the backend's many
// spellings of a quality are read, which qualities a stream offers, the
// text a chosen quality is sent as, the selection body, and the records a
// device's or group's current selection comes back in. Pure functions and
// values; nothing here does input or output.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/ordered_map.hpp"

namespace sv {

// In chooser order.
enum class StreamQuality { auto_, low, mid, high };

// "auto", "low", "mid", "high".
std::string_view streamQualityName(StreamQuality quality);
// "StreamQuality.auto", ...
std::string toString(StreamQuality quality);

// Any letter case of the known spellings ("hight-rate" included); surrounding
// blanks are not forgiven. None for anything else.
std::optional<StreamQuality> parseStreamQuality(const std::optional<std::string>& wireText);
// Auto first, then the fixed qualities the list offers in quality order; all
// of them when the list is absent or offers none of them.
std::vector<StreamQuality> availableStreamQualities(const std::optional<std::vector<std::string>>& offered);
// The text to send for a choice: "auto", the offered spelling of that quality
// as the stream lists it, or the quality's own name when it lists none.
std::string resolveStreamQuality(StreamQuality quality, const std::optional<std::vector<std::string>>& offered);

// A stream document's quality preference: "auto", a wire text, or "".
std::string streamQualityPreference(const nlohmann::ordered_json& document);
// Whether the document says the stream can follow the automatic quality;
// none when it does not say.
std::optional<bool> streamSupportsAutoQuality(const nlohmann::ordered_json& document);

// The "data" of a stream change: {"stream", "group", "quality",
// "quality_mode", "fixed_quality"}, in that order.
nlohmann::ordered_json streamSelectionPayload(const std::string& streamGroup, const std::string& quality,
                                              const std::string& stream);

// The stream selection of one device or group.
struct StreamData {
  std::string name;               // stream key; "" when unknown
  std::string group;              // stream group key; "" when unknown
  std::string qualityPreference;  // "auto", a wire text, or ""
  std::optional<std::string> effectiveQuality;
  std::optional<bool> supportsAutoQuality;

  // Raises FormatException when the name or group is present but not text.
  static StreamData fromJson(const nlohmann::ordered_json& reply);
  // This record with the other's preference, when the other has one.
  StreamData withStoredPreference(const std::optional<StreamData>& other) const;
  // "Name: <name>, Group: <group>, Quality: <preference>"
  std::string toString() const;

  bool operator==(const StreamData&) const = default;
};

// A group's selection as the backend answers it: per member MAC, or under
// "group_settings" for the group's own, and what it reports for members it
// could not serve. Both in reply order.
struct GroupStreamResult {
  static constexpr const char* kGroupSettingsKey = "group_settings";

  OrderedMap<StreamData> results;
  OrderedMap<nlohmann::ordered_json> failures;

  // Raises FormatException on values of the wrong kind.
  static GroupStreamResult fromJson(const nlohmann::ordered_json& reply);

  bool operator==(const GroupStreamResult&) const = default;
};

}  // namespace sv
