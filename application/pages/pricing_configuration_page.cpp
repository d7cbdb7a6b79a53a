/*
 * Keeps the quantities, price rules and totals of an order in step while two tasks started by
 * initState, the price list and the device check, finish in either order. Both meet in
 * _effectiveCennik, which depends on _pricingData, _isAnnual and _basicOverLimitCount, so a change
 * to one of these has to be followed by _buildEffectiveCennik. The quantities live in _items; the
 * entry fields mirror them, and _writingField tells the page's own writes from typing.
 * calculateTotalPricing and buildConfigurationData derive their results from _items on each call,
 * and _navigateToSummary uses both.
 */
#include "pages/pricing_configuration_page.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/navigation.hpp"
#include "build_config.hpp"
#include "pages/pricing_configuration_parts.hpp"
#include "pages/pricing_summary_page.hpp"
#include "pages/pricing_summary_parts.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/clipboard.hpp"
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

namespace sv {
namespace {

using namespace pricing_page;
using Json = nlohmann::ordered_json;

// Upper bound of a proposed quantity. It also lets clampedExcess narrow its 128-bit difference to
// int without loss.
constexpr int kMaxExcess = 9999;
// A catalogue item without a rule may still be ordered up to this many.
constexpr int kLimitWithoutRule = 100;

// The state of a pending limits read that runs beside the device list read.
struct PendingLimits {
  // Once done is true, error tells whether the read failed; limits may be read only when error is
  // null.
  std::optional<DeviceLimits> limits;
  std::exception_ptr error;
  bool done = false;
  std::function<void()> onDone;
};

// A failure is stored and not thrown, because this task is spawned and not awaited; the waiting
// side rethrows it from pending. The shared pointer keeps the result alive whichever side ends
// first.
Task<void> readLimitsInto(std::shared_ptr<DeviceService> service, std::string accessToken,
                          std::shared_ptr<PendingLimits> pending) {
  try {
    pending->limits = co_await service->readDeviceLimits(std::move(accessToken));
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    pending->error = std::current_exception();
  }
  // Set before the callback runs: a caller that looks later sees the flag and does not wait, while
  // one already waiting is woken through onDone.
  pending->done = true;
  if (auto notify = std::move(pending->onDone)) notify();
}

// 7 devices against a limit of 5 give 2, 3 against 5 give 0, and any excess above 9999 becomes
// 9999.
int clampedExcess(long long count, long long limit) {
  // A limit read from the backend may be any whole number; the difference
  // is taken where it cannot wrap.
  const __int128 excess = static_cast<__int128>(count) - limit;
  return static_cast<int>(excess < 0 ? 0 : excess > kMaxExcess ? kMaxExcess : excess);
}

}  // namespace

// The ids tie the parts together: price rules are looked up by them, entry fields are keyed by
// them, and the streamer and station parts of the configuration are found by them. Texts are
// translated at the time of the call, so a list already made keeps its language.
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
      {kStationId, t("PricingPage.deviceDescriptions.radioStationName"),
       t("PricingPage.deviceDescriptions.radioStation"), "assets/images/sv_streamer.svg", "radio", true, 0},
  };
}

// Each rule holds the monthly price, the one-time price and the largest quantity. A yearly price
// of 10000 grosze becomes 833 a month. An auto-fill count of 3 makes 3 the subscription limit; a
// count of 0 leaves it at 200.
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
  // The case of the code does not matter, so "PL" selects Polish too.
  const bool polish = toLowerAscii(languageCode) == "pl";
  const std::string email = trimWhitespace(accountEmail);
  std::string accountLine;
  // The line brings its own leading line break, so a blank e-mail leaves no empty line in the
  // message.
  if (!email.empty()) accountLine = (polish ? "\nEmail konta: " : "\nAccount email: ") + email;
  const std::string subject = polish ? "Sonvera - okres próbny" : "Sonvera - trial period";
  // The + binds tighter than the ?:, so accountLine is joined within each language's branch.
  const std::string body = polish ? "Dzień dobry,\njestem zainteresowany okresem próbnym Sonvera.\n"
                                    "Proszę o kontakt w sprawie warunków oraz dalszych kroków." +
                                        accountLine + "\n\nPozdrawiam"
                                  : "Hello,\nI am interested in a Sonvera trial period.\n"
                                    "Please contact me regarding the terms and next steps." +
                                        accountLine + "\n\nBest regards";
  // Subject and body are encoded separately, so a line break, "&" or "?" inside them, the
  // account's e-mail included, cannot be taken for part of the address syntax.
  return "mailto:" + salesEmail + "?subject=" + encodeUriComponent(subject) + "&body=" + encodeUriComponent(body);
}

