// The screens of the pricing configuration page: loading, header, billing
// switch, offer card with its product cards, auto-fill banner and totals.
#include <algorithm>
#include <cmath>
#include <string>

#include "pages/pricing_configuration_page.hpp"
#include "pages/pricing_configuration_parts.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/palette.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

using namespace pricing_page;

// Centred lines; wrapping unless said otherwise.
constexpr ui::LabelLayout kWrapped{.wrap = true, .centred = true};
constexpr ui::LabelLayout kOneLine{.centred = true};

// A flat button that reads as an underlined link; its icon is as tall as
// its text (`fontSize`, which the sheet gives the text) and 4 px more.
Gtk::Button* linkButton(const std::string& text, int fontSize, const std::string& iconName = {}) {
  // The row inside holds the optional icon and the underlined text. Nothing is connected here: the
  // caller adds the click handler to the button it gets back.
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_halign(Gtk::ALIGN_CENTER);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  // Without an icon name the row holds the text alone, as for the offer link. With one, a text of
  // 14 px gets an icon of 18 px and a text of 12 px one of 16 px.
  if (!iconName.empty())
    row->pack_start(*ui::themeIcon(iconName, fontSize + 4, "sv-order-icon-brand"), Gtk::PACK_SHRINK);
  auto* label = ui::makeLabel(text, "sv-order-pricing-link");
  // The underline is a Pango attribute with no start or end set, so it runs under the whole text
  // whatever its length or language.
  Pango::AttrList attributes;
  auto underline = Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE);
  attributes.insert(underline);
  label->set_attributes(attributes);
  row->pack_start(*label, Gtk::PACK_SHRINK);
  button->add(*row);
  // The button's child is a box and not a plain label, so the name a screen reader speaks is given
  // outright.
  setReaderName(*button, text);
  return button;
}

// The offer card's frame: its margin, padding and border on each side.
constexpr int kOfferCardMargin = 8;
// The padding and the border are drawn by the sheet's class; these figures only feed the
// arithmetic in wrappingRow(), so a change in the sheet has to be repeated here. Each side takes 8
// + 12 + 3 = 23 px, the two together 46 px of the card's width.
constexpr int kOfferCardPadding = 12;
constexpr int kOfferCardBorder = 3;
// From this page width on the totals float in a column of their own beside
// the offer (the panel, its margin and a gap), so they never cover a card.
constexpr int kTotalsBesideWidth = 1000;
// The 320 and the first 20 repeat the panel's width and end margin in _buildTotalsPanel() and have
// to follow them. A page of exactly 1000 px leaves 1000 - 360 = 640 px for the offer.
constexpr int kTotalsColumn = 320 + 20 + 20;
// The least room under the offer, for the floating totals.
constexpr int kTotalsRoom = 180;

// Under 600 px a card takes the width less 100, with a floor of 0: 360 gives 260. From 600 on it
// is 30 % of the width held between 280 and 420: 800 gives 240 and so 280, 1200 gives 360, 1600
// gives 480 and so 420.
int productCardWidth(int width) {
  return width < 600 ? std::max(0, width - 100) : std::clamp(static_cast<int>(width * 0.3), 280, 420);
}
// The space on either side of a card. The card sets it as its margins and wrappingRow() counts it
// twice per card, so both have to read it from here.
int productCardMargin(int width) { return width < 600 ? 4 : 8; }

// A centred row of `count` product cards that wraps at the offer card's
// inner width: as many cards on a line as fit, the lines centred.
Gtk::FlowBox* wrappingRow(int width, int count) {
  // Example: a layout width of 640 leaves 640 - 46 = 594 px inside; a card takes 280 + 2 * 8 =
  // 296, so two fit on a line. At 360 there are 314 px for cards of 260 + 2 * 4 = 268, so one
  // fits.
  const int inner = width - 2 * (kOfferCardMargin + kOfferCardPadding + kOfferCardBorder);
  const int outer = productCardWidth(width) + 2 * productCardMargin(width);
  // At least one card stands on a line even when none fits, and no more than there are cards. The
  // inner max(1, count) keeps the upper bound from falling below the lower one for a count of 0,
  // which std::clamp does not allow.
  const int perLine = std::clamp(outer > 0 ? inner / outer : 1, 1, std::max(1, count));
  auto* row = Gtk::manage(new Gtk::FlowBox());
  row->set_selection_mode(Gtk::SELECTION_NONE);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_homogeneous(false);
  // With the least and the most set to the same number, the line breaks follow the arithmetic
  // above and not the flow box's own idea of what fits.
  row->set_min_children_per_line(perLine);
  row->set_max_children_per_line(perLine);
  return row;
}

