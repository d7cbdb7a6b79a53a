/*
 * Puts the values of a finished sign-in under their keys through injected functions for reading,
 * writing and deleting. The save notes what the keys held, writes the pairs in order and reads
 * them back; if that goes wrong, the rollback gets the noted values and the count of writes begun.
 * Both lists share one order, so an index means the same key in each. The caller's activity check
 * is repeated between steps, because the flow may end while a store call is awaited.
 */
#include "services/google_auth_storage.hpp"

#include <exception>

#include "platform/errors.hpp"
#include "services/google_auth.hpp"
#include "services/storage.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

// A missing key gives an empty text, a string its content without quotes, and other values their
// JSON text: the number 5 becomes "5".
std::string textOf(const nlohmann::json& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

GoogleAuthStorage GoogleAuthStorage::keyStore() {
  return GoogleAuthStorage(
      [](std::string key) { return Storage::getFromStorage(std::move(key)); },
      [](std::string key, std::string value) { return Storage::saveInStorage(std::move(key), std::move(value)); },
      [](std::string key) { return Storage::deleteFromStorage(std::move(key)); });
}

std::vector<std::pair<std::string, std::string>> GoogleAuthStorage::valuesOf(const nlohmann::json& answer) {
  // The expiry was checked to be a whole number; it is stored in decimal
  // whatever form the answer gave it in.
  std::string expiry = textOf(answer, "access_expiration_time");
  if (auto ms = parseWholeNumber(expiry)) expiry = std::to_string(*ms);
  const std::string email = textOf(answer, "email");
  return {
      {"Session", textOf(answer, "session")},
      {"access_token", textOf(answer, "access_token")},
      {"refresh_token", textOf(answer, "refresh_token")},
      {"access_expiration_time", expiry},
      {"username", email},
      {"email", email},
  };
}

Task<void> GoogleAuthStorage::save(nlohmann::json sessionAnswer, std::function<bool()> isActive) {
  const auto pairs = valuesOf(sessionAnswer);
  std::vector<std::optional<std::string>> before;
  before.reserve(pairs.size());
  std::size_t written = 0;
  bool stopped = false;
  try {
    for (const auto& [key, value] : pairs) before.push_back(co_await read_(key));
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
    // Nothing written yet: nothing to take back.
    throw GoogleAuthException("storage_failed");
  }
  if (!isActive()) throw GoogleAuthException("cancelled");

  try {
    for (const auto& [key, value] : pairs) {
      if (!isActive()) {
        stopped = true;
        break;
      }
      // Counted before the write, since a write that fails may still have changed its key: a
      // failure at the third pair leaves 3, so the rollback looks at indexes 0 to 2.
      ++written;
      co_await write_(key, value);
    }
    if (!stopped) {
      for (const auto& [key, value] : pairs) {
        auto stored = co_await read_(key);
        if (stored != value || !isActive()) {
          stopped = true;
          break;
        }
      }
    }
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
    // A catch block may not contain co_await, so the failure is only noted here and the rollback
    // runs below.
    stopped = true;
  }
  if (!stopped) co_return;
  co_await _rollBack(pairs, std::move(before), written);
  throw GoogleAuthException("storage_failed");
}

Task<void> GoogleAuthStorage::_rollBack(std::vector<std::pair<std::string, std::string>> pairs,
                                        std::vector<std::optional<std::string>> before, std::size_t written) {
  for (std::size_t i = 0; i < written && i < pairs.size(); ++i) {
    try {
      auto present = co_await read_(pairs[i].first);
      // Someone else's later write stays.
      if (present != pairs[i].second) continue;
      // An empty optional means the key did not exist before, so it is deleted instead of being
      // given a value.
      if (before[i])
        co_await write_(pairs[i].first, *before[i]);
      else
        co_await delete_(pairs[i].first);
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      // This key stays as it is; the others are still put back.
    }
  }
}

}  // namespace sv
