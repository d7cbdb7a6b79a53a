// The device order confirmation: its frame, the step machine, the shipping
// step with its shipments and the billing step. The summary, the payment and
// the overlay that waits for it are in unified_order_confirmation_steps.cpp.
#include "pages/unified_order_confirmation_page.hpp"

#include <algorithm>
#include <exception>

#include "pages/pricing_summary_parts.hpp"
#include "platform/errors.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/device_order_widgets.hpp"
#include "widgets/templates/back_keys.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/snack_bar_shower.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

// A line without a name still needs one on screen.
std::string deviceName(const OrderDeviceLine& line) {
  return line.name.empty() ? AppTranslations::t("DeviceOrder.unknown") : line.name;
}

// `index` is the zero-based position in `_addresses` and the text counts from one, so position 0
// reads as shipment 1. The same text heads the card and serves as the accessible description of
// its fields, so both name a shipment alike.
std::string shipmentTitle(std::size_t index) {
  return AppTranslations::t("DeviceOrder.shipment") + " " + std::to_string(index + 1);
}

// A small round button with a symbolic icon, blue while it can be pressed.
Gtk::Button* countButton(const std::string& icon, const std::string& name, bool enabled) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  button->add(*ui::themeIcon(icon, 16, enabled ? "sv-order-icon-white" : "sv-order-icon-grey"));
  ui::addClasses(*button, enabled ? "sv-order-count-button" : "sv-order-count-button sv-order-count-button-off");
  // Colour and sensitivity are fixed together from `enabled` when the button is made. Nothing
  // updates them later: a changed count shows only through a newly built button, which is why the
  // click handlers change the counts inside `setState`.
  button->set_sensitive(enabled);
  ui::nameControl(*button, name);
  return button;
}

}  // namespace

std::unique_ptr<ui::State> UnifiedOrderConfirmationPage::createState() {
  return std::make_unique<UnifiedOrderConfirmationPageState>();
}

void UnifiedOrderConfirmationPageState::initState() {
  takeWindowSize(*this, _width, _height);
  // The language choice is mounted once here, and `build` only takes its widget from the host, so
  // this has to come before the first build.
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
  _prepareField(_emailController, Gtk::INPUT_PURPOSE_EMAIL);
  _prepareField(_nameController, Gtk::INPUT_PURPOSE_NAME);
  _prepareField(_surnameController, Gtk::INPUT_PURPOSE_NAME);
  _prepareField(_companyNameController, Gtk::INPUT_PURPOSE_FREE_FORM);
  // The last argument marks the tax number as the final billing field: Enter in it asks for the
  // next step, while Enter in the other fields moves the focus on. `_buildBillingStep` places it
  // last to match.
  _prepareField(_taxNumberController, Gtk::INPUT_PURPOSE_FREE_FORM, true);
  // Makes the four address fields of the first shipment. `_buildAddressForm` looks fields up with
  // `at`, which throws when a position has none, so they must exist before the first build.
  _initializeControllers(0);
  // Runs beside the page rather than holding it up: `initState` returns without the providers, and
  // the shipping step can be filled in meanwhile.
  spawn(_loadPaymentProviders(), "order confirmation: providers");
}

void UnifiedOrderConfirmationPageState::dispose() {
  // Both the delayed scroll and the running animation work on the scroll area, so they are stopped
  // before the page's fields are let go.
  _scrollTimer.cancel();
  if (_scrollAnimation) _scrollAnimation->detach();
  _backKeys.stop();
  _disposeControllers();
}

// ---------------------------------------------------------------------------
// Fields

void UnifiedOrderConfirmationPageState::_prepareField(Gtk::Entry& entry, Gtk::InputPurpose keyboardType, bool isLast) {
  prepareField(entry, keyboardType);
  // The handler refers to `entry` without owning it. That holds because the connection belongs to
  // that same entry and ends with it, also for address fields that are destroyed and made anew.
  entry.signal_activate().connect([this, &entry, isLast] {
    if (!mounted()) return;
    if (isLast) {
      // The step is checked because `_nextStep` acts on whatever step is current: Enter in the
      // last billing field must move on from the billing step and from no other.
      if (_currentStep == 1) _nextStep();
      return;
    }
    if (auto* top = dynamic_cast<Gtk::Window*>(entry.get_toplevel())) top->child_focus(Gtk::DIR_TAB_FORWARD);
  });
}

void UnifiedOrderConfirmationPageState::_buildTextField(Gtk::Box& into, Gtk::Entry& entry, const std::string& label,
                                                        const std::optional<std::string>& hint) {
  // The placeholder is written even without a hint, so a field that is placed again by a later
  // build does not keep an older one.
  entry.set_placeholder_text(hint ? *hint : std::string());
  addLabelledField(*this, into, entry, label, 10);
}

