#include "pages/pricing_configuration_page.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/navigation.hpp"
#include "build_config.hpp"
#include "pages/pricing_summary_page.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "services/api_client.hpp"
#include "services/devices.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "utils/stream_urls.hpp"
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kSwitchBlue = 0xFF12A6DC;
constexpr std::uint32_t kWarningOrange = 0xFFF57C00;
constexpr std::uint32_t kDarkGrey = 0xFF424242;
constexpr std::uint32_t kGrey = 0xFF9E9E9E;
constexpr std::uint32_t kLightGrey = 0xFFE0E0E0;
constexpr int kMaxExcess = 9999;
// A catalogue item without a rule may still be ordered up to this many.
constexpr int kLimitWithoutRule = 100;

constexpr const char* kSubscriptionId = "sonvera_subscription";
constexpr const char* kStreamerId = "sonvera_streamer";
constexpr const char* kStationId = "radio_station";

std::string px(int size) { return std::to_string(size) + "px"; }

Gtk::Label* textLabel(const std::string& text, const std::string& css, bool wrap = true) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_line_wrap(wrap);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  ui::setWidgetCss(*label, css);
  return label;
}

// A flat button that reads as an underlined link.
Gtk::Button* linkButton(const std::string& text, int fontSize, const std::string& iconName = {}) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_halign(Gtk::ALIGN_CENTER);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  if (!iconName.empty()) row->pack_start(*ui::themeIcon(iconName, fontSize + 4, ui::kBrandColor), Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  Pango::AttrList attributes;
  auto underline = Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE);
  attributes.insert(underline);
  label->set_attributes(attributes);
  ui::setWidgetCss(*label, "font-size: " + px(fontSize) + "; color: " + ui::cssColor(ui::kBrandColor) + ";");
  row->pack_start(*label, Gtk::PACK_SHRINK);
  button->add(*row);
  setReaderName(*button, text);
  return button;
}

// The offer card's frame: its margin, padding and border on each side.
constexpr int kOfferCardMargin = 8;
constexpr int kOfferCardPadding = 12;
constexpr int kOfferCardBorder = 3;

int productCardWidth(int width) {
  return width < 600 ? std::max(0, width - 100) : std::clamp(static_cast<int>(width * 0.3), 280, 420);
}
int productCardMargin(int width) { return width < 600 ? 4 : 8; }

// A centred row of `count` product cards that wraps at the offer card's
// inner width: as many cards on a line as fit, the lines centred.
Gtk::FlowBox* wrappingRow(int width, int count) {
  const int inner = width - 2 * (kOfferCardMargin + kOfferCardPadding + kOfferCardBorder);
  const int outer = productCardWidth(width) + 2 * productCardMargin(width);
  const int perLine = std::clamp(outer > 0 ? inner / outer : 1, 1, std::max(1, count));
  auto* row = Gtk::manage(new Gtk::FlowBox());
  row->set_selection_mode(Gtk::SELECTION_NONE);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_homogeneous(false);
  row->set_min_children_per_line(perLine);
  row->set_max_children_per_line(perLine);
  return row;
}

void addToRow(Gtk::FlowBox& row, Gtk::Widget& child) {
  row.add(child);
  if (auto* cell = dynamic_cast<Gtk::FlowBoxChild*>(child.get_parent())) cell->set_can_focus(false);
}

// The state of a pending limits read that runs beside the device list read.
struct PendingLimits {
  std::optional<DeviceLimits> limits;
  std::exception_ptr error;
  bool done = false;
  std::function<void()> onDone;
};

Task<void> readLimitsInto(std::shared_ptr<DeviceService> service, std::string accessToken,
                          std::shared_ptr<PendingLimits> pending) {
  try {
    pending->limits = co_await service->readDeviceLimits(std::move(accessToken));
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    pending->error = std::current_exception();
  }
  pending->done = true;
  if (auto notify = std::move(pending->onDone)) notify();
}

int clampedExcess(long long count, long long limit) {
  return static_cast<int>(std::clamp<long long>(count - limit, 0, kMaxExcess));
}

}  // namespace

std::vector<ConfigurationItem> pricingCatalogue() {
  auto t = [](const char* key) { return AppTranslations::t(key); };
  return {
      {"sonvera_box", "Sonvera Box", t("PricingPage.deviceDescriptions.box"), "assets/images/sv_box.png", "basic",
       false, 0},
      {"sonvera_mini", "Sonvera Mini", t("PricingPage.deviceDescriptions.mini"), "assets/images/sv_mini.png", "basic",
       false, 0},
      {"sonvera_player", "Sonvera Player", t("PricingPage.deviceDescriptions.player"),
       "assets/images/sv_player_transparent.png", "basic", false, 0},
      {kSubscriptionId, t("PricingPage.universalSubscription"), t("PricingPage.universalSubscriptionDesc"),
       "assets/images/sv_streamer_ikona.png", "subscription", true, 0},
      {kStreamerId, "Sonvera Streamer", t("PricingPage.deviceDescriptions.streamer"),
       "assets/images/sv_streamer_ikona.png", "streamer", true, 0},
      {kStationId, t("PricingPage.deviceDescriptions.radioStationName"), t("PricingPage.deviceDescriptions.radioStation"),
       "assets/images/sv_streamer.svg", "radio", true, 0},
  };
}

