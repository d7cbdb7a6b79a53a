// Asks the backend to e-mail a link for setting a new password, then shows
// how long the link stays valid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "widgets/auth_form_parts.hpp"

namespace sv {

class ResetPasswordPage : public ui::Page {
 public:
  // `email`: the initial content of the e-mail field.
  explicit ResetPasswordPage(std::string email) : email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;
  std::string email;
};

class ResetPasswordPageState : public ui::StateOf<ResetPasswordPage> {
 public:
  // The progress circle stays at least this long, so a quick answer does
  // not just flicker.
  static constexpr std::int64_t kMinBusyMs = 750;
  // The key a reset request runs under (ui::runUserAction).
  static constexpr const char* kResetKey = "password reset";

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  bool isSent() const { return _isSent; }
  bool isBusy() const { return _isLoading; }
  const ValidityCountdown& countdown() const { return _countdown; }

  bool _areFieldsFilled() const;
  std::string _formattedTime() const { return _countdown.formatted(); }

 private:
  void _resetPassword(std::string email);
  // The request as the user's action: it runs to its end when the page goes
  // (the language choice or the back arrow), touches the page only while it
  // is mounted, and tells how it ended on the page shown once it has gone.
  static Task<void> _requestReset(ResetPasswordPageState* self, AliveToken alive, ui::PageContext context,
                                  std::string email);
  static bool _stillHere(const ResetPasswordPageState* self, const AliveToken& alive);
  void _startTimer();
  void _onEmailEditingComplete();
  void _onBack();
  void _onSizeAllocate(Gtk::Allocation& allocation);

  Gtk::Widget* _buildForm(int fieldWidth);
  // Follows the field on its own (a region), so the field keeps the focus.
  Gtk::Widget* _buildResetButton(int fieldWidth);
  Gtk::Widget* _buildSent(int fieldWidth);

  Gtk::Entry _emailController;
  ui::PageHost _languages;
  bool _focusedOnce = false;
  bool _isSent = false;
  bool _isLoading = false;
  ValidityCountdown _countdown;
  int _width = 0;
  int _height = 0;
};

}  // namespace sv
