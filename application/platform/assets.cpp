/*
 * Keeps one process-wide data folder, "." until it is set, and prefixes it to relative asset
 * paths; setting it affects only paths built afterwards.
 */
#include "platform/assets.hpp"

#include <glib.h>

#include <stdexcept>

namespace sv {
namespace {
std::string& root() {
  static std::string r = ".";
  return r;
}
}  // namespace

void setAssetRoot(std::string dir) { root() = std::move(dir); }
const std::string& assetRoot() { return root(); }
std::string assetPath(const std::string& relative) { return root() + "/" + relative; }

// The file is read in one blocking call when the task is awaited, so a failure surfaces there, not
// at this call.
Task<std::string> loadAssetText(std::string relative) {
  gchar* data = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  std::string path = assetPath(relative);
  if (!g_file_get_contents(path.c_str(), &data, &len, &err)) {
    std::string msg = "Unable to load asset: \"" + relative + "\"";
    if (err) {
      msg += " (" + std::string(err->message) + ")";
      g_error_free(err);
    }
    throw std::runtime_error(msg);
  }
  std::string text(data, len);
  g_free(data);
  co_return text;
}

}  // namespace sv
