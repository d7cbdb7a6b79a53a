// The account holder's personal, company and address data: reading it,
// sending partial updates and deleting the whole account. Requests go
// through the plain client with the stored credentials, renewed ahead of
// their expiry (session_credentials.hpp), and no retry: a 401 is an
// ordinary failure here.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "platform/async.hpp"

namespace sv {

struct Address {
  std::optional<std::string> street;  // street and house number
  std::optional<std::string> town;
  std::optional<std::string> postalCode;

  // Each key text, null or absent; another type raises FormatException.
  static Address fromJson(const nlohmann::json& json);
  // Always all three keys; a missing part as null.
  nlohmann::ordered_json toJson() const;

  bool operator==(const Address&) const = default;
};

class UserData {
 public:
  // `json`: the "userdata" object. A key of another type than text (or an
  // "address" that is not an object) raises FormatException.
  static UserData fromJson(const nlohmann::json& json);

  const std::optional<std::string>& taxNumber() const { return _taxNumber; }
  const std::optional<std::string>& name() const { return _name; }
  const std::optional<std::string>& lastName() const { return _lastName; }
  const std::optional<std::string>& companyName() const { return _companyName; }
  const std::optional<std::string>& phoneNumber() const { return _phoneNumber; }
  const std::optional<Address>& address() const { return _address; }

 private:
  UserData() = default;
  std::optional<std::string> _taxNumber, _name, _lastName, _companyName, _phoneNumber;
  std::optional<Address> _address;
};

// One field of an update: left out, cleared (sent as null) or set.
template <class T>
class UpdateField {
 public:
  UpdateField() = default;
  UpdateField(T value) : _state(State::set), _value(std::move(value)) {}
  UpdateField(std::optional<T> value) {
    if (value) *this = UpdateField(std::move(*value));
  }
  static UpdateField cleared() {
    UpdateField f;
    f._state = State::cleared;
    return f;
  }
  bool isSet() const { return _state == State::set; }
  bool isCleared() const { return _state == State::cleared; }
  bool isAbsent() const { return _state == State::absent; }
  const T& value() const { return *_value; }

 private:
  enum class State { absent, cleared, set };
  State _state = State::absent;
  std::optional<T> _value;
};

struct UpdateUserRequest {
  UpdateField<std::string> taxNumber;
  UpdateField<std::string> name;
  UpdateField<std::string> lastName;
  UpdateField<std::string> companyName;
  UpdateField<std::string> phoneNumber;
  UpdateField<Address> address;

  // Only the fields that are part of the update, in the backend's key
  // order; a cleared field as null.
  nlohmann::ordered_json toJson() const;
};

class UserService {
 public:
  // Each request ends after this long at the latest, as a failure.
  static constexpr std::int64_t kRequestTimeoutMs = 30'000;

  // The backend base address followed by "/user" and "/user-delete".
  static std::string baseUrl();
  static std::string deleteUrl();

  // None of the three raises: every failure is logged and gives nothing
  // or false.
  Task<std::optional<UserData>> getUserData();
  Task<bool> updateUserData(UpdateUserRequest request);
  Task<bool> deleteUser();
};

}  // namespace sv
