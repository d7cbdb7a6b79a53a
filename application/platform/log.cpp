#include "platform/log.hpp"

#include <glib.h>

#include <algorithm>

namespace sv {
namespace {
std::vector<LogCapture*>& captures() {
  static std::vector<LogCapture*> v;
  return v;
}
// Lines quote replies and failures that quote replies, whose bytes need not
// be UTF-8: those that are not are written as \xNN, so every line is text.
std::string printable(std::string_view text) {
  const char* end = nullptr;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) return std::string(text);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 16);
  std::string_view rest = text;
  while (!rest.empty()) {
    g_utf8_validate(rest.data(), static_cast<gssize>(rest.size()), &end);
    const auto valid = static_cast<std::size_t>(end - rest.data());
    out.append(rest.data(), valid);
    if (valid == rest.size()) break;
    const auto bad = static_cast<unsigned char>(rest[valid]);
    out += "\\x";
    out.push_back(hex[bad >> 4]);
    out.push_back(hex[bad & 0x0F]);
    rest.remove_prefix(valid + 1);
  }
  return out;
}

// The message and its format arguments must come last: GLib reads every
// pair after "MESSAGE" as printf arguments, so a field there never arrives.
void emit(const char* kind, const std::string& s) {
  g_log_structured("sonvera", G_LOG_LEVEL_DEBUG, "SONVERA_KIND", kind, "MESSAGE", "%s", s.c_str());
}
}  // namespace

void devLog(std::string_view text) {
  std::string line = printable(text);
  for (auto* c : captures()) c->lines_.push_back(line);
  emit("log", line);
}

void debugPrint(std::string_view text) {
  std::string line = printable(text);
  for (auto* c : captures()) c->debug_.push_back(line);
  emit("debug", line);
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