// Builds the key from the shipment's id, not its position, so it stays with the shipment when an
// earlier one goes. With ids 4, 7 and 9, removing position 1 moves the last shipment to position
// 1, yet its key still ends in 9. An index past the end uses -1 instead of reading outside the
// vector.
std::string UnifiedOrderConfirmationPageState::_shipmentKey(std::size_t index) const {
  return "shipment-" + std::to_string(index < _shipmentIds.size() ? _shipmentIds[index] : -1);
}

// Makes the four fields for one position and links each to its member of `_addresses[index]`. Two
// keys are in play: the maps use the position, the focus keys use the shipment's id. The id must
// therefore already be in `_shipmentIds` when this is called. The new fields start empty; stored
// texts are put in by the caller.
void UnifiedOrderConfirmationPageState::_initializeControllers(std::size_t index) {
  const std::string key = std::to_string(index);
  const std::string shipment = _shipmentKey(index);
  auto make = [&](Entries& map, Gtk::InputPurpose purpose, std::string ShippingAddress::*field, const char* name) {
    // A field already held for this position goes through `letGo` first, because the assignment at
    // the end of the lambda destroys it.
    if (auto old = map.find(key); old != map.end()) letGo(*old->second);
    auto entry = std::make_unique<Gtk::Entry>();
    _prepareField(*entry, purpose);
    ui::setFocusKey(*entry, _fieldKey(shipment, name));
    Gtk::Entry* raw = entry.get();
    // Each edit is copied straight into `_addresses`, so validation and rebuilding need not read
    // the widgets. The position is captured as a number, so it goes stale once an earlier shipment
    // is removed; `_removeAddress` makes the fields anew for that reason. The bounds check drops a
    // change for a position that no longer exists.
    entry->signal_changed().connect([this, index, field, raw] {
      if (index < _addresses.size()) _addresses[index].*field = raw->get_text().raw();
    });
    // The map owns the entry. The forms only place it, so the same field and its text carry over
    // from one build to the next.
    map[key] = std::move(entry);
  };
  make(_addressControllers, Gtk::INPUT_PURPOSE_FREE_FORM, &ShippingAddress::address, "address");
  make(_cityControllers, Gtk::INPUT_PURPOSE_FREE_FORM, &ShippingAddress::city, "city");
  make(_postalCodeControllers, Gtk::INPUT_PURPOSE_FREE_FORM, &ShippingAddress::postalCode, "postal-code");
  make(_phoneControllers, Gtk::INPUT_PURPOSE_PHONE, &ShippingAddress::phone, "phone");
}

// Lets go of the address fields only; the billing fields are members and live as long as the
// state. Until `_initializeControllers` has run again for every position, no shipping form can be
// built, since the lookups there would throw.
void UnifiedOrderConfirmationPageState::_disposeControllers() {
  for (Entries* map : {&_addressControllers, &_cityControllers, &_postalCodeControllers, &_phoneControllers}) {
    for (auto& [key, entry] : *map) letGo(*entry);
    map->clear();
  }
}

// ---------------------------------------------------------------------------
// Shipments

OrderedMap<int> UnifiedOrderConfirmationPageState::_getRemainingDevices() const {
  return remainingDevices(widget().orderConfiguration, _addresses);
}

bool UnifiedOrderConfirmationPageState::_hasRemainingDevices() const {
  return hasRemainingDevices(_getRemainingDevices());
}

void UnifiedOrderConfirmationPageState::_addNewAddress() {
  // Checked against the current counts and not the button's state, so a shipment that could
  // receive no device is refused with a message, whichever way the call came.
  if (!_hasRemainingDevices()) {
    _showInfo(AppTranslations::t("DeviceOrder.allDevicesAssigned"));
    return;
  }
  setState([this] {
    // The order matters: the address and its id are appended first, because
    // `_initializeControllers` derives the focus keys from the id. With two shipments present, the
    // new one takes position 2 in both vectors. Ids come from a counter and are not reused after a
    // removal, so a key cannot pass to another shipment.
    _addresses.emplace_back();
    _shipmentIds.push_back(_nextShipmentId++);
    _initializeControllers(_addresses.size() - 1);
  });
  // The new shipment is where the user goes on; its fields say whose they
  // are.
  moveFocusTo(_fieldKey(_shipmentKey(_addresses.size() - 1), "address"));
  // The token is tested before `mounted()`, since calling a member is only valid while the state
  // still exists. Assigning the timer also puts a newer request in the place of an earlier one.
  _scrollTimer = Timer::oneShot(kScrollDelayMs, [this, alive = aliveToken()] {
    if (isAlive(alive) && mounted()) _scrollToEnd();
  });
}

