// Stands in for the desktop's URL launcher while it lives: remembers what
// would have been opened instead of opening it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async.hpp"
#include "utils/url_launch.hpp"

namespace sv::uitest {

class RecordingLauncher final : public UrlLauncher {
 public:
  // `opens` says which addresses a handler takes; every one by default.
  explicit RecordingLauncher(std::function<bool(const std::string&)> opens = {}) : opens_(std::move(opens)) {
    setUrlLauncher(this);
  }
  ~RecordingLauncher() override { setUrlLauncher(nullptr); }
  RecordingLauncher(const RecordingLauncher&) = delete;
  RecordingLauncher& operator=(const RecordingLauncher&) = delete;

  Task<bool> canLaunch(std::string url) override { co_return takes(url); }
  Task<bool> launch(std::string url, LaunchMode mode) override {
    launched.push_back(url);
    modes.push_back(mode);
    if (raises) throw LauncherException("the handler failed");
    co_return takes(url);
  }

  std::vector<std::string> launched;
  std::vector<LaunchMode> modes;
  // Every launch fails the way a broken plug-in fails.
  bool raises = false;

 private:
  bool takes(const std::string& url) const { return !opens_ || opens_(url); }
  std::function<bool(const std::string&)> opens_;
};

}  // namespace sv::uitest
