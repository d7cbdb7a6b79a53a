// The checkout screen's two sections (the subscription and the devices),
// their rows, totals and pay buttons, and the two payment starts.
#include <cmath>
#include <exception>
#include <utility>

#include "app/calling_page.hpp"
#include "models/pricing_summary_model.hpp"
#include "pages/pricing_summary_page.hpp"
#include "pages/pricing_summary_parts.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/palette.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/transactions.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"

namespace sv {
namespace summary {

// The name goes to the widget's accessible object, not to the screen, so a button that shows only
// a spinner can still be announced by its text.
void readerName(Gtk::Widget& w, const std::string& name) {
  if (auto acc = w.get_accessible()) acc->set_name(name);
}

// An EventBox without a visible window paints nothing of its own, so the content keeps its look
// while the box around it takes the keyboard focus. The content must not have a parent yet,
// because GTK refuses to add a widget that already sits in another container.
Gtk::EventBox* focusableText(Gtk::Widget& content, Atk::Role role, const std::string& name) {
  auto* box = Gtk::manage(new Gtk::EventBox());
  box->set_visible_window(false);
  box->set_can_focus(true);
  ui::markFocusWithin(*box);
  box->add(content);
  if (auto acc = box->get_accessible()) {
    acc->set_role(role);
    acc->set_name(name);
  }
  // Its name is its text: the picture and the label inside are not read
  // after it a second time.
  ui::speakAsOne(*box);
  return box;
}

// The caller connects the click. The button is managed, so the container it is packed into takes
// over its lifetime.
Gtk::Button* pillButton(const std::string& text, const std::string& icon) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_halign(Gtk::ALIGN_START);
  button->get_style_context()->add_class("sv-order-back");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->pack_start(*ui::themeIcon(icon, 16, "sv-order-icon-brand"), Gtk::PACK_SHRINK);
  row->pack_start(*ui::makeLabel(text, "sv-order-back-text", kStartText), Gtk::PACK_SHRINK);
  button->add(*row);
  readerName(*button, text);
  return button;
}

// The height is a minimum, so a caption that wraps onto a second line can make the button taller.
// `classes` may hold several class names separated by spaces, as the pay buttons pass them when
// they are off.
Gtk::Button* roundButton(const std::string& text, int height, const char* classes, bool busy, const std::string& icon) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_size_request(-1, height);
  ui::addClasses(*button, "sv-order-round");
  ui::addClasses(*button, classes);
  // A busy button holds the spinner in place of the icon and caption. It is built that way from
  // the start, so a change of the busy flag shows only once the button is built again.
  if (busy) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(20, 20);
    spinner->start();
    spinner->get_style_context()->add_class("sv-order-round-spinner");
    button->add(*spinner);
  } else {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    row->set_halign(Gtk::ALIGN_CENTER);
    // An empty icon name means a caption alone, which is how the pay buttons use it.
    if (!icon.empty()) row->pack_start(*ui::themeIcon(icon, 20, "sv-order-icon-white"), Gtk::PACK_SHRINK);
    // Wraps rather than widening the page or cutting an amount off.
    auto* caption = ui::makeLabel(keepAmountsWhole(text), "sv-order-round-text", {.wrap = true, .centred = true});
    row->pack_start(*caption, Gtk::PACK_SHRINK);
    button->add(*row);
  }
  // Set for both branches: while the spinner replaces the caption, this is the only place where
  // the button's text remains.
  readerName(*button, text);
  return button;
}

// Returns the box with only its header in it; the section builders append their rows to the same
// box afterwards, so the order of their calls is the order on screen.
Gtk::Box* sectionBox(const std::string& name, const std::string& icon, const std::string& title) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  box->set_name(name);
  box->get_style_context()->add_class("sv-order-section");
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  header->pack_start(*ui::themeIcon(icon, 24, "sv-order-icon-green"), Gtk::PACK_SHRINK);
  header->pack_start(*ui::makeLabel(title, "sv-order-section-title", kStartText), Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*header, Gtk::PACK_SHRINK);
  return box;
}

// `total` is the amount of the whole row, already multiplied by the quantity; nothing is computed
// here. The detail text carries the count and, for devices, the unit price.
Gtk::Widget* itemRow(const std::string& name, const std::string& detail, Grosze total) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_margin_top(8);
  row->set_margin_bottom(8);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->pack_start(*ui::makeLabel(name, "sv-order-row-title", kStartText), Gtk::PACK_SHRINK);
  texts->pack_start(*ui::makeLabel(detail, "sv-order-detail", kStartText), Gtk::PACK_SHRINK);
  // The texts take the spare width and the amount only what it needs, so amounts line up at the
  // right edge of every row whatever the length of the name.
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* amount = ui::makeLabel(Currency::format(total), "sv-order-item-amount", kEndText);
  amount->set_valign(Gtk::ALIGN_CENTER);
  row->pack_end(*amount, Gtk::PACK_SHRINK);
  return row;
}

