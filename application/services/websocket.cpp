/*
 * Keeps one WebSocket to the backend open and hands its decoded change messages to listeners in
 * the process. An attempt reads the stored credentials, builds the address, opens the socket and
 * hooks its callbacks; each frame then runs through _onMessage() to the message stream. A failed
 * handshake, a close, a stream error or an unanswered ping leads to _scheduleReconnect(), which
 * drops the socket and sets the timer for the next attempt. A serial number ties attempts and
 * callbacks to their connection, so late results of a replaced one are ignored. Nothing here is
 * locked: the code relies on timers, callbacks and tasks not running at the same time.
 */
#include "services/websocket.hpp"

#include <glib.h>

#include <algorithm>
#include <map>
#include <vector>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/storage.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {

// ---------------------------------------------------------------------------
// MessageStream

struct MessageStream::Entry {
  Listener listener;
  // A flag besides the removal from the list, because add() may be walking a copy that still holds
  // a cancelled entry.
  bool active = true;
  // Weak, so that a subscription may outlive its stream, and so that state and entry do not keep
  // each other alive.
  std::weak_ptr<MessageStream::State> owner;
};

struct MessageStream::State {
  std::vector<std::shared_ptr<Entry>> entries;
  void prune() {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return !e->active; }),
                  entries.end());
  }
};

MessageStream::MessageStream() : state_(std::make_shared<State>()) {}

MessageStream::Subscription MessageStream::listen(Listener listener) {
  auto entry = std::make_shared<Entry>();
  entry->listener = std::move(listener);
  entry->owner = state_;
  state_->entries.push_back(entry);
  return Subscription([entry] {
    // The flag falls first, so a delivery under way skips this entry. Dropping the listener frees
    // what it captured even while add() still holds the entry in its copy.
    entry->active = false;
    entry->listener = nullptr;
    if (auto owner = entry->owner.lock()) owner->prune();
  });
}

void MessageStream::add(const nlohmann::json& message) {
  // A listener may cancel itself or others, or subscribe new ones: deliver
  // to those that listened when the message came, while they still do.
  auto entries = state_->entries;
  for (auto& e : entries) {
    if (!e->active) continue;
    // Called through a copy: a listener that cancels itself clears entry->listener while it is
    // still running, and its captures must live until it returns.
    auto listener = e->listener;
    // A listener that throws is logged, and the others still get the message.
    try {
      listener(message);
    } catch (const std::exception& ex) {
      devLog(std::string("🔴 [WS] Listener failed: ") + ex.what());
    } catch (...) {
      devLog("🔴 [WS] Listener failed.");
    }
  }
}

std::size_t MessageStream::listenerCount() const {
  return static_cast<std::size_t>(
      std::count_if(state_->entries.begin(), state_->entries.end(), [](const auto& e) { return e->active; }));
}

// ---------------------------------------------------------------------------
// WebSocketService

namespace {

// The fallback for messages without a "refresh" array. Names must match exactly; an event that is
// not listed refreshes nothing.
const std::map<std::string, RefreshTargets>& eventTable() {
  static const std::map<std::string, RefreshTargets> table = {
      {"AUDIO_UPDATED", {"devices"}},    {"SETTINGS_UPDATED", {"devices"}},    {"STREAM_UPDATED", {"devices"}},
      {"DEVICE_MODIFIED", {"devices"}},  {"DEVICE_ADDED", {"devices"}},        {"DEVICE_DELETED", {"devices"}},
      {"DEVICE_CONNECTED", {"devices"}}, {"DEVICE_DISCONNECTED", {"devices"}}, {"GROUP_UPDATED", {"groups", "devices"}},
  };
  return table;
}

// A missing key reads "null", the same as an explicit null; other values that are not text appear
// as JSON, so 7 gives "7".
std::string valueText(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end()) return "null";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string join(const RefreshTargets& targets) {
  std::string out;
  for (const auto& t : targets) {
    if (!out.empty()) out += ",";
    out += t;
  }
  return out;
}

// Gives log lines a readable class name; whatever is not listed, a JSON error for example, is
// logged as "Exception".
const char* kindOf(const std::exception& e) {
  if (dynamic_cast<const SocketException*>(&e)) return "SocketException";
  if (dynamic_cast<const ClientException*>(&e)) return "ClientException";
  if (dynamic_cast<const CancelledException*>(&e)) return "CancelledException";
  if (dynamic_cast<const TimeoutException*>(&e)) return "TimeoutException";
  return "Exception";
}

// The address carries the session and the access token in its query: an
// error text that repeats the address must not carry them into the log.
std::string withoutCredentials(std::string text, const std::string& url) {
  const std::string bare = withoutQuery(url);
  // Relies on bare being the beginning of url: the query is whatever follows it. It is searched
  // for on its own as well, for error texts that quote only the path and query.
  const auto query = url.substr(bare.size());
  for (const std::string* needle : {&url, &query}) {
    // An empty needle matches at every position and is replaced by nothing, so the loop below
    // would never advance.
    if (needle->empty()) continue;
    const std::string replacement = needle == &url ? bare : std::string();
    for (auto pos = text.find(*needle); pos != std::string::npos; pos = text.find(*needle, pos)) {
      text.replace(pos, needle->size(), replacement);
      // Continues behind the inserted text. For an address without a query the replacement equals
      // the needle, and the same match would be found for good.
      pos += replacement.size();
    }
  }
  return text;
}

}  // namespace

