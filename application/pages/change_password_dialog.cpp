/*
 * Runs the password change dialog over its owning page, from typing to the call to AuthService and
 * the return to the loading page. show opens the dialog and _build makes its widgets, whose
 * pointers stay in _open until the card is unmapped and _closed empties it, so an empty _open
 * means no dialog. Edits update the validation state and _rebuild redraws from it. _confirm asks
 * once more, then starts _changeToEnd, which waits for _change while _changeRunning locks the
 * form. The change can outlast the page, so after its waits the code checks the alive token before
 * it touches members.
 */
#include "pages/change_password_dialog.hpp"

#include <algorithm>
#include <utility>

#include "pages/loading_page.hpp"
#include "pages/reset_password_page.hpp"
#include "pages/user_page_parts.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/authorization.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "utils/password_rules.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/password_strength_indicator.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

using account::messageBox;
using account::wrapped;

// setBusy is called with true and a text key as the change starts, and with false and an empty key
// when it ends while the page is still there.
ChangePasswordDialog::ChangePasswordDialog(ui::State& page,
                                           std::function<void(bool busy, const std::string& textKey)> setBusy)
    : _page(page), _setBusy(std::move(setBusy)) {}

// This only asks the handle to close; _open is emptied by the card's unmap handler.
void ChangePasswordDialog::close() {
  if (_open && _open->handle) _open->handle->close();
}

Task<void> ChangePasswordDialog::show() {
  // A second call while the dialog is open returns at once and does not wait for it to close.
  if (_open) co_return;
  _error.reset();
  _success.reset();
  _newPasswordValid = false;
  _changeRunning = false;
  // Shared, because the link's click handler sets it and this coroutine reads it once the dialog
  // has closed.
  auto viaEmail = std::make_shared<bool>(false);
  ui::DialogSpec spec;
  spec.accessibleName = AppTranslations::t("UserPage.changePasswordTitle");
  spec.content = [this, viaEmail](const std::shared_ptr<ui::DialogHandle>& handle) { return _build(handle, viaEmail); };
  co_await showDialogOn(_page.context(), std::move(spec));
  if (!*viaEmail || !_page.mounted() || !_page.context().isShown()) co_return;
  // The user can leave the page during this read, so the same conditions are tested again before a
  // page is pushed.
  std::optional<std::string> email = co_await Storage::getFromStorage("email");
  if (!_page.mounted() || !_page.context().isShown()) co_return;
  if (auto* nav = _page.navigator()) nav->push(std::make_unique<ResetPasswordPage>(email.value_or("")));
}