// `kind` changes only the style classes, never the amount. Callers that leave it out get the plain
// row used for the subtotal.
Gtk::Widget* totalRow(const std::string& text, Grosze amount, TotalKind kind) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_margin_top(4);
  row->set_margin_bottom(4);
  // Subtext uses the same small style for label and amount, while the other two kinds give the
  // amount a class of its own.
  const char* labelClass = kind == TotalKind::subtext ? "sv-order-detail"
                           : kind == TotalKind::total ? "sv-order-text sv-order-total-label"
                                                      : "sv-order-text";
  const char* amountClass = kind == TotalKind::subtext ? "sv-order-detail"
                            : kind == TotalKind::total ? "sv-order-total-amount"
                                                       : "sv-order-text sv-order-plain-amount";
  row->pack_start(*ui::makeLabel(text, labelClass, kStartText), Gtk::PACK_EXPAND_WIDGET);
  row->pack_end(*ui::makeLabel(Currency::format(amount), amountClass, kEndText), Gtk::PACK_SHRINK);
  return row;
}

// `height` is the room for the line and its margins together. A height of 30 gives (30 - 1) / 2 =
// 14 pixels above and below; a height of 1 gives no margins at all. The lower bound of 0 keeps a
// negative height from reaching the margins, which GTK does not accept below zero.
Gtk::Widget* divider(int height) {
  auto* line = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
  const int around = std::max(0, (height - 1) / 2);
  line->set_margin_top(around);
  line->set_margin_bottom(around);
  line->get_style_context()->add_class("sv-order-divider");
  return line;
}

// An empty box with a minimum height; the -1 leaves its width to the container.
Gtk::Widget* gap(int height) {
  auto* space = Gtk::manage(new Gtk::Box());
  space->set_size_request(-1, height);
  return space;
}

// The tests run in order: unsettled, paid, failed. A status that matches none of them is shown
// exactly as it came, untranslated and in the neutral tone, so a new backend status is still
// visible to the user.
Gtk::Widget* statusBadge(const std::string& status) {
  std::string text = status;
  const char* tone = "sv-order-badge sv-order-badge-other";
  if (isUnsettledPaymentStatus(status)) {
    text = AppTranslations::t("PricingPage.statusPending");
    tone = "sv-order-badge sv-order-badge-pending";
  } else if (isPaidStatus(status)) {
    text = AppTranslations::t("PricingPage.statusPaid");
    tone = "sv-order-badge sv-order-badge-paid";
  } else if (status == "failed") {
    text = AppTranslations::t("PricingPage.statusFailed");
    tone = "sv-order-badge sv-order-badge-failed";
  }
  auto* badge = ui::makeLabel(text, tone, {.xalign = 0});
  badge->set_name("status-badge");
  return badge;
}

// `position` runs from 0 (off) to 1 (on), and values between them draw the knob on its way. The
// pill is painted fully opaque whatever alpha its colour brings.
void drawSwitch(const Cairo::RefPtr<Cairo::Context>& cr, double position, ui::palette::Colour pill) {
  const double w = 80, h = 40, r = h / 2, knob = 15, inset = 5;
  ui::setSourceColour(cr, ui::palette::withAlpha(pill, 0xFF));
  ui::pillPath(cr, w, h);
  // Filling also clears the path, so the knob's arc below starts a new shape instead of being
  // joined to the pill.
  cr->fill();
  // The knob's centre stays inset + knob = 20 from either end, which leaves 80 - 40 = 40 to
  // travel: position 0 gives x = 20, 0.5 gives 40 and 1 gives 60.
  const double x = inset + knob + position * (w - 2 * (inset + knob));
  ui::setSourceColour(cr, ui::palette::kWhite);
  cr->arc(x, r, knob, 0, 2 * M_PI);
  cr->fill();
}

}  // namespace summary

using summary::Json;
using summary::TotalKind;

namespace {

// The period after an amount or in the total's brackets ("per month").
std::string periodText(bool annual) { return Currency::t(annual ? "PricingPage.perYear" : "PricingPage.perMonth"); }

// The devices of a basic subscription part, the noun in the form its count
// needs; a count that is not a whole number keeps the general plural.
std::string devicesCountText(const Json& devices) {
  // Only the choice of noun depends on this number. The count itself is printed from the JSON
  // value, so a count sent as text is still shown as sent.
  const long long forForm = devices.is_number_integer() ? devices.get<long long>() : 0;
  return summary::textForm(devices) + " " +
         AppTranslations::plural(forForm, {.one = "PricingPage.devicesLabelOne",
                                           .few = "PricingPage.devicesLabelFew",
                                           .many = "PricingPage.devicesLabel"});
}

// The period after a count of subscriptions ("3 x monthly subscription").
std::string itemPeriodText(bool annual) {
  return Currency::t(annual ? "PricingPage.itemPerYear" : "PricingPage.itemPerMonth");
}

}  // namespace

