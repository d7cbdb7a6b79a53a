#include "models/config_page_model.hpp"

#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/timezones.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

// Where the audio state lies: the audio reply's "audio" object or the reply
// itself, unless the reply is empty or only names the device, when the
// settings reply's "audio" stands in. Null when neither has one.
const Json* audioObjectOf(const Json& a, const Json& s) {
  const bool aEmpty = !a.is_object() || a.empty();
  if (aEmpty || (a.contains("device") && !a.contains("audio") && !a.contains("volume"))) {
    const Json& sa = jsonMember(s, "audio");
    return sa.is_null() ? nullptr : &sa;
  }
  const Json& aa = jsonMember(a, "audio");
  return aa.is_null() ? &a : &aa;
}

}  // namespace

StreamConfig ConfigPageModel::fallbackRecord() const {
  // The current stream group, a catalogue key like everywhere else the
  // record's group is one; never the name of the device's group.
  return StreamConfig{currentStreamName, std::string(streamQualityName(selectedQuality)), currentStreamGroup};
}

AudioConfig ConfigPageModel::defaultAudio() {
  AudioConfig defaults;
  defaults.muted = false;
  defaults.panelControlsEnabled = true;
  defaults.playbackScheduleEnabled = false;
  return defaults;
}

void ConfigPageModel::applyReplies(const Json& a, const Json& s, const std::string& deviceType, const Held& held) {
  // The selection the settings reply reports as the device's.
  if (const Json& stream = jsonMember(s, "stream"); stream.is_object()) {
    StreamData stored = StreamData::fromJson(stream);
    if (!stored.name.empty() && !stored.group.empty()) storedSelection = stored;
  }
  volumeRange = DeviceVolumeRange::fromAudioResponses(deviceType, a, s);

  const Json* audio = audioObjectOf(a, s);
  const Json& settingsAudio = jsonMember(s, "audio");
  if (!audio) {
    audioConfig = defaultAudio();
    streamRecord = fallbackRecord();
  } else {
    if (!audio->is_object()) throw FormatException("\"audio\" is not an object");
    // The lock flag of the audio object wins; the settings' stands in.
    Json copy = *audio;
    const Json& own = jsonMember(*audio, "panel_controls_enabled");
    const Json& fromSettings = jsonMember(settingsAudio, "panel_controls_enabled");
    if (own.is_boolean())
      copy["panel_controls_enabled"] = own;
    else if (settingsAudio.is_object() && fromSettings.is_boolean())
      copy["panel_controls_enabled"] = fromSettings;
    else
      copy["panel_controls_enabled"] = nullptr;
    audioConfig = AudioConfig::fromMap(copy);
    if (audioConfig->panelControlsEnabled) panelLocked = !*audioConfig->panelControlsEnabled;

    const Json& ownStream = jsonMember(*audio, "stream");
    const Json& streamValue = ownStream.is_null() ? jsonMember(s, "stream") : ownStream;
    if (streamValue.is_null()) {
      streamRecord = fallbackRecord();
    } else {
      // A stream that is not an object keeps the record as it was.
      if (streamValue.is_object()) {
        StreamData data = StreamData::fromJson(streamValue).withStoredPreference(storedSelection);
        effectiveQuality = data.effectiveQuality;
        autoSupport = data.supportsAutoQuality;
        streamRecord = StreamConfig{data.name, data.qualityPreference, data.group};
      }
      if (streamRecord) {
        currentStreamName = streamRecord->stream.value_or("");
        currentStreamGroup = streamRecord->streamGroup.value_or("");
        if (auto q = parseStreamQuality(streamRecord->quality)) selectedQuality = *q;
      }
    }
  }
  if (held.volume && audioConfig) {
    audioConfig->volume = held.volume;
    if (held.unmute) audioConfig->muted = false;
  }

  if (held.cardOpen && schedule != scheduleBaseline) scheduleUnsaved = true;
  if (settingsAudio.is_object()) {
    if (const Json& remote = jsonMember(settingsAudio, "playback_schedule"); !remote.is_null() && !scheduleUnsaved) {
      const WeekSchedule read = WeekSchedule::fromMap(remote);
      for (const ScheduleDay& d : scheduleDays) {
        DaySchedule& day = schedule.day(d.key);
        day.intervals = read.day(d.key).intervals;
        day.enabled = !day.intervals.empty();
      }
      scheduleBaseline = schedule;
    }
    if (const Json& enabled = jsonMember(settingsAudio, "playback_schedule_enabled"); !enabled.is_null()) {
      if (!enabled.is_boolean()) throw FormatException("\"playback_schedule_enabled\" is not a truth value");
      if (audioConfig) audioConfig->playbackScheduleEnabled = enabled.get<bool>();
    }
  }

  // A "timezone" of null clears the zone; none leaves it. A text that is no
  // zone name counts as no zone: the page offers to set one, rather than
  // showing the text or sending it back.
  if (const Json& time = jsonMember(s, "time"); time.is_object() && time.contains("timezone")) {
    const Json& zone = time["timezone"];
    if (zone.is_null()) {
      timezone.reset();
    } else if (!zone.is_string()) {
      throw FormatException("\"timezone\" is not text");
    } else if (const std::string& name = zone.get_ref<const std::string&>(); looksLikeIanaZoneName(name)) {
      timezone = name;
    } else {
      if (!name.empty()) devLog("The device's time zone is not a zone name; taken as none");
      timezone.reset();
    }
  }

  // The record's quality and stream are the current ones.
  if (streamRecord && streamRecord->quality) {
    if (auto q = parseStreamQuality(streamRecord->quality)) selectedQuality = *q;
    if (streamRecord->stream) currentStreamName = *streamRecord->stream;
  }
}

}  // namespace sv