void UnifiedOrderConfirmationPageState::_scrollToEnd() {
  // Before the first build there is no scroll area, and an unrealized one is not on screen yet, so
  // there is nothing to scroll.
  if (!_scroller || !_scroller->get_realized()) return;
  auto adjustment = _scroller->get_vadjustment();
  // The start is read once and the end on each tick. From 200, with an upper bound of 1800 and a
  // page of 600, the end is 1200 and the halfway value 700. If layout raises the upper bound to
  // 2000, the halfway value becomes 800, and the scroll still finishes at the true end.
  const double from = adjustment->get_value();
  // An animation still running is detached before it is replaced; otherwise two of them could set
  // the same adjustment to different values.
  if (_scrollAnimation) _scrollAnimation->detach();
  _scrollAnimation = std::make_unique<ui::TickAnimation>(kScrollMs, ui::easeOutCurve);
  // The end is read on every tick: the new shipment may still be laid out.
  _scrollAnimation->onTick = [adjustment, from](double t) {
    const double end = adjustment->get_upper() - adjustment->get_page_size();
    adjustment->set_value(from + (end - from) * t);
  };
  _scrollAnimation->attach(*_scroller);
  _scrollAnimation->forward();
}

void UnifiedOrderConfirmationPageState::_removeAddress(std::size_t index) {
  // Position 0 is refused because the order always keeps its first shipment; an index past the end
  // is refused before it can reach `erase`.
  if (index == 0 || index >= _addresses.size() || _addresses.size() <= 1) return;
  setState([&] {
    // `_addresses` and `_shipmentIds` run in parallel, entry for entry. Both must lose the same
    // position, or later shipments would answer to the keys of their neighbours. The units of the
    // removed shipment go with its entry, so they count as unassigned again.
    _addresses.erase(_addresses.begin() + static_cast<std::ptrdiff_t>(index));
    _shipmentIds.erase(_shipmentIds.begin() + static_cast<std::ptrdiff_t>(index));
    // The fields are keyed by position, so every set is made anew and
    // takes its shipment's texts.
    _disposeControllers();
    for (std::size_t j = 0; j < _addresses.size(); ++j) {
      // A copy, because each `set_text` below fires the changed handler, which writes into
      // `_addresses[j]` while the other texts are still to be read. If position 1 of three is
      // removed, the former third shipment is now at j = 1, and its texts go into the fields
      // stored under "1".
      const ShippingAddress stored = _addresses[j];
      _initializeControllers(j);
      const std::string key = std::to_string(j);
      _addressControllers[key]->set_text(stored.address);
      _cityControllers[key]->set_text(stored.city);
      _postalCodeControllers[key]->set_text(stored.postalCode);
      _phoneControllers[key]->set_text(stored.phone);
    }
  });
  // The keyboard stays in the list where the shipment was: on the delete
  // button of the one before it, or, when that is the first, which stays,
  // on the way to a new one (its units are free again). Never into the
  // fields of a shipment the user did not reach.
  if (index > 1)
    moveFocusTo(_fieldKey(_shipmentKey(index - 1), "delete"));
  else
    moveFocusTo(_hasRemainingDevices() ? kAddAddressKey : kContinueKey);
}

// ---------------------------------------------------------------------------
// Steps

bool UnifiedOrderConfirmationPageState::_validateShipping() const {
  // `shippingProblem` gives the translation key of what is wrong, or nothing when the shipments
  // are in order. `_nextStep` calls it directly because it needs that key for its message.
  return !shippingProblem(widget().orderConfiguration, _addresses).has_value();
}

// Tests only that none of the five fields is empty; the form of the e-mail address or tax number
// plays no part here. It reads the entries themselves, which exist on every step, so it does not
// depend on the billing form being on screen.
bool UnifiedOrderConfirmationPageState::_validateBilling() const {
  for (const Gtk::Entry* field :
       {&_emailController, &_nameController, &_surnameController, &_companyNameController, &_taxNumberController})
    if (field->get_text().empty()) return false;
  return true;
}

// Moves forward by one step once the current one passes its check; a failed check shows a message
// and leaves the step as it was. On the confirmation step it does nothing, as going on from there
// is not a matter of steps.
void UnifiedOrderConfirmationPageState::_nextStep() {
  if (_currentStep == 0) {
    if (auto problem = shippingProblem(widget().orderConfiguration, _addresses)) {
      _showInfo(AppTranslations::t(*problem));
      return;
    }
    setState([this] { _currentStep = 1; });
    moveFocusTo(kStepContentKey);
    // Started on each passage from shipping to billing. `_loadUserData` itself returns at once
    // when the data is already in or being read, so going back and forth does not fill the fields
    // again.
    spawn(_loadUserData(), "order confirmation: user data");
  } else if (_currentStep == 1) {
    if (!_validateBilling()) {
      _showInfo(AppTranslations::t("DeviceOrder.fillOutForm"));
      return;
    }
    setState([this] { _currentStep = 2; });
    moveFocusTo(kStepContentKey);
  }
}

void UnifiedOrderConfirmationPageState::_previousStep() {
  if (_currentStep == 0) return;
  // Only the step number changes. The addresses, counts and billing texts are members of the
  // state, so they are still there when the user comes forward again.
  setState([this] { --_currentStep; });
  moveFocusTo(kStepContentKey);
}

