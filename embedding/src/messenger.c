/*
 * Routes method calls by channel name to a registered handler and carries the answer back to the
 * requester's callback. An invocation is wrapped in a reference-counted SvMethodCall and passed
 * synchronously to the handler, which either answers at once or keeps a reference and answers
 * later. All answers go through deliver, and the responded flag lets only the first one through. A
 * call that loses its last reference unanswered reports an error by itself, so the requester is
 * not left waiting. Nothing here takes a lock.
 */
#include "sonvera/messenger.h"

/* One table entry. It owns user_data only in the sense that destroy, if given, is run on it when
   the entry is freed. */
typedef struct {
  SvMethodHandler handler;
  gpointer user_data;
  GDestroyNotify destroy;
} Handler;

struct _SvMessenger {
  GObject parent_instance;
  GHashTable* handlers; /* channel -> Handler* */
};

G_DEFINE_TYPE(SvMessenger, sv_messenger, G_TYPE_OBJECT)

struct _SvMethodCall {
  GObject parent_instance;
  gchar* channel;
  gchar* name;
  gchar* args;
  GCancellable* cancellable;
  /* Set back to NULL on delivery, so it can run at most once. */
  SvResponseCallback callback;
  gpointer user_data;
  gboolean responded;
};

G_DEFINE_TYPE(SvMethodCall, sv_method_call, G_TYPE_OBJECT)

static void handler_free(gpointer data) {
  Handler* h = data;
  /* Reached when an entry is removed or replaced and when the table itself goes away. */
  if (h->destroy) h->destroy(h->user_data);
  g_free(h);
}

static void sv_messenger_finalize(GObject* object) {
  SvMessenger* self = SV_MESSENGER(object);
  /* Dropping the table frees the remaining entries and so runs their destroy functions. */
  g_hash_table_unref(self->handlers);
  G_OBJECT_CLASS(sv_messenger_parent_class)->finalize(object);
}

static void sv_messenger_class_init(SvMessengerClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = sv_messenger_finalize;
}

static void sv_messenger_init(SvMessenger* self) {
  /* The table owns its keys and entries, so callers may free their channel string after
     registering. */
  self->handlers = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, handler_free);
}

SvMessenger* sv_messenger_new(void) { return g_object_new(SV_TYPE_MESSENGER, NULL); }

void sv_messenger_set_method_handler(SvMessenger* messenger, const gchar* channel, SvMethodHandler handler,
                                     gpointer user_data, GDestroyNotify destroy) {
  g_return_if_fail(SV_IS_MESSENGER(messenger));
  g_return_if_fail(channel != NULL);
  /* A NULL handler unregisters the channel. The old entry's data is released by the removal; the
     user_data passed in this call is stored nowhere, so it is destroyed here. */
  if (handler == NULL) {
    g_hash_table_remove(messenger->handlers, channel);
    if (destroy) destroy(user_data);
    return;
  }
  Handler* h = g_new0(Handler, 1);
  h->handler = handler;
  h->user_data = user_data;
  h->destroy = destroy;
  /* Registering a channel a second time replaces the entry, and the old handler's destroy runs
     during this insert. */
  g_hash_table_insert(messenger->handlers, g_strdup(channel), h);
}

/* The NULL test comes first because g_str_hash cannot hash a NULL key. */
gboolean sv_messenger_has_handler(SvMessenger* messenger, const gchar* channel) {
  g_return_val_if_fail(SV_IS_MESSENGER(messenger), FALSE);
  return channel != NULL && g_hash_table_contains(messenger->handlers, channel);
}

/* Marks the call answered and detaches the callback before running it, so a second answer
   attempted from inside the callback is refused. Success passes a result and a NULL code; failure
   passes a NULL result and a code. */
static void deliver(SvMethodCall* call, const gchar* result, const gchar* code, const gchar* message) {
  call->responded = TRUE;
  SvResponseCallback cb = call->callback;
  call->callback = NULL;
  if (cb) cb(result, code, message, call->user_data);
}

/* The callback may run before this function returns, when the handler answers directly or none is
   registered. If a precondition fails, it does not run at all. */
