/*
 * Drives a provider sign-in as one coroutine and draws the button from the state it leaves behind.
 * A press starts _begin, which numbers the flow and runs _flow; that opens the browser, waits for
 * a pasted completion code, then polls and answers what the backend asks through dialogs. The
 * interface and the coroutine share _busy, the pending code and the shown error. Cancelling or
 * disposing raises _flowNumber, so a suspended flow finds itself stale when it resumes. For that
 * reason _active(flow) has to be checked after every await before state or host callbacks are
 * touched.
 */
#include "widgets/google_login_button.hpp"

#include <exception>
#include <utility>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "services/google_auth_storage.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "utils/url_launch.hpp"
#include "widgets/social_auth_dialogs.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

Gtk::Button* textButton(const std::string& text) {
  auto* b = Gtk::manage(new Gtk::Button(text));
  b->set_relief(Gtk::RELIEF_NONE);
  b->get_style_context()->add_class(ui::kClassTextButton);
  b->set_halign(Gtk::ALIGN_CENTER);
  return b;
}

constexpr ui::LabelLayout kCentred{.wrap = true, .centred = true};

}  // namespace

// The no-show-all flag keeps a later show_all() on an ancestor from revealing a view hidden here.
// Without a host there is nothing to hide and the call does nothing.
void showOwnView(ui::State& state, bool shown) {
  ui::PageHost* host = state.context().host();
  if (!host) return;
  host->widget().set_no_show_all(true);
  host->widget().set_visible(shown);
}

std::unique_ptr<ui::State> GoogleLoginButton::createState() { return std::make_unique<GoogleLoginButtonState>(); }

// Codes without a line of their own, such as "invalid_response" thrown by _flow, end in the
// general "unavailable" message.
std::string GoogleLoginButtonState::_messageForError(const std::string& code) {
  if (code == "expired" || code == "flow_expired") return "loginPage.googleExpired";
  if (code == "cancelled" || code == "access_denied") return "loginPage.googleCancelled";
  if (code == "browser_failed") return "loginPage.googleBrowserFailed";
  if (code == "storage_failed") return "loginPage.googleStorageFailed";
  if (code == "invalid_completion_code") return "loginPage.googleInvalidCode";
  if (code == "link_failed" || code == "identity_conflict" || code == "account_conflict")
    return "loginPage.googleLinkFailed";
  if (code == "connection_failed") return "loginPage.connectionFailedFinal";
  return "loginPage.googleUnavailable";
}