// Shared by the back button and the back keys. From the confirmation step the first two calls lead
// through billing to shipping, and the third leaves the page. While a payment is starting or
// running the call is ignored, so the page cannot go away beneath it.
void UnifiedOrderConfirmationPageState::handleBack() {
  if (!mounted() || _paymentInProgress || _paymentStarting) return;
  if (_currentStep > 0) {
    _previousStep();
    return;
  }
  // The page is popped only while it is the one shown; otherwise the pop could take away a page
  // lying above it.
  if (auto* nav = navigator(); nav && context().isShown()) nav->pop();
}

// ---------------------------------------------------------------------------
// Billing data

Task<void> UnifiedOrderConfirmationPageState::_loadUserData() {
  // Once filled, the fields keep what the user typed; one read at a time.
  if (_userDataLoaded || _isLoadingUserData) co_return;
  // Set before the first `co_await`, so that a second call made while this one is suspended sees
  // it and returns. It also makes `_buildBillingStep` show the spinner in place of the form.
  setState([this] { _isLoadingUserData = true; });
  try {
    std::optional<std::string> email = co_await Storage::getFromStorage("email");
    std::optional<UserData> data = co_await _userService.getUserData();
    // The user may have left during the two reads; the fields are then left alone.
    if (mounted()) {
      if (email && !email->empty()) _emailController.set_text(*email);
      if (data) {
        auto fill = [](Gtk::Entry& field, const std::optional<std::string>& value) {
          // A missing value leaves the field as it is instead of emptying it.
          if (value) field.set_text(*value);
        };
        fill(_nameController, data->name());
        fill(_surnameController, data->lastName());
        fill(_companyNameController, data->companyName());
        fill(_taxNumberController, data->taxNumber());
      }
      // Also set when the service gave no data: the read itself succeeded and is not repeated.
      // After an exception the flag stays false, so the next passage from shipping to billing
      // tries again.
      _userDataLoaded = true;
    }
  } catch (const CancelledException&) {
    // Cancellation is passed on before the general handler can swallow it, so a cancelled task
    // ends here and does not go on to the `setState` below.
    throw;
  } catch (...) {
    // The user types the data instead.
  }
  // Reached after success and failure alike, so the spinner gives way to the form either way.
  if (mounted()) setState([this] { _isLoadingUserData = false; });
}

// ---------------------------------------------------------------------------
// Messages

void UnifiedOrderConfirmationPageState::_showInfo(const std::string& text) {
  showPageBar(context(), text, ui::Tone::brand);
}

void UnifiedOrderConfirmationPageState::_showError(const std::string& text) {
  showPageBar(context(), text, ui::Tone::error);
}

// ---------------------------------------------------------------------------
// The frame

int UnifiedOrderConfirmationPageState::_formWidth() const {
  // On a narrow page this is the width less the body's margins of 20 on each side: 360 gives 320,
  // and the lower bound of 1 covers a page without a size yet. On a wide page it is three fifths:
  // 1200 gives 720. Multiplying before dividing keeps the integer division from cutting the
  // fraction to zero.
  return _isMobile() ? std::max(_width - 40, 1) : _width * 3 / 5;
}