// Lays the sections side by side when there is room and stacks them otherwise. An order may have
// either part or both, so each layout has to cope with a missing section.
Gtk::Widget* PricingSummaryPageState::_buildSections() {
  const bool subscription = _hasSubscription(), installation = _hasInstallation();
  const bool existing = widget().isExistingOrderMode();
  // The threshold is compared with the width less 40 pixels, not with the full page width: a page
  // 1000 wide is judged as 960.
  const int width = _width - 40;
  auto* area = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  area->set_name("sections");
  if (width >= kSideBySideWidth) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 20));
    // Equal widths are asked for only when both sections are there to share the row.
    row->set_homogeneous(subscription && installation);
    auto place = [&](Gtk::Widget* section) {
      // In a recorded order both sections stretch to the taller one's height, which their
      // expanding bodies rely on to bring the pay buttons level. In a new order each section keeps
      // its own height and hangs from the top.
      section->set_valign(existing ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
      if (!existing) section->set_margin_bottom(15);
      row->pack_start(*section, Gtk::PACK_EXPAND_WIDGET);
    };
    Gtk::Widget* left = subscription ? _buildSubscriptionSection() : nullptr;
    Gtk::Widget* right = installation ? _buildInstallationSection() : nullptr;
    for (Gtk::Widget* section : {left, right})
      if (section) place(section);
    // The subscription is read and paid before the devices, whichever of
    // the two is taller (Tab would go by their middles).
    if (left && right) ui::tabInOrder(*row, {left, right});
    area->pack_start(*row, Gtk::PACK_SHRINK);
    return area;
  }
  // Stacked, the subscription comes first, in the same order as the side-by-side layout's Tab
  // order.
  if (subscription) area->pack_start(*_buildSubscriptionSection(), Gtk::PACK_SHRINK);
  // The gap is 15 on its own and 15 + 20 = 35 when it has to separate two sections.
  area->pack_start(*summary::gap(15 + (subscription && installation ? 20 : 0)), Gtk::PACK_SHRINK);
  if (installation) {
    area->pack_start(*_buildInstallationSection(), Gtk::PACK_SHRINK);
    area->pack_start(*summary::gap(20), Gtk::PACK_SHRINK);
  }
  return area;
}

// For a recorded order the title names the payment and ignores the annual choice, because each
// recorded item states its own billing period.
Gtk::Widget* PricingSummaryPageState::_buildSubscriptionSection() {
  const bool existing = widget().isExistingOrderMode();
  const std::string title =
      existing ? AppTranslations::t("PricingPage.subscriptionPayment")
               : AppTranslations::t(_displayAsAnnual ? "PricingPage.yearlyPlan" : "PricingPage.monthlyPlan");
  auto* section = summary::sectionBox("subscription-section", "x-office-calendar-symbolic", title);
  section->pack_start(*summary::gap(existing ? 20 : 15), Gtk::PACK_SHRINK);
  // A recorded order shows the amounts the backend stored, so display prices are calculated only
  // for a new one.
  if (existing)
    _buildExistingSubscriptionBody(*section);
  else
    _buildNewSubscriptionBody(*section, calculateDisplayPricing());
  return section;
}