PricingRules rulesFromPriceList(const PricingData& pricing, bool annual, int basicOverLimitCount) {
  auto monthly = [&](const std::string& plan) {
    return annual ? divideRounded(pricing.getYearlyPrice(plan), 12) : pricing.getMonthlyPrice(plan);
  };
  const Grosze basic = monthly("Basic");
  return {
      {"sonvera_box", {basic, pricing.getDevicePrice("box"), 50}},
      {"sonvera_mini", {basic, pricing.getDevicePrice("mini"), 50}},
      {"sonvera_player", {basic, pricing.getDevicePrice("player"), 50}},
      {kSubscriptionId, {basic, 0, basicOverLimitCount > 0 ? basicOverLimitCount : 200}},
      {kStreamerId, {monthly("Streamer"), 0, 100}},
      {kStationId, {monthly("Station"), 0, 10}},
  };
}

std::string trialEnquiryUrl(const std::string& languageCode, const std::string& accountEmail,
                            const std::string& salesEmail) {
  const bool polish = toLowerAscii(languageCode) == "pl";
  const std::string email = trimWhitespace(accountEmail);
  std::string accountLine;
  if (!email.empty()) accountLine = (polish ? "\nEmail konta: " : "\nAccount email: ") + email;
  const std::string subject = polish ? "Sonvera - okres próbny" : "Sonvera - trial period";
  const std::string body =
      polish ? "Dzień dobry,\njestem zainteresowany okresem próbnym Sonvera.\n"
               "Proszę o kontakt w sprawie warunków oraz dalszych kroków." +
                   accountLine + "\n\nPozdrawiam"
             : "Hello,\nI am interested in an Sonvera trial period.\n"
               "Please contact me regarding the terms and next steps." +
                   accountLine + "\n\nBest regards";
  return "mailto:" + salesEmail + "?subject=" + encodeUriComponent(subject) + "&body=" + encodeUriComponent(body);
}

void ArrowPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  const Gdk::RGBA c = ui::rgba(color);
  cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), c.get_alpha());
  if (up) {
    cr->move_to(width / 2, 0);
    cr->line_to(width, height);
    cr->line_to(0, height);
  } else {
    cr->move_to(0, 0);
    cr->line_to(width, 0);
    cr->line_to(width / 2, height);
  }
  cr->close_path();
  cr->fill();
}

std::unique_ptr<ui::State> PricingConfigurationPage::createState() {
  return std::make_unique<PricingConfigurationPageState>();
}

// ---------------------------------------------------------------------------
// Model

void PricingConfigurationPageState::initState() {
  _initializeItems();
  spawn(_fetchPricing(), "pricing: price list");
  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());

  _billingSwitch.set_relief(Gtk::RELIEF_NONE);
  _knobArea.set_size_request(80, 40);
  _billingSwitch.add(_knobArea);
  _knobArea.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const Gdk::RGBA pill = ui::rgba(kSwitchBlue);
    cr->set_source_rgba(pill.get_red(), pill.get_green(), pill.get_blue(), 1);
    cr->arc(20, 20, 20, M_PI / 2, 3 * M_PI / 2);
    cr->arc(60, 20, 20, -M_PI / 2, M_PI / 2);
    cr->close_path();
    cr->fill();
    cr->set_source_rgba(1, 1, 1, 1);
    cr->arc(20 + 40 * _knob.curved(), 20, 15, 0, 2 * M_PI);
    cr->fill();
    return true;
  });
  _knob.attach(_knobArea);
  _knob.onTick = [this](double) { _knobArea.queue_draw(); };
  own(_billingSwitch.signal_clicked().connect([this] { _toggleBillingPeriod(); }));

  // The device check runs beside the price fetch; whichever ends last
  // settles the rules.
  spawn(_fetchAndSetBasicPlan(), "pricing: auto-fill");
}

void PricingConfigurationPageState::dispose() { _knob.stop(); }

void PricingConfigurationPageState::_initializeItems() { _items = pricingCatalogue(); }

Task<void> PricingConfigurationPageState::_fetchPricing() {
  setState([this] { _isLoadingPricing = true; });
  std::optional<PricingData> pricing;
  try {
    PricingService service;
    pricing = co_await service.getPricing();
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error fetching pricing: " + describeError(std::current_exception()));
    pricing.reset();
  }
  if (!mounted()) co_return;
  setState([&] {
    if (pricing) {
      _pricingData = std::move(pricing);
      _buildEffectiveCennik();
    } else {
      _effectiveCennik = ExamplePricingRules::defaultCennik();
    }
    _isLoadingPricing = false;
  });
  _initializeControllers();
}

