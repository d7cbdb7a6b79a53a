// The account data records: strict reading of the backend's "userdata" and
// the update body in the backend's key order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "platform/errors.hpp"
#include "services/user_service.hpp"

namespace sv {
namespace {

using nlohmann::json;
using Text = std::optional<std::string>;

// Absent keys and null values both read as an empty optional, and an unknown key is ignored, as
// the "unknown": 5 in the last case shows.
TEST(UserDataRecords, ReadsWhatTheBackendSends) {
  struct Case {
    const char* name;
    json userdata;
    Text firstName, taxNumber;
    // A null address gives no Address at all, while an address object gives one even when parts of
    // it are null or missing: {"street": null, "town": "Gdańsk"} becomes an Address with only the
    // town set.
    std::optional<Address> address;
  };
  const Case cases[] = {
      {"name only", {{"name", "Jan"}}, "Jan", std::nullopt, std::nullopt},
      {"address with only a street",
       {{"address", {{"street", "Długa 1"}}}},
       std::nullopt,
       std::nullopt,
       Address{"Długa 1", std::nullopt, std::nullopt}},
      {"address null", {{"name", "Jan"}, {"address", nullptr}}, "Jan", std::nullopt, std::nullopt},
      {"nulls everywhere",
       {{"tax_number", nullptr}, {"name", nullptr}, {"address", {{"street", nullptr}, {"town", "Gdańsk"}}}},
       std::nullopt,
       std::nullopt,
       Address{std::nullopt, "Gdańsk", std::nullopt}},
      {"all six", json::parse(R"({"tax_number":"1234567890","name":"Jan","last_name":"Kowalski","company_name":"K",
                       "phone_number":"+48 1","address":{"street":"S","town":"T","postal_code":"80-001"},
                       "unknown": 5})"),
       "Jan", "1234567890", Address{"S", "T", "80-001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserData d = UserData::fromJson(c.userdata);
    EXPECT_EQ(d.name(), c.firstName);
    EXPECT_EQ(d.taxNumber(), c.taxNumber);
    EXPECT_EQ(d.address(), c.address);
  }
  // Picks the "all six" case by its position, so a case added before it shifts the index. The
  // remaining three fields are checked here because the table has no columns for them.
  UserData full = UserData::fromJson(cases[4].userdata);
  EXPECT_EQ(full.lastName(), "Kowalski");
  EXPECT_EQ(full.companyName(), "K");
  EXPECT_EQ(full.phoneNumber(), "+48 1");
}

TEST(UserDataRecords, RefusesValuesOfAnotherType) {
  // Numbers are not converted to text, the check reaches inside the address, and the last case has
  // a root that is not an object.
  const json cases[] = {
      {{"tax_number", 123}},
      {{"name", true}},
      {{"phone_number", json::array()}},
      {{"address", "x"}},
      {{"address", {{"postal_code", 80001}}}},
      json::array(),
  };
  for (const auto& c : cases) EXPECT_THROW(UserData::fromJson(c), FormatException) << c.dump();
}

TEST(UserDataRecords, UpdateBodyHoldsOnlyItsFieldsInTheBackendsOrder) {
  UpdateUserRequest empty;

  UpdateUserRequest names;
  // Set in the opposite order to the expected keys, and the trailing space in "Jan " must survive
  // into the body.
  names.lastName = std::string("Kowalski");
  names.name = std::string("Jan ");

  // An empty part inside a set address is written as null, whereas an unset top-level field is
  // left out.
  UpdateUserRequest nullTown;
  nullTown.address = Address{"Długa 1", std::nullopt, "80-001"};

  UpdateUserRequest all;
  all.address = Address{"S", "T", "P"};
  all.phoneNumber = std::string("+48");
  all.companyName = std::string("C");
  all.lastName = std::string("L");
  all.name = std::string("N");
  all.taxNumber = std::string("1234567890");

  UpdateUserRequest cleared;
  // cleared() sends an explicit null, which differs from a field never set.
  cleared.companyName = UpdateField<std::string>::cleared();
  cleared.name = std::optional<std::string>();  // an empty optional leaves the field out
  cleared.address = UpdateField<Address>::cleared();

  const std::pair<const UpdateUserRequest*, const char*> cases[] = {
      {&empty, R"({})"},
      {&names, R"({"name":"Jan ","last_name":"Kowalski"})"},
      {&nullTown, R"({"address":{"street":"Długa 1","town":null,"postal_code":"80-001"}})"},
      {&all, R"({"tax_number":"1234567890","name":"N","last_name":"L","company_name":"C","phone_number":"+48",)"
             R"("address":{"street":"S","town":"T","postal_code":"P"}})"},
      {&cleared, R"({"company_name":null,"address":null})"},
  };
  // Compares the dumped text because comparing JSON objects would not reliably catch a wrong key
  // order; sorted keys, for instance, would put address first.
  for (const auto& [request, expected] : cases) EXPECT_EQ(request->toJson().dump(), expected);
}

}  // namespace
}  // namespace sv
