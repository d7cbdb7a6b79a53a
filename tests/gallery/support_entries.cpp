// The contact banner in both forms, and the panel it opens, on a page that
// owns the panel as the account page does. Sending needs a backend; without
// one the panel shows its failure notice.
#include <gtkmm.h>

#include <memory>

#include "gallery.hpp"
#include "widgets/support_request_panel.hpp"

namespace sv::gallery {
namespace {

class SupportPage : public ui::Page {
 public:
  explicit SupportPage(bool openPanel) : openPanel(openPanel) {}
  std::unique_ptr<ui::State> createState() override;
  bool openPanel;
};

class SupportPageState : public ui::StateOf<SupportPage> {
 public:
  void initState() override {
    if (!widget().openPanel) return;
    Glib::signal_idle().connect_once([this, alive = aliveToken()] {
      if (isAlive(alive) && mounted()) panel.messageField().get_buffer()->set_text("123456789");
      if (isAlive(alive) && mounted()) panel._showSupportRequestPanel();
    });
  }
  Gtk::Widget* build() override {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 24));
    column->set_margin_start(24);
    column->set_margin_end(24);
    column->set_margin_top(24);
    auto* wide = Gtk::manage(new Gtk::Box());
    wide->set_size_request(420, -1);
    wide->set_halign(Gtk::ALIGN_START);
    wide->pack_start(*panel.buildContactBanner(false), Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*wide, Gtk::PACK_SHRINK);
    auto* compact = Gtk::manage(new Gtk::Box());
    compact->set_size_request(340, -1);
    compact->set_halign(Gtk::ALIGN_START);
    compact->pack_start(*panel.buildContactBanner(true), Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*compact, Gtk::PACK_SHRINK);
    return column;
  }
  SupportRequestPanel panel{*this};
};

std::unique_ptr<ui::State> SupportPage::createState() { return std::make_unique<SupportPageState>(); }

const bool registered = [] {
  registerGalleryPage("contact-banner", [] { return std::make_unique<SupportPage>(false); });
  registerGalleryPage("support-request-panel", [] { return std::make_unique<SupportPage>(true); });
  return true;
}();

}  // namespace
}  // namespace sv::gallery
