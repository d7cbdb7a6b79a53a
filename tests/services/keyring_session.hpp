// What the REST-client, live-update and page tests share: a secure store of
// this process's own (in memory, through the plug-in registry), empty around
// each test, and the configuration pointed at the fake backend.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "constants.hpp"
#include "platform/secure_store.hpp"
#include "services/storage.hpp"
#include "support/fake_backend_fixture.hpp"
#include "support/memory_secure_storage.hpp"

namespace sv::test {

class KeyringSession : public FakeBackendTest {
 protected:
  void SetUp() override {
    plugin_.emplace();
    FakeBackendTest::SetUp();
    AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "prod"});
    clearStore();
  }
  void TearDown() override {
    if (!plugin_) return;
    clearStore();
    FakeBackendTest::TearDown();
    AppConfig::resetForTesting();
    plugin_.reset();
  }

  static void clearStore() { clearSecureStore(); }
  MemorySecureStorage& store() { return *plugin_; }
  static void put(const std::string& key, const std::string& value) {
    runBounded(SecureStore::write(key, value), "storing " + key);
  }
  static std::optional<std::string> stored(const std::string& key) {
    return runBounded(SecureStore::read(key), "reading " + key);
  }
  // A session the backend knows for `email`, stored as the login stores it.
  nlohmann::json storeTokensFor(const std::string& email) {
    auto tokens = fake::issueTokens(*backend, email);
    runBounded(Storage::setTokens(tokens), "storing the session of " + email);
    return tokens;
  }

 private:
  std::optional<MemorySecureStorage> plugin_;
};

}  // namespace sv::test