// `totals` must come from the same display state as the rows: the rows are priced from
// _displayCennik and _displayAsAnnual here, while the sums below are taken from `totals` as they
// are and not added up again.
Gtk::Widget* PricingSummaryPageState::_buildNewSubscriptionBody(Gtk::Box& section, const OrderedMap<Grosze>& totals) {
  // The period can be switched only until the order exists. From then on the status and the pay
  // button appear at the bottom instead.
  if (!_orderCreated) {
    section.pack_start(*_buildAnnualSwitch(), Gtk::PACK_SHRINK);
    section.pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
  }
  const auto& items = widget().items;
  const auto& data = widget().pricingData;
  // An item without a rule in the displayed price list gets no row and no message. For the others
  // the row shows the unit price of the chosen period times the quantity, so a unit of 5000 grosze
  // and a quantity of 3 give 15000.
  auto addRow = [&](const ConfigurationItem& item) {
    const PricingRule* rule = _displayCennik.find(item.id);
    if (!rule) return;
    const Grosze unit = summary::periodUnitPrice(item, *rule, data, _displayAsAnnual);
    section.pack_start(
        *summary::itemRow(item.name, std::to_string(item.quantity) + " x " + itemPeriodText(_displayAsAnnual),
                          multiplyAmount(unit, item.quantity)),
        Gtk::PACK_SHRINK);
  };
  // Plans come first, in the order of the items. The two ids below are then looked up one after
  // the other, so the streamer precedes the radio station even if the items list them the other
  // way round.
  for (const auto& item : items)
    if (item.quantity > 0 && (item.category == "basic" || item.category == "subscription")) addRow(item);
  for (const char* id : {"sonvera_streamer", "radio_station"})
    for (const auto& item : items)
      if (item.id == id && item.quantity > 0) addRow(item);

  // `totals` has to contain all three keys, since the results of find are dereferenced without a
  // test. Despite the key names, the figures belong to the displayed period: with the annual view
  // they are a year's amounts, which is why the gross is divided by 12 further down.
  const Grosze net = *totals.find("monthly"), vat = *totals.find("monthlyVat"), gross = *totals.find("monthlyGross");
  section.pack_start(*summary::divider(30), Gtk::PACK_SHRINK);
  section.pack_start(*summary::totalRow(AppTranslations::t("PricingPage.subtotal"), net), Gtk::PACK_SHRINK);
  section.pack_start(*summary::totalRow(AppTranslations::t("PricingPage.includingVat"), vat, TotalKind::subtext),
                     Gtk::PACK_SHRINK);
  section.pack_start(*summary::gap(10), Gtk::PACK_SHRINK);
  section.pack_start(
      *summary::totalRow(AppTranslations::t("PricingPage.total") + " (" + periodText(_displayAsAnnual) + ")", gross,
                         TotalKind::total),
      Gtk::PACK_SHRINK);
  // The annual view adds the price of one month, rounded to a whole grosz: a yearly gross of
  // 100000 grosze gives 100000 / 12 = 8333. It is for information only and enters no other sum.
  if (_displayAsAnnual) {
    auto* perMonth = ui::makeLabel(
        "(" + Currency::format(divideRounded(gross, 12)) + " / " + Currency::t("PricingPage.perMonthUnit") + ")",
        "sv-order-detail sv-order-per-month", summary::kEndText);
    perMonth->set_name("per-month-line");
    perMonth->set_margin_top(8);
    section.pack_start(*perMonth, Gtk::PACK_SHRINK);
    // The gross handed over is the one shown in the total row, so the saving is measured against
    // the figure the customer sees.
    const Grosze savings = summary::annualSavings(items, data, gross);
    // A year that costs no less than its months saves nothing worth a box.
    if (data && savings > 0) {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
      box->set_name("annual-savings");
      box->set_margin_top(12);
      box->get_style_context()->add_class("sv-order-savings");
      box->pack_start(*ui::themeIcon("emblem-default-symbolic", 20, "sv-order-icon-green"), Gtk::PACK_SHRINK);
      auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
      texts->pack_start(*ui::makeLabel(AppTranslations::t("PricingPage.annualSavings"), "sv-order-savings-title",
                                       summary::kStartText),
                        Gtk::PACK_SHRINK);
      texts->pack_start(*ui::makeLabel(Currency::format(savings), "sv-order-savings-amount", summary::kStartText),
                        Gtk::PACK_SHRINK);
      box->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
      section.pack_start(*box, Gtk::PACK_SHRINK);
    }
  }
  // Built only for a created order, because a payment needs something to refer to. `totals` goes
  // along since the button's caption quotes the gross.
  if (_orderCreated) {
    section.pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
    section.pack_start(*_buildStatusRow(_subscriptionStatus), Gtk::PACK_SHRINK);
    section.pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
    section.pack_start(*_buildSubscriptionPayButton(false, totals), Gtk::PACK_SHRINK);
  }
  return &section;
}

// The part of a recorded order as the backend keeps it: its id, its items
// under `itemsTitle` and the amount it records.
Gtk::Box* PricingSummaryPageState::_buildRecordedPart(const char* partName, const char* itemsTitle,
                                                      Gtk::Widget* (PricingSummaryPageState::*items)(const Json&)) {
  // With no order loaded, or without the named part, the block is returned empty rather than as
  // null. Callers pack it without a test, and the status and pay button still follow beneath it.
  auto* block = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  const Json* part = _order ? summary::orderPart(*_order, partName) : nullptr;
  if (!part) return block;
  // A part that lacks its id still gets its line, with N/A in place of the number.
  const std::string id = part->contains("order_id") ? summary::textForm((*part)["order_id"]) : "N/A";
  block->pack_start(*ui::makeLabel(AppTranslations::t("PricingPage.orderId") + ": " + id, "sv-order-recorded-id",
                                   summary::kStartText),
                    Gtk::PACK_SHRINK);
  block->pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
  // The heading and the list depend on the same test, so no heading stands above nothing when the
  // items are missing or are not a JSON object.
  if (part->contains("items") && (*part)["items"].is_object()) {
    block->pack_start(*ui::makeLabel(AppTranslations::t(itemsTitle), "sv-order-recorded-items", summary::kStartText),
                      Gtk::PACK_SHRINK);
    block->pack_start(*summary::gap(10), Gtk::PACK_SHRINK);
    // `items` is a pointer to a member function, which lets the subscription and the devices share
    // this frame and differ only in how their entries are drawn.
    block->pack_start(*(this->*items)((*part)["items"]), Gtk::PACK_SHRINK);
    block->pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
  }
  // The backend's figure is the gross the customer pays, shown as it is.
  if (auto amount = summary::wholeAmount(part->value("total_amount", Json()))) {
    // A height of 1 gives the line no margins of its own; the gaps of 15 before and after it do
    // the spacing.
    block->pack_start(*summary::divider(1), Gtk::PACK_SHRINK);
    block->pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->pack_start(*ui::makeLabel(AppTranslations::t("PricingPage.totalAmount"), "sv-order-recorded-total-label",
                                   summary::kStartText),
                    Gtk::PACK_EXPAND_WIDGET);
    row->pack_end(*ui::makeLabel(Currency::format(*amount), "sv-order-recorded-total", summary::kEndText),
                  Gtk::PACK_SHRINK);
    block->pack_start(*row, Gtk::PACK_SHRINK);
    block->pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
  }
  return block;
}

