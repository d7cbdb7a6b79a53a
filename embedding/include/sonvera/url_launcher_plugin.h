/* Opens addresses in the desktop's default handlers through GIO; never
 * through a shell.
 *
 * Methods on SV_URL_LAUNCHER_CHANNEL (arguments and results are JSON):
 *   "canLaunch" {"url": text}                 -> true when a default handler
 *                                                exists for the scheme
 *   "launch"    {"url": text, "mode": text}   -> true when a handler took it,
 *                                                false when none could
 *   mode: "platformDefault" or "externalApplication" (the desktop has no
 *   in-application browser, so both open the default handler).
 * Errors: "invalid_argument", "not_implemented". */
#pragma once

#include "sonvera/messenger.h"

G_BEGIN_DECLS

/* Declared in sonvera/embedding.h; the constants below are all the
 * application library needs, and it does not see GTK. */
typedef struct _SvPluginRegistrar SvPluginRegistrar;

#define SV_URL_LAUNCHER_PLUGIN_NAME "SvUrlLauncherPlugin"
#define SV_URL_LAUNCHER_CHANNEL "sonvera/url_launcher"

void sv_url_launcher_plugin_register_with_registrar(SvPluginRegistrar* registrar);

G_END_DECLS
