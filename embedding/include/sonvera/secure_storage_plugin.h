/* Secure storage over the desktop's Secret Service (libsecret, async only).
 *
 * Items use the schema "pl.corvel_works.sonvera_user_app.Storage" with the
 * attributes "application" (this application's identifier) and "key"; the
 * secret is the value text. Listing sees only this application's items.
 *
 * Methods on SV_SECURE_STORAGE_CHANNEL (arguments and results are JSON):
 *   "read"    {"key": text}                 -> text, or null when absent
 *   "readMany" {"keys": [text, ...]}        -> {key: text or null, ...}, read at once
 *   "write"   {"key": text, "value": text}  -> null
 *   "delete"  {"key": text}                 -> null
 *   "readAll" {}                            -> [{"key": text, "value": text}, ...]
 * Errors: "invalid_argument", "unavailable" (no Secret Service), "failed",
 * "cancelled", "not_implemented". */
#pragma once

#include "sonvera/messenger.h"

G_BEGIN_DECLS

/* Declared in sonvera/embedding.h; the constants below are all the
 * application library needs, and it does not see GTK. */
typedef struct _SvPluginRegistrar SvPluginRegistrar;

#define SV_SECURE_STORAGE_PLUGIN_NAME "SvSecureStoragePlugin"
#define SV_SECURE_STORAGE_CHANNEL "sonvera/secure_storage"
#define SV_SECURE_STORAGE_SCHEMA "pl.corvel_works.sonvera_user_app.Storage"
#define SV_SECURE_STORAGE_APPLICATION "pl.corvel_works.sonvera_user_app"

void sv_secure_storage_plugin_register_with_registrar(SvPluginRegistrar* registrar);

G_END_DECLS
