// Secure storage over libsecret's asynchronous API. Nothing here blocks:
// every request runs on the main loop with the caller's cancellable, so a
// caller's time limit can stop a Secret Service that never answers.
//
// Requests run one at a time, in the order they came: libsecret trips over
// itself when two clears or a clear and a store of the same item overlap
// (a task answered twice), and callers expect their writes in order anyway.
#include "sonvera/secure_storage_plugin.h"

#include "sonvera/embedding.h"

// The item-path calls, which skip making an item object per item.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

// A read of one or several keys: the searches for their items go out at
// once, then one request fetches the secrets of all the items found. The
// search is the truth of which item holds a key; the item objects are kept
// by path only to fetch secrets through (making one costs a round trip and a
// signal subscription), so a key written, replaced or removed elsewhere is
// read as it is now.
struct Lookup {
  SvMethodCall* call;  // a reference of its own
  bool single;         // "read": the answer is the one value itself
  std::vector<std::string> keys;
  std::vector<std::string> paths;  // per key; empty when it has no item
  std::vector<std::string> locked;
  std::vector<SecretItem*> items;  // per key, references of its own
  // Per key, the secret its kept item held before this read, referenced so
  // that its address stays its own: the item still holding it afterwards
  // got no secret from this read (it went away in between).
  std::vector<SecretValue*> before;
  SecretService* service = nullptr;
  std::size_t waiting = 0;
  GError* error = nullptr;

  GCancellable* cancellable() const { return sv_method_call_get_cancellable(call); }
  // Keeps the first failure of calls that run side by side.
  void fail(GError* e) {
    if (error)
      g_error_free(e);
    else
      error = e;
  }
};

struct KeyStep {
  Lookup* lookup;
  std::size_t index;
};

// Item objects by path. A path names one item for as long as it exists, and
// a stale entry is never read from: only paths a search has just given are.
std::map<std::string, SecretItem*>& itemsByPath() {
  static auto* items = new std::map<std::string, SecretItem*>();  // lives as long as the plug-in
  return *items;
}
constexpr std::size_t kItemsKept = 64;

void keepItem(const std::string& path, SecretItem* item) {
  auto& kept = itemsByPath();
  if (kept.size() >= kItemsKept) {
    for (auto& [p, i] : kept) g_object_unref(i);
    kept.clear();
  }
  kept[path] = SECRET_ITEM(g_object_ref(item));
}

// The attributes of every item of this application.
GHashTable* ownItemsAttributes() {
  // Its own copies: libsecret may keep the table past the call.
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("application"), g_strdup(SV_SECURE_STORAGE_APPLICATION));
  return attrs;
}

void endLookup(Lookup* l) {
  if (l->error) {
    respondError(l->call, l->error);
  } else {
    try {
      json values = json::object();
      for (std::size_t i = 0; i < l->keys.size(); ++i) {
        SecretValue* secret = i < l->items.size() && l->items[i] ? secret_item_get_secret(l->items[i]) : nullptr;
        const gchar* text = secret && (i >= l->before.size() || secret != l->before[i]) ? secret_value_get_text(secret) : nullptr;
        values[l->keys[i]] = text ? json(text) : json(nullptr);
        if (secret) secret_value_unref(secret);
      }
      respond(l->call, l->single ? values[l->keys.front()] : values);
    } catch (...) {
      sv_method_call_respond_error(l->call, "failed", "The stored values could not be passed on");
    }
  }
  for (auto* item : l->items)
    if (item) g_object_unref(item);
  for (auto* secret : l->before)
    if (secret) secret_value_unref(secret);
  g_clear_error(&l->error);
  g_clear_object(&l->service);
  g_object_unref(l->call);
  delete l;
  finished();
}

void onLookupSecrets(GObject*, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Lookup*>(data);
  GError* error = nullptr;
  if (!secret_item_load_secrets_finish(result, &error) && error) l->fail(error);
  endLookup(l);
}

// One GetSecrets for all the items (libsecret's path-based secret calls keep
// about 1 kB of every reply, 0.20; this one does not).
void fetchSecrets(Lookup* l) {
  if (l->error) return endLookup(l);
  GList* items = nullptr;
  l->before.assign(l->keys.size(), nullptr);
  for (std::size_t i = 0; i < l->items.size(); ++i) {
    SecretItem* item = l->items[i];
    if (!item) continue;
    l->before[i] = secret_item_get_secret(item);
    if (!g_list_find(items, item)) items = g_list_prepend(items, item);
  }
  if (!items) return endLookup(l);
  secret_item_load_secrets(items, l->cancellable(), onLookupSecrets, l);
  g_list_free(items);
}

