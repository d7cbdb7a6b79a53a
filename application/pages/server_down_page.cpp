#include "pages/server_down_page.hpp"

#include <optional>

#include "app/navigation.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/authorization.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/confirmation_popup.hpp"

namespace sv {
namespace {

constexpr const char* kRotateRightIcon = "object-rotate-right-symbolic";

// A short horizontal dotted line between the pictures.
class DottedLine : public Gtk::DrawingArea {
 public:
  DottedLine() {
    set_size_request(60, 8);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    Gdk::Cairo::set_source_rgba(cr, ui::rgba(ui::palette::kNeutral60));
    for (double x = 3; x < w; x += 8) {
      cr->arc(x, h / 2, 2, 0, 2 * M_PI);
      cr->fill();
    }
    return true;
  }
};

// `cssClass` gives the button its colour and its text size, `iconPx` the
// icon's size to go with that text.
Gtk::Button* iconButton(const std::string& text, const std::string& icon, const char* cssClass, int iconPx) {
  auto* button = Gtk::manage(new Gtk::Button());
  ui::addClasses(*button, "sv-frame-server-button");
  ui::addClasses(*button, cssClass);
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  content->pack_start(*ui::themeIcon(icon, iconPx, ""), Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new Gtk::Label(text));
  content->pack_start(*label, Gtk::PACK_SHRINK);
  button->add(*content);
  if (auto acc = button->get_accessible()) acc->set_name(text);
  button->set_halign(Gtk::ALIGN_CENTER);
  return button;
}

class ServerDownPageState : public ui::StateOf<ServerDownPage> {
 public:
  Gtk::Widget* build() override {
    auto* page = Gtk::manage(new Gtk::EventBox());
    page->set_name("server-down-page");
    page->get_style_context()->add_class("sv-frame-plain-page");
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_margin_start(24);
    column->set_margin_end(24);
    page->add(*column);

    // The application, a broken link, the server.
    auto* pictures = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    pictures->set_halign(Gtk::ALIGN_CENTER);
    pictures->pack_start(*ui::assetImage("assets/images/blue_logo.svg", 64, 64, ui::palette::kBrand), Gtk::PACK_SHRINK);
    pictures->pack_start(*Gtk::manage(new DottedLine()), Gtk::PACK_SHRINK);
    // The cross is a picture of the broken link, not a close button; left to
    // the icon it would be read out as "Close".
    auto* broken = ui::themeIcon("window-close-symbolic", 40, "sv-frame-error-icon");
    if (auto acc = broken->get_accessible()) acc->set_name(AppTranslations::t("ServerDownPage.noConnection"));
    pictures->pack_start(*broken, Gtk::PACK_SHRINK);
    pictures->pack_start(*Gtk::manage(new DottedLine()), Gtk::PACK_SHRINK);
    pictures->pack_start(*ui::themeIcon("network-server-symbolic", 64, "sv-frame-server-icon"), Gtk::PACK_SHRINK);
    column->pack_start(*pictures, Gtk::PACK_SHRINK);

    auto* message = Gtk::manage(new Gtk::Label(AppTranslations::t("ServerDownPage.message")));
    message->set_justify(Gtk::JUSTIFY_CENTER);
    message->set_line_wrap(true);
    message->get_style_context()->add_class("sv-frame-server-message");
    column->pack_start(*message, Gtk::PACK_SHRINK);

    auto* retry =
        iconButton(AppTranslations::t("ServerDownPage.retry"), "view-refresh-symbolic", "sv-frame-server-retry", 18);
    retry->signal_clicked().connect([this] { reload(context()); });
    column->pack_start(*retry, Gtk::PACK_SHRINK);

    auto* hard = iconButton(AppTranslations::t("ServerDownPage.hardReload"), kRotateRightIcon,
                            "sv-frame-server-hard-reload", 15);
    hard->signal_clicked().connect([this] { spawn(_confirmHardReload(), "server-down: hard reload question"); });
    column->pack_start(*hard, Gtk::PACK_SHRINK);

    auto* explanation = Gtk::manage(new Gtk::Label(AppTranslations::t("ServerDownPage.explenation")));
    explanation->set_justify(Gtk::JUSTIFY_CENTER);
    explanation->set_line_wrap(true);
    explanation->set_max_width_chars(70);
    explanation->get_style_context()->add_class("sv-frame-server-explanation");
    column->pack_start(*explanation, Gtk::PACK_SHRINK);
    return page;
  }

 private:
  Task<void> _confirmHardReload() {
    CustomConfirmationOptions options;
    options.confirmButtonTone = ui::Tone::error;
    options.cancelText = AppTranslations::t("ServerDownPage.cancel");
    options.cancelIcon = kIconClose;
    options.onCancel = [] {};
    options.highlightText = AppTranslations::t("ServerDownPage.sessionClear");
    options.highlightTone = ui::Tone::error;
    options.widthFactor = 0.4;
    options.destructive = true;  // it signs the user out
    AliveToken alive = aliveToken();
    // Named: g++ 12 can destroy the temporaries of a co_await expression twice,
    // and a closure holding a token or a shared flag then releases it twice.
    Task<void> question = ConfirmationPopupUtils::showCustomConfirmation(
        context(), kRotateRightIcon, AppTranslations::t("ServerDownPage.hardReloadConfirmButton"),
        [this, alive] {
          if (isAlive(alive)) spawn(_performHardReload(), "server-down: hard reload");
        },
        AppTranslations::t("ServerDownPage.hardReloadConfirmMessage"),
        AppTranslations::t("ServerDownPage.hardReloadConfirmTitle"), std::move(options));
    co_await question;
  }

  Task<void> _performHardReload() {
    // The user signs out: what that session's changes still tell would
    // land on the sign-in page.
    ui::endSessionOutcomes();
    try {
      co_await AuthService::logout();
    } catch (...) {
      // Whatever the store still holds, the loading page deals with it.
    }
    if (mounted() && context().mounted()) reload(context());
  }
};

}  // namespace

std::unique_ptr<ui::State> ServerDownPage::createState() { return std::make_unique<ServerDownPageState>(); }

}  // namespace sv
