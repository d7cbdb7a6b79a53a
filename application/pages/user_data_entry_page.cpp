/*
 * Collects seven fields, checks them and submits them as one update, moving on to PaymentSetupPage
 * once the backend accepts it. The entries belong to the state and outlast each build(); kFields,
 * _controllers and _errors are indexed by the same Field values and must stay in step.
 * _submitUserData validates, raises _isSubmitting and hands _sendUserData its own copies of what
 * it needs, because that coroutine may outlive the page. Errors are held as translation keys and
 * become text in build().
 */
#include "pages/user_data_entry_page.hpp"

#include <exception>
#include <regex>
#include <utility>

#include "app/navigation.hpp"
#include "models/account_form_rules.hpp"
#include "pages/payment_setup_page.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

// Spaces alone count as empty, so a required field holding "   " fails just as "" does.
bool blank(const std::string& text) { return trimWhitespace(text).empty(); }

// A field of only blanks is left out of the update; anything else is sent
// exactly as typed.
std::optional<std::string> typed(const Gtk::Entry& entry) {
  std::string text = entry.get_text().raw();
  if (blank(text)) return std::nullopt;
  return text;
}

// One row per Field, in the enum's order, since rows are looked up by index. The postal code and
// the tax number have checks of their own in _validate, so for these two `required` steers just
// the asterisk and the state told to screen readers.
struct FieldSpec {
  const char* labelKey;
  bool required;
};
constexpr FieldSpec kFields[] = {
    {"UserData.firstName", true},  {"UserData.lastName", true},     {"UserData.address", true}, {"UserData.city", true},
    {"UserData.postalCode", true}, {"UserData.companyName", false}, {"UserData.nip", false},
};

}  // namespace

std::optional<std::string> validateRequired(const std::string& text) {
  if (blank(text)) return std::string("UserData.requiredField");
  return std::nullopt;
}

// A blank code is reported as required, not as malformed. The untrimmed text has to match from end
// to end: "00-950" passes, while "00950" and "00-950 " do not.
std::optional<std::string> validatePostalCode(const std::string& text) {
  if (auto missing = validateRequired(text)) return missing;
  // Static, so the pattern is compiled once, when the first non-blank code is checked.
  static const std::regex pattern("^[0-9]{2}-[0-9]{3}$");
  if (!std::regex_match(text, pattern)) return std::string("UserData.invalidPostal");
  return std::nullopt;
}

std::unique_ptr<ui::State> UserDataEntryPage::createState() { return std::make_unique<UserDataEntryPageState>(); }

void UserDataEntryPageState::initState() {
  // The order follows Field, because _entry, _validate and the Enter chain below find entries by
  // that index.
  _controllers = {&_nameController,       &_lastNameController,    &_addressController, &_cityController,
                  &_postalCodeController, &_companyNameController, &_nipController};
  for (int f = 0; f < fieldCount; ++f) {
    Gtk::Entry& entry = *_controllers[f];
    prepareField(entry, f == nip || f == postalCode ? Gtk::INPUT_PURPOSE_DIGITS : Gtk::INPUT_PURPOSE_FREE_FORM);
    // Enter moves on to the next field; on the last one it submits.
    own(entry.signal_activate().connect([this, f] {
      if (f + 1 < fieldCount)
        _controllers[f + 1]->grab_focus();
      else
        _submitUserData();
    }));
  }
  // Both measures start at 0 and build() derives the card and the banner from them, so they are
  // filled before the first allocation is followed.
  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
}

UpdateUserRequest UserDataEntryPageState::requestFromFields() const {
  UpdateUserRequest request;
  request.taxNumber = typed(_nipController);
  request.name = typed(_nameController);
  request.lastName = typed(_lastNameController);
  request.companyName = typed(_companyNameController);
  auto street = typed(_addressController), town = typed(_cityController), code = typed(_postalCodeController);
  // One typed part is enough for an address to go along, with the blank parts left unset in it.
  // With all three blank, request.address stays unset too.
  if (street || town || code) request.address = Address{street, town, code};
  return request;
}