// Both length bounds are inclusive, and the comparisons admit ASCII letters only, whatever the
// locale. The caller trims surrounding whitespace first, since a space inside the text is refused.
bool GoogleLoginButtonState::isCompletionCode(const std::string& text) {
  if (text.size() < 22 || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool GoogleLoginButtonState::_signInMode() const { return !widget().onLinked; }

// Tells a coroutine whether it still owns the state. If flow 3 is cancelled, the number becomes 4
// and _active(3) stays false, even once flow 5 is running.
bool GoogleLoginButtonState::_active(int flow) const { return mounted() && _busy && _flowNumber == flow; }

void GoogleLoginButtonState::initState() {
  try {
    _client = std::make_unique<GoogleAuthClient>(AppConfig::instance().backendUrl, widget().provider);
  } catch (const std::exception& e) {
    // The configured backend always passes; without a client the button
    // stays hidden.
    devLog(std::string("Provider sign-in unavailable: ") + e.what());
  }
  ui::identifyControl(_codeController, providerName(widget().provider) + "-completion-code",
                      AppTranslations::t("loginPage.googleCodeLabel"));
  _codeController.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  _codeController.get_style_context()->add_class(ui::kClassInput);
  own(_codeController.signal_activate().connect([this] { _submitCode(); }));
  // Where this is not spawned _available stays false, so build() yields the empty view and _begin
  // refuses to start.
  if (_client && _signInMode() && widget().provider == PopupAuthProvider::google)
    spawn(_loadAvailability(), "provider sign-in: availability");
}

void GoogleLoginButtonState::dispose() {
  // The number is raised before the pause is completed, so that a flow woken by _stopWaiting
  // already sees itself as stale.
  ++_flowNumber;
  _stopWaiting();
  if (_client) _client->close();
}

Task<void> GoogleLoginButtonState::_loadAvailability() {
  const bool enabled = co_await _client->isEnabled();
  if (!mounted()) co_return;
  setState([&] { _available = enabled; });
  if (widget().onAvailabilityChanged) widget().onAvailabilityChanged(enabled);
}

Gtk::Widget* GoogleLoginButtonState::build() {
  if (!_available) {
    showOwnView(*this, false);
    return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  }
  showOwnView(*this, true);
  const std::string name = providerName(widget().provider);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));

  auto* button = Gtk::manage(new Gtk::Button());
  ui::identifyControl(*button, name + "-login", AppTranslations::t("loginPage.googleSignIn"));
  button->get_style_context()->add_class(ui::kClassOutlinedButton);
  button->set_size_request(-1, 50);
  if (_busy) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(20, 20);
    spinner->start();
    button->add(*spinner);
  } else {
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    content->set_halign(Gtk::ALIGN_CENTER);
    if (widget().provider == PopupAuthProvider::google)
      content->pack_start(*ui::assetImage("assets/images/google_g.png", 20, 20), Gtk::PACK_SHRINK);
    content->pack_start(*Gtk::manage(new Gtk::Label(AppTranslations::t("loginPage.googleSignIn"))), Gtk::PACK_SHRINK);
    button->add(*content);
  }
  button->set_sensitive(!_busy && !widget().disabled);
  button->signal_clicked().connect([this] { spawn(_begin(), "provider sign-in: flow"); });
  column->pack_start(*button, Gtk::PACK_SHRINK);

  if (_busy) {
    auto* waiting = ui::makeLabel(AppTranslations::t("loginPage.googleWaiting"), "", kCentred);
    waiting->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*waiting, Gtk::PACK_SHRINK);
    if (_codeFieldShown) {
      auto* caption = Gtk::manage(new Gtk::Label(AppTranslations::t("loginPage.googleCodeLabel")));
      caption->set_xalign(0);
      caption->set_mnemonic_widget(_codeController);
      column->pack_start(*caption, Gtk::PACK_SHRINK);
      // The entry is a member, so its text and its activate handler survive rebuilds, while the
      // widgets around it are made anew.
      column->pack_start(reuse(_codeController), Gtk::PACK_SHRINK);
      auto* proceed = textButton(AppTranslations::t("loginPage.googleContinue"));
      proceed->signal_clicked().connect([this] { _submitCode(); });
      column->pack_start(*proceed, Gtk::PACK_SHRINK);
    }
    auto* cancel = textButton(AppTranslations::t("General.cancel"));
    cancel->signal_clicked().connect([this] { _cancel(); });
    column->pack_start(*cancel, Gtk::PACK_SHRINK);
  }

  if (_shownErrorCode) {
    auto* error =
        ui::makeLabel(AppTranslations::t(_messageForError(*_shownErrorCode)), "sv-frame-auth-error", kCentred);
    error->set_halign(Gtk::ALIGN_CENTER);
    error->set_name(name + "-login-error");
    column->pack_start(*error, Gtk::PACK_SHRINK);
  }
  return column;
}

Task<void> GoogleLoginButtonState::_begin() {
  if (_busy || widget().disabled || !_client || !_available) co_return;
  if (widget().canStart && !widget().canStart()) co_return;
  // Taking a new number disowns any earlier flow that is still suspended. The age restarts here,
  // before the first request, so that request counts towards the expiry.
  const int flow = ++_flowNumber;
  _age.reset();
  _age.start();
  setState([this] {
    _busy = true;
    _shownErrorCode.reset();
    _pendingCompletionCode.reset();
    _codeController.set_text("");
  });
  if (widget().onBusyChanged) widget().onBusyChanged(true);
  // The host's callback may have cancelled the flow or removed the button, so ownership is checked
  // again.
  if (!_active(flow)) co_return;

  std::optional<std::string> failure;
  try {
    co_await _flow(flow);
  } catch (const CancelledException&) {
    throw;
  } catch (const GoogleAuthException& e) {
    failure = e.code();
  } catch (const std::exception& e) {
    // A failing launcher or store: the flow ends like a lost connection.
    devLog(std::string("Provider sign-in failed: ") + e.what());
    failure = "connection_failed";
  }
  // A flow that ended through _cancel stops here, as its state is already reset and the host
  // informed. A late failure of an abandoned flow is dropped the same way.
  if (!_active(flow)) co_return;
  // The error can be set first because _endFlow leaves _shownErrorCode alone, unlike _cancel.
  if (failure) setState([&] { _shownErrorCode = failure; });
  _endFlow(flow);
}

void GoogleLoginButtonState::_endFlow(int flow) {
  if (!_active(flow)) return;
  _stopWaiting();
  setState([this] {
    _busy = false;
    _codeFieldShown = false;
    _pendingCompletionCode.reset();
    _codeController.set_text("");
  });
  if (widget().onBusyChanged) widget().onBusyChanged(false);
}

