/*
 * Reads, patches and deletes the account record over HTTP and converts it between JSON and the
 * typed structs. Each request follows one path: the stored credentials are read, the request goes
 * out with them in its headers, and the status is checked; only the read then decodes a body into
 * a result. The decoding helpers throw on a value of the wrong type, and the request methods turn
 * that, like a transport error, into a log line and none or false. Cancellation is the exception
 * they let through. No state is kept between calls.
 */
#include "services/user_service.hpp"

#include <exception>
#include <utility>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/session_credentials.hpp"
#include "services/storage.hpp"
#include "utils/ordered_json.hpp"

namespace sv {
namespace {

// Personal data never reaches the log: replies are described by their
// top-level key names only.
std::string bodyKeyNames(const std::string& body) {
  // A body that does not parse is described by its size alone, so 12 bytes of HTML give "(not
  // JSON, 12 bytes)".
  auto parsed = parseJsonOrDiscarded(body);
  if (parsed.is_discarded()) return "(not JSON, " + std::to_string(body.size()) + " bytes)";
  return jsonKeyNames(parsed);
}

// Absent and null both become none, while an empty text stays a set value. The error names the key
// and the type found but not the value: a "town" of 5 gives "town" must be text, not number.
std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw FormatException(std::string("\"") + key + "\" must be text, not " + it->type_name());
  return it->get<std::string>();
}

// None becomes an explicit null so that the key stays in the output. Both branches build the JSON
// type because the conditional needs one common type.
nlohmann::ordered_json textOrNull(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

using Credentials = SessionCredentials;

// None makes each caller stop before its own request. An exception from the read passes through to
// the caller's handler.
Task<std::optional<Credentials>> readCredentials() {
  auto read = readSessionCredentials();
  std::optional<Credentials> credentials = co_await read;
  if (!credentials) devLog("No access token or session found");
  co_return credentials;
}

// The access token goes out bare, without a scheme word. The content type is sent on the GET and
// DELETE too, though they carry no body.
HttpHeaders headersFor(const Credentials& c) {
  return {
      {"Authorization", c.accessToken}, {"Content-Type", "application/json; charset=utf-8"}, {"Session", c.session}};
}

// Failure texts of the JSON library may quote the reply; ours never do.
std::string errorText(const std::exception_ptr& error) {
  // Rethrowing is how the stored exception's type is found, so the pointer must not be null. The
  // JSON handler has to stand before the catch-all.
  try {
    std::rethrow_exception(error);
  } catch (const nlohmann::json::exception&) {
    return "Malformed reply";
  } catch (...) {
    return describeError(error);
  }
}

}  // namespace

Address Address::fromJson(const nlohmann::json& json) {
  // Needed because find() on a non-object finds nothing: an array would otherwise pass as an
  // address with all parts missing.
  if (!json.is_object()) throw FormatException(std::string("\"address\" must be an object, not ") + json.type_name());
  Address a;
  a.street = optionalText(json, "street");
  a.town = optionalText(json, "town");
  a.postalCode = optionalText(json, "postal_code");
  return a;
}

// A caller that changes only the town must carry street and postal code over, or they go out as
// null.
nlohmann::ordered_json Address::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["street"] = textOrNull(street);
  out["town"] = textOrNull(town);
  out["postal_code"] = textOrNull(postalCode);
  return out;
}

// One field of a wrong type costs the whole record: the exception leaves before anything is
// returned, and getUserData() ends in none.
UserData UserData::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw FormatException(std::string("\"userdata\" must be an object, not ") + json.type_name());
  UserData d;
  d._taxNumber = optionalText(json, "tax_number");
  d._name = optionalText(json, "name");
  d._lastName = optionalText(json, "last_name");
  d._companyName = optionalText(json, "company_name");
  d._phoneNumber = optionalText(json, "phone_number");
  auto it = json.find("address");
  // A missing or null address stays none, whereas an empty object gives an Address whose three
  // parts are none.
  if (it != json.end() && !it->is_null()) d._address = Address::fromJson(*it);
  return d;
}

