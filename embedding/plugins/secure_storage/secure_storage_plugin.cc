// Secure storage over libsecret's asynchronous API. Nothing here blocks:
// every request runs on the main loop with the caller's cancellable, so a
// caller's time limit can stop a Secret Service that never answers.
//
// Requests run one at a time, in the order they came: libsecret trips over
// itself when two clears or a clear and a store of the same item overlap
// (a task answered twice), and callers expect their writes in order anyway.
#include "sonvera/secure_storage_plugin.h"

#include "sonvera/embedding.h"

// The D-Bus path calls (a session's path, a secret's decoding), which let a
// read ask the Secret Service directly, without an item object per item.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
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

void respond(SvMethodCall* call, const json& result) { sv_method_call_respond_success(call, dumpJson(result).c_str()); }

// Tells a missing or unreachable Secret Service from one that refused.
void respondError(SvMethodCall* call, GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    sv_method_call_respond_error(call, "cancelled", "The secure storage request was cancelled");
    return;
  }
  bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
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

// The key each of this application's items holds, by item path, as the
// Secret Service reported its attributes: no secret is kept here. An item
// keeps its path and its attributes as long as it lives (this program never
// changes an item's attributes, and a running service gives no path twice),
// so what is here stays true while the same service runs; it is dropped when
// another process owns the service's name. Only items the last search found
// stay here, and only what an item showed while it was unlocked.
struct ItemKeys {
  std::string owner;                             // the service's unique bus name
  std::map<std::string, std::string> keyOfPath;  // "" for an item that turned out not to be ours
};
ItemKeys& itemKeys() {
  static auto* known = new ItemKeys();  // lives as long as the plug-in
  return *known;
}

// The unique name behind the service's well-known name now; empty while
// none owns it.
std::string ownerOf(SecretService* service) {
  gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
  std::string out = owner ? owner : "";
  g_free(owner);
  return out;
}

void followOwner(SecretService* service) {
  ItemKeys& known = itemKeys();
  std::string owner = ownerOf(service);
  if (owner.empty() || owner != known.owner) known.keyOfPath.clear();
  known.owner = std::move(owner);
}

// A read of one or several keys: one search for all of this application's
// items, and right behind it one request for the secrets of the items that
// held the keys at the last search, so that a read usually costs one round
// trip of two requests. The search is the truth of which items exist: a
// guessed secret counts only where the search found that very item, and the
// keys found in other items have their secrets fetched again. An item the
// search finds for the first time is asked for its attributes before its
// key is known. The Secret Service answers a connection's requests in
// order, so a guessed secret is never older than the search; an item gone
// in between gives none and reads as absent. So a key written, replaced or
// removed elsewhere is read as it is now.
struct Lookup {
  SvMethodCall* call;  // a reference of its own
  bool single;         // "read": the answer is the one value itself
  std::vector<std::string> keys;
  std::vector<std::string> paths;              // per key, the item the search found for it; empty when it has none
  std::vector<std::string> unlocked, locked;   // the application's items, as the search found them
  std::map<std::string, std::string> guessed;  // the guessed items' secrets, by path
  std::map<std::string, std::string> fetched;  // the secrets fetched after the search, by path
  // The keys of items that were locked at the search, for this read only: a
  // locked item may show other attributes than it holds.
  std::map<std::string, std::string> lockedKeys;
  bool guessing = false;  // the guessed secrets are on their way
  bool searched = false;  // the search, and what it led to, has answered
  SecretService* service = nullptr;
  std::size_t learning = 0;  // attribute reads under way
  GError* error = nullptr;

  GCancellable* cancellable() const { return sv_method_call_get_cancellable(call); }
  // Keeps the first failure of calls that run side by side.
  void fail(GError* e) {
    if (error)
      g_error_free(e);
    else
      error = e;
  }
  // A side request that may fail without failing the read: only a
  // cancelled read fails for it.
  void failIfCancelled(GError* e) {
    if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      fail(e);
    else
      g_error_free(e);
  }
  bool asked(const std::string& key) const { return std::find(keys.begin(), keys.end(), key) != keys.end(); }
  bool wasLocked(const std::string& path) const {
    return std::find(locked.begin(), locked.end(), path) != locked.end();
  }
  const std::string* keyOf(const std::string& path) const {
    const auto& known = itemKeys().keyOfPath;
    auto it = known.find(path);
    if (it != known.end()) return &it->second;
    it = lockedKeys.find(path);
    return it != lockedKeys.end() ? &it->second : nullptr;
  }
  bool guessHolds(std::size_t i) const { return !paths[i].empty() && guessed.count(paths[i]) && !wasLocked(paths[i]); }
};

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
        const auto& from = l->guessHolds(i) ? l->guessed : l->fetched;
        auto secret = l->paths[i].empty() ? from.end() : from.find(l->paths[i]);
        values[l->keys[i]] = secret != from.end() ? json(secret->second) : json(nullptr);
      }
      respond(l->call, l->single ? values[l->keys.front()] : values);
    } catch (...) {
      sv_method_call_respond_error(l->call, "failed", "The stored values could not be passed on");
    }
  }
  g_clear_error(&l->error);
  g_clear_object(&l->service);
  g_object_unref(l->call);
  delete l;
  finished();
}

