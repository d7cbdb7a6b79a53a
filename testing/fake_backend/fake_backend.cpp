/*
 * Runs an HTTP and WebSocket server on the loopback address whose answers a test can script and
 * whose traffic it can inspect. A request is recorded, then either parked until release() or
 * answered by the newest matching route, after which an injected fault may replace, delay or cut
 * the reply. Routes, faults and parked requests live in Impl; the request log and several counters
 * live in FakeBackend, reached through Impl::self. The work happens in GLib main context callbacks
 * without locks, so that context must be iterated. The load functions fill a State and do not
 * touch the server.
 */
#include "fake_backend/fake_backend.hpp"

#include <cstdio>

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace sv::fake {

// ---------------------------------------------------------------------------
// Request and reply helpers

namespace {
// Ignores case for ASCII letters only, whatever the locale; it serves both header names and HTTP
// methods.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

// Keeps empty segments, so slashes at either end count: "/a/b" gives "", "a", "b" and "/a/" gives
// "", "a", "". The loop also runs when start equals the size, which yields that last empty segment
// and turns an empty path into one empty segment.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string unescape(const std::string& s) {
  gchar* raw = g_uri_unescape_string(s.c_str(), nullptr);
  // GLib returns null for an invalid escape such as "%zz"; the text is then kept as it came.
  if (!raw) return s;
  std::string out(raw);
  g_free(raw);
  return out;
}
}  // namespace

// Returns the first match when a header is repeated. A missing header and an empty one both give
// "", so use hasHeader() to tell them apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return v;
  return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return true;
  return false;
}

std::string RecordedRequest::queryParam(const std::string& name) const {
  auto it = queryParams.find(name);
  return it == queryParams.end() ? std::string() : it->second;
}

// A body that is not JSON gives a discarded value instead of an exception; check is_discarded()
// where that matters.
nlohmann::json RecordedRequest::json() const {
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

Reply Reply::json(const nlohmann::json& body, int status) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}
// A separate overload so that keys go out in insertion order; going through plain nlohmann::json
// would sort them.
Reply Reply::json(const nlohmann::ordered_json& body, int status) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}
Reply Reply::text(std::string body, int status, std::string contentType) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}
Reply Reply::bytes(std::string body, std::string contentType, int status) {
  return text(std::move(body), status, std::move(contentType));
}
// The cleared type makes Impl::apply() remove the Content-Type header altogether.
Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  r.contentType.clear();
  return r;
}
Reply Reply::redirect(std::string location, int status) {
  Reply r = empty(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}
// A positive streamBytes is what sends Impl::apply() to startStream(), and body is then ignored.
// With zero bytes the reply goes out as an ordinary empty one.
Reply Reply::streamed(std::size_t bytes, bool declareLength, std::string contentType) {
  Reply r;
  r.contentType = std::move(contentType);
  r.streamBytes = bytes;
  r.streamDeclaresLength = declareLength;
  return r;
}

// Each of these factories sets one field and leaves the others at their defaults, so a caller can
// combine effects, for example a delay with a status. Impl::handle() settles which effect wins.
Fault Fault::withStatus(int status) {
  Fault f;
  f.status = status;
  return f;
}
Fault Fault::delayed(int ms) {
  Fault f;
  f.delayMs = ms;
  return f;
}
Fault Fault::stalled() {
  Fault f;
  f.stall = true;
  return f;
}
Fault Fault::malformedBody() {
  Fault f;
  f.malformed = true;
  return f;
}
Fault Fault::dropped() {
  Fault f;
  f.drop = true;
  return f;
}
Fault Fault::garbageReply() {
  Fault f;
  f.garbage = true;
  return f;
}

// Segments are compared one by one and their number must agree, so a "{name}" placeholder stands
// for exactly one non-empty segment. "/stream/group/{id}" matches "/stream/group/7" with id "7",
// but neither "/stream/group/" nor "/stream/group/7/x". Literal segments are case-sensitive and
// compared in their raw, still escaped form.
bool matchPath(const std::string& pattern, const std::string& path, std::map<std::string, std::string>* params) {
  auto want = splitPath(pattern);
  auto have = splitPath(path);
  if (want.size() != have.size()) return false;
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
      if (have[i].empty()) return false;
      // Unescaped after the split, so an escaped slash stays within its segment: "a%2Fb" yields
      // the value "a/b".
      found[w.substr(1, w.size() - 2)] = unescape(have[i]);
    } else if (w != have[i]) {
      return false;
    }
  }
  // Written on a full match only; a failed attempt leaves the caller's map as it was.
  if (params) *params = std::move(found);
  return true;
}

