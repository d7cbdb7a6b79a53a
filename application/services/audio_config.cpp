/*
 * Turns backend JSON into a device's audio state and its volume range, and maps slider positions
 * onto that range. Reading the state raises on a malformed flag, whereas a malformed range quietly
 * becomes none. The range is checked once, while it is parsed; the arithmetic in valueAt and
 * accepts relies on a positive step that divides the span.
 */
#include "services/audio_config.hpp"

#include <cmath>

#include "platform/errors.hpp"
#include "services/reply_json.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

// An absent key and a null both give no value, which stays distinct from false; a 1 or the text
// "true" raises.
std::optional<bool> flag(const Json& audio, const char* key) {
  auto it = audio.find(key);
  if (it == audio.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw FormatException(std::string("\"") + key + "\" is not a truth value");
  return it->get<bool>();
}

}  // namespace

AudioConfig AudioConfig::fromMap(const Json& audio) {
  if (!audio.is_object()) throw FormatException("the audio state is not an object");
  AudioConfig c;
  c.volume = jsonWholeNumber(jsonMember(audio, "volume"));
  c.muted = flag(audio, "muted");
  c.panelControlsEnabled = flag(audio, "panel_controls_enabled");
  c.playbackScheduleEnabled = flag(audio, "playback_schedule_enabled");
  c.playbackScheduleActive = flag(audio, "playback_schedule_active");
  // Only the shape of "stream" is checked; nothing from it is kept.
  if (auto it = audio.find("stream"); it != audio.end() && !it->is_null() && !it->is_object())
    throw FormatException("\"stream\" is not an object");
  return c;
}

std::optional<DeviceVolumeRange> DeviceVolumeRange::tryParse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto min = jsonWholeNumber(jsonMember(value, "min"));
  auto max = jsonWholeNumber(jsonMember(value, "max"));
  auto step = jsonWholeNumber(jsonMember(value, "step"));
  if (!min || !max || !step) return std::nullopt;
  if (*min < 0 || *min >= *max || *max > kMaxSafeInteger || *step <= 0) return std::nullopt;
  // The top must itself lie on a step: 0 to 21 by 5 leaves a remainder of 1 and is refused, 0 to
  // 20 by 5 passes. The line before has already ruled out a zero divisor.
  if ((*max - *min) % *step != 0) return std::nullopt;
  return DeviceVolumeRange(*min, *max, *step);
}

std::optional<DeviceVolumeRange> DeviceVolumeRange::fromAudioResponses(const std::string& deviceType,
                                                                       const Json& audioReply,
                                                                       const Json& settingsReply) {
  const Json& inner = jsonMember(audioReply, "audio");
  const Json& audio = inner.is_object() ? inner : audioReply;
  Json raw;  // null: none given
  // Tests for the key rather than for a value, so an explicit null here keeps the settings reply
  // from being consulted.
  if (audio.is_object() && audio.contains("volume_range")) {
    raw = audio["volume_range"];
  } else if (const Json& s = jsonMember(settingsReply, "audio"); s.is_object()) {
    raw = jsonMember(s, "volume_range");
  }
  if (raw.is_null() && deviceType == "Sonvera") return sonveraDefault();
  return tryParse(raw);
}

// Works in step indexes: with 0 to 20 by 5, position 7.5 gives index 1.5, rounded to 2, hence
// volume 10; position 23 rounds to 5 and is cut to 4, hence 20. Clamping comes before the cast,
// because converting NaN or a huge double to an integer is undefined.
std::int64_t DeviceVolumeRange::valueAt(double position) const {
  // std::round rounds halves away from zero. Ranges run up to 2^53, where
  // a double still holds every whole number.
  double index = std::round((position - static_cast<double>(min_)) / static_cast<double>(step_));
  if (!(index > 0)) index = 0;  // NaN too
  const double top = static_cast<double>(steps());
  if (index > top) index = top;
  return min_ + step_ * static_cast<std::int64_t>(index);
}

bool DeviceVolumeRange::accepts(std::int64_t volume) const {
  // The bounds are tested first, so the subtraction cannot overflow.
  return volume >= min_ && volume <= max_ && (volume - min_) % step_ == 0;
}

}  // namespace sv