void onItemMade(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<KeyStep> step(static_cast<KeyStep*>(data));
  Lookup* l = step->lookup;
  GError* error = nullptr;
  SecretItem* item = secret_item_new_for_dbus_path_finish(result, &error);
  if (error) {
    l->fail(error);
  } else {
    const std::string& path = l->paths[step->index];
    keepItem(path, item);
    // Every key of the call that this item holds (a key may be asked twice).
    for (std::size_t k = 0; k < l->keys.size(); ++k)
      if (l->paths[k] == path) l->items[k] = SECRET_ITEM(g_object_ref(item));
    g_object_unref(item);
  }
  if (--l->waiting == 0) fetchSecrets(l);
}

void findItems(Lookup* l) {
  if (l->error) return endLookup(l);
  l->items.assign(l->keys.size(), nullptr);
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < l->keys.size(); ++i) {
    if (l->paths[i].empty()) continue;
    auto it = itemsByPath().find(l->paths[i]);
    bool asked = false;
    for (std::size_t j : missing) asked = asked || l->paths[j] == l->paths[i];
    if (it != itemsByPath().end())
      l->items[i] = SECRET_ITEM(g_object_ref(it->second));
    else if (!asked)
      missing.push_back(i);
  }
  if (missing.empty()) return fetchSecrets(l);
  l->waiting = missing.size();
  for (std::size_t i : missing)
    secret_item_new_for_dbus_path(l->service, l->paths[i].c_str(), SECRET_ITEM_NONE, l->cancellable(), onItemMade,
                                  new KeyStep{l, i});
}

void onLookupUnlocked(GObject*, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Lookup*>(data);
  // Items the user kept locked give no secret: they read as absent.
  GError* error = nullptr;
  secret_service_unlock_dbus_paths_finish(l->service, result, nullptr, &error);
  if (error) l->fail(error);
  findItems(l);
}

void onLookupPaths(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<KeyStep> search(static_cast<KeyStep*>(data));
  Lookup* l = search->lookup;
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (error) {
    l->fail(error);
  } else {
    const gchar** unlocked = nullptr;
    const gchar** locked = nullptr;
    g_variant_get(reply, "(^a&o^a&o)", &unlocked, &locked);
    if (unlocked && unlocked[0]) {
      l->paths[search->index] = unlocked[0];
    } else if (locked && locked[0]) {
      l->paths[search->index] = locked[0];
      l->locked.push_back(locked[0]);
    }
    g_free(unlocked);
    g_free(locked);
    g_variant_unref(reply);
  }
  if (--l->waiting > 0) return;
  if (l->error || l->locked.empty()) return findItems(l);
  std::vector<const gchar*> paths;
  for (const auto& p : l->locked) paths.push_back(p.c_str());
  paths.push_back(nullptr);
  secret_service_unlock_dbus_paths(l->service, paths.data(), l->cancellable(), onLookupUnlocked, l);
}

// The Secret Service's own search, asked directly, as libsecret asks it
// (the schema's name is matched too).
void searchPaths(Lookup* l, std::size_t index) {
  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attrs, "{ss}", "xdg:schema", SV_SECURE_STORAGE_SCHEMA);
  g_variant_builder_add(&attrs, "{ss}", "application", SV_SECURE_STORAGE_APPLICATION);
  g_variant_builder_add(&attrs, "{ss}", "key", l->keys[index].c_str());
  g_dbus_proxy_call(G_DBUS_PROXY(l->service), "SearchItems", g_variant_new("(a{ss})", &attrs),
                    G_DBUS_CALL_FLAGS_NONE, -1, l->cancellable(), onLookupPaths, new KeyStep{l, index});
}

void onLookupService(GObject*, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Lookup*>(data);
  l->service = secret_service_get_finish(result, &l->error);
  if (l->error) return endLookup(l);
  l->waiting = l->keys.size();
  for (std::size_t i = 0; i < l->keys.size(); ++i) searchPaths(l, i);
}

void startLookup(SvMethodCall* call, bool single, std::vector<std::string> keys) {
  auto* l = new Lookup{SV_METHOD_CALL(g_object_ref(call)), single, std::move(keys), {}, {}};
  l->paths.resize(l->keys.size());
  enqueue([l] { secret_service_get(SECRET_SERVICE_OPEN_SESSION, l->cancellable(), onLookupService, l); });
}

using sv::plugin::stringArg;
using sv::plugin::textListArg;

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
      startLookup(call, true, {key});
    } else if (method == "readMany") {
      std::vector<std::string> keys;
      if (!textListArg(args, "keys", keys)) return invalid(call, "readMany needs a list of text \"keys\"");
      startLookup(call, false, std::move(keys));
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
      enqueue([call, cancellable] {
        GHashTable* attrs = ownItemsAttributes();
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        secret_service_search(nullptr, storageSchema(), attrs, flags, cancellable, onSearch, call);
        g_hash_table_unref(attrs);
      });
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
