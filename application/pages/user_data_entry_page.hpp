// Asks a new customer for the personal, address and company data, sends it
// to the backend and leads on to the payment setup.
#pragma once

#include <gtkmm.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/user_service.hpp"

namespace sv {

class UserDataEntryPage : public ui::Page {
 public:
  // `email`: the account's e-mail as the opening page knows it.
  explicit UserDataEntryPage(std::string email) : email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;
  std::string email;
};

// Field checks; each gives the error's translation key, or none. The tax
// number's is validateTaxNumber (models/account_form_rules.hpp).
std::optional<std::string> validateRequired(const std::string& text);
std::optional<std::string> validatePostalCode(const std::string& text);

class UserDataEntryPageState : public ui::StateOf<UserDataEntryPage> {
 public:
  void initState() override;
  Gtk::Widget* build() override;

  // The key a submission runs under (ui::runUserAction).
  static constexpr const char* kSubmitKey = "user data submit";

  bool isSubmitting() const { return _isSubmitting; }
  // The update the fields give as they stand.
  UpdateUserRequest requestFromFields() const;

 private:
  enum Field { name, lastName, address, city, postalCode, companyName, nip, fieldCount };

  void _submitUserData();
  // The update as the user's action: it runs to its end when the page goes
  // (the back arrow, the language choice), touches the page only while it
  // is mounted, and tells how it ended on the page shown once it has gone.
  static Task<void> _sendUserData(UserDataEntryPageState* self, AliveToken alive, ui::PageContext context,
                                  UserService service, UpdateUserRequest request, std::string email);
  bool _validate();
  void _onBack();
  Gtk::Entry& _entry(Field f) { return *_controllers[f]; }

  Gtk::Entry _nameController, _lastNameController, _addressController, _cityController, _postalCodeController,
      _companyNameController, _nipController;
  std::array<Gtk::Entry*, fieldCount> _controllers{};
  std::array<std::optional<std::string>, fieldCount> _errors{};
  bool _isSubmitting = false;
  UserService _userService;
  ui::PageHost _languages;
  int _width = 0;
  int _height = 0;
};

}  // namespace sv
