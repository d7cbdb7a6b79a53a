/*
 * Sends store operations to the plug-in as a method name with JSON arguments and checks the shape
 * of what comes back. Requests go through call(), which turns a timeout or a platform error into
 * SecureStoreException. A process-wide record of last seen values lets update() skip a write that
 * would change nothing; read, write and remove feed it, readMany and readAll do not.
 */
#include "platform/secure_store.hpp"

#include <unordered_map>
#include <unordered_set>

#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "sonvera/secure_storage_plugin.h"

namespace sv {
namespace {

// Only `args` is moved into the request; `method` stays whole for the texts of the handlers.
Task<nlohmann::json> call(std::string method, nlohmann::json args) {
  try {
    auto request = invokeMethod(SV_SECURE_STORAGE_CHANNEL, method, std::move(args));
    nlohmann::json result = co_await withTimeout(std::move(request), SecureStore::kLimitMs);
    co_return result;
  } catch (const TimeoutException&) {
    throw SecureStoreException("Secure storage did not answer \"" + method + "\" within 5 s");
  } catch (const PlatformException& e) {
    throw SecureStoreException("Secure storage \"" + method + "\" failed: " + e.message());
  }
}

// What this process last saw under the keys that update() writes: the
// value written or read, none for a key known to be absent. A key with a
// call under way or a failed one is not here: its value is unknown. Only
// those keys are remembered, so no other secret is kept here.
struct Known {
  std::unordered_set<std::string> keys;
  std::unordered_map<std::string, std::optional<std::string>> values;
  // Ignores a key update() was never given, so ordinary reads and writes leave no copy behind.
  void saw(const std::string& key, std::optional<std::string> value) {
    if (keys.count(key)) values[key] = std::move(value);
  }
};
Known& known() {
  static auto* state = new Known();  // never released
  return *state;
}

}  // namespace

Task<std::optional<std::string>> SecureStore::read(std::string key) {
  nlohmann::json args = {{"key", key}};
  nlohmann::json result = co_await call("read", std::move(args));
  if (result.is_null()) {
    known().saw(key, std::nullopt);
    co_return std::nullopt;
  }
  if (!result.is_string()) throw SecureStoreException("Secure storage \"read\" gave a value that is not text");
  std::string value = result.get<std::string>();
  known().saw(key, value);
  co_return value;
}

Task<std::vector<std::optional<std::string>>> SecureStore::readMany(std::vector<std::string> keys) {
  // Slots start absent and are filled by position: keys {a, b} with the reply {"b": "x"} give
  // {none, "x"}.
  std::vector<std::optional<std::string>> values(keys.size());
  if (keys.empty()) co_return values;
  nlohmann::json args = {{"keys", keys}};
  nlohmann::json result = co_await call("readMany", std::move(args));
  if (!result.is_object()) throw SecureStoreException("Secure storage \"readMany\" gave no map");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = result.find(keys[i]);
    if (it == result.end() || it->is_null()) continue;
    if (!it->is_string()) throw SecureStoreException("Secure storage \"readMany\" gave a value that is not text");
    values[i] = it->get<std::string>();
  }
  co_return values;
}

Task<void> SecureStore::write(std::string key, std::optional<std::string> value) {
  if (!value) {
    co_await remove(std::move(key));
    co_return;
  }
  // Forgotten before the call suspends: if it fails, or another update() runs meanwhile, no stale
  // value can make a needed write look redundant.
  known().values.erase(key);
  // The arguments take a copy of the text, which leaves `value` intact to be recorded once the
  // call succeeds.
  nlohmann::json args = {{"key", key}, {"value", *value}};
  co_await call("write", std::move(args));
  known().saw(key, std::move(value));
}

Task<void> SecureStore::remove(std::string key) {
  known().values.erase(key);
  nlohmann::json args = {{"key", key}};
  co_await call("delete", std::move(args));
  known().saw(key, std::nullopt);
}

Task<void> SecureStore::update(std::string key, std::string value) {
  // Registered before writing, or saw() would drop the result. The first update("k", "a") finds
  // nothing recorded and writes; a second one then returns without a call. A key recorded as
  // absent equals no text, so it is written.
  known().keys.insert(key);
  if (auto it = known().values.find(key); it != known().values.end() && it->second == value) co_return;
  co_await write(std::move(key), std::move(value));
}

Task<std::vector<std::pair<std::string, std::string>>> SecureStore::readAll() {
  nlohmann::json args = nlohmann::json::object();
  nlohmann::json result = co_await call("readAll", std::move(args));
  if (!result.is_array()) throw SecureStoreException("Secure storage \"readAll\" gave no list");
  std::vector<std::pair<std::string, std::string>> items;
  // One malformed entry fails the whole call; no partial list is returned.
  for (const auto& entry : result) {
    if (!entry.is_object() || !entry.contains("key") || !entry.contains("value") || !entry["key"].is_string() ||
        !entry["value"].is_string()) {
      throw SecureStoreException("Secure storage \"readAll\" gave a malformed entry");
    }
    items.emplace_back(entry["key"].get<std::string>(), entry["value"].get<std::string>());
  }
  co_return items;
}

}  // namespace sv