WebSocketService::WebSocketService() = default;
// Attempts still running are destroyed along with _scope, and their AttemptEnd reads _serial and
// writes _connecting, so these members must outlive it.
WebSocketService::~WebSocketService() = default;

WebSocketService& WebSocketService::_instance() {
  // Since no destructor runs at exit, the reference stays valid for code that runs during the
  // destruction of other statics.
  static WebSocketService* instance = new WebSocketService();  // never released
  return *instance;
}

// Counts UTF-8 characters, not bytes, so a multi-byte character is not split. "abcdefgh" comes
// back whole, "abcdefghi" as "abcdefgh…".
std::string WebSocketService::shortId(std::string_view value) {
  const gchar* begin = value.data();
  const gchar* end = begin + value.size();
  const gchar* cut = begin;
  int count = 0;
  while (cut < end && count < 8) {
    cut = g_utf8_find_next_char(cut, end);
    // GLib returns null once the character just passed was the last one before end.
    if (!cut) cut = end;
    ++count;
  }
  if (cut >= end) return std::string(value);
  return std::string(begin, cut) + "…";
}

bool WebSocketService::announcesOrderUpdate(const nlohmann::json& message) {
  if (!message.is_object()) return false;
  auto announces = [&](const char* key) {
    auto it = message.find(key);
    // The type check must come first, because get_ref() throws on a value that is not text.
    return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == "ORDER_UPDATED";
  };
  return announces("type") || announces("event");
}

RefreshTargets WebSocketService::getRefreshTargets(const nlohmann::json& message) {
  RefreshTargets targets;
  if (!message.is_object()) return targets;
  auto refresh = message.find("refresh");
  // An array here decides alone, even when empty: {"refresh":[],"event":"DEVICE_ADDED"} refreshes
  // nothing. Items are trimmed, and blanks and non-texts dropped, so [" devices ","",3] gives just
  // "devices". A "refresh" of another type falls through to the event table.
  if (refresh != message.end() && refresh->is_array()) {
    for (const auto& item : *refresh) {
      if (!item.is_string()) continue;
      std::string t = trimWhitespace(item.get<std::string>());
      if (!t.empty()) targets.insert(std::move(t));
    }
    return targets;
  }
  auto event = message.find("event");
  if (event != message.end() && event->is_string()) {
    auto hit = eventTable().find(event->get<std::string>());
    if (hit != eventTable().end()) return hit->second;
  }
  return targets;
}

struct WebSocketService::Attempt {
  bool finished = false;
  std::vector<std::shared_ptr<Completion<Unit>>> waiters;

  // May be called twice; the second call does nothing. The waiters are moved out before any is
  // completed, since completing one may resume code that reaches this attempt again.
  void finish() {
    if (finished) return;
    finished = true;
    auto waiting = std::move(waiters);
    for (auto& w : waiting) w->complete(Unit{});
  }
};

// However an attempt's frame ends (done, failed, or destroyed by disconnect()
// or the channel going away), the connecting mark goes with it and its
// callers hear of it. A mark left behind would make every later connect()
// an ignored one.
struct WebSocketService::AttemptEnd {
  // A plain pointer is enough because the attempt runs in the channel's own _scope and ends with
  // it.
  WebSocketService* channel;
  std::uint64_t serial;
  std::shared_ptr<Attempt> attempt;

  AttemptEnd(WebSocketService* c, std::uint64_t s, std::shared_ptr<Attempt> a)
      : channel(c), serial(s), attempt(std::move(a)) {}
  AttemptEnd(const AttemptEnd&) = delete;
  AttemptEnd& operator=(const AttemptEnd&) = delete;
  ~AttemptEnd() {
    // An attempt that was replaced must not clear its successor's mark. With attempt 1 running,
    // disconnect() raises the serial to 2 and a new connect() to 3, so the end of attempt 1 leaves
    // _connecting alone.
    if (channel->_serial == serial) channel->_connecting = false;
    attempt->finish();
  }
};

