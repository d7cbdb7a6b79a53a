/*
 * Decides which addresses may leave the application and hands them to a launcher. A launch first
 * passes the scheme check, which lets http through for loopback hosts alone, and only then asks
 * the launcher in force. That launcher is one process-wide pointer with the plug-in as its
 * fallback, so an installed replacement serves every later call.
 */
#include "utils/url_launch.hpp"

#include <glib.h>

#include <string_view>

namespace sv {
namespace {

class PluginUrlLauncher final : public UrlLauncher {
 public:
  Task<bool> canLaunch(std::string url) override { return Launcher::canLaunch(std::move(url)); }
  Task<bool> launch(std::string url, LaunchMode mode) override { return Launcher::launch(std::move(url), mode); }
};

UrlLauncher*& installed() {
  static UrlLauncher* l = nullptr;
  return l;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

UrlLauncher& urlLauncher() {
  static PluginUrlLauncher plugin;
  return installed() ? *installed() : plugin;
}

// Only the pointer is kept: the launcher must outlive its installation and any launch still under
// way.
void setUrlLauncher(UrlLauncher* launcher) { installed() = launcher; }

bool isAllowedUrl(const std::string& url) {
  // GLib reads the text only up to a NUL: what it would judge is not what
  // the browser would be handed.
  if (url.find('\0') != std::string::npos) return false;
  char* raw = g_uri_parse_scheme(url.c_str());
  if (!raw) return false;
  std::string scheme(raw);
  g_free(raw);
  // Schemes are case-insensitive, so "HTTPS" must compare equal to "https".
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  if (scheme == "https" || scheme == "mailto" || scheme == "tel" || scheme == "sms") return true;
  if (scheme != "http") return false;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  // The host text belongs to `uri`, so it is judged before the unref.
  bool loopback = host && isLoopbackHost(host);
  g_uri_unref(uri);
  return loopback;
}

Task<bool> launchUrl(std::string url) {
  if (!isAllowedUrl(url)) co_return false;
  UrlLauncher& launcher = urlLauncher();

  if (startsWith(url, "mailto:") || startsWith(url, "tel:") || startsWith(url, "sms:")) {
    try {
      if (co_await launcher.launch(url, LaunchMode::platformDefault)) co_return true;
      co_return co_await launcher.launch(url, LaunchMode::externalApplication);
    } catch (const std::exception&) {
      // A handler that throws may still be reachable another way; ask.
    }
    // Reached only after an exception, since both launches above return. It stands outside the
    // handler because co_await is not allowed inside a catch block.
    if (!co_await launcher.canLaunch(url)) co_return false;
    co_await launcher.launch(url, LaunchMode::externalApplication);
    co_return true;
  }

  if (!co_await launcher.canLaunch(url)) co_return false;
  co_await launcher.launch(url, LaunchMode::externalApplication);
  co_return true;
}

}  // namespace sv
