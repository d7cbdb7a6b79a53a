// The stream catalogue: the streams the backend offers, by stream group, with
// their localised names and qualities, and the names shown for them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async.hpp"

namespace sv {

// Language code -> name, in the order the backend gave them.
using LocalizedNames = std::vector<std::pair<std::string, std::string>>;

// One catalogue stream. Built once per catalogue load and only read after.
struct StreamInfo {
  std::string stream;                               // the key every selection uses
  std::string group;                                // the stream group key
  LocalizedNames name;                              // {"en": stream} when the backend gave no usable name
  LocalizedNames groupName;                         // empty when the backend gave none
  std::optional<std::vector<std::string>> quality;  // quality wire texts, backend order

  std::string displayName(std::string_view languageCode) const;
  std::string displayGroupName(std::string_view languageCode) const;
  // "StreamInfo(stream: ..., group: ..., name: {en: ...}, groupName: {...}, quality: [...])"
  std::string toString() const;

  bool operator==(const StreamInfo&) const = default;
};

// Stream group key -> its streams; groups and streams in ascending key order
// (byte order, so upper case before lower case).
using StreamCatalogue = std::map<std::string, std::vector<StreamInfo>>;

class StreamService {
 public:
  // GET "/streams" with the stored "Session" and access token (the given
  // token gives way to it, see session_credentials.hpp). None stored: an
  // empty catalogue without a request; a status other than 200 or a
  // "success" false: an empty catalogue. Transport failures and malformed
  // replies are raised (SocketException, ClientException, FormatException).
  // Call it on a named instance.
  Task<StreamCatalogue> getStreams(std::string accessToken);

  // Each group's streams in ascending key order; equal keys keep their order.
  static StreamCatalogue sortStreams(StreamCatalogue catalogue);
};

// Display names in the current language ("en" before any is loaded).
std::string displayStreamNameFromInfo(const StreamInfo& info);
std::string displayStreamGroupNameFromInfo(const StreamInfo& info);
// The first stream with that key in catalogue order; else the key with each
// "-" as a space.
std::string displayStreamName(std::string_view streamKey, const StreamCatalogue& catalogue);
// The group name of the group's first stream; else the key with each run of
// "-" and "_" as one space.
std::string displayStreamGroupName(std::string_view groupKey, const StreamCatalogue& catalogue);

}  // namespace sv
