#pragma once

#include "sonvera/embedding.h"

G_BEGIN_DECLS

/* Registers the secure-storage plug-in, then the URL launcher. */
void my_application_register_plugins(SvPluginRegistry* registry);

G_END_DECLS
