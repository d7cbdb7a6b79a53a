/*
 * Touches the configuration instance, logs that the update check is skipped, and finishes.
 */
#include "utils/app_refresh.hpp"

#include "constants.hpp"
#include "platform/log.hpp"

namespace sv {

Task<void> AppRefresh::hardRefresh() {
  (void)AppConfig::instance();
  devLog("Skipping version update check for local build");
  co_return;
}

}  // namespace sv
