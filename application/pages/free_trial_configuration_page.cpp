#include "pages/free_trial_configuration_page.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "app/navigation.hpp"
#include "pages/pricing_summary_parts.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/tick_animation.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

constexpr std::uint32_t kTrialBlue = 0xFF12A6DC;
constexpr std::uint32_t kNearBlack = 0xFF212121;
constexpr std::uint32_t kGrey = 0xFF757575;
constexpr const char* kStreamerName = "Sonvera Streamer";
constexpr const char* kStreamerPicture = "assets/images/sv_streamer_ikona.png";
constexpr std::int64_t kSuccessMessageMs = 3000;

std::string px(int size) { return std::to_string(size) + "px"; }

Gtk::Label* centredText(const std::string& text, const std::string& css) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_max_width_chars(1);  // wraps at the width it is given
  ui::setWidgetCss(*label, css);
  return label;
}

}  // namespace

std::string freeTrialOfferUrl() { return std::string(kProductWebsiteUrl) + "/oferta"; }

int freeTrialStreamerCardWidth(int width) {
  if (width < FreeTrialConfigurationPageState::kNarrowWidth) return std::max(0, width - 100);
  return std::clamp(static_cast<int>(width * 0.5), 350, 500);
}

std::unique_ptr<ui::State> FreeTrialConfigurationPage::createState() {
  return std::make_unique<FreeTrialConfigurationPageState>();
}

void FreeTrialConfigurationPageState::initState() {
  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());

  Gtk::Entry& field = _quantityController;
  field.set_name("trial-quantity");
  field.set_text("0");
  field.set_max_length(3);
  field.set_width_chars(3);
  field.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  field.set_alignment(Gtk::ALIGN_CENTER);
  field.set_has_frame(false);
  // One style for the field's life; the card's state and layout pick the
  // digits' colour and size through classes.
  auto style = Gtk::CssProvider::create();
  style->load_from_data("* { background: transparent; border: none; box-shadow: none; padding: 0; font-weight: bold; "
                        "font-size: 24px; color: " + ui::cssColor(kTrialBlue) +
                        "; } *.wide { font-size: 32px; } *.active { color: #FFFFFF; }");
  field.get_style_context()->add_provider(style, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  setReaderName(field, AppTranslations::t(TranslationKey("PricingPage.quantityOf", {{"name", kStreamerName}})));
  // Only the digits of what is typed or pasted go in; the length limit then
  // cuts what does not fit.
  own(field.signal_insert_text().connect(
      [this](const Glib::ustring& text, int* position) {
        std::string digits;
        for (char c : text.raw())
          if (c >= '0' && c <= '9') digits += c;
        if (digits.size() == text.raw().size()) return;
        g_signal_stop_emission_by_name(_quantityController.gobj(), "insert-text");
        if (!digits.empty()) _quantityController.insert_text(digits, static_cast<int>(digits.size()), *position);
      },
      false));
  own(field.signal_changed().connect([this] {
    if (!_writingField) _updateQuantityFromText(_quantityController.get_text().raw());
  }));
  own(field.signal_activate().connect([this] {
    if (!_quantityController.get_text().empty()) return;
    _updateQuantityFromText("0");
    _showQuantity(0);
  }));
}

void FreeTrialConfigurationPageState::_showQuantity(int quantity) {
  _writingField = true;
  _quantityController.set_text(std::to_string(quantity));
  _writingField = false;
}

void FreeTrialConfigurationPageState::_updateQuantity(int delta) {
  setState([&] {
    const int next = _quantity + delta;
    if (next < 0 || next > kMaxQuantity) return;
    _quantity = next;
    _showQuantity(next);
  });
}

void FreeTrialConfigurationPageState::_updateQuantityFromText(const std::string& text) {
  setState([&] {
    if (text.empty()) {
      _quantity = 0;  // the field stays empty until submitted
      return;
    }
    const long long typed = parseWholeNumber(text).value_or(_quantity);
    if (typed < 0 || typed > kMaxQuantity) {
      _showQuantity(_quantity);
      return;
    }
    _quantity = static_cast<int>(typed);
  });
}

