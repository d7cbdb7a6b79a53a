// The version-update step of the loading page.
#pragma once

#include "platform/async.hpp"

namespace sv {

class AppRefresh {
 public:
  // Needs the configuration loaded (raises otherwise). A desktop build has
  // no update channel of its own, so the step only says it skipped.
  static Task<void> hardRefresh();
};

}  // namespace sv