// Goes through the whole form instead of stopping at the first bad field, so the user sees the
// errors together. Each slot of _errors is overwritten, which also clears the message of a field
// corrected since.
bool UserDataEntryPageState::_validate() {
  bool valid = true;
  for (int f = 0; f < fieldCount; ++f) {
    const std::string text = _controllers[f]->get_text().raw();
    std::optional<std::string> error;
    if (f == postalCode)
      error = validatePostalCode(text);
    else if (f == nip)
      error = validateTaxNumber(text);
    else if (kFields[f].required)
      error = validateRequired(text);
    _errors[f] = error;
    valid = valid && !error;
  }
  return valid;
}

void UserDataEntryPageState::_submitUserData() {
  // The button and Enter in the last field both lead here, so a second submission has to be turned
  // away while one is under way.
  if (_isSubmitting) return;
  if (!_validate()) {
    // Nothing but _errors has changed, and _validate has written it already; the redraw makes the
    // messages appear.
    setState();
    return;
  }
  setState([this] { _isSubmitting = true; });
  // The request is read from the fields at this moment and travels by value, so later changes to
  // the page don't reach it. If the action is not taken on, no coroutine will lower the flag, and
  // it is lowered here to unlock the form.
  if (!ui::runUserAction(
          kSubmitKey, _sendUserData(this, aliveToken(), context(), _userService, requestFromFields(), widget().email)))
    setState([this] { _isSubmitting = false; });
}

Task<void> UserDataEntryPageState::_sendUserData(UserDataEntryPageState* self, AliveToken alive,
                                                 ui::PageContext context, UserService service,
                                                 UpdateUserRequest request, std::string email) {
  // Stays false when the call throws, so a failed call and a refusal by the backend end in the
  // same error bar.
  bool accepted = false;
  try {
    accepted = co_await service.updateUserData(std::move(request));
  } catch (const CancelledException&) {
    // Cancellation is passed on and is no failure to report: it skips the log, the bar and the
    // navigation.
    throw;
  } catch (...) {
    devLog("Error submitting user data: " + describeError(std::current_exception()));
  }
  // The token is asked first, as `self` may be dereferenced only while the state exists.
  const bool here = isAlive(alive) && self->mounted() && self->context().mounted();
  // Closed meanwhile: the outcome is told where the user is, and no next
  // page opens over it.
  ui::SnackBarHost* bars = (here ? context : ui::shownPage(context)).snackBars();
  if (bars)
    bars->show(accepted ? ui::SnackBarSpec{AppTranslations::t("UserData.dataSubmittedSuccess"), ui::Tone::saved}
                        : ui::SnackBarSpec{AppTranslations::t("UserData.submitError"), ui::Tone::error});
  if (!here) co_return;
  // Lowered after a success as well: this page stays below the payment page in the navigator, and
  // coming back must find a usable form.
  self->setState([self] { self->_isSubmitting = false; });
  if (!accepted) co_return;
  if (auto* nav = self->navigator()) nav->push(std::make_unique<PaymentSetupPage>(std::move(email)));
}

void UserDataEntryPageState::_onBack() {
  auto* nav = navigator();
  if (!nav) return;
  // Opened in place of the sign-in page, the entry page may be alone: the
  // way back is then the application's start.
  if (nav->depth() > 1)
    nav->pop();
  else
    reload(context());
}

