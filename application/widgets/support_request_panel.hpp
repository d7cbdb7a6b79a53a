// The account page's way to write to support: the contact banner and the
// panel it opens (a dialog on wide windows, a sheet at the bottom on narrow
// ones) with the message draft, its checks and the sending states.
//
// The account page's state owns one of these for its whole life, so the
// draft survives closing and reopening the panel and ends with the page.
// Changes of the panel's state rebuild the owning page.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "platform/ui/page.hpp"

namespace sv {

class SupportRequestPanel {
 public:
  // `page`: the owning page state; it outlives this object.
  explicit SupportRequestPanel(ui::State& page);
  ~SupportRequestPanel();
  SupportRequestPanel(const SupportRequestPanel&) = delete;
  SupportRequestPanel& operator=(const SupportRequestPanel&) = delete;

  // A fresh Gtk::manage'd banner for the page's build(); compact in the
  // narrow layout.
  Gtk::Widget* buildContactBanner(bool compact);

 private:
  ui::State& _page;
};

}  // namespace sv
