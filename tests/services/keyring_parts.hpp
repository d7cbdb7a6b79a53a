// The pieces of a test against the real keyring: the secure-storage plug-in
// registered in-process, this application's items cleared, the lock that
// keeps parallel test processes from clearing each other's items, and the
// plug-in's schema for reaching the keyring directly.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/channel.hpp"
#include "platform/secure_store.hpp"
#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"

namespace sv::test {

// The schema the plug-in stores its items under; another application's
// items are written with it too.
inline const SecretSchema* secureStorageSchema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = SV_SECURE_STORAGE_SCHEMA;
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

// A messenger with the secure-storage plug-in, set for the library while
// this lives.
class SecureStoragePlugin {
 public:
  SecureStoragePlugin() : host_(sv_plugin_host_new(nullptr)) {
    SvPluginRegistrar* r =
        sv_plugin_registry_get_registrar_for_plugin(SV_PLUGIN_REGISTRY(host_), SV_SECURE_STORAGE_PLUGIN_NAME);
    sv_secure_storage_plugin_register_with_registrar(r);
    g_object_unref(r);
    setMessenger(messenger());
  }
  ~SecureStoragePlugin() {
    setMessenger(nullptr);
    g_object_unref(host_);
  }
  SecureStoragePlugin(const SecureStoragePlugin&) = delete;
  SecureStoragePlugin& operator=(const SecureStoragePlugin&) = delete;

  SvMessenger* messenger() const { return sv_plugin_host_get_messenger(host_); }

 private:
  SvPluginHost* host_;
};

inline void clearOwnItems() {
  for (auto& [key, value] : runSync(SecureStore::readAll())) runSync(SecureStore::remove(key));
}

// ctest runs test processes in parallel against one keyring; tests that
// clear this application's items take this lock so they do not clear each
// other's.
class KeyringLock {
 public:
  KeyringLock() {
    gchar* path = g_build_filename(g_get_user_runtime_dir(), "sonvera-keyring-tests.lock", nullptr);
    fd_ = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    g_free(path);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~KeyringLock() {
    if (fd_ >= 0) close(fd_);
  }
  KeyringLock(const KeyringLock&) = delete;
  KeyringLock& operator=(const KeyringLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace sv::test
