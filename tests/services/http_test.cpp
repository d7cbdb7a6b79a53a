#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "support/fake_backend_fixture.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using test::Background;
using test::FakeBackendTest;
using test::pumpFor;
using test::pumpUntil;

// A loopback port nobody listens on.
unsigned unusedPort() {
  GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
  g_socket_bind(s, addr, FALSE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(s, nullptr);
  unsigned port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(addr);
  g_object_unref(lo);
  g_socket_close(s, nullptr);
  g_object_unref(s);
  return port;
}

using HttpClientTest = FakeBackendTest;

TEST_F(HttpClientTest, EveryStatusIsDeliveredWithItsBody) {
  backend->on("GET", "/status/{code}", [](const RecordedRequest& r) {
    int code = std::stoi(r.params.at("code"));
    return Reply::json(nlohmann::json{{"code", code}}, code);
  });
  for (int code : {200, 201, 400, 401, 404, 500, 503}) {
    SCOPED_TRACE(code);
    HttpResponse r = run(HttpClient::get(url("/status/" + std::to_string(code))));
    EXPECT_EQ(r.statusCode, code);
    EXPECT_EQ(nlohmann::json::parse(r.body()).at("code"), code);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.reasonPhrase.empty());
  }
}

TEST_F(HttpClientTest, MethodHeadersAndBodyReachTheServer) {
  backend->on("*", "/echo", [](const RecordedRequest& r) {
    Reply reply = Reply::text("seen " + r.method);
    reply.headers.emplace_back("X-Reply-Mark", "yes");
    return reply;
  });
  struct Case {
    const char* method;
    std::optional<std::string> body;
  };
  const std::vector<Case> cases = {{"GET", std::nullopt},       {"POST", R"({"a":1})"},    {"PUT", R"({"b":"ż"})"},
                                   {"PATCH", R"({"c":[1,2]})"}, {"DELETE", R"({"id":7})"}, {"DELETE", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    backend->clearLog();
    HttpRequest req;
    req.method = c.method;
    req.url = url("/echo?x=1&y=a%2Fb");
    req.headers = {{"Authorization", "token-123"}, {"Session", "s-1"}};
    if (c.body) req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    req.body = c.body;
    HttpResponse r = run(HttpClient::send(req));
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body(), std::string("seen ") + c.method);
    EXPECT_EQ(r.header("x-reply-mark"), "yes");

    ASSERT_EQ(backend->requests().size(), 1u);
    const RecordedRequest& seen = backend->requests().front();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, "/echo");
    EXPECT_EQ(seen.queryParam("y"), "a/b");
    EXPECT_EQ(seen.header("authorization"), "token-123");
    EXPECT_EQ(seen.header("Session"), "s-1");
    EXPECT_EQ(seen.body, c.body.value_or(""));
    if (c.body) {
      EXPECT_EQ(seen.header("Content-Type"), "application/json; charset=utf-8");
    } else {
      EXPECT_FALSE(seen.hasHeader("Content-Type"));
    }
  }
}

TEST_F(HttpClientTest, ConvenienceMethodsSendTheirVerb) {
  backend->on("*", "/verb", [](const RecordedRequest& r) { return Reply::text(r.method + ":" + r.body); });
  EXPECT_EQ(run(HttpClient::get(url("/verb"))).body(), "GET:");
  EXPECT_EQ(run(HttpClient::post(url("/verb"), {}, std::string("p"))).body(), "POST:p");
  EXPECT_EQ(run(HttpClient::put(url("/verb"), {}, std::string("u"))).body(), "PUT:u");
  EXPECT_EQ(run(HttpClient::patch(url("/verb"), {}, std::string("a"))).body(), "PATCH:a");
  EXPECT_EQ(run(HttpClient::del(url("/verb"), {}, std::string("d"))).body(), "DELETE:d");
}