Gtk::Widget* ChangePasswordDialog::_build(const std::shared_ptr<ui::DialogHandle>& handle,
                                          std::shared_ptr<bool> viaEmail) {
  // A window 300 wide leaves at most 268 for the card; a width not yet known (0) gives the full
  // kWidth.
  auto* card = Gtk::manage(new DialogCard(ui::Tone::success, [](int windowWidth) {
    return windowWidth > 0 ? std::min(kWidth, windowWidth - 32) : kWidth;
  }));
  card->set_name("password-dialog");
  Widgets d;
  d.handle = handle;

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  // A window 600 high lets the content grow to 520 before it scrolls; one 250 high still gets the
  // minimum of 200.
  if (Gtk::Window* win = _page.window()) scroller->set_max_content_height(std::max(200, win->get_height() - 80));
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  column->set_margin_top(24);
  column->set_margin_bottom(24);
  column->set_margin_start(24);
  column->set_margin_end(24);

  auto* title = ui::makeLabel(AppTranslations::t("UserPage.changePasswordTitle"), "sv-account-dialog-title", wrapped());
  title->set_margin_end(36);
  column->pack_start(*title, Gtk::PACK_SHRINK);

  d.link = buildLinkButton(AppTranslations::t("UserPage.setPasswordByEmail"));
  d.link->set_halign(Gtk::ALIGN_START);
  // The handlers hold the handle weakly, so the card's own signals do not keep it alive. The flag
  // must be set before closing, since show reads it afterwards.
  d.link->signal_clicked().connect([this, viaEmail, weak = std::weak_ptr<ui::DialogHandle>(handle)] {
    if (_changeRunning) return;
    *viaEmail = true;
    if (auto h = weak.lock()) h->close();
  });
  column->pack_start(*d.link, Gtk::PACK_SHRINK);

  d.messages = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  column->pack_start(*d.messages, Gtk::PACK_SHRINK);

  // Makes one labelled password entry, stores it in the given slot of d and returns it so that the
  // caller can connect its signal. The label is a widget of its own, so its text is passed to
  // setReaderName for the entry as well.
  auto field = [&](const char* key, Gtk::Entry*& slot) {
    auto* entry = Gtk::manage(new Gtk::Entry());
    prepareField(*entry, Gtk::INPUT_PURPOSE_PASSWORD);
    hideText(*entry);
    const std::string text = AppTranslations::t(key);
    column->pack_start(*ui::makeLabel(text, "sv-account-password-label", wrapped()), Gtk::PACK_SHRINK);
    setReaderName(*entry, text);
    column->pack_start(*entry, Gtk::PACK_SHRINK);
    slot = entry;
    return entry;
  };
  // The current password takes no part in the validation, so an edit only needs the OK button
  // worked out again.
  field("UserPage.oldPassword", d.current)->signal_changed().connect([this] { _rebuild(); });
  field("UserPage.newPassword", d.fresh)->signal_changed().connect([this] {
    _validatePasswords();
    _rebuild();
  });
  d.strength = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->pack_start(*d.strength, Gtk::PACK_SHRINK);
  field("UserPage.repeatNewPassword", d.repeat)->signal_changed().connect([this] {
    _validatePasswords();
    _rebuild();
  });

  d.ok = Gtk::manage(new DialogButton("", AppTranslations::t("UserPage.ok"), ui::Tone::success));
  d.ok->set_margin_top(8);
  d.ok->signal_clicked().connect([this] {
    if (_canConfirm()) _page.spawn(_confirm(), "account: confirm password change");
  });
  column->pack_start(*d.ok, Gtk::PACK_SHRINK);
  d.progress = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  column->pack_start(*d.progress, Gtk::PACK_SHRINK);

  scroller->add(*column);
  card->body().pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  d.cross = &card->addCloseCross(
      [this, weak = std::weak_ptr<ui::DialogHandle>(handle)] {
        if (_changeRunning) return;
        if (auto h = weak.lock()) h->close();
      },
      handle);
  // However it closes, the passwords go with it.
  card->signal_unmap().connect([this, handle = std::weak_ptr<ui::DialogHandle>(handle)] {
    // Comparing handles keeps a late unmap of an earlier card from clearing a dialog opened since.
    if (auto h = handle.lock(); h && _open && _open->handle == h) _closed();
  });
  handle->setInitialFocus(d.current);
  // _open has to be set before _rebuild, which returns at once without it.
  _open = d;
  _rebuild();
  return card;
}

void ChangePasswordDialog::_closed() {
  // _open is emptied before the entries are: set_text fires their changed handlers, and these must
  // find no dialog, or they would validate and redraw a form that is going away.
  Widgets d = *_open;
  _open.reset();
  for (Gtk::Entry* entry : {d.current, d.fresh, d.repeat}) entry->set_text("");
  _error.reset();
  _success.reset();
  _newPasswordValid = false;
}

void ChangePasswordDialog::_rebuild() {
  if (!_open) return;
  Widgets& d = *_open;
  const bool running = _changeRunning;
  // Deleting a child also takes it out of its box. get_children returns a separate list, so the
  // loop is not disturbed.
  for (auto* child : d.messages->get_children()) delete child;
  if (_error) d.messages->pack_start(*messageBox(*_error, true), Gtk::PACK_SHRINK);
  if (_success) d.messages->pack_start(*messageBox(*_success, false), Gtk::PACK_SHRINK);
  for (auto* child : d.strength->get_children()) delete child;
  d.strength->pack_start(*buildPasswordStrengthIndicator(d.fresh->get_text().raw(), d.repeat->get_text().raw()),
                         Gtk::PACK_SHRINK);
  for (auto* child : d.progress->get_children()) delete child;
  if (running) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(24, 24);
    spinner->start();
    d.progress->pack_start(*spinner, Gtk::PACK_SHRINK);
    d.progress->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.changingPassword"), "", wrapped(0.5)),
                           Gtk::PACK_SHRINK);
  }
  // The OK button is not in this list because _canConfirm already refuses while a change runs.
  for (Gtk::Widget* w :
       {static_cast<Gtk::Widget*>(d.current), static_cast<Gtk::Widget*>(d.fresh), static_cast<Gtk::Widget*>(d.repeat),
        static_cast<Gtk::Widget*>(d.link), static_cast<Gtk::Widget*>(d.cross)})
    if (w) w->set_sensitive(!running);
  const bool canConfirm = _canConfirm();
  d.ok->set_sensitive(canConfirm);
  // The filled button keeps its colour when inactive; fading shows it.
  d.ok->set_opacity(canConfirm ? 1.0 : 0.5);
  // GTK 3 widgets start hidden, so the children packed above need showing after each rebuild.
  d.messages->show_all();
  d.strength->show_all();
  d.progress->show_all();
}

