// Registration of a new account with e-mail and password, then its
// activation with the six-digit code the backend sends by e-mail. A
// verified registration signs in at once and goes on to the user-data entry
// page; when that sign-in fails, the login page takes over with the e-mail.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "widgets/auth_form_parts.hpp"

namespace sv {

class CreateAccountPage : public ui::Page {
 public:
  // `email`: the initial content of the e-mail field.
  explicit CreateAccountPage(std::string email) : email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;
  std::string email;
};

class CreateAccountPageState : public ui::StateOf<CreateAccountPage> {
 public:
  static constexpr int kCodeLength = 6;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  bool isCreated() const { return _isCreated; }
  bool isBusy() const { return _isLoading; }
  bool termsAccepted() const { return _acceptedTerms; }
  const ValidityCountdown& countdown() const { return _countdown; }

  // The keys a registration and its verification run under
  // (ui::runUserAction): one of each at a time, whichever page started it.
  static constexpr const char* kRegisterKey = "account register";
  static constexpr const char* kVerifyKey = "account verify";

  bool _areFieldsFilled() const;
  bool _isFormValid() const;
  bool _isPasswordCompromised() const;
  std::string _formattedTime() const { return _countdown.formatted(); }

 private:
  // The buttons' and the code field's starts.
  void _createAccount();
  void _verifyCode();
  // The requests as the user's actions: they run to their end when the page
  // goes (the language choice or the back arrow), touch the page only while
  // it is mounted, and tell how they ended on the page shown once it has
  // gone.
  static Task<void> _register(CreateAccountPageState* self, AliveToken alive, ui::PageContext context,
                              std::string email, std::string password);
  static Task<void> _verify(CreateAccountPageState* self, AliveToken alive, ui::PageContext context, std::string email,
                            std::string code, std::string password);
  static bool _stillHere(const CreateAccountPageState* self, const AliveToken& alive);
  void _handleManualLoginRedirect();
  void _startTimer();
  void _validatePasswords();
  void _onCodeChanged();
  void _onCodeInsert(const Glib::ustring& text, int* position);
  void _onBack();
  void _onSizeAllocate(Gtk::Allocation& allocation);
  std::string _email() const;

  Gtk::Widget* _buildForm(int fieldWidth);
  // The strength of the password and what is wrong with it, spaced by
  // `gap`; nullptr while there is nothing to say.
  Gtk::Widget* _buildChecks(int fieldWidth, int gap);
  Gtk::Widget* _buildCreateButton(int fieldWidth);
  // What follows the code field: confirm, send again, back to the sign-in.
  Gtk::Widget* _buildCodeActions(int fieldWidth, int gap);
  // Sets the busy flag (with `alongside`, what changes with it) and shows
  // it on the buttons alone.
  void _setLoading(bool loading, const std::function<void()>& alongside = {});
  Gtk::Widget* _buildTerms(int fieldWidth);
  Gtk::Widget* _buildCreated(int fieldWidth);

  Gtk::Entry _emailController;
  Gtk::Entry _passwordController;
  Gtk::Entry _confirmPasswordController;
  Gtk::Entry _codeController;
  Gtk::CheckButton _termsCheck;
  ui::PageHost _languages;

  bool _isCreated = false;
  bool _isLoading = false;
  bool _isPasswordLongEnough = false;
  std::optional<std::string> _validationMessage;
  bool _acceptedTerms = false;
  std::optional<std::string> _compromisedPassword;
  ValidityCountdown _countdown;
  // The code text last seen, so that only a change of the text (not a
  // cursor move) can start a verification.
  std::string _lastCode;
  bool _filteringCode = false;
  int _width = 0;
  int _height = 0;
};

}  // namespace sv