TEST_F(HttpClientTest, BodyIsDecodedByCharsetOrByKind) {
  struct Case {
    const char* name;
    std::string contentType;
    std::string bytes;
    std::optional<std::string> expected;  // none: not valid in its encoding
  };
  const std::vector<Case> cases = {
      {"json without charset is UTF-8", "application/json", "{\"n\":\"\xC3\xA9\"}", "{\"n\":\"é\"}"},
      {"+json without charset is UTF-8", "application/problem+json", "\xC5\xBC", "ż"},
      {"text without charset is Latin-1", "text/plain", "caf\xE9", "café"},
      {"no content type is Latin-1", "", "\xE9\xFF", "éÿ"},
      {"iso-8859-2", "text/plain; charset=iso-8859-2", "\xB1\xB6", "ąś"},
      {"windows-1250", "text/html; charset=windows-1250", "\x9C\xB9", "śą"},
      {"declared Latin-1 json", "application/json; charset=ISO-8859-1", "\"\xE9\"", "\"é\""},
      {"quoted charset", "text/plain; charset=\"utf-8\"", "\xC4\x85", "ą"},
      {"unknown charset falls back to Latin-1", "text/plain; charset=x-nothing", "\xE9", "é"},
      {"invalid UTF-8 in a utf-8 body", "text/plain; charset=utf-8",
       "a\xFF"
       "b",
       std::nullopt},
      {"invalid UTF-8 in plain json", "application/json", "\"\xC3(\"", std::nullopt},
      {"a MAC address with a stray byte", "application/json", "{\"mac\":\"00:11\x80\"}", std::nullopt},
      {"truncated UTF-16", "text/plain; charset=utf-16le", std::string("a\0b", 3), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    backend->on("GET", "/bytes/" + std::to_string(i),
                [c](const RecordedRequest&) { return Reply::bytes(c.bytes, c.contentType); });
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    HttpResponse r = run(HttpClient::get(url("/bytes/" + std::to_string(i))));
    EXPECT_EQ(r.bodyBytes, c.bytes);
    if (!c.expected) {
      EXPECT_THROW(r.body(), FormatException);
      continue;
    }
    EXPECT_EQ(r.body(), *c.expected);
    EXPECT_EQ(r.takeBody(), *c.expected);
  }
}

TEST_F(HttpClientTest, RequestTimeLimitRaisesTimeoutAndCancelsTheRequest) {
  FakeClock& clock = useFakeClock();
  backend->fault("GET", "/slow", Fault::stalled());
  Background<HttpResponse> bg(HttpClient::get(url("/slow"), {}, 2000));
  ASSERT_TRUE(pumpUntil([&] { return backend->stalledCount() == 1; }));
  clock.advance(1999);
  EXPECT_FALSE(bg.done());
  clock.advance(1);
  ASSERT_TRUE(bg.done());
  try {
    bg.take();
    FAIL() << "no failure";
  } catch (const TimeoutException& e) {
    EXPECT_EQ(e.limitMs(), 2000);
  }
  // The message was cancelled, so its connection went away.
  EXPECT_TRUE(pumpUntil([&] { return backend->abandonedCount() == 1; }));
}

TEST_F(HttpClientTest, RequestsWithoutALimitOfTheirOwnEndAtTheCeiling) {
  FakeClock& clock = useFakeClock();
  backend->fault("GET", "/no-headers", Fault::stalled());
  backend->on("GET", "/half-a-body", [](const RecordedRequest&) {
    Reply r = Reply::streamed(4 * 1024 * 1024);
    r.streamStalls = true;
    return r;
  });
  struct Case {
    const char* path;
    std::optional<std::int64_t> ownLimit;
    std::int64_t endsAfter;
  };
  for (const Case& c : {Case{"/no-headers", std::nullopt, kRequestCeilingMs},
                        Case{"/half-a-body", std::nullopt, kRequestCeilingMs}, Case{"/half-a-body", 5000, 5000}}) {
    SCOPED_TRACE(std::string(c.path) + (c.ownLimit ? " with its own limit" : ""));
    const std::size_t sentBefore = backend->streamedBytes();
    Background<HttpResponse> bg(HttpClient::get(url(c.path), {}, c.ownLimit));
    ASSERT_TRUE(pumpUntil([&] { return backend->stalledCount() == 1 || backend->streamedBytes() > sentBefore; }));
    clock.advance(c.endsAfter - 1);
    EXPECT_FALSE(bg.done());
    clock.advance(1);
    ASSERT_TRUE(bg.done());
    try {
      bg.take();
      ADD_FAILURE() << "no failure";
    } catch (const TimeoutException& e) {
      EXPECT_EQ(e.limitMs(), c.endsAfter);
    }
    backend->clearFaults();
  }
}

TEST_F(HttpClientTest, RequestsWithCredentialsDoNotFollowRedirects) {
  fake::FakeBackend elsewhere;
  elsewhere.on("GET", "/landing", [](const RecordedRequest&) { return Reply::text("landed"); });
  backend->on("GET", "/moved",
              [&](const RecordedRequest&) { return Reply::redirect(elsewhere.baseUrl() + "/landing"); });
  struct Case {
    const char* name;
    HttpHeaders headers;
    bool follows;
  };
  const std::vector<Case> cases = {
      {"no credentials", {{"Accept", "image/png"}}, true},
      {"access token", {{"Authorization", "token-1"}}, false},
      {"session only", {{"Session", "s-1"}}, false},
      {"either spelling", {{"AUTHORIZATION", "token-1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elsewhere.clearLog();
    HttpResponse r = run(HttpClient::get(url("/moved"), c.headers));
    if (c.follows) {
      EXPECT_EQ(r.statusCode, 200);
      EXPECT_EQ(r.body(), "landed");
      EXPECT_EQ(elsewhere.count("GET", "/landing"), 1u);
    } else {
      EXPECT_EQ(r.statusCode, 302);
      EXPECT_EQ(r.header("location"), elsewhere.baseUrl() + "/landing");
      EXPECT_TRUE(elsewhere.requests().empty());
    }
  }
}

// The highest resident memory of this process while `fn` runs, over what
// it had before.
std::size_t peakResidentGrowth(const std::function<void()>& fn) {
  auto kbOf = [](const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
    return 0ul;
  };
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const std::size_t before = kbOf("VmRSS:");
  fn();
  const std::size_t peak = kbOf("VmHWM:");
  return peak > before ? (peak - before) * 1024 : 0;
}

TEST_F(HttpClientTest, BodiesOverTheLimitFailWithoutBeingReadWhole) {
  constexpr std::size_t kMB = 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t bytes;
    bool declared;
  };
  for (const Case& c : {Case{"17 MB, length declared", 17 * kMB, true}, Case{"17 MB, chunked", 17 * kMB, false},
                        Case{"256 MB, chunked", 256 * kMB, false}}) {
    SCOPED_TRACE(c.name);
    backend->on("GET", "/big", [c](const RecordedRequest&) { return Reply::streamed(c.bytes, c.declared); });
    const std::size_t sentBefore = backend->streamedBytes();
    std::string failure;
    const std::size_t growth = peakResidentGrowth([&] {
      try {
        run(HttpClient::get(url("/big")), 30000);
      } catch (const SocketException& e) {
        failure = std::string("a socket failure: ") + e.what();
      } catch (const ClientException& e) {
        failure = e.what();
      }
    });
    EXPECT_NE(failure.find("16 MB"), std::string::npos) << failure;
    // The client stopped reading: the server gets rid of little more than
    // the limit and what the sockets hold, and the stream ends.
    ASSERT_TRUE(pumpUntil([&] { return backend->activeStreams() == 0; }));
    const std::size_t sent = backend->streamedBytes() - sentBefore;
    EXPECT_LT(sent, 48 * kMB);
    EXPECT_LT(growth, 96 * kMB);
  }

  // Right at the limit the body arrives whole.
  backend->on("GET", "/just-fits", [](const RecordedRequest&) { return Reply::streamed(kMaxBodyBytes); });
  HttpResponse r = run(HttpClient::get(url("/just-fits")), 30000);
  EXPECT_EQ(r.statusCode, 200);
  EXPECT_EQ(r.bodyBytes.size(), kMaxBodyBytes);
}

TEST_F(HttpClientTest, RefusedConnectionRaisesSocketExceptionWithTheSystemsWords) {
  const std::string address = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/version";
  try {
    run(HttpClient::get(address));
    FAIL() << "no failure";
  } catch (const SocketException& e) {
    EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
  }
}

TEST_F(HttpClientTest, UnresolvableHostRaisesSocketException) {
  EXPECT_THROW(run(HttpClient::get("http://no-such-host.invalid/")), SocketException);
}

TEST_F(HttpClientTest, BrokenRepliesRaiseClientExceptionNotSocketException) {
  backend->fault("*", "/drop", Fault::dropped());
  backend->fault("*", "/garbage", Fault::garbageReply());
  for (const std::string& address : {url("/drop"), url("/garbage"), std::string("not an address")}) {
    SCOPED_TRACE(address);
    try {
      run(HttpClient::post(address, {}, std::string("{}")));
      FAIL() << "no failure";
    } catch (const SocketException& e) {
      FAIL() << "a socket failure: " << e.what();
    } catch (const ClientException& e) {
      EXPECT_STRNE(e.what(), "");
    }
  }
  EXPECT_GE(backend->count("POST", "/drop"), 1u);
}

TEST_F(HttpClientTest, BackendGoingAwayMidRequestIsAClientFailure) {
  backend->fault("GET", "/slow", Fault::stalled());
  Background<HttpResponse> bg(HttpClient::get(url("/slow")));
  ASSERT_TRUE(pumpUntil([&] { return backend->stalledCount() == 1; }));
  backend.reset();
  ASSERT_TRUE(pumpUntil([&] { return bg.done(); }));
  try {
    bg.take();
    FAIL() << "no failure";
  } catch (const SocketException& e) {
    FAIL() << "a socket failure: " << e.what();
  } catch (const ClientException&) {
  }
}

TEST_F(HttpClientTest, RoutesMatchPatternsAndDecodePathParameters) {
  backend->on("GET", "/devices/{type}/{mac}", [](const RecordedRequest& r) {
    return Reply::json(nlohmann::json{{"type", r.params.at("type")}, {"mac", r.params.at("mac")}});
  });
  backend->on("GET", "/devices/{type}/{mac}", [](const RecordedRequest& r) {
    if (r.params.at("type") != "override") throw std::runtime_error("not mine");
    return Reply::text("newer route");
  });
  HttpResponse r = run(HttpClient::get(url("/devices/Sonvera/" + encodePathSegment("00:11/2 2"))));
  // The newer route wins; its failure comes back as a 500 with the text.
  EXPECT_EQ(r.statusCode, 500);
  EXPECT_NE(r.body().find("not mine"), std::string::npos);
  EXPECT_EQ(run(HttpClient::get(url("/devices/override/x"))).body(), "newer route");
  EXPECT_EQ(run(HttpClient::get(url("/devices/Sonvera"))).statusCode, 404);
  EXPECT_EQ(run(HttpClient::post(url("/devices/a/b"))).statusCode, 404);

  auto seen = backend->last("GET", "/devices/{type}/{mac}");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->path, "/devices/override/x");
  EXPECT_EQ(backend->count("GET", "/devices/{type}/{mac}"), 2u);
  auto first = backend->requestsTo("GET", "/devices/Sonvera/{mac}");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, "/devices/Sonvera/00:11%2F2%202");
  EXPECT_EQ(first[0].params.at("mac"), "00:11/2 2");
}

TEST_F(HttpClientTest, InjectedFaultsReachTheCaller) {
  backend->on("GET", "/data", [](const RecordedRequest&) { return Reply::json(nlohmann::json{{"success", true}}); });
  backend->fault("GET", "/data", Fault::malformedBody().forTimes(1));
  backend->fault("GET", "/data", Fault::withStatus(503).forTimes(1));
  HttpResponse first = run(HttpClient::get(url("/data")));
  EXPECT_EQ(first.statusCode, 503);
  HttpResponse second = run(HttpClient::get(url("/data")));
  EXPECT_EQ(second.statusCode, 200);
  EXPECT_TRUE(nlohmann::json::parse(second.body(), nullptr, false).is_discarded());
  HttpResponse third = run(HttpClient::get(url("/data")));
  EXPECT_EQ(nlohmann::json::parse(third.body()).at("success"), true);
}

TEST_F(HttpClientTest, DelayedReplyArrivesLate) {
  backend->on("GET", "/late", [](const RecordedRequest&) { return Reply::text("late"); });
  backend->fault("GET", "/late", Fault::delayed(150));
  // Measured rather than looked at after a while: a busy machine may take
  // longer than the delay to look.
  const gint64 start = g_get_monotonic_time();
  Background<HttpResponse> bg(HttpClient::get(url("/late")));
  ASSERT_TRUE(pumpUntil([&] { return bg.done(); }));
  EXPECT_GE(g_get_monotonic_time() - start, 150'000) << "the reply came before its delay";
  EXPECT_EQ(bg.take().body(), "late");
}

// What the UI tests build on: a held request waits for the test however
// long that takes; released, its route answers then, or the refusal asked.
TEST_F(HttpClientTest, AHeldReplyWaitsUntilTheTestReleasesIt) {
  int answered = 0;
  backend->on("GET", "/held/{n}", [&](const RecordedRequest& r) {
    ++answered;
    return Reply::text("answer " + r.params.at("n"));
  });
  backend->holdReplies("GET", "/held/{n}");
  Background<HttpResponse> first(HttpClient::get(url("/held/1")));
  ASSERT_TRUE(pumpUntil([&] { return backend->heldCount() == 1; }));
  Background<HttpResponse> second(HttpClient::get(url("/held/2")));
  ASSERT_TRUE(pumpUntil([&] { return backend->heldCount() == 2; }));
  EXPECT_EQ(backend->last("GET", "/held/{n}")->params.at("n"), "2") << "recorded at once";
  pumpFor(50);
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(second.done());
  EXPECT_EQ(answered, 0) << "the route waits for the release";
  EXPECT_EQ(backend->stalledCount(), 0u) << "held is not stalled";

  EXPECT_EQ(backend->release(std::nullopt, 1), 1u) << "the oldest";
  ASSERT_TRUE(pumpUntil([&] { return first.done(); }));
  EXPECT_EQ(first.take().body(), "answer 1");
  EXPECT_FALSE(second.done());
  EXPECT_EQ(backend->release(409), 1u);
  ASSERT_TRUE(pumpUntil([&] { return second.done(); }));
  EXPECT_EQ(second.take().statusCode, 409);
  EXPECT_EQ(answered, 1) << "a refusal does not run the route";
  EXPECT_EQ(backend->release(), 0u) << "each is answered once";

  // A client that gives up is no longer held, and a release answers nobody.
  {
    Background<HttpResponse> gone(HttpClient::get(url("/held/3")));
    ASSERT_TRUE(pumpUntil([&] { return backend->heldCount() == 1; }));
    gone.cancel();
    ASSERT_TRUE(pumpUntil([&] { return backend->heldCount() == 0; }));
  }
  EXPECT_EQ(backend->release(), 0u);
  EXPECT_EQ(backend->abandonedCount(), 1u);

  // Until clearFaults(), which lets later requests through.
  backend->clearFaults();
  EXPECT_EQ(run(HttpClient::get(url("/held/4"))).body(), "answer 4");
}

TEST_F(HttpClientTest, DestroyingASuspendedRequestCancelsIt) {
  backend->fault("GET", "/slow", Fault::stalled());
  {
    Background<HttpResponse> bg(HttpClient::get(url("/slow")));
    ASSERT_TRUE(pumpUntil([&] { return backend->stalledCount() == 1; }));
    bg.cancel();
    EXPECT_FALSE(bg.done());
    ASSERT_TRUE(pumpUntil([&] { return backend->abandonedCount() == 1; }));
    EXPECT_FALSE(bg.done());
  }
  // The session still works afterwards.
  backend->on("GET", "/ok", [](const RecordedRequest&) { return Reply::text("ok"); });
  EXPECT_EQ(run(HttpClient::get(url("/ok"))).body(), "ok");
}

TEST(ConnectTimeoutText, NamesTheLimitAndNotTheSystemsWords) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  for (const Case& c :
       {Case{10000, "Connection not established within 10 s"}, Case{1500, "Connection not established within 1.5 s"}}) {
    ConnectTimeoutException e(c.ms);
    EXPECT_STREQ(e.what(), c.text);
    EXPECT_EQ(std::string(e.what()).find("Connection timed out"), std::string::npos);
    EXPECT_NE(dynamic_cast<const ClientException*>(&e), nullptr);
  }
}

// A listening socket whose accept queue is full: the kernel drops further
// SYNs, so a connect stays pending.
struct FullListener {
  int fd = -1;
  std::vector<int> fillers;
  unsigned port = 0;
  FullListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 2; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(c);
    }
  }
  ~FullListener() {
    for (int c : fillers) ::close(c);
    ::close(fd);
  }
};