void ChangePasswordDialog::_validatePasswords() {
  if (!_open) return;
  const std::string fresh = _open->fresh->get_text().raw();
  const std::string repeat = _open->repeat->get_text().raw();
  // Kept apart from _error: an empty new password shows no length message, while this flag still
  // follows the length rule and can hold OK back.
  _newPasswordValid = meetsPasswordLength(fresh);
  // The mismatch takes precedence over the length.
  const auto key = passwordValidationKey(fresh, repeat);
  // Only the mismatch is taken from this key; any other answer is passed over, and the length is
  // judged by _newPasswordValid.
  if (key && *key == "UserPage.passwordsDoNotMatch")
    _error = AppTranslations::t(*key);
  else if (!fresh.empty() && !_newPasswordValid)
    _error = _passwordErrorMessage();
  else
    _error.reset();
}

std::string ChangePasswordDialog::_passwordErrorMessage() const {
  if (!_open || meetsPasswordLength(_open->fresh->get_text().raw())) return "";
  return AppTranslations::t("UserPage.passwordMinLength");
}

// Decides both how OK looks and whether its click is obeyed, so the two cannot disagree. _open is
// tested first because the rest reads its widgets.
bool ChangePasswordDialog::_canConfirm() const {
  if (!_open || _error || _changeRunning || !_newPasswordValid) return false;
  const auto& d = *_open;
  return !d.current->get_text().empty() && d.fresh->get_text() == d.repeat->get_text();
}

Task<void> ChangePasswordDialog::_confirm() {
  if (!_open) co_return;
  // Held on its own because _open may be empty, or belong to another dialog, once the question is
  // answered.
  auto handle = _open->handle;
  // Starts as false, so dismissing the question without a button counts as a no.
  auto answer = std::make_shared<bool>(false);
  ui::DialogSpec spec;
  spec.accessibleName = AppTranslations::t("UserPage.confirmPasswordChange");
  spec.content = [answer](const std::shared_ptr<ui::DialogHandle>& h) -> Gtk::Widget* {
    // A window 300 wide gives 268, one 1000 wide gives 400, and below 32 the width stops at 0
    // instead of going negative.
    auto* card =
        Gtk::manage(new DialogCard(ui::Tone::success, [](int w) { return std::min(400, std::max(0, w - 32)); }));
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->set_margin_top(24);
    column->set_margin_bottom(24);
    column->set_margin_start(24);
    column->set_margin_end(24);
    column->pack_start(
        *ui::makeLabel(AppTranslations::t("UserPage.confirmPasswordChange"), "sv-account-confirm-title", wrapped()),
        Gtk::PACK_SHRINK);
    column->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.confirmPasswordChangeMessage"), "", wrapped()),
                       Gtk::PACK_SHRINK);
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    buttons->set_halign(Gtk::ALIGN_END);
    auto* no = buildLinkButton(AppTranslations::t("UserPage.cancel"));
    no->signal_clicked().connect(h->closeThen([] {}));
    auto* yes = buildLinkButton(AppTranslations::t("UserPage.yes"));
    yes->signal_clicked().connect(h->closeThen([answer] { *answer = true; }));
    buttons->pack_start(*no, Gtk::PACK_SHRINK);
    buttons->pack_start(*yes, Gtk::PACK_SHRINK);
    column->pack_start(*buttons, Gtk::PACK_SHRINK);
    card->body().pack_start(*column, Gtk::PACK_SHRINK);
    return card;
  };
  co_await showDialogOn(_page.context(), std::move(spec));
  if (!*answer || !_page.mounted() || !handle->isOpen()) co_return;

  // The lock is complete before the action starts: the flag stops the link, the cross and OK, and
  // the handle refuses to be dismissed.
  _changeRunning = true;
  handle->setDismissible(false);
  _rebuild();
  // Once the action is accepted, _changeToEnd lifts the lock; when it is refused, nothing else
  // would, so the lines below undo all three steps.
  if (ui::runUserAction("account password", _changeToEnd(handle))) co_return;
  // Another view of the account is still changing it.
  _changeRunning = false;
  handle->setDismissible(true);
  _rebuild();
}

