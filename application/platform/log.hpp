// The developer log: free text through GLib's structured log, domain
// "sonvera" (shown with G_MESSAGES_DEBUG=sonvera). Nothing secret may reach it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

void devLog(std::string_view text);
// The toolkit's debug print: used only where a failure must not reach the
// developer log proper (a translation file that cannot be read).
void debugPrint(std::string_view text);

// Tests capture what was logged while the capture lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& debugLines() const { return debug_; }
  bool contains(std::string_view needle) const;  // any line containing it
  std::size_t count(std::string_view needle) const;
  void clear() {
    lines_.clear();
    debug_.clear();
  }

 private:
  friend void devLog(std::string_view);
  friend void debugPrint(std::string_view);
  std::vector<std::string> lines_, debug_;
};

}  // namespace sv
