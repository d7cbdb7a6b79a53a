/*
 * Shows the sign-in form and runs the password login and the popup sign-in, which exclude each
 * other through _activeLoginMethod. A password login goes from _login to the authentication
 * service, with retries, and ends on another page or in _errorText. The popup reports back through
 * the callbacks set in _buildOAuthButton and ends in _completeExternalLogin. Visible changes go
 * through setState, and build then lays the form out anew around the embedded controls that
 * initState mounted once. A coroutine that has waited checks that the page is still mounted before
 * it touches it.
 */
#include "pages/login_page.hpp"

#include <any>
#include <exception>
#include <utility>

#include "app/navigation.hpp"
#include "pages/loading_page.hpp"
#include "pages/reset_password_page.hpp"
#include "pages/server_down_page.hpp"
#include "pages/user_data_entry_page.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "services/authorization.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/google_login_button.hpp"
#include "widgets/microsoft_sign_in_button.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

// How often saveUsername reads the stored e-mail back; the write itself is done once.
constexpr int kSaveChecks = 3;
// The login button, which follows both fields.
constexpr const char* kLoginButtonRegion = "login-button";

// The plain HTTP client's failures (a refused connection included) and
// time-outs: the backend cannot be reached.
bool isUnreachable(const std::exception_ptr& error) {
  // Rethrowing is the way to sort a stored exception by its type. The pointer must not be null, so
  // both callers first make sure that there was a failure.
  try {
    std::rethrow_exception(error);
  } catch (const ClientException&) {
    return true;
  } catch (const TimeoutException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Takes the number of the attempt about to start: after the first failure _login passes 2, which
// gives " (2/3)..." at the end. The English text stands in when the translation is absent.
std::string retryText(int nextAttempt) {
  const std::string suffix =
      " (" + std::to_string(nextAttempt) + "/" + std::to_string(LoginPageState::kMaxAttempts) + ")...";
  if (auto text = AppTranslations::maybe("loginPage.connectionFailed")) return *text + suffix;
  return "Connection failed. Retrying" + suffix;
}

}  // namespace

std::unique_ptr<ui::State> LoginPage::createState() { return std::make_unique<LoginPageState>(); }

void LoginPageState::initState() {
  prepareField(_emailController, Gtk::INPUT_PURPOSE_EMAIL);
  prepareField(_passwordController, Gtk::INPUT_PURPOSE_PASSWORD);
  hideText(_passwordController);
  // Set before the change handlers below are connected, so the initial e-mail triggers no refresh
  // of a button region that has not been built yet.
  if (widget().email) _emailController.set_text(*widget().email);

  // The button's state and colour follow both fields; the rest of the page,
  // the field typed into included, stays as it is.
  own(_emailController.signal_changed().connect([this] { refresh({kLoginButtonRegion}); }));
  own(_passwordController.signal_changed().connect([this] { refresh({kLoginButtonRegion}); }));
  own(_emailController.signal_activate().connect([this] { _onEmailEditingComplete(); }));
  own(_passwordController.signal_activate().connect([this] {
    if (_areFieldsFilled()) spawn(_login(), "login: password login");
  }));

  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
  // Each control hides its own slot while it has nothing to show, so that
  // it takes no room and adds no spacing to the column.
  _providerButton.widget().set_name("provider-sign-in-slot");
  _microsoftButton.widget().set_name("microsoft-sign-in-slot");
  _passkeyButton.widget().set_name("passkey-sign-in-slot");
  // Built while no method is active, so the button starts enabled, in step with the initial false
  // of _providerDisabled. The other two controls get no callbacks from this page and so take no
  // part in its lock.
  _providerButton.mount(_buildOAuthButton(), context());
  _microsoftButton.mount(std::make_unique<MicrosoftSignInButton>(), context());
  _passkeyButton.mount(std::make_unique<PasskeySignInButton>(), context());
  // Runs beside the form: the user can type while the check is under way, and a good result
  // changes nothing on the page.
  spawn(_checkConnection(), "login: connection check");
}

// Looks at the text as typed, so a field holding only spaces counts as filled.
bool LoginPageState::_areFieldsFilled() const {
  return !_emailController.get_text().empty() && !_passwordController.get_text().empty();
}

// Taking the lock goes through setState because the links, the login button and the provider
// button are all drawn from it.
bool LoginPageState::_tryAcquire(LoginMethod method) {
  if (_activeLoginMethod) return false;
  setState([&] { _activeLoginMethod = method; });
  return true;
}

// A holder can report its end after the page is gone, or without ever having got the lock. If the
// popup reports that it is no longer busy while a password login runs, the methods differ and the
// password login keeps its lock.
void LoginPageState::_release(LoginMethod method) {
  if (!mounted() || !context().mounted()) return;
  if (_activeLoginMethod != method) return;
  setState([&] { _activeLoginMethod.reset(); });
}

void LoginPageState::_onEmailEditingComplete() { trimEntryText(_emailController); }

void LoginPageState::_onSizeAllocate(Gtk::Allocation& allocation) {
  followAllocation(*this, allocation, _width, _height);
}

Gtk::Widget* LoginPageState::build() {
  const int fieldWidth = formFieldWidth(_width, _height);
  const bool methodActive = _activeLoginMethod.has_value();

  auto [root, scroller] =
      buildAuthPageShell(*this, "login-page", [this](Gtk::Allocation& allocation) { _onSizeAllocate(allocation); });
  auto* column = buildBannerColumn(context(), _width);
  // Tighter than the other sign-in pages, so that at the window's default
  // size the whole form down to the maker's logo fits above the footer.
  column->set_spacing(8);
  column->set_margin_bottom(8);
  scroller->setContent(*column);

  column->pack_start(*_buildFields(fieldWidth), Gtk::PACK_SHRINK);
  // The builder runs again on each refresh of the region, without a full build. It keeps the width
  // captured here until the next build but reads the fields and the lock afresh.
  column->pack_start(region(kLoginButtonRegion, [this, fieldWidth] { return _buildLoginButton(fieldWidth); }),
                     Gtk::PACK_SHRINK);

  // The provider button outlives each build, so it is given a new configuration only when the lock
  // has been taken or freed since the last one. A rebuild for a new retry text, with the lock
  // still held, leaves it alone.
  if (methodActive != _providerDisabled) {
    _providerDisabled = methodActive;
    _providerButton.update(_buildOAuthButton());
  }
  _providerButton.widget().set_size_request(fieldWidth, -1);
  _providerButton.widget().set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(_slot(_providerButton), Gtk::PACK_SHRINK);
  column->pack_start(_slot(_microsoftButton), Gtk::PACK_SHRINK);
  column->pack_start(_slot(_passkeyButton), Gtk::PACK_SHRINK);

  auto* create = buildLinkButton(AppTranslations::t("loginPage.createAccount"), !methodActive);
  create->signal_clicked().connect([this] { _createAccount(); });
  column->pack_start(*create, Gtk::PACK_SHRINK);

  // Set even when the text is empty, so that a new login also clears the description left by the
  // previous failure.
  if (auto acc = _passwordController.get_accessible()) acc->set_description(_errorText);
  if (!_errorText.empty()) {
    auto* error = Gtk::manage(new Gtk::Label(_errorText));
    error->set_name("login-error");
    error->set_justify(Gtk::JUSTIFY_CENTER);
    error->set_line_wrap(true);
    error->set_halign(Gtk::ALIGN_CENTER);
    error->set_size_request(fieldWidth, -1);
    error->get_style_context()->add_class("sv-frame-auth-error");
    // Said when it appears, as a snack bar is, and again with the password
    // field whenever the keyboard comes back to it.
    if (auto acc = error->get_accessible()) acc->set_role(Atk::ROLE_NOTIFICATION);
    column->pack_start(*error, Gtk::PACK_SHRINK);

    // Offered only together with an error. A retry message counts as one too, but the link is then
    // disabled because the login still holds the lock.
    auto* forgot = buildLinkButton(AppTranslations::t("loginPage.forgotPassword"), !methodActive);
    forgot->signal_clicked().connect([this] { _resetPassword(); });
    column->pack_start(*forgot, Gtk::PACK_SHRINK);
  }

  column->pack_start(*_buildProvidedBy(_width), Gtk::PACK_SHRINK);

  // A transparent bar over the banner whose only action is the language.
  auto* appBar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  appBar->set_halign(Gtk::ALIGN_END);
  appBar->set_valign(Gtk::ALIGN_START);
  appBar->set_margin_top(8);
  appBar->set_margin_end(12);
  appBar->pack_end(reuse(_languages.widget()), Gtk::PACK_SHRINK);
  root->add_overlay(*appBar);
  return root;
}

Gtk::Widget* LoginPageState::_buildFields(int fieldWidth) {
  auto* fields = buildFieldColumn(fieldWidth);
  addLabelledField(*this, *fields, _emailController, AppTranslations::t("loginPage.email"));
  addLabelledField(*this, *fields, _passwordController, AppTranslations::t("General.password"), 10);
  return fields;
}

// The busy look follows _isLoading, which only the password login sets, while the lock of either
// method disables the button. During a popup sign-in with both fields filled it is therefore
// green, not busy and not clickable.
Gtk::Widget* LoginPageState::_buildLoginButton(int fieldWidth) {
  const bool filled = _areFieldsFilled();
  // Green whenever both fields are filled, a running login included.
  auto* button = buildBusyButton(AppTranslations::t("loginPage.login"), _isLoading, !_activeLoginMethod && filled,
                                 filled ? ui::Tone::success : ui::Tone::off, fieldWidth);
  button->set_name("login-button");
  button->signal_clicked().connect([this] { spawn(_login(), "login: password login"); });
  return button;
}

Gtk::Widget& LoginPageState::_slot(ui::PageHost& host) { return reuse(host.widget()); }

std::unique_ptr<ui::Page> LoginPageState::_buildOAuthButton() {
  auto button = std::make_unique<GoogleLoginButton>();
  button->provider = PopupAuthProvider::google;
  button->disabled = _activeLoginMethod.has_value();
  // The lock is taken here, before the popup starts, so the busy callback has nothing to do for
  // true and only gives the lock back on false.
  button->canStart = [this] { return _tryAcquire(LoginMethod::oauthPopup); };
  button->onBusyChanged = [this](bool busy) {
    if (!busy) _release(LoginMethod::oauthPopup);
  };
  // A result without an e-mail goes on with an empty one.
  button->onSignedIn = [this](GoogleAuthResult result) {
    return _completeExternalLogin(result.email.value_or(""), result.isNewUser);
  };
  button->onEmailRegistration = [this](std::string email) { return _openCreateAccount(std::move(email)); };
  return button;
}

Task<void> LoginPageState::_openCreateAccount(std::string email) {
  // The e-mail travels as a std::string inside the std::any, which can only be read back as
  // exactly that type.
  if (auto* nav = navigator()) nav->pushNamed("/login/register", std::any(std::move(email)));
  co_return;
}

Gtk::Widget* LoginPageState::_buildProvidedBy(int pageWidth) {
  return buildProvidedBy(context(), pageWidth, AppTranslations::t("General.providedBy"), "login: maker site");
}

Task<void> LoginPageState::_login() {
  // The order matters: with the fields tested first, an empty form returns without taking the
  // lock. The other way round it would stay held, since nothing on this exit releases it.
  if (!_areFieldsFilled() || !_tryAcquire(LoginMethod::password)) co_return;
  setState([this] {
    _isLoading = true;
    _errorText.clear();
    _attemptCount = 0;
  });
  // Trimmed here as well because Enter in the e-mail field, which trims the entry, may never have
  // been pressed. The e-mail stays fixed for all attempts.
  const std::string email = trimWhitespace(_emailController.get_text().raw());
  const bool afterRegistration = widget().openedAfterRegistration;

  // Only failures that are neither a refusal nor an unreachable backend come round again. With
  // three attempts the user sees (2/3), then (3/3), each followed by a pause of two seconds, and
  // then the final text.
  while (_attemptCount < kMaxAttempts) {
    // Read again for each attempt, since the previous copy was moved into the call. It is not
    // trimmed: spaces can belong to a password.
    std::string password = _passwordController.get_text().raw();
    bool accepted = false;
    std::exception_ptr failure;
    try {
      accepted = co_await AuthService::login(email, std::move(password));
    } catch (const CancelledException&) {
      throw;
    } catch (...) {
      // Kept for later because a coroutine cannot await inside a catch block, and the retry pause
      // below has to.
      failure = std::current_exception();
    }
    if (!mounted() || !context().mounted()) co_return;

    // The lock and the busy state are left set on this path, so the form cannot start a second
    // login while the page is being replaced.
    if (!failure && accepted) {
      // Runs on past this page, which is replaced at once.
      sv::spawn(saveUsername(email), "login: save e-mail");
      if (auto* nav = navigator()) {
        if (afterRegistration)
          nav->replace(context(), std::make_unique<UserDataEntryPage>(email));
        else
          nav->replace(context(), std::make_unique<LoadingPage>());
      }
      co_return;
    }
    if (!failure) {
      // A refusal is never retried.
      _release(LoginMethod::password);
      setState([this] {
        _errorText = AppTranslations::t("loginPage.invalidCrudentials");
        _isLoading = false;
      });
      co_return;
    }

    ++_attemptCount;
    // An unreachable backend ends the login at the first such failure, without using up the
    // remaining attempts.
    if (isUnreachable(failure)) {
      if (auto* nav = navigator()) nav->replace(context(), std::make_unique<ServerDownPage>());
      co_return;
    }
    if (_attemptCount < kMaxAttempts) {
      setState([this] { _errorText = retryText(_attemptCount + 1); });
      // The lock is held through the pause, which keeps the other ways of signing in disabled
      // between two attempts.
      co_await delay(kRetryPauseMs);
      if (!mounted() || !context().mounted()) co_return;
    } else {
      // The third failure brings _attemptCount to the limit, so the loop ends after this branch
      // and the form can be used again.
      _release(LoginMethod::password);
      setState([this] {
        _errorText =
            AppTranslations::tOr("loginPage.connectionFailedFinal", "Connection failed. Please try again later.");
        _isLoading = false;
      });
    }
  }
}

// Only an unreachable backend takes the user away from the form. Another failure is logged and
// ends the task with an exception; _errorText is not touched, so the form shows nothing of it.
Task<void> LoginPageState::_checkConnection() {
  std::exception_ptr failure;
  try {
    co_await AuthService::checkVersion();
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (isUnreachable(failure)) {
    if (mounted()) redirectToServerDown(context());
    co_return;
  }
  devLog("🚨 Error fetching devices: " + describeError(failure));
  throw AppException("Failed to fetch version");
}

// Static and with its own copy of the e-mail, so it needs nothing of the page and can go on after
// the page is gone. A write that fails ends it at once, without any check.
Task<void> LoginPageState::saveUsername(std::string email) {
  try {
    co_await Storage::saveInStorage("email", email);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("🚨 Error saving username: ") + e.what());
    co_return;
  }
  for (int check = 1; check <= kSaveChecks; ++check) {
    std::optional<std::string> stored;
    try {
      stored = co_await Storage::getFromStorage("email");
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      // Counts as a failed check.
    }
    if (stored && *stored == email) co_return;
    // The wait grows with each failed check: 100, 200, then 300 milliseconds, so 600 in all when
    // the value never reads back.
    co_await delay(100 * check);
  }
}

Task<void> LoginPageState::_completeExternalLogin(std::string email, bool isNewUser) {
  // Awaited, unlike in the password login, so the next page opens only after the e-mail has been
  // written and checked. A failed write or check does not hold back the sign-in.
  co_await saveUsername(email);
  if (!mounted() || !context().mounted()) co_return;
  if (auto* nav = navigator()) {
    if (isNewUser)
      nav->replace(context(), std::make_unique<UserDataEntryPage>(email));
    else
      nav->replace(context(), std::make_unique<LoadingPage>());
  }
}

void LoginPageState::_createAccount() {
  // Converted from the entry's Glib::ustring so that the std::any holds the same type as the one
  // from _openCreateAccount.
  if (auto* nav = navigator()) nav->pushNamed("/login/register", std::any(std::string(_emailController.get_text())));
}

void LoginPageState::_resetPassword() {
  if (auto* nav = navigator()) nav->push(std::make_unique<ResetPasswordPage>(_emailController.get_text()));
}

}  // namespace sv
