// A device's audio state as the backend reports it, and the volumes the
// device accepts.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace sv {

struct AudioConfig {
  std::optional<std::int64_t> volume;
  std::optional<bool> muted;
  // false: the buttons on the device itself are locked.
  std::optional<bool> panelControlsEnabled;
  std::optional<bool> playbackScheduleEnabled;
  std::optional<bool> playbackScheduleActive;

  // Reads an "audio" object. A volume that is not a whole number (12.0, a
  // text) is no volume; a flag that is neither a truth value nor null, or a
  // "stream" that is present, not null and not an object, raises
  // FormatException.
  static AudioConfig fromMap(const nlohmann::ordered_json& audio);

  bool operator==(const AudioConfig&) const = default;
};

// min to max in steps of step, every bound checked on construction through
// tryParse (0 <= min < max <= 2^53 - 1, step > 0, max - min a multiple of
// step).
class DeviceVolumeRange {
 public:
  static constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

  // The range of "Sonvera" devices that report none: 0 to 21, step 1.
  static DeviceVolumeRange sonveraDefault() { return DeviceVolumeRange(0, 21, 1); }

  // {"min", "max", "step"} as whole numbers within the bounds; else none.
  static std::optional<DeviceVolumeRange> tryParse(const nlohmann::ordered_json& value);
  // The range of one device from its audio and settings replies: the audio
  // object's "volume_range" key wins (null included), then the settings
  // reply's "audio"."volume_range"; a "Sonvera" device without one gets
  // the default, an invalid one gets none.
  static std::optional<DeviceVolumeRange> fromAudioResponses(const std::string& deviceType,
                                                             const nlohmann::ordered_json& audioReply,
                                                             const nlohmann::ordered_json& settingsReply);

  std::int64_t min() const { return min_; }
  std::int64_t max() const { return max_; }
  std::int64_t step() const { return step_; }
  std::int64_t steps() const { return (max_ - min_) / step_; }

  // The volume nearest to a slider position: halves away from zero,
  // clamped to the range.
  std::int64_t valueAt(double position) const;
  // The volume lies in the range and on one of its steps.
  bool accepts(std::int64_t volume) const;

  bool operator==(const DeviceVolumeRange&) const = default;

 private:
  DeviceVolumeRange(std::int64_t min, std::int64_t max, std::int64_t step) : min_(min), max_(max), step_(step) {}
  std::int64_t min_, max_, step_;
};

}  // namespace sv