void PricingConfigurationPageState::_initializeControllers() {
  _controllers.clear();
  for (const ConfigurationItem& item : _items) {
    auto entry = std::make_unique<Gtk::Entry>();
    const std::string id = item.id;
    entry->set_text(std::to_string(item.quantity));
    entry->set_max_length(3);
    entry->set_width_chars(3);
    entry->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    entry->set_alignment(Gtk::ALIGN_CENTER);
    entry->set_has_frame(false);
    // One style for the field's life; a chosen card turns its digits white
    // through the class.
    auto style = Gtk::CssProvider::create();
    style->load_from_data("* { font-size: 36px; font-weight: bold; background: transparent; border: none; "
                          "box-shadow: none; padding: 0; color: " + ui::cssColor(kDarkGrey) +
                          "; } *.chosen { color: #FFFFFF; }");
    entry->get_style_context()->add_provider(style, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    setReaderName(*entry, AppTranslations::t(TranslationKey("PricingPage.quantityOf", {{"name", item.name}})));
    Gtk::Entry* raw = entry.get();
    // Digits only: anything else typed or pasted is refused whole.
    raw->signal_insert_text().connect(
        [raw](const Glib::ustring& text, int*) {
          for (char c : text.raw())
            if (c < '0' || c > '9') {
              g_signal_stop_emission_by_name(raw->gobj(), "insert-text");
              return;
            }
        },
        false);
    raw->signal_changed().connect([this, raw, id] {
      if (!_writingField) _updateQuantityFromText(id, raw->get_text().raw());
    });
    raw->signal_activate().connect([this, raw, id] {
      if (!raw->get_text().empty()) return;
      _updateQuantityFromText(id, "0");
      _showQuantity(id, 0);
    });
    _controllers.emplace(id, std::move(entry));
  }
}

Gtk::Entry* PricingConfigurationPageState::quantityField(const std::string& id) const {
  auto it = _controllers.find(id);
  return it == _controllers.end() ? nullptr : it->second.get();
}

void PricingConfigurationPageState::_buildEffectiveCennik() {
  if (!_pricingData) return;
  _effectiveCennik = rulesFromPriceList(*_pricingData, _isAnnual, _basicOverLimitCount);
}

ConfigurationItem* PricingConfigurationPageState::_item(const std::string& id) {
  for (auto& item : _items)
    if (item.id == id) return &item;
  return nullptr;
}

int PricingConfigurationPageState::_limitOf(const std::string& id) const {
  const PricingRule* rule = _effectiveCennik.find(id);
  return rule ? rule->maxQuantity : kLimitWithoutRule;
}

void PricingConfigurationPageState::_showQuantity(const std::string& id, int quantity) {
  Gtk::Entry* field = quantityField(id);
  if (!field) return;
  _writingField = true;
  field->set_text(std::to_string(quantity));
  _writingField = false;
}

void PricingConfigurationPageState::_updateQuantity(const std::string& id, int delta) {
  setState([&] {
    ConfigurationItem* item = _item(id);
    if (!item) return;
    const int next = item->quantity + delta;
    if (next < 0 || next > _limitOf(id)) return;
    item->quantity = next;
    _showQuantity(id, next);
  });
}

void PricingConfigurationPageState::_updateQuantityFromText(const std::string& id, const std::string& text) {
  setState([&] {
    ConfigurationItem* item = _item(id);
    if (!item) return;
    if (text.empty()) {
      item->quantity = 0;  // the field stays empty until submitted
      return;
    }
    const long long typed = parseWholeNumber(text).value_or(item->quantity);
    if (typed < 0 || typed > _limitOf(id)) {
      _showQuantity(id, item->quantity);
      return;
    }
    item->quantity = static_cast<int>(typed);
  });
}

OrderedMap<Grosze> PricingConfigurationPageState::calculateTotalPricing() const {
  Grosze monthly = 0, installation = 0;
  for (const ConfigurationItem& item : _items) {
    if (item.quantity <= 0) continue;
    const PricingRule* rule = _effectiveCennik.find(item.id);
    if (!rule) continue;
    monthly += rule->monthlyPrice * item.quantity;
    installation += rule->installationPrice * item.quantity;
  }
  const VatAmounts month = vatFromNet(monthly, widget().vatPercent);
  const VatAmounts once = vatFromNet(installation, widget().vatPercent);
  return {
      {"monthly", month.net},        {"monthlyVat", month.vat}, {"monthlyGross", month.gross},
      {"installation", once.net},    {"installationVat", once.vat}, {"installationGross", once.gross},
  };
}

nlohmann::ordered_json PricingConfigurationPageState::buildConfigurationData() const {
  const std::string period = _isAnnual ? "year" : "month";
  Json configuration = Json::object();
  int basicDevices = 0;
  for (const ConfigurationItem& item : _items)
    if ((item.category == "basic" || item.category == "subscription") && item.quantity > 0)
      basicDevices += item.quantity;
  if (basicDevices > 0) configuration["basic"] = Json{{"time", period}, {"devices", basicDevices}};
  auto quantityOf = [&](const char* id) {
    for (const ConfigurationItem& item : _items)
      if (item.id == id) return item.quantity;
    return 0;
  };
  if (const int streamers = quantityOf(kStreamerId); streamers > 0)
    configuration["streamer"] = Json{{"time", period}, {"quantity", streamers}};
  if (const int stations = quantityOf(kStationId); stations > 0)
    configuration["station"] = Json{{"time", period}, {"quantity", stations}};
  return configuration;
}

Task<void> PricingConfigurationPageState::_fetchAndSetBasicPlan() {
  setState([this] {
    _isCheckingDevices = true;
    _autoFillMessage.reset();
  });

  bool failed = false;
  long long basicDevices = 0, streamers = 0, basicLimit = 0, streamerLimit = 0;
  try {
    const std::string token = (co_await Storage::getFromStorage("access_token")).value_or("");
    auto service = std::make_shared<DeviceService>(std::make_shared<ApiClient>());
    // Both reads are under way at once; the device list is awaited here,
    // the limits beside it.
    auto pending = std::make_shared<PendingLimits>();
    spawn(readLimitsInto(service, token, pending), "pricing: device limits");
    ResponseGet devices = co_await service->getDevices(token);
    if (!pending->done) {
      CompletionAwaiter<Unit> limitsRead([pending](std::shared_ptr<Completion<Unit>> done) {
        pending->onDone = [done] { done->complete(Unit{}); };
      });
      co_await limitsRead;
    }
    if (pending->error) std::rethrow_exception(pending->error);
    streamerLimit = DeviceService::_asInt(pending->limits->value("streamer_devices", Json(0)));
    basicLimit = DeviceService::_asInt(pending->limits->value("basic_devices", Json(0)));
    for (const DeviceRecordPtr& record : devices.devices) {
      const bool streamer = record && record->is_object() && record->value("deviceType", Json("")) == "SonveraStreamer";
      ++(streamer ? streamers : basicDevices);
    }
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    failed = true;
  }
  if (!mounted()) co_return;

  if (failed) {
    // What an earlier run filled in stays as it was.
    setState([this] {
      _isCheckingDevices = false;
      _autoFillMessage = AppTranslations::t("PricingPage.errorFetchingDevices");
    });
    co_return;
  }

  const int streamerExcess = clampedExcess(streamers, streamerLimit);
  const int basicExcess = clampedExcess(basicDevices, basicLimit);
  setState([&] {
    _isCheckingDevices = false;
    _streamerOverLimit = streamerExcess > 0;
    _basicOverLimit = basicExcess > 0;
    _basicOverLimitCount = basicExcess;
    if (_streamerOverLimit) {
      _item(kStreamerId)->quantity = streamerExcess;
      _showQuantity(kStreamerId, streamerExcess);
    }
    if (_basicOverLimit) {
      _item(kSubscriptionId)->quantity = basicExcess;
      _showQuantity(kSubscriptionId, basicExcess);
    }
    _buildEffectiveCennik();
    _autoFillMessage = (_streamerOverLimit || _basicOverLimit)
                           ? AppTranslations::t(PricingPageText::overLimit(basicExcess, streamerExcess))
                           : AppTranslations::t(PricingPageText::withinLimits(basicDevices, basicLimit, streamers,
                                                                               streamerLimit));
  });
  if (_streamerOverLimit || _basicOverLimit) spawn(_showOverLimitDialog(basicExcess, streamerExcess), "pricing: dialog");
}

Task<void> PricingConfigurationPageState::_showOverLimitDialog(int basicExcess, int streamerExcess) {
  CustomConfirmationOptions options;
  options.cancelText = AppTranslations::t("General.cancel");
  options.confirmButtonColor = ui::kBrandColor;
  options.borderColor = ui::kBrandColor;
  options.widthFactor = 0.9;
  AliveToken alive = aliveToken();
  // Cancel and the close cross take the proposal back; the limits found
  // stay, so the next change of the rules still knows them.
  options.onCancel = [this, alive] {
    if (!isAlive(alive) || !mounted()) return;
    setState([this] {
      for (const char* id : {kSubscriptionId, kStreamerId}) {
        _item(id)->quantity = 0;
        _showQuantity(id, 0);
      }
    });
  };
  co_await ConfirmationPopupUtils::showCustomConfirmation(
      context(), "package-x-generic-symbolic", AppTranslations::t("PricingPage.overLimitPopupConfirm"), [] {},
      AppTranslations::t(PricingPageText::overLimitPopupSubtitle(basicExcess, streamerExcess)),
      AppTranslations::t("PricingPage.overLimitPopupTitle"), std::move(options));
}

void PricingConfigurationPageState::_toggleBillingPeriod() {
  setState([this] {
    _isAnnual = !_isAnnual;
    _buildEffectiveCennik();
  });
  if (_isAnnual)
    _knob.forward();
  else
    _knob.reverse();
}

void PricingConfigurationPageState::_navigateToSummary() {
  if (buildConfigurationData().empty()) {
    if (auto* bars = context().snackBars())
      bars->show(ui::SnackBarSpec{AppTranslations::t("PricingPage.selectAtLeastOneDevice"), ui::kOrangeColor});
    return;
  }
  if (auto* nav = navigator())
    nav->push(std::make_unique<PricingSummaryPage>(calculateTotalPricing(), _items, _effectiveCennik, _isAnnual,
                                                   _pricingData));
}

Task<void> PricingConfigurationPageState::_openOffer() {
  try {
    co_await openURL(context(), std::string(kMakerWebsiteUrl) + "/oferta", "offer");
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error opening the offer page: " + describeError(std::current_exception()));
  }
}

Task<void> PricingConfigurationPageState::_sendTrialEnquiry() {
  const std::string sales = build::kSalesEmail;
  const std::string url = trialEnquiryUrl(AppTranslations::currentLocale().value_or("en"), widget().email, sales);
  bool opened = false;
  try {
    opened = co_await openURL(context(), url, "trial enquiry");
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    // A launcher that fails is a mail client that did not open: the
    // address to copy is offered all the same.
    devLog("Error opening the trial enquiry: " + describeError(std::current_exception()));
  }
  if (opened || !mounted() || !context().mounted()) co_return;
  auto* bars = context().snackBars();
  if (!bars) co_return;
  ui::SnackBarSpec bar{AppTranslations::t(PricingPageText::trialContactOpenFailed(sales)), ui::kOrangeColor};
  bar.durationMs = ui::kUntilDismissed;
  bar.actionLabel = AppTranslations::t("PricingPage.trialContactCopy");
  bar.actionColor = ui::kWhiteColor;
  const ui::PageContext where = context();
  AliveToken alive = aliveToken();
  bar.onAction = [sales, where, alive] {
    ui::setClipboardText(sales);
    if (!isAlive(alive) || !where.mounted()) return;
    if (auto* copied = where.snackBars())
      copied->show(ui::SnackBarSpec{AppTranslations::t("PricingPage.trialContactCopied"), ui::kGreenColor});
  };
  bars->show(std::move(bar));
}

// ---------------------------------------------------------------------------
// Screens

Gtk::Widget* PricingConfigurationPageState::build() {
  if (_isLoadingPricing) return _buildLoadingScreen();

  const int width = _width;
  auto* root = Gtk::manage(new Gtk::Overlay());
  root->set_name("pricing-configuration-page");
  root->signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    if (mounted()) followAllocation(*this, allocation, _width, _height);
  });
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  ui::setWidgetColors(*page, ui::kWhiteColor);
  root->add(*page);

  ui::ScrollArea& scroller = scrollArea("configuration");
  // The cards are laid out for the width the page has; they must not hold
  // the window at the width they were laid out for.
  scroller.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroller.set_vexpand(true);
  page->pack_start(scroller, Gtk::PACK_EXPAND_WIDGET);
  page->pack_end(*Gtk::manage(new FooterWidget(context())), Gtk::PACK_SHRINK);

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
  banner->set_size_request(-1, static_cast<int>(width * 0.2));
  banner->set_vexpand(false);
  banner->set_margin_bottom(20);
  column->pack_start(*banner, Gtk::PACK_SHRINK);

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
  auto* offer = _buildOfferCard(width);
  offer->set_margin_bottom(40);
  column->pack_start(*offer, Gtk::PACK_SHRINK);
  scroller.setContent(*column);

  root->add_overlay(*_buildTotalsPanel(width));
  root->add_overlay(*buildBackBar(
      AppTranslations::t("PricingPage.back"),
      [this] {
        if (auto* nav = navigator()) nav->pop();
      },
      reuse(_languages.widget())));
  return root;
}

