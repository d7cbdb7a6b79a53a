#include "app/calling_page.hpp"

#include "app/navigation.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {

CallingPage callingPage(const ui::PageContext& context) {
  CallingPage page;
  page.mounted = [context] { return context.mounted(); };
  page.showError = [context](std::string text) { showPageBar(context, text, ui::Tone::error); };
  // Not a coroutine: the task openURL returns owns its copies of the context
  // and the address.
  page.openUrl = [context](std::string url) { return openURL(context, std::move(url), std::string()); };
  return page;
}

}  // namespace sv