nlohmann::ordered_json UpdateUserRequest::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto put = [&out](const char* key, const UpdateField<std::string>& field) {
    // An absent field writes no key at all. With name set to "A" and the phone number cleared, the
    // result is {"name":"A","phone_number":null}. value() may be read only after isSet(), since it
    // dereferences an optional.
    if (field.isSet()) out[key] = field.value();
    if (field.isCleared()) out[key] = nullptr;
  };
  put("tax_number", taxNumber);
  put("name", name);
  put("last_name", lastName);
  put("company_name", companyName);
  put("phone_number", phoneNumber);
  // The address is written outside put(), which takes text fields only; its value is a nested
  // object.
  if (address.isSet()) out["address"] = address.value().toJson();
  if (address.isCleared()) out["address"] = nullptr;
  return out;
}

// The backend address is taken from the configuration on each call and not kept here.
std::string UserService::baseUrl() { return AppConfig::instance().backendUrl + "/user"; }
std::string UserService::deleteUrl() { return AppConfig::instance().backendUrl + "/user-delete"; }

Task<std::optional<UserData>> UserService::getUserData() {
  std::exception_ptr failure;
  try {
    auto credentials = co_await readCredentials();
    if (!credentials) co_return std::nullopt;
    auto response = co_await HttpClient::get(baseUrl(), headersFor(*credentials), kRequestTimeoutMs);
    // Only 200 will do here, since the data is in the body; the update and the deletion also
    // accept 204.
    if (response.statusCode != 200) {
      devLog("Failed to get user data: " + std::to_string(response.statusCode));
      co_return std::nullopt;
    }
    auto reply = parseJsonOrDiscarded(response.bodyBytes);
    if (reply.is_discarded()) throw FormatException("Reply is not JSON");
    if (!reply.is_object()) throw FormatException(std::string("Reply is not a JSON object but ") + reply.type_name());
    devLog("Full API response: " + jsonKeyNames(reply));
    auto user = reply.find("user");
    // A missing or null level, here or at "userdata" below, is an account without data and ends in
    // none; a level of another type is a malformed reply and throws.
    if (user == reply.end() || user->is_null()) {
      devLog("No userdata found in response");
      co_return std::nullopt;
    }
    if (!user->is_object()) throw FormatException(std::string("\"user\" must be an object, not ") + user->type_name());
    auto userdata = user->find("userdata");
    if (userdata == user->end() || userdata->is_null()) {
      devLog("No userdata found in response");
      co_return std::nullopt;
    }
    devLog("Extracted userdata: " + jsonKeyNames(*userdata));
    co_return UserData::fromJson(*userdata);
  } catch (const CancelledException&) {
    // Must stand before the catch-all, or a cancelled caller would get none as if the request had
    // failed.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  devLog("Error getting user data: " + errorText(failure));
  co_return std::nullopt;
}

Task<bool> UserService::updateUserData(UpdateUserRequest request) {
  std::exception_ptr failure;
  try {
    auto credentials = co_await readCredentials();
    if (!credentials) co_return false;
    // A request with no field set still goes out, with "{}" as its body. dump() throws on text
    // that is not valid UTF-8; that happens before sending and ends in false.
    auto response =
        co_await HttpClient::patch(baseUrl(), headersFor(*credentials), request.toJson().dump(), kRequestTimeoutMs);
    if (response.statusCode == 200 || response.statusCode == 204) co_return true;
    devLog("Failed to update user data: " + std::to_string(response.statusCode));
    devLog("Response body: " + bodyKeyNames(response.bodyBytes));
    co_return false;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  devLog("Error updating user data: " + errorText(failure));
  co_return false;
}

Task<bool> UserService::deleteUser() {
  std::exception_ptr failure;
  try {
    auto credentials = co_await readCredentials();
    if (!credentials) co_return false;
    // The deletion carries no body. The stored credentials are left as they are, whatever the
    // outcome.
    auto response = co_await HttpClient::del(deleteUrl(), headersFor(*credentials), std::nullopt, kRequestTimeoutMs);
    if (response.statusCode == 200 || response.statusCode == 204) {
      devLog("User account deleted successfully");
      co_return true;
    }
    devLog("Failed to delete user account: " + std::to_string(response.statusCode));
    devLog("Response body: " + bodyKeyNames(response.bodyBytes));
    co_return false;
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  devLog("Error deleting user account: " + errorText(failure));
  co_return false;
}

}  // namespace sv