Task<void> FreeTrialConfigurationPageState::_openOffer() {
  try {
    co_await openURL(context(), freeTrialOfferUrl(), "offer");
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error opening the offer page: " + describeError(std::current_exception()));
  }
}

Task<void> FreeTrialConfigurationPageState::_confirm() {
  if (auto* bars = context().snackBars()) {
    ui::SnackBarSpec bar{AppTranslations::t("FreeTrialPage.successMessage"), ui::kGreenColor, ui::kWhiteColor};
    bar.durationMs = kSuccessMessageMs;
    bars->show(std::move(bar));
  }
  // Half a millisecond; the clock counts whole ones, so the wait rounds up.
  co_await delay(1);
  if (!context().mounted()) co_return;
  reload(context(), LoadingTarget{"final_setup", 4});
}

// ---------------------------------------------------------------------------
// Screen

void FreeTrialConfigurationPageState::dispose() { _backKeys.stop(); }

Gtk::Widget* FreeTrialConfigurationPageState::build() {
  const int width = _width;
  const bool narrow = width < kNarrowWidth;
  const AuthPageShell shell = buildAuthPageShell(
      *this, "free-trial-page",
      [this](Gtk::Allocation& allocation) { followAllocation(*this, allocation, _width, _height); }, "trial");
  Gtk::Overlay* root = shell.root;
  ui::ScrollArea& scroller = *shell.scroller;
  scroller.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
  banner->set_size_request(-1, static_cast<int>(width * 0.2));
  banner->set_vexpand(false);
  Gtk::Overlay* top = bannerCarryingBar(*banner);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  auto close = [this] {
    auto* nav = navigator();
    if (!nav) return false;
    nav->pop();
    return true;
  };
  _backKeys.follow(context(), close);
  // Where the checkout has its own: at the start of the page's margin.
  auto* back = summary::pillButton(AppTranslations::t("FreeTrialPage.backButton"), "go-previous-symbolic");
  back->set_name("trial-back");
  back->set_margin_top(20);
  back->set_margin_start(20);
  back->signal_clicked().connect([close] { close(); });
  column->pack_start(*back, Gtk::PACK_SHRINK);

  auto* title = centredText(AppTranslations::t("FreeTrialPage.title"),
                            "font-weight: bold; font-size: " + px(narrow ? 16 : 20) + ";");
  title->set_margin_top(20);
  title->set_margin_start(20);
  title->set_margin_end(20);
  column->pack_start(*title, Gtk::PACK_SHRINK);

  // The offer text and its address on one line; a narrow page puts the
  // address under the text.
  const int textSize = narrow ? 12 : 14;
  auto* offer = Gtk::manage(new Gtk::Box(narrow ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL, 0));
  offer->set_halign(Gtk::ALIGN_CENTER);
  offer->set_margin_top(8);
  offer->set_margin_start(20);
  offer->set_margin_end(20);
  auto* details = centredText(AppTranslations::t("FreeTrialPage.offerDetails"),
                              "font-size: " + px(textSize) + "; color: " + ui::cssColor(kGrey) + ";");
  details->set_max_width_chars(-1);
  offer->pack_start(*details, Gtk::PACK_SHRINK);
  const std::string address = freeTrialOfferUrl();
  auto* link = Gtk::manage(new Gtk::Button());
  link->set_name("trial-offer-link");
  link->set_relief(Gtk::RELIEF_NONE);
  ui::setWidgetCss(*link, "padding: 0; min-height: 0;");
  auto* linkText = Gtk::manage(new Gtk::Label());
  linkText->set_text(address);
  Pango::AttrList underline;
  auto line = Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE);
  underline.insert(line);
  linkText->set_attributes(underline);
  ui::setWidgetCss(*linkText, "font-size: " + px(textSize) + "; color: " + ui::cssColor(kTrialBlue) + ";");
  link->add(*linkText);
  setReaderName(*link, address);
  link->signal_clicked().connect([this] { spawn(_openOffer(), "free trial: offer"); });
  offer->pack_start(*link, Gtk::PACK_SHRINK);
  column->pack_start(*offer, Gtk::PACK_SHRINK);

  auto* card = _buildTrialCard(width);
  card->set_margin_top(40);
  card->set_margin_bottom(40);
  column->pack_start(*card, Gtk::PACK_SHRINK);
  scroller.setContent(*column);

  top->add_overlay(*buildBackBar(AppTranslations::t("FreeTrialPage.backButton"), [close] { close(); },
                                 reuse(_languages.widget())));
  return root;
}

