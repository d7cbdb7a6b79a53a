#include "platform/preferences.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <memory>
#include <stdexcept>

namespace sv {
namespace {

constexpr const char* kAppDir = "pl.corvel_works.sonvera_user_app";
constexpr const char* kGroup = "preferences";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

[[noreturn]] void raise(const std::string& what, GError* error) {
  std::string text = what + ": " + (error ? error->message : "unknown error");
  g_clear_error(&error);
  throw std::runtime_error(text);
}

// A missing file is an empty store; anything else unreadable is an error,
// except that a writer may start afresh over a file that is not a key file
// (it would otherwise refuse every write for good).
KeyFile load(const std::string& path, bool replaceMalformed) {
  KeyFile file(g_key_file_new(), &g_key_file_free);
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT) ||
        (replaceMalformed && error->domain == G_KEY_FILE_ERROR)) {
      g_clear_error(&error);
      file.reset(g_key_file_new());
    } else {
      raise("Unable to read the preferences \"" + path + "\"", error);
    }
  }
  return file;
}

}  // namespace

std::string Preferences::filePath() {
  gchar* path = g_build_filename(g_get_user_config_dir(), kAppDir, "preferences.ini", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

std::optional<std::string> Preferences::getString(const std::string& key) {
  KeyFile file = load(filePath(), false);
  gchar* value = g_key_file_get_string(file.get(), kGroup, key.c_str(), nullptr);
  if (value == nullptr) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

void Preferences::setString(const std::string& key, const std::string& value) {
  const std::string path = filePath();
  KeyFile file = load(path, true);
  g_key_file_set_string(file.get(), kGroup, key.c_str(), value.c_str());

  gchar* dir = g_path_get_dirname(path.c_str());
  int rc = g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  if (rc != 0) throw std::runtime_error("Unable to create the folder of \"" + path + "\"");

  // Written to a temporary file and renamed over the old one, so a crash
  // never leaves half a file.
  GError* error = nullptr;
  if (!g_key_file_save_to_file(file.get(), path.c_str(), &error)) {
    raise("Unable to write the preferences \"" + path + "\"", error);
  }
}

}  // namespace sv