Task<void> WebSocketService::connect() {
  std::shared_ptr<Attempt> attempt = _startConnect();
  // A null attempt means a connection is open or being opened: such a caller returns at once and
  // does not wait for the attempt under way.
  if (!attempt || attempt->finished) co_return;
  CompletionAwaiter<Unit> ended([attempt](std::shared_ptr<Completion<Unit>> c) {
    // finish() completes only the waiters it finds, so one added after it would wait for good;
    // hence the second look at finished.
    if (attempt->finished)
      c->complete(Unit{});
    else
      attempt->waiters.push_back(std::move(c));
  });
  co_await ended;
}

std::shared_ptr<WebSocketService::Attempt> WebSocketService::_startConnect() {
  if (_connection || _connecting) {
    devLog(_connecting ? "🟡 [WS] connect() ignored — already connecting."
                       : "🟡 [WS] connect() ignored — already connected.");
    return nullptr;
  }
  // Set before the spawn: if the attempt ended inside spawn(), a mark set afterwards would stay
  // on, and later calls would be ignored.
  _connecting = true;
  _closedOnRequest = false;
  // A reconnect still waiting is overtaken by this attempt. When the timer itself called, it has
  // already fired.
  _reconnectTimer.cancel();
  const std::uint64_t serial = ++_serial;
  auto attempt = std::make_shared<Attempt>();
  _scope.spawn(_connectAttempt(serial, attempt), "ws connect");
  return attempt;
}

Task<void> WebSocketService::_connectAttempt(std::uint64_t serial, std::shared_ptr<Attempt> attempt) {
  AttemptEnd end(this, serial, std::move(attempt));
  // Only the attempt still in force may touch the shared state: a
  // disconnect (and perhaps a new connect) may have come meanwhile.
  auto current = [this, serial] { return serial == _serial; };

  try {
    // The order of the keys fixes which result is stored[0] and which stored[1] below.
    std::vector<std::string> keys{"Session", "access_token"};
    auto readStored = Storage::getManyFromStorage(std::move(keys));
    std::vector<std::optional<std::string>> stored = co_await readStored;
    const std::optional<std::string>& session = stored[0];
    const std::optional<std::string>& token = stored[1];
    if (!current()) co_return;
    // Missing credentials end the attempt without a reconnect: trying again would find the same
    // gap, so it takes a new connect() call, for instance after a login.
    if (!session || !token) {
      devLog(!session ? "🔴 [WS] Cannot connect: missing Session." : "🔴 [WS] Cannot connect: missing access_token.");
      co_return;
    }

    std::string base = AppConfig::instance().backendUrl;
    if (base.rfind("https", 0) == 0)
      base = "wss" + base.substr(5);
    else if (base.rfind("http", 0) == 0)
      base = "ws" + base.substr(4);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Both values are encoded, since a "&" or "#" inside one would otherwise end it early. From
    // here on url holds credentials, so log lines use base instead.
    const std::string url =
        base + "/ws?session=" + encodeQueryComponent(*session) + "&token=" + encodeQueryComponent(*token);

    devLog("🟡 [WS] Connecting to " + base + "/ws (session=" + shortId(*session) + ")");

    std::unique_ptr<WebSocketConnection> connection;
    // Has its own handler because url is known only in here, and withoutCredentials() needs it to
    // clean the error text. A timeout of the upgrade lands there as well.
    try {
      // A backend that takes the connection and never answers the upgrade
      // would otherwise hold the channel in "connecting" for good.
      auto open = withTimeout(WebSocket::connect(url), kUpgradeTimeoutMs);
      connection = co_await open;
    } catch (const std::exception& e) {
      if (!current()) co_return;
      devLog("🔴 [WS] Handshake failed: " + withoutCredentials(e.what(), url) + " (" + kindOf(e) + ")");
      _scheduleReconnect();
      co_return;
    }
    if (!current()) co_return;  // disconnected during the handshake: the socket goes

    // Must be set before _listen(), which dereferences it, and before any callback, since
    // _isCurrent() is false without a connection.
    _connection = std::move(connection);
    devLog("🟢 [WS] Connected.");
    // Only a completed handshake resets the back-off, so the next loss starts again at 1 s.
    _attempts = 0;
    _pingTimer = Timer::periodic(kPingIntervalMs, [this] { _onPingTick(); });
    _listen(serial);
  } catch (const std::exception& e) {
    // Reached when the storage read throws, for example. Unlike a missing value, this is tried
    // again.
    if (!current()) co_return;
    devLog(std::string("🔴 [WS] Handshake failed: ") + e.what() + " (" + kindOf(e) + ")");
    _scheduleReconnect();
  }
}