Gtk::Widget* FreeTrialConfigurationPageState::_buildTrialCard(int width) {
  const bool narrow = width < kNarrowWidth;
  const int inner = narrow ? 20 : 30;
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  card->set_name("trial-card");
  card->set_margin_start(20);
  card->set_margin_end(20);
  ui::setWidgetCss(*card, "background-color: #FFFFFF; border: 3px solid " + ui::cssColor(ui::kGreenColor) +
                              "; border-radius: 15px; padding: " + px(inner) + ";");
  const std::string grey = "color: " + ui::cssColor(kGrey) + ";";
  card->pack_start(*centredText(AppTranslations::t("FreeTrialPage.virtualDevicesDescription"),
                                "font-size: " + px(narrow ? 12 : 14) + "; " + grey),
                   Gtk::PACK_SHRINK);
  auto* heading = centredText(AppTranslations::t("FreeTrialPage.addStreamersTitle"),
                              "font-weight: bold; font-size: " + px(narrow ? 16 : 20) + ";");
  heading->set_margin_top(30);
  card->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* streamer = _buildStreamerCard(width);
  streamer->set_margin_top(30 + 8);
  card->pack_start(*streamer, Gtk::PACK_SHRINK);
  auto* terms = centredText(AppTranslations::t("FreeTrialPage.trialTerms"),
                            "font-size: " + px(narrow ? 11 : 13) + "; " + grey);
  terms->set_margin_top(30);
  card->pack_start(*terms, Gtk::PACK_SHRINK);

  const std::string confirmText = AppTranslations::t("FreeTrialPage.confirm");
  auto* confirm = Gtk::manage(new Gtk::Button());
  confirm->set_name("trial-confirm");
  confirm->set_margin_top(40);
  confirm->set_halign(narrow ? Gtk::ALIGN_FILL : Gtk::ALIGN_CENTER);
  confirm->set_size_request(narrow ? -1 : 300, narrow ? 52 : 50);
  addDialogCss(*confirm, "button { border-radius: 25px; border: none; box-shadow: none; background-image: none; "
                         "background-color: " + ui::cssColor(kTrialBlue) +
                             "; } button:disabled { background-color: alpha(#000000, 0.12); }");
  auto* label = Gtk::manage(new FitLabel(confirmText));
  ui::setWidgetCss(*label, "color: #FFFFFF; font-weight: bold; font-size: " + px(narrow ? 16 : 18) + ";");
  confirm->add(*label);
  setReaderName(*confirm, confirmText);
  confirm->set_sensitive(_quantity >= 1);
  confirm->signal_clicked().connect([this] { spawn(_confirm(), "free trial: confirm"); });
  card->pack_start(*confirm, Gtk::PACK_SHRINK);
  return card;
}