void loadDemoState(State& state) {
  // Starts from an empty state, so whatever the caller had set up before is discarded.
  state = State{};
  state.accounts.push_back(
      {{"email", "demo@sonvera.test"},
       {"password", "Demo-pass-2026"},
       {"name", "Demo User"},
       {"activated", true},
       {"user_type", "user"},
       {"userdata",
        {{"tax_number", "5260250995"},
         {"name", "Demo"},
         {"last_name", "User"},
         {"company_name", "Sonvera Demo"},
         {"phone_number", "+48 22 123 45 67"},
         {"address", {{"street", "ul. Przykładowa 12"}, {"town", "Warszawa"}, {"postal_code", "00-950"}}}}},
       {"limits", {{"streamer_devices", 4}, {"basic_devices", 6}}}});
  auto device = [&](const char* mac, const char* name, const char* type, const char* service, bool connected) {
    nlohmann::json d = {{"macAddress", mac}, {"name", name}, {"deviceType", type}, {"connected", connected}};
    // With a null service the key is left out rather than stored as null.
    if (service) d["service"] = service;
    state.devices.push_back(std::move(d));
  };
  device("00:11:22:33:44:01", "Living room", "Sonvera", "box", true);
  device("00:11:22:33:44:02", "Kitchen", "Sonvera", "box-mini", false);
  device("00:11:22:33:44:03", "Reception", "Sonvera", "player", true);
  device("00:11:22:33:44:04", "Terrace", "Sonvera", "box-mini", true);
  device("00:11:22:33:44:05", "Office", "Sonvera", "box", false);
  device("aa:bb:cc:00:00:01", "Lobby streamer", "SonveraStreamer", nullptr, true);
  device("aa:bb:cc:00:00:02", "Browser streamer", "SonveraStreamer", nullptr, false);
  device("aa:bb:cc:00:00:03", "Shop window", "SonveraStreamer", nullptr, true);
  state.groups.push_back({{"id", "1"},
                          {"name", "Ground floor"},
                          {"devices", {"00:11:22:33:44:01", "00:11:22:33:44:02", "aa:bb:cc:00:00:01"}}});
  state.groups.push_back({{"id", "2"}, {"name", "Outdoor"}, {"devices", {"00:11:22:33:44:04"}}});
  state.groups.push_back({{"id", "3"}, {"name", "Shop"}, {"devices", {"00:11:22:33:44:03", "aa:bb:cc:00:00:03"}}});
  loadDemoPayments(state);
  loadDemoSubscriptions(state);
  loadDemoDeviceConfig(state);
}

// Lower bounds keep small runs roomy, while larger ones scale with the device count: 200 devices
// give 60 and 500, 1000 give 100 and 1000. A tenth suffices for streamers because loadBenchState()
// makes one device in ten a streamer.
nlohmann::json benchLimits(int devices) {
  return {{"streamer_devices", std::max(60, devices / 10)}, {"basic_devices", std::max(500, devices)}};
}

// Builds on the demo state, so the account, payments, subscriptions and device settings come from
// there, while devices and groups are replaced by generated ones. The result depends on the two
// counts alone, which keeps runs comparable.
void loadBenchState(State& state, int devices, int groups) {
  loadDemoState(state);
  // Relies on loadDemoState() having just added the first account.
  state.accounts[0]["limits"] = benchLimits(devices);
  state.devices = nlohmann::json::array();
  state.groups = nlohmann::json::array();
  static const char* const services[] = {"box", "player", "box-mini"};
  char mac[18];
  for (int i = 0; i < devices; ++i) {
    // The index fills the last two bytes: device 300 gets 02:00:00:00:01:2c. Addresses are
    // distinct for up to 65536 devices. The buffer holds 17 characters and the terminator.
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", (i / 256) & 0xff, i % 256);
    // Indexes 9, 19, 29 and so on are streamers. Disconnected devices are those whose index
    // divides by 5, so each of them is a speaker.
    const bool streamer = i % 10 == 9;
    nlohmann::json d = {{"macAddress", mac},
                        {"name", (streamer ? "Streamer " : "Speaker ") + std::to_string(i + 1)},
                        {"deviceType", streamer ? "SonveraStreamer" : "Sonvera"},
                        {"connected", i % 5 != 0}};
    if (!streamer) d["service"] = services[i % 3];
    state.devices.push_back(std::move(d));
  }
  // Nine of every ten devices in a group, in runs; the rest in none.
  const int perGroup = groups > 0 ? devices / groups * 9 / 10 : 0;
  // Integer division rounds down twice, which keeps the index below the device count: 100 devices
  // in 7 groups give 14, then 126 / 10 = 12 per group, so the second group takes indexes 12 to 23
  // and 84 devices are grouped in total. With fewer devices than groups, the groups stay empty.
  for (int g = 0; g < groups; ++g) {
    nlohmann::json members = nlohmann::json::array();
    for (int k = 0; k < perGroup; ++k) members.push_back(state.devices[g * perGroup + k]["macAddress"]);
    state.groups.push_back(
        {{"id", std::to_string(g + 1)}, {"name", "Zone " + std::to_string(g + 1)}, {"devices", std::move(members)}});
  }
}

