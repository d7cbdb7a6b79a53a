/* The in-process method channel between the application library and the
 * native plug-ins. Only GLib/GObject: the library's non-drawing units include
 * this header without GTK.
 *
 * A plug-in installs one handler per channel name. A caller invokes a method
 * with its arguments as JSON text and gets exactly one response through its
 * callback: a result (JSON text) or an error (code, message). A handler that
 * answers later keeps a reference to the call; a call released without an
 * answer responds with the error "no_response". Invoking a channel without a
 * handler responds at once with the error "no_handler". */
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

G_BEGIN_DECLS

#define SV_TYPE_MESSENGER (sv_messenger_get_type())
G_DECLARE_FINAL_TYPE(SvMessenger, sv_messenger, SV, MESSENGER, GObject)

#define SV_TYPE_METHOD_CALL (sv_method_call_get_type())
G_DECLARE_FINAL_TYPE(SvMethodCall, sv_method_call, SV, METHOD_CALL, GObject)

typedef void (*SvMethodHandler)(SvMessenger* messenger, SvMethodCall* call, gpointer user_data);

/* Exactly one of result_json (success) or error_code (failure) is non-NULL. */
typedef void (*SvResponseCallback)(const gchar* result_json, const gchar* error_code, const gchar* error_message,
                                   gpointer user_data);

SvMessenger* sv_messenger_new(void);

/* Installs (or, with handler NULL, removes) the handler of a channel. The
 * previous handler's destroy notify runs on replacement and when the
 * messenger is finalised. */
void sv_messenger_set_method_handler(SvMessenger* messenger, const gchar* channel, SvMethodHandler handler,
                                     gpointer user_data, GDestroyNotify destroy);
gboolean sv_messenger_has_handler(SvMessenger* messenger, const gchar* channel);

/* args_json NULL means "null". The cancellable (nullable) is handed to the
 * handler, which passes it on to its operation; the response still comes. */
void sv_messenger_invoke_method(SvMessenger* messenger, const gchar* channel, const gchar* method,
                                const gchar* args_json, GCancellable* cancellable, SvResponseCallback callback,
                                gpointer user_data);

const gchar* sv_method_call_get_channel(SvMethodCall* call);
const gchar* sv_method_call_get_name(SvMethodCall* call);
const gchar* sv_method_call_get_args(SvMethodCall* call);
/* Never NULL: the caller's cancellable, or one of the call's own. */
GCancellable* sv_method_call_get_cancellable(SvMethodCall* call);
gboolean sv_method_call_has_responded(SvMethodCall* call);

/* Each returns FALSE (and does nothing) when the call was already answered.
 * result_json NULL means "null". */
gboolean sv_method_call_respond_success(SvMethodCall* call, const gchar* result_json);
gboolean sv_method_call_respond_error(SvMethodCall* call, const gchar* code, const gchar* message);

G_END_DECLS
