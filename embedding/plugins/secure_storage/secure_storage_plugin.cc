// Secure storage over libsecret's asynchronous API. Nothing here blocks:
// every request runs on the main loop with the caller's cancellable, so a
// caller's time limit can stop a Secret Service that never answers.
//
// Requests run one at a time, in the order they came: libsecret trips over
// itself when two clears or a clear and a store of the same item overlap
// (a task answered twice), and callers expect their writes in order anyway.
#include "sonvera/secure_storage_plugin.h"

#include "sonvera/embedding.h"

#include <libsecret/secret.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "../plugin_args.hpp"

namespace {

using nlohmann::json;

const SecretSchema* storageSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = SV_SECURE_STORAGE_SCHEMA;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void respond(SvMethodCall* call, const json& result) {
  sv_method_call_respond_success(call, dumpJson(result).c_str());
}

// Tells a missing or unreachable Secret Service from one that refused.
void respondError(SvMethodCall* call, GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    sv_method_call_respond_error(call, "cancelled", "The secure storage request was cancelled");
    return;
  }
  bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                     error->domain == G_SPAWN_ERROR;
  std::string text = unreachable ? "The Secret Service is not available: " : "The Secret Service failed: ";
  text += error->message;
  sv_method_call_respond_error(call, unreachable ? "unavailable" : "failed", text.c_str());
}

struct Queue {
  std::deque<std::function<void()>> pending;
  bool busy = false;
};
Queue& queue() {
  static Queue* q = new Queue();  // lives as long as the plug-in
  return *q;
}
void runNext() {
  Queue& q = queue();
  if (q.busy || q.pending.empty()) return;
  auto start = std::move(q.pending.front());
  q.pending.pop_front();
  q.busy = true;
  start();
}
// Every completion callback ends with this.
void finished() {
  queue().busy = false;
  runNext();
}
void enqueue(std::function<void()> start) {
  queue().pending.push_back(std::move(start));
  runNext();
}

// The call travels through libsecret as its user data; these take it back.
SvMethodCall* takeCall(gpointer data) { return SV_METHOD_CALL(data); }

// The item's secret as text; empty when it has none or it is not text.
std::optional<std::string> secretText(SecretItem* item) {
  SecretValue* secret = secret_item_get_secret(item);
  const gchar* text = secret ? secret_value_get_text(secret) : nullptr;
  std::optional<std::string> out;
  if (text) out = text;
  if (secret) secret_value_unref(secret);
  return out;
}

void onRead(GObject*, GAsyncResult* result, gpointer data) {
  SvMethodCall* call = takeCall(data);
  GError* error = nullptr;
  GList* items = secret_service_search_finish(nullptr, result, &error);
  try {
    if (error) {
      respondError(call, error);
    } else if (auto text = items ? secretText(SECRET_ITEM(items->data)) : std::nullopt) {
      respond(call, *text);
    } else {
      respond(call, nullptr);
    }
  } catch (...) {
    sv_method_call_respond_error(call, "failed", "The stored value could not be passed on");
  }
  g_list_free_full(items, g_object_unref);
  g_clear_error(&error);
  g_object_unref(call);
  finished();
}

void onDone(gboolean ok, GError* error, SvMethodCall* call) {
  if (error) {
    respondError(call, error);
  } else {
    sv_method_call_respond_success(call, "null");
  }
  g_clear_error(&error);
  g_object_unref(call);
  finished();
}

void onStore(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  gboolean ok = secret_password_store_finish(result, &error);
  onDone(ok, error, takeCall(data));
}

// Clearing an absent key is not a failure: libsecret answers FALSE without
// an error, and the key is gone either way.
void onClear(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  gboolean ok = secret_password_clear_finish(result, &error);
  onDone(ok, error, takeCall(data));
}

