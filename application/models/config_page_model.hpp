// What the device configuration page takes from the device's audio and
// settings replies, without any screen: the audio state and volume range,
// the stream the device plays and its quality, the weekly schedule and the
// time zone.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "services/audio_config.hpp"
#include "services/playback_schedule.hpp"
#include "services/stream_selection.hpp"

namespace sv {

// The stream the page treats as current.
struct StreamConfig {
  std::optional<std::string> stream;
  std::optional<std::string> quality;  // a quality wire text
  std::optional<std::string> streamGroup;

  bool operator==(const StreamConfig&) const = default;
};

// The device as the page shows it. A load starts from what the page holds:
// a reply that leaves a part out leaves that part as it was.
struct ConfigPageModel {
  std::optional<AudioConfig> audioConfig;
  std::optional<DeviceVolumeRange> volumeRange;
  std::optional<StreamConfig> streamRecord;
  // The selection the settings reply last reported as the device's; its
  // quality preference fills in for an audio reply that has none.
  std::optional<StreamData> storedSelection;
  std::optional<std::string> effectiveQuality;
  std::optional<bool> autoSupport;
  std::string currentStreamName;
  std::string currentStreamGroup;  // a catalogue key
  StreamQuality selectedQuality = StreamQuality::auto_;
  bool panelLocked = false;  // the buttons on the device itself
  WeekSchedule schedule;
  WeekSchedule scheduleBaseline;  // the week as the backend last had it
  // The week was changed in the information card and not yet saved,
  // cleared or dropped: the replies leave it alone.
  bool scheduleUnsaved = false;
  std::optional<std::string> timezone;

  // What the user has changed that the replies, possibly older, must not undo.
  struct Held {
    // A volume set and not sent yet, or on its way; with `unmute`, the
    // unmute of a movement still waiting on its timer.
    std::optional<std::int64_t> volume;
    bool unmute = false;
    // The information card is open: a week that differs from the baseline
    // is being edited there.
    bool cardOpen = false;
  };

  // Takes the audio reply (an empty object when it did not come in time)
  // and the settings reply. Raises FormatException (or a reader's error) on
  // a value of an unexpected kind, keeping what it had taken by then.
  void applyReplies(const nlohmann::ordered_json& audio, const nlohmann::ordered_json& settings,
                    const std::string& deviceType, const Held& held);
  // The record taken when the replies name no stream: the current stream
  // and group with the selected quality.
  StreamConfig fallbackRecord() const;
  // The audio state taken when the replies have none, or when the first
  // load fails: not muted, the device's buttons free, no schedule.
  static AudioConfig defaultAudio();
};

}  // namespace sv
