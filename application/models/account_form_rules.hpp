// The account's forms without any screen: the tax number checks of the
// new-account data entry and of the account page, what the account page's
// save sends for the typed texts against the loaded data, and where the
// terms a new account accepts are.
#pragma once

#include <optional>
#include <string>

#include "services/user_service.hpp"

namespace sv {

// The terms of service on the product's web site.
inline constexpr const char* kTermsPath = "/regulamin/";

// The tax number check of the new-account data entry: blank passes;
// otherwise exactly ten digits. The error's key, or none.
std::optional<std::string> validateTaxNumber(const std::string& text);

// The tax number check of the account's data form: blank passes; otherwise,
// without white space and hyphens, 8 to 12 digits. The error's key, or none.
std::optional<std::string> accountTaxNumberError(const std::string& text);

// The form's eight texts as typed.
struct UserDataTexts {
  std::string taxNumber, name, lastName, phoneNumber, street, town, postalCode, companyName;
};

// What a save sends: each text as typed unless it is blank; a blank field
// whose loaded value was not blank is cleared (sent as null), so that
// emptying a field is saved too. The address goes only when one of its
// parts is typed or cleared.
UpdateUserRequest userDataUpdateFor(const UserDataTexts& typed, const std::optional<UserData>& loaded);

}  // namespace sv