// ---------------------------------------------------------------------------
// The server

namespace {
struct Route {
  std::string method, pattern;
  Handler handler;
};
struct FaultRule {
  std::string method, pattern;
  Fault fault;
};
// The wildcard counts on the wanted side only, that is in a rule or a query, not in a request's
// own method.
bool methodMatches(const std::string& want, const std::string& have) { return want == "*" || sameName(want, have); }
}  // namespace

struct FakeBackend::Impl {
  // A request whose answer waits: delayed (a timer), stalled (forever) or
  // held (until release()).
  struct Held {
    Impl* owner = nullptr;
    SoupServerMessage* msg = nullptr;
    guint timer = 0;
    GSource* watch = nullptr;  // notices the client closing its socket
    bool stall = false;
    bool gone = false;  // the client went away
    Reply reply;
    // Held for release(): the route has not answered yet.
    std::optional<RecordedRequest> unanswered;
  };
  // A streamed body being written: one piece at a time, the next one when
  // the last has gone out, until the client has it all or goes away.
  struct Stream {
    Impl* owner = nullptr;
    SoupServerMessage* msg = nullptr;
    std::size_t left = 0;
    // When set, the stream stops after its first piece and stays unfinished.
    bool stalls = false;
    // Guards against completing the body twice, since another write signal can follow the last
    // piece.
    bool completed = false;
  };
  struct IdleWatch {
    Impl* owner = nullptr;
    GSocket* socket = nullptr;
  };
  struct WsPeer {
    Impl* owner = nullptr;
    std::size_t id = 0;
    SoupWebsocketConnection* conn = nullptr;
  };

  // Set by the FakeBackend constructor before the server starts listening; the callbacks reach the
  // log and counters through it.
  FakeBackend* self = nullptr;
  SoupServer* server = nullptr;
  unsigned port = 0;
  // Searched from the back, so a route added later overrides an earlier one for the same path.
  std::vector<Route> routes;
  std::vector<FaultRule> faults;
  std::vector<std::pair<std::string, std::string>> holds;  // method, pattern
  // Consulted before the per-path rules and, while it applies, leaves their counts untouched.
  std::optional<Fault> globalFault;
  // Held, Stream and WsPeer are allocated singly because signals and sources keep raw pointers to
  // them, which must survive the vectors growing.
  std::vector<std::unique_ptr<Held>> held;
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<std::unique_ptr<WsPeer>> peers;
  // Kept-alive connections waiting for their next request (see
  // onRequestFinished).
  std::vector<GSource*> idle;
  // Shared by HTTP requests and WebSocket handshakes, so seq gives one order across both. Clearing
  // the log does not reset it.
  std::size_t nextSeq = 1;