TEST_F(HttpClientTest, ConnectLimitRaisesConnectTimeoutWhenNoConnectionIsMade) {
  FullListener listener;
  pumpFor(50);  // let the fillers take the queue
  FakeClock& clock = useFakeClock();
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(listener.port) + "/x";
  req.connectTimeoutMs = 10000;
  Background<HttpResponse> bg(HttpClient::send(req));
  pumpFor(100);
  ASSERT_FALSE(bg.done()) << "the connect was not held back";
  clock.advance(10000);
  ASSERT_TRUE(bg.done());
  try {
    bg.take();
    FAIL() << "no failure";
  } catch (const ConnectTimeoutException& e) {
    EXPECT_STREQ(e.what(), "Connection not established within 10 s");
  }
}

TEST_F(HttpClientTest, ConnectLimitDoesNotCutAnEstablishedConnection) {
  FakeClock& clock = useFakeClock();
  backend->on("GET", "/warm", [](const RecordedRequest&) { return Reply::text("warm"); });
  backend->fault("GET", "/slow", Fault::stalled());
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled connection" : "fresh connection");
    if (pooled) {
      EXPECT_EQ(run(HttpClient::get(url("/warm"))).body(), "warm");
    }
    HttpRequest req;
    req.url = url("/slow");
    req.connectTimeoutMs = 1000;
    const std::size_t stalledBefore = backend->stalledCount();
    Background<HttpResponse> bg(HttpClient::send(req));
    ASSERT_TRUE(pumpUntil([&] { return backend->stalledCount() == stalledBefore + 1; }));
    clock.advance(5000);
    EXPECT_FALSE(bg.done());
  }
}