// A flow box wraps each child it is given in a FlowBoxChild, which takes the keyboard by default.
// That is switched off here, or Tab would stop on every card's cell before reaching the controls
// inside it.
void addToRow(Gtk::FlowBox& row, Gtk::Widget& child) {
  row.add(child);
  if (auto* cell = dynamic_cast<Gtk::FlowBoxChild*>(child.get_parent())) cell->set_can_focus(false);
}

}  // namespace

// Makes the whole tree anew from the page's state. The offer card has to be built before the
// totals panel's handlers are connected, because it creates the _totalsRoom box that one of them
// resizes.
Gtk::Widget* PricingConfigurationPageState::build() {
  // Hooked up ahead of the loading return, so the back keys are followed while the prices load
  // too. What _back() returns is handed on to the key handling.
  _backKeys.follow(context(), [this] { return _back(); });
  if (_isLoadingPricing) return _buildLoadingScreen();

  // Crossing this limit makes the layout narrower, not wider: a page of 999 px is laid out at 999,
  // one of 1000 px at 640. Code below has to choose between `width`, for what stands in the
  // offer's column, and `_width`, for what spans the page.
  const bool totalsBeside = _width >= kTotalsBesideWidth;
  // What the offer and its cards are laid out in.
  const int width = totalsBeside ? _width - kTotalsColumn : _width;
  // The allocation callback passes _width and _height on to followAllocation(), and the sizes in
  // this build are worked out from _width.
  const AuthPageShell shell = buildAuthPageShell(
      *this, "pricing-configuration-page",
      [this](Gtk::Allocation& allocation) { followAllocation(*this, allocation, _width, _height); }, "configuration");
  Gtk::Overlay* root = shell.root;
  ui::ScrollArea& scroller = *shell.scroller;
  // The cards are laid out for the width the page has; they must not hold
  // the window at the width they were laid out for.
  scroller.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  // Below 600 px the texts are smaller, below 800 the product cards compact
  // (the floating totals follow the window's width, which is below 600 just
  // when the layout's is).
  if (width < 600) root->get_style_context()->add_class("sv-order-narrow");
  // With the totals beside the offer this also holds on pages of 1000 to 1159 px, whose layout
  // width is 640 to 799. The product cards and their quantity controls test the same 800 in code,
  // so the sheet's limit and theirs have to move together.
  if (width < 800) root->get_style_context()->add_class("sv-order-compact");

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
  // A fifth of the page's width and not of the layout's, since the banner also spans the totals'
  // column: 200 px tall at least on a page of 1000.
  banner->set_size_request(-1, static_cast<int>(_width * 0.2));
  banner->set_vexpand(false);
  // The overlay round the banner is kept, because the back bar is laid over the banner through it
  // further down.
  Gtk::Overlay* top = bannerCarryingBar(*banner);
  top->set_margin_bottom(20);
  column->pack_start(*top, Gtk::PACK_SHRINK);
  // From here `page` is everything that scrolls and `column` a second box inside it. Only the
  // inner one gets the end margin, so the banner keeps the full width while the offer leaves 360
  // px free for the totals.
  auto* page = column;
  column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->set_margin_end(totalsBeside ? kTotalsColumn : 0);
  page->pack_start(*column, Gtk::PACK_SHRINK);

  // A message alone does not bring the banner up: one of the two limits must be exceeded, or the
  // message must be the fetch error. The error is told by its translated text, and
  // _buildAutoFillBanner() makes the same comparison to choose its look.
  const std::string errorText = AppTranslations::t("PricingPage.errorFetchingDevices");
  if (_autoFillMessage && (_streamerOverLimit || _basicOverLimit || *_autoFillMessage == errorText)) {
    auto* autoFill = _buildAutoFillBanner(width);
    autoFill->set_margin_bottom(20);
    column->pack_start(*autoFill, Gtk::PACK_SHRINK);
  }
  column->pack_start(*_buildHeader(width), Gtk::PACK_SHRINK);
  auto* periodSwitch = _buildBillingSwitch(width);
  periodSwitch->set_margin_top(30);
  periodSwitch->set_margin_bottom(30);
  column->pack_start(*periodSwitch, Gtk::PACK_SHRINK);
  // This call also sets _totalsRoom to a box of the new tree. The handler connected to the totals
  // below copies that pointer, so the offer card has to come first.
  auto* offer = _buildOfferCard(width);
  offer->set_margin_bottom(40);
  column->pack_start(*offer, Gtk::PACK_SHRINK);
  scroller.setContent(*page);

  // Given the page's width, since the panel lies over the root and not in the narrowed column.
  Gtk::Widget* totals = _buildTotalsPanel(_width);
  root->add_overlay(*totals);
  // The totals float over the offer, above the footer: on a narrow window
  // they would cover its controls.
  Gtk::Widget* footer = nullptr;
  // The footer is found as the scroller's sibling, which relies on the two sharing a Gtk::Box. If
  // there is none, `footer` stays null and the handler below leaves the panel to the overlay's own
  // placing.
  for (Gtk::Widget* part : static_cast<Gtk::Box*>(scroller.get_parent())->get_children())
    if (part != &scroller) footer = part;
  // Returning true makes the rectangle in `at` count; returning false leaves the child to its
  // alignment and margins, as happens for other overlaid children. The closing `false` connects
  // this ahead of the overlay's own handler, which would otherwise answer first.
  root->signal_get_child_position().connect(
      [root, totals, footer](Gtk::Widget* child, Gdk::Rectangle& at) {
        if (child != totals || !footer) return false;
        const int width = root->get_allocated_width();
        int minimum = 0, natural = 0;
        // The width is settled first, capped at the root's, and the height asked for that width:
        // the panel can hold a wrapping note, which grows taller as it gets narrower.
        totals->get_preferred_width(minimum, natural);
        // The margins are the allocation's, set inside it.
        const int w = std::min(natural, width);
        totals->get_preferred_height_for_width(w, minimum, natural);
        at.set_width(w);
        at.set_height(natural);
        at.set_x(width - w);
        // The footer's position is brought into the root's own coordinates, and the panel's bottom
        // set on the footer's top. With the footer at 700, the root at 0 and a panel of 300, it
        // starts at 400. A panel taller than that space starts at 0, so its top stays in view.
        at.set_y(std::max(0, footer->get_allocation().get_y() - root->get_allocation().get_y() - natural));
        return true;
      },
      false);
  // Below the side-by-side width they float over the cards: what the
  // keyboard reaches there is scrolled clear of them, the last card too
  // (the yearly totals, with their note, stand taller than the room).
  ui::setFloatingPart(*totals);
  // The allocation comes without the margins, so they are added back: a panel of 200 px with a
  // bottom margin of 80 makes the room 280. The size is requested only when it differs; asking
  // again on each allocation would queue a new layout every time.
  totals->signal_size_allocate().connect([room = _totalsRoom, totals](Gtk::Allocation& at) {
    const int tall = std::max(kTotalsRoom, at.get_height() + totals->get_margin_top() + totals->get_margin_bottom());
    int w = 0, h = 0;
    room->get_size_request(w, h);
    if (h != tall) room->set_size_request(-1, tall);
  });
  // The language picker belongs to the page and not to one tree, so it is carried over into the
  // new bar. A click needs no answer, so the result of _back() is dropped here.
  Gtk::Widget* backBar = buildBackBar(
      AppTranslations::t("PricingPage.back"), [this] { _back(); }, reuse(_languages.widget()));
  top->add_overlay(*backBar);
  // From the top: back, the title, the offer; the floating totals last.
  ui::tabInOrder(*top, {backBar, banner});
  ui::tabInOrder(*root, {root->get_child(), totals});
  return root;
}

