/*
 * Sends JSON calls through the one process-wide messenger and turns its callback into an awaitable
 * result. invokeMethod serialises the arguments, starts the call and suspends; onResponse copies
 * the reply into the completion, which resumes it to parse the text or throw PlatformException.
 * setMessenger has to come first, otherwise each call fails with "no_messenger".
 */
#include "platform/channel.hpp"

#include <memory>

#include "sonvera/messenger.h"
#include "utils/ordered_json.hpp"

namespace sv {

PlatformException::PlatformException(std::string code, std::string message)
    : std::runtime_error(code + ": " + message), code_(std::move(code)), message_(std::move(message)) {}

namespace {

SvMessenger*& current() {
  static SvMessenger* m = nullptr;
  return m;
}

// The reply as the messenger delivers it: text on success, or an error.
struct Reply {
  bool ok = false;
  std::string text, code, message;
};
using ReplyState = std::shared_ptr<Completion<Reply>>;

// Success is decided by a non-null result alone, so an empty string still counts as an answer. The
// strings are copied here because the coroutine may read them after this callback returns.
void onResponse(const gchar* result, const gchar* code, const gchar* message, gpointer data) {
  auto* holder = static_cast<ReplyState*>(data);
  try {
    Reply r;
    r.ok = result != nullptr;
    if (result) r.text = result;
    if (code) r.code = code;
    if (message) r.message = message;
    (*holder)->complete(std::move(r));
  } catch (...) {
    // Nothing may escape into the messenger's C code.
  }
  delete holder;
}

}  // namespace

void setMessenger(SvMessenger* messenger) {
  SvMessenger*& m = current();
  // Referencing the new messenger before releasing the old keeps it alive when both are the same
  // object.
  if (messenger) g_object_ref(messenger);
  if (m) g_object_unref(m);
  m = messenger;
}

SvMessenger* messenger() { return current(); }

Task<nlohmann::json> invokeMethod(std::string channel, std::string method, nlohmann::json args) {
  SvMessenger* m = current();
  if (m == nullptr) throw PlatformException("no_messenger", "No platform messenger is set");
  g_object_ref(m);
  // Holds the messenger across the suspension, during which setMessenger may drop the global
  // reference.
  std::shared_ptr<SvMessenger> keep(m, [](SvMessenger* p) { g_object_unref(p); });
  std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), [](GCancellable* c) { g_object_unref(c); });
  // Invalid UTF-8 in a string is replaced instead of making dump throw.
  const std::string argsText = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  CompletionAwaiter<Reply> waiter([&](ReplyState state) {
    state->onAbandon = [cancellable] { g_cancellable_cancel(cancellable.get()); };
    // The heap-allocated pointer keeps the completion alive for the callback, and onResponse
    // deletes it.
    sv_messenger_invoke_method(m, channel.c_str(), method.c_str(), argsText.c_str(), cancellable.get(), onResponse,
                               new ReplyState(state));
  });
  Reply reply = co_await waiter;
  if (!reply.ok) throw PlatformException(reply.code, reply.message);
  nlohmann::json result = parseJsonOrDiscarded(reply.text);
  if (result.is_discarded()) {
    throw PlatformException("invalid_response", "The answer to \"" + method + "\" on \"" + channel + "\" is not JSON");
  }
  co_return result;
}

}  // namespace sv
