// The Microsoft and passkey controls. On this desktop none of them signs
// anybody in: each is an empty view of no size.
#pragma once

#include <memory>

#include "platform/ui/page.hpp"
#include "services/microsoft_auth.hpp"

namespace sv {

class MicrosoftSignInButton : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};

class MicrosoftSignInButtonState : public ui::StateOf<MicrosoftSignInButton> {
 public:
  // Raises MicrosoftAuthException "invalid_configuration" for a refused
  // backend address.
  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

 private:
  std::unique_ptr<MicrosoftAuthService> _service;
};

class PasskeySignInButton : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};

class PasskeySettingsButton : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};

}  // namespace sv
