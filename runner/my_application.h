#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

#define MY_APPLICATION_ID "pl.corvel_works.sonvera_user_app"
#define MY_APPLICATION_TITLE "Sonvera"

MyApplication* my_application_new(void);

/* The window manager's name for an X11 screen (NULL when unknown). Tests
 * replace it; by default it asks GDK. */
typedef const gchar* (*MyApplicationWmNameQuery)(GdkScreen* screen);
extern MyApplicationWmNameQuery my_application_wm_name_query;

/* The title-bar rule: a header bar everywhere except under X11 with a window
 * manager other than "GNOME Shell", which keeps its own title bar. */
gboolean my_application_use_header_bar(gboolean is_x11, const gchar* wm_name);

G_END_DECLS
