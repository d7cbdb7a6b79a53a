#include "widgets/streamer_launch.hpp"

#include <glib.h>

#include "constants.hpp"
#include "platform/http.hpp"
#include "services/storage.hpp"

namespace sv {

std::string base64UrlPadded(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

namespace {

// Like encodePathSegment, but "." and ".." (which a stored value could
// hold) are encoded rather than refused: the streamer host takes the
// segments by position and must still get three of them.
std::string segment(const std::string& raw) {
  if (raw == "." || raw == "..") return percentEncode(raw, "");
  return encodePathSegment(raw);
}

}  // namespace

std::string streamerLaunchUrl(const std::string& base, const std::string& session, const std::string& accessToken,
                              const std::string& email) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/" + segment(session) + "/" + segment(accessToken) + "/" + segment(base64UrlPadded(email));
}

Task<std::string> buildStreamerLaunchUrl() {
  std::optional<std::string> token = co_await Storage::getFromStorage("access_token");
  std::optional<std::string> session = co_await Storage::getFromStorage("Session");
  std::optional<std::string> email = co_await Storage::getFromStorage("email");
  co_return streamerLaunchUrl(AppConfig::instance().streamerUrlForEnvironment(), session.value_or(""),
                              token.value_or(""), email.value_or(""));
}

}  // namespace sv