  // Signal handlers, timers and sources carrying pointers into this object go first. Disconnecting
  // the server then closes connections and can emit signals, which would otherwise reach entries
  // about to be destroyed. The references on messages and peers are dropped last because the steps
  // before still use them.
  ~Impl() {
    if (server) g_signal_handlers_disconnect_by_data(server, this);
    for (GSource* watch : idle) {
      g_source_destroy(watch);
      g_source_unref(watch);
    }
    for (auto& h : held) {
      if (h->timer) g_source_remove(h->timer);
      stopWatch(h.get());
      g_signal_handlers_disconnect_by_data(h->msg, h.get());
    }
    for (auto& st : streams) g_signal_handlers_disconnect_by_data(st->msg, st.get());
    for (auto& p : peers) {
      g_signal_handlers_disconnect_by_data(p->conn, p.get());
      if (soup_websocket_connection_get_state(p->conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(p->conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    if (server) soup_server_disconnect(server);
    for (auto& h : held) g_object_unref(h->msg);
    for (auto& p : peers) g_object_unref(p->conn);
    if (server) g_object_unref(server);
  }

  // Copies what is needed out of the message, so the record outlives it. Path parameters are not
  // known yet; routeFor() fills them in.
  RecordedRequest record(SoupServerMessage* msg) {
    RecordedRequest r;
    r.seq = nextSeq++;
    r.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    if (const char* p = g_uri_get_path(uri)) r.path = p;
    if (const char* q = g_uri_get_query(uri)) {
      r.query = q;
      // Parsing decodes names and values, while query keeps the raw text. A repeated name ends up
      // with a single value, and a query that cannot be parsed leaves queryParams empty.
      if (GHashTable* params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
        GHashTableIter it;
        gpointer k, v;
        g_hash_table_iter_init(&it, params);
        while (g_hash_table_iter_next(&it, &k, &v))
          r.queryParams[static_cast<const char*>(k)] = static_cast<const char*>(v);
        g_hash_table_unref(params);
      }
    }
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer p) {
          static_cast<Headers*>(p)->emplace_back(name, value ? value : "");
        },
        &r.headers);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // Assigned by length rather than as a C string, so binary bodies with zero bytes survive.
    if (body && body->data && body->length > 0) r.body.assign(body->data, static_cast<std::size_t>(body->length));
    return r;
  }

  // Picks the fault for a request and uses up one of its times. A positive count goes down with
  // each use and the fault is removed at zero; a negative count does not change, so that fault
  // stays until clearFaults(). A copy is returned because the rule itself may be erased here.
  std::optional<Fault> takeFault(const RecordedRequest& req) {
    auto use = [](Fault& f) {
      Fault copy = f;
      if (f.times > 0) --f.times;
      return copy;
    };
    if (globalFault && globalFault->times != 0) {
      Fault f = use(*globalFault);
      if (globalFault->times == 0) globalFault.reset();
      return f;
    }
    // Newest first, as with routes, so a later rule hides an earlier one until it is used up.
    for (auto it = faults.rbegin(); it != faults.rend(); ++it) {
      if (!methodMatches(it->method, req.method) || !matchPath(it->pattern, req.path)) continue;
      Fault f = use(it->fault);
      // A reverse iterator's base() points one element past the one it denotes; stepping on first
      // gives the forward iterator to this very rule.
      if (it->fault.times == 0) faults.erase(std::next(it).base());
      return f;
    }
    return std::nullopt;
  }

  // The route that answers the request, its path parameters filled in.
  const Route* routeFor(RecordedRequest& req) const {
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      std::map<std::string, std::string> params;
      if (!methodMatches(it->method, req.method) || !matchPath(it->pattern, req.path, &params)) continue;
      req.params = std::move(params);
      // Points into routes, so it is valid until the next on() call.
      return &*it;
    }
    return nullptr;
  }

  // Turns each outcome into a reply: 404 without a route, and 500 with the exception's text when
  // the handler throws. A test handler can therefore fail by throwing.
  Reply answer(RecordedRequest& req) {
    const Route* route = routeFor(req);
    if (!route) return Reply::json(nlohmann::json{{"success", false}, {"message", "Not found"}}, 404);
    try {
      return route->handler(req);
    } catch (const std::exception& e) {
      return Reply::json(nlohmann::json{{"success", false}, {"message", e.what()}}, 500);
    } catch (...) {
      return Reply::json(nlohmann::json{{"success", false}, {"message", "handler failed"}}, 500);
    }
  }

  void apply(SoupServerMessage* msg, const Reply& reply) {
    soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
    SoupMessageHeaders* hdrs = soup_server_message_get_response_headers(msg);
    // Appended rather than replaced, so a reply can carry the same header several times.
    // Content-Type is handled afterwards, so contentType wins over one given here.
    for (const auto& [k, v] : reply.headers) soup_message_headers_append(hdrs, k.c_str(), v.c_str());
    // Set apart from the body: soup drops a body given without a type, and
    // some tests need exactly that.
    if (!reply.contentType.empty())
      soup_message_headers_replace(hdrs, "Content-Type", reply.contentType.c_str());
    else
      soup_message_headers_remove(hdrs, "Content-Type");
    if (reply.streamBytes > 0) {
      startStream(msg, reply);
      return;
    }
    // Copied because the reply may be destroyed before soup has written it.
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, reply.body.data(),
                             reply.body.size());
  }

  // One static piece serves every write, so a stream costs no memory of
  // its own however long it is.
  static constexpr std::size_t kStreamPiece = 64 * 1024;
  static const char* streamFiller() {
    static const std::string filler(kStreamPiece, ' ');
    return filler.data();
  }