// The text secrets of a GetSecrets reply by path; an item the reply leaves
// out (gone, or locked) has none. False for a reply that is not one.
bool takeSecrets(Lookup* l, GVariant* reply, std::map<std::string, std::string>& into) {
  if (!g_variant_is_of_type(reply, G_VARIANT_TYPE("(a{o(oayays)})"))) return false;
  GVariant* secrets = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, secrets);
  const gchar* path = nullptr;
  GVariant* encoded = nullptr;
  while (g_variant_iter_next(&iter, "{&o@(oayays)}", &path, &encoded)) {
    SecretValue* secret = secret_service_decode_dbus_secret(l->service, encoded);
    const gchar* text = secret ? secret_value_get_text(secret) : nullptr;
    if (text) into[path] = text;
    if (secret) secret_value_unref(secret);
    g_variant_unref(encoded);
  }
  g_variant_unref(secrets);
  return true;
}

// One GetSecrets for the given items, asked directly: libsecret's own
// secret calls keep about 1 kB of every reply (0.20) or make an item object
// per item, which costs a round trip of its own.
bool askSecrets(Lookup* l, const std::vector<std::string>& paths, GAsyncReadyCallback done) {
  const gchar* session = secret_service_get_session_dbus_path(l->service);
  if (paths.empty() || !session) return false;
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("ao"));
  for (const auto& p : paths) g_variant_builder_add(&items, "o", p.c_str());
  g_dbus_proxy_call(G_DBUS_PROXY(l->service), "GetSecrets", g_variant_new("(ao&o)", &items, session),
                    G_DBUS_CALL_FLAGS_NONE, -1, l->cancellable(), done, l);
  return true;
}

void onLookupSecrets(GObject* source, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Lookup*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (error) {
    l->fail(error);
  } else {
    if (!takeSecrets(l, reply, l->fetched))
      g_set_error(&l->error, SECRET_ERROR, SECRET_ERROR_PROTOCOL, "The Secret Service sent secrets in an unknown form");
    g_variant_unref(reply);
  }
  endLookup(l);
}

// Once both the search (with what it led to) and the guessed secrets have
// answered.
void settleGuesses(Lookup* l) {
  if (!l->searched || l->guessing) return;
  if (l->error) return endLookup(l);
  std::vector<std::string> again;
  for (std::size_t i = 0; i < l->keys.size(); ++i) {
    if (l->paths[i].empty() || l->guessHolds(i)) continue;
    if (std::find(again.begin(), again.end(), l->paths[i]) == again.end()) again.push_back(l->paths[i]);
  }
  if (again.empty()) return endLookup(l);
  if (askSecrets(l, again, onLookupSecrets)) return;
  g_set_error(&l->error, SECRET_ERROR, SECRET_ERROR_PROTOCOL, "The Secret Service gave no session for secrets");
  endLookup(l);
}

void onGuessedSecrets(GObject* source, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Lookup*>(data);
  l->guessing = false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (error) {
    // A guess may fail where the search tells why (a locked item). Without
    // the guess every found key is fetched again.
    l->failIfCancelled(error);
  } else {
    if (!takeSecrets(l, reply, l->guessed)) l->guessed.clear();
    g_variant_unref(reply);
  }
  settleGuesses(l);
}

void guessSecrets(Lookup* l) {
  std::vector<std::string> paths;
  for (const auto& [path, key] : itemKeys().keyOfPath)
    if (l->asked(key)) paths.push_back(path);
  l->guessing = askSecrets(l, paths, onGuessedSecrets);
}

// Each key's item among those the search found: an unlocked one first, in
// the search's order, as the search by key would give it.
void onSearched(Lookup* l) {
  for (std::size_t i = 0; i < l->keys.size(); ++i) {
    for (const auto* list : {&l->unlocked, &l->locked}) {
      for (const auto& path : *list) {
        const std::string* key = l->keyOf(path);
        if (key && *key == l->keys[i]) {
          l->paths[i] = path;
          break;
        }
      }
      if (!l->paths[i].empty()) break;
    }
  }
  l->searched = true;
  settleGuesses(l);
}

// The key an item holds, when its attributes make it one of this
// application's items of this schema.
std::string keyIn(GVariant* attributes) {
  const gchar *schema = nullptr, *application = nullptr, *key = nullptr;
  if (!g_variant_is_of_type(attributes, G_VARIANT_TYPE("a{ss}"))) return "";
  g_variant_lookup(attributes, "xdg:schema", "&s", &schema);
  g_variant_lookup(attributes, "application", "&s", &application);
  g_variant_lookup(attributes, "key", "&s", &key);
  if (g_strcmp0(schema, SV_SECURE_STORAGE_SCHEMA) != 0 || g_strcmp0(application, SV_SECURE_STORAGE_APPLICATION) != 0)
    return "";
  return key ? key : "";
}

struct Learning {
  Lookup* lookup;
  std::string path;
};

