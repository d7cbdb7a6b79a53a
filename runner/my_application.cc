/*
 * Runs a GTK application that opens one window per activation and puts the engine view inside it.
 * GApplication drives it through the class hooks: local_command_line stores the arguments,
 * registers the application and activates it, and activate builds the window, hands the stored
 * arguments to the engine project and registers the plug-ins on the view. The title-bar choice is
 * split into a pure rule and a replaceable window manager query, so both can be exercised without
 * a particular desktop.
 */
#include "my_application.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "plugin_registrant.h"
#include "sonvera/embedding.h"

struct _MyApplication {
  // GObject casts between the instance and its parent by address, so the parent must stay the
  // first field.
  GtkApplication parent_instance;
  // Owned, NULL-terminated list without the program name; NULL until local_command_line fills it.
  char** entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static const gchar* query_wm_name_from_gdk(GdkScreen* screen) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_SCREEN(screen)) return gdk_x11_screen_get_window_manager_name(screen);
#endif
  return NULL;
}

MyApplicationWmNameQuery my_application_wm_name_query = query_wm_name_from_gdk;

gboolean my_application_use_header_bar(gboolean is_x11, const gchar* wm_name) {
  if (!is_x11) return TRUE;
  // g_strcmp0 accepts NULL, which differs from the literal, so an unknown window manager gets the
  // plain title.
  return g_strcmp0(wm_name, "GNOME Shell") == 0;
}

static gboolean screen_is_x11(GdkScreen* screen) {
#ifdef GDK_WINDOWING_X11
  return screen != NULL && GDK_IS_X11_SCREEN(screen);
#else
  return FALSE;
#endif
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  GdkScreen* screen = gtk_window_get_screen(window);
  gboolean is_x11 = screen_is_x11(screen);
  const gchar* wm_name = is_x11 ? my_application_wm_name_query(screen) : NULL;
  if (my_application_use_header_bar(is_x11, wm_name)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, MY_APPLICATION_TITLE);
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    // GTK wants a custom title bar in place before the window is realized, hence before the window
    // is shown below.
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, MY_APPLICATION_TITLE);
  }

  gtk_window_set_default_size(window, 1280, 720);
  gtk_widget_show(GTK_WIDGET(window));

  SvEngineProject* project = sv_engine_project_new();
  sv_engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  SvEngineView* view = sv_engine_view_new(project);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  my_application_register_plugins(SV_PLUGIN_REGISTRY(view));

  gtk_widget_grab_focus(GTK_WIDGET(view));
  g_object_unref(project);
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  g_strfreev(self->entrypoint_arguments);
  // Skips the program name and copies the rest: {"app", "--x"} stores {"--x"}. The vector itself
  // stays the caller's.
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = NULL;
  // Registration runs startup, which must come before activation.
  if (!g_application_register(application, NULL, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  // TRUE tells GApplication that the command line is fully handled and *exit_status is set.
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose can run more than once; clearing the pointer prevents a second free.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {}

MyApplication* my_application_new(void) {
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", MY_APPLICATION_ID, "flags",
                                     G_APPLICATION_NON_UNIQUE, nullptr));
}
