#include "utils/stream_urls.hpp"

#include "constants.hpp"
#include "platform/http.hpp"

namespace sv {

std::string encodeUriComponent(const std::string& raw) { return percentEncode(raw, "-_.!~*'()"); }

namespace {
// A key of "." or ".." would otherwise be a dot segment, which address
// normalisation removes together with its neighbour.
std::string coverSegment(const std::string& key) {
  if (key == ".") return "%2E";
  if (key == "..") return "%2E%2E";
  return encodeUriComponent(key);
}
}  // namespace

std::string buildStreamCoverUrl(const std::string& groupKey, const std::string& streamKey) {
  std::string base = AppConfig::instance().backendUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/stream/" + coverSegment(groupKey) + "/" + coverSegment(streamKey) + "/cover.jpg";
}

}  // namespace sv