Gtk::Widget* PricingConfigurationPageState::_buildLoadingScreen() {
  auto* screen = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  screen->set_name("pricing-loading");
  ui::setWidgetColors(*screen, ui::kWhiteColor);
  screen->set_valign(Gtk::ALIGN_FILL);
  auto* centre = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  centre->set_halign(Gtk::ALIGN_CENTER);
  centre->set_valign(Gtk::ALIGN_CENTER);
  centre->set_vexpand(true);
  auto* spinner = Gtk::manage(new Gtk::Spinner());
  spinner->set_size_request(36, 36);
  spinner->start();
  centre->pack_start(*spinner, Gtk::PACK_SHRINK);
  centre->pack_start(*textLabel(AppTranslations::t("PricingPage.loadingPricing"), "font-size: 16px;"),
                     Gtk::PACK_SHRINK);
  screen->pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
  return screen;
}

Gtk::Widget* PricingConfigurationPageState::_buildHeader(int width) {
  const int text = width >= 600 ? 14 : 12;
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  header->set_halign(Gtk::ALIGN_CENTER);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->pack_start(*textLabel(AppTranslations::t("PricingPage.title"),
                                "font-size: " + px(width >= 600 ? 18 : 14) + "; font-weight: bold;"),
                     Gtk::PACK_SHRINK);

  const std::string offerUrl = std::string(kMakerWebsiteUrl) + "/oferta";
  std::string shown = offerUrl;
  if (shown.rfind("https://", 0) == 0) shown.erase(0, 8);
  auto* offerLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  offerLine->set_halign(Gtk::ALIGN_CENTER);
  offerLine->pack_start(*textLabel(AppTranslations::t("PricingPage.offerDetails"), "font-size: " + px(text) + ";"),
                        Gtk::PACK_SHRINK);
  auto* offerLink = linkButton(shown, text);
  offerLink->signal_clicked().connect([this] { spawn(_openOffer(), "pricing: offer"); });
  offerLine->pack_start(*offerLink, Gtk::PACK_SHRINK);
  header->pack_start(*offerLine, Gtk::PACK_SHRINK);

  header->pack_start(*textLabel(AppTranslations::t("PricingPage.trialContactPrompt"), "font-size: " + px(text) + ";"),
                     Gtk::PACK_SHRINK);
  auto* trial = linkButton(AppTranslations::t("PricingPage.trialContactAction"), text, "mail-send-symbolic");
  trial->signal_clicked().connect([this] { spawn(_sendTrialEnquiry(), "pricing: trial enquiry"); });
  header->pack_start(*trial, Gtk::PACK_SHRINK);
  return header;
}