Gtk::Widget* PricingSummaryPageState::_buildExistingSubscriptionBody(Gtk::Box& section) {
  // Takes the spare height, so both sections' buttons line up at the bottom.
  section.pack_start(*_buildRecordedPart("subscriptions", "PricingPage.subscriptionItems",
                                         &PricingSummaryPageState::_buildSubscriptionItems),
                     Gtk::PACK_EXPAND_WIDGET);
  section.pack_start(*_buildStatusRow(_subscriptionStatus), Gtk::PACK_SHRINK);
  section.pack_start(*summary::gap(20), Gtk::PACK_SHRINK);
  // Empty totals are enough here: for a recorded order the button's caption names no amount, so
  // they are never looked up.
  section.pack_start(*_buildSubscriptionPayButton(true, {}), Gtk::PACK_SHRINK);
  return &section;
}

// Expects a JSON object whose keys name the plans; _buildRecordedPart has checked that before it
// calls.
Gtk::Widget* PricingSummaryPageState::_buildSubscriptionItems(const Json& items) {
  auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  for (const auto& [key, entry] : items.items()) {
    // A key with no title here is left out of the list, so a new kind of subscription has to be
    // added to this choice before it is shown.
    const char* title = key == "basic"      ? "PricingPage.basicPlan"
                        : key == "streamer" ? "PricingPage.sonveraStreamer"
                        : key == "station"  ? "PricingPage.radioStation"
                                            : nullptr;
    if (!title) continue;
    // value() throws on anything but an object, so any other entry is read as an empty one and
    // takes the defaults. An entry "streamer": 3 is therefore shown as quantity 1 with monthly
    // billing.
    const Json values = entry.is_object() ? entry : Json::object();
    // Only the exact text "year" counts as yearly; a missing or different value is shown as
    // monthly.
    const bool yearly = values.value("time", Json("month")) == Json("year");
    const std::string billing = AppTranslations::t(yearly ? "PricingPage.yearlyBilling" : "PricingPage.monthlyBilling");
    std::string detail;
    // The basic plan is counted in devices and the others in pieces. A basic entry with 5 devices
    // reads "5", the noun in its form for five, then the billing period; a streamer entry with
    // quantity 2 starts with "x 2".
    if (key == "basic")
      detail = devicesCountText(values.value("devices", Json(0))) + " - " + billing;
    else
      detail = "x " + summary::textForm(values.value("quantity", Json(1))) + " - " + billing;
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    line->set_margin_bottom(8);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    texts->pack_start(*ui::makeLabel(AppTranslations::t(title), "sv-order-row-title", summary::kStartText),
                      Gtk::PACK_SHRINK);
    texts->pack_start(*ui::makeLabel(detail, "sv-order-detail", summary::kStartText), Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    line->pack_end(*ui::themeIcon("emblem-ok-symbolic", 18, "sv-order-icon-brand"), Gtk::PACK_SHRINK);
    lines->pack_start(*line, Gtk::PACK_SHRINK);
  }
  return lines;
}

// The labels on both sides are made anew on each build, but the switch between them is a member
// and stays the same widget from one build to the next, handed to the new row through reuse().
Gtk::Widget* PricingSummaryPageState::_buildAnnualSwitch() {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_halign(Gtk::ALIGN_CENTER);
  auto side = [this](const char* key, bool chosen) {
    return ui::makeLabel(AppTranslations::t(key), chosen ? "sv-order-period sv-order-period-chosen" : "sv-order-period",
                         summary::kStartText);
  };
  auto* monthly = side("PricingPage.monthlyPayment", !_displayAsAnnual);
  monthly->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*monthly, Gtk::PACK_SHRINK);
  // The switch is announced as the annual payment alone, so "on" means annual and "off" means
  // monthly.
  summary::readerName(_annualSwitch, AppTranslations::t("PricingPage.annualPayment"));
  // Brings the kept switch in line with _displayAsAnnual, the value that also decides which label
  // is highlighted and how the rows are priced.
  _annualSwitch.set_active(_displayAsAnnual);
  row->pack_start(reuse(_annualSwitch), Gtk::PACK_SHRINK);
  auto* annual = side("PricingPage.annualPayment", _displayAsAnnual);
  annual->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*annual, Gtk::PACK_SHRINK);
  return row;
}