  void startStream(SoupServerMessage* msg, const Reply& reply) {
    SoupMessageHeaders* hdrs = soup_server_message_get_response_headers(msg);
    if (reply.streamDeclaresLength)
      soup_message_headers_set_content_length(hdrs, static_cast<goffset>(reply.streamBytes));
    else
      soup_message_headers_set_encoding(hdrs, SOUP_ENCODING_CHUNKED);
    // Without this soup would keep each written piece in the body, and memory would grow with the
    // stream.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    auto st = std::make_unique<Stream>();
    st->owner = this;
    st->msg = msg;
    st->left = reply.streamBytes;
    st->stalls = reply.streamStalls;
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(onStreamWrote), st.get());
    g_signal_connect(msg, "finished", G_CALLBACK(onStreamFinished), st.get());
    // The raw pointer is taken before ownership moves into the list, which must hold the entry by
    // the time writing starts.
    Stream* raw = st.get();
    streams.push_back(std::move(st));
    writeNextPiece(raw);
  }

  // Hands soup the next piece, or completes the body once nothing is left. For 150000 bytes the
  // pieces are 65536, 65536 and 18928, and the call after that completes the body.
  static void writeNextPiece(Stream* st) {
    SoupMessageBody* body = soup_server_message_get_response_body(st->msg);
    if (st->completed) return;
    if (st->left == 0) {
      st->completed = true;
      soup_message_body_complete(body);
    } else {
      const std::size_t n = std::min(st->left, kStreamPiece);
      soup_message_body_append(body, SOUP_MEMORY_STATIC, streamFiller(), n);
      st->left -= n;
      // Counts bytes handed to soup, which can run ahead of what the client has received.
      st->owner->self->streamed_ += n;
    }
    // Soup stops writing when it finds no further piece; unpausing makes it look again.
    soup_server_message_unpause(st->msg);
  }

  static void onStreamWrote(SoupServerMessage*, gpointer data) {
    auto* st = static_cast<Stream*>(data);
    if (!st->stalls) writeNextPiece(st);
  }

  // Written to the end, or the client went away: no more pieces.
  static void onStreamFinished(SoupServerMessage* msg, gpointer data) {
    auto* st = static_cast<Stream*>(data);
    // Disconnected first, because the erase below destroys st and no signal may carry its pointer
    // after that.
    g_signal_handlers_disconnect_by_data(msg, st);
    auto& all = st->owner->streams;
    all.erase(std::remove_if(all.begin(), all.end(), [st](const auto& p) { return p.get() == st; }), all.end());
  }

  static void stopWatch(Held* h) {
    // Callable repeatedly: a null watch means there is none or that it has already ended.
    if (!h->watch) return;
    g_source_destroy(h->watch);
    g_source_unref(h->watch);
    h->watch = nullptr;
  }

  static void markGone(Held* h) {
    // Both the disconnected signal and the socket watch may report the same client; the flag makes
    // it count once in abandoned_.
    if (h->gone) return;
    h->gone = true;
    if (h->timer) {
      // A pending delayed answer has nobody left to read it.
      g_source_remove(h->timer);
      h->timer = 0;
    }
    ++h->owner->self->abandoned_;
  }

  static void onHeldDisconnected(SoupServerMessage*, gpointer data) { markGone(static_cast<Held*>(data)); }

  // Soup does not read a connection while its answer is pending, so a
  // client that gives up is only seen by looking at the socket.
  static gboolean onHeldSocket(GSocket* socket, GIOCondition, gpointer data) {
    auto* h = static_cast<Held*>(data);
    char byte;
    // Peeks without blocking, so any bytes stay in place for soup to read. Zero means the client
    // closed its end.
    gssize n = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      // More data from a live client; stop looking rather than spin.
      g_source_unref(h->watch);
      h->watch = nullptr;
      return G_SOURCE_REMOVE;
    }
    // Dropping our reference is enough here, because returning G_SOURCE_REMOVE destroys the source
    // itself.
    g_source_unref(h->watch);
    h->watch = nullptr;
    markGone(h);
    return G_SOURCE_REMOVE;
  }

  static gboolean onHeldTimer(gpointer data) {
    auto* h = static_cast<Held*>(data);
    // Returning G_SOURCE_REMOVE ends this timer, so the id is cleared to keep markGone() and the
    // destructor from removing it again.
    h->timer = 0;
    // The socket goes back to soup once the answer starts, so the watch must end before that.
    stopWatch(h);
    if (!h->gone) {
      h->owner->apply(h->msg, h->reply);
      soup_server_message_unpause(h->msg);
    }
    return G_SOURCE_REMOVE;
  }

  // Parks a message: with stall set there is no timer and delayMs is ignored, otherwise
  // onHeldTimer() sends the reply after delayMs. The entry stays in held after it is answered; the
  // counting methods filter by its flags.
  void hold(SoupServerMessage* msg, Reply reply, int delayMs, bool stall) {
    auto h = std::make_unique<Held>();
    h->owner = this;
    // Our own reference keeps the message usable even after the client has disconnected.
    h->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
    h->stall = stall;
    h->reply = std::move(reply);
    g_signal_connect(msg, "disconnected", G_CALLBACK(onHeldDisconnected), h.get());
    // Otherwise soup would send the message as soon as the request handler returns.
    soup_server_message_pause(msg);
    if (GSocket* socket = soup_server_message_get_socket(msg)) {
      h->watch = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
      g_source_set_callback(h->watch, G_SOURCE_FUNC(+onHeldSocket), h.get(), nullptr);
      g_source_attach(h->watch, nullptr);
    }
    if (!stall) h->timer = g_timeout_add(static_cast<guint>(delayMs), onHeldTimer, h.get());
    held.push_back(std::move(h));
  }

  // Soup keeps a connection open after an answer for the client's next
  // request, but does not notice that client closing it while it waits:
  // the socket would stay open (CLOSE_WAIT) for as long as the server
  // lives. A client that opens a connection for each POST, as soup does,
  // would leave one behind per request. So each connection that waits is
  // watched here, and closed once its client has gone.
  static void onRequestFinished(SoupServer*, SoupServerMessage* msg, gpointer data) {
    // An upgraded connection belongs to its WebSocket from now on.
    if (soup_server_message_get_status(msg) == SOUP_STATUS_SWITCHING_PROTOCOLS) return;
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket || g_socket_is_closed(socket)) return;
    auto* impl = static_cast<Impl*>(data);
    GSource* source = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    // The callback data holds its own socket reference, and the destroy notify releases both,
    // whether the source ends by itself or the destructor destroys it.
    g_source_set_callback(source, G_SOURCE_FUNC(+onIdleSocket), new IdleWatch{impl, G_SOCKET(g_object_ref(socket))},
                          [](gpointer p) {
                            auto* watch = static_cast<IdleWatch*>(p);
                            g_object_unref(watch->socket);
                            delete watch;
                          });
    g_source_attach(source, nullptr);
    // The list owns the reference from the source's creation; onIdleSocket() or the destructor
    // gives it up.
    impl->idle.push_back(source);
  }

  static gboolean onIdleSocket(GSocket*, GIOCondition, gpointer data) {
    auto* watch = static_cast<IdleWatch*>(data);
    GSocket* socket = watch->socket;
    // Closed by soup (an answer without keep-alive), whose number another
    // connection may have taken since.
    if (!g_socket_is_closed(socket)) {
      char byte;
      const gssize n = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
      // Nothing more (the client closed it) or a failure: the connection
      // is over. Bytes are the next request, which soup reads itself.
      if (n <= 0) g_socket_close(socket, nullptr);
    }
    auto& idle = watch->owner->idle;
    GSource* current = g_main_current_source();
    // Taken off the list before the reference is dropped, so the destructor does not meet a
    // finished source. GLib holds its own reference while the callback runs.
    idle.erase(std::remove(idle.begin(), idle.end(), current), idle.end());
    g_source_unref(current);
    return G_SOURCE_REMOVE;
  }

  static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    try {
      impl->handle(msg);
    } catch (...) {
      soup_server_message_set_status(msg, 500, nullptr);
    }
  }

  // A hold is not used up by a match; it catches matching requests until clearFaults().
  bool heldBack(const RecordedRequest& req) const {
    for (const auto& [method, pattern] : holds)
      if (methodMatches(method, req.method) && matchPath(pattern, req.path)) return true;
    return false;
  }

  // Handles a plain HTTP request. Holds are checked first, so a held request uses up no fault and
  // its handler has not run. Otherwise the handler runs even when a fault applies, so its changes
  // to the state stand although the client sees a failure, as when a reply is lost on the way.
  void handle(SoupServerMessage* msg) {
    RecordedRequest req = record(msg);
    if (heldBack(req)) {
      // Called for its side effect: it fills in the path parameters before the request is logged.
      routeFor(req);
      self->log_.push_back(req);
      hold(msg, Reply{}, 0, true);
      // Marks the entry just added as waiting for release(), which separates it from a request
      // stalled by a fault.
      held.back()->unanswered = std::move(req);
      return;
    }
    std::optional<Fault> fault = takeFault(req);
    Reply reply = answer(req);
    // Logged after the handler, so a handler that reads the log does not find its own request
    // there yet.
    self->log_.push_back(req);
    if (!fault) {
      apply(msg, reply);
      return;
    }
    if (fault->drop || fault->garbage) {
      // Takes the connection away from soup, which then sends nothing; the client sees it close
      // with no HTTP reply, or after the junk bytes. These two faults win over status, delay and
      // stall.
      GIOStream* stream = soup_server_message_steal_connection(msg);
      if (stream && fault->garbage) {
        static const char junk[] = "SOMETHING ELSE ENTIRELY\r\n\x01\x02\r\n\r\n";
        g_output_stream_write_all(g_io_stream_get_output_stream(stream), junk, sizeof junk - 1, nullptr, nullptr,
                                  nullptr);
      }
      if (stream) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
      }
      return;
    }
    if (fault->malformed) {
      // Cut-off JSON running into HTML, sent as JSON, so a client's parser must fail. It wins over
      // a plain status fault but keeps that status if one is set.
      reply = Reply::text("{\"success\": tru<html>Bad Gateway</html>", fault->status.value_or(200), "application/json");
    } else if (fault->status) {
      reply = Reply::json(nlohmann::json{{"success", false}, {"message", "Injected failure"}}, *fault->status);
    }
    // Comes after the reply was altered, so a delayed fault can also carry a status or a malformed
    // body. When both are set, stall wins over the delay.
    if (fault->stall || fault->delayMs > 0) {
      hold(msg, std::move(reply), fault->delayMs, fault->stall);
      return;
    }
    apply(msg, reply);
  }

  // "/ws" before the upgrade: record the handshake, refuse or stall when
  // told to.
  static void onWsRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    try {
      // Logged before the decision, so refused and stalled upgrades show up in the log too.
      impl->self->log_.push_back(impl->record(msg));
      // Zero means no refusal. With neither setting on, the message is left untouched and the
      // WebSocket handler takes the upgrade.
      if (int status = impl->self->refuseStatus_) {
        impl->apply(msg, Reply::json(nlohmann::json{{"success", false}, {"message", "Upgrade refused"}}, status));
      } else if (impl->self->stallUpgrades_) {
        // No request is kept in unanswered, so stalledCount() counts this one and release() passes
        // it over.
        impl->hold(msg, Reply{}, 0, true);
      }
    } catch (...) {
      soup_server_message_set_status(msg, 500, nullptr);
    }
  }

  static void onWsMessage(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
    auto* peer = static_cast<WsPeer*>(data);
    try {
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
      WsReceived r;
      r.connection = peer->id;
      r.isText = type == SOUP_WEBSOCKET_DATA_TEXT;
      if (bytes && size) r.data.assign(bytes, size);
      FakeBackend* self = peer->owner->self;
      // Stored before any check, so binary and non-JSON messages are recorded as well.
      self->wsReceived_.push_back(r);
      if (!r.isText || !self->pongs_) return;
      auto j = nlohmann::json::parse(r.data, nullptr, false);
      // A "type" that is not a string makes value() throw; the catch below drops it, and the
      // message then simply gets no pong.
      if (j.is_object() && j.value("type", "") == "ping" &&
          soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_send_text(conn, "{\"type\":\"pong\"}");
    } catch (...) {
    }
  }

  static void onWsConnected(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* conn,
                            gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto peer = std::make_unique<WsPeer>();
    peer->owner = impl;
    // Ids start at 1 and equal the number of connections accepted so far.
    peer->id = ++impl->self->wsAccepted_;
    // The reference lets the state be asked after the connection has closed. Peers are not
    // removed, so their users check for the open state.
    peer->conn = SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn));
    // Turns off soup's own keepalive pings, leaving the traffic to the test.
    soup_websocket_connection_set_keepalive_interval(conn, 0);
    g_signal_connect(conn, "message", G_CALLBACK(onWsMessage), peer.get());
    impl->peers.push_back(std::move(peer));
  }
};