Gtk::Widget* UnifiedOrderConfirmationPageState::build() {
  // Nothing while a payment is under way, but the key is still taken.
  _backKeys.follow(context(), [this] {
    handleBack();
    return true;
  });
  auto* root = Gtk::manage(new Gtk::Overlay());
  root->set_name("order-confirmation-page");
  // The page opens on the shipments, not on the banner's controls above
  // them: asked once it is on screen, as before that no control of it can
  // take the focus.
  if (!_openedOnContent)
    root->signal_map().connect([this] {
      // Tested again here because more than one root may have been built, each with this handler,
      // before the first is mapped. Only the first one to appear moves the focus; later rebuilds
      // leave it where the user put it.
      if (!mounted() || _openedOnContent) return;
      _openedOnContent = true;
      moveFocusTo(kStepContentKey);
    });
  root->signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    if (mounted()) followAllocation(*this, allocation, _width, _height);
  });

  const int width = std::max(_width, 1);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->get_style_context()->add_class("sv-order-page");
  auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
  banner->set_size_request(-1, width / 5);
  // The flag rides on the banner and scrolls away with it: floating over
  // the page it would cover what scrolls beneath it (a shipment's delete
  // button on a narrow window).
  auto* top = Gtk::manage(new Gtk::Overlay());
  top->add(*banner);
  // One widget serves every build, so all its properties are set again here, above all the
  // sensitivity, which follows the payment.
  Gtk::Widget& languages = reuse(_languages.widget());
  languages.set_sensitive(!_paymentInProgress);
  languages.set_halign(Gtk::ALIGN_END);
  languages.set_valign(Gtk::ALIGN_START);
  languages.set_margin_top(5);
  languages.set_margin_end(5);
  top->add_overlay(languages);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  body->set_margin_start(20);
  body->set_margin_end(20);
  column->pack_start(*body, Gtk::PACK_SHRINK);

  auto* back = summary::pillButton(AppTranslations::t("PricingPage.backButton"), "go-previous-symbolic");
  back->set_name("order-back");
  back->set_margin_top(20);
  back->signal_clicked().connect([this] { handleBack(); });
  body->pack_start(*back, Gtk::PACK_SHRINK);

  auto* indicator = _buildStepIndicator();
  indicator->set_margin_top(20);
  body->pack_start(*indicator, Gtk::PACK_SHRINK);

  Gtk::Widget* step = _currentStep == 0   ? _buildShippingStep()
                      : _currentStep == 1 ? _buildBillingStep()
                                          : _buildConfirmationStep();
  step->set_margin_top(30);
  step->set_margin_bottom(40);
  body->pack_start(*step, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new FooterWidget(context())), Gtk::PACK_SHRINK);

  ui::ScrollArea& scroller = scrollArea("order");
  // Kept for `_scrollToEnd`, which runs later from a timer and outside `build`.
  _scroller = &scroller;
  // The steps are laid out for the width the page has: the wide layout must
  // not hold the window at its own width when it is made narrow at a stroke.
  scroller.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroller.setContent(*column);
  root->add(scroller);
  // While the payment overlay shows, nothing beneath it is reachable.
  if (!_paymentInProgress) _overlayFocus = 1;
  scroller.set_sensitive(!_paymentInProgress);

  // The overlay is a child of the root, not of the scroll area, so making the scroll area
  // insensitive does not disable the overlay's own controls.
  if (_paymentInProgress) root->add_overlay(*_buildPaymentOverlay());
  return root;
}

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildStepIndicator() {
  // Three cells of one width, each a circle between two half lines, so the
  // circles and the lines between them stay joined and in place whatever
  // the captions (one of them bold) take.
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  row->set_name("order-steps");
  row->set_homogeneous(true);
  const char* labels[] = {"DeviceOrder.shippingStep", "DeviceOrder.billingStep", "DeviceOrder.confirmStep"};
  auto halfLine = [](bool shown, bool reached) {
    auto* line = Gtk::manage(new Gtk::Box());
    line->set_size_request(-1, 2);
    line->set_valign(Gtk::ALIGN_CENTER);
    // A line that is not shown gets no style class but still takes its room, which keeps the first
    // and last circles centred in their cells.
    if (shown) ui::addClasses(*line, reached ? "sv-order-step-line sv-order-step-line-reached" : "sv-order-step-line");
    return line;
  };
  for (int i = 0; i < 3; ++i) {
    // With `_currentStep` at 1, the first step is done, the second is current and the third is
    // neither.
    const bool done = i < _currentStep, current = i == _currentStep;
    auto* step = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    step->set_name("order-step-" + std::to_string(i + 1));
    auto* track = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    // The line between two circles consists of the right half of one cell and the left half of the
    // next. The right half tests `_currentStep > i` and the left half `_currentStep >= i` for an i
    // one higher, which is the same condition, so both halves change colour together. At step 1
    // the first line is reached and the second is not.
    track->pack_start(*halfLine(i > 0, _currentStep >= i), Gtk::PACK_EXPAND_WIDGET);
    auto* circle = Gtk::manage(new Gtk::Box());
    circle->set_size_request(32, 32);
    ui::addClasses(*circle, done      ? "sv-order-step-circle sv-order-step-circle-done"
                            : current ? "sv-order-step-circle sv-order-step-circle-current"
                                      : "sv-order-step-circle");
    if (done) {
      // Centred by packing: an expanding child would widen the circle. The
      // caption below says the step is done, so the mark stays silent.
      auto* mark = ui::themeIcon("object-select-symbolic", 18, "sv-order-icon-white");
      circle->pack_start(*mark, Gtk::PACK_EXPAND_WIDGET);
    } else {
      auto* number = ui::makeLabel(std::to_string(i + 1), "sv-order-step-number", summary::kMiddleText);
      circle->pack_start(*number, Gtk::PACK_EXPAND_WIDGET);
    }
    track->pack_start(*circle, Gtk::PACK_SHRINK);
    track->pack_start(*halfLine(i<2, _currentStep> i), Gtk::PACK_EXPAND_WIDGET);
    step->pack_start(*track, Gtk::PACK_SHRINK);
    auto* caption =
        ui::makeLabel(AppTranslations::t(labels[i]),
                      current ? "sv-order-step-caption sv-order-step-caption-current" : "sv-order-step-caption",
                      {.wrap = true, .centred = true});
    // What the colours tell: which step is the current one, which are done.
    if (current || done)
      setReaderName(*caption,
                    AppTranslations::t(TranslationKey(current ? "DeviceOrder.stepCurrent" : "DeviceOrder.stepDone",
                                                      {{"step", AppTranslations::t(labels[i])}})));
    step->pack_start(*caption, Gtk::PACK_SHRINK);
    row->pack_start(*step, Gtk::PACK_EXPAND_WIDGET);
  }
  return Gtk::manage(new PreferredWidthBin(*row, _isMobile() ? _width - 40 : _width * 3 / 5));
}

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildContinueButton() {
  auto* button = summary::roundButton(AppTranslations::t("DeviceOrder.continue"), 50, "sv-order-step-continue", false);
  button->set_name("order-continue");
  // `_removeAddress` sends the focus to this key when no device is left to assign.
  ui::setFocusKey(*button, kContinueKey);
  // The shipping and billing steps share this button; `_nextStep` decides by the current step what
  // to check and where to go.
  button->signal_clicked().connect([this] { _nextStep(); });
  if (_isMobile()) {
    button->set_margin_top(30);
    return button;
  }
  auto* placed = Gtk::manage(new PreferredWidthBin(*button, _width / 3));
  placed->set_margin_top(30);
  return placed;
}