void WebSocketService::_listen(std::uint64_t serial) {
  _connection->onMessage([this, serial](const WebSocketMessage& frame) {
    if (_isCurrent(serial)) _onMessage(frame);
  });
  _connection->onClosed([this, serial](int code, const std::string& reason) {
    if (!_isCurrent(serial)) return;
    // Logged first, because _scheduleReconnect() destroys the connection this callback belongs to,
    // and the reason text may go with it.
    devLog("🟠 [WS] Closed by server (code=" + std::to_string(code) + ", reason=" + reason + ").");
    _scheduleReconnect();
  });
  _connection->onError([this, serial](const std::string& text) {
    if (!_isCurrent(serial)) return;
    devLog("🔴 [WS] Stream error: " + text);
    _scheduleReconnect();
  });
}

void WebSocketService::_onPingTick() {
  if (_connection) _connection->sendText(R"({"type":"ping"})");
  // Armed only after a first pong, so a backend that never answers pings is not cut off. _pongSeen
  // is not reset, so the knowledge carries over to later connections. The 10 s wait ends well
  // before the next ping at 30 s.
  if (_pongSeen) _pongWatchdog = Timer::oneShot(kPongTimeoutMs, [this] { _onWatchdog(); });
}

void WebSocketService::_onWatchdog() {
  devLog("🔴 [WS] No pong within 10s — connection looks dead, reconnecting.");
  if (_connection) _connection->close();
  _scheduleReconnect();
}

void WebSocketService::_onMessage(const WebSocketMessage& frame) {
  // Any frame shows that the connection lives.
  _pongWatchdog.cancel();
  nlohmann::json message;
  try {
    // Thrown to share the handler below: a binary or undecodable frame is logged and dropped, and
    // the connection stays open.
    if (!frame.isText) throw FormatException("frame holds bytes, not text");
    message = parseJson(frame.data);
  } catch (const std::exception& e) {
    devLog("🔴 [WS] Could not decode message: " + readErrorText(e));
    return;
  }
  if (!message.is_object()) return;
  auto type = message.find("type");
  if (type != message.end() && type->is_string()) {
    // The first pong is what arms the watchdog for later pings. Neither pong nor ping reaches the
    // listeners.
    if (*type == "pong") {
      _pongSeen = true;
      return;
    }
    if (*type == "ping") return;
  }
  auto source = message.find("source");
  std::string sourceText;
  if (source != message.end() && !source->is_null())
    sourceText = source->is_string() ? source->get<std::string>() : source->dump();
  devLog("🔵 [WS] Event: " + valueText(message, "event") + " (source=" + shortId(sourceText) +
         ", refresh=" + join(getRefreshTargets(message)) + ")");
  // Listeners run inside this call and may call disconnect(), which destroys the connection, so
  // nothing of it or of the frame is used afterwards.
  _messages.add(message);
}

void WebSocketService::_teardownSocket() {
  _pingTimer.cancel();
  _pongWatchdog.cancel();
  // Destroying the connection detaches its callbacks, so whatever it still
  // reports is never heard; this may run inside one of them.
  _connection.reset();
  // The reconnect timer calls _startConnect(), which ignores the call while this mark is set.
  _connecting = false;
}

void WebSocketService::_scheduleReconnect() {
  // Comes before the check below, so the dead socket and its timers go even when no reconnect is
  // wanted.
  _teardownSocket();
  if (_closedOnRequest) return;
  // Doubles with each failure: 0 earlier attempts give 1 s, 3 give 8 s, and 5 give 32, cut to 30
  // s. The count stops at kMaxBackoffStep, so the shift stays small however long the backend is
  // away.
  const int seconds = std::min(1 << std::min(_attempts, kMaxBackoffStep), 30);
  if (_attempts < kMaxBackoffStep) ++_attempts;
  devLog("🟠 [WS] Reconnecting in " + std::to_string(seconds) + "s...");
  _reconnectTimer = Timer::oneShot(seconds * 1000LL, [this] { _startConnect(); });
}

void WebSocketService::disconnect() {
  // Stays set until the next _startConnect() and keeps _scheduleReconnect() from setting a timer.
  _closedOnRequest = true;
  // Raised before the cancel, so an attempt destroyed by it counts as replaced; its AttemptEnd
  // still releases the callers waiting in connect().
  ++_serial;        // a handshake under way is dropped when it completes
  _scope.cancel();  // and one still waiting is given up now
  _reconnectTimer.cancel();
  _pingTimer.cancel();
  _pongWatchdog.cancel();
  if (_connection) {
    _connection->close();
    _connection.reset();
  }
  _connecting = false;
  // The next connect() starts its back-off from 1 s again.
  _attempts = 0;
  devLog("⚪ [WS] Disconnected manually.");
}

}  // namespace sv