// Stands in for the whole page while _isLoadingPricing holds. build() returns it before the frame
// is made, so it has no back bar, no language picker and no footer.
Gtk::Widget* PricingConfigurationPageState::_buildLoadingScreen() {
  auto* screen = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  screen->set_name("pricing-loading");
  screen->get_style_context()->add_class("sv-order-page");
  screen->set_valign(Gtk::ALIGN_FILL);
  auto* centre = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  centre->set_halign(Gtk::ALIGN_CENTER);
  centre->set_valign(Gtk::ALIGN_CENTER);
  // The inner box has to expand for its centre alignment to have any height to work in; without
  // spare room it would sit at the top.
  centre->set_vexpand(true);
  auto* spinner = Gtk::manage(new Gtk::Spinner());
  spinner->set_size_request(36, 36);
  spinner->start();
  centre->pack_start(*spinner, Gtk::PACK_SHRINK);
  centre->pack_start(*ui::makeLabel(AppTranslations::t("PricingPage.loadingPricing"), "sv-order-lead", kWrapped),
                     Gtk::PACK_SHRINK);
  screen->pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
  return screen;
}

Gtk::Widget* PricingConfigurationPageState::_buildHeader(int width) {
  // Handed to linkButton() only to size the icon. It has to match the text size the sheet gives
  // with and without the narrow class, which switches at the same 600 px.
  const int text = width >= 600 ? 14 : 12;
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  header->set_halign(Gtk::ALIGN_CENTER);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->pack_start(*ui::makeLabel(AppTranslations::t("PricingPage.title"), "sv-order-pricing-title", kWrapped),
                     Gtk::PACK_SHRINK);

  const std::string offerUrl = std::string(kMakerWebsiteUrl) + "/oferta";
  std::string shown = offerUrl;
  // Only a scheme at the very start is cut, its 8 characters, and only for display. The click goes
  // through _openOffer() and does not use this text.
  if (shown.rfind("https://", 0) == 0) shown.erase(0, 8);
  auto* offerLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  offerLine->set_halign(Gtk::ALIGN_CENTER);
  offerLine->pack_start(
      *ui::makeLabel(AppTranslations::t("PricingPage.offerDetails"), "sv-order-pricing-header-text", kWrapped),
      Gtk::PACK_SHRINK);
  auto* offerLink = linkButton(shown, text);
  offerLink->signal_clicked().connect([this] { spawn(_openOffer(), "pricing: offer"); });
  offerLine->pack_start(*offerLink, Gtk::PACK_SHRINK);
  header->pack_start(*offerLine, Gtk::PACK_SHRINK);

  header->pack_start(
      *ui::makeLabel(AppTranslations::t("PricingPage.trialContactPrompt"), "sv-order-pricing-header-text", kWrapped),
      Gtk::PACK_SHRINK);
  auto* trial = linkButton(AppTranslations::t("PricingPage.trialContactAction"), text, "mail-send-symbolic");
  trial->signal_clicked().connect([this] { spawn(_sendTrialEnquiry(), "pricing: trial enquiry"); });
  header->pack_start(*trial, Gtk::PACK_SHRINK);
  return header;
}

