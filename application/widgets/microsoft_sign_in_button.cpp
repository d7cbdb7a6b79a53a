/*
 * Supplies empty boxes for the Microsoft and passkey controls. Only the Microsoft state holds a
 * service, opened in initState() and closed in dispose(); both passkey pages share one state class
 * that holds nothing.
 */
#include "widgets/microsoft_sign_in_button.hpp"

#include "widgets/google_login_button.hpp"

namespace sv {
namespace {

// Nothing to show, and no room taken.
class EmptyControlState : public ui::State {
 public:
  Gtk::Widget* build() override {
    showOwnView(*this, false);
    return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  }
};

}  // namespace

std::unique_ptr<ui::State> MicrosoftSignInButton::createState() {
  return std::make_unique<MicrosoftSignInButtonState>();
}

void MicrosoftSignInButtonState::initState() { _service = MicrosoftAuthService::forConfiguredBackend(); }

Gtk::Widget* MicrosoftSignInButtonState::build() {
  showOwnView(*this, false);
  return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
}

void MicrosoftSignInButtonState::dispose() {
  // The pointer is still empty if initState() raised before its assignment, so there may be
  // nothing to close.
  if (_service) _service->close();
}

std::unique_ptr<ui::State> PasskeySignInButton::createState() { return std::make_unique<EmptyControlState>(); }
std::unique_ptr<ui::State> PasskeySettingsButton::createState() { return std::make_unique<EmptyControlState>(); }

}  // namespace sv
