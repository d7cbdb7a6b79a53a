// The grey strip at the bottom of nearly every page: the application
// version and the maker's logo, which opens the maker's web site.
#pragma once

#include <gtkmm.h>

#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"

namespace sv {

inline constexpr const char* kMakerWebsiteUrl = "https://corvelworks.pl";

// What a screen reader says for a logo that opens the maker's web site: what
// pressing it does, in the current language, not the address itself.
std::string makerSiteLinkName();
// Opens the maker's web site from a logo on `context`'s page.
Task<void> openMakerSite(ui::PageContext context);

class FooterWidget : public Gtk::EventBox {
 public:
  // The logo's link needs the page the footer sits in.
  explicit FooterWidget(const ui::PageContext& context);

 private:
  ui::PageContext _context;
};

}  // namespace sv
