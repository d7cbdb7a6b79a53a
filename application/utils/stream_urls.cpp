#include "utils/stream_urls.hpp"

#include <string_view>

#include "constants.hpp"

namespace sv {

std::string encodeUriComponent(const std::string& raw) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size() * 3);
  for (unsigned char ch : raw) {
    const bool alnum = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (alnum || kKept.find(static_cast<char>(ch)) != std::string_view::npos) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 0x0F]);
    }
  }
  return out;
}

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