// Cairo's y axis points down, so the upward arrow has its tip at y 0 and its base at y height. The
// triangle spans the whole given box.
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
  // The items come first because both tasks work on them: one makes a field for each item, the
  // other fills in quantities.
  _initializeItems();
  spawn(_fetchPricing(), "pricing: price list");
  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());

  _billingSwitch.set_relief(Gtk::RELIEF_NONE);
  _billingSwitch.get_style_context()->add_class("sv-order-switch");
  _knobArea.set_size_request(80, 40);
  _billingSwitch.add(_knobArea);
  // Draws the knob where the animation stands; onTick below queues the next drawing. Returning
  // true ends the handling of the draw signal here.
  _knobArea.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    summary::drawSwitch(cr, _knob.curved(), ui::palette::kActionBlue);
    return true;
  });
  _knob.attach(_knobArea);
  _knob.onTick = [this](double) { _knobArea.queue_draw(); };
  // A toggle, so a screen reader hears its state; the page's flag leads and
  // each tree sets the toggle to it, which is not a press.
  own(_billingSwitch.signal_toggled().connect([this] {
    if (_billingSwitch.get_active() != _isAnnual) _toggleBillingPeriod();
  }));

  // The device check runs beside the price fetch; whichever ends last
  // settles the rules.
  spawn(_fetchAndSetBasicPlan(), "pricing: auto-fill");
}

void PricingConfigurationPageState::dispose() {
  // onTick captures this, so the animation must not run on after the state is gone.
  _knob.stop();
  _backKeys.stop();
}

// Returns true only when a page was popped. The isShown check matters because a pop from a page
// that is not shown could take away another one.
bool PricingConfigurationPageState::_back() {
  ui::Navigator* nav = navigator();
  if (!nav || !mounted() || !context().isShown()) return false;
  nav->pop();
  return true;
}

void PricingConfigurationPageState::_initializeItems() { _items = pricingCatalogue(); }

// A failed fetch does not stop the page: it is logged, the default rules take over and loading
// ends all the same. Only a cancellation is passed on.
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
  // The page may have been left during the wait, and its state must not be changed after that.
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
  // The fields start from the quantities in _items. If the device check ended first, _showQuantity
  // found no field to write to, and its proposal becomes visible here.
  _initializeControllers();
}

void PricingConfigurationPageState::_initializeControllers() {
  _controllers.clear();
  for (const ConfigurationItem& item : _items) {
    auto entry = std::make_unique<Gtk::Entry>();
    // Copied, because the handlers below keep the id long after this loop has ended.
    const std::string id = item.id;
    entry->set_text(std::to_string(item.quantity));
    entry->set_max_length(3);
    entry->set_width_chars(3);
    entry->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    entry->set_alignment(Gtk::ALIGN_CENTER);
    entry->set_has_frame(false);
    // A chosen card turns its digits white through a second class.
    entry->get_style_context()->add_class("sv-order-pricing-quantity");
    setReaderName(*entry, AppTranslations::t(TranslationKey("PricingPage.quantityOf", {{"name", item.name}})));
    Gtk::Entry* raw = entry.get();
    // Digits only: anything else typed or pasted is refused whole.
    raw->signal_insert_text().connect(
        [raw](const Glib::ustring& text, int*) {
          // The test goes byte by byte. The bytes of a non-ASCII character all lie outside '0' to
          // '9', so such characters are refused as well; pasting "12a" inserts nothing.
          for (char c : text.raw())
            if (c < '0' || c > '9') {
              // The false below connects this handler ahead of the default one, which does the
              // inserting. Stopping the signal here is therefore what keeps the text out.
              g_signal_stop_emission_by_name(raw->gobj(), "insert-text");
              return;
            }
        },
        false);
    raw->signal_changed().connect([this, raw, id] {
      if (!_writingField) _updateQuantityFromText(id, raw->get_text().raw());
    });
    // Enter in an emptied field writes the 0 that _updateQuantityFromText has left out so far; in
    // a filled field it does nothing.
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

// Without a price list the rules stay as they are. If the device check ends first, its count waits
// in _basicOverLimitCount until _fetchPricing calls this again.
void PricingConfigurationPageState::_buildEffectiveCennik() {
  if (!_pricingData) return;
  _effectiveCennik = rulesFromPriceList(*_pricingData, _isAnnual, _basicOverLimitCount);
}

// The pointer leads into _items and is valid only until that vector is replaced or resized. An
// unknown id gives null.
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
  // set_text emits the changed signal before it returns. Without the flag the handler would take
  // this write for typing and enter _updateQuantityFromText again, from within a running setState.
  _writingField = true;
  field->set_text(std::to_string(quantity));
  _writingField = false;
}

// A step beyond 0 or the limit is dropped, not clamped: at 50 of 50, a delta of 1 gives 51 and
// nothing changes.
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
    // Text that yields no number falls back to the present quantity and so changes nothing. With a
    // limit of 50 and a quantity of 5, typing a second 5 makes 55, and the field is put back to 5.
    const long long typed = parseWholeNumber(text).value_or(item->quantity);
    if (typed < 0 || typed > _limitOf(id)) {
      _showQuantity(id, item->quantity);
      return;
    }
    item->quantity = static_cast<int>(typed);
  });
}

