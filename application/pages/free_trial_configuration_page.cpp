/*
 * Runs the free trial screen, where a customer picks how many streamers to start with. The
 * quantity is held twice, as a number and as the text of one entry that outlives rebuilds: the
 * arrows change the number and write it into the entry, while typing changes the number and leaves
 * the entry alone unless the value is refused. Changes go through setState(), and build() then
 * makes the cards anew from the number, which decides the streamer card's look and whether
 * confirming is possible. initState() has to run first, since build() reuses the entry and the
 * language picker set up there.
 */
#include "pages/free_trial_configuration_page.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "app/navigation.hpp"
#include "pages/pricing_summary_parts.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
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

// The same in every language: it is shown as it stands and goes into the translated reader texts
// as their "name" argument.
constexpr const char* kStreamerName = "Sonvera Streamer";
constexpr const char* kStreamerPicture = "assets/images/sv_streamer_ikona.png";
constexpr std::int64_t kSuccessMessageMs = 3000;

// Centred lines wrapped at the width they are given.
constexpr ui::LabelLayout kCentredText{.wrap = true, .centred = true, .maxWidthChars = 1};

}  // namespace

// Both the text of the link and the address it opens come from here, so the two cannot differ.
std::string freeTrialOfferUrl() { return std::string(kProductWebsiteUrl) + "/oferta"; }

// A layout of 599 gives 499, one of 600 gives 350 (half is 300, raised to the lower bound), 900
// gives 450 and 1200 stops at 500. Below 100 the result is 0 rather than negative.
int freeTrialStreamerCardWidth(int width) {
  if (width < FreeTrialConfigurationPageState::kNarrowWidth) return std::max(0, width - 100);
  return std::clamp(static_cast<int>(width * 0.5), 350, 500);
}

std::unique_ptr<ui::State> FreeTrialConfigurationPage::createState() {
  return std::make_unique<FreeTrialConfigurationPageState>();
}

// The entry is set up and its signals are connected here, once, because build() runs again after
// each change and would add another set of handlers each time. The first text is written before
// the handlers exist, so it is not taken for typing.
void FreeTrialConfigurationPageState::initState() {
  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());

  Gtk::Entry& field = _quantityController;
  field.set_name("trial-quantity");
  field.set_text("0");
  // Three characters hold the largest quantity, 100, but also let 101 to 999 through;
  // _updateQuantityFromText() refuses those.
  field.set_max_length(3);
  field.set_width_chars(3);
  // Only a hint for on-screen keyboards. It filters nothing, which is why the insert handler below
  // does.
  field.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  field.set_alignment(Gtk::ALIGN_CENTER);
  field.set_has_frame(false);
  // The card's state and the page's width choose the digits' colour and
  // size (see the sheet).
  field.get_style_context()->add_class("sv-order-trial-quantity");
  setReaderName(field, AppTranslations::t(TranslationKey("PricingPage.quantityOf", {{"name", kStreamerName}})));
  // Only the digits of what is typed or pasted go in; the length limit then
  // cuts what does not fit.
  own(field.signal_insert_text().connect(
      [this](const Glib::ustring& text, int* position) {
        std::string digits;
        // Going byte by byte is enough for UTF-8: the bytes of a character outside ASCII all lie
        // above the digits, so none is mistaken for one.
        for (char c : text.raw())
          if (c >= '0' && c <= '9') digits += c;
        // Text made of digits alone goes on to the entry's own handler. This also ends the
        // recursion, as the insertion made below comes back through this handler with nothing left
        // to strip.
        if (digits.size() == text.raw().size()) return;
        // Stopping the signal keeps the unfiltered text out, which works only because the handler
        // is connected to run before the entry's own (the false below). Pasting "1a2" stops here
        // and inserts "12" instead; "abc" inserts nothing. The position is passed on by reference,
        // so the cursor ends up behind the digits that went in.
        g_signal_stop_emission_by_name(_quantityController.gobj(), "insert-text");
        if (!digits.empty()) _quantityController.insert_text(digits, static_cast<int>(digits.size()), *position);
      },
      false));
  own(field.signal_changed().connect([this] {
    if (!_writingField) _updateQuantityFromText(_quantityController.get_text().raw());
  }));
  // Enter in an emptied field puts the 0 back. Both calls are needed: the first sets the number
  // but leaves an accepted value's text alone, the second writes the text.
  own(field.signal_activate().connect([this] {
    if (!_quantityController.get_text().empty()) return;
    _updateQuantityFromText("0");
    _showQuantity(0);
  }));
}

