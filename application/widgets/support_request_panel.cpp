#include "widgets/support_request_panel.hpp"

namespace sv {

SupportRequestPanel::SupportRequestPanel(ui::State& page) : _page(page) {}
SupportRequestPanel::~SupportRequestPanel() = default;

// Temporary face until the banner lands.
Gtk::Widget* SupportRequestPanel::buildContactBanner(bool /*compact*/) {
  return Gtk::manage(new Gtk::Label("support"));
}

}  // namespace sv