FakeBackend::FakeBackend(unsigned port) : impl_(std::make_unique<Impl>()) {
  // Must be set before listening starts, because the callbacks use it without a check.
  impl_->self = this;
  // The trailing space makes soup append its own name and version to the header. Raw paths keep
  // escapes such as "%2F" in place, so matchPath() can split before unescaping.
  impl_->server = soup_server_new("server-header", "sonvera-fake-backend ", "raw-paths", TRUE, nullptr);
  // The null path catches what no more specific handler takes; "/ws" has its own below.
  soup_server_add_handler(impl_->server, nullptr, Impl::onRequest, impl_.get(), nullptr);
  g_signal_connect(impl_->server, "request-finished", G_CALLBACK(Impl::onRequestFinished), impl_.get());
  soup_server_add_handler(impl_->server, "/ws", Impl::onWsRequest, impl_.get(), nullptr);
  soup_server_add_websocket_handler(impl_->server, "/ws", nullptr, nullptr, Impl::onWsConnected, impl_.get(), nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(impl_->server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    // impl_ is already built at this point, so its destructor releases the server when this
    // throws.
    throw std::runtime_error("fake backend cannot listen: " + text);
  }
  GSList* uris = soup_server_get_uris(impl_->server);
  // Asked back from soup because a requested port of 0 lets the system choose a free one.
  if (uris) impl_->port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

FakeBackend::~FakeBackend() = default;

unsigned FakeBackend::port() const { return impl_->port; }
std::string FakeBackend::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string FakeBackend::wsUrl() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/ws"; }

// Can be called while the server runs. The newest match wins, so a test can override a default
// route without removing it.
void FakeBackend::on(std::string method, std::string pattern, Handler handler) {
  impl_->routes.push_back(Route{std::move(method), std::move(pattern), std::move(handler)});
}

// Applies to later requests only; among matching rules the newest is used first, and faultAll()
// comes before them all.
void FakeBackend::fault(std::string method, std::string pattern, Fault f) {
  impl_->faults.push_back(FaultRule{std::move(method), std::move(pattern), f});
}
void FakeBackend::faultAll(Fault f) { impl_->globalFault = f; }
// Also ends the holds for new requests. Those already held stay parked until release().
void FakeBackend::clearFaults() {
  impl_->holds.clear();
  impl_->faults.clear();
  impl_->globalFault.reset();
}

std::vector<RecordedRequest> FakeBackend::requestsTo(const std::string& method, const std::string& pattern) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : log_)
    if (methodMatches(method, r.method) && matchPath(pattern, r.path)) out.push_back(r);
  return out;
}