void onAttributes(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Learning> step(static_cast<Learning*>(data));
  Lookup* l = step->lookup;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error) {
    // An item gone since the search reads as absent.
    l->failIfCancelled(error);
  } else {
    GVariant* attributes = nullptr;
    g_variant_get(reply, "(v)", &attributes);
    auto& keys = l->wasLocked(step->path) ? l->lockedKeys : itemKeys().keyOfPath;
    keys[step->path] = keyIn(attributes);
    g_variant_unref(attributes);
    g_variant_unref(reply);
  }
  if (--l->learning == 0) onSearched(l);
}

// The attributes of the items the search found for the first time, all
// asked at once.
void learnKeys(Lookup* l) {
  if (l->error) return onSearched(l);
  const auto& keyOfPath = itemKeys().keyOfPath;
  std::vector<std::string> unknown;
  for (const auto* list : {&l->unlocked, &l->locked})
    for (const auto& path : *list)
      if (!keyOfPath.count(path)) unknown.push_back(path);
  if (unknown.empty()) return onSearched(l);
  GDBusProxy* proxy = G_DBUS_PROXY(l->service);
  l->learning = unknown.size();
  for (const auto& path : unknown) {
    g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path.c_str(),
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, l->cancellable(), onAttributes, new Learning{l, path});
  }
}

void onLookupUnlocked(GObject*, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Lookup*>(data);
  // Items the user kept locked give no secret: they read as absent.
  GError* error = nullptr;
  secret_service_unlock_dbus_paths_finish(l->service, result, nullptr, &error);
  if (error) l->fail(error);
  learnKeys(l);
}

void onLookupPaths(GObject* source, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Lookup*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (error) {
    l->fail(error);
    return onSearched(l);
  }
  const gchar** unlocked = nullptr;
  const gchar** locked = nullptr;
  g_variant_get(reply, "(^a&o^a&o)", &unlocked, &locked);
  for (auto** p = unlocked; p && *p; ++p) l->unlocked.emplace_back(*p);
  for (auto** p = locked; p && *p; ++p) l->locked.emplace_back(*p);
  g_free(unlocked);
  g_free(locked);
  g_variant_unref(reply);

  // A service started anew since the read began may give old paths to
  // other items; and only the items found now are worth remembering.
  followOwner(l->service);
  auto& keyOfPath = itemKeys().keyOfPath;
  for (auto it = keyOfPath.begin(); it != keyOfPath.end();) {
    if (std::find(l->unlocked.begin(), l->unlocked.end(), it->first) == l->unlocked.end() && !l->wasLocked(it->first))
      it = keyOfPath.erase(it);
    else
      ++it;
  }

  // A locked item is unlocked when it may hold a key asked for: its key is
  // one of them, or not known yet.
  std::vector<const gchar*> unlock;
  for (const auto& path : l->locked) {
    auto known = keyOfPath.find(path);
    if (known == keyOfPath.end() || l->asked(known->second)) unlock.push_back(path.c_str());
  }
  if (unlock.empty()) return learnKeys(l);
  unlock.push_back(nullptr);
  secret_service_unlock_dbus_paths(l->service, unlock.data(), l->cancellable(), onLookupUnlocked, l);
}

// The Secret Service's own search, asked directly, as libsecret asks it
// (the schema's name is matched too), for every item of this application.
void searchPaths(Lookup* l) {
  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attrs, "{ss}", "xdg:schema", SV_SECURE_STORAGE_SCHEMA);
  g_variant_builder_add(&attrs, "{ss}", "application", SV_SECURE_STORAGE_APPLICATION);
  g_dbus_proxy_call(G_DBUS_PROXY(l->service), "SearchItems", g_variant_new("(a{ss})", &attrs), G_DBUS_CALL_FLAGS_NONE,
                    -1, l->cancellable(), onLookupPaths, l);
}

void onLookupService(GObject*, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Lookup*>(data);
  l->service = secret_service_get_finish(result, &l->error);
  if (l->error) return endLookup(l);
  followOwner(l->service);
  searchPaths(l);
  guessSecrets(l);
}

void startLookup(SvMethodCall* call, bool single, std::vector<std::string> keys) {
  auto* l = new Lookup{SV_METHOD_CALL(g_object_ref(call)), single, std::move(keys)};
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
        secret_password_store(storageSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), cancellable,
                              onStore, call, "application", SV_SECURE_STORAGE_APPLICATION, "key", key.c_str(), nullptr);
      });
    } else if (method == "delete") {
      if (!stringArg(args, "key", key)) return invalid(call, "delete needs a text \"key\"");
      g_object_ref(call);
      enqueue([call, cancellable, key] {
        secret_password_clear(storageSchema(), cancellable, onClear, call, "application", SV_SECURE_STORAGE_APPLICATION,
                              "key", key.c_str(), nullptr);
      });
    } else if (method == "readAll") {
      g_object_ref(call);
      enqueue([call, cancellable] {
        GHashTable* attrs = ownItemsAttributes();
        auto flags =
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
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
  sv_messenger_set_method_handler(sv_plugin_registrar_get_messenger(registrar), SV_SECURE_STORAGE_CHANNEL, handle,
                                  nullptr, nullptr);
}