Gtk::Widget* PricingConfigurationPageState::_buildBillingSwitch(int width) {
  // Builds the text on either side of the switch. The one in force gets the chosen look, so
  // exactly one of the two has it, and below 400 px both turn small.
  auto label = [&](const char* key, bool inForce) {
    auto* shown = ui::makeLabel(AppTranslations::t(key), "sv-order-pricing-period", kOneLine);
    if (inForce) shown->get_style_context()->add_class("sv-order-pricing-period-chosen");
    if (width < 400) shown->get_style_context()->add_class("sv-order-pricing-period-small");
    return shown;
  };
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*label("PricingPage.monthlyPayment", !_isAnnual), Gtk::PACK_SHRINK);
  // Named as on the summary page: "on" is the annual period.
  ui::nameControl(_billingSwitch, AppTranslations::t("PricingPage.annualPayment"));
  // The switch outlives the tree and is set from _isAnnual at every build, so it agrees with the
  // two labels around it.
  _billingSwitch.set_active(_isAnnual);
  row->pack_start(reuse(_billingSwitch), Gtk::PACK_SHRINK);
  row->pack_start(*label("PricingPage.annualPayment", _isAnnual), Gtk::PACK_SHRINK);
  return row;
}

// Stacks the card from top to bottom: the basic devices, the licences if they are needed, the
// installation fee, the streamer and the station, and last the empty room for the floating totals.
Gtk::Widget* PricingConfigurationPageState::_buildOfferCard(int width) {
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  card->set_name("pricing-offer-card");
  card->set_margin_start(kOfferCardMargin);
  card->set_margin_end(kOfferCardMargin);
  // Its padding and border are kOfferCardPadding and kOfferCardBorder.
  card->get_style_context()->add_class("sv-order-pricing-offer");
  card->pack_start(*ui::makeLabel(AppTranslations::t("PricingPage.allDevicesAccess"), "sv-order-text", kWrapped),
                   Gtk::PACK_SHRINK);
  card->pack_start(*ui::makeLabel(AppTranslations::t("PricingPage.configureOffer"), "sv-order-heading", kWrapped),
                   Gtk::PACK_SHRINK);
  // A section with no items comes back as null and must not be packed. This one has an empty title
  // and so shows no heading.
  if (auto* basic = _buildCategorySection("basic", "", width)) card->pack_start(*basic, Gtk::PACK_SHRINK);
  // The licences are offered only once the basic plan's limit is exceeded; until then their items
  // stay in _items without a card here.
  if (_basicOverLimit)
    if (auto* licences =
            _buildCategorySection("subscription", AppTranslations::t("PricingPage.subscriptionSectionTitle"), width))
      card->pack_start(*licences, Gtk::PACK_SHRINK);

  auto* fee = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  fee->set_halign(Gtk::ALIGN_CENTER);
  fee->pack_start(*ui::themeIcon("list-add-symbolic", 20, "sv-order-icon-dark"), Gtk::PACK_SHRINK);
  fee->pack_start(*ui::makeLabel(AppTranslations::t("PricingPage.installationFee"), "sv-order-text", kWrapped),
                  Gtk::PACK_SHRINK);
  card->pack_start(*fee, Gtk::PACK_SHRINK);

  // Sized for two cards at most, the streamer's and the station's. The two loops below fix their
  // order: the streamer comes first wherever it stands in _items.
  auto* extras = wrappingRow(width, 2);
  for (const ConfigurationItem& item : _items) {
    if (item.id == kStreamerId) {
      auto* streamerPart = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
      Gtk::Widget* streamerCard = _buildProductCard(item, width);
      streamerPart->pack_start(*streamerCard, Gtk::PACK_SHRINK);
      // Reads back the width _buildProductCard() asked for. The card has no allocation yet at this
      // point, so its requested size is the one figure to go by.
      int cardWidth = 0, cardHeight = 0;
      streamerCard->get_size_request(cardWidth, cardHeight);
      // Wraps at the card's width, not at its own.
      auto* promo = ui::makeLabel(AppTranslations::t("PricingPage.streamerPromo"), "sv-order-pricing-promo",
                                  {.wrap = true, .centred = true, .maxWidthChars = 1});
      promo->set_size_request(cardWidth, -1);
      streamerPart->pack_start(*promo, Gtk::PACK_SHRINK);
      addToRow(*extras, *streamerPart);
    }
  }
  for (const ConfigurationItem& item : _items)
    if (item.id == kStationId) addToRow(*extras, *_buildProductCard(item, width));
  card->pack_start(*extras, Gtk::PACK_SHRINK);
  // Room at the end, so the floating totals never cover a card: at least
  // as tall as they stand (build() follows them).
  _totalsRoom = Gtk::manage(new Gtk::Box());
  _totalsRoom->set_size_request(-1, kTotalsRoom);
  card->pack_start(*_totalsRoom, Gtk::PACK_SHRINK);
  return card;
}