TEST(AddressHelpers, QueryComponentsKeepOnlyUnreservedCharacters) {
  struct Case {
    std::string raw, encoded;
  };
  for (const Case& c : std::vector<Case>{{"AZaz09-._~", "AZaz09-._~"},
                                         {"a/b+c", "a%2Fb%2Bc"},
                                         {"00:11:22", "00%3A11%3A22"},
                                         {"x y?&=#%", "x%20y%3F%26%3D%23%25"},
                                         {"é", "%C3%A9"},
                                         {"", ""}}) {
    EXPECT_EQ(encodeQueryComponent(c.raw), c.encoded) << c.raw;
  }
}

TEST(AddressHelpers, PathSegmentsKeepWhatASegmentAllows) {
  struct Case {
    std::string raw, encoded;
  };
  for (const Case& c : std::vector<Case>{{"AA:BB:CC:00:00:01", "AA:BB:CC:00:00:01"},
                                         {"AZaz09-._~!$&'()*+,;=:@", "AZaz09-._~!$&'()*+,;=:@"},
                                         {"g=1", "g=1"},
                                         {"a/b", "a%2Fb"},
                                         {"a?b", "a%3Fb"},
                                         {"a#b", "a%23b"},
                                         {"%", "%25"},
                                         {" ", "%20"},
                                         {"é", "%C3%A9"},
                                         {"...", "..."},
                                         {"./", ".%2F"},
                                         {"", ""}}) {
    EXPECT_EQ(encodePathSegment(c.raw), c.encoded) << c.raw;
  }
  // Any encoding of these is read back as a dot segment.
  EXPECT_THROW(encodePathSegment("."), AppException);
  EXPECT_THROW(encodePathSegment(".."), AppException);
}