Gtk::Widget* UserDataEntryPageState::build() {
  // A window taller than wide gives the card 90 % of its width, other windows half: 800 x 1000
  // makes 720, 1000 x 800 makes 500.
  const int cardWidth = static_cast<int>(_width * (_height > _width ? 0.9 : 0.5));

  auto* root = Gtk::manage(new Gtk::Overlay());
  root->set_name("user-data-entry-page");
  root->signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    if (mounted()) followAllocation(*this, allocation, _width, _height);
  });
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  ui::addClasses(*page, "sv-account-entry-page");
  root->add(*page);
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  // The card is as wide as the window allows: laid out for a wide window,
  // it must not hold the window at its width while it narrows.
  scroller->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  page->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  page->pack_end(*Gtk::manage(new FooterWidget(context())), Gtk::PACK_SHRINK);

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  scroller->add(*column);

  auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
  // The banner asks for a fifth of the window's width as its height, 200 px at 1000; -1 leaves its
  // own width to GTK.
  banner->set_size_request(-1, static_cast<int>(_width * 0.2));
  banner->set_vexpand(false);
  column->pack_start(*banner, Gtk::PACK_SHRINK);

  auto centredText = [](const std::string& text, const char* classes) {
    auto* label = ui::makeLabel(text, classes, {.wrap = true, .centred = true});
    label->set_margin_start(20);
    label->set_margin_end(20);
    return label;
  };
  auto* created = centredText(AppTranslations::t("UserData.accountCreatedSuccess"), "sv-account-entry-created");
  created->set_margin_top(20);
  column->pack_start(*created, Gtk::PACK_SHRINK);
  auto* complete = centredText(AppTranslations::t("UserData.completeProfile"), "sv-account-entry-hint");
  complete->set_margin_bottom(30);
  column->pack_start(*complete, Gtk::PACK_SHRINK);

  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  card->set_name("user-data-card");
  card->set_halign(Gtk::ALIGN_CENTER);
  card->set_size_request(cardWidth, -1);
  ui::addClasses(*card, "sv-account-entry-card");
  auto* heading = ui::makeLabel(AppTranslations::t("UserData.user"), "sv-account-entry-heading");
  card->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* email = ui::makeLabel(widget().email, "sv-account-entry-email");
  email->set_name("user-data-email");
  email->set_margin_bottom(24);
  card->pack_start(*email, Gtk::PACK_SHRINK);

  auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  for (int f = 0; f < fieldCount; ++f) {
    const std::string name = AppTranslations::t(kFields[f].labelKey);
    // The entry is the state's own and not made here, so the typed text survives the rebuild. It
    // is locked during a submission, which keeps the form showing what was sent.
    Gtk::Entry& entry = _entry(static_cast<Field>(f));
    entry.set_sensitive(!_isSubmitting);
    addLabelledField(*this, *fields, entry, kFields[f].required ? name + " *" : name, f == 0 ? 0 : 6);
    // The "*" is for the eye; a reader hears the field required instead.
    setReaderName(entry, name);
    ui::keepAccessibleState(entry, ATK_STATE_REQUIRED, kFields[f].required);
    if (_errors[f]) {
      auto* error = ui::makeLabel(AppTranslations::t(*_errors[f]), "sv-account-field-error-text", {.xalign = 0});
      error->set_margin_start(12);
      fields->pack_start(*error, Gtk::PACK_SHRINK);
    }
  }
  card->pack_start(*fields, Gtk::PACK_SHRINK);
  column->pack_start(*card, Gtk::PACK_SHRINK);

  // The last argument follows the card, not the window: a card of 500 px gives 300.
  auto* submit = buildBusyButton(AppTranslations::t("UserData.continue"), _isSubmitting, !_isSubmitting,
                                 ui::Tone::action, static_cast<int>(cardWidth * 0.6));
  submit->set_name("user-data-continue");
  ui::addClasses(*submit, "sv-account-entry-continue");
  submit->set_margin_top(30);
  submit->set_margin_bottom(20);
  submit->signal_clicked().connect([this] { _submitUserData(); });
  column->pack_start(*submit, Gtk::PACK_SHRINK);

  // The language choice was mounted once in initState; reuse() brings that same widget into the
  // new tree.
  root->add_overlay(*buildBackBar(
      AppTranslations::t("UserData.back"), [this] { _onBack(); }, reuse(_languages.widget())));
  return root;
}

}  // namespace sv
