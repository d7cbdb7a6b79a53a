#include <dlfcn.h>

#include "sonvera/embedding.h"

struct _SvEngineView {
  GtkBin parent_instance;
  SvEngineProject* project;
  SvMessenger* messenger;
  guint start_source;
  gboolean started;
};

static void sv_engine_view_registry_iface_init(SvPluginRegistryInterface* iface);

G_DEFINE_TYPE_WITH_CODE(SvEngineView, sv_engine_view, GTK_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(SV_TYPE_PLUGIN_REGISTRY, sv_engine_view_registry_iface_init))

static SvPluginRegistrar* sv_engine_view_get_registrar(SvPluginRegistry* registry, const gchar* name) {
  SvEngineView* self = SV_ENGINE_VIEW(registry);
  return sv_plugin_registrar_new(name, self->messenger, GTK_WIDGET(self));
}

static void sv_engine_view_registry_iface_init(SvPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = sv_engine_view_get_registrar;
}

/* The library stays loaded for the rest of the process: the types it
 * registers with GObject cannot be unloaded. */
static SvEngineEntryFunc load_entry(const gchar* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    g_warning("Failed to load the application library \"%s\": %s", path, dlerror());
    return NULL;
  }
  SvEngineEntryFunc entry = (SvEngineEntryFunc)dlsym(handle, SV_ENGINE_ENTRY_SYMBOL);
  if (entry == NULL) {
    g_warning("The application library \"%s\" has no entry \"%s\"", path, SV_ENGINE_ENTRY_SYMBOL);
  }
  return entry;
}

static gboolean start_engine(gpointer data) {
  SvEngineView* self = SV_ENGINE_VIEW(data);
  self->start_source = 0;
  if (self->started) return G_SOURCE_REMOVE;
  self->started = TRUE;

  /* Loading the library takes longer than the whole window took so far.
   * GDK sends the window's map request only when the main loop next waits,
   * which would be after the load: one round trip first has the display
   * show the window while the library loads. */
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(self)));
  SvEngineEntryFunc entry = load_entry(sv_engine_project_get_library_path(self->project));
  if (entry == NULL) return G_SOURCE_REMOVE;

  SvEngineContext context = {
      .struct_size = sizeof(SvEngineContext),
      .arguments = (const gchar* const*)sv_engine_project_get_entrypoint_arguments(self->project),
      .container = GTK_WIDGET(self),
      .messenger = self->messenger,
      .data_dir = sv_engine_project_get_data_path(self->project),
  };
  entry(&context);
  return G_SOURCE_REMOVE;
}

/* Started from the main loop rather than inside realize: whoever created the
 * view registers the plug-ins right after showing it, and the library may
 * call them as soon as it runs. At idle priority, below GDK's events and its
 * frame clock, so the window is mapped and given its first frame before the
 * library is loaded. */
static void sv_engine_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(sv_engine_view_parent_class)->realize(widget);
  SvEngineView* self = SV_ENGINE_VIEW(widget);
  if (!self->started && self->start_source == 0) {
    self->start_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, start_engine, self, NULL);
  }
}

/* The view is focusable so that the window can give it the keyboard focus
 * before the library has shown anything. GTK never moves the focus into the
 * children of a focusable container, though: Tab would stop on the bare view
 * and stay there. So whenever the focus chain reaches the view, from the
 * view itself or from outside, it goes on to the library's controls, and the
 * view is never a stop of its own. */
static gboolean sv_engine_view_focus(GtkWidget* widget, GtkDirectionType direction) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child != NULL && gtk_widget_child_focus(child, direction);
}

static void sv_engine_view_dispose(GObject* object) {
  SvEngineView* self = SV_ENGINE_VIEW(object);
  if (self->start_source) {
    g_source_remove(self->start_source);
    self->start_source = 0;
  }
  g_clear_object(&self->project);
  G_OBJECT_CLASS(sv_engine_view_parent_class)->dispose(object);
}

/* The messenger outlives the children: the library's widgets may still
 * release calls while they are destroyed. */
static void sv_engine_view_finalize(GObject* object) {
  g_clear_object(&SV_ENGINE_VIEW(object)->messenger);
  G_OBJECT_CLASS(sv_engine_view_parent_class)->finalize(object);
}

static void sv_engine_view_class_init(SvEngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = sv_engine_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = sv_engine_view_finalize;
  GTK_WIDGET_CLASS(klass)->realize = sv_engine_view_realize;
  GTK_WIDGET_CLASS(klass)->focus = sv_engine_view_focus;
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "sv-engine-view");
}

static void sv_engine_view_init(SvEngineView* self) {
  self->messenger = sv_messenger_new();
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

SvEngineView* sv_engine_view_new(SvEngineProject* project) {
  g_return_val_if_fail(SV_IS_ENGINE_PROJECT(project), NULL);
  SvEngineView* self = g_object_new(SV_TYPE_ENGINE_VIEW, NULL);
  self->project = g_object_ref(project);
  return self;
}

SvEngineProject* sv_engine_view_get_project(SvEngineView* view) {
  g_return_val_if_fail(SV_IS_ENGINE_VIEW(view), NULL);
  return view->project;
}

SvMessenger* sv_engine_view_get_messenger(SvEngineView* view) {
  g_return_val_if_fail(SV_IS_ENGINE_VIEW(view), NULL);
  return view->messenger;
}

gboolean sv_engine_view_is_started(SvEngineView* view) {
  g_return_val_if_fail(SV_IS_ENGINE_VIEW(view), FALSE);
  return view->started;
}
