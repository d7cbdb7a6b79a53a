/*
 * Hands each plug-in's registration function a registrar fetched from the registry under that
 * plug-in's name, and drops the local reference once the function has returned.
 */
#include "plugin_registrant.h"

#include "sonvera/secure_storage_plugin.h"
#include "sonvera/url_launcher_plugin.h"

static void register_one(SvPluginRegistry* registry, const gchar* name, SvPluginRegisterFunc entry) {
  SvPluginRegistrar* registrar = sv_plugin_registry_get_registrar_for_plugin(registry, name);
  entry(registrar);
  g_object_unref(registrar);
}

void my_application_register_plugins(SvPluginRegistry* registry) {
  register_one(registry, SV_SECURE_STORAGE_PLUGIN_NAME, sv_secure_storage_plugin_register_with_registrar);
  register_one(registry, SV_URL_LAUNCHER_PLUGIN_NAME, sv_url_launcher_plugin_register_with_registrar);
}