Gtk::Widget* PricingConfigurationPageState::_buildCategorySection(const std::string& category, const std::string& title,
                                                                  int width) {
  // These pointers reach into _items and are good only during this call. The card's handlers copy
  // the id instead, so a later change to _items leaves them valid.
  std::vector<const ConfigurationItem*> members;
  for (const ConfigurationItem& item : _items)
    if (item.category == category) members.push_back(&item);
  if (members.empty()) return nullptr;
  auto* section = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  if (!title.empty()) section->pack_start(*ui::makeLabel(title, "sv-order-section-title", kWrapped), Gtk::PACK_SHRINK);
  // The number of members caps the cards on a line: a single card in a wide section gets a line of
  // one and stands in the middle.
  auto* row = wrappingRow(width, static_cast<int>(members.size()));
  for (const ConfigurationItem* item : members) addToRow(*row, *_buildProductCard(*item, width));
  section->pack_start(*row, Gtk::PACK_SHRINK);
  return section;
}

// Lays out one item for the given width: the picture in a fixed slot, and beside it name,
// description, price and quantity control. The chosen look comes from the quantity alone, so the
// card is right only if the page is rebuilt after a change.
Gtk::Widget* PricingConfigurationPageState::_buildProductCard(const ConfigurationItem& item, int width) {
  const bool narrow = width < 600;
  const bool compact = narrow || width < 800;
  const bool chosen = item.quantity > 0;
  const int cardWidth = productCardWidth(width);

  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  card->set_name("product-" + item.id);
  // The width comes from the function wrappingRow() counts with. The heights are minimums, 240
  // when compact and 200 otherwise, so a longer text can still make a card taller.
  card->set_size_request(cardWidth, compact ? 240 : 200);
  card->set_margin_start(productCardMargin(width));
  card->set_margin_end(productCardMargin(width));
  card->set_margin_top(4);
  card->set_margin_bottom(4);
  // A chosen card is blue, and what it holds white.
  ui::addClasses(*card, chosen ? "sv-order-product sv-order-product-chosen" : "sv-order-product");

  // The slot is kept whether or not the picture loads, so the texts of neighbouring cards start at
  // the same distance from the edge.
  const int slot = narrow ? 50 : 80;
  // The inverted picture needs both a highlighted item and a quantity above 0; a chosen item
  // without the highlight keeps its usual picture on the blue card.
  auto* picture = _buildImageWidget(item, item.highlight && chosen, slot);
  picture->set_valign(Gtk::ALIGN_CENTER);
  card->pack_start(*picture, Gtk::PACK_SHRINK);

  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  auto* name = ui::makeLabel(item.name, "sv-order-product-name", {.xalign = 0, .centred = true});
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  body->pack_start(*name, Gtk::PACK_SHRINK);

  // Asking for a width of one character keeps a long description from widening the card. The label
  // then fills the width the body has and wraps there.
  auto* description =
      ui::makeLabel(item.description, "sv-order-product-text", {.xalign = 0, .wrap = true, .maxWidthChars = 1});
  description->set_valign(Gtk::ALIGN_START);
  body->pack_start(*description, Gtk::PACK_EXPAND_WIDGET);

  // The price line has the body's whole width above the quantity control:
  // beside it, in a card of the narrowest width, two lines held only
  // "31.00 zł net per d…".
  if (const PricingRule* rule = _effectiveCennik.find(item.id)) {
    // Net, as the devices' prices are.
    const char* per = item.id == kStationId ? "PricingPage.netPerMonth" : "PricingPage.perDevicePerMonth";
    auto* price = ui::makeLabel(Currency::format(rule->monthlyPrice) + " " + Currency::t(per), "sv-order-product-price",
                                {.xalign = 0, .wrap = true, .maxWidthChars = 1});
    price->set_name("price-" + item.id);
    // The limit of two lines works together with wrapping and the ellipsis below: a third line is
    // cut off with dots instead of pushing the quantity control down. An item without a rule in
    // _effectiveCennik has no price line.
    price->set_lines(2);
    price->set_ellipsize(Pango::ELLIPSIZE_END);
    price->set_hexpand(true);
    body->pack_start(*price, Gtk::PACK_SHRINK);
  }
  auto* bottom = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  bottom->pack_end(*_buildQuantityControl(item, width), Gtk::PACK_SHRINK);
  body->pack_start(*bottom, Gtk::PACK_SHRINK);
  card->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  return card;
}