// The entry reports the change while set_text() is still running, so the flag has to be up around
// exactly this call. Without it the write would return through _updateQuantityFromText() and start
// another setState() inside the one that is often already under way.
void FreeTrialConfigurationPageState::_showQuantity(int quantity) {
  _writingField = true;
  _quantityController.set_text(std::to_string(quantity));
  _writingField = false;
}

void FreeTrialConfigurationPageState::_updateQuantity(int delta) {
  setState([&] {
    const int next = _quantity + delta;
    // A step past either end is dropped whole, so at 100 the up arrow changes neither the number
    // nor the text. The arrows stay clickable there and rely on this check.
    if (next < 0 || next > kMaxQuantity) return;
    _quantity = next;
    _showQuantity(next);
  });
}

// Turns what the field now holds into the quantity. An accepted value is not written back, which
// leaves the cursor where the user has it.
void FreeTrialConfigurationPageState::_updateQuantityFromText(const std::string& text) {
  setState([&] {
    if (text.empty()) {
      _quantity = 0;  // the field stays empty until submitted
      return;
    }
    // Text that does not parse counts as the present quantity, so it passes the range check and
    // changes nothing.
    const long long typed = parseWholeNumber(text).value_or(_quantity);
    if (typed < 0 || typed > kMaxQuantity) {
      // Puts the last accepted value back. Typing 1, 5, 0 gives 1, then 15, then 150, which is
      // over the limit, so the field returns to "15".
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
    // Cancellation is passed on so that whoever cancelled the task sees it end that way. Other
    // failures stop here with a log line, and the page stays usable.
    throw;
  } catch (...) {
    devLog("Error opening the offer page: " + describeError(std::current_exception()));
  }
}

Task<void> FreeTrialConfigurationPageState::_confirm() {
  // Without a bar host the message is skipped, but the restart still follows.
  if (auto* bars = context().snackBars()) {
    ui::SnackBarSpec bar{AppTranslations::t("FreeTrialPage.successMessage"), ui::Tone::success};
    bar.durationMs = kSuccessMessageMs;
    bars->show(std::move(bar));
  }
  // Half a millisecond; the clock counts whole ones, so the wait rounds up.
  co_await delay(1);
  // The page may have been left during the wait, and then its context must not start a reload.
  if (!context().mounted()) co_return;
  reload(context(), LoadingTarget{"final_setup", 4});
}

// ---------------------------------------------------------------------------
// Screen

void FreeTrialConfigurationPageState::dispose() { _backKeys.stop(); }

// Makes a new widget tree from the present state and width. The quantity entry and the language
// picker are the parts carried over from the tree before.
Gtk::Widget* FreeTrialConfigurationPageState::build() {
  const int width = _width;
  const bool narrow = width < kNarrowWidth;
  const AuthPageShell shell = buildAuthPageShell(
      *this, "free-trial-page",
      [this](Gtk::Allocation& allocation) { followAllocation(*this, allocation, _width, _height); }, "trial");
  Gtk::Overlay* root = shell.root;
  ui::ScrollArea& scroller = *shell.scroller;
  // The external policy shows no horizontal scroll bar and yet does not force the window to be as
  // wide as its content, which the policy without scrolling would do.
  scroller.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
  // The banner's height follows the page: a fifth of its width, so 200 at 1000.
  banner->set_size_request(-1, static_cast<int>(width * 0.2));
  banner->set_vexpand(false);
  Gtk::Overlay* top = bannerCarryingBar(*banner);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  // Shared by the back keys and both back buttons. It tells whether there was a navigator to pop;
  // the buttons ignore the answer. It captures only the page, so the handlers can copy it and
  // outlast this call of build().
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

  // A narrow page sets its texts smaller.
  if (narrow) column->get_style_context()->add_class("sv-order-narrow");
  auto* title = ui::makeLabel(AppTranslations::t("FreeTrialPage.title"), "sv-order-trial-title", kCentredText);
  title->set_margin_top(20);
  title->set_margin_start(20);
  title->set_margin_end(20);
  column->pack_start(*title, Gtk::PACK_SHRINK);

  // The offer text and its address on one line; a narrow page puts the
  // address under the text.
  auto* offer = Gtk::manage(new Gtk::Box(narrow ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL, 0));
  offer->set_halign(Gtk::ALIGN_CENTER);
  offer->set_margin_top(8);
  offer->set_margin_start(20);
  offer->set_margin_end(20);
  auto* details = ui::makeLabel(AppTranslations::t("FreeTrialPage.offerDetails"), "sv-order-trial-text",
                                {.wrap = true, .centred = true});
  offer->pack_start(*details, Gtk::PACK_SHRINK);
  const std::string address = freeTrialOfferUrl();
  auto* link = Gtk::manage(new Gtk::Button());
  link->set_name("trial-offer-link");
  link->set_relief(Gtk::RELIEF_NONE);
  link->get_style_context()->add_class("sv-order-trial-link");
  auto* linkText = ui::makeLabel(address, "sv-order-trial-link-text");
  // Underlined by an attribute rather than by markup, so no character of the address needs
  // escaping.
  Pango::AttrList underline;
  auto line = Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE);
  underline.insert(line);
  linkText->set_attributes(underline);
  link->add(*linkText);
  setReaderName(*link, address);
  // A click handler cannot wait for a task, so the opening is started on its own; _openOffer()
  // deals with its failures.
  link->signal_clicked().connect([this] { spawn(_openOffer(), "free trial: offer"); });
  offer->pack_start(*link, Gtk::PACK_SHRINK);
  column->pack_start(*offer, Gtk::PACK_SHRINK);

  auto* card = _buildTrialCard(width);
  card->set_margin_top(40);
  card->set_margin_bottom(40);
  column->pack_start(*card, Gtk::PACK_SHRINK);
  scroller.setContent(*column);

  // Added to the overlay after the banner, so the bar lies on top of it. The language picker was
  // mounted in initState() and is only moved here, as a widget can have one parent at a time.
  top->add_overlay(*buildBackBar(
      AppTranslations::t("FreeTrialPage.backButton"), [close] { close(); }, reuse(_languages.widget())));
  return root;
}

Gtk::Widget* FreeTrialConfigurationPageState::_buildTrialCard(int width) {
  const bool narrow = width < kNarrowWidth;
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  card->set_name("trial-card");
  card->set_margin_start(20);
  card->set_margin_end(20);
  card->get_style_context()->add_class("sv-order-trial-card");
  card->pack_start(*ui::makeLabel(AppTranslations::t("FreeTrialPage.virtualDevicesDescription"), "sv-order-trial-text",
                                  kCentredText),
                   Gtk::PACK_SHRINK);
  auto* heading =
      ui::makeLabel(AppTranslations::t("FreeTrialPage.addStreamersTitle"), "sv-order-trial-title", kCentredText);
  heading->set_margin_top(30);
  card->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* streamer = _buildStreamerCard(width);
  streamer->set_margin_top(30 + 8);
  card->pack_start(*streamer, Gtk::PACK_SHRINK);
  auto* terms = ui::makeLabel(AppTranslations::t("FreeTrialPage.trialTerms"), "sv-order-trial-terms", kCentredText);
  terms->set_margin_top(30);
  card->pack_start(*terms, Gtk::PACK_SHRINK);

  const std::string confirmText = AppTranslations::t("FreeTrialPage.confirm");
  auto* confirm = Gtk::manage(new Gtk::Button());
  confirm->set_name("trial-confirm");
  confirm->set_margin_top(40);
  confirm->set_halign(narrow ? Gtk::ALIGN_FILL : Gtk::ALIGN_CENTER);
  // A size of -1 leaves the width to the layout: a narrow page stretches the button across the
  // card, a wider one centres it at 300.
  confirm->set_size_request(narrow ? -1 : 300, narrow ? 52 : 50);
  confirm->get_style_context()->add_class("sv-order-trial-confirm");
  auto* label = Gtk::manage(new FitLabel(confirmText));
  label->get_style_context()->add_class("sv-order-trial-confirm-text");
  confirm->add(*label);
  setReaderName(*confirm, confirmText);
  // Read once per build, which is enough because each change of the quantity causes a rebuild. The
  // page opens at 0, so the button starts out disabled.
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
  const int margin = narrow ? 8 : 16;
  // No wider than the trial card holds (its margins, border and inner
  // space, 20 + 3 + 20 a side when narrow): at 500 px the card's own
  // width and margins came to 2 px more than that, cut at the right.
  const int room = width - 2 * (20 + 3 + (narrow ? 20 : 30) + margin);
  // At width 500 the wish is 400 and the room is 500 - 2 * (20 + 3 + 20 + 8) = 398, so 398 wins.
  // At 640 the wish of 350 fits into 502. The lower bound of 0 matters because GTK reads -1 as "no
  // size asked for".
  card->set_size_request(std::max(0, std::min(freeTrialStreamerCardWidth(width), room)), -1);
  card->set_margin_bottom(8);
  card->set_margin_start(margin);
  card->set_margin_end(margin);
  // One class of the card gives what it holds its chosen look.
  ui::addClasses(*card, active ? "sv-order-trial-streamer sv-order-trial-streamer-active" : "sv-order-trial-streamer");

  card->pack_start(*_buildPicture(active, narrow), Gtk::PACK_SHRINK);

  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->set_margin_start(narrow ? 12 : 20);
  texts->set_margin_end(narrow ? 8 : 16);
  auto* name = ui::makeLabel(kStreamerName, "sv-order-trial-streamer-name", {.xalign = 0});
  // Lets a long name shrink to the space left instead of pushing the arrows out of the card.
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  auto* description = ui::makeLabel(AppTranslations::t("PricingPage.deviceDescriptions.streamer"),
                                    "sv-order-trial-streamer-text", {.xalign = 0, .wrap = true, .maxWidthChars = 1});
  // The limit of three lines takes effect only together with wrapping and ellipsizing, so the
  // three settings belong together.
  description->set_lines(3);
  description->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*description, Gtk::PACK_SHRINK);
  card->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  auto* quantity = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  quantity->set_valign(Gtk::ALIGN_CENTER);
  quantity->pack_start(*_buildArrow(true, narrow), Gtk::PACK_SHRINK);
  // The same entry goes into each new card; only its size depends on the layout, so it is set
  // again here.
  Gtk::Entry& field = reuse(_quantityController);
  field.set_size_request(narrow ? 50 : 65, narrow ? 45 : 55);
  field.set_halign(Gtk::ALIGN_CENTER);
  quantity->pack_start(field, Gtk::PACK_SHRINK);
  quantity->pack_start(*_buildArrow(false, narrow), Gtk::PACK_SHRINK);
  card->pack_end(*quantity, Gtk::PACK_SHRINK);
  return card;
}

