// What a service call may do on the page that made it: show a red message
// bar and open an address in the browser, and only while that page is still
// there. Pages build one from their context (app/calling_page.hpp); tests
// build their own.
#pragma once

#include <functional>
#include <string>

#include "platform/async.hpp"

namespace sv {

struct CallingPage {
  // The page still belongs to its navigator (it may be covered).
  std::function<bool()> mounted;
  // Shows the red bar for the default time; does nothing unless the page is
  // shown.
  std::function<void(std::string)> showError;
  // Opens the address in the user's browser; the launcher's answer.
  std::function<Task<bool>(std::string)> openUrl;

  bool isMounted() const { return mounted && mounted(); }
  void error(std::string text) const {
    if (showError) showError(std::move(text));
  }
};

}  // namespace sv
