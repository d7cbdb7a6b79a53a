// The pieces of a test against the real keyring: the secure-storage plug-in
// registered in-process, this application's items cleared, and the
// plug-in's schema for reaching the keyring directly. The session's keyring
// is shared: ctest runs these tests one at a time (a resource lock).
#pragma once

#include <glib.h>
#include <libsecret/secret.h>

#include "platform/channel.hpp"
#include "platform/secure_store.hpp"
#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"
#include "support/memory_secure_storage.hpp"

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

inline void clearOwnItems() { clearSecureStore(); }

}  // namespace sv::test
