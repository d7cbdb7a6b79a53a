#include "app/calling_page.hpp"

#include "app/navigation.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"

namespace sv {

CallingPage callingPage(const ui::PageContext& context) {
  CallingPage page;
  page.mounted = [context] { return context.mounted(); };
  page.showError = [context](std::string text) {
    if (!context.isShown()) return;
    ui::SnackBarHost* bars = context.snackBars();
    if (!bars) return;
    ui::SnackBarSpec spec;
    spec.text = std::move(text);
    spec.background = ui::kRedColor;
    spec.foreground = ui::kWhiteColor;
    bars->show(std::move(spec));
  };
  // Not a coroutine: the task openURL returns owns its copies of the context
  // and the address.
  page.openUrl = [context](std::string url) { return openURL(context, std::move(url), std::string()); };
  return page;
}

}  // namespace sv
