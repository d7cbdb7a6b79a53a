/*
 * Builds the centred footer row of version, separator, credit and logo button, and opens the
 * maker's site when the logo is clicked. The footer keeps its own copy of the page context, which
 * the click handler passes to a coroutine that runs on its own.
 */
#include "widgets/templates/footer.hpp"

#include "app/navigation.hpp"
#include "constants.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr int kLogoHeight = 18;

std::string appVersion() {
  try {
    return AppConfig::instance().appVersion;
  } catch (const std::exception&) {
    return "";  // before the configuration is loaded (the gallery, tests)
  }
}

}  // namespace

// The context is taken by value so that the coroutine has its own copy across the await, whatever
// happens to the footer. A failed launch is only logged.
Task<void> openMakerSite(ui::PageContext context) {
  bool opened = co_await openURL(context, kMakerWebsiteUrl, "maker");
  if (!opened) devLog(std::string("Could not open ") + kMakerWebsiteUrl);
}

std::string makerSiteLinkName() {
  return AppTranslations::tOr("General.openMakerSite", "Open the Corvel Works website");
}

FooterWidget::FooterWidget(const ui::PageContext& context) : _context(context) {
  get_style_context()->add_class("sv-footer");
  set_hexpand(true);

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_margin_top(4);
  row->set_margin_bottom(4);

  // With no configuration loaded the version is empty, and the label shows just the word and the
  // colon.
  auto* version = Gtk::manage(new Gtk::Label(AppTranslations::t("General.version") + ": " + appVersion() + "  "));
  row->pack_start(*version, Gtk::PACK_SHRINK);

  auto* line = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_VERTICAL));
  line->set_margin_top(2);
  line->set_margin_bottom(2);
  row->pack_start(*line, Gtk::PACK_SHRINK);

  auto* by = Gtk::manage(new Gtk::Label(AppTranslations::t("General.solutionBy")));
  row->pack_start(*by, Gtk::PACK_SHRINK);

  auto* logo = Gtk::manage(new Gtk::Button());
  logo->set_relief(Gtk::RELIEF_NONE);
  // The button holds only an image, so it needs a name given in words.
  ui::nameControl(*logo, makerSiteLinkName());
  logo->set_image(*ui::assetImage("assets/images/logo_small_text.svg", -1, kLogoHeight, ui::palette::kBlack));
  // Without this, a desktop setting that turns off button images could leave the button blank.
  logo->set_always_show_image(true);
  logo->get_style_context()->add_class("sv-frame-footer-logo");
  // The launch does not depend on the page, so it may outlive the footer.
  logo->signal_clicked().connect([this] { sv::spawn(openMakerSite(_context), "footer link"); });
  row->pack_start(*logo, Gtk::PACK_SHRINK);

  add(*row);
}

}  // namespace sv