// Shows the quantity beside two arrows. From 600 px on it is the page's own entry for the item,
// which can be typed in; on a narrower layout, or for an item without an entry, it is a plain
// number changed by the arrows alone.
Gtk::Widget* PricingConfigurationPageState::_buildQuantityControl(const ConfigurationItem& item, int width) {
  const bool narrow = width < 600;
  const bool compact = narrow || width < 800;
  const bool chosen = item.quantity > 0;
  const ui::palette::Colour ink = chosen ? ui::palette::kWhite : ui::palette::kGrey800;
  auto* control = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  control->set_valign(Gtk::ALIGN_END);

  Gtk::Entry* field = quantityField(item.id);
  if (width >= 600 && field) {
    field->set_size_request(narrow ? 35 : 45, -1);
    // The entry is used again by later trees, so the class is switched both ways; only adding it
    // would leave the chosen look on after the quantity returned to 0.
    ui::switchClass(*field, chosen, "sv-order-pricing-quantity-chosen");
    control->pack_start(reuse(*field), Gtk::PACK_SHRINK);
  } else {
    auto* shown = ui::makeLabel(std::to_string(item.quantity), "sv-order-product-count", kOneLine);
    shown->set_name("quantity-" + item.id);
    shown->set_size_request(narrow ? 35 : 45, -1);
    control->pack_start(*shown, Gtk::PACK_SHRINK);
  }

  auto* arrows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  arrows->set_valign(Gtk::ALIGN_CENTER);
  // The click handlers outlive this call, so they hold a copy of the id and not the reference to
  // the item.
  const std::string id = item.id;
  for (bool up : {true, false}) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_relief(Gtk::RELIEF_NONE);
    // The compact layout has the larger button and the smaller drawing: 30 by 30 px round an arrow
    // of 16 by 10, against 24 by 20 round one of 24 by 14.
    button->set_size_request(compact ? 30 : 24, compact ? 30 : 20);
    button->get_style_context()->add_class("sv-order-product-arrow");
    auto* area = Gtk::manage(new Gtk::DrawingArea());
    const int w = compact ? 16 : 24, h = compact ? 10 : 14;
    area->set_size_request(w, h);
    area->set_halign(Gtk::ALIGN_CENTER);
    area->set_valign(Gtk::ALIGN_CENTER);
    ArrowPainter painter(ink, up);
    // Painter and sizes are copied into the handler. The arrow keeps the ink it was built with,
    // white on a chosen card and grey otherwise, until the next build makes a new one.
    area->signal_draw().connect([painter, w, h](const Cairo::RefPtr<Cairo::Context>& cr) {
      painter.paint(cr, w, h);
      return true;
    });
    button->add(*area);
    ui::nameControl(
        *button, AppTranslations::t(TranslationKey(up ? "PricingPage.increaseQuantity" : "PricingPage.decreaseQuantity",
                                                   {{"name", item.name}})));
    // Moves the quantity by one step. Both arrows stay live at 0, so _updateQuantity() can get -1
    // for an item that has none.
    button->signal_clicked().connect([this, id, up] { _updateQuantity(id, up ? 1 : -1); });
    arrows->pack_start(*button, Gtk::PACK_SHRINK);
  }
  control->pack_start(*arrows, Gtk::PACK_SHRINK);
  return control;
}