// Gives a square of fixed size whatever happens to the picture: when loading throws, the error is
// logged and a theme icon at six tenths of the side stands in, 36 for 60 or 60 for 100.
Gtk::Widget* FreeTrialConfigurationPageState::_buildPicture(bool active, bool narrow) {
  const int side = narrow ? 60 : 100;
  auto* square = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  square->set_size_request(side, side);
  square->set_valign(Gtk::ALIGN_CENTER);
  square->get_style_context()->add_class("sv-order-trial-picture");
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    picture = ui::loadAssetPixbuf(kStreamerPicture, side, side,
                                  active ? std::optional<std::uint32_t>(ui::palette::kWhite) : std::nullopt);
  } catch (const std::exception& e) {
    devLog(std::string("Streamer picture not loaded: ") + e.what());
  }
  Gtk::Widget* shown = nullptr;
  if (picture)
    shown = Gtk::manage(new Gtk::Image(picture));
  else
    shown = ui::themeIcon("audio-x-generic-symbolic", static_cast<int>(side * 0.6), "sv-order-trial-picture-icon");
  square->pack_start(*shown, Gtk::PACK_EXPAND_WIDGET);
  return square;
}

Gtk::Widget* FreeTrialConfigurationPageState::_buildArrow(bool up, bool narrow) {
  const int box = narrow ? 35 : 45;
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_size_request(box, box);
  button->get_style_context()->add_class("sv-order-trial-arrow");
  button->set_image(
      *ui::themeIcon(up ? "pan-up-symbolic" : "pan-down-symbolic", narrow ? 22 : 28, "sv-order-trial-arrow-icon"));
  // The button holds nothing but an icon, so its name has to say what it does and to which
  // product.
  ui::nameControl(
      *button, AppTranslations::t(TranslationKey(up ? "PricingPage.increaseQuantity" : "PricingPage.decreaseQuantity",
                                                 {{"name", kStreamerName}})));
  button->signal_clicked().connect([this, up] { _updateQuantity(up ? 1 : -1); });
  return button;
}

}  // namespace sv