void onSearch(GObject*, GAsyncResult* result, gpointer data) {
  SvMethodCall* call = takeCall(data);
  GError* error = nullptr;
  GList* items = secret_service_search_finish(nullptr, result, &error);
  if (error) {
    respondError(call, error);
  } else {
    try {
      json list = json::array();
      for (GList* l = items; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        GHashTable* attrs = secret_item_get_attributes(item);
        auto* key = static_cast<const gchar*>(g_hash_table_lookup(attrs, "key"));
        auto* app = static_cast<const gchar*>(g_hash_table_lookup(attrs, "application"));
        auto text = secretText(item);
        if (key && text && g_strcmp0(app, SV_SECURE_STORAGE_APPLICATION) == 0) {
          list.push_back({{"key", key}, {"value", *text}});
        }
        g_hash_table_unref(attrs);
      }
      respond(call, list);
    } catch (...) {
      sv_method_call_respond_error(call, "failed", "The stored values could not be passed on");
    }
  }
  g_list_free_full(items, g_object_unref);
  g_clear_error(&error);
  g_object_unref(call);
  finished();
}

// Finds this application's items (the one of `key`, or all of them when
// `key` is null), unlocked and with their secrets loaded. Reads go this way
// rather than through secret_password_lookup, which keeps every reply it
// decodes (libsecret 0.20): a program that reads its token before each
// request would grow without end.
void searchItems(const gchar* key, SecretSearchFlags flags, GCancellable* cancellable, GAsyncReadyCallback done,
                 SvMethodCall* call) {
  // Its own copies: libsecret may keep the table past this call.
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("application"), g_strdup(SV_SECURE_STORAGE_APPLICATION));
  if (key) g_hash_table_insert(attrs, g_strdup("key"), g_strdup(key));
  secret_service_search(nullptr, storageSchema(), attrs,
                        static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                        cancellable, done, call);
  g_hash_table_unref(attrs);
}

using sv::plugin::stringArg;

void invalid(SvMethodCall* call, const std::string& text) {
  sv_method_call_respond_error(call, "invalid_argument", text.c_str());
}

void handle(SvMessenger*, SvMethodCall* call, gpointer) {
  try {
    const std::string method = sv_method_call_get_name(call);
    const json args = json::parse(sv_method_call_get_args(call), nullptr, false);
    GCancellable* cancellable = sv_method_call_get_cancellable(call);
    std::string key, value;

    if (method == "read") {
      if (!stringArg(args, "key", key)) return invalid(call, "read needs a text \"key\"");
      g_object_ref(call);
      enqueue([call, cancellable, key] { searchItems(key.c_str(), SECRET_SEARCH_NONE, cancellable, onRead, call); });
    } else if (method == "write") {
      if (!stringArg(args, "key", key) || !stringArg(args, "value", value)) {
        return invalid(call, "write needs a text \"key\" and a text \"value\"");
      }
      g_object_ref(call);
      enqueue([call, cancellable, key, value] {
        std::string label = "Sonvera: " + key;
        secret_password_store(storageSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                              cancellable, onStore, call, "application", SV_SECURE_STORAGE_APPLICATION,
                              "key", key.c_str(), nullptr);
      });
    } else if (method == "delete") {
      if (!stringArg(args, "key", key)) return invalid(call, "delete needs a text \"key\"");
      g_object_ref(call);
      enqueue([call, cancellable, key] {
        secret_password_clear(storageSchema(), cancellable, onClear, call, "application",
                              SV_SECURE_STORAGE_APPLICATION, "key", key.c_str(), nullptr);
      });
    } else if (method == "readAll") {
      g_object_ref(call);
      enqueue([call, cancellable] { searchItems(nullptr, SECRET_SEARCH_ALL, cancellable, onSearch, call); });
    } else {
      std::string text = "The secure storage has no method \"" + method + "\"";
      sv_method_call_respond_error(call, "not_implemented", text.c_str());
    }
  } catch (...) {
    sv_method_call_respond_error(call, "failed", "The secure storage request could not be started");
  }
}

}  // namespace

extern "C" void sv_secure_storage_plugin_register_with_registrar(SvPluginRegistrar* registrar) {
  g_return_if_fail(SV_IS_PLUGIN_REGISTRAR(registrar));
  sv_messenger_set_method_handler(sv_plugin_registrar_get_messenger(registrar),
                                  SV_SECURE_STORAGE_CHANNEL, handle, nullptr, nullptr);
}
