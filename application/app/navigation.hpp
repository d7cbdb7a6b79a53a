// Navigation operations every page may use.
#pragma once

#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/subscription.hpp"
#include "platform/ui/page.hpp"

namespace sv::ui {
class Navigator;
}

namespace sv {

// Where a reload leads: `targetThing` is the dashboard page to start on (0
// devices, 1 groups, 4 account, 5 help); `targetPage` names a page within it
// (for instance "final_setup" after an order).
struct LoadingTarget {
  std::optional<std::string> targetPage;
  std::optional<int> targetThing;
};

// Replaces the context's page with a new loading page carrying the target;
// the whole loading sequence then runs again.
void reload(const ui::PageContext& context, LoadingTarget target);
void reload(const ui::PageContext& context, std::optional<int> targetThing = std::nullopt);

// What the dashboard shows once the user is back on it.
enum class DashboardRefresh {
  none,   // as it was left
  data,   // its devices and groups fetched again, in place
  start,  // the whole loading sequence again: a new language, a new plan
};

// Takes the user of the context's page back to the dashboard beneath it (or
// to the dashboard that is the page): the pages above it close, it turns to
// `target.targetThing` when one is given and refreshes as asked; a fresh
// start puts a loading page carrying the target in its place. A loading
// page found beneath instead, a dashboard still on its way, is started
// afresh with the target. Only when neither is there does the context's page
// give way to a loading page, as `reload` does. One dashboard is left on the
// stack whichever way the user leaves, never two.
void goToDashboard(const ui::PageContext& context, DashboardRefresh refresh, LoadingTarget target = {});

// While the handle lives, a session that could not be renewed sends the
// user of `navigator` in again through the loading page, which finds the
// store cleared and opens the sign-in page, as after an expired session at
// start. Every page of the stack goes: none of them can work signed out.
Subscription followSessionEnd(ui::Navigator& navigator);

// Replaces the context's page with the server-down page while it is shown;
// otherwise does nothing.
void redirectToServerDown(const ui::PageContext& context);

// Opens an outside address in the system's handler; true when it was handed
// over. The context and the label do not steer it.
Task<bool> openURL(const ui::PageContext& context, std::string url, std::string label);

}  // namespace sv
