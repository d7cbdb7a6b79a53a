// The header band of the pages without an app bar: the waves, the product
// logo (a link to the product's web site) and the page's title.
#pragma once

#include <gtkmm.h>

#include <string>

#include "platform/ui/page.hpp"

namespace sv {

inline constexpr const char* kProductWebsiteUrl = "https://sonvera.pl";

// The banner logo's name for screen readers: what pressing it does, in the
// current language.
std::string productSiteLinkName();

// Fills the space its parent gives it. The logo is a third of the window's
// width wide.
Gtk::Widget* buildTitleBanner(const ui::PageContext& context, const std::string& title);

}  // namespace sv
