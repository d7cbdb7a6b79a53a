/*
 * Runs sign-up in two steps on one page: a form with email, password and terms, then a view that
 * takes the activation code sent by email. _isCreated decides which step build() lays out, while
 * the entries are members, so the email and password typed in the first step are still there for
 * sending again and for signing in. Edits refresh only the regions that depend on them. Both
 * requests run as user actions that may finish after the page has gone, so each checks _stillHere
 * after waiting and before it touches the page. A verified code leads on to sign-in, and from
 * there to the data entry page or the login page.
 */
#include "pages/create_account_page.hpp"

#include <exception>
#include <utility>

#include "app/navigation.hpp"
#include "models/account_form_rules.hpp"
#include "pages/login_page.hpp"
#include "pages/user_data_entry_page.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/authorization.hpp"
#include "translations/translation.hpp"
#include "utils/password_rules.hpp"
#include "utils/text.hpp"
#include "widgets/password_strength_indicator.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

constexpr int kCodeFieldWidth = 200;
// Ties the code field to moveFocusTo: _register asks for this key before the view holding the
// field is built.
constexpr const char* kCodeFocusKey = "activation-code";
// What the fields, the terms and the busy flag change, each rebuilt on its
// own so that the field typed into keeps its place (and the focus).
constexpr const char* kChecksRegion = "password-checks";
constexpr const char* kCreateRegion = "create-button";
// The same key goes to the view that shows the countdown and to the timer that refreshes it, so
// the two must stay equal.
constexpr const char* kCountdownRegion = "countdown";
constexpr const char* kCodeActionsRegion = "code-actions";

