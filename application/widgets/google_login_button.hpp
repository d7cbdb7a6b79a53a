// The control through which a user signs in with an outside identity
// provider, and the driver of the whole flow: it starts the flow at the
// backend, opens the provider's page in the browser, takes the completion
// code the user pastes, polls at the flow's interval, leads the user
// through the dialogs the backend asks for, stores the session and hands
// the result to its host.
//
// Only the google button of the sign-in page ever runs here: a button for
// another provider, and every button in link mode (`onLinked` given), is
// an empty view of no size that calls none of its host's callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/ui/page.hpp"
#include "services/google_auth.hpp"

namespace sv {

// Hides or shows the whole view of an embedded part, its host's container
// included, so that a part with nothing to show takes no room (and no
// spacing) in the column around it.
void showOwnView(ui::State& state, bool shown);

class GoogleLoginButton : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;

  // After the session has been stored.
  std::function<Task<void>(GoogleAuthResult)> onSignedIn;
  std::function<Task<void>(std::string email)> onEmailRegistration;
  // Its presence selects link mode.
  std::function<Task<void>()> onLinked;
  // True when a flow starts, false when it ends.
  std::function<void(bool)> onBusyChanged;
  std::function<void(bool)> onAvailabilityChanged;
  // Asked before a flow starts; false keeps the button idle.
  std::function<bool()> canStart;
  bool disabled = false;
  PopupAuthProvider provider = PopupAuthProvider::google;
};

class GoogleLoginButtonState : public ui::StateOf<GoogleLoginButton> {
 public:
  static constexpr std::int64_t kCodeWaitTickMs = 500;
  static constexpr int kConnectionFailuresAllowed = 3;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  bool available() const { return _available; }
  bool busy() const { return _busy; }
  bool codeFieldShown() const { return _codeFieldShown; }
  const std::optional<std::string>& pendingCompletionCode() const { return _pendingCompletionCode; }
  const std::optional<std::string>& shownErrorCode() const { return _shownErrorCode; }
  int flowNumber() const { return _flowNumber; }

  // The translation key of the message for a failure code.
  static std::string _messageForError(const std::string& code);
  // 22 to 128 letters, digits, "_" or "-".
  static bool isCompletionCode(const std::string& text);

 private:
  bool _signInMode() const;
  bool _active(int flow) const;
  Task<void> _loadAvailability();
  Task<void> _begin();
  Task<void> _flow(int flow);
  void _submitCode();
  void _cancel();
  void _stopWaiting();
  Task<void> _pause(std::int64_t ms);
  void _endFlow(int flow);
  Task<void> _saveSession(GoogleAuthResult result, int flow);
  Task<bool> _confirmLegacyEmailRegistration(std::string email);
  Task<std::optional<std::string>> _confirmLegacyLink(std::string email, bool previousPasswordWrong);

  std::unique_ptr<GoogleAuthClient> _client;
  Gtk::Entry _codeController;
  Timer _pauseTimer;
  std::shared_ptr<Completion<Unit>> _pauseSignal;
  bool _available = false;
  bool _busy = false;
  bool _codeFieldShown = false;
  std::optional<std::string> _pendingCompletionCode;
  std::optional<std::string> _shownErrorCode;
  int _flowNumber = 0;
  // The flow's age, from the press on; requests and dialogs count too.
  Stopwatch _age;
};

}  // namespace sv