void sv_messenger_invoke_method(SvMessenger* messenger, const gchar* channel, const gchar* method,
                                const gchar* args_json, GCancellable* cancellable, SvResponseCallback callback,
                                gpointer user_data) {
  g_return_if_fail(SV_IS_MESSENGER(messenger));
  g_return_if_fail(channel != NULL && method != NULL);

  SvMethodCall* call = g_object_new(SV_TYPE_METHOD_CALL, NULL);
  call->channel = g_strdup(channel);
  call->name = g_strdup(method);
  call->args = g_strdup(args_json ? args_json : "null");
  /* A cancellable is created when none is given, so handlers can pass it on without a NULL check. */
  call->cancellable = cancellable ? g_object_ref(cancellable) : g_cancellable_new();
  call->callback = callback;
  call->user_data = user_data;

  Handler* h = g_hash_table_lookup(messenger->handlers, channel);
  if (h == NULL) {
    gchar* text = g_strdup_printf("No handler is registered for the channel \"%s\"", channel);
    /* The text is freed right after delivery, so a callback that wants to keep it must copy it. */
    deliver(call, NULL, "no_handler", text);
    g_free(text);
  } else {
    /* The handler may remove itself while running; keep the messenger. */
    g_object_ref(messenger);
    /* The entry must not be read after this call: a handler that removes or replaces itself frees
       it. */
    h->handler(messenger, call, h->user_data);
    g_object_unref(messenger);
  }
  /* If the handler kept no reference, this is the last one, and an unanswered call reports
     "no_response" from its dispose. */
  g_object_unref(call);
}

/* The fallback answer is given here rather than in finalize because the channel and name are still
   needed for the text. Dispose can run more than once; the responded flag and the cleared pointer
   make a repeat do nothing. */
static void sv_method_call_dispose(GObject* object) {
  SvMethodCall* self = SV_METHOD_CALL(object);
  if (!self->responded) {
    gchar* text =
        g_strdup_printf("The handler of \"%s\" released the call \"%s\" without an answer", self->channel, self->name);
    deliver(self, NULL, "no_response", text);
    g_free(text);
  }
  g_clear_object(&self->cancellable);
  G_OBJECT_CLASS(sv_method_call_parent_class)->dispose(object);
}

static void sv_method_call_finalize(GObject* object) {
  SvMethodCall* self = SV_METHOD_CALL(object);
  g_free(self->channel);
  g_free(self->name);
  g_free(self->args);
  G_OBJECT_CLASS(sv_method_call_parent_class)->finalize(object);
}

static void sv_method_call_class_init(SvMethodCallClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = sv_method_call_dispose;
  G_OBJECT_CLASS(klass)->finalize = sv_method_call_finalize;
}

static void sv_method_call_init(SvMethodCall* self) {}

const gchar* sv_method_call_get_channel(SvMethodCall* call) {
  g_return_val_if_fail(SV_IS_METHOD_CALL(call), NULL);
  return call->channel;
}

const gchar* sv_method_call_get_name(SvMethodCall* call) {
  g_return_val_if_fail(SV_IS_METHOD_CALL(call), NULL);
  return call->name;
}

/* The text belongs to the call and lives as long as it does. It is "null" when the requester
   passed no arguments. */
const gchar* sv_method_call_get_args(SvMethodCall* call) {
  g_return_val_if_fail(SV_IS_METHOD_CALL(call), NULL);
  return call->args;
}

/* Lends the pointer without adding a reference. */
GCancellable* sv_method_call_get_cancellable(SvMethodCall* call) {
  g_return_val_if_fail(SV_IS_METHOD_CALL(call), NULL);
  return call->cancellable;
}

/* An invalid object counts as answered, so callers do not try to answer it. */
gboolean sv_method_call_has_responded(SvMethodCall* call) {
  g_return_val_if_fail(SV_IS_METHOD_CALL(call), TRUE);
  return call->responded;
}

/* Returns FALSE when an answer was already given, and the first one stands. The caller's reference
   to the call is not consumed. */
gboolean sv_method_call_respond_success(SvMethodCall* call, const gchar* result_json) {
  g_return_val_if_fail(SV_IS_METHOD_CALL(call), FALSE);
  if (call->responded) return FALSE;
  deliver(call, result_json ? result_json : "null", NULL, NULL);
  return TRUE;
}

/* A NULL code becomes "error", because a non-NULL code is what tells the callback that the call
   failed. */
gboolean sv_method_call_respond_error(SvMethodCall* call, const gchar* code, const gchar* message) {
  g_return_val_if_fail(SV_IS_METHOD_CALL(call), FALSE);
  if (call->responded) return FALSE;
  deliver(call, NULL, code ? code : "error", message ? message : "");
  return TRUE;
}
