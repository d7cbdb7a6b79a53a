/* Stands in for the application library in the program tests: records on
 * the engine view what the entry was handed, and asks the URL launcher
 * through the messenger whether a plug-in serves it. */
#include <gdk/gdkx.h>

#include "sonvera/embedding.h"
#include "sonvera/url_launcher_plugin.h"

/* Whether the display shows the view's window, asked on a connection of its
 * own: the program's connection would send what it still holds first. */
static const gchar* window_state_on_display(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  if (window == NULL || !GDK_IS_X11_WINDOW(window)) return "not-x11";
  Display* own = XOpenDisplay(gdk_display_get_name(gdk_window_get_display(window)));
  if (own == NULL) return "no-display";
  XWindowAttributes attributes;
  Status ok = XGetWindowAttributes(own, gdk_x11_window_get_xid(window), &attributes);
  XCloseDisplay(own);
  if (!ok) return "unknown";
  return attributes.map_state == IsViewable ? "viewable" : "not-viewable";
}

static void on_reply(const gchar* result, const gchar* code, const gchar* message, gpointer data) {
  GtkWidget* container = GTK_WIDGET(data);
  gchar* text = result ? g_strdup_printf("result:%s", result) : g_strdup_printf("error:%s", code);
  g_object_set_data_full(G_OBJECT(container), "probe-launcher-reply", text, g_free);
  g_object_unref(container);
}

__attribute__((visibility("default"))) void sonvera_engine_entry(const SvEngineContext* context) {
  GObject* view = G_OBJECT(context->container);
  g_object_set_data_full(view, "probe-arguments", g_strdupv((gchar**)context->arguments), (GDestroyNotify)g_strfreev);
  g_object_set_data_full(view, "probe-data-dir", g_strdup(context->data_dir), g_free);
  g_object_set_data(view, "probe-messenger", context->messenger);
  g_object_set_data(view, "probe-window-at-entry", (gpointer)window_state_on_display(context->container));

  GtkWidget* label = gtk_label_new("probe");
  gtk_widget_show(label);
  gtk_container_add(GTK_CONTAINER(context->container), label);

  sv_messenger_invoke_method(context->messenger, SV_URL_LAUNCHER_CHANNEL, "canLaunch",
                             "{\"url\":\"https://example.org\"}", NULL, on_reply, g_object_ref(context->container));
}