TEST(AddressHelpers, HostAndLoopback) {
  struct HostCase {
    std::string url, host;
  };
  for (const HostCase& c : std::vector<HostCase>{{"https://API.Example.com:8443/x?y=1", "api.example.com"},
                                                 {"http://127.0.0.1:8080", "127.0.0.1"},
                                                 {"http://[::1]:80/ws", "::1"},
                                                 {"wss://h.test/ws?session=a", "h.test"},
                                                 {"not an address", ""},
                                                 {"", ""}}) {
    EXPECT_EQ(hostOf(c.url), c.host) << c.url;
  }

  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.3.9", "::1", "[::1]"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "128.0.0.1", "10.0.0.1", "example.com", "127.0.0.1.example.com", "localhost.example.com",
                           "::2", "0.0.0.0"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(AddressHelpers, OriginFillsDefaultPortsAndParsesStrictly) {
  struct Case {
    std::string url;
    std::optional<Origin> origin;
  };
  const std::vector<Case> cases = {
      {"https://API.Example.com/x?y=1", Origin{"https", "api.example.com", 443}},
      {"HTTPS://api.example.com:443/", Origin{"https", "api.example.com", 443}},
      {"https://api.example.com:8443", Origin{"https", "api.example.com", 8443}},
      {"http://127.0.0.1/x", Origin{"http", "127.0.0.1", 80}},
      {"http://[::1]:8080/ws", Origin{"http", "::1", 8080}},
      {"http://127.0.0.1:8080@evil.test/devices", Origin{"http", "evil.test", 80, true}},
      {"https://api.example.com./x", Origin{"https", "api.example.com", 443}},
      {"wss://api.example.com/ws", std::nullopt},
      {"/devices", std::nullopt},
      {"https://api.example.com:99999/", std::nullopt},
      // Forms a lenient parser folds into the plain host.
      {"https://api.example.com;evil.test/", Origin{"https", "api.example.com;evil.test", 443}},
      {" https://api.example.com/", std::nullopt},
      {"https://api.example.com%zz/", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = originOf(c.url);
    ASSERT_EQ(got.has_value(), c.origin.has_value());
    if (got) {
      EXPECT_EQ(got->scheme, c.origin->scheme);
      EXPECT_EQ(got->host, c.origin->host);
      EXPECT_EQ(got->port, c.origin->port);
      EXPECT_EQ(got->hasUserInfo, c.origin->hasUserInfo);
    }
  }
}

TEST(AddressHelpers, WithoutQueryCutsQueryAndFragment) {
  EXPECT_EQ(withoutQuery("wss://h.test/ws?session=abc&token=def"), "wss://h.test/ws");
  EXPECT_EQ(withoutQuery("https://h.test/a#frag?x"), "https://h.test/a");
  EXPECT_EQ(withoutQuery("https://h.test/a"), "https://h.test/a");
}

}  // namespace
}  // namespace sv