Gtk::Widget* PricingConfigurationPageState::_buildBillingSwitch(int width) {
  const int size = width >= 400 ? 16 : 12;
  auto label = [&](const char* key, bool inForce) {
    return textLabel(AppTranslations::t(key), "font-size: " + px(size) + "; color: " +
                                                  ui::cssColor(inForce ? kSwitchBlue : kGrey) + ";",
                     false);
  };
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*label("PricingPage.monthlyPayment", !_isAnnual), Gtk::PACK_SHRINK);
  ui::nameControl(_billingSwitch, AppTranslations::t("PricingPage.billingSwitch"));
  row->pack_start(reuse(_billingSwitch), Gtk::PACK_SHRINK);
  row->pack_start(*label("PricingPage.annualPayment", _isAnnual), Gtk::PACK_SHRINK);
  return row;
}

Gtk::Widget* PricingConfigurationPageState::_buildOfferCard(int width) {
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  card->set_name("pricing-offer-card");
  card->set_margin_start(kOfferCardMargin);
  card->set_margin_end(kOfferCardMargin);
  ui::setWidgetCss(*card, "background-color: #FFFFFF; padding: " + px(kOfferCardPadding) + "; border: " +
                              px(kOfferCardBorder) + " solid " + ui::cssColor(ui::kGreenColor) +
                              "; border-radius: 15px;");
  card->pack_start(*textLabel(AppTranslations::t("PricingPage.allDevicesAccess"), "font-size: 14px;"),
                   Gtk::PACK_SHRINK);
  card->pack_start(*textLabel(AppTranslations::t("PricingPage.configureOffer"), "font-size: 20px; font-weight: bold;"),
                   Gtk::PACK_SHRINK);
  if (auto* basic = _buildCategorySection("basic", "", width)) card->pack_start(*basic, Gtk::PACK_SHRINK);
  if (_basicOverLimit)
    if (auto* licences =
            _buildCategorySection("subscription", AppTranslations::t("PricingPage.subscriptionSectionTitle"), width))
      card->pack_start(*licences, Gtk::PACK_SHRINK);

  auto* fee = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  fee->set_halign(Gtk::ALIGN_CENTER);
  fee->pack_start(*ui::themeIcon("list-add-symbolic", 20, kDarkGrey), Gtk::PACK_SHRINK);
  fee->pack_start(*textLabel(AppTranslations::t("PricingPage.installationFee"), "font-size: 14px;"), Gtk::PACK_SHRINK);
  card->pack_start(*fee, Gtk::PACK_SHRINK);

  auto* extras = wrappingRow(width, 2);
  for (const ConfigurationItem& item : _items) {
    if (item.id == kStreamerId) {
      auto* streamerPart = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
      Gtk::Widget* streamerCard = _buildProductCard(item, width);
      streamerPart->pack_start(*streamerCard, Gtk::PACK_SHRINK);
      int cardWidth = 0, cardHeight = 0;
      streamerCard->get_size_request(cardWidth, cardHeight);
      auto* promo = textLabel(AppTranslations::t("PricingPage.streamerPromo"), "font-size: 12px; color: #616161;");
      promo->set_max_width_chars(1);  // wraps at the card's width, not at its own
      promo->set_size_request(cardWidth, -1);
      streamerPart->pack_start(*promo, Gtk::PACK_SHRINK);
      addToRow(*extras, *streamerPart);
    }
  }
  for (const ConfigurationItem& item : _items)
    if (item.id == kStationId) addToRow(*extras, *_buildProductCard(item, width));
  card->pack_start(*extras, Gtk::PACK_SHRINK);
  // Room at the end, so the floating totals never cover a card.
  auto* room = Gtk::manage(new Gtk::Box());
  room->set_size_request(-1, 180);
  card->pack_start(*room, Gtk::PACK_SHRINK);
  return card;
}

