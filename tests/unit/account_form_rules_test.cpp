// The account form's tax number check and the update a save sends for the
// typed texts against the loaded data.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "models/account_form_rules.hpp"

namespace sv {
namespace {

// Only digits count toward the length, so "123-456-78-90" passes with ten. Seven and thirteen
// digits sit just outside the range, and letters or underscores fail whatever the digit count.
// Blank text passes, which leaves the field optional.
TEST(AccountFormRules, TaxNumberTakesEightToTwelveDigitsWithBlanksAndHyphensBetween) {
  // ok stays an empty optional, meaning no error, while bad holds the message key the check
  // returns.
  const std::optional<std::string> ok, bad = std::string("UserPage.invalidTaxNumber");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ok},
      {"   ", ok},
      {"12345678", ok},
      {"123456789012", ok},
      {"123-456-78-90", ok},
      {"123 456 78 90", ok},
      {" 1234567890 ", ok},
      {"1234567", bad},
      {"1234567890123", bad},
      {"12345a7890", bad},
      {"PL1234567890", bad},
      {"123_456_78_90", bad},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(accountTaxNumberError(text), expected) << '"' << text << '"';
}

// A field blank in both the typed and the loaded data is left out, and one that was loaded but is
// now blank goes as null. An unchanged value is still sent, as "Jan" shows. The address travels
// whole: one typed or loaded part brings all three keys.
TEST(AccountFormRules, SaveSendsTypedTextsAndClearsWhatWasEmptied) {
  struct Case {
    const char* what;
    nlohmann::json loaded;  // the "userdata" object; null for none
    UserDataTexts typed;
    // Compared as dumped text, so key order and spacing count too: tax_number has to come before
    // name.
    const char* body;
  };
  const std::vector<Case> cases = {
      {"nothing typed, nothing loaded", nullptr, {}, "{}"},
      {"town and tax typed into empty data",
       nlohmann::json::object(),
       {.taxNumber = "123-456-78-90", .town = "Gdynia"},
       R"({"tax_number":"123-456-78-90","address":{"street":null,"town":"Gdynia","postal_code":null}})"},
      {"company and tax cleared",
       {{"name", "Jan"}, {"company_name", "ACME"}, {"tax_number", "1234567890"}},
       {.name = "Jan"},
       R"({"tax_number":null,"name":"Jan","company_name":null})"},
      {"only blanks in an empty company", nullptr, {.companyName = "  "}, "{}"},
      {"blanks over a loaded company clear it",
       {{"company_name", "ACME"}},
       {.companyName = "  "},
       R"({"company_name":null})"},
      {"texts go as typed",
       nullptr,
       {.name = " Jan ", .phoneNumber = "+48 600"},
       R"({"name":" Jan ","phone_number":"+48 600"})"},
      {"a cleared street keeps the address with the street null",
       {{"address", {{"street", "Długa 1"}, {"town", "Gdańsk"}, {"postal_code", "80-001"}}}},
       {.town = "Gdańsk", .postalCode = "80-001"},
       R"({"address":{"street":null,"town":"Gdańsk","postal_code":"80-001"}})"},
      {"every address part cleared",
       {{"address", {{"street", "Długa 1"}}}},
       {},
       R"({"address":{"street":null,"town":null,"postal_code":null}})"},
  };
  for (const auto& c : cases) {
    std::optional<UserData> loaded;
    // A null row leaves loaded without a value, whereas an empty object becomes a UserData with
    // nothing filled in.
    if (!c.loaded.is_null()) loaded = UserData::fromJson(c.loaded);
    EXPECT_EQ(userDataUpdateFor(c.typed, loaded).toJson().dump(), c.body) << c.what;
  }
}

}  // namespace
}  // namespace sv
