/*
 * Keeps texts, whole numbers, JSON maps and the token set in the secure store. Store failures are
 * caught and logged here, so a caller cannot tell a failed read from a missing key, nor a failed
 * write from a good one. Reads that find nothing are tried once more after kSecondReadDelayMs.
 * Because saveInStorage reports nothing back, setTokens reads the session again after writing to
 * check that it arrived.
 */
#include "services/storage.hpp"

#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/secure_store.hpp"
#include "services/reply_json.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

constexpr std::int64_t kSecondReadDelayMs = 500;
constexpr int kSessionCheckAttempts = 5;

// A token-set member that must be a text or missing.
std::optional<std::string> textMember(const nlohmann::json& tokenSet, const char* name) {
  // find() on a value that is no object gives end(), so without this check a list or a text would
  // pass as a token set with no members.
  if (!tokenSet.is_object()) throw FormatException("Token set is not a JSON object");
  auto it = tokenSet.find(name);
  if (it == tokenSet.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw FormatException(std::string("\"") + name + "\" must be a text, got " + it->type_name());
  return it->get<std::string>();
}

// A number is stored as its digits, 1700000000 as "1700000000"; a text is taken as it stands,
// since dump() would put quotes around it.
std::string expiryText(const nlohmann::json& tokenSet) {
  auto it = tokenSet.find("access_expiration_time");
  if (it == tokenSet.end() || it->is_null()) return "null";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

Task<std::optional<std::string>> Storage::getFromStorage(std::string key) {
  try {
    auto value = co_await SecureStore::read(key);
    if (!value) {
      co_await delay(kSecondReadDelayMs);
      value = co_await SecureStore::read(key);
    }
    co_return value;
  } catch (const std::exception& e) {
    devLog("🚨 Error retrieving " + key + ": " + e.what());
  }
  co_return std::nullopt;
}

// The result has one place per key, in the order of keys, so callers may index it directly; a key
// not found or not read stays none.
Task<std::vector<std::optional<std::string>>> Storage::getManyFromStorage(std::vector<std::string> keys) {
  std::vector<std::optional<std::string>> values(keys.size());
  // The keys still to read, by their place in `keys`.
  std::vector<std::size_t> pending(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) pending[i] = i;
  try {
    // The second pass asks only for what the first did not find, with one wait for all: if keys[1]
    // of three is missing, pending becomes {1} and got[0] of the second read goes to values[1].
    for (int pass = 0; pass < 2 && !pending.empty(); ++pass) {
      if (pass > 0) co_await delay(kSecondReadDelayMs);
      std::vector<std::string> wanted;
      for (std::size_t i : pending) wanted.push_back(keys[i]);
      auto read = SecureStore::readMany(std::move(wanted));
      auto got = co_await read;
      std::vector<std::size_t> missing;
      for (std::size_t j = 0; j < pending.size(); ++j) {
        values[pending[j]] = std::move(got[j]);
        if (!values[pending[j]]) missing.push_back(pending[j]);
      }
      pending = std::move(missing);
    }
  } catch (const std::exception& e) {
    // pending changes only at the end of a pass, so values found in the first are still returned
    // when the second read fails.
    for (std::size_t i : pending) devLog("🚨 Error retrieving " + keys[i] + ": " + e.what());
  }
  co_return values;
}

Task<void> Storage::saveInStorage(std::string key, std::optional<std::string> value) {
  try {
    co_await SecureStore::write(key, std::move(value));
  } catch (const std::exception& e) {
    devLog("🚨 Error saving " + key + ": " + e.what());
  }
}

Task<void> Storage::updateInStorage(std::string key, std::string value) {
  try {
    co_await SecureStore::update(key, std::move(value));
  } catch (const std::exception& e) {
    devLog("🚨 Error saving " + key + ": " + e.what());
  }
}

Task<void> Storage::deleteFromStorage(std::string key) {
  try {
    co_await SecureStore::remove(key);
  } catch (const std::exception& e) {
    devLog("🚨 Error deleting " + key + ": " + e.what());
  }
}

Task<void> Storage::saveMap(std::string key, nlohmann::json map) {
  std::string text;
  try {
    // dump() raises for text that is not valid UTF-8; nothing is written then, and the value
    // stored before stays.
    text = map.dump();
  } catch (const std::exception& e) {
    devLog("Error saving map " + key + ": " + e.what());
    co_return;
  }
  co_await saveInStorage(key, std::move(text));
}

Task<std::optional<nlohmann::json>> Storage::getMap(std::string key) {
  auto text = co_await getFromStorage(key);
  if (!text) co_return std::nullopt;
  try {
    auto value = parseJson(*text);
    if (!value.is_object())
      throw FormatException(std::string("stored value is a JSON ") + value.type_name() + ", not an object");
    co_return value;
  } catch (const std::exception& e) {
    // readErrorText keeps the stored text out of the log; the library's own message would quote
    // part of it.
    devLog("Error retrieving map " + key + ": " + readErrorText(e));
  }
  co_return std::nullopt;
}

Task<void> Storage::saveIntInStorage(std::string key, long long value) {
  try {
    co_await SecureStore::write(key, std::to_string(value));
  } catch (const std::exception& e) {
    devLog("🚨 Error saving int " + key + ": " + e.what());
  }
}

// Reads the store directly instead of through getFromStorage, because text that is no whole number
// also gets the second read. A stored "0" counts as found: the test is on the optional, not the
// number.
Task<std::optional<long long>> Storage::getIntFromStorage(std::string key) {
  try {
    auto text = co_await SecureStore::read(key);
    std::optional<long long> number = text ? parseWholeNumber(*text) : std::nullopt;
    if (!number) {
      co_await delay(kSecondReadDelayMs);
      text = co_await SecureStore::read(key);
      number = text ? parseWholeNumber(*text) : std::nullopt;
    }
    co_return number;
  } catch (const std::exception& e) {
    devLog("🚨 Error retrieving int " + key + ": " + e.what());
  }
  co_return std::nullopt;
}

Task<void> Storage::clearStorage() {
  try {
    auto entries = co_await SecureStore::readAll();
    for (const auto& entry : entries) {
      if (entry.first == "language") continue;
      co_await SecureStore::remove(entry.first);
    }
  } catch (const std::exception& e) {
    devLog(std::string("Error clearing storage: ") + e.what());
  }
}

Task<void> Storage::setTokens(nlohmann::json tokenSet) {
  std::optional<std::string> session;
  try {
    // Each member is checked just before its write, so a bad one leaves the
    // keys before it written.
    session = textMember(tokenSet, "session");
    co_await saveInStorage("Session", session);
    auto access = textMember(tokenSet, "access_token");
    co_await saveInStorage("access_token", access);
    auto refresh = textMember(tokenSet, "refresh_token");
    co_await saveInStorage("refresh_token", refresh);
    co_await saveInStorage("access_expiration_time", expiryText(tokenSet));
  } catch (const std::exception& e) {
    devLog(std::string("Error saving tokens: ") + e.what());
    co_return;
  }

  for (int attempt = 1; attempt <= kSessionCheckAttempts; ++attempt) {
    std::optional<std::string> stored;
    bool readFailed = false;
    std::string failure;
    try {
      stored = co_await getFromStorage("Session");
    } catch (const std::exception& e) {
      readFailed = true;
      failure = e.what();
    }
    // Only a session that is present and equal counts: a token set without
    // one must not pass as verified.
    if (!readFailed && stored && session && *stored == *session) co_return;
    if (readFailed)
      devLog("🚨 Error retrieving session, retrying: " + failure);
    else
      devLog("⚠️ Session verification failed, retrying...");
    // Waits 100, 200 and so on up to 500 ms, 1.5 s in all. When the session is absent each attempt
    // also holds getFromStorage's own 500 ms wait, so giving up takes at least 4 s.
    co_await delay(attempt * 100);
  }
  // The count is written out here and has to follow kSessionCheckAttempts. The caller gets no sign
  // of the failure beyond this log line.
  devLog("⚠️ Failed to verify session after 5 attempts");
}

}  // namespace sv