// Two items at 1000 grosze a month and 5000 for installation give nets of 2000 and 10000. At 23
// percent the VAT is 460 and 2300, the gross 2460 and 12300. An item without a rule adds nothing.
OrderedMap<Grosze> PricingConfigurationPageState::calculateTotalPricing() const {
  Grosze monthly = 0, installation = 0;
  for (const ConfigurationItem& item : _items) {
    if (item.quantity <= 0) continue;
    const PricingRule* rule = _effectiveCennik.find(item.id);
    if (!rule) continue;
    monthly = addAmounts(monthly, multiplyAmount(rule->monthlyPrice, item.quantity));
    installation = addAmounts(installation, multiplyAmount(rule->installationPrice, item.quantity));
  }
  const VatAmounts month = vatFromNet(monthly, widget().vatPercent);
  const VatAmounts once = vatFromNet(installation, widget().vatPercent);
  return {
      {"monthly", month.net},     {"monthlyVat", month.vat},     {"monthlyGross", month.gross},
      {"installation", once.net}, {"installationVat", once.vat}, {"installationGross", once.gross},
  };
}

// Basic devices and subscriptions are added into one number: 2 boxes, 1 mini and 3 subscriptions
// give "devices" 6. The result is an empty object exactly when nothing is chosen, which
// _navigateToSummary relies on.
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

// Compares the account's devices with its limits and proposes the excess as quantities. With
// limits of 5 basic devices and 1 streamer, an account with 7 and 1 gets a subscription quantity
// of 2 and no change to the streamers.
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
    // A list that could not be read is no empty account: it fails the
    // auto-fill like unreadable limits do.
    ResponseGet devices = co_await service->readDevices(token);
    // If the limits are already in, onDone would not be called any more, so a wait begins only
    // while the flag is unset.
    if (!pending->done) {
      CompletionAwaiter<Unit> limitsRead(
          [pending](std::shared_ptr<Completion<Unit>> done) { pending->onDone = [done] { done->complete(Unit{}); }; });
      co_await limitsRead;
    }
    // Rethrown here so that the handler below treats it like a failed device list. Past this line
    // limits holds a value.
    if (pending->error) std::rethrow_exception(pending->error);
    streamerLimit = DeviceService::_asInt(pending->limits->value("streamer_devices", Json(0)));
    basicLimit = DeviceService::_asInt(pending->limits->value("basic_devices", Json(0)));
    for (const DeviceRecordPtr& record : devices.devices) {
      // Anything that is not an object with this exact deviceType, a null record included, counts
      // as a basic device.
      const bool streamer = record && record->is_object() && record->value("deviceType", Json("")) == "SonveraStreamer";
      ++(streamer ? streamers : basicDevices);
    }
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    failed = true;
  }
  // Checked before either outcome is written, since the page may have gone during the reads.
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
    // Must be stored before _buildEffectiveCennik runs below, because the rules take the
    // subscription limit from it.
    _basicOverLimitCount = basicExcess;
    if (_streamerOverLimit) {
      // Dereferenced without a check because pricingCatalogue contains both ids; removing either
      // one there would break this. A kind within its limit keeps the quantity it has.
      _item(kStreamerId)->quantity = streamerExcess;
      _showQuantity(kStreamerId, streamerExcess);
    }
    if (_basicOverLimit) {
      _item(kSubscriptionId)->quantity = basicExcess;
      _showQuantity(kSubscriptionId, basicExcess);
    }
    _buildEffectiveCennik();
    _autoFillMessage =
        (_streamerOverLimit || _basicOverLimit)
            ? AppTranslations::t(PricingPageText::overLimit(basicExcess, streamerExcess))
            : AppTranslations::t(PricingPageText::withinLimits(basicDevices, basicLimit, streamers, streamerLimit));
  });
  // The dialog is opened after the proposal is in place, so confirming has nothing left to do and
  // only onCancel changes quantities.
  if (_streamerOverLimit || _basicOverLimit)
    spawn(_showOverLimitDialog(basicExcess, streamerExcess), "pricing: dialog");
}

