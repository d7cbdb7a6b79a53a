/*
 * Serves the secure storage channel from a map in memory, in place of a keyring. The handler
 * records the name of a call and queues it; the answer is worked out later, in the main loop, and
 * sent back as JSON text or as an error code. A caller therefore gets no reply until the loop
 * runs. The state is shared by the store object, the channel handler and the queued answers, so an
 * answer still waiting when the store is destroyed has a valid map to work on.
 */
#include "support/memory_secure_storage.hpp"

#include <nlohmann/json.hpp>

#include "platform/async.hpp"
#include "platform/channel.hpp"
#include "platform/secure_store.hpp"
#include "plugin_args.hpp"
#include "sonvera/secure_storage_plugin.h"
#include "support/fake_backend_fixture.hpp"

namespace sv::test {
namespace {

using nlohmann::json;

using plugin::stringArg;
using plugin::textListArg;

// Writes compact JSON. Invalid UTF-8 in a stored value is replaced, where the default handler
// would throw.
std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

using Items = MemorySecureStorage::Items;
using State = MemorySecureStorage::State;

// Holds a share of the state and a reference to the call, keeping both alive until the queued
// answer has run.
struct Pending {
  std::shared_ptr<State> state;
  SvMethodCall* call;
};

void answer(State& state, SvMethodCall* call);

// The keyring answers later, never inside the call; so does this store, in
// the order the calls came.
void handle(SvMessenger*, SvMethodCall* call, gpointer data) {
  auto* state = static_cast<std::shared_ptr<State>*>(data);
  (*state)->calls.push_back(sv_method_call_get_name(call));
  // GLib dispatches ready sources of equal priority in the order they were added, which keeps the
  // answers in call order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        // A C++ exception must not pass through GLib's C frames, so a failure becomes an error
        // reply and the clean-up below still runs.
        try {
          answer(*p->state, p->call);
        } catch (...) {
          sv_method_call_respond_error(p->call, "failed", "The secure storage request failed");
        }
        g_object_unref(p->call);
        delete p;
        return G_SOURCE_REMOVE;
      },
      new Pending{*state, SV_METHOD_CALL(g_object_ref(call))}, nullptr);
}

void answer(State& state, SvMethodCall* call) {
  Items& items = state.items;
  // Checked when the answer runs, not when the call came, so a write cancelled while queued leaves
  // the items untouched.
  if (g_cancellable_is_cancelled(sv_method_call_get_cancellable(call))) {
    sv_method_call_respond_error(call, "cancelled", "The secure storage request was cancelled");
    return;
  }
  const std::string method = sv_method_call_get_name(call);
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  const json args = json::parse(sv_method_call_get_args(call), nullptr, false);
  std::string key, value;
  if (method == "read") {
    if (!stringArg(args, "key", key)) {
      sv_method_call_respond_error(call, "invalid_argument", "read needs a text \"key\"");
      return;
    }
    auto it = items.find(key);
    // A missing key is a success with null; a stored abc goes out as the JSON string "abc", quotes
    // included.
    sv_method_call_respond_success(call, it == items.end() ? "null" : dumpJson(it->second).c_str());
  } else if (method == "readMany") {
    std::vector<std::string> keys;
    if (!textListArg(args, "keys", keys)) {
      sv_method_call_respond_error(call, "invalid_argument", "readMany needs a list of text \"keys\"");
      return;
    }
    // Starts as an object so that an empty key list answers {} and not null. A key with no item is
    // still listed, with null as its value.
    json values = json::object();
    for (const auto& k : keys) {
      auto it = items.find(k);
      values[k] = it == items.end() ? json(nullptr) : json(it->second);
    }
    sv_method_call_respond_success(call, dumpJson(values).c_str());
  } else if (method == "write") {
    if (!stringArg(args, "key", key) || !stringArg(args, "value", value)) {
      sv_method_call_respond_error(call, "invalid_argument", "write needs a text \"key\" and a text \"value\"");
      return;
    }
    items[key] = value;
    sv_method_call_respond_success(call, "null");
  } else if (method == "delete") {
    if (!stringArg(args, "key", key)) {
      sv_method_call_respond_error(call, "invalid_argument", "delete needs a text \"key\"");
      return;
    }
    // Erasing a key that is not there changes nothing and still succeeds.
    items.erase(key);
    sv_method_call_respond_success(call, "null");
  } else if (method == "readAll") {
    json list = json::array();
    for (const auto& [k, v] : items) list.push_back({{"key", k}, {"value", v}});
    sv_method_call_respond_success(call, dumpJson(list).c_str());
  } else {
    std::string text = "The secure storage has no method \"" + method + "\"";
    sv_method_call_respond_error(call, "not_implemented", text.c_str());
  }
}

}  // namespace

MemorySecureStorage::MemorySecureStorage() : host_(sv_plugin_host_new(nullptr)), state_(std::make_shared<State>()) {
  SvPluginRegistrar* r =
      sv_plugin_registry_get_registrar_for_plugin(SV_PLUGIN_REGISTRY(host_), SV_SECURE_STORAGE_PLUGIN_NAME);
  // The handler gets its own heap-allocated share of the state, which the destroy callback deletes
  // when the registration is dropped.
  sv_messenger_set_method_handler(sv_plugin_registrar_get_messenger(r), SV_SECURE_STORAGE_CHANNEL, handle,
                                  new std::shared_ptr<State>(state_),
                                  [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  g_object_unref(r);
  setMessenger(messenger());
}

// Walks the list returned by readAll, not the store itself, so removing items does not disturb the
// loop. A step that fails or times out throws and leaves the remaining items in place.
void clearSecureStore() {
  for (auto& [key, value] : runBounded(SecureStore::readAll(), "reading the secure store to clear it"))
    runBounded(SecureStore::remove(key), "removing " + key + " from the secure store");
}

MemorySecureStorage::~MemorySecureStorage() {
  // Detached first, so the library does not keep a messenger whose host has been released.
  setMessenger(nullptr);
  g_object_unref(host_);
}

}  // namespace sv::test