// Follows the same pattern as the subscription section, down to the gap sizes, so that the two
// headers and first rows stay level when they stand side by side.
Gtk::Widget* PricingSummaryPageState::_buildInstallationSection() {
  const bool existing = widget().isExistingOrderMode();
  auto* section = summary::sectionBox(
      "installation-section", "applications-engineering-symbolic",
      AppTranslations::t(existing ? "PricingPage.devicePayment" : "PricingPage.oneTimeInstallation"));
  section->pack_start(*summary::gap(existing ? 20 : 15), Gtk::PACK_SHRINK);
  if (existing)
    _buildExistingInstallationBody(*section);
  else
    _buildNewInstallationBody(*section, calculateDisplayPricing());
  return section;
}

// As with the subscription, the rows are priced here while the sums come ready-made from `totals`,
// which must hold "installation", "installationVat" and "installationGross".
Gtk::Widget* PricingSummaryPageState::_buildNewInstallationBody(Gtk::Box& section, const OrderedMap<Grosze>& totals) {
  for (const auto& item : widget().items) {
    if (item.quantity <= 0) continue;
    const PricingRule* rule = _displayCennik.find(item.id);
    // Items that are free to install get no row, just like those without a rule. Without any row
    // left, the divider and the totals are still drawn.
    if (!rule || rule->installationPrice <= 0) continue;
    section.pack_start(
        *summary::itemRow(item.name, std::to_string(item.quantity) + " x " + Currency::format(rule->installationPrice),
                          multiplyAmount(rule->installationPrice, item.quantity)),
        Gtk::PACK_SHRINK);
  }
  section.pack_start(*summary::divider(30), Gtk::PACK_SHRINK);
  section.pack_start(*summary::totalRow(AppTranslations::t("PricingPage.subtotal"), *totals.find("installation")),
                     Gtk::PACK_SHRINK);
  section.pack_start(*summary::totalRow(AppTranslations::t("PricingPage.includingVat"), *totals.find("installationVat"),
                                        TotalKind::subtext),
                     Gtk::PACK_SHRINK);
  section.pack_start(*summary::gap(10), Gtk::PACK_SHRINK);
  section.pack_start(
      *summary::totalRow(AppTranslations::t("PricingPage.total"), *totals.find("installationGross"), TotalKind::total),
      Gtk::PACK_SHRINK);
  // These rows appear together with the subscription's own, as both sections look at the same
  // _orderCreated flag. Each part then has its own status and is paid on its own.
  if (_orderCreated) {
    section.pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
    section.pack_start(*_buildStatusRow(_devicesStatus), Gtk::PACK_SHRINK);
    section.pack_start(*summary::gap(15), Gtk::PACK_SHRINK);
    section.pack_start(*_buildDevicesPayButton(false, totals), Gtk::PACK_SHRINK);
  }
  return &section;
}

Gtk::Widget* PricingSummaryPageState::_buildExistingInstallationBody(Gtk::Box& section) {
  // The recorded part expands here too; if only one section did so, the two pay buttons would end
  // at different heights.
  section.pack_start(*_buildRecordedPart("devices", "PricingPage.devices", &PricingSummaryPageState::_buildDeviceItems),
                     Gtk::PACK_EXPAND_WIDGET);
  section.pack_start(*_buildStatusRow(_devicesStatus), Gtk::PACK_SHRINK);
  section.pack_start(*summary::gap(20), Gtk::PACK_SHRINK);
  section.pack_start(*_buildDevicesPayButton(true, {}), Gtk::PACK_SHRINK);
  return &section;
}

// Every entry becomes a line, unlike the subscription items, where unknown keys are dropped. The
// quantity is printed in whatever form the backend sent it.
Gtk::Widget* PricingSummaryPageState::_buildDeviceItems(const Json& items) {
  auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  for (const auto& [kind, quantity] : items.items()) {
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    line->set_margin_bottom(8);
    line->pack_start(*ui::makeLabel(summary::deviceName(kind), "sv-order-text", summary::kStartText),
                     Gtk::PACK_EXPAND_WIDGET);
    line->pack_end(*ui::makeLabel("x " + summary::textForm(quantity), "sv-order-recorded-count", summary::kEndText),
                   Gtk::PACK_SHRINK);
    lines->pack_start(*line, Gtk::PACK_SHRINK);
  }
  return lines;
}

// Takes the status as an argument because the subscription and the devices are settled separately.
Gtk::Widget* PricingSummaryPageState::_buildStatusRow(const std::string& status) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->pack_start(
      *ui::makeLabel(AppTranslations::t("PricingPage.paymentStatus"), "sv-order-row-title", summary::kStartText),
      Gtk::PACK_EXPAND_WIDGET);
  auto* badge = summary::statusBadge(status);
  // Centred so that the badge keeps its natural height instead of stretching with the row.
  badge->set_valign(Gtk::ALIGN_CENTER);
  row->pack_end(*badge, Gtk::PACK_SHRINK);
  return row;
}