Task<void> PricingConfigurationPageState::_showOverLimitDialog(int basicExcess, int streamerExcess) {
  CustomConfirmationOptions options;
  options.cancelText = AppTranslations::t("General.cancel");
  options.confirmButtonTone = ui::Tone::brand;
  options.borderTone = ui::Tone::brand;
  options.widthFactor = 0.9;
  AliveToken alive = aliveToken();
  // Cancel and the close cross take the proposal back; the limits found
  // stay, so the next change of the rules still knows them.
  options.onCancel = [this, alive] {
    // The token is tested first: mounted() is a call on this, which may no longer exist when the
    // dialog is closed.
    if (!isAlive(alive) || !mounted()) return;
    setState([this] {
      for (const char* id : {kSubscriptionId, kStreamerId}) {
        _item(id)->quantity = 0;
        _showQuantity(id, 0);
      }
    });
  };
  // Named: g++ 12 can destroy the temporaries of a co_await expression twice,
  // and a closure holding a token or a shared flag then releases it twice.
  Task<void> question = ConfirmationPopupUtils::showCustomConfirmation(
      context(), "package-x-generic-symbolic", AppTranslations::t("PricingPage.overLimitPopupConfirm"), [] {},
      AppTranslations::t(PricingPageText::overLimitPopupSubtitle(basicExcess, streamerExcess)),
      AppTranslations::t("PricingPage.overLimitPopupTitle"), std::move(options));
  co_await question;
}

// The flag and the rules change in one setState, so no build sees the new period with the old
// prices. The knob then runs forward for yearly billing and back for monthly.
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
  // An empty configuration means that no quantity is above 0; the page then stays and shows a
  // warning instead of an empty summary.
  if (buildConfigurationData().empty()) {
    if (auto* bars = context().snackBars())
      bars->show(ui::SnackBarSpec{AppTranslations::t("PricingPage.selectAtLeastOneDevice"), ui::Tone::warning});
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
    // A link that cannot be opened is only logged, and the order is left untouched.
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
  // opened is false both when openURL reports failure and when it throws, so the two cases share
  // the fallback below.
  if (opened || !mounted() || !context().mounted()) co_return;
  auto* bars = context().snackBars();
  if (!bars) co_return;
  ui::SnackBarSpec bar{AppTranslations::t(PricingPageText::trialContactOpenFailed(sales)), ui::Tone::warning};
  // The bar stays until it is dismissed, which leaves time to copy the address but also means it
  // may outlast this page.
  bar.durationMs = ui::kUntilDismissed;
  bar.actionLabel = AppTranslations::t("PricingPage.trialContactCopy");
  bar.actionTone = ui::Tone::white;
  const ui::PageContext where = context();
  AliveToken alive = aliveToken();
  // Works on copies and the token instead of this, for the bar may still be there when the page is
  // not. The address is copied in any case; only the confirmation needs a page that is still
  // mounted.
  bar.onAction = [sales, where, alive] {
    ui::setClipboardText(sales);
    if (!isAlive(alive) || !where.mounted()) return;
    if (auto* copied = where.snackBars())
      copied->show(ui::SnackBarSpec{AppTranslations::t("PricingPage.trialContactCopied"), ui::Tone::success});
  };
  bars->show(std::move(bar));
}

}  // namespace sv