// Takes the handle by value so that it lasts through the wait. After a successful change the
// dialog has been closed, so nothing is unlocked here; show resets _changeRunning at the next
// opening.
Task<void> ChangePasswordDialog::_changeToEnd(std::shared_ptr<ui::DialogHandle> handle) {
  const AliveToken alive = _page.aliveToken();
  Task<void> change = _change();
  co_await change;
  // isAlive comes first because the page may be gone, and asking mounted would then touch a dead
  // object.
  if (!isAlive(alive) || !_page.mounted() || !handle->isOpen()) co_return;
  _changeRunning = false;
  handle->setDismissible(true);
  _rebuild();
}

Task<void> ChangePasswordDialog::_change() {
  if (_error || !_open) co_return;
  // Copied before any wait, since _closed empties the entries when the dialog goes.
  const std::string current = _open->current->get_text().raw();
  const std::string fresh = _open->fresh->get_text().raw();
  // These checks stand before _setBusy(true), so their early returns leave no busy state to lift.
  if (current.empty() || fresh.empty()) {
    _error = AppTranslations::t("UserPage.fillAllFields");
    _rebuild();
    co_return;
  }
  if (!meetsPasswordLength(fresh)) {
    _error = _passwordErrorMessage();
    _rebuild();
    co_return;
  }
  auto handle = _open->handle;
  const AliveToken alive = _page.aliveToken();
  // A copy of the context still reaches the snack bars and the navigator when the page itself is
  // gone.
  const ui::PageContext ctx = _page.context();
  _setBusy(true, "UserPage.changingPassword");
  try {
    co_await delay(kChangeDelayMs);
    std::optional<std::string> email = co_await Storage::getFromStorage("email");
    const bool changed = co_await AuthService::changePassword(email.value_or(""), current, fresh);
    if (!isAlive(alive) || !_page.mounted()) {
      // The view went meanwhile: the outcome is told where the user is, and
      // a changed password still signs in again.
      if (auto* bars = ui::shownPage(ctx).snackBars())
        bars->show(ui::SnackBarSpec{
            AppTranslations::t(changed ? "UserPage.passwordChangedSuccess" : "UserPage.passwordChangeFailed"),
            changed ? ui::Tone::success : ui::Tone::error});
      // The navigator is looked up only after a successful change; a failure ends with the message
      // alone.
      if (auto* nav = changed ? ctx.navigator() : nullptr)
        nav->replaceAll(std::make_unique<LoadingPage>(false, std::nullopt, std::nullopt));
      co_return;
    }
    // The page is known to be there from here on, so members may be used again.
    _setBusy(false, {});
    if (changed)
      _success = AppTranslations::t("UserPage.passwordChangedSuccess");
    else
      _error = AppTranslations::t("UserPage.passwordChangeFailed");
    _rebuild();
    // After a failure the dialog stays open with the message and the typed passwords.
    if (!changed) co_return;
    // Closing leads to _closed, which clears _success, so the snack bar carries the message on.
    handle->close();
    if (auto* bars = _page.context().snackBars())
      bars->show(ui::SnackBarSpec{AppTranslations::t("UserPage.passwordChangedSuccess"), ui::Tone::success});
    // Last, because it replaces the pages, the one this dialog belongs to included.
    if (auto* nav = _page.navigator())
      nav->replaceAll(std::make_unique<LoadingPage>(false, std::nullopt, std::nullopt));
  } catch (const CancelledException&) {
    // Cancellation has to be passed on before the general handler, which would swallow it and
    // report an error.
    throw;
  } catch (...) {
    // The exception can come out of any of the waits above, so the page is checked again before
    // its members are used.
    if (!isAlive(alive) || !_page.mounted()) {
      if (auto* bars = ui::shownPage(ctx).snackBars())
        bars->show(ui::SnackBarSpec{AppTranslations::t("UserPage.errorOccurred"), ui::Tone::error});
      co_return;
    }
    _setBusy(false, {});
    _error = AppTranslations::t("UserPage.errorOccurred");
    _rebuild();
  }
}

}  // namespace sv
