/* The desktop embedding: the engine project (where the bundle keeps the
 * application library and its data), the engine view that loads and starts
 * the library inside a window, and the plug-in registry. */
#pragma once

#include <gtk/gtk.h>

#include "sonvera/messenger.h"

G_BEGIN_DECLS

/* ---- Plug-in registrar and registry --------------------------------------- */

#define SV_TYPE_PLUGIN_REGISTRAR (sv_plugin_registrar_get_type())
G_DECLARE_FINAL_TYPE(SvPluginRegistrar, sv_plugin_registrar, SV, PLUGIN_REGISTRAR, GObject)

/* view may be NULL (plug-ins registered without a window, as in tests). */
SvPluginRegistrar* sv_plugin_registrar_new(const gchar* plugin_name, SvMessenger* messenger, GtkWidget* view);
const gchar* sv_plugin_registrar_get_plugin_name(SvPluginRegistrar* registrar);
SvMessenger* sv_plugin_registrar_get_messenger(SvPluginRegistrar* registrar); /* transfer none */
GtkWidget* sv_plugin_registrar_get_view(SvPluginRegistrar* registrar);        /* nullable */

#define SV_TYPE_PLUGIN_REGISTRY (sv_plugin_registry_get_type())
G_DECLARE_INTERFACE(SvPluginRegistry, sv_plugin_registry, SV, PLUGIN_REGISTRY, GObject)

struct _SvPluginRegistryInterface {
  GTypeInterface g_iface;
  SvPluginRegistrar* (*get_registrar_for_plugin)(SvPluginRegistry* registry, const gchar* name);
};

/* Transfer full: the caller releases the registrar after registering. */
SvPluginRegistrar* sv_plugin_registry_get_registrar_for_plugin(SvPluginRegistry* registry, const gchar* name);

typedef void (*SvPluginRegisterFunc)(SvPluginRegistrar* registrar);

/* A registry without a view. messenger NULL makes a fresh one. */
#define SV_TYPE_PLUGIN_HOST (sv_plugin_host_get_type())
G_DECLARE_FINAL_TYPE(SvPluginHost, sv_plugin_host, SV, PLUGIN_HOST, GObject)
SvPluginHost* sv_plugin_host_new(SvMessenger* messenger);
SvMessenger* sv_plugin_host_get_messenger(SvPluginHost* host); /* transfer none */

/* ---- Engine project ------------------------------------------------------- */

#define SV_TYPE_ENGINE_PROJECT (sv_engine_project_get_type())
G_DECLARE_FINAL_TYPE(SvEngineProject, sv_engine_project, SV, ENGINE_PROJECT, GObject)

/* The default layout beside the running executable:
 *   <dir>/lib/libsonvera_panel.so   the application library
 *   <dir>/data                      its data (assets/, fonts/) */
SvEngineProject* sv_engine_project_new(void);
/* Copies the NULL-terminated vector (NULL means none). */
void sv_engine_project_set_entrypoint_arguments(SvEngineProject* project, char** arguments);
/* Transfer none; never NULL (an empty vector when none were set). */
gchar** sv_engine_project_get_entrypoint_arguments(SvEngineProject* project);
const gchar* sv_engine_project_get_library_path(SvEngineProject* project);
const gchar* sv_engine_project_get_data_path(SvEngineProject* project);

/* ---- Engine view and the library's entry ------------------------------- */

/* What the view hands the application library's entry. */
typedef struct {
  gsize struct_size;             /* sizeof(SvEngineContext) */
  const gchar* const* arguments; /* NULL-terminated */
  GtkWidget* container;          /* the view: the library adds its root here */
  SvMessenger* messenger;        /* the channel to the registered plug-ins */
  const gchar* data_dir;         /* holds assets/ and fonts/ */
} SvEngineContext;

/* The symbol the view looks up in the application library. */
#define SV_ENGINE_ENTRY_SYMBOL "sonvera_engine_entry"
typedef void (*SvEngineEntryFunc)(const SvEngineContext* context);

#define SV_TYPE_ENGINE_VIEW (sv_engine_view_get_type())
G_DECLARE_FINAL_TYPE(SvEngineView, sv_engine_view, SV, ENGINE_VIEW, GtkBin)

/* The view implements SvPluginRegistry. Once realised, it loads the
 * project's library and runs its entry from the main loop, after the caller
 * has finished setting up (plug-ins registered). */
SvEngineView* sv_engine_view_new(SvEngineProject* project);
SvEngineProject* sv_engine_view_get_project(SvEngineView* view); /* transfer none */
SvMessenger* sv_engine_view_get_messenger(SvEngineView* view);   /* transfer none */
/* TRUE once the library's entry has been called. */
gboolean sv_engine_view_is_started(SvEngineView* view);

G_END_DECLS