std::size_t FakeBackend::count(const std::string& method, const std::string& pattern) const {
  std::size_t n = 0;
  for (const auto& r : log_)
    if (methodMatches(method, r.method) && matchPath(pattern, r.path)) ++n;
  return n;
}

// Searches backwards, so the most recent match is returned, as a copy that survives clearLog().
std::optional<RecordedRequest> FakeBackend::last(const std::string& method, const std::string& pattern) const {
  for (auto it = log_.rbegin(); it != log_.rend(); ++it)
    if (methodMatches(method, it->method) && matchPath(pattern, it->path)) return *it;
  return std::nullopt;
}

void FakeBackend::clearLog() { log_.clear(); }

// Counts stalled requests and upgrades whose client is still there. Held replies are stalled
// inside too, so they are excluded here and counted by heldCount().
std::size_t FakeBackend::stalledCount() const {
  std::size_t n = 0;
  for (const auto& h : impl_->held)
    if (h->stall && !h->gone && !h->unanswered) ++n;
  return n;
}

// Affects requests that arrive from now on; their handlers run at release() instead of on arrival.
void FakeBackend::holdReplies(std::string method, std::string pattern) {
  impl_->holds.emplace_back(std::move(method), std::move(pattern));
}

// Answers held requests in order of arrival, up to atMost, and returns how many were answered.
// Those whose client has gone are skipped and not counted. With a refusal status the handler does
// not run, so the state stays as it was; otherwise it sees the state as it is now, not as it was
// on arrival.
std::size_t FakeBackend::release(std::optional<int> refusal, std::size_t atMost) {
  std::size_t answered = 0;
  for (auto& h : impl_->held) {
    if (answered == atMost) break;
    if (!h->unanswered || h->gone) continue;
    // Emptied before answering, so the entry leaves heldCount() and a second release() does not
    // answer it again.
    RecordedRequest req = *std::exchange(h->unanswered, std::nullopt);
    h->stall = false;
    Impl::stopWatch(h.get());
    const Reply reply = refusal
                            ? Reply::json(nlohmann::json{{"success", false}, {"message", "Injected failure"}}, *refusal)
                            : impl_->answer(req);
    impl_->apply(h->msg, reply);
    // The message was paused in hold(); without this the reply would be set but not sent.
    soup_server_message_unpause(h->msg);
    ++answered;
  }
  return answered;
}