Gtk::Widget* PricingConfigurationPageState::_buildCategorySection(const std::string& category,
                                                                  const std::string& title, int width) {
  std::vector<const ConfigurationItem*> members;
  for (const ConfigurationItem& item : _items)
    if (item.category == category) members.push_back(&item);
  if (members.empty()) return nullptr;
  auto* section = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  if (!title.empty()) section->pack_start(*textLabel(title, "font-size: 18px; font-weight: bold;"), Gtk::PACK_SHRINK);
  auto* row = wrappingRow(width, static_cast<int>(members.size()));
  for (const ConfigurationItem* item : members) addToRow(*row, *_buildProductCard(*item, width));
  section->pack_start(*row, Gtk::PACK_SHRINK);
  return section;
}

Gtk::Widget* PricingConfigurationPageState::_buildProductCard(const ConfigurationItem& item, int width) {
  const bool narrow = width < 600;
  const bool compact = narrow || width < 800;
  const bool chosen = item.quantity > 0;
  const int cardWidth = productCardWidth(width);
  const std::string text = chosen ? "#FFFFFF" : ui::cssColor(kDarkGrey);

  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  card->set_name("product-" + item.id);
  card->set_size_request(cardWidth, compact ? 240 : 200);
  card->set_margin_start(productCardMargin(width));
  card->set_margin_end(productCardMargin(width));
  card->set_margin_top(4);
  card->set_margin_bottom(4);
  ui::setWidgetCss(*card, std::string("border-radius: 20px; padding: 12px; ") +
                              (chosen ? "background-image: none; background-color: " + ui::cssColor(ui::kBrandColor) + ";"
                                      : "background-image: linear-gradient(135deg, #F5F5F5, #EEEEEE);") +
                              " box-shadow: inset 0 1px 3px rgba(0,0,0,0.10);");

  const int slot = narrow ? 50 : 80;
  auto* picture = _buildImageWidget(item, item.highlight && chosen, slot);
  picture->set_valign(Gtk::ALIGN_CENTER);
  card->pack_start(*picture, Gtk::PACK_SHRINK);

  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  auto* name = textLabel(item.name, "font-weight: bold; font-size: " + px(narrow ? 16 : 20) + "; color: " + text + ";",
                         false);
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  body->pack_start(*name, Gtk::PACK_SHRINK);

  auto* description = textLabel(item.description, "font-size: " + px(narrow ? 11 : 13) + "; color: " +
                                                      (chosen ? "rgba(255,255,255,0.7)" : text) + ";");
  description->set_xalign(0);
  description->set_justify(Gtk::JUSTIFY_LEFT);
  description->set_max_width_chars(1);
  description->set_valign(Gtk::ALIGN_START);
  body->pack_start(*description, Gtk::PACK_EXPAND_WIDGET);

  auto* bottom = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  if (const PricingRule* rule = _effectiveCennik.find(item.id)) {
    const char* per = item.id == kStationId ? "PricingPage.perMonth" : "PricingPage.perDevicePerMonth";
    auto* price = textLabel(Currency::format(rule->monthlyPrice) + " " + Currency::t(per),
                            "font-weight: 600; font-size: " + px(narrow ? 8 : 11) + "; color: " +
                                (chosen ? "#FFFFFF" : ui::cssColor(ui::kBrandColor)) + ";");
    price->set_name("price-" + item.id);
    price->set_xalign(0);
    price->set_justify(Gtk::JUSTIFY_LEFT);
    price->set_lines(2);
    price->set_ellipsize(Pango::ELLIPSIZE_END);
    price->set_max_width_chars(1);
    price->set_hexpand(true);
    bottom->pack_start(*price, Gtk::PACK_EXPAND_WIDGET);
  } else {
    bottom->pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);
  }
  bottom->pack_start(*_buildQuantityControl(item, width), Gtk::PACK_SHRINK);
  body->pack_start(*bottom, Gtk::PACK_SHRINK);
  card->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  return card;
}

