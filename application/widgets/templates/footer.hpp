// The grey strip at the bottom of nearly every page: the application
// version and the maker's logo, which opens the maker's web site.
#pragma once

#include <gtkmm.h>

#include "platform/ui/page.hpp"

namespace sv {

inline constexpr const char* kMakerWebsiteUrl = "https://corvelworks.pl";

class FooterWidget : public Gtk::EventBox {
 public:
  // The logo's link needs the page the footer sits in.
  explicit FooterWidget(const ui::PageContext& context);

 private:
  ui::PageContext _context;
};

}  // namespace sv