Gtk::Widget* FreeTrialConfigurationPageState::_buildStreamerCard(int width) {
  const bool active = _quantity > 0;
  const bool narrow = width < kNarrowWidth;
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  card->set_name("trial-streamer-card");
  card->set_halign(Gtk::ALIGN_CENTER);
  card->set_size_request(freeTrialStreamerCardWidth(width), -1);
  card->set_margin_bottom(8);
  card->set_margin_start(narrow ? 8 : 16);
  card->set_margin_end(narrow ? 8 : 16);
  ui::setWidgetCss(*card, std::string("border-radius: 15px; box-shadow: 0 3px 6px rgba(0,0,0,0.10); padding: ") +
                              px(narrow ? 12 : 20) + "; background-image: " +
                              (active ? "linear-gradient(135deg, " + ui::cssColor(kTrialBlue) + ", #0B7FAB);"
                                      : std::string("linear-gradient(135deg, #F5F5F5, #EEEEEE);")));

  card->pack_start(*_buildPicture(active, narrow), Gtk::PACK_SHRINK);

  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->set_margin_start(narrow ? 12 : 20);
  texts->set_margin_end(narrow ? 8 : 16);
  auto* name = Gtk::manage(new Gtk::Label(kStreamerName));
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  ui::setWidgetCss(*name, "font-weight: bold; font-size: " + px(narrow ? 18 : 24) + "; color: " +
                              ui::cssColor(active ? ui::kWhiteColor : kNearBlack) + ";");
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  auto* description = Gtk::manage(new Gtk::Label());
  description->set_text(AppTranslations::t("PricingPage.deviceDescriptions.streamer"));
  description->set_xalign(0);
  description->set_line_wrap(true);
  description->set_lines(3);
  description->set_ellipsize(Pango::ELLIPSIZE_END);
  description->set_max_width_chars(1);
  ui::setWidgetCss(*description, "font-size: " + px(narrow ? 13 : 15) + "; color: " +
                                     (active ? std::string("rgba(255,255,255,0.7)") : ui::cssColor(kGrey)) + ";");
  texts->pack_start(*description, Gtk::PACK_SHRINK);
  card->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  auto* quantity = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  quantity->set_valign(Gtk::ALIGN_CENTER);
  quantity->pack_start(*_buildArrow(true, active, narrow), Gtk::PACK_SHRINK);
  Gtk::Entry& field = reuse(_quantityController);
  field.set_size_request(narrow ? 50 : 65, narrow ? 45 : 55);
  field.set_halign(Gtk::ALIGN_CENTER);
  auto classes = field.get_style_context();
  if (narrow)
    classes->remove_class("wide");
  else
    classes->add_class("wide");
  if (active)
    classes->add_class("active");
  else
    classes->remove_class("active");
  quantity->pack_start(field, Gtk::PACK_SHRINK);
  quantity->pack_start(*_buildArrow(false, active, narrow), Gtk::PACK_SHRINK);
  card->pack_end(*quantity, Gtk::PACK_SHRINK);
  return card;
}

Gtk::Widget* FreeTrialConfigurationPageState::_buildPicture(bool active, bool narrow) {
  const int side = narrow ? 60 : 100;
  auto* square = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  square->set_size_request(side, side);
  square->set_valign(Gtk::ALIGN_CENTER);
  ui::setWidgetCss(*square, "border-radius: 12px;");
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    picture = ui::loadAssetPixbuf(kStreamerPicture, side, side,
                                  active ? std::optional<std::uint32_t>(ui::kWhiteColor) : std::nullopt);
  } catch (const std::exception& e) {
    devLog(std::string("Streamer picture not loaded: ") + e.what());
  }
  Gtk::Widget* shown = nullptr;
  if (picture)
    shown = Gtk::manage(new Gtk::Image(picture));
  else
    shown = decorativeIcon("audio-x-generic-symbolic", static_cast<int>(side * 0.6),
                          active ? ui::kWhiteColor : kGrey);
  square->pack_start(*shown, Gtk::PACK_EXPAND_WIDGET);
  return square;
}

Gtk::Widget* FreeTrialConfigurationPageState::_buildArrow(bool up, bool active, bool narrow) {
  const int box = narrow ? 35 : 45;
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_size_request(box, box);
  ui::setWidgetCss(*button, "padding: 0; min-width: 0; min-height: 0;");
  button->set_image(*decorativeIcon(up ? "pan-up-symbolic" : "pan-down-symbolic", narrow ? 22 : 28,
                                   active ? ui::kWhiteColor : kNearBlack));
  ui::nameControl(*button, AppTranslations::t(TranslationKey(
                               up ? "PricingPage.increaseQuantity" : "PricingPage.decreaseQuantity",
                               {{"name", kStreamerName}})));
  button->signal_clicked().connect([this, up] { _updateQuantity(up ? 1 : -1); });
  return button;
}

}  // namespace sv
