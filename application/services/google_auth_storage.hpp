// Stores the session a finished provider sign-in returns, all or nothing:
// the same six values a password login leaves behind, each read back; on
// any failure the values this save put in place are taken back out.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async.hpp"

namespace sv {

class GoogleAuthStorage {
 public:
  using Read = std::function<Task<std::optional<std::string>>(std::string key)>;
  using Write = std::function<Task<void>(std::string key, std::string value)>;
  using Delete = std::function<Task<void>(std::string key)>;

  GoogleAuthStorage(Read read, Write write, Delete remove)
      : read_(std::move(read)), write_(std::move(write)), delete_(std::move(remove)) {}
  // Over the application's key store.
  static GoogleAuthStorage keyStore();

  // The pairs a complete answer stores, in the order they are written.
  static std::vector<std::pair<std::string, std::string>> valuesOf(const nlohmann::json& sessionAnswer);

  // Raises GoogleAuthException "cancelled" when `isActive` is already false
  // (nothing written), "storage_failed" after a rollback.
  Task<void> save(nlohmann::json sessionAnswer, std::function<bool()> isActive);

 private:
  Task<void> _rollBack(std::vector<std::pair<std::string, std::string>> pairs,
                       std::vector<std::optional<std::string>> before, std::size_t written);
  Read read_;
  Write write_;
  Delete delete_;
};

}  // namespace sv