// Chooses between three results: a question mark when the picture cannot be had, the plain picture
// for other formats, and for an SVG its shape filled with a gradient.
Gtk::Widget* PricingConfigurationPageState::_buildImageWidget(const ConfigurationItem& item, bool inverted,
                                                              int slotWidth) {
  auto unknown = [&](const char* classes) {
    auto* icon = ui::themeIcon("dialog-question-symbolic", 40, classes);
    icon->set_size_request(slotWidth, -1);
    return icon;
  };
  Glib::RefPtr<Gdk::Pixbuf> picture;
  // A picture that fails to load costs a log line and leaves `picture` null, which ends in the
  // question mark below; the rest of the card is built as usual.
  try {
    picture = ui::loadAssetPixbuf(
        item.imagePath, slotWidth, -1,
        item.isSvg() || inverted ? std::optional<std::uint32_t>(ui::palette::kWhite) : std::nullopt);
  } catch (const std::exception& e) {
    devLog(std::string("Product picture not loaded: ") + e.what());
  }
  if (!picture) {
    if (item.isSvg()) return unknown(inverted ? "sv-order-icon-white" : "sv-order-icon-faded");
    return unknown(inverted ? "sv-order-icon-faded" : "sv-order-icon-grey");
  }
  if (!item.isSvg()) {
    auto* image = Gtk::manage(new Gtk::Image(picture));
    image->set_size_request(slotWidth, -1);
    return image;
  }
  // The drawing's own colours give way to a diagonal gradient through its
  // shape (plain white while it stands on a chosen card).
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  // The area is as large as the loaded picture, not the slot, since the drawing below is not
  // scaled and would otherwise be cut off or leave a gap.
  area->set_size_request(picture->get_width(), picture->get_height());
  // The handler holds a counted reference to the picture, so it stays alive as long as the area
  // can be drawn.
  area->signal_draw().connect([picture, inverted](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = picture->get_width(), h = picture->get_height();
    // The gradient runs from the top left corner to the bottom right one, blue to green. Inverted,
    // both ends are white, which gives a plain white shape by the same path.
    auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
    const Gdk::RGBA from = ui::rgba(inverted ? ui::palette::kWhite : ui::palette::kActionBlue);
    const Gdk::RGBA to = ui::rgba(inverted ? ui::palette::kWhite : ui::palette::kGreen);
    gradient->add_color_stop_rgba(0, from.get_red(), from.get_green(), from.get_blue(), 1);
    gradient->add_color_stop_rgba(1, to.get_red(), to.get_green(), to.get_blue(), 1);
    // The picture is set as the source only to get it as a pattern. It has to be fetched before
    // the gradient takes its place; mask() then paints the gradient where the picture is opaque.
    Gdk::Cairo::set_source_pixbuf(cr, picture, 0, 0);
    auto shape = cr->get_source();
    cr->set_source(gradient);
    cr->mask(shape);
    return true;
  });
  return area;
}

