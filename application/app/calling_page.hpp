// The page side of a service call: red message bars in the page's overlay
// while it is shown, links through openURL while it is mounted.
#pragma once

#include "platform/ui/page.hpp"
#include "services/calling_page.hpp"

namespace sv {

CallingPage callingPage(const ui::PageContext& context);

}  // namespace sv