// ---------------------------------------------------------------------------
// Shipping step

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildShippingStep() {
  // Worked out once per build and handed to the box and to every form, so all the figures on
  // screen agree.
  const OrderedMap<int> remaining = _getRemainingDevices();
  const bool left = hasRemainingDevices(remaining);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* heading = ui::makeLabel(AppTranslations::t("DeviceOrder.shippingAddressNote"), "sv-order-lead",
                                {.wrap = true, .centred = true});
  column->pack_start(*heading, Gtk::PACK_SHRINK);

  auto* remainingBox = _buildRemainingBox(remaining);
  remainingBox->set_margin_top(20);
  column->pack_start(*remainingBox, Gtk::PACK_SHRINK);

  auto* forms = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  forms->set_margin_top(20);
  // Each step puts this key on its own content, so step changes can ask for the focus without
  // knowing which step is built.
  ui::setFocusKey(*forms, kStepContentKey);
  if (_isMobile()) {
    for (std::size_t i = 0; i < _addresses.size(); ++i)
      forms->pack_start(*_buildAddressForm(i, remaining), Gtk::PACK_SHRINK);
  } else {
    // Two halves of (page width - 80) with 20 between them. The halves
    // share the row rather than ask for a width, so the window can still be
    // made narrower.
    for (std::size_t i = 0; i < _addresses.size(); i += 2) {
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 20));
      row->set_homogeneous(true);
      row->set_margin_start(10);
      row->set_margin_end(10);
      for (std::size_t j = i; j < i + 2; ++j) {
        if (j < _addresses.size()) {
          Gtk::Widget* form = _buildAddressForm(j, remaining);
          // Keeps a shorter card at its own height instead of stretching it to that of its
          // neighbour.
          form->set_valign(Gtk::ALIGN_START);
          row->pack_start(*form, Gtk::PACK_EXPAND_WIDGET);
        } else {
          // With an odd number of shipments the last row has one card. Three give the rows (0, 1)
          // and (2, empty): the empty box takes the second half, as a lone child of a homogeneous
          // row would fill its whole width.
          row->pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);
        }
      }
      forms->pack_start(*row, Gtk::PACK_SHRINK);
    }
  }
  column->pack_start(*forms, Gtk::PACK_SHRINK);

  auto* add = Gtk::manage(new Gtk::Button());
  add->set_name("order-add-address");
  ui::setFocusKey(*add, kAddAddressKey);
  add->set_halign(Gtk::ALIGN_CENTER);
  add->set_margin_top(20);
  // Grey once every device has its shipment.
  ui::addClasses(*add, left ? "sv-order-add-address" : "sv-order-add-address sv-order-add-address-off");
  auto* addRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  addRow->pack_start(*ui::themeIcon("list-add-symbolic", 16, "sv-order-add-address-icon"), Gtk::PACK_SHRINK);
  addRow->pack_start(*ui::makeLabel(AppTranslations::t("DeviceOrder.addAnotherAddress"), "sv-order-add-address-text",
                                    summary::kStartText),
                     Gtk::PACK_SHRINK);
  add->add(*addRow);
  setReaderName(*add, AppTranslations::t("DeviceOrder.addAnotherAddress"));
  // `left` drives the colour as well as the sensitivity, and `_addNewAddress` applies the same
  // rule again when pressed.
  add->set_sensitive(left);
  add->signal_clicked().connect([this] { _addNewAddress(); });
  column->pack_start(*add, Gtk::PACK_SHRINK);

  column->pack_start(*_buildContinueButton(), Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildRemainingBox(const OrderedMap<int>& remaining) {
  const bool left = hasRemainingDevices(remaining);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  box->set_name("order-remaining");
  // Blue while devices are left to place, green once all have a shipment.
  ui::addClasses(*box, left ? "sv-order-remaining" : "sv-order-remaining sv-order-remaining-done");
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  header->pack_start(*ui::themeIcon(left ? "dialog-warning-symbolic" : "emblem-ok-symbolic", 20,
                                    left ? "sv-order-icon-brand" : "sv-order-icon-green"),
                     Gtk::PACK_SHRINK);
  header->pack_start(*ui::makeLabel(AppTranslations::t("DeviceOrder.remainingDevices"), "sv-order-remaining-title",
                                    summary::kStartText),
                     Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*header, Gtk::PACK_SHRINK);
  for (const auto& line : widget().orderConfiguration.devices) {
    const int* rest = remaining.find(line.id);
    // A line missing from the map counts as fully placed. The figure shown is placed units out of
    // ordered ones: of 5 units with 2 remaining, the row reads "3 / 5". The row turns to its done
    // style by its own line, while the box waits for all of them.
    const int left_ = rest ? *rest : 0;
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->pack_start(*ui::makeLabel(deviceName(line), "sv-order-text", summary::kStartText), Gtk::PACK_EXPAND_WIDGET);
    row->pack_end(*ui::makeLabel(
                      std::to_string(line.quantity - left_) + " / " + std::to_string(line.quantity),
                      left_ < 1 ? "sv-order-remaining-count sv-order-remaining-count-done" : "sv-order-remaining-count",
                      summary::kEndText),
                  Gtk::PACK_SHRINK);
    box->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return Gtk::manage(
      new PreferredWidthBin(*box, static_cast<int>(_width * (_width > kWideRemainingBoxWidth ? 0.4 : 0.8))));
}

// Builds the card for one position. `index` must be a valid position whose fields are in all four
// maps. The handlers keep the index and the device id, not the `shipment` reference, because
// adding or removing a shipment can move the elements of `_addresses`.
Gtk::Widget* UnifiedOrderConfirmationPageState::_buildAddressForm(std::size_t index, const OrderedMap<int>& remaining) {
  const ShippingAddress& shipment = _addresses[index];
  const std::string key = std::to_string(index);
  const std::string shipmentKey = _shipmentKey(index);
  auto* form = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  form->set_name("shipment-" + std::to_string(index + 1));
  form->get_style_context()->add_class("sv-order-card");

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  header->pack_start(*ui::makeLabel(shipmentTitle(index), "sv-order-subheading", summary::kStartText),
                     Gtk::PACK_EXPAND_WIDGET);
  auto* remove = Gtk::manage(new Gtk::Button());
  remove->set_relief(Gtk::RELIEF_NONE);
  remove->add(*ui::themeIcon("user-trash-symbolic", 20, index == 0 ? "sv-order-icon-stone" : "sv-order-icon-red"));
  ui::nameControl(*remove, AppTranslations::t(
                               TranslationKey("DeviceOrder.deleteShipment", {{"number", std::to_string(index + 1)}})));
  ui::setFocusKey(*remove, _fieldKey(shipmentKey, "delete"));
  // The first shipment always stays.
  remove->set_sensitive(index > 0);
  remove->signal_clicked().connect([this, index] { _removeAddress(index); });
  header->pack_end(*remove, Gtk::PACK_SHRINK);
  form->pack_start(*header, Gtk::PACK_SHRINK);

  _buildTextField(*form, *_addressControllers.at(key), AppTranslations::t("DeviceOrder.addressLabel"),
                  AppTranslations::t("DeviceOrder.addressHint"));
  _buildTextField(*form, *_cityControllers.at(key), AppTranslations::t("UserData.city"));
  _buildTextField(*form, *_postalCodeControllers.at(key), AppTranslations::t("UserData.postalCode"));
  _buildTextField(*form, *_phoneControllers.at(key), AppTranslations::t("DeviceOrder.phoneLabel"),
                  AppTranslations::t("DeviceOrder.phoneHint"));
  // Every shipment has fields of these names: a reader also hears whose
  // they are, a new shipment's included when its first field is focused.
  for (Entries* map : {&_addressControllers, &_cityControllers, &_postalCodeControllers, &_phoneControllers})
    if (auto accessible = map->at(key)->get_accessible()) accessible->set_description(shipmentTitle(index));

  form->pack_start(*summary::divider(33), Gtk::PACK_SHRINK);
  form->pack_start(
      *ui::makeLabel(AppTranslations::t("DeviceOrder.selectDevices"), "sv-order-strong", summary::kStartText),
      Gtk::PACK_SHRINK);
  for (const auto& line : widget().orderConfiguration.devices) {
    const int* rest = remaining.find(line.id);
    // `available` counts the units of this line not yet in any shipment, so it is the same on
    // every card, while `count` belongs to this card alone. If 5 units are ordered and two
    // shipments hold 2 and 1, both cards show 2 available, with counts of 2 and 1.
    const int available = rest ? *rest : 0;
    const int* shipped = shipment.deviceCounts.find(line.id);
    const int count = shipped ? *shipped : 0;
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    row->set_margin_top(8);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    texts->pack_start(*ui::makeLabel(deviceName(line), "sv-order-text", summary::kStartText), Gtk::PACK_SHRINK);
    if (available > 0)
      texts->pack_start(*ui::makeLabel(AppTranslations::t("DeviceOrder.available") + ": " + std::to_string(available),
                                       "sv-order-available", summary::kStartText),
                        Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

    // Every shipment has these buttons: their names and keys say whose.
    auto inShipment = [&](const char* key) {
      return AppTranslations::t(TranslationKey(
          "DeviceOrder.inShipment", {{"control", AppTranslations::t(TranslationKey(key, {{"name", deviceName(line)}}))},
                                     {"number", std::to_string(index + 1)}}));
    };
    // Joins the shipment's id-based key with the device's id, so each row of each card has its own
    // pair of button keys, and these still fit after another shipment is removed.
    const std::string itemKey = _fieldKey(shipmentKey, line.id.c_str());
    auto* minus = countButton("list-remove-symbolic", inShipment("PricingPage.decreaseQuantity"), count >= 1);
    ui::setFocusKey(*minus, itemKey + "-decrease");
    minus->set_valign(Gtk::ALIGN_CENTER);
    // The press that spends a button (the row's last unit taken or given
    // back) hands the focus to its partner in the row, the nearest control
    // the user reached and one that says what it does: an insensitive
    // button holds no focus, and the keyboard would stand on nothing.
    minus->signal_clicked().connect([this, minus, index, id = line.id, itemKey] {
      if (index >= _addresses.size()) return;
      bool spent = false;
      setState([&] {
        OrderedMap<int>& counts = _addresses[index].deviceCounts;
        int* n = counts.find(id);
        if (!n || *n < 1) return;
        // A count that falls to zero is erased, so a shipment lists only devices it really holds.
        // `n` points into the map and must not be used after the erase.
        if (--*n == 0) {
          counts.erase(id);
          spent = true;
        }
      });
      // The focus moves only if this button had it; otherwise it stays with the control the user
      // is on. The partner is usable by then, since the unit just taken out is available again.
      if (spent && minus->has_focus()) moveFocusTo(itemKey + "-increase");
    });
    auto* number = ui::makeLabel(std::to_string(count), "sv-order-count", summary::kMiddleText);
    number->set_size_request(28, -1);
    number->set_name("count");
    auto* plus = countButton("list-add-symbolic", inShipment("PricingPage.increaseQuantity"), available > 0);
    ui::setFocusKey(*plus, itemKey + "-increase");
    plus->set_valign(Gtk::ALIGN_CENTER);
    plus->signal_clicked().connect([this, plus, index, id = line.id, itemKey] {
      if (index >= _addresses.size()) return;
      // Never more units than are left, whatever the button showed.
      const OrderedMap<int> remainingNow = _getRemainingDevices();
      const int* rest = remainingNow.find(id);
      if (!rest || *rest <= 0) return;
      // Read before `setState` changes the count: with one unit left, this press takes it and the
      // increase button has nothing more to give. With two left, the button stays usable and the
      // focus remains on it.
      const bool spent = *rest == 1;
      setState([&] { _addresses[index].deviceCounts[id] += 1; });
      if (spent && plus->has_focus()) moveFocusTo(itemKey + "-decrease");
    });
    // Children packed from the end appear from right to left, so the row reads minus, number,
    // plus.
    row->pack_end(*plus, Gtk::PACK_SHRINK);
    row->pack_end(*number, Gtk::PACK_SHRINK);
    row->pack_end(*minus, Gtk::PACK_SHRINK);
    form->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return form;
}

// ---------------------------------------------------------------------------
// Billing step

Gtk::Widget* UnifiedOrderConfirmationPageState::_buildBillingStep() {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->pack_start(
      *ui::makeLabel(AppTranslations::t("DeviceOrder.billingInfo"), "sv-order-heading", summary::kMiddleText),
      Gtk::PACK_SHRINK);
  // While the data is being read the fields are not in the page, so nobody types into one that is
  // about to be filled. The widget carrying `kStepContentKey` appears only with the form.
  if (_isLoadingUserData) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_name("order-billing-loading");
    spinner->set_size_request(32, 32);
    spinner->set_margin_top(30);
    spinner->start();
    spinner->get_style_context()->add_class("sv-order-spinner");
    column->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else {
    auto* form = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    form->set_name("order-billing-form");
    ui::setFocusKey(*form, kStepContentKey);
    _buildTextField(*form, _emailController, AppTranslations::t("DeviceOrder.email"));
    _buildTextField(*form, _nameController, AppTranslations::t("DeviceOrder.name"));
    _buildTextField(*form, _surnameController, AppTranslations::t("DeviceOrder.surname"));
    _buildTextField(*form, _companyNameController, AppTranslations::t("DeviceOrder.companyName"));
    _buildTextField(*form, _taxNumberController, AppTranslations::t("DeviceOrder.taxNumber"));
    auto* placed = Gtk::manage(new PreferredWidthBin(*form, _formWidth()));
    placed->set_margin_top(20);
    column->pack_start(*placed, Gtk::PACK_SHRINK);
  }
  // Shown during loading too; `_nextStep` still refuses to go on while a billing field is empty.
  column->pack_start(*_buildContinueButton(), Gtk::PACK_SHRINK);
  return column;
}

}  // namespace sv
