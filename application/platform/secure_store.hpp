// Client of the secure-storage plug-in: text values by key in the desktop's
// Secret Service, scoped to this application. Every call fails with
// SecureStoreException (never hangs) when no Secret Service answers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/async.hpp"

namespace sv {

class SecureStoreException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecureStore {
 public:
  static Task<std::optional<std::string>> read(std::string key);
  // Several keys in one call to the store, their values in the keys' order.
  static Task<std::vector<std::optional<std::string>>> readMany(std::vector<std::string> keys);
  // An absent value removes the key.
  static Task<void> write(std::string key, std::optional<std::string> value);
  static Task<void> remove(std::string key);
  // Writes unless `value` is what this process last wrote under the key or
  // read from it: a value stored on every reply of a frequent read costs a
  // Secret Service round trip each time otherwise.
  static Task<void> update(std::string key, std::string value);
  // Every item of this application, in the order the store lists them.
  static Task<std::vector<std::pair<std::string, std::string>>> readAll();

  // A Secret Service that never answers (a locked keyring waiting on a
  // prompt, a bus that does not reply) must not stall the application: a
  // call fails after this long.
  static constexpr std::int64_t kLimitMs = 5000;
};

}  // namespace sv
