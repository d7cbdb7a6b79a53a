// What the REST-client and live-update tests share: the secure-storage
// plug-in registered in-process, a keyring emptied of this application's
// items around each test, and the configuration pointed at the fake backend.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "constants.hpp"
#include "platform/secure_store.hpp"
#include "services/keyring_parts.hpp"
#include "services/storage.hpp"
#include "support/fake_backend_fixture.hpp"

namespace sv::test {

class KeyringSession : public FakeBackendTest {
 protected:
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a D-Bus session with gnome-keyring";
    // Test processes share one keyring; the secure-store tests take the same lock.
    lock_.emplace();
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
    lock_.reset();
  }

  static void clearStore() { clearOwnItems(); }
  static void put(const std::string& key, const std::string& value) { runSync(SecureStore::write(key, value)); }
  static std::optional<std::string> stored(const std::string& key) { return runSync(SecureStore::read(key)); }
  // A session the backend knows for `email`, stored as the login stores it.
  nlohmann::json storeTokensFor(const std::string& email) {
    auto tokens = fake::issueTokens(*backend, email);
    runSync(Storage::setTokens(tokens));
    return tokens;
  }

 private:
  std::optional<KeyringLock> lock_;
  std::optional<SecureStoragePlugin> plugin_;
};

}  // namespace sv::test