// Runs one sign-in from the start request to the stored session. It returns normally on success or
// once the flow is stale, and throws GoogleAuthException for failures that _begin should show.
Task<void> GoogleLoginButtonState::_flow(int flow) {
  using S = GoogleAuthStatus;
  const std::string locale = AppTranslations::currentLocale().value_or("en");
  GoogleAuthFlow started = co_await _client->start(locale);
  if (!_active(flow)) co_return;

  UrlLauncher& launcher = urlLauncher();
  const bool opened = co_await launcher.launch(started.authorizationUrl, LaunchMode::externalApplication);
  if (!_active(flow)) co_return;
  if (!opened) throw GoogleAuthException("browser_failed");
  setState([this] { _codeFieldShown = true; });

  // Holds the user's answer for the next poll. The cases that go on polling replace or clear it,
  // so an answer the backend has dealt with is not sent twice.
  GoogleAuthPollArgs extra;
  bool termsAccepted = false;
  int connectionFailures = 0;
  while (true) {
    if (!_active(flow)) co_return;
    if (_age.elapsedMs() >= started.expiresInMs) throw GoogleAuthException("expired");
    // _submitCode only stores the code and does not wake this pause, so a new code is noticed
    // within about one 500 ms tick. The short tick also lets the expiry check above run while the
    // user is still away in the browser.
    if (!_pendingCompletionCode) {
      co_await _pause(kCodeWaitTickMs);
      continue;
    }

    GoogleAuthPollArgs args = extra;
    // The completion code goes with each poll, next to whatever answer is in extra.
    args.completionCode = _pendingCompletionCode;
    std::optional<GoogleAuthResult> result;
    // The exception is carried out of the handler because C++ allows no co_await inside a catch
    // block, and the retry below has to pause.
    std::optional<GoogleAuthException> failure;
    try {
      result = co_await _client->poll(started, args);
    } catch (const GoogleAuthException& e) {
      failure = e;
    }
    if (!_active(flow)) co_return;
    if (failure) {
      // Plain polls ride out a short loss of connection; one that carried
      // an answer of the user's is not repeated blindly.
      if (failure->code() == "connection_failed" && !extra.hasExtra() &&
          ++connectionFailures < kConnectionFailuresAllowed) {
        co_await _pause(started.intervalMs);
        continue;
      }
      throw *failure;
    }
    connectionFailures = 0;
    // Checked again because the poll itself takes time; an answer that arrives at or after the
    // limit is not acted on.
    if (_age.elapsedMs() >= started.expiresInMs) throw GoogleAuthException("expired");

    const std::string email = result->email.value_or("");
    switch (result->status) {
      case S::failed: {
        const std::string code = result->errorCode.value_or("unavailable");
        // Here extra is left as it is, so the same answer is sent again after the interval. The
        // continue skips the pause at the loop's end, so the wait is not doubled.
        if (code == "rate_limited") {
          co_await _pause(started.intervalMs);
          continue;
        }
        if (code != "invalid_completion_code") throw GoogleAuthException(code);
        // A refused code does not end the flow. Dropping it sends the loop back to waiting for
        // input, and the answers given alongside it are forgotten too.
        setState([this] {
          _pendingCompletionCode.reset();
          _codeFieldShown = true;
          _shownErrorCode = "invalid_completion_code";
        });
        extra = {};
        termsAccepted = false;
        break;
      }
      case S::pending:
        extra = {};
        break;
      case S::needEmail: {
        auto contact = co_await askSocialAuthEmailAddress(context());
        if (!_active(flow)) co_return;
        if (!contact) {
          _cancel();
          co_return;
        }
        extra = {};
        extra.contactEmail = *contact;
        break;
      }
      case S::authenticationRequired:
      case S::linkRequired:
      case S::registrationRequired: {
        const bool registration = result->status == S::registrationRequired;
        // Older backends confirm a link by password. If the last one was refused, the same status
        // returns with "invalid_password" and the dialog is told so.
        if (started.legacy && result->status == S::linkRequired) {
          auto password = co_await _confirmLegacyLink(email, result->errorCode == "invalid_password");
          if (!_active(flow)) co_return;
          if (!password) {
            _cancel();
            co_return;
          }
          extra = {};
          extra.password = *password;
          break;
        }
        if (started.legacy && registration && result->requiresEmailVerification) {
          // Older backends register an e-mail account on the create-account
          // page instead.
          const bool confirmed = co_await _confirmLegacyEmailRegistration(email);
          if (!_active(flow)) co_return;
          // _cancel makes this flow stale before the host takes over, so the following check uses
          // mounted() instead of _active(flow).
          _cancel();
          if (confirmed && mounted() && widget().onEmailRegistration) {
            Task<void> registration = widget().onEmailRegistration(email);
            co_await registration;
          }
          co_return;
        }
        const auto kind = registration                        ? SocialAuthAccountKind::registration
                          : result->status == S::linkRequired ? SocialAuthAccountKind::link
                                                              : SocialAuthAccountKind::authentication;
        // Authentication and link ask for an e-mail code; registration does so only if the backend
        // wants the address verified. A legacy flow gives false in each case.
        const bool sendCode = !started.legacy && (!registration || result->requiresEmailVerification);
        const bool confirmed =
            co_await confirmSocialAuthAccount(context(), kind, email, result->errorCode, sendCode, termsAccepted);
        if (!_active(flow)) co_return;
        if (!confirmed) {
          _cancel();
          co_return;
        }
        extra = {};
        extra.sendCode = sendCode;
        extra.acceptTerms = registration;
        // Remembered beyond this poll, because a request for another code in the verification step
        // has to repeat the acceptance.
        termsAccepted = registration;
        break;
      }
      case S::emailVerificationRequired: {
        auto answer = co_await askSocialAuthEmailCode(context(), email, result->errorCode);
        if (!_active(flow)) co_return;
        if (!answer) {
          _cancel();
          co_return;
        }
        extra = {};
        // An answer without a code is a request to send a new one.
        if (answer->code) {
          extra.emailCode = *answer->code;
        } else {
          extra.sendCode = true;
          extra.acceptTerms = termsAccepted;
        }
        break;
      }
      case S::complete: {
        // The session is stored before the host hears of it. _busy stays set during onSignedIn;
        // _endFlow clears it after this coroutine returns, if the flow is still active.
        co_await _saveSession(*result, flow);
        if (!_active(flow)) co_return;
        _stopWaiting();
        if (widget().onSignedIn) {
          Task<void> signedIn = widget().onSignedIn(*result);
          co_await signedIn;
        }
        co_return;
      }
      case S::linked:
        // A sign-in cannot end in a link.
        throw GoogleAuthException("invalid_response");
    }
    if (!_active(flow)) co_return;
    // Spaces polls by the backend's interval, also after a dialog.
    co_await _pause(started.intervalMs);
  }
}

