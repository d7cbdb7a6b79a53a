// The sign-in screen: e-mail and password, the way to the create-account and
// reset-password pages, and the places of the outside sign-in controls. A
// successful sign-in replaces it with the loading page, or with the
// user-data entry page for a new account.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"

namespace sv {

class LoginPage : public ui::Page {
 public:
  // `openedAfterRegistration`: a successful password login leads to the
  // user-data entry page instead of the loading page. `email`: the initial
  // content of the e-mail field.
  explicit LoginPage(bool openedAfterRegistration = false, std::optional<std::string> email = std::nullopt)
      : openedAfterRegistration(openedAfterRegistration), email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;
  bool openedAfterRegistration;
  std::optional<std::string> email;
};

class LoginPageState : public ui::StateOf<LoginPage> {
 public:
  // Only one way of signing in runs at a time.
  enum class LoginMethod { password, oauthPopup };

  static constexpr int kMaxAttempts = 3;
  static constexpr std::int64_t kRetryPauseMs = 2'000;

  void initState() override;
  Gtk::Widget* build() override;

  // Stores the account's e-mail under "email" and checks up to three times
  // that it reads back. Never raises.
  static Task<void> saveUsername(std::string email);

  // The lock shared by the password login and the outside sign-in: false
  // (nothing changes) while a method is active.
  bool _tryAcquire(LoginMethod method);
  // Frees the lock when `method` holds it and the page is still shown.
  void _release(LoginMethod method);
  // The end of an outside sign-in: stores the e-mail, then opens the
  // user-data entry page for a new account, else the loading page.
  Task<void> _completeExternalLogin(std::string email, bool isNewUser);

  std::optional<LoginMethod> activeLoginMethod() const { return _activeLoginMethod; }
  bool isLoading() const { return _isLoading; }
  const std::string& errorText() const { return _errorText; }
  int attemptCount() const { return _attemptCount; }

 private:
  bool _areFieldsFilled() const;
  Task<void> _login();
  Task<void> _checkConnection();
  void _createAccount();
  // The create-account page on top of this one, for an e-mail the outside
  // sign-in handed over.
  Task<void> _openCreateAccount(std::string email);
  void _resetPassword();
  void _onEmailEditingComplete();
  void _onSizeAllocate(Gtk::Allocation& allocation);

  Gtk::Widget* _buildFields(int fieldWidth);
  Gtk::Widget* _buildLoginButton(int fieldWidth);
  Gtk::Widget* _buildProvidedBy(int pageWidth);
  // The outside sign-in button, sharing the page's lock.
  std::unique_ptr<ui::Page> _buildOAuthButton();
  // Puts an embedded sign-in control into the column under its slot name.
  Gtk::Widget& _slot(ui::PageHost& host);

  Gtk::Entry _emailController;
  Gtk::Entry _passwordController;
  ui::PageHost _languages;
  ui::PageHost _providerButton;
  ui::PageHost _microsoftButton;
  ui::PageHost _passkeyButton;
  // What the provider button was last told.
  bool _providerDisabled = false;
  bool _isLoading = false;
  std::optional<LoginMethod> _activeLoginMethod;
  std::string _errorText;
  int _attemptCount = 0;
  // The size the layout was last built for.
  int _width = 0;
  int _height = 0;
};

}  // namespace sv