// Decides whether the subscription button can be clicked: the part must be payable, no start may
// be running and the terms must be ticked, for new and recorded orders alike.
bool PricingSummaryPageState::_subscriptionPayActs() const {
  return _canPaySubscription() && !_startingSubscription && _termsAccepted;
}

// Decides the colour only. The running start is left out, so a button with a spinner keeps its
// colour, and a new order's button stays coloured while the terms tick is still missing, although
// it cannot be clicked yet.
bool PricingSummaryPageState::_subscriptionPayReady(bool existing) const {
  return existing ? _canPaySubscription() && _termsAccepted : _canPaySubscription();
}

bool PricingSummaryPageState::_devicesPayActs(bool existing) const {
  // A new order's devices button does not ask for the terms tick; the
  // confirmation page asks for its own.
  return _canPayDevices() && !_startingInstallation && (!existing || _termsAccepted);
}

// Colour and clickability are two separate answers here, `blue` and `acts`, and can differ. The
// click handler captures only `this`, so `totals` need not outlive the call.
Gtk::Widget* PricingSummaryPageState::_buildSubscriptionPayButton(bool existing, const OrderedMap<Grosze>& totals) {
  const bool acts = _subscriptionPayActs();
  const bool blue = _subscriptionPayReady(existing);
  std::string text;
  // A paid or failed status takes over the caption before anything else is considered. Only a new
  // order that is neither reads the gross from `totals`, so that case alone needs the
  // "monthlyGross" key.
  if (summary::isPaidStatus(_subscriptionStatus))
    text = AppTranslations::t("PricingPage.subscriptionPaid");
  else if (_subscriptionStatus == "failed")
    text = AppTranslations::t("PricingPage.paymentFailed");
  else if (existing)
    text = AppTranslations::t("PricingPage.paySubscription");
  else
    text = AppTranslations::t("PricingPage.confirmSubscription") + " " +
           Currency::format(*totals.find("monthlyGross")) + " " + periodText(_displayAsAnnual);
  auto* button = summary::roundButton(
      text, 50, blue ? "sv-order-summary-pay" : "sv-order-summary-pay sv-order-round-off", _startingSubscription);
  button->set_name("pay-subscription");
  button->set_sensitive(acts);
  // Points at the most recently built button and does not own it; each build replaces the pointer.
  _paySubscriptionButton = button;
  button->signal_clicked().connect([this] { _startSubscriptionPayment(); });
  return button;
}

// The colour follows _canPayDevices alone, so a recorded order whose terms are not ticked shows
// the coloured button but does not accept a click.
Gtk::Widget* PricingSummaryPageState::_buildDevicesPayButton(bool existing, const OrderedMap<Grosze>& totals) {
  const bool payable = _canPayDevices();
  const bool acts = _devicesPayActs(existing);
  std::string text;
  if (summary::isPaidStatus(_devicesStatus))
    text = AppTranslations::t("PricingPage.devicesPaid");
  else if (_devicesStatus == "failed")
    text = AppTranslations::t("PricingPage.paymentFailed");
  else if (existing)
    text = AppTranslations::t("PricingPage.orderDevicesButton");
  else
    text = AppTranslations::t("PricingPage.orderDevices") + " " + Currency::format(*totals.find("installationGross"));
  auto* button = summary::roundButton(
      text, 50, payable ? "sv-order-summary-pay" : "sv-order-summary-pay sv-order-round-off", _startingInstallation);
  button->set_name("pay-devices");
  // _openDeviceOrder returns the focus by this key rather than by pointer, since the button may
  // have been rebuilt while the confirmation page was open.
  ui::setFocusKey(*button, kDevicesPayKey);
  button->set_sensitive(acts);
  _payDevicesButton = button;
  button->signal_clicked().connect([this] { _startInstallationFlow(); });
  return button;
}

// ---------------------------------------------------------------------------
// Payment starts

void PricingSummaryPageState::_startSubscriptionPayment() {
  // _runPaymentStart holds the flag until its start and the following reread are over, so a second
  // click in between ends here.
  if (_startingSubscription || !_canPaySubscription()) return;
  // Without an id the start asks nothing and says so.
  const std::string id = _masterOrderId.value_or("");
  // The id is part of the action's key, and the key function differs from the one for devices, so
  // the two payments of one order are told apart.
  ui::runUserAction(subscriptionStartKey(id), _runPaymentStart(&PricingSummaryPageState::_startingSubscription,
                                                               /*subscription=*/true, id));
}