std::size_t FakeBackend::heldCount() const {
  std::size_t n = 0;
  for (const auto& h : impl_->held)
    if (h->unanswered && !h->gone) ++n;
  return n;
}

std::size_t FakeBackend::activeStreams() const { return impl_->streams.size(); }

// Asks each connection for its state, since closed peers remain in the list.
std::size_t FakeBackend::wsOpenCount() const {
  std::size_t n = 0;
  for (const auto& p : impl_->peers)
    if (soup_websocket_connection_get_state(p->conn) == SOUP_WEBSOCKET_STATE_OPEN) ++n;
  return n;
}

// Peers that are closing or closed are skipped, since soup accepts messages on open connections
// only.
void FakeBackend::pushToAll(const std::string& text) {
  for (const auto& p : impl_->peers)
    if (soup_websocket_connection_get_state(p->conn) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(p->conn, text.c_str());
}

void FakeBackend::pushToAll(const nlohmann::json& message) { pushToAll(message.dump()); }

// Begins the closing handshake on each open connection; an empty reason is passed as null, meaning
// none.
void FakeBackend::closeAll(int code, const std::string& reason) {
  for (const auto& p : impl_->peers)
    if (soup_websocket_connection_get_state(p->conn) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(p->conn, static_cast<gushort>(code), reason.empty() ? nullptr : reason.c_str());
}

}  // namespace sv::fake
