// What the REST-client and live-update tests share: the secure-storage
// plug-in registered in-process, a keyring emptied of this application's
// items around each test, and the configuration pointed at the fake backend.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "constants.hpp"
#include "platform/channel.hpp"
#include "platform/secure_store.hpp"
#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"
#include "support/fake_backend_fixture.hpp"

namespace sv::test {

class KeyringSession : public FakeBackendTest {
 protected:
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a D-Bus session with gnome-keyring";
    lockKeyring();
    host_ = sv_plugin_host_new(nullptr);
    SvPluginRegistrar* r =
        sv_plugin_registry_get_registrar_for_plugin(SV_PLUGIN_REGISTRY(host_), SV_SECURE_STORAGE_PLUGIN_NAME);
    sv_secure_storage_plugin_register_with_registrar(r);
    g_object_unref(r);
    setMessenger(sv_plugin_host_get_messenger(host_));
    FakeBackendTest::SetUp();
    AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "prod"});
    clearStore();
  }
  void TearDown() override {
    if (!host_) return;
    clearStore();
    FakeBackendTest::TearDown();
    AppConfig::resetForTesting();
    setMessenger(nullptr);
    g_object_unref(host_);
    if (lockFd_ >= 0) close(lockFd_);
  }

  static void clearStore() {
    for (auto& [key, value] : runSync(SecureStore::readAll())) runSync(SecureStore::remove(key));
  }
  static void put(const std::string& key, const std::string& value) { runSync(SecureStore::write(key, value)); }
  static std::optional<std::string> stored(const std::string& key) { return runSync(SecureStore::read(key)); }

 private:
  // Test processes share one keyring; the secure-store tests take the same lock.
  void lockKeyring() {
    gchar* path = g_build_filename(g_get_user_runtime_dir(), "sonvera-keyring-tests.lock", nullptr);
    lockFd_ = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    g_free(path);
    if (lockFd_ >= 0) flock(lockFd_, LOCK_EX);
  }
  SvPluginHost* host_ = nullptr;
  int lockFd_ = -1;
};

}  // namespace sv::test