void PricingSummaryPageState::_startInstallationFlow() {
  // Both ways of paying for devices raise this flag, so neither can begin while the other is
  // running.
  if (_startingInstallation || !_canPayDevices()) return;
  // The order on this screen, never one remembered from elsewhere.
  std::optional<std::string> id = _masterOrderId;
  // The id held by the page comes first; the loaded order's own field is asked only when that one
  // is absent or empty.
  if ((!id || id->empty()) && _order && _order->contains("master_order_id"))
    id = summary::idText((*_order)["master_order_id"]);
  // Three outcomes: no id ends with a message; a "pending" status opens the confirmation page,
  // where the device order is completed; any other payable status starts the payment directly for
  // the existing order.
  if (!id || id->empty()) {
    _showError("Order ID not found. Please create an order first.");
  } else if (_devicesStatus != "pending") {
    ui::runUserAction(devicesStartKey(*id), _runPaymentStart(&PricingSummaryPageState::_startingInstallation,
                                                             /*subscription=*/false, *id));
  } else {
    spawn(_openDeviceOrder(*id), "pricing summary: order devices");
  }
}

// Serves both payments: `busy` points to the flag of the button concerned, and `subscription`
// picks the service call. The order id is taken by value because the coroutine goes on after its
// caller has returned.
Task<void> PricingSummaryPageState::_runPaymentStart(bool PricingSummaryPageState::*busy, bool subscription,
                                                     std::string orderId) {
  // The token and the context are taken before the first wait. The page may be destroyed during
  // one, and then no member may be touched to find that out.
  const AliveToken alive = aliveToken();
  const ui::PageContext ctx = context();
  // The token is asked first and mounted() only if it holds, because mounted() itself needs a
  // living page.
  auto pageMounted = [&] { return isAlive(alive) && mounted(); };
  setState([&] { this->*busy = true; });
  // Shared with the callbacks made below, which can record in it that the user has been told
  // something. The last line reads it so as not to tell them twice.
  auto told = std::make_shared<bool>(false);
  const CallingPage calls = _callsTellingShownPage(ctx, told);
  // Stays false when the start throws, so a failure counts as not started in the check at the end.
  bool started = false;
  try {
    Task<bool> starting = subscription ? startSubscription(calls, orderId) : startPayment(calls, orderId);
    started = co_await starting;
    // The order is read again whether or not the start succeeded, but only for a page that is
    // still there, since the refresh works on its state.
    if (pageMounted()) {
      Task<bool> reading = _refreshOrderState(false);
      co_await reading;
    }
  } catch (const CancelledException&) {
    // Cancellation is not an error for the user: it skips the message, the flag and the pending
    // notice.
    throw;
  } catch (...) {
    devLog((subscription ? "Error starting subscription payment: " : "Error starting installation flow: ") +
           describeError(std::current_exception()));
    // Reported through the calling page's callbacks instead of _showError, which belongs to this
    // page and could be gone by now.
    calls.error("Error processing payment");
  }
  if (pageMounted()) {
    // Lowered only after the reread, so the button changes from the spinner straight to the new
    // status and cannot be clicked on outdated data in between.
    setState([&] { this->*busy = false; });
    co_return;
  }
  // The answer came after the page had gone, so no payment page was
  // opened for it: the order stays on the pending orders list, which is
  // where the user pays it now.
  if (!started && !*told) _tellOrderPending(ctx, orderId);
}

// Opens the confirmation page for an order whose devices are still pending and stays suspended
// until that page is closed. The payment itself is left to that page.
Task<void> PricingSummaryPageState::_openDeviceOrder(std::string orderId) {
  // The flag stays up for as long as the confirmation page is open, which keeps a second one from
  // being opened for the same order.
  setState([this] { _startingInstallation = true; });
  try {
    // Collected inside the try block, so a failure here is reported like one in the navigation and
    // the flag is still lowered.
    DeviceOrderConfiguration devices = _installationData();
    ui::Navigator* nav = navigator();
    if (nav && context().mounted()) {
      // The configuration is moved into the new page, so `devices` must not be used after this.
      // The returned host identifies the page whose removal is awaited next.
      ui::PageHost& opened =
          nav->push(std::make_unique<UnifiedOrderConfirmationPage>(std::move(devices), orderId, _paymentProvider()));
      Task<void> closed = nav->untilRemoved(&opened);
      co_await closed;
      // Back from the confirmation, the keyboard is where the user left
      // for it, once the button can take it again.
      if (mounted() && context().isShown()) moveFocusTo(kDevicesPayKey);
      if (mounted()) {
        // The confirmation page does not hand back a result, so the order is read again to learn
        // what has changed.
        Task<bool> reading = _refreshOrderState(false);
        co_await reading;
      }
    }
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error starting installation flow: " + describeError(std::current_exception()));
    if (mounted()) _showError("Error processing payment");
  }
  // Reached after a normal return, after an error and when there was no navigator to open the page
  // with; only cancellation bypasses it.
  if (mounted()) setState([this] { _startingInstallation = false; });
}

}  // namespace sv
