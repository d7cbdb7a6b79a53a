// The secure storage plug-in for a benchmark that signs in: registered on a
// plug-in host of its own, and the bench's items cleared from the keyring
// at the end.
#pragma once

#include "platform/channel.hpp"
#include "platform/secure_store.hpp"
#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"

namespace bench {

inline SvPluginHost* registerSecureStorage() {
  SvPluginHost* host = sv_plugin_host_new(nullptr);
  SvPluginRegistrar* r =
      sv_plugin_registry_get_registrar_for_plugin(SV_PLUGIN_REGISTRY(host), SV_SECURE_STORAGE_PLUGIN_NAME);
  sv_secure_storage_plugin_register_with_registrar(r);
  g_object_unref(r);
  sv::setMessenger(sv_plugin_host_get_messenger(host));
  return host;
}

inline void releaseSecureStorage(SvPluginHost* host) {
  for (auto& [key, value] : sv::runSync(sv::SecureStore::readAll())) sv::runSync(sv::SecureStore::remove(key));
  sv::setMessenger(nullptr);
  g_object_unref(host);
}

}  // namespace bench
