/*
 * Builds a page's banner as an overlay: a picture scaled to cover the whole area, with a clickable
 * logo in the middle and the title at the bottom. Each size allocation schedules one idle
 * callback, which works out the logo's width and reloads the image only when that width has
 * changed. A click on the logo starts a coroutine that opens the product's site. Pictures that
 * fail to load are logged, and the rest of the banner still works.
 */
#include "widgets/templates/title_banner.hpp"

#include <algorithm>
#include <cmath>

#include "app/navigation.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr std::uint32_t kLogoColor = ui::palette::kNeutral29;
constexpr const char* kWaves = "assets/images/waves.png";
constexpr const char* kLogo = "assets/images/logo-sonvera.svg";

// A picture stretched to cover the whole area, cropped where it does not
// fit, centred.
class CoverPicture : public Gtk::DrawingArea {
 public:
  explicit CoverPicture(const std::string& asset) {
    try {
      picture_ = ui::loadAssetPixbuf(asset, -1, -1);
    } catch (const std::exception& e) {
      devLog(std::string("Cannot load the banner picture: ") + e.what());
    }
    set_hexpand(true);
    set_vexpand(true);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Stays null when the constructor could not load the asset; nothing is painted then.
    if (!picture_) return false;
    const double w = get_allocated_width(), h = get_allocated_height();
    const double pw = picture_->get_width(), ph = picture_->get_height();
    if (w <= 0 || h <= 0 || pw <= 0 || ph <= 0) return false;
    // The larger ratio leaves no gap: a 400×200 picture in an 800×200 area gets max(2, 1) = 2,
    // becomes 800×400 and is shifted up by 100, losing 100 at the top and at the bottom.
    const double scale = std::max(w / pw, h / ph);
    cr->translate((w - pw * scale) / 2, (h - ph * scale) / 2);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, picture_, 0, 0);
    cr->paint();
    return true;
  }
  // Asking for no space keeps the picture's own dimensions from dictating the banner's size.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }

 private:
  Glib::RefPtr<Gdk::Pixbuf> picture_;
};

class TitleBanner : public Gtk::Overlay {
 public:
  TitleBanner(const ui::PageContext& context, const std::string& title) : context_(context) {
    set_hexpand(true);
    set_vexpand(true);
    add(waves_);

    logo_.set_relief(Gtk::RELIEF_NONE);
    ui::nameControl(logo_, productSiteLinkName());
    ui::setFrameControl(logo_);
    logo_.set_halign(Gtk::ALIGN_CENTER);
    logo_.set_valign(Gtk::ALIGN_CENTER);
    logo_.add(logoImage_);
    logo_.get_style_context()->add_class("sv-frame-logo-link");
    logo_.signal_clicked().connect([this] { sv::spawn(openProductSite(context_), "banner link"); });
    add_overlay(logo_);

    title_.set_text(title);
    title_.set_halign(Gtk::ALIGN_CENTER);
    title_.set_valign(Gtk::ALIGN_END);
    title_.set_justify(Gtk::JUSTIFY_CENTER);
    title_.set_line_wrap(true);
    title_.set_margin_bottom(8);
    Pango::AttrList attrs;
    auto size = Pango::Attribute::create_attr_scale(1.4);
    attrs.insert(size);
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    attrs.insert(weight);
    title_.set_attributes(attrs);
    add_overlay(title_);
    set_overlay_pass_through(title_, true);

    // Connected to run after the default handler, so the new allocation is already in place.
    signal_size_allocate().connect([this](Gtk::Allocation&) { scheduleLogoSize(); }, true);
  }

  // The idle callback captures `this`, so a pending one must not outlive the banner.
  ~TitleBanner() override { resize_.disconnect(); }

  int logoWidth() const { return logoWidth_; }

 private:
  // Static, with the context taken by value: the coroutine holds its own copy and does not touch
  // the banner, which may be gone when the await resumes.
  static Task<void> openProductSite(ui::PageContext context) {
    bool opened = co_await openURL(context, kProductWebsiteUrl, "product");
    if (!opened) devLog(std::string("Could not open ") + kProductWebsiteUrl);
  }

  // The logo follows the window's width; it is sized on idle so that a new
  // picture never changes sizes in the middle of an allocation.
  void scheduleLogoSize() {
    // Several allocations before the next idle share one callback.
    if (resize_.connected()) return;
    resize_ = Glib::signal_idle().connect([this] {
      auto* top = get_toplevel();
      int width = top && top->get_is_toplevel() ? top->get_allocated_width() : get_allocated_width();
      int logo = std::max(1, width / 3);
      // Setting the image can cause another allocation; the unchanged width ends that cycle.
      // Widths of 1200 and 1201 both give 400, so nothing is reloaded.
      if (logo != logoWidth_) {
        // Stored before loading, so a failed load is not retried until the width changes.
        logoWidth_ = logo;
        try {
          logoImage_.set(ui::loadAssetPixbuf(kLogo, logo, -1, kLogoColor));
        } catch (const std::exception& e) {
          devLog(std::string("Cannot load the banner logo: ") + e.what());
        }
      }
      // Returning false removes the idle source, which lets the next allocation schedule a new
      // one.
      return false;
    });
  }

  ui::PageContext context_;
  CoverPicture waves_{kWaves};
  Gtk::Button logo_;
  Gtk::Image logoImage_;
  Gtk::Label title_;
  int logoWidth_ = 0;
  sigc::connection resize_;
};

}  // namespace

std::string productSiteLinkName() {
  return AppTranslations::tOr("General.openProductSite", "Open the Sonvera website");
}

Gtk::Widget* buildTitleBanner(const ui::PageContext& context, const std::string& title) {
  // Managed, so the container it is added to owns it.
  return Gtk::manage(new TitleBanner(context, title));
}

}  // namespace sv
