// The small preferences store (not secret): a GKeyFile at
// <user config dir>/pl.corvel_works.sonvera_user_app/preferences.ini,
// group "preferences". Failures raise std::runtime_error with GLib's text.
#pragma once

#include <optional>
#include <string>

namespace sv {

class Preferences {
 public:
  static std::optional<std::string> getString(const std::string& key);
  static void setString(const std::string& key, const std::string& value);
  static std::string filePath();
};

}  // namespace sv