Gtk::Widget* PricingConfigurationPageState::_buildQuantityControl(const ConfigurationItem& item, int width) {
  const bool narrow = width < 600;
  const bool compact = narrow || width < 800;
  const bool chosen = item.quantity > 0;
  const std::uint32_t ink = chosen ? ui::kWhiteColor : kDarkGrey;
  auto* control = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  control->set_valign(Gtk::ALIGN_END);

  Gtk::Entry* field = quantityField(item.id);
  if (width >= 600 && field) {
    field->set_size_request(narrow ? 35 : 45, -1);
    if (chosen)
      field->get_style_context()->add_class("chosen");
    else
      field->get_style_context()->remove_class("chosen");
    control->pack_start(reuse(*field), Gtk::PACK_SHRINK);
  } else {
    auto* shown = textLabel(std::to_string(item.quantity),
                            "font-size: 24px; font-weight: bold; color: " + ui::cssColor(ink) + ";", false);
    shown->set_name("quantity-" + item.id);
    shown->set_size_request(narrow ? 35 : 45, -1);
    control->pack_start(*shown, Gtk::PACK_SHRINK);
  }

  auto* arrows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  arrows->set_valign(Gtk::ALIGN_CENTER);
  const std::string id = item.id;
  for (bool up : {true, false}) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_size_request(compact ? 30 : 24, compact ? 30 : 20);
    ui::setWidgetCss(*button, compact ? "padding: 0; min-width: 0; min-height: 0; border-radius: 6px; border: 1.5px "
                                        "solid " + (chosen ? std::string("rgba(255,255,255,0.5)")
                                                           : ui::cssColor(kLightGrey)) + ";"
                                      : "padding: 0; min-width: 0; min-height: 0; border: none;");
    auto* area = Gtk::manage(new Gtk::DrawingArea());
    const int w = compact ? 16 : 24, h = compact ? 10 : 14;
    area->set_size_request(w, h);
    area->set_halign(Gtk::ALIGN_CENTER);
    area->set_valign(Gtk::ALIGN_CENTER);
    ArrowPainter painter(ink, up);
    area->signal_draw().connect([painter, w, h](const Cairo::RefPtr<Cairo::Context>& cr) {
      painter.paint(cr, w, h);
      return true;
    });
    button->add(*area);
    ui::nameControl(*button, AppTranslations::t(TranslationKey(
                                 up ? "PricingPage.increaseQuantity" : "PricingPage.decreaseQuantity",
                                 {{"name", item.name}})));
    button->signal_clicked().connect([this, id, up] { _updateQuantity(id, up ? 1 : -1); });
    arrows->pack_start(*button, Gtk::PACK_SHRINK);
  }
  control->pack_start(*arrows, Gtk::PACK_SHRINK);
  return control;
}

Gtk::Widget* PricingConfigurationPageState::_buildImageWidget(const ConfigurationItem& item, bool inverted,
                                                              int slotWidth) {
  auto unknown = [&](std::uint32_t color) {
    auto* icon = ui::themeIcon("dialog-question-symbolic", 40, color);
    icon->set_size_request(slotWidth, -1);
    return icon;
  };
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    picture = ui::loadAssetPixbuf(item.imagePath, slotWidth, -1,
                                  item.isSvg() || inverted ? std::optional<std::uint32_t>(ui::kWhiteColor)
                                                           : std::nullopt);
  } catch (const std::exception& e) {
    devLog(std::string("Product picture not loaded: ") + e.what());
  }
  if (!picture) {
    if (item.isSvg()) return unknown(inverted ? ui::kWhiteColor : 0xB3FFFFFF);
    return unknown(inverted ? 0xB3FFFFFF : kGrey);
  }
  if (!item.isSvg()) {
    auto* image = Gtk::manage(new Gtk::Image(picture));
    image->set_size_request(slotWidth, -1);
    return image;
  }
  // The drawing's own colours give way to a diagonal gradient through its
  // shape (plain white while it stands on a chosen card).
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  area->set_size_request(picture->get_width(), picture->get_height());
  area->signal_draw().connect([picture, inverted](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = picture->get_width(), h = picture->get_height();
    auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
    const Gdk::RGBA from = ui::rgba(inverted ? ui::kWhiteColor : kSwitchBlue);
    const Gdk::RGBA to = ui::rgba(inverted ? ui::kWhiteColor : ui::kGreenColor);
    gradient->add_color_stop_rgba(0, from.get_red(), from.get_green(), from.get_blue(), 1);
    gradient->add_color_stop_rgba(1, to.get_red(), to.get_green(), to.get_blue(), 1);
    Gdk::Cairo::set_source_pixbuf(cr, picture, 0, 0);
    auto shape = cr->get_source();
    cr->set_source(gradient);
    cr->mask(shape);
    return true;
  });
  return area;
}

