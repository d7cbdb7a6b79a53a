// Addresses of stream resources on the backend.
#pragma once

#include <string>

namespace sv {

// The cover image of a stream: "<backend>/stream/<group>/<stream>/cover.jpg",
// both keys percent-encoded as single path segments (a key "." or ".." with
// its dots encoded too, so it stays a segment). Loaded without credentials.
std::string buildStreamCoverUrl(const std::string& groupKey, const std::string& streamKey);

// Percent-encodes every byte except ASCII letters, digits and - _ . ! ~ * ' ( ),
// the way browsers' encodeURIComponent does; the result is one path segment.
std::string encodeUriComponent(const std::string& raw);

}  // namespace sv
