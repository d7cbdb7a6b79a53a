// The application's persistent values: text by key in the desktop's secure
// store. Every operation is asynchronous and none raises; failures are
// logged and give a neutral result.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/async.hpp"

namespace sv {

class Storage {
 public:
  Storage() = delete;

  // A missing value is read once more after 500 ms: the store may still be
  // settling a write made just before.
  static Task<std::optional<std::string>> getFromStorage(std::string key);
  // getFromStorage of several keys in one call to the store, values in the
  // keys' order: the credentials of a request cost one round trip to the
  // keyring, not one a key. The missing ones are read again together, after
  // one wait.
  static Task<std::vector<std::optional<std::string>>> getManyFromStorage(std::vector<std::string> keys);
  // An absent value leaves no value under the key.
  static Task<void> saveInStorage(std::string key, std::optional<std::string> value);
  static Task<void> deleteFromStorage(std::string key);
  // As saveInStorage, but no write when this process last wrote or read the
  // same value under the key.
  static Task<void> updateInStorage(std::string key, std::string value);

  static Task<void> saveMap(std::string key, nlohmann::json map);
  // None when nothing is stored or the value is not a JSON object.
  static Task<std::optional<nlohmann::json>> getMap(std::string key);

  static Task<void> saveIntInStorage(std::string key, long long value);
  static Task<std::optional<long long>> getIntFromStorage(std::string key);

  // Removes every entry of this application except one named "language".
  static Task<void> clearStorage();

  // Stores a token set ("session", "access_token", "refresh_token",
  // "access_expiration_time") and checks that "Session" reads back.
  static Task<void> setTokens(nlohmann::json tokenSet);
};

}  // namespace sv
