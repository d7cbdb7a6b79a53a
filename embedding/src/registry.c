/*
 * Gives plug-ins a registrar, the object through which they reach the messenger and, where there
 * is one, the view. SvPluginRegistry is the interface that hands registrars out, and SvPluginHost
 * implements it with a messenger but no view. A registrar holds a strong reference to the
 * messenger but only a weak pointer to the view, so keeping a registrar does not keep the widget
 * alive.
 */
#include "sonvera/embedding.h"

struct _SvPluginRegistrar {
  GObject parent_instance;
  gchar* plugin_name;
  SvMessenger* messenger;
  /* GObject sets this to NULL when the widget is disposed, so it must be checked before use. */
  GtkWidget* view; /* weak */
};

G_DEFINE_TYPE(SvPluginRegistrar, sv_plugin_registrar, G_TYPE_OBJECT)

static void sv_plugin_registrar_dispose(GObject* object) {
  SvPluginRegistrar* self = SV_PLUGIN_REGISTRAR(object);
  /* The weak pointer has to be withdrawn while this object still exists; otherwise GObject would
     later write NULL into freed memory when the view goes away. If the view went first, the field
     is already NULL and there is nothing to withdraw. */
  if (self->view) {
    g_object_remove_weak_pointer(G_OBJECT(self->view), (gpointer*)&self->view);
    self->view = NULL;
  }
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(sv_plugin_registrar_parent_class)->dispose(object);
}

static void sv_plugin_registrar_finalize(GObject* object) {
  g_free(SV_PLUGIN_REGISTRAR(object)->plugin_name);
  G_OBJECT_CLASS(sv_plugin_registrar_parent_class)->finalize(object);
}

static void sv_plugin_registrar_class_init(SvPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = sv_plugin_registrar_dispose;
  G_OBJECT_CLASS(klass)->finalize = sv_plugin_registrar_finalize;
}

static void sv_plugin_registrar_init(SvPluginRegistrar* self) {}

/* The caller owns the returned reference. The view may be NULL, while a missing name or an invalid
   messenger gives NULL. */
SvPluginRegistrar* sv_plugin_registrar_new(const gchar* plugin_name, SvMessenger* messenger, GtkWidget* view) {
  g_return_val_if_fail(plugin_name != NULL, NULL);
  g_return_val_if_fail(SV_IS_MESSENGER(messenger), NULL);
  SvPluginRegistrar* self = g_object_new(SV_TYPE_PLUGIN_REGISTRAR, NULL);
  self->plugin_name = g_strdup(plugin_name);
  self->messenger = g_object_ref(messenger);
  if (view) {
    self->view = view;
    /* GObject remembers the address of this field, not just the view, which is why dispose must
       undo the registration. */
    g_object_add_weak_pointer(G_OBJECT(view), (gpointer*)&self->view);
  }
  return self;
}

const gchar* sv_plugin_registrar_get_plugin_name(SvPluginRegistrar* registrar) {
  g_return_val_if_fail(SV_IS_PLUGIN_REGISTRAR(registrar), NULL);
  return registrar->plugin_name;
}

/* Lends the messenger; a caller that keeps it beyond the registrar's life needs its own reference. */
SvMessenger* sv_plugin_registrar_get_messenger(SvPluginRegistrar* registrar) {
  g_return_val_if_fail(SV_IS_PLUGIN_REGISTRAR(registrar), NULL);
  return registrar->messenger;
}

/* NULL means either that the registrar was made without a view or that the view has since been
   disposed. */
GtkWidget* sv_plugin_registrar_get_view(SvPluginRegistrar* registrar) {
  g_return_val_if_fail(SV_IS_PLUGIN_REGISTRAR(registrar), NULL);
  return registrar->view;
}

/* ---- registry interface ---- */

G_DEFINE_INTERFACE(SvPluginRegistry, sv_plugin_registry, G_TYPE_OBJECT)

static void sv_plugin_registry_default_init(SvPluginRegistryInterface* iface) {}

/* Forwards to the implementing type's own function. A type that left the slot empty gets a logged
   critical and a NULL result instead of a jump through a NULL pointer. */
SvPluginRegistrar* sv_plugin_registry_get_registrar_for_plugin(SvPluginRegistry* registry, const gchar* name) {
  g_return_val_if_fail(SV_IS_PLUGIN_REGISTRY(registry), NULL);
  g_return_val_if_fail(name != NULL, NULL);
  SvPluginRegistryInterface* iface = SV_PLUGIN_REGISTRY_GET_IFACE(registry);
  g_return_val_if_fail(iface->get_registrar_for_plugin != NULL, NULL);
  return iface->get_registrar_for_plugin(registry, name);
}

/* ---- a registry without a view ---- */

struct _SvPluginHost {
  GObject parent_instance;
  SvMessenger* messenger;
};

/* Declared ahead because the type macro below names it. */
static void sv_plugin_host_registry_iface_init(SvPluginRegistryInterface* iface);

G_DEFINE_TYPE_WITH_CODE(SvPluginHost, sv_plugin_host, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(SV_TYPE_PLUGIN_REGISTRY, sv_plugin_host_registry_iface_init))

static SvPluginRegistrar* sv_plugin_host_get_registrar(SvPluginRegistry* registry, const gchar* name) {
  /* Each request makes a new registrar, even for a name used before; all of them share the host's
     messenger. */
  return sv_plugin_registrar_new(name, SV_PLUGIN_HOST(registry)->messenger, NULL);
}

static void sv_plugin_host_registry_iface_init(SvPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = sv_plugin_host_get_registrar;
}

static void sv_plugin_host_dispose(GObject* object) {
  /* Registrars handed out earlier hold their own references, so the messenger can outlive the
     host. */
  g_clear_object(&SV_PLUGIN_HOST(object)->messenger);
  G_OBJECT_CLASS(sv_plugin_host_parent_class)->dispose(object);
}

static void sv_plugin_host_class_init(SvPluginHostClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = sv_plugin_host_dispose;
}

static void sv_plugin_host_init(SvPluginHost* self) {}

SvPluginHost* sv_plugin_host_new(SvMessenger* messenger) {
  SvPluginHost* self = g_object_new(SV_TYPE_PLUGIN_HOST, NULL);
  /* Either way the host ends up owning one reference: an added one to the given messenger, or the
     initial one of a messenger made here. */
  self->messenger = messenger ? g_object_ref(messenger) : sv_messenger_new();
  return self;
}

/* Borrowed from the host, and the way to reach a messenger that the host created itself. */
SvMessenger* sv_plugin_host_get_messenger(SvPluginHost* host) {
  g_return_val_if_fail(SV_IS_PLUGIN_HOST(host), NULL);
  return host->messenger;
}
