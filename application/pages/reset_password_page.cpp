/*
 * Lets a user request a password reset link by email and then shows a second step with the link's
 * countdown. _isSent decides which of the two steps build() draws, and _isLoading blocks both send
 * buttons while a request runs. Both buttons go through _resetPassword, which starts _requestReset
 * as a user action; its answer changes the two flags and starts the countdown. The page can
 * disappear during that request, so _requestReset must call _stillHere after each wait before it
 * touches the state. Typing and the countdown refresh only their own regions, not the whole page.
 */
#include "pages/reset_password_page.hpp"

#include <exception>
#include <utility>

#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/authorization.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/templates/language_pickers.hpp"

namespace sv {
namespace {

// What the field and the countdown change, each rebuilt on its own so that
// the field typed into keeps its place (and the focus).
constexpr const char* kResetButtonRegion = "reset-button";
constexpr const char* kCountdownRegion = "countdown";

}  // namespace

std::unique_ptr<ui::State> ResetPasswordPage::createState() { return std::make_unique<ResetPasswordPageState>(); }

void ResetPasswordPageState::initState() {
  prepareField(_emailController, Gtk::INPUT_PURPOSE_EMAIL);
  // Filled in before the change signal is connected, so the address that came along does not
  // trigger a refresh.
  _emailController.set_text(widget().email);
  own(_emailController.signal_changed().connect([this] { refresh({kResetButtonRegion}); }));
  // Enter only tidies the address; sending stays with the button.
  own(_emailController.signal_activate().connect([this] { _onEmailEditingComplete(); }));
  // The address is what the page asks for: the keyboard starts there, with
  // the cursor after the text that came along. Taken once the page switch
  // is over, since the switch moves the focus on by itself.
  own(_emailController.signal_map().connect([this] {
    // The entry is mapped again whenever it returns to the screen; only the first time may it take
    // the focus.
    if (_focusedOnce) return;
    _focusedOnce = true;
    own(Glib::signal_idle().connect([this] {
      _emailController.grab_focus_without_selecting();
      // A position of -1 means the end of the text in GTK.
      _emailController.set_position(-1);
      // Returning false removes the idle handler after its first run.
      return false;
    }));
  }));

  takeWindowSize(*this, _width, _height);
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
}

// The countdown refreshes a region of this state, so it has to stop before the state goes.
void ResetPasswordPageState::dispose() { _countdown.stop(); }

// Looks at the text as typed, without trimming it first; trimming happens on Enter and when
// sending.
bool ResetPasswordPageState::_areFieldsFilled() const { return matchesEmailPattern(_emailController.get_text().raw()); }

void ResetPasswordPageState::_onEmailEditingComplete() { trimEntryText(_emailController); }

void ResetPasswordPageState::_onSizeAllocate(Gtk::Allocation& allocation) {
  followAllocation(*this, allocation, _width, _height);
}

void ResetPasswordPageState::_onBack() { goBackFromSentStep(*this, _isSent, _countdown); }

void ResetPasswordPageState::_startTimer() { _countdown.startRefreshing(*this, kCountdownRegion); }

Gtk::Widget* ResetPasswordPageState::build() {
  const int fieldWidth = formFieldWidth(_width, _height);

  auto [root, scroller] = buildAuthPageShell(
      *this, "reset-password-page", [this](Gtk::Allocation& allocation) { _onSizeAllocate(allocation); },
      _isSent ? "sent" : "form");
  scroller->setContent(*(_isSent ? _buildSent(fieldWidth) : _buildForm(fieldWidth)));

  // Laid over the scrolled content, so the back button and the language choice stay in place while
  // the form moves beneath them.
  root->add_overlay(*buildBackBar(
      AppTranslations::t("PasswordReset.back"), [this] { _onBack(); }, reuse(_languages.widget())));
  return root;
}

Gtk::Widget* ResetPasswordPageState::_buildForm(int fieldWidth) {
  auto* column = buildBannerColumn(context(), _width);

  auto* fields = buildFieldColumn(fieldWidth);
  addLabelledField(*this, *fields, _emailController, AppTranslations::t("PasswordReset.email"));
  column->pack_start(*fields, Gtk::PACK_SHRINK);

  // The builder runs again on each refresh, long after this method has returned, so it holds its
  // own copy of the width.
  column->pack_start(region(kResetButtonRegion, [this, fieldWidth] { return _buildResetButton(fieldWidth); }),
                     Gtk::PACK_SHRINK);

  column->pack_start(*buildProvidedBy(context(), _width, AppTranslations::t("General.providedBy")), Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* ResetPasswordPageState::_buildResetButton(int fieldWidth) {
  const bool filled = _areFieldsFilled();
  auto* reset = buildBusyButton(AppTranslations::t("PasswordReset.resetPassword"), _isLoading, filled && !_isLoading,
                                filled && !_isLoading ? ui::Tone::success : ui::Tone::off, fieldWidth);
  reset->set_name("reset-password-button");
  // The address is read at the click, not when the button was built.
  reset->signal_clicked().connect([this] { _resetPassword(_emailController.get_text().raw()); });
  return reset;
}

Gtk::Widget* ResetPasswordPageState::_buildSent(int fieldWidth) {
  auto* column = buildEmailSentColumn(
      AppTranslations::t("PasswordReset.emailSent") + _emailController.get_text().raw() + "\n " +
          AppTranslations::t("PasswordReset.emailSent2"),
      "email-sent-text", fieldWidth, *this, kCountdownRegion, _countdown,
      AppTranslations::t("PasswordReset.linkExpires"), AppTranslations::t("PasswordReset.linkExpired"));
  column->pack_start(*buildWrappedText(AppTranslations::t("PasswordReset.noMessage"), fieldWidth), Gtk::PACK_SHRINK);

  // The same conditions as on the form, so a resend is blocked while a request is still running.
  const bool enabled = _areFieldsFilled() && !_isLoading;
  auto* again = buildBusyButton(AppTranslations::t("PasswordReset.sendAgain"), _isLoading, enabled,
                                enabled ? ui::Tone::brand : ui::Tone::off, fieldWidth);
  again->set_name("send-again-button");
  again->signal_clicked().connect([this] { _resetPassword(trimWhitespace(_emailController.get_text().raw())); });
  column->pack_start(*again, Gtk::PACK_SHRINK);

  auto* back = buildLinkButton(AppTranslations::t("PasswordReset.backToLogin"));
  back->signal_clicked().connect([this] {
    if (auto* nav = navigator()) nav->pop();
  });
  column->pack_start(*back, Gtk::PACK_SHRINK);
  return column;
}

void ResetPasswordPageState::_resetPassword(std::string email) {
  if (_isLoading) return;
  email = trimWhitespace(email);
  // Raised before the action starts so that the spinner shows at once. If the action is not
  // accepted, no coroutine will lower the flag, and it is taken back below.
  setState([this] { _isLoading = true; });
  if (!ui::runUserAction(kResetKey, _requestReset(this, aliveToken(), context(), std::move(email))))
    setState([this] { _isLoading = false; });
}

// The token must be tested first: once it has expired, `self` may point to a destroyed state and
// reading mounted() through it would be invalid.
bool ResetPasswordPageState::_stillHere(const ResetPasswordPageState* self, const AliveToken& alive) {
  return isAlive(alive) && self->mounted() && self->context().mounted();
}

// Token, context and address are passed by value so that they outlast the waits even if the page
// does not.
Task<void> ResetPasswordPageState::_requestReset(ResetPasswordPageState* self, AliveToken alive,
                                                 ui::PageContext context, std::string email) {
  // A monotonic clock, so a change of the system time cannot distort the waiting time worked out
  // below.
  const std::int64_t started = clock().monotonicMs();
  bool sent = false;
  bool failed = false;
  try {
    sent = co_await AuthService::ressetPassword(email);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error requesting password reset: ") + e.what());
    // Keeps an error apart from a refusal, which also leaves `sent` false.
    failed = true;
  }
  // The page that shows the link's countdown has gone: the user learns
  // where they are now whether a link is on its way.
  auto tellElsewhere = [&] {
    // Looks up the page on screen at this moment; without a snack bar host there, nothing is told.
    ui::SnackBarHost* bars = ui::shownPage(context).snackBars();
    if (!bars) return;
    bars->show(sent ? ui::SnackBarSpec{AppTranslations::t("PasswordReset.emailSent") + email, ui::Tone::success}
                    : ui::SnackBarSpec{AppTranslations::t("PasswordReset.sendFailed"), ui::Tone::error});
  };
  if (!_stillHere(self, alive)) {
    tellElsewhere();
    co_return;
  }

  const std::int64_t elapsed = clock().monotonicMs() - started;
  // A quick answer is held back so that the spinner does not just flash: one that arrives 300 ms
  // before kMinBusyMs is up waits those 300 ms. Slower answers pass straight on.
  if (elapsed < kMinBusyMs) {
    co_await delay(kMinBusyMs - elapsed);
    // The delay is another wait in which the page can close, so the check is repeated.
    if (!_stillHere(self, alive)) {
      tellElsewhere();
      co_return;
    }
  }
  // On a resend from the sent step, a refusal sets _isSent to false and leads back to the form,
  // while an error leaves the user on the sent step.
  self->setState([&] {
    // The service reports refusals as false; a failure only ends the wait.
    if (!failed) self->_isSent = sent;
    self->_isLoading = false;
  });
  if (sent) self->_startTimer();
}

}  // namespace sv
