/*
 * Checks typed tax numbers and turns the account form into an update request. Both checks return a
 * message key, or none when the text passes, and change nothing in the text. The request is built
 * by comparing each typed text with its loaded value, which sorts the field into set, cleared or
 * absent.
 */
#include "models/account_form_rules.hpp"

#include <glib.h>

#include <regex>

#include "utils/text.hpp"

namespace sv {
namespace {

bool blank(const std::string& text) { return trimWhitespace(text).empty(); }

}  // namespace

std::optional<std::string> validateTaxNumber(const std::string& text) {
  if (blank(text)) return std::nullopt;
  // Nothing is stripped first, so "123-456-32-18" or a trailing space fails here, while
  // accountTaxNumberError() accepts both.
  static const std::regex pattern("^[0-9]{10}$");
  if (!std::regex_match(text, pattern)) return std::string("UserData.invalidNip");
  return std::nullopt;
}

std::optional<std::string> accountTaxNumberError(const std::string& text) {
  if (blank(text)) return std::nullopt;
  std::string digits;
  // Separators are dropped from a copy for counting only: "123-456-32-18" counts as ten digits and
  // passes, and userDataUpdateFor() still sends the hyphens.
  for (char c : text)
    if (c != '-' && !g_ascii_isspace(c)) digits += c;
  static const std::regex pattern("^[0-9]{8,12}$");
  if (!std::regex_match(digits, pattern)) return std::string("UserPage.invalidTaxNumber");
  return std::nullopt;
}

UpdateUserRequest userDataUpdateFor(const UserDataTexts& typed, const std::optional<UserData>& loaded) {
  // White space alone counts as blank: " " over a loaded "Jan" clears the field, over nothing
  // loaded it stays absent. Other text goes out untrimmed, even when unchanged.
  auto field = [](const std::string& text, const std::optional<std::string>& was) -> UpdateField<std::string> {
    if (!blank(text)) return text;
    if (was && !blank(*was)) return UpdateField<std::string>::cleared();
    return {};
  };
  const std::optional<Address> noAddress;
  const std::optional<Address>& address = loaded ? loaded->address() : noAddress;
  auto part = [&address](std::optional<std::string> Address::*member) -> std::optional<std::string> {
    return address ? (*address).*member : std::nullopt;
  };

  UpdateUserRequest request;
  request.taxNumber = field(typed.taxNumber, loaded ? loaded->taxNumber() : std::nullopt);
  request.name = field(typed.name, loaded ? loaded->name() : std::nullopt);
  request.lastName = field(typed.lastName, loaded ? loaded->lastName() : std::nullopt);
  request.companyName = field(typed.companyName, loaded ? loaded->companyName() : std::nullopt);
  request.phoneNumber = field(typed.phoneNumber, loaded ? loaded->phoneNumber() : std::nullopt);

  const auto street = field(typed.street, part(&Address::street));
  const auto town = field(typed.town, part(&Address::town));
  const auto postalCode = field(typed.postalCode, part(&Address::postalCode));
  // One changed or filled part sends the whole address, in which cleared and absent parts both
  // become none. Emptying the street while the town still reads "Gdynia" sends no street and that
  // town.
  if (!street.isAbsent() || !town.isAbsent() || !postalCode.isAbsent()) {
    auto value = [](const UpdateField<std::string>& f) {
      return f.isSet() ? std::optional<std::string>(f.value()) : std::nullopt;
    };
    request.address = Address{value(street), value(town), value(postalCode)};
  }
  return request;
}

}  // namespace sv