void GoogleLoginButtonState::_submitCode() {
  const std::string code = trimWhitespace(_codeController.get_text().raw());
  if (isCompletionCode(code)) {
    setState([&] {
      _pendingCompletionCode = code;
      _codeFieldShown = false;
      _shownErrorCode.reset();
    });
  } else {
    // Only the message changes; the typed text stays in the field for correction.
    setState([this] { _shownErrorCode = "invalid_completion_code"; });
  }
}

// Ends the flow at the user's wish, or when a dialog is dismissed, and leaves no error showing.
// The state is reset here because the stale coroutine will no longer do it.
void GoogleLoginButtonState::_cancel() {
  ++_flowNumber;
  _stopWaiting();
  if (!mounted()) return;
  setState([this] {
    _busy = false;
    _codeFieldShown = false;
    _pendingCompletionCode.reset();
    _shownErrorCode.reset();
    _codeController.set_text("");
  });
  if (widget().onBusyChanged) widget().onBusyChanged(false);
}

// Cuts a running pause short so its coroutine can resume and finish. The member is emptied before
// completing, so a nested or second call finds nothing left to complete.
void GoogleLoginButtonState::_stopWaiting() {
  _pauseTimer.cancel();
  if (auto signal = std::exchange(_pauseSignal, nullptr)) signal->complete(Unit{});
}

// Suspends until the timer fires or _stopWaiting completes the signal. The caller cannot tell
// which, so it checks _active(flow) afterwards. The timer's callback holds the signal itself and
// does not touch this object.
Task<void> GoogleLoginButtonState::_pause(std::int64_t ms) {
  CompletionAwaiter<Unit> waiter([this, ms](std::shared_ptr<Completion<Unit>> signal) {
    _pauseSignal = signal;
    _pauseTimer = Timer::oneShot(ms, [signal] { signal->complete(Unit{}); });
  });
  co_await waiter;
}

Task<void> GoogleLoginButtonState::_saveSession(GoogleAuthResult result, int flow) {
  GoogleAuthStorage storage = GoogleAuthStorage::keyStore();
  AliveToken alive = aliveToken();
  nlohmann::json answer = result.sessionAnswer.value_or(nlohmann::json::object());
  // The token is tested first: if the state object is gone, the && stops before _active reads its
  // members.
  std::function<bool()> isActive = [this, alive, flow] { return isAlive(alive) && _active(flow); };
  Task<void> saving = storage.save(std::move(answer), std::move(isActive));
  co_await saving;
}

Task<bool> GoogleLoginButtonState::_confirmLegacyEmailRegistration(std::string email) {
  return showLegacyEmailRegistrationDialog(context(), std::move(email));
}

Task<std::optional<std::string>> GoogleLoginButtonState::_confirmLegacyLink(std::string email,
                                                                            bool previousPasswordWrong) {
  return showLegacyLinkDialog(context(), std::move(email), previousPasswordWrong);
}

}  // namespace sv
