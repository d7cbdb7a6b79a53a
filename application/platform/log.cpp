#include "platform/log.hpp"

#include <glib.h>

#include <algorithm>

namespace sv {
namespace {
std::vector<LogCapture*>& captures() {
  static std::vector<LogCapture*> v;
  return v;
}
// The message and its format arguments must come last: GLib reads every
// pair after "MESSAGE" as printf arguments, so a field there never arrives.
void emit(const char* kind, std::string_view text) {
  std::string s(text);
  g_log_structured("sonvera", G_LOG_LEVEL_DEBUG, "SONVERA_KIND", kind, "MESSAGE", "%s", s.c_str());
}
}  // namespace

void devLog(std::string_view text) {
  for (auto* c : captures()) c->lines_.emplace_back(text);
  emit("log", text);
}

void debugPrint(std::string_view text) {
  for (auto* c : captures()) c->debug_.emplace_back(text);
  emit("debug", text);
}

LogCapture::LogCapture() { captures().push_back(this); }
LogCapture::~LogCapture() {
  auto& v = captures();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

bool LogCapture::contains(std::string_view needle) const { return count(needle) > 0; }
std::size_t LogCapture::count(std::string_view needle) const {
  return std::count_if(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

}  // namespace sv