// The whole banner is one button, and pressing it runs _fetchAndSetBasicPlan(), after a failed
// fetch as well, so it also serves as the way to try again.
Gtk::Widget* PricingConfigurationPageState::_buildAutoFillBanner(int width) {
  auto* banner = Gtk::manage(new Gtk::Button());
  banner->set_name("pricing-auto-fill");
  banner->set_relief(Gtk::RELIEF_NONE);
  banner->set_halign(Gtk::ALIGN_CENTER);
  // Leaves 24 px on either side up to a width of 420: a layout of 360 gives 312, one of 468 or
  // more gives 420. Below 48 the lower bound keeps the request from going negative.
  banner->set_size_request(std::clamp(width - 48, 0, 420), -1);
  banner->get_style_context()->add_class("sv-order-autofill");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* square = Gtk::manage(new Gtk::Box());
  square->get_style_context()->add_class("sv-order-autofill-icon");
  square->pack_start(*ui::themeIcon("preferences-system-devices-symbolic", 20, "sv-order-icon-brand"),
                     Gtk::PACK_SHRINK);
  row->pack_start(*square, Gtk::PACK_SHRINK);

  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* title = ui::makeLabel(AppTranslations::t("PricingPage.auto-fill"), "sv-order-autofill-title",
                              {.xalign = 0, .centred = true});
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  line->pack_start(*ui::themeIcon("dialog-warning-symbolic", 12, "sv-order-icon-warning"), Gtk::PACK_SHRINK);
  const std::string message = _autoFillMessage.value_or("");
  const bool failed = message == AppTranslations::t("PricingPage.errorFetchingDevices");
  auto* text = ui::makeLabel(
      message, failed ? "sv-order-autofill-message sv-order-autofill-failed" : "sv-order-autofill-message",
      {.xalign = 0, .wrap = true, .maxWidthChars = 1});
  text->set_name("pricing-auto-fill-message");
  text->set_hexpand(true);
  line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  texts->pack_start(*line, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->pack_end(*ui::themeIcon("go-next-symbolic", 16, "sv-order-icon-grey"), Gtk::PACK_SHRINK);
  banner->add(*row);
  ui::nameControl(*banner, AppTranslations::t("PricingPage.auto-fill"));
  banner->signal_clicked().connect([this] { spawn(_fetchAndSetBasicPlan(), "pricing: auto-fill"); });
  return banner;
}

// Adds up the order once for this tree and shows the figures with the button to the summary.
// build() floats the panel and places it above the footer.
Gtk::Widget* PricingConfigurationPageState::_buildTotalsPanel(int width) {
  const bool narrow = width < 600;
  // On a narrow page the panel takes about two thirds of the width, so 360 gives 241 px. The 320
  // used otherwise is also counted in kTotalsColumn.
  const int panelWidth = narrow ? static_cast<int>(width * 0.67) : 320;
  const OrderedMap<Grosze> totals = calculateTotalPricing();
  // A total missing from the map reads as 0, so its row stays in place and shows a zero amount.
  auto amount = [&](const char* key) {
    const Grosze* value = totals.find(key);
    return Currency::format(value ? *value : 0);
  };

  auto* panel = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  panel->set_name("pricing-totals");
  panel->set_halign(Gtk::ALIGN_END);
  panel->set_valign(Gtk::ALIGN_END);
  panel->set_size_request(panelWidth, -1);
  panel->set_margin_end(narrow ? 10 : 20);
  // build() sets the bottom of the panel's allocation on the footer's top, and the margin lies
  // inside it. This is therefore the visible gap above the footer, 20 or 80 px.
  panel->set_margin_bottom(narrow ? 20 : 80);
  panel->get_style_context()->add_class("sv-order-pricing-totals");

  auto addRow = [&](const std::string& label, const std::string& value, bool small, bool bold) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    const char* look = small ? "sv-order-pricing-vat" : "sv-order-text";
    row->pack_start(*ui::makeLabel(label, look, {.xalign = 0, .centred = true}), Gtk::PACK_EXPAND_WIDGET);
    auto* right = ui::makeLabel(value, look, {.xalign = 1, .centred = true});
    if (bold) right->get_style_context()->add_class("sv-order-strong");
    row->pack_end(*right, Gtk::PACK_SHRINK);
    panel->pack_start(*row, Gtk::PACK_SHRINK);
  };
  // Each gross amount is followed by the VAT already contained in it, in smaller type, so the VAT
  // rows are not to be added to the totals.
  addRow(AppTranslations::t("PricingPage.totalMonthly"), amount("monthlyGross"), false, true);
  addRow(AppTranslations::t("PricingPage.includingVat"), amount("monthlyVat"), true, false);
  addRow(AppTranslations::t("PricingPage.totalInstallation"), amount("installationGross"), false, false);
  addRow(AppTranslations::t("PricingPage.includingVat"), amount("installationVat"), true, false);
  // The note appears for the annual period only and makes the panel taller, which is why the room
  // under the offer follows the panel's height.
  if (_isAnnual) {
    auto* note = ui::makeLabel(AppTranslations::t("PricingPage.promotionsNote"), "sv-order-pricing-note",
                               {.wrap = true, .centred = true, .maxWidthChars = 1});
    panel->pack_start(*note, Gtk::PACK_SHRINK);
  }

  auto* next = Gtk::manage(new Gtk::Button());
  auto* nextLabel =
      ui::makeLabel(AppTranslations::t("PricingPage.continue"), "sv-order-pricing-continue-text", kOneLine);
  nextLabel->set_ellipsize(Pango::ELLIPSIZE_END);
  next->add(*nextLabel);
  next->set_halign(Gtk::ALIGN_CENTER);
  next->set_margin_top(8);
  // Measured against the panel and not the page: 320 gives 192 px, and the 241 px of a page of 360
  // give 173.
  next->set_size_request(static_cast<int>(panelWidth * (narrow ? 0.72 : 0.6)), narrow ? 46 : 45);
  next->get_style_context()->add_class(ui::kClassFilledButton);
  setReaderName(*next, AppTranslations::t("PricingPage.continue"));
  next->signal_clicked().connect([this] { _navigateToSummary(); });
  panel->pack_start(*next, Gtk::PACK_SHRINK);
  return panel;
}

}  // namespace sv