// Accepts ASCII digits only, so digits of other scripts are refused. Empty text counts as digits,
// which lets an empty insertion pass untouched.
bool isDigits(const Glib::ustring& text) {
  for (auto c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Words the backend's refusal uses for a password found in known breaches.
bool mentionsBreach(const std::string& refusal) {
  // The words below are lower case, so the refusal is lowered first: "Password Compromised" then
  // matches "compromised".
  const std::string lower = toLowerAscii(refusal);
  for (const char* word : {"ujawnione", "compromised", "breached"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// A bar of the usual length; the default style without a background.
void showBar(const ui::PageContext& context, const std::string& text, std::optional<ui::Tone> tone = std::nullopt) {
  ui::SnackBarHost* bars = context.snackBars();
  // Without a host for bars the message is dropped silently.
  if (!bars) return;
  ui::SnackBarSpec bar{text};
  if (tone) bar.tone = *tone;
  bars->show(std::move(bar));
}

Task<void> openTerms(ui::PageContext context) {
  co_await openURL(context, std::string(kProductWebsiteUrl) + kTermsPath, "terms");
}

}  // namespace

std::unique_ptr<ui::State> CreateAccountPage::createState() { return std::make_unique<CreateAccountPageState>(); }

void CreateAccountPageState::initState() {
  prepareField(_emailController, Gtk::INPUT_PURPOSE_EMAIL);
  prepareField(_passwordController, Gtk::INPUT_PURPOSE_PASSWORD);
  prepareField(_confirmPasswordController, Gtk::INPUT_PURPOSE_PASSWORD);
  hideText(_passwordController);
  hideText(_confirmPasswordController);
  prepareField(_codeController, Gtk::INPUT_PURPOSE_DIGITS);
  _codeController.set_max_length(kCodeLength);
  _codeController.set_alignment(0.5);
  _codeController.set_placeholder_text("------");
  _codeController.set_name("activation-code");
  ui::setFocusKey(_codeController, kCodeFocusKey);
  // The email is filled in before the handlers are connected, so this does not trigger a refresh
  // of a page that is still being set up.
  _emailController.set_text(widget().email);

  own(_emailController.signal_changed().connect([this] { refresh({kCreateRegion}); }));
  own(_passwordController.signal_changed().connect([this] { _validatePasswords(); }));
  own(_confirmPasswordController.signal_changed().connect([this] { _validatePasswords(); }));
  // Enter moves on to the next field.
  own(_emailController.signal_activate().connect([this] { _passwordController.grab_focus(); }));
  own(_passwordController.signal_activate().connect([this] { _confirmPasswordController.grab_focus(); }));
  // The false connects the handler ahead of the entry's own one. Connected after it, the handler
  // would run when the text is already in the field and could no longer stop it.
  own(_codeController.signal_insert_text().connect(
      [this](const Glib::ustring& text, int* position) { _onCodeInsert(text, position); }, false));
  own(_codeController.signal_changed().connect([this] { _onCodeChanged(); }));
  own(_termsCheck.signal_toggled().connect(
      [this] { refresh({kCreateRegion}, [this] { _acceptedTerms = _termsCheck.get_active(); }); }));

  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
}

// Stops the timer with the page, as its ticks refresh a region of this state.
void CreateAccountPageState::dispose() { _countdown.stop(); }

// The address as it goes to the backend and to the login page, without surrounding whitespace.
std::string CreateAccountPageState::_email() const { return trimWhitespace(_emailController.get_text().raw()); }

bool CreateAccountPageState::_areFieldsFilled() const {
  return matchesEmailPattern(_emailController.get_text().raw()) && !_passwordController.get_text().empty() &&
         !_confirmPasswordController.get_text().empty();
}

// Decides both whether the create button is enabled and whether _createAccount goes ahead. The
// length flag and the message are those of the last _validatePasswords run, while the two
// passwords are compared afresh.
bool CreateAccountPageState::_isFormValid() const {
  return _areFieldsFilled() && _isPasswordLongEnough &&
         _passwordController.get_text() == _confirmPasswordController.get_text() && !_validationMessage &&
         _acceptedTerms;
}

// True only while the field holds exactly the password that was marked as breached, so the mark
// cannot be shown against a different one.
bool CreateAccountPageState::_isPasswordCompromised() const {
  return _compromisedPassword && !_passwordController.get_text().empty() &&
         _passwordController.get_text().raw() == *_compromisedPassword;
}

void CreateAccountPageState::_validatePasswords() {
  const std::string password = _passwordController.get_text().raw();
  const std::string confirmation = _confirmPasswordController.get_text().raw();
  // The fields are recomputed inside the refresh that redraws the checks and the button, so both
  // show the same result.
  refresh({kChecksRegion, kCreateRegion}, [&] {
    _isPasswordLongEnough = meetsPasswordLength(password);
    const std::string message = passwordValidationMessage(password, confirmation);
    _validationMessage = message.empty() ? std::nullopt : std::optional<std::string>(message);
    // An edit to either password field drops the breach mark. Typing the same password again does
    // not bring it back; only another refusal does.
    _compromisedPassword.reset();
  });
}

void CreateAccountPageState::_onCodeInsert(const Glib::ustring& text, int* position) {
  // The insertion made further down raises this same signal again. The flag lets that inner call
  // through to the entry instead of filtering it a second time.
  if (_filteringCode || isDigits(text)) return;
  // Keep only the digits of what was typed or pasted.
  g_signal_stop_emission_by_name(_codeController.gobj(), "insert-text");
  Glib::ustring digits;
  for (auto c : text)
    if (c >= '0' && c <= '9') digits += c;
  // The emission is already stopped here, so text without a digit simply never reaches the field.
  if (digits.empty()) return;
  _filteringCode = true;
  // Pasting "12-3 4" inserts "1234". The digits are ASCII, so the byte count equals the character
  // count. The call moves *position past the new text, and the stopped outer insertion hands that
  // on as the cursor position.
  _codeController.insert_text(digits, static_cast<int>(digits.bytes()), *position);
  _filteringCode = false;
}

void CreateAccountPageState::_onCodeChanged() {
  const std::string code = _codeController.get_text().raw();
  // Sends a code by itself once per change of the text. After a rejection the same code goes out
  // again only through the confirm button, or when a digit is deleted and retyped, since the
  // shorter text replaces _lastCode in between.
  if (code == _lastCode) return;
  _lastCode = code;
  // A code completed while a request is running is remembered but not sent, and the confirm button
  // remains the way to send it.
  if (code.size() == kCodeLength && !_isLoading) _verifyCode();
}

void CreateAccountPageState::_onSizeAllocate(Gtk::Allocation& allocation) {
  followAllocation(*this, allocation, _width, _height);
}

void CreateAccountPageState::_onBack() { goBackFromSentStep(*this, _isCreated, _countdown); }

void CreateAccountPageState::_startTimer() { _countdown.startRefreshing(*this, kCountdownRegion); }

void CreateAccountPageState::_setLoading(bool loading, const std::function<void()>& alongside) {
  // Only the buttons follow the flag: the code field keeps the focus while
  // the code it holds is checked.
  refresh({kCreateRegion, kCodeActionsRegion}, [&] {
    _isLoading = loading;
    // Runs within the same refresh as the flag, so that a rebuilt button sees both changes at
    // once.
    if (alongside) alongside();
  });
}

Gtk::Widget* CreateAccountPageState::build() {
  const int fieldWidth = formFieldWidth(_width, _height);

  auto [root, scroller] = buildAuthPageShell(
      *this, "create-account-page", [this](Gtk::Allocation& allocation) { _onSizeAllocate(allocation); },
      _isCreated ? "created" : "form");
  // Just one of the two steps is built. The entries belong to the state, not to the widget tree,
  // so switching steps keeps their text.
  scroller->setContent(*(_isCreated ? _buildCreated(fieldWidth) : _buildForm(fieldWidth)));

  root->add_overlay(*buildBackBar(
      AppTranslations::t("CreateAccount.back"), [this] { _onBack(); }, reuse(_languages.widget())));
  return root;
}

Gtk::Widget* CreateAccountPageState::_buildForm(int fieldWidth) {
  auto* column = buildBannerColumn(context(), _width);

  auto* fields = buildFieldColumn(fieldWidth);
  addLabelledField(*this, *fields, _emailController, AppTranslations::t("CreateAccount.email"));
  addLabelledField(*this, *fields, _passwordController, AppTranslations::t("CreateAccount.password"), 10);
  addLabelledField(*this, *fields, _confirmPasswordController, AppTranslations::t("CreateAccount.confirmPassword"), 10);
  column->pack_start(*fields, Gtk::PACK_SHRINK);

  // The checks region stacks its own parts with the column's spacing, so they sit as far apart as
  // the rows around them.
  const int gap = column->get_spacing();
  column->pack_start(region(kChecksRegion, [this, fieldWidth, gap] { return _buildChecks(fieldWidth, gap); }),
                     Gtk::PACK_SHRINK);
  column->pack_start(*_buildTerms(fieldWidth), Gtk::PACK_SHRINK);
  column->pack_start(region(kCreateRegion, [this, fieldWidth] { return _buildCreateButton(fieldWidth); }),
                     Gtk::PACK_SHRINK);

  column->pack_start(*buildProvidedBy(context(), _width, AppTranslations::t("General.providedBy")), Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* CreateAccountPageState::_buildChecks(int fieldWidth, int gap) {
  const std::string password = _passwordController.get_text().raw();
  // An empty password alone shows nothing, but a validation message is still shown with it, for
  // instance one caused by a filled confirmation.
  if (password.empty() && !_validationMessage) return nullptr;
  auto* checks = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, gap));
  if (!password.empty()) {
    auto* frame = Gtk::manage(new Gtk::EventBox());
    frame->set_halign(Gtk::ALIGN_CENTER);
    frame->set_size_request(fieldWidth, -1);
    frame->get_style_context()->add_class("sv-frame-password-box");
    auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    inner->set_border_width(12);  // an event box draws no padding of its own
    // The breached password is passed on only while it is the one in the field; otherwise the
    // indicator is told of none.
    inner->pack_start(*buildPasswordStrengthIndicator(password, _confirmPasswordController.get_text().raw(),
                                                      _isPasswordCompromised() ? _compromisedPassword : std::nullopt),
                      Gtk::PACK_SHRINK);
    frame->add(*inner);
    checks->pack_start(*frame, Gtk::PACK_SHRINK);
  }

  if (_validationMessage) {
    auto* message = Gtk::manage(new Gtk::Label(*_validationMessage));
    message->set_name("password-validation-message");
    message->set_xalign(0);
    message->set_line_wrap(true);
    message->set_halign(Gtk::ALIGN_CENTER);
    message->set_size_request(fieldWidth, -1);
    message->get_style_context()->add_class("sv-frame-password-message");
    checks->pack_start(*message, Gtk::PACK_SHRINK);
  }

  return checks;
}

Gtk::Widget* CreateAccountPageState::_buildCreateButton(int fieldWidth) {
  // A running request disables the button as well, so the form cannot be sent twice by clicking.
  const bool enabled = _isFormValid() && !_isLoading;
  auto* create = buildBusyButton(AppTranslations::t("CreateAccount.createAccount"), _isLoading, enabled,
                                 enabled ? ui::Tone::success : ui::Tone::off, fieldWidth);
  create->set_name("create-account-button");
  create->signal_clicked().connect([this] { _createAccount(); });
  return create;
}

Gtk::Widget* CreateAccountPageState::_buildTerms(int fieldWidth) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_size_request(fieldWidth, -1);

  const std::string accept = AppTranslations::t("CreateAccount.iAccept");
  const std::string terms = AppTranslations::t("CreateAccount.termsAndConditions");
  // Restores the choice when the form is rebuilt. Setting the value the box already has emits no
  // toggled signal, so this starts no further refresh.
  _termsCheck.set_active(_acceptedTerms);
  // The box has no label of its own, as its words are separate widgets beside it. Screen readers
  // get the whole sentence from here.
  setReaderName(_termsCheck, accept + " " + terms);
  row->pack_start(reuse(_termsCheck), Gtk::PACK_SHRINK);

  // The words around the link toggle the box, as its label would.
  auto* acceptArea = Gtk::manage(new Gtk::EventBox());
  acceptArea->set_name("terms-accept-text");
  auto* acceptLabel = Gtk::manage(new Gtk::Label(accept));
  acceptLabel->get_style_context()->add_class("sv-frame-auth-text");
  acceptArea->add(*acceptLabel);
  acceptArea->signal_button_press_event().connect([this](GdkEventButton* event) {
    // GTK reports a double click as two plain presses plus a GDK_2BUTTON_PRESS. Skipping the extra
    // event makes a double click toggle twice and end where it began, as it does on the box
    // itself.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return false;
    // Goes through the box rather than setting _acceptedTerms, so the toggled handler stays the
    // one place that stores the choice and refreshes the create button.
    _termsCheck.set_active(!_termsCheck.get_active());
    return true;
  });
  row->pack_start(*acceptArea, Gtk::PACK_SHRINK);

  auto* link = Gtk::manage(new Gtk::Button());
  link->set_name("terms-link");
  link->set_relief(Gtk::RELIEF_NONE);
  link->get_style_context()->add_class("sv-frame-terms-link");
  auto* linkLabel = Gtk::manage(new Gtk::Label());
  auto attributes = Pango::AttrList();
  auto underline = Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE);
  attributes.insert(underline);
  linkLabel->set_text(terms);
  linkLabel->set_attributes(attributes);
  link->add(*linkLabel);
  setReaderName(*link, terms);
  // A click handler cannot wait for a task, so opening the link is started on its own.
  link->signal_clicked().connect([this] { sv::spawn(openTerms(context()), "create account: terms"); });
  row->pack_start(*link, Gtk::PACK_SHRINK);
  return row;
}

Gtk::Widget* CreateAccountPageState::_buildCreated(int fieldWidth) {
  auto* column = buildEmailSentColumn(
      AppTranslations::t("CreateAccount.accountCreated") + _emailController.get_text().raw() + "\n " +
          AppTranslations::t("CreateAccount.checkEmail"),
      "account-created-text", fieldWidth, *this, kCountdownRegion, _countdown,
      AppTranslations::t("CreateAccount.activationExpires"), AppTranslations::t("CreateAccount.activationExpired"));

  _codeController.set_size_request(kCodeFieldWidth, -1);
  _codeController.set_halign(Gtk::ALIGN_CENTER);
  _codeController.get_style_context()->add_class("sv-frame-activation-code");
  setReaderName(_codeController, AppTranslations::t("CreateAccount.activationCode"));
  // The field is packed outside the region below, so rebuilding the buttons leaves it alone.
  column->pack_start(reuse(_codeController), Gtk::PACK_SHRINK);

  column->pack_start(
      region(kCodeActionsRegion,
             [this, fieldWidth, gap = column->get_spacing()] { return _buildCodeActions(fieldWidth, gap); }),
      Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* CreateAccountPageState::_buildCodeActions(int fieldWidth, int gap) {
  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, gap));
  // The button does not depend on how much of the code is typed; _verifyCode ignores a click on an
  // incomplete one.
  auto* confirm = buildBusyButton(AppTranslations::t("CreateAccount.confirmCode"), _isLoading, !_isLoading,
                                  ui::Tone::success, fieldWidth);
  confirm->set_name("confirm-code-button");
  confirm->signal_clicked().connect([this] { _verifyCode(); });
  actions->pack_start(*confirm, Gtk::PACK_SHRINK);

  actions->pack_start(*buildWrappedText(AppTranslations::t("CreateAccount.noActivationEmail"), fieldWidth),
                      Gtk::PACK_SHRINK);

  // Never drawn as busy, only disabled: the confirm button alone shows that a request is running,
  // whichever of the two started it.
  auto* again =
      buildBusyButton(AppTranslations::t("CreateAccount.sendAgain"), false, !_isLoading, ui::Tone::brand, fieldWidth);
  again->set_name("send-again-button");
  // Sending again repeats the registration with the email and password still held by the entries,
  // so the form has to be valid at this point too.
  again->signal_clicked().connect([this] { _createAccount(); });
  actions->pack_start(*again, Gtk::PACK_SHRINK);

  auto* back = buildLinkButton(AppTranslations::t("CreateAccount.backToLogin"));
  back->signal_clicked().connect([this] {
    if (auto* nav = navigator()) nav->pop();
  });
  actions->pack_start(*back, Gtk::PACK_SHRINK);
  return actions;
}

void CreateAccountPageState::_createAccount() {
  if (!_isFormValid() || _isLoading) return;
  // The flag is raised before the action starts and taken back if the action is not accepted.
  // Without the second step the buttons would stay disabled with no answer to release them.
  _setLoading(true);
  if (!ui::runUserAction(kRegisterKey,
                         _register(this, aliveToken(), context(), _email(), _passwordController.get_text().raw())))
    _setLoading(false);
}

// The order matters: the token is checked first because self may already be destroyed, and reading
// mounted() through it would then be undefined behaviour.
bool CreateAccountPageState::_stillHere(const CreateAccountPageState* self, const AliveToken& alive) {
  return isAlive(alive) && self->mounted() && self->context().mounted();
}

// Static, with everything the request needs passed by value, because the page can be destroyed
// while the answer is awaited. self may be used only after _stillHere has returned true.
Task<void> CreateAccountPageState::_register(CreateAccountPageState* self, AliveToken alive, ui::PageContext context,
                                             std::string email, std::string password) {
  std::optional<std::string> refusal;
  bool failed = false;
  try {
    // No value means the account was created; a value is the backend's refusal. Exceptions are
    // kept apart from both by `failed`.
    refusal = co_await AuthService::createAccount(email, password);
  } catch (const CancelledException&) {
    // Cancellation passes through, so it is neither logged as an error nor reported to the user as
    // a failed sign-up.
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error creating account: ") + e.what());
    failed = true;
  }
  if (!_stillHere(self, alive)) {
    // The view that takes the code has gone with the page: where the user
    // is now, they learn whether a code is on its way.
    const bool created = !failed && !refusal;
    showBar(ui::shownPage(context),
            created ? AppTranslations::t("CreateAccount.accountCreated") + email
                    : AppTranslations::t("CreateAccount.createFailed"),
            created ? ui::Tone::success : ui::Tone::error);
    co_return;
  }

  if (failed) {
    self->_setLoading(false);
    co_return;
  }
  if (!refusal) {
    // The code view opens where the code goes; a code sent again leaves
    // the focus where the user is.
    if (!self->_isCreated) self->moveFocusTo(kCodeFocusKey);
    // A full rebuild, not a region refresh, since the page changes from the form to the code view.
    self->setState([self] {
      self->_isCreated = true;
      self->_isLoading = false;
    });
    // Reached after each successful request, so a code sent again starts the countdown anew.
    self->_startTimer();
    co_return;
  }
  // The refusal's text is never shown; a breached password is marked as weak.
  const bool breached = mentionsBreach(*refusal);
  self->refresh({kChecksRegion});
  self->_setLoading(false, [&] {
    if (breached) self->_compromisedPassword = self->_passwordController.get_text().raw();
  });
}

void CreateAccountPageState::_verifyCode() {
  const std::string code = _codeController.get_text().raw();
  // The length is checked here as well because the confirm button can be clicked with an
  // incomplete code.
  if (code.size() != kCodeLength || _isLoading) return;
  _setLoading(true);
  // The password goes along for the sign-in that follows verification. Email, code and password
  // are copies taken now, so later edits do not affect the running request.
  if (!ui::runUserAction(kVerifyKey,
                         _verify(this, aliveToken(), context(), _email(), code, _passwordController.get_text().raw())))
    _setLoading(false);
}

// Waits for the backend several times, and the page may go during any of them. _stillHere is
// therefore asked again after the sign-in and not only after the verification.
Task<void> CreateAccountPageState::_verify(CreateAccountPageState* self, AliveToken alive, ui::PageContext context,
                                           std::string email, std::string code, std::string password) {
  // Stays false when the request throws, so a failed connection and a rejected code end in the
  // same message.
  bool verified = false;
  try {
    verified = co_await AuthService::verifyRegistration(email, code);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error verifying code: ") + e.what());
  }
  // Left before the answer: the user is not signed in behind their back,
  // only told whether the account is active now.
  if (!_stillHere(self, alive)) {
    if (verified)
      showBar(ui::shownPage(context), AppTranslations::t("CreateAccount.accountVerifiedLogin"), ui::Tone::success);
    else
      showBar(ui::shownPage(context), AppTranslations::t("CreateAccount.invalidOrExpiredCode"));
    co_return;
  }

  if (!verified) {
    self->_setLoading(false);
    showBar(context, AppTranslations::t("CreateAccount.invalidOrExpiredCode"));
    co_return;
  }

  // The account is active from here on. A sign-in that throws or is refused leaves this false and
  // leads to the login page, not back to the code.
  bool signedIn = false;
  try {
    signedIn = co_await AuthService::login(email, password);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error signing in after verification: ") + e.what());
  }
  // Needs only the copied email, not the page, so it can run before the check below.
  if (signedIn) co_await LoginPageState::saveUsername(email);
  if (!_stillHere(self, alive)) {
    showBar(ui::shownPage(context), AppTranslations::t("CreateAccount.accountVerifiedLogin"), ui::Tone::success);
    co_return;
  }
  if (!signedIn) {
    self->_handleManualLoginRedirect();
    co_return;
  }
  // The busy flag is cleared first because replace takes this page away. Replacing rather than
  // pushing also means that going back does not return to a finished sign-up.
  self->_setLoading(false);
  if (auto* nav = self->navigator()) nav->replace(self->context(), std::make_unique<UserDataEntryPage>(email));
}

void CreateAccountPageState::_handleManualLoginRedirect() {
  if (!mounted() || !context().mounted()) return;
  _setLoading(false);
  showBar(context(), AppTranslations::t("CreateAccount.accountVerifiedLogin"), ui::Tone::success);
  // The email is read from the entry while the arguments are built, before this page is replaced,
  // and handed to the login page.
  if (auto* nav = navigator()) nav->replace(context(), std::make_unique<LoginPage>(true, _email()));
}

}  // namespace sv