Gtk::Widget* PricingConfigurationPageState::_buildAutoFillBanner(int width) {
  auto* banner = Gtk::manage(new Gtk::Button());
  banner->set_name("pricing-auto-fill");
  banner->set_relief(Gtk::RELIEF_NONE);
  banner->set_halign(Gtk::ALIGN_CENTER);
  banner->set_size_request(std::clamp(width - 48, 0, 420), -1);
  ui::setWidgetCss(*banner, "background-color: #FFFFFF; border-radius: 12px; border: 1px solid " +
                                ui::cssColor(kLightGrey) + "; box-shadow: 0 2px 6px rgba(0,0,0,0.08); padding: 10px;");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* square = Gtk::manage(new Gtk::Box());
  ui::setWidgetCss(*square, "background-color: rgba(19,166,220,0.12); border-radius: 8px; padding: 6px;");
  square->pack_start(*ui::themeIcon("preferences-system-devices-symbolic", 20, ui::kBrandColor), Gtk::PACK_SHRINK);
  row->pack_start(*square, Gtk::PACK_SHRINK);

  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* title = textLabel(AppTranslations::t("PricingPage.auto-fill"), "font-size: 12px; font-weight: 600;", false);
  title->set_xalign(0);
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  line->pack_start(*ui::themeIcon("dialog-warning-symbolic", 12, kWarningOrange), Gtk::PACK_SHRINK);
  const std::string message = _autoFillMessage.value_or("");
  const bool failed = message == AppTranslations::t("PricingPage.errorFetchingDevices");
  auto* text = textLabel(message, "font-size: 10px; color: " + ui::cssColor(failed ? ui::kRedColor : kGrey) + ";");
  text->set_name("pricing-auto-fill-message");
  text->set_xalign(0);
  text->set_justify(Gtk::JUSTIFY_LEFT);
  text->set_max_width_chars(1);
  text->set_hexpand(true);
  line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  texts->pack_start(*line, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->pack_end(*ui::themeIcon("go-next-symbolic", 16, kGrey), Gtk::PACK_SHRINK);
  banner->add(*row);
  ui::nameControl(*banner, AppTranslations::t("PricingPage.auto-fill"));
  banner->signal_clicked().connect([this] { spawn(_fetchAndSetBasicPlan(), "pricing: auto-fill"); });
  return banner;
}

Gtk::Widget* PricingConfigurationPageState::_buildTotalsPanel(int width) {
  const bool narrow = width < 600;
  const int panelWidth = narrow ? static_cast<int>(width * 0.67) : 320;
  const OrderedMap<Grosze> totals = calculateTotalPricing();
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
  panel->set_margin_bottom(narrow ? 20 : 80);
  ui::setWidgetCss(*panel, "background-color: #FFFFFF; border-radius: 15px; border: 1px solid " +
                               ui::cssColor(kLightGrey) + "; box-shadow: 0 4px 12px rgba(0,0,0,0.15); padding: " +
                               px(narrow ? 12 : 16) + ";");

  auto addRow = [&](const std::string& label, const std::string& value, bool small, bool bold) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    const std::string css = small ? "font-size: 11px; color: " + ui::cssColor(kGrey) + ";" : "font-size: 14px;";
    auto* left = textLabel(label, css, false);
    left->set_xalign(0);
    row->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
    auto* right = textLabel(value, css + (bold ? " font-weight: bold;" : ""), false);
    right->set_xalign(1);
    row->pack_end(*right, Gtk::PACK_SHRINK);
    panel->pack_start(*row, Gtk::PACK_SHRINK);
  };
  addRow(AppTranslations::t("PricingPage.totalMonthly"), amount("monthlyGross"), false, true);
  addRow(AppTranslations::t("PricingPage.includingVat"), amount("monthlyVat"), true, false);
  addRow(AppTranslations::t("PricingPage.totalInstallation"), amount("installationGross"), false, false);
  addRow(AppTranslations::t("PricingPage.includingVat"), amount("installationVat"), true, false);
  if (_isAnnual) {
    auto* note = textLabel(AppTranslations::t("PricingPage.promotionsNote"),
                           "font-size: 11px; color: " + ui::cssColor(ui::kBrandColor) + ";");
    note->set_max_width_chars(1);
    panel->pack_start(*note, Gtk::PACK_SHRINK);
  }

  auto* next = Gtk::manage(new Gtk::Button());
  auto* nextLabel = textLabel(AppTranslations::t("PricingPage.continue"), "font-weight: bold; color: white;", false);
  nextLabel->set_ellipsize(Pango::ELLIPSIZE_END);
  next->add(*nextLabel);
  next->set_halign(Gtk::ALIGN_CENTER);
  next->set_margin_top(8);
  next->set_size_request(static_cast<int>(panelWidth * (narrow ? 0.72 : 0.6)), narrow ? 46 : 45);
  next->get_style_context()->add_class(ui::kClassFilledButton);
  setReaderName(*next, AppTranslations::t("PricingPage.continue"));
  next->signal_clicked().connect([this] { _navigateToSummary(); });
  panel->pack_start(*next, Gtk::PACK_SHRINK);
  return panel;
}

}  // namespace sv
