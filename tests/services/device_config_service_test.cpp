// The device configuration client against the fake backend, with the
// session in the real keyring.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>

#include "keyring_session.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/websocket.hpp"
#include "services/device_config_service.hpp"
#include "services/groups.hpp"
#include "services/playback_schedule.hpp"
#include "services/streams.hpp"
#include "support/deep_json.hpp"

namespace sv {

// GoogleTest looks PrintTo up in the namespace of the printed type, and that lookup does not reach
// into an unnamed namespace, so this stands before it opens. With it a failed comparison of two
// versions prints their text instead of raw bytes.
void PrintTo(const Version& version, std::ostream* out) { *out << version.toString(); }

namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using Json = nlohmann::ordered_json;

// The expected paths and bodies below spell this address out as text, so a new value here has to
// be carried into those strings too.
constexpr const char* kMac = "AA:00:00:00:00:01";
constexpr const char* kStreamer = "BB:00:00:00:00:01";
// Compared as a whole, charset included, so a client sending a bare "application/json" fails the
// header checks.
constexpr const char* kJsonType = "application/json; charset=utf-8";

// Fixture with two known devices and a signed-in session. Its members are public because the
// lambdas of the call tables are written outside the class and reach the service, the credentials
// and the result slots through a reference to it.
class DeviceConfigServiceTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here;
    // otherwise the lines below would run on a fixture the base did not finish.
    if (IsSkipped()) return;
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
    fake::installDeviceConfigRoutes(*backend);
    // This list decides which devices the routes know: a MAC missing from it, or paired with
    // another type, is answered as unknown. The names and types are what the tests pass to the
    // client.
    backend->state().devices = nlohmann::json::array({
        {{"macAddress", kMac},
         {"name", "zeta"},
         {"deviceType", "Sonvera"},
         {"service", "box-mini"},
         {"connected", true}},
        {{"macAddress", kStreamer}, {"name", "Streamer One"}, {"deviceType", "SonveraStreamer"}, {"connected", true}},
    });
    // Lets the stall test move the request timeout forward by hand instead of waiting for it.
    useFakeClock();
    // The session reaches the client through the store, while the access token is passed to each
    // call. The copies kept here are what the recorded headers are compared with.
    tokens = storeTokensFor("demo@sonvera.test");
    token = tokens["access_token"].get<std::string>();
    session = tokens["session"].get<std::string>();
  }

 public:
  nlohmann::json tokens;
  std::string token;
  std::string session;
  DeviceConfigService service;
  // What the table-driven calls gave.
  Json audio;
  // Result slot of the operations that answer yes or no. Tests set it to the opposite of what they
  // expect before a call, so a call that never writes it is noticed.
  bool ok = false;
  Version version;
  std::optional<GroupStreamResult> group;

  // Public way into the base fixture's go, which runs a task to its end on the loop and hands back
  // its value or throws its exception. The table lambdas could not call an inherited protected
  // member.
  template <class T>
  T go(Task<T> task) {
    return FakeBackendTest::go(std::move(task));
  }
};

// ---------------------------------------------------------------------------
// Identify

TEST_F(DeviceConfigServiceTest, IdentifyRequestsCarryExactlyTheirHeadersAndBody) {
  struct Case {
    const char* name;
    bool start;
    std::optional<std::string> mode;
    const char* method;
    std::string body;
    // Whether the header is expected at all; a request without a body must not carry a content
    // type.
    bool contentType;
  };
  // The four rows separate the two inputs: the mode reaches the body only on a start, and a start
  // without one sends an empty body rather than an empty JSON object.
  const std::vector<Case> cases = {
      {"start with a mode", true, "medium", "POST", R"({"mode":"medium"})", true},
      {"start without a mode", true, std::nullopt, "POST", "", false},
      {"stop", false, std::nullopt, "DELETE", "", false},
      {"a mode on a stop is not sent", false, "medium", "DELETE", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what earlier rows recorded, so the count of one and the request at index 0 belong to
    // this row.
    backend->clearLog();
    EXPECT_TRUE(go(service.identifyDevice(token, kMac, "Sonvera", c.start, c.mode)));
    ASSERT_EQ(backend->requests().size(), 1u);
    const RecordedRequest& req = backend->requests()[0];
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.path, "/device/Sonvera/AA:00:00:00:00:01/identify");
    EXPECT_EQ(req.body, c.body);
    // The token goes out bare; a "Bearer " in front of it would fail here.
    EXPECT_EQ(req.header("Authorization"), token);  // no scheme word
    EXPECT_EQ(req.header("Session"), session);
    EXPECT_EQ(req.hasHeader("Content-Type"), c.contentType);
    if (c.contentType) {
      EXPECT_EQ(req.header("Content-Type"), kJsonType);
    }
  }
}

TEST_F(DeviceConfigServiceTest, IdentifyIsTrueOnlyWhenTheBackendAnswers200) {
  struct Case {
    const char* name;
    std::string mac;
    std::optional<Fault> fault;
    bool expected;
    // Only a request that got no HTTP answer is logged. A refusal by status gives the same false,
    // but silently.
    bool logged;
  };
  // The 201 row matters: it is a success class status, yet the client takes nothing but 200 as a
  // yes.
  const std::vector<Case> cases = {
      {"known device", kMac, std::nullopt, true, false},
      {"unknown device, 404", "AA:00:00:00:00:99", std::nullopt, false, false},
      {"201", kMac, Fault::withStatus(201), false, false},
      {"500", kMac, Fault::withStatus(500), false, false},
      {"connection dropped", kMac, Fault::dropped(), false, true},
  };
  // Start and stop use different methods on the same path, so every row is run for both.
  for (bool start : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(start ? "start: " : "stop: ") + c.name);
      // Without this the fault of the row before would still answer, and the second round's "known
      // device" row would meet the dropped connection of the first.
      backend->clearFaults();
      if (c.fault) backend->fault("*", "/device/{type}/{mac}/identify", *c.fault);
      // A fresh capture for each row, so the count below is that row's alone.
      LogCapture log;
      EXPECT_EQ(go(service.identifyDevice(token, c.mac, "Sonvera", start, "medium")), c.expected);
      EXPECT_EQ(log.count("Error identifying device: "), c.logged ? 1u : 0u);
    }
  }
  // A token the backend does not know.
  EXPECT_FALSE(go(service.identifyDevice("stale", kMac, "Sonvera", true, "medium")));
}

TEST_F(DeviceConfigServiceTest, IdentifyWithoutASessionSendsNothing) {
  // Only the stored session goes; the token is still passed to the calls, so the missing session
  // alone is what stops them.
  runSync(SecureStore::remove("Session"));
  backend->clearLog();
  LogCapture log;
  EXPECT_FALSE(go(service.identifyDevice(token, kMac, "Sonvera", true, "medium")));
  EXPECT_FALSE(go(service.identifyDevice(token, kMac, "Sonvera", false)));
  EXPECT_TRUE(backend->requests().empty());
  // A missing session is an ordinary signed-out state and is not reported as an error, unlike a
  // dropped connection.
  EXPECT_FALSE(log.contains("Error identifying device"));
}

TEST_F(DeviceConfigServiceTest, IdentifyPutsTypeAndMacInOneSegmentEach) {
  // Holds the characters that would change the meaning of a URL: the slash would add a segment,
  // the question mark would start a query, and a bare percent sign would read as a broken escape.
  const std::string type = "Son/vera?x=%";
  const std::string mac = "AA:00/01";
  // Registered under the raw strings, so the call can only succeed if the escaped segments decode
  // back to exactly these.
  backend->state().devices.push_back({{"macAddress", mac}, {"deviceType", type}});
  backend->clearLog();
  EXPECT_TRUE(go(service.identifyDevice(token, mac, type, true, "medium")));
  auto req = backend->last("POST", "/device/{type}/{mac}/identify");
  ASSERT_TRUE(req);
  // Traced: "/" becomes %2F, "?" becomes %3F and "%" becomes %25, while "=" and ":" may stand in a
  // path segment and stay as they are.
  EXPECT_EQ(req->path, "/device/Son%2Fvera%3Fx=%25/AA:00%2F01/identify");
  EXPECT_EQ(req->params.at("type"), type);
  EXPECT_EQ(req->params.at("mac"), mac);
  // An unescaped question mark would have moved the rest of the type into the query.
  EXPECT_TRUE(req->query.empty());

  // A dot segment cannot be sent at all: nothing goes out and it is logged.
  backend->clearLog();
  // Escaping helps a slash but not "..", since dots are plain characters that URL handling may
  // fold into the parent path, which would address another route. The capture starts here so that
  // it holds this call only.
  LogCapture log;
  EXPECT_FALSE(go(service.identifyDevice(token, "..", type, true)));
  EXPECT_TRUE(backend->requests().empty());
  EXPECT_EQ(log.count("Error identifying device: "), 1u);
}

// Checks the fake itself with requests written by hand, because the client only ever builds a body
// with a text mode. The refused rows are a number as mode, an extra key, a list, and text that is
// no JSON.
TEST_F(DeviceConfigServiceTest, FakeIdentifyRefusesABodyOtherThanAMode) {
  const std::string path = url("/device/Sonvera/AA:00:00:00:00:01/identify");
  HttpHeaders headers = {{"Authorization", token}, {"Session", session}, {"Content-Type", kJsonType}};
  struct Case {
    std::string body;
    int status;
  };
  for (const auto& c : std::vector<Case>{{R"({"mode":"fast"})", 200},
                                         {R"({"mode":1})", 400},
                                         {R"({"mode":"fast","x":1})", 400},
                                         {"[]", 400},
                                         {"mode", 400}}) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(go(HttpClient::post(path, headers, c.body)).statusCode, c.status);
  }
}

// ---------------------------------------------------------------------------
// Every operation

// One call of each operation on device zeta or group "g1", run to its end.
struct Operation {
  const char* name;
  // Leaves its result in the fixture's slot of the matching type: audio, ok, version or group.
  std::function<void(DeviceConfigServiceTest&)> run;
  const char* method;
  // The path as it goes over the wire, after any escaping.
  const char* path;
  const char* body;
};

// The table shared by the tests that hold for all these operations. The lambdas capture nothing
// and take the fixture as an argument, so one table serves any test. The names are more than
// labels: tests compare them to pick the expected result, so renaming a row means changing those
// comparisons. Identify calls are left out because their GET-less headers follow other rules and
// are tested above.
std::vector<Operation> operations() {
  using T = DeviceConfigServiceTest;
  // Bodies are compared as text, so the order of the keys counts. An audio change carries only the
  // fields it was given: a volume of 0 is still sent, and muting sends no volume. The reads have
  // an empty body.
  return {
      {"getDeviceAudio", [](T& t) { t.audio = t.go(t.service.getDeviceAudio(t.token, kMac, "Sonvera")); }, "GET",
       "/audio/device/Sonvera/AA:00:00:00:00:01", ""},
      {"getDeviceSettings", [](T& t) { t.audio = t.go(t.service.getDeviceSettings(t.token, kMac, "Sonvera")); }, "GET",
       "/device/settings/Sonvera/AA:00:00:00:00:01", ""},
      {"updateDeviceSettings",
       [](T& t) {
         t.ok = t.go(t.service.updateDeviceSettings(t.token, kMac, "Sonvera",
                                                    Json::parse(R"({"audio":{"playback_schedule_enabled":true}})")));
       },
       "POST", "/device/settings/Sonvera",
       R"({"device_id":"AA:00:00:00:00:01","data":{"audio":{"playback_schedule_enabled":true}}})"},
      {"changeDeviceAudio", [](T& t) { t.ok = t.go(t.service.changeDeviceAudio(t.token, kMac, "Sonvera", 12, true)); },
       "POST", "/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"volume":12,"muted":true}})"},
      {"muteDevice", [](T& t) { t.ok = t.go(t.service.muteDevice(t.token, kMac, false, "Sonvera")); }, "POST",
       "/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"muted":false}})"},
      {"changeDeviceVolume", [](T& t) { t.ok = t.go(t.service.changeDeviceVolume(t.token, kMac, 0, "Sonvera")); },
       "POST", "/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"volume":0}})"},
      {"changeDeviceStream",
       [](T& t) {
         // A named quality gives mode "fixed" and is repeated as the fixed quality. With "auto",
         // as in the group row below, the mode is "auto" and the fixed quality is null, not left
         // out.
         t.ok = t.go(t.service.changeDeviceStream(t.token, kMac, "r1", "rock", "high-rate", "SonveraStreamer"));
       },
       "POST", "/stream/device/SonveraStreamer",
       R"({"device_id":"AA:00:00:00:00:01","data":{"stream":"r1","group":"rock","quality":"high-rate","quality_mode":"fixed","fixed_quality":"high-rate"}})"},
      {"updateTimezone", [](T& t) { t.ok = t.go(t.service.updateTimezone(t.token, kMac, "Sonvera", "Europe/Warsaw")); },
       "POST", "/device/Sonvera/AA:00:00:00:00:01/timezone", R"({"timezone":"Europe/Warsaw"})"},
      {"getDeviceVersion", [](T& t) { t.version = t.go(t.service.getDeviceVersion(t.token, kMac, "Sonvera")); }, "GET",
       "/device/Sonvera/AA:00:00:00:00:01/version", ""},
      {"getGroupStream", [](T& t) { t.group = t.go(t.service.getGroupStream(t.token, "g1")); }, "GET",
       "/stream/group/g1", ""},
      {"changeGroupStream", [](T& t) { t.ok = t.go(t.service.changeGroupStream(t.token, "g1", "j1", "jazz", "auto")); },
       "POST", "/stream/group/g1",
       R"({"group_id":"g1","data":{"stream":"j1","group":"jazz","quality":"auto","quality_mode":"auto","fixed_quality":null}})"},
  };
}

TEST_F(DeviceConfigServiceTest, EveryRequestCarriesItsHeadersAndBodyExactly) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    backend->clearLog();
    // Everything is answered 200 whatever the state holds, so group "g1", which this fixture never
    // creates, can be asked for as well. Only the request is under test here, not the result.
    backend->faultAll(Fault::withStatus(200));
    op.run(*this);
    backend->clearFaults();
    // One operation is one request: no retry and no read before a change.
    ASSERT_EQ(backend->requests().size(), 1u);
    const RecordedRequest& req = backend->requests()[0];
    EXPECT_EQ(req.method, op.method);
    EXPECT_EQ(req.path, op.path);
    EXPECT_EQ(req.body, op.body);
    EXPECT_EQ(req.header("Authorization"), token);  // as given, no scheme word
    EXPECT_EQ(req.header("Session"), session);
    EXPECT_EQ(req.header("Content-Type"), kJsonType);  // on the GETs too
  }
}

TEST_F(DeviceConfigServiceTest, WithoutASessionEveryOperationGivesItsNeutralResultUnsent) {
  runSync(SecureStore::remove("Session"));
  backend->clearLog();
  LogCapture log;
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    // The four slots get values that differ from each neutral result, so an operation that
    // returned without writing its slot, or gave a leftover value, fails below.
    audio = Json::parse(R"({"stale":true})");
    ok = true;
    version = Version{"x", "y"};
    group = GroupStreamResult{};
    op.run(*this);
    const std::string name = op.name;
    // The neutral result depends on the kind of call: an empty object for the reads, an unknown
    // version, no group result, and false for every change.
    if (name == "getDeviceAudio" || name == "getDeviceSettings")
      EXPECT_EQ(audio, Json::object());
    else if (name == "getDeviceVersion")
      EXPECT_EQ(version, Version{});
    else if (name == "getGroupStream")
      EXPECT_FALSE(group);
    else
      EXPECT_FALSE(ok);
  }
  // Checked once after the loop, so it covers all the operations together; the log check that
  // follows does the same.
  EXPECT_TRUE(backend->requests().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(Version{}.toString(), "Firmware: unknown, Hardware: unknown");
}

TEST_F(DeviceConfigServiceTest, ChangesSucceedOnlyOnTheirSuccessStatuses) {
  struct Case {
    int status;
    bool device;  // every device change
    bool group;   // the group's stream change
  };
  // 207 is the one status where the columns differ: a group change may succeed for some members
  // only, which still counts, while a single device has no partial success.
  const std::vector<Case> cases = {{200, true, true},  {201, false, false}, {204, false, false},
                                   {207, false, true}, {400, false, false}, {500, false, false}};
  for (const auto& c : cases) {
    backend->clearFaults();
    backend->faultAll(Fault::withStatus(c.status));
    for (const auto& op : operations()) {
      // One side is made a std::string so that the text is compared; two plain char pointers would
      // compare addresses.
      if (op.method != std::string("POST")) continue;
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(c.status));
      // Starts from the opposite of the expected value, so that the check after the call proves
      // the operation wrote its answer.
      ok = !(op.name == std::string("changeGroupStream") ? c.group : c.device);
      op.run(*this);
      EXPECT_EQ(ok, op.name == std::string("changeGroupStream") ? c.group : c.device);
    }
  }
}

TEST_F(DeviceConfigServiceTest, AnAudioChangeWithNothingToChangeIsNotSent) {
  backend->clearLog();
  // Both the volume and the muted flag are left out, so there is no field to put under "data"; the
  // client answers false itself.
  EXPECT_FALSE(go(service.changeDeviceAudio(token, kMac, "Sonvera")));
  EXPECT_TRUE(backend->requests().empty());
}

TEST_F(DeviceConfigServiceTest, ReadsKeepTheReplyAndFailToAnEmptyObject) {
  struct Case {
    const char* name;
    Reply reply;
    // Compared as text because that also shows the key order and the number form: "z" stays before
    // "a", and 2.0 does not turn into 2.
    std::string expected;  // the result as JSON text
    // True where a 200 brought a body that is no usable object. Another status gives the same
    // empty object without a log line.
    bool logged;
  };
  // The last two rows carry a perfectly readable audio object, so the empty result there comes
  // from the status alone: even a 201 is not read.
  const std::vector<Case> cases = {
      {"an object, in reply order", Reply::text(R"({"z":{"b":1,"a":2},"a":[1,2.0]})", 200, "application/json"),
       R"({"z":{"b":1,"a":2},"a":[1,2.0]})", false},
      // The backend's JSON is UTF-8 even where its type says otherwise.
      {"UTF-8 under a Latin-1 type", Reply::bytes("{\"name\":\"Łazienka\"}", "text/plain; charset=iso-8859-1"),
       R"({"name":"Łazienka"})", false},
      {"a JSON list", Reply::text("[1,2]", 200, "application/json"), "{}", true},
      {"JSON null", Reply::text("null", 200, "application/json"), "{}", true},
      {"not JSON", Reply::text("<html>oops</html>", 200, "text/html"), "{}", true},
      {"nested far too deep",
       Reply::text(R"({"audio": )" + test::nestedJson(test::kVeryDeep) + "}", 200, "application/json"), "{}", true},
      {"bytes that are no UTF-8", Reply::bytes("{\"name\":\"caf\xE9\"}", "application/json"), "{}", true},
      {"404", Reply::json(Json{{"audio", {{"volume", 3}}}}, 404), "{}", false},
      {"201", Reply::json(Json{{"audio", {{"volume", 3}}}}, 201), "{}", false},
  };
  // The two reads follow the same rules and differ in route and log text, so each reply is tried
  // on both. The flag picks the call.
  struct Read {
    const char* pattern;
    const char* logLine;
    bool settings;
  };
  for (const Read& read : {Read{"/audio/device/{type}/{mac}", "Error getting device audio: ", false},
                           Read{"/device/settings/{type}/{mac}", "Error getting device settings: ", true}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(read.pattern) + ": " + c.name);
      answer("GET", read.pattern, c.reply);
      LogCapture log;
      Json result = read.settings ? go(service.getDeviceSettings(token, kMac, "Sonvera"))
                                  : go(service.getDeviceAudio(token, kMac, "Sonvera"));
      // The one comparison covers success and failure, since a failed read dumps as "{}".
      EXPECT_EQ(result.dump(), c.expected);
      EXPECT_EQ(log.count(read.logLine), c.logged ? 1u : 0u);
    }
  }
}

// Each operation meets a dropped connection, the case where an exception text could carry parts of
// the request into the log.
TEST_F(DeviceConfigServiceTest, FailuresAreLoggedOnceWithoutCredentials) {
  struct Case {
    const char* name;
    std::function<void(DeviceConfigServiceTest&)> run;
    const char* pattern;
    // Null also sets the expected number of log lines to zero, so an operation that starts to log
    // its failures has to be given its text here.
    const char* logLine;  // none for the operations that log nothing
  };
  using T = DeviceConfigServiceTest;
  // An empty settings object is still sent, unlike an audio change with nothing in it, so that row
  // does reach the dropped connection.
  const std::vector<Case> cases = {
      {"getDeviceAudio",
       [](T& t) { EXPECT_EQ(t.go(t.service.getDeviceAudio(t.token, kMac, "Sonvera")), Json::object()); },
       "/audio/device/{type}/{mac}", "Error getting device audio: "},
      {"getDeviceSettings",
       [](T& t) { EXPECT_EQ(t.go(t.service.getDeviceSettings(t.token, kMac, "Sonvera")), Json::object()); },
       "/device/settings/{type}/{mac}", "Error getting device settings: "},
      {"updateDeviceSettings",
       [](T& t) { EXPECT_FALSE(t.go(t.service.updateDeviceSettings(t.token, kMac, "Sonvera", Json::object()))); },
       "/device/settings/{type}", "Error updating device settings: "},
      {"updateTimezone", [](T& t) { EXPECT_FALSE(t.go(t.service.updateTimezone(t.token, kMac, "Sonvera", "UTC"))); },
       "/device/{type}/{mac}/timezone", "Error updating timezone: "},
      {"changeDeviceAudio", [](T& t) { EXPECT_FALSE(t.go(t.service.changeDeviceAudio(t.token, kMac, "Sonvera", 3))); },
       "/audio/device/{type}", nullptr},
      {"changeDeviceStream",
       [](T& t) { EXPECT_FALSE(t.go(t.service.changeDeviceStream(t.token, kMac, "r1", "rock", "auto", "Sonvera"))); },
       "/stream/device/{type}", nullptr},
      {"getGroupStream", [](T& t) { EXPECT_FALSE(t.go(t.service.getGroupStream(t.token, "g1"))); },
       "/stream/group/{id}", nullptr},
      {"changeGroupStream",
       [](T& t) { EXPECT_FALSE(t.go(t.service.changeGroupStream(t.token, "g1", "r1", "rock", "auto"))); },
       "/stream/group/{id}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearFaults();
    // The method is a wildcard because reads and changes stand in one table; the pattern alone
    // singles out the route.
    backend->fault("*", c.pattern, Fault::dropped());
    LogCapture log;
    c.run(*this);
    // The total is checked as well as the matching text, so a second line with other wording would
    // not slip through.
    EXPECT_EQ(log.lines().size(), c.logLine ? 1u : 0u);
    if (c.logLine) {
      EXPECT_EQ(log.count(c.logLine), 1u);
    }
    // Neither the access token nor the session may show up in any captured line, whatever the
    // error says.
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find(token), std::string::npos) << line;
      EXPECT_EQ(line.find(session), std::string::npos) << line;
    }
  }
}

TEST_F(DeviceConfigServiceTest, GroupStreamReadsKeepReplyOrderAndFailToNothing) {
  // The reply lists m2 before m1 on purpose: a container that sorts its keys would turn them round
  // and fail the comparison below.
  answer("GET", "/stream/group/{id}",
         Reply::text(R"({"success":{"m2":{"stream":"r1","group":"rock"},"m1":{"stream":"j1","group":"jazz"}},)"
                     R"("failed":{"m3":"offline"}})",
                     200, "application/json"));
  auto result = go(service.getGroupStream(token, "g1"));
  ASSERT_TRUE(result);
  std::vector<std::string> members;
  // The name in a member's result is the stream id from the reply, so the first entry reads
  // "m2=r1".
  for (const auto& [mac, data] : result->results) members.push_back(mac + "=" + data.name);
  EXPECT_EQ(members, (std::vector<std::string>{"m2=r1", "m1=j1"}));
  // An assertion, since the next line dereferences what was found.
  ASSERT_TRUE(result->failures.find("m3"));
  EXPECT_EQ(*result->failures.find("m3"), "offline");

  // Four ways to be unusable: a list, a success entry that is text, one that is a boolean under a
  // 207, and a body that is no JSON. Each gives no result, and none is logged.
  for (const Reply& reply : {Reply::text("[]", 200, "application/json"), Reply::json(Json{{"success", "yes"}}),
                             Reply::json(Json{{"success", true}}, 207), Reply::text("x", 200, "text/plain")}) {
    SCOPED_TRACE(reply.body);
    answer("GET", "/stream/group/{id}", reply);
    LogCapture log;
    EXPECT_FALSE(go(service.getGroupStream(token, "g1")));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(DeviceConfigServiceTest, AnEmptyGroupIdSendsNothing) {
  backend->clearLog();
  // A request that did go out would be answered 200, so the false of the change below can only
  // come from the client's own check of the id.
  backend->faultAll(Fault::withStatus(200));
  EXPECT_FALSE(go(service.getGroupStream(token, "")));
  EXPECT_FALSE(go(service.changeGroupStream(token, "", "r1", "rock", "auto")));
  EXPECT_TRUE(backend->requests().empty());
}

TEST_F(DeviceConfigServiceTest, VersionReplies) {
  struct Case {
    const char* name;
    Reply reply;
    Version expected;
  };
  // Hardware is "major.minor" with 0 for a missing part, so {"minor":"7b"} gives "0.7b" and no
  // hardware at all gives "0.0". Numbers and text both serve as parts. Firmware falls back to
  // "unknown" when the version is absent or firmware is no object. 207 is read like 200; any other
  // status gives unknown for both, even with a good body.
  const std::vector<Case> cases = {
      {"200",
       Reply::json(Json::parse(R"({"firmware":{"version":"2.4.1"},"hardware":{"major":1,"minor":3}})")),
       {"2.4.1", "1.3"}},
      {"207 without hardware", Reply::json(Json::parse(R"({"firmware":{"version":"V"}})"), 207), {"V", "0.0"}},
      {"no firmware version, half a hardware",
       Reply::json(Json::parse(R"({"firmware":{},"hardware":{"minor":"7b"}})")),
       {"unknown", "0.7b"}},
      {"firmware no object",
       Reply::json(Json::parse(R"({"firmware":"2.0","hardware":{"major":2}})")),
       {"unknown", "2.0"}},
      {"404", Reply::json(Json::parse(R"({"firmware":{"version":"V"}})"), 404), {"unknown", "unknown"}},
      {"201", Reply::json(Json::parse(R"({"firmware":{"version":"V"}})"), 201), {"unknown", "unknown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("GET", "/device/{type}/{mac}/version", c.reply);
    EXPECT_EQ(go(service.getDeviceVersion(token, kMac, "Sonvera")), c.expected);
  }
  EXPECT_EQ((Version{"2.4.1", "1.3"}.toString()), "Firmware: 2.4.1, Hardware: 1.3");

  // Unlike the others, a failed version read reaches the caller.
  for (const Reply& reply : {Reply::json(Json::parse(R"({"firmware":{"version":5}})")),
                             Reply::json(Json::parse(R"({"firmware":{"version":null}})"), 207),
                             Reply::text("[]", 200, "application/json"), Reply::text("<html/>", 200, "text/html")}) {
    SCOPED_TRACE(reply.body);
    answer("GET", "/device/{type}/{mac}/version", reply);
    // A version that is present but no text, such as 5 or null, throws, whereas an absent one only
    // gave "unknown" above. A body that is no object, or no JSON, throws as well.
    EXPECT_THROW(go(service.getDeviceVersion(token, kMac, "Sonvera")), FormatException);
  }
  // With no answer at all the transport error passes through unchanged, so a caller of this read
  // must be ready for both exception types.
  backend->fault("GET", "/device/{type}/{mac}/version", Fault::dropped());
  EXPECT_THROW(go(service.getDeviceVersion(token, kMac, "Sonvera")), ClientException);
}

TEST_F(DeviceConfigServiceTest, TypeMacAndGroupIdAreOneSegmentEach) {
  // The results of the three calls are ignored; the blanket 200 only lets each request complete so
  // that its path is recorded.
  backend->faultAll(Fault::withStatus(200));
  // Here ".." sits between slashes that get escaped, so it is part of one longer segment and can
  // be sent, unlike a MAC that is nothing but "..".
  go(service.getDeviceAudio(token, "AA:BB/../x", "Son vera"));
  go(service.getGroupStream(token, "g/1?x#y"));
  go(service.changeDeviceStream(token, kMac, "r1", "rock", "auto", "a/b"));
  std::vector<std::string> paths;
  // Paths are gathered in the order the calls were made, and the expected list relies on that.
  for (const auto& req : backend->requests()) paths.push_back(req.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/audio/device/Son%20vera/AA:BB%2F..%2Fx", "/stream/group/g%2F1%3Fx%23y",
                                             "/stream/device/a%2Fb"}));
}

TEST_F(DeviceConfigServiceTest, AStalledRequestEndsAtThirtySecondsAsTheOperationsFailure) {
  backend->faultAll(Fault::stalled());
  // Starts a call, waits until the backend has it stalled, and then walks the fake clock up to the
  // limit. It hands back the finished call untaken, so each caller decides whether to expect a
  // value or an exception from take().
  auto stallOf = [&]<class T>(Task<T> task) {
    auto bg = std::make_unique<test::Background<T>>(std::move(task));
    const std::size_t before = backend->stalledCount();
    // Waits for growth rather than a fixed number, as several calls stall one after another in
    // this test. The clock must not move before the request is out, or the time would not count
    // against it.
    EXPECT_TRUE(test::pumpUntil([&] { return backend->stalledCount() > before; }));
    // One millisecond short of the limit the call must still be waiting. The short real pump gives
    // a timeout that fires too early the chance to show.
    fakeClock->advance(kRequestCeilingMs - 1);
    test::pumpFor(20);
    EXPECT_FALSE(bg->done());
    // This last millisecond reaches the limit exactly, which pins the timeout from both sides.
    fakeClock->advance(1);
    EXPECT_TRUE(test::pumpUntil([&] { return bg->done(); }));
    return bg;
  };
  put("Session", session);  // read at once, so the stall is the only wait
  {
    LogCapture log;
    auto audioRead = stallOf(service.getDeviceAudio(token, kMac, "Sonvera"));
    EXPECT_EQ(audioRead->take(), Json::object());
    EXPECT_EQ(log.count("Error getting device audio: "), 1u);
  }
  // A timeout ends like any other failure of the operation: false for a change, no result for the
  // group read, an empty object for the audio read above. The version read lets the exception out.
  EXPECT_FALSE(stallOf(service.changeDeviceVolume(token, kMac, 5, "Sonvera"))->take());
  EXPECT_FALSE(stallOf(service.getGroupStream(token, "g1"))->take());
  EXPECT_THROW(stallOf(service.getDeviceVersion(token, kMac, "Sonvera"))->take(), TimeoutException);

  // The catalogue and the groups the page reads beside it end the same way.
  StreamService streams;
  EXPECT_THROW(stallOf(streams.getStreams(token))->take(), TimeoutException);
  EXPECT_THROW(stallOf(GroupsService::getGroups())->take(), TimeoutException);
}

// A request the client gives up on while it is on its way (the HTTP session
// aborted) is a cancellation, not a refusal: the caller must see it as one,
// never as a change the backend turned down or a read that came back empty.
TEST_F(DeviceConfigServiceTest, ACancelledRequestReachesTheCallerAsACancellation) {
  using T = DeviceConfigServiceTest;
  struct Case {
    const char* name;
    const char* method;
    const char* pattern;
    // Wrapped so that every row has the same task type whatever the operation returns; the value
    // is dropped but an exception still comes through.
    std::function<Task<void>(T&)> call;
  };
  // The method is needed beside the pattern: starting and stopping identify share one pattern and
  // differ only in POST and DELETE.
  const std::vector<Case> cases = {
      {"getDeviceAudio", "GET", "/audio/device/{type}/{mac}",
       [](T& t) { return ignoreResult(t.service.getDeviceAudio(t.token, kMac, "Sonvera")); }},
      {"getDeviceSettings", "GET", "/device/settings/{type}/{mac}",
       [](T& t) { return ignoreResult(t.service.getDeviceSettings(t.token, kMac, "Sonvera")); }},
      {"updateDeviceSettings", "POST", "/device/settings/{type}",
       [](T& t) { return ignoreResult(t.service.updateDeviceSettings(t.token, kMac, "Sonvera", Json::object())); }},
      {"changeDeviceVolume", "POST", "/audio/device/{type}",
       [](T& t) { return ignoreResult(t.service.changeDeviceVolume(t.token, kMac, 3, "Sonvera")); }},
      {"changeDeviceStream", "POST", "/stream/device/{type}",
       [](T& t) { return ignoreResult(t.service.changeDeviceStream(t.token, kMac, "r1", "rock", "auto", "Sonvera")); }},
      {"updateTimezone", "POST", "/device/{type}/{mac}/timezone",
       [](T& t) { return ignoreResult(t.service.updateTimezone(t.token, kMac, "Sonvera", "Europe/Warsaw")); }},
      {"identify start", "POST", "/device/{type}/{mac}/identify",
       [](T& t) { return ignoreResult(t.service.identifyDevice(t.token, kMac, "Sonvera", true, "medium")); }},
      {"identify stop", "DELETE", "/device/{type}/{mac}/identify",
       [](T& t) { return ignoreResult(t.service.identifyDevice(t.token, kMac, "Sonvera", false)); }},
      {"getGroupStream", "GET", "/stream/group/{id}",
       [](T& t) { return ignoreResult(t.service.getGroupStream(t.token, "g1")); }},
      {"changeGroupStream", "POST", "/stream/group/{id}",
       [](T& t) { return ignoreResult(t.service.changeGroupStream(t.token, "g1", "j1", "jazz", "auto")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holding the reply keeps the request in flight, so the abort is sure to hit a call that was
    // sent and not yet answered.
    backend->holdReplies(c.method, c.pattern);
    LogCapture log;
    test::Background<void> call(c.call(*this));
    // An assertion, because aborting before the request has reached the backend would test a
    // different moment.
    ASSERT_TRUE(test::pumpUntil([&] { return backend->heldCount() == 1; }));
    // Cancels whatever is pending on the HTTP session the client shares. The session itself stays
    // usable, which the next row depends on.
    soup_session_abort(detail::soupSession());
    ASSERT_TRUE(test::pumpUntil([&] { return call.done(); }));
    EXPECT_THROW(call.take(), CancelledException);
    // All the error lines checked in this file start with "Error ", so the prefix covers every
    // operation.
    EXPECT_EQ(log.count("Error "), 0u) << "a cancellation is no error to log";
    // Ends the hold of this row, so that the next one can again wait for exactly one held reply.
    backend->clearFaults();
  }
}

// ---------------------------------------------------------------------------
// The fake backend's side

class FakeDeviceConfigTest : public DeviceConfigServiceTest {
 public:
  // Status of a request made by hand, for bodies the client never sends.
  int post(const std::string& path, const std::string& body) {
    // The credentials are valid ones, so a refusal in the tests below comes from the body or the
    // path.
    HttpHeaders headers = {{"Authorization", token}, {"Session", session}, {"Content-Type", kJsonType}};
    return go(HttpClient::post(url(path), headers, body)).statusCode;
  }
  // A live-update connection that keeps what the backend pushes.
  void listen() {
    // Call it before the changes to be watched: announcements made earlier are not in the list.
    // The assertions here only leave this function, not the test that called it.
    socket_ = run(WebSocket::connect(backend->wsUrl()));
    ASSERT_TRUE(socket_ && socket_->isOpen());
    socket_->onMessage([this](const WebSocketMessage& m) { pushed.push_back(m.data); });
    // The client side may be open before the backend has counted the connection, and a change made
    // in between could be announced to nobody.
    ASSERT_TRUE(test::pumpUntil([&] { return backend->wsOpenCount() == 1; }));
  }

  // Raw message texts in order of arrival; the tests count them as well as compare them.
  std::vector<std::string> pushed;

 private:
  // Declared after the list its handler writes to. Members are destroyed in reverse order, so the
  // connection goes first while the list still exists.
  std::unique_ptr<WebSocketConnection> socket_;
};

TEST_F(FakeDeviceConfigTest, EveryKnownDeviceHasAConfigurationFromTheStart) {
  // Compared as text, which pins the order of the keys too. The box has no volume range in its
  // reply, while the streamer below reports 0 to 100 in steps of 5.
  EXPECT_EQ(go(service.getDeviceAudio(token, kMac, "Sonvera")).dump(),
            R"({"audio":{"volume":8,"muted":false,"panel_controls_enabled":true,"playback_schedule_enabled":false,)"
            R"("playback_schedule_active":false}})");
  EXPECT_EQ(go(service.getDeviceAudio(token, kStreamer, "SonveraStreamer")).dump(),
            R"({"audio":{"volume":40,"muted":false,"panel_controls_enabled":true,"playback_schedule_enabled":false,)"
            R"("playback_schedule_active":false,"volume_range":{"min":0,"max":100,"step":5}}})");
  EXPECT_EQ(go(service.getDeviceSettings(token, kMac, "Sonvera")).dump(),
            R"({"stream":{"stream":"rock_classics","group":"rock","quality":"auto","quality_mode":"auto",)"
            R"("fixed_quality":null},"audio":{"panel_controls_enabled":true,"playback_schedule":null,)"
            R"("playback_schedule_enabled":false},"time":{"timezone":"Europe/Warsaw"}})");
  EXPECT_EQ(go(service.getDeviceVersion(token, kMac, "Sonvera")), (Version{"2.4.1", "1.3"}));

  // A MAC under another type, or one the backend does not know.
  EXPECT_EQ(go(service.getDeviceAudio(token, kMac, "SonveraStreamer")), Json::object());
  // Each kind of call answers an unknown device with its own neutral value: an empty object, an
  // unknown version, or false.
  EXPECT_EQ(go(service.getDeviceSettings(token, "AA:00:00:00:00:99", "Sonvera")), Json::object());
  EXPECT_EQ(go(service.getDeviceVersion(token, "AA:00:00:00:00:99", "Sonvera")), Version{});
  EXPECT_FALSE(go(service.changeDeviceVolume(token, "AA:00:00:00:00:99", 3, "Sonvera")));
  // Credentials the backend does not know: the stored token is the one sent.
  put("access_token", "stale");
  EXPECT_EQ(go(service.getDeviceAudio(token, kMac, "Sonvera")), Json::object());
  // Puts the good token back, since the version read further down needs an accepted one.
  put("access_token", token);

  // Changes the running backend's own record, so the next read gets a 207 without hardware; the
  // client still takes the firmware and fills in "0.0".
  backend->state().deviceConfig.devices[kMac].versionStatus = 207;
  backend->state().deviceConfig.devices[kMac].version = Json::parse(R"({"firmware":{"version":"9"}})");
  EXPECT_EQ(go(service.getDeviceVersion(token, kMac, "Sonvera")), (Version{"9", "0.0"}));
}

TEST_F(FakeDeviceConfigTest, AcceptedChangesAreKeptAndAnnouncedWithTheirSession) {
  // Listening starts before the first change so that all five announcements are caught.
  listen();
  EXPECT_TRUE(go(service.changeDeviceAudio(token, kMac, "Sonvera", 21, true)));
  EXPECT_TRUE(go(service.updateDeviceSettings(
      token, kMac, "Sonvera",
      Json::parse(R"({"audio":{"playback_schedule":{"mon":[{"start":"08:00","end":"10:00"}]},)"
                  R"("playback_schedule_enabled":true,"panel_controls_enabled":false}})"))));
  // The quality is kept letter for letter as it was passed. Anything but "auto" is stored with
  // mode "fixed" and repeated as the fixed quality, as the settings read below shows.
  EXPECT_TRUE(go(service.changeDeviceStream(token, kMac, "j1", "jazz", "hight-rate", "Sonvera")));
  EXPECT_TRUE(go(service.updateTimezone(token, kMac, "Sonvera", "America/Chicago")));
  // 95 is within the streamer's range and on its step of 5; the box would refuse it.
  EXPECT_TRUE(go(service.changeDeviceVolume(token, kStreamer, 95, "SonveraStreamer")));

  // The two reads look at the same record: the panel controls and the schedule flag were changed
  // through the settings, yet show in the audio reply as well.
  EXPECT_EQ(go(service.getDeviceAudio(token, kMac, "Sonvera")).dump(),
            R"({"audio":{"volume":21,"muted":true,"panel_controls_enabled":false,"playback_schedule_enabled":true,)"
            R"("playback_schedule_active":false}})");
  EXPECT_EQ(go(service.getDeviceSettings(token, kMac, "Sonvera")).dump(),
            R"({"stream":{"stream":"j1","group":"jazz","quality":"hight-rate","quality_mode":"fixed",)"
            R"("fixed_quality":"hight-rate"},"audio":{"panel_controls_enabled":false,)"
            R"("playback_schedule":{"mon":[{"start":"08:00","end":"10:00"}]},"playback_schedule_enabled":true},)"
            R"("time":{"timezone":"America/Chicago"}})");
  EXPECT_EQ(go(service.getDeviceAudio(token, kStreamer, "SonveraStreamer"))["audio"]["volume"], 95);

  // The announcement names the session that made the change and says nothing about the device or
  // the new value, so all five texts are equal.
  const std::string announcement = R"({"event":"AUDIO_UPDATED","source":")" + session + "\"}";
  // Five changes give five messages; the reads made in between add none.
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 5; }));
  for (const auto& message : pushed) EXPECT_EQ(message, announcement);
}

TEST_F(FakeDeviceConfigTest, ChangesOfTheWrongShapeAreRefusedAndChangeNothing) {
  listen();
  // Snapshots of both reads, compared again after all the refusals, so that a request refused only
  // after it had been partly applied is noticed.
  const Json before = go(service.getDeviceSettings(token, kMac, "Sonvera"));
  const Json audioBefore = go(service.getDeviceAudio(token, kMac, "Sonvera"));
  // A correct stream change without its outer braces. It is used once with an unknown device,
  // giving 404, and once with a known one, giving 200, so the device id alone makes the
  // difference.
  const std::string stream =
      R"("data":{"stream":"j1","group":"jazz","quality":"low","quality_mode":"fixed","fixed_quality":"low"})";
  struct Case {
    const char* path;
    std::string body;
    int status;
  };
  // The limits traced: the box refuses 22, though 21 is accepted in the test above, and refuses -1
  // and the fraction form 12.0. The streamer refuses 7 because it is off its step of 5. Unknown
  // keys, wrong types, an empty "data" and a missing device id give 400, and only a well-formed
  // body for an unknown device gives 404. Schedule days use short keys, so "monday" is refused
  // where "mon" passes.
  const std::vector<Case> cases = {
      {"/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"volume":12.0}})", 400},
      {"/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"volume":22}})", 400},
      {"/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"volume":-1}})", 400},
      {"/audio/device/SonveraStreamer", R"({"device_id":"BB:00:00:00:00:01","data":{"volume":7}})", 400},
      {"/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"muted":"yes"}})", 400},
      {"/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"volume":3,"bass":1}})", 400},
      {"/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{}})", 400},
      {"/audio/device/Sonvera", R"({"data":{"volume":3}})", 400},
      {"/audio/device/Sonvera", R"({"device_id":"AA:00:00:00:00:99","data":{"volume":3}})", 404},
      {"/device/settings/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"audio":{"volume":3}}})", 400},
      {"/device/settings/Sonvera",
       R"({"device_id":"AA:00:00:00:00:01","data":{"audio":{"playback_schedule_enabled":1}}})", 400},
      {"/device/settings/Sonvera",
       R"({"device_id":"AA:00:00:00:00:01","data":{"audio":{"playback_schedule":{"monday":[]}}}})", 400},
      {"/device/settings/Sonvera", R"({"device_id":"AA:00:00:00:00:01","data":{"time":{}}})", 400},
      {"/stream/device/Sonvera",
       R"({"device_id":"AA:00:00:00:00:01","data":{"stream":"j1","group":"jazz","quality":"low"}})", 400},
      {"/stream/device/Sonvera",
       R"({"device_id":"AA:00:00:00:00:01","data":{"stream":"j1","group":"jazz","quality":"auto","quality_mode":"auto","fixed_quality":"auto"}})",
       400},
      {"/stream/device/Sonvera", R"({"device_id":"AA:00:00:00:00:99",)" + stream + "}", 404},
      {"/device/Sonvera/AA:00:00:00:00:01/timezone", R"({"timezone":""})", 400},
      {"/device/Sonvera/AA:00:00:00:00:01/timezone", R"({"zone":"UTC"})", 400},
      {"/device/Sonvera/AA:00:00:00:00:01/timezone", "UTC", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post(c.path, c.body), c.status);
  }
  EXPECT_EQ(go(service.getDeviceSettings(token, kMac, "Sonvera")), before);
  EXPECT_EQ(go(service.getDeviceAudio(token, kMac, "Sonvera")), audioBefore);
  // A correct change goes through after all of them, and is the only one announced.
  EXPECT_EQ(post("/stream/device/Sonvera", R"({"device_id":"AA:00:00:00:00:01",)" + stream + "}"), 200);
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 1; }));
  // Leaves time for a further message to arrive; without it the count of one could be read too
  // early.
  test::pumpFor(50);
  EXPECT_EQ(pushed.size(), 1u);
}

TEST_F(FakeDeviceConfigTest, GroupStreamsPerMemberOrForTheGroup) {
  // A reference into the running backend, so each edit below takes effect from the next request
  // on.
  auto& state = backend->state();
  // The streamer comes first here but second in the device list, so the expected order shows that
  // members follow the group and not the account.
  state.groups = nlohmann::json::array({{{"id", "g1"}, {"name", "Living room"}, {"devices", {kStreamer, kMac}}}});
  // Flattens a result to "key=stream/quality" texts in reply order, so that one comparison covers
  // members, selection and order.
  auto membersOf = [](const GroupStreamResult& r) {
    std::vector<std::string> out;
    for (const auto& [key, data] : r.results) out.push_back(key + "=" + data.name + "/" + data.qualityPreference);
    return out;
  };

  // Before any change each member answers its own selection, in group order.
  go(service.changeDeviceStream(token, kMac, "j1", "jazz", "low-rate", "Sonvera"));
  auto first = go(service.getGroupStream(token, "g1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(membersOf(*first), (std::vector<std::string>{std::string(kStreamer) + "=rock_classics/auto",
                                                         std::string(kMac) + "=j1/low-rate"}));

  listen();
  EXPECT_TRUE(go(service.changeGroupStream(token, "g1", "r1", "rock", "high-rate")));
  auto changed = go(service.getGroupStream(token, "g1"));
  ASSERT_TRUE(changed);
  EXPECT_EQ(membersOf(*changed),
            (std::vector<std::string>{std::string(kStreamer) + "=r1/high-rate", std::string(kMac) + "=r1/high-rate"}));
  EXPECT_TRUE(changed->failures.empty());
  // Waits for the message of the group change. The single-device change was made before listening
  // began and is not in the count.
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 1; }));

  // Switches the backend to its other reply form, one entry for the whole group under
  // "group_settings" in place of a MAC. The client passes the key on as it is, so code reading the
  // results must not take every key for a device.
  state.deviceConfig.groupSettingsReplies = true;
  auto own = go(service.getGroupStream(token, "g1"));
  ASSERT_TRUE(own);
  EXPECT_EQ(membersOf(*own), (std::vector<std::string>{"group_settings=r1/high-rate"}));

  // One member refuses: 207, still a success; the other keeps the change.
  state.deviceConfig.groupSettingsReplies = false;
  // The streamer now turns down changes, and it also moves from the results to the failures in the
  // group read.
  state.deviceConfig.refusingMembers = {kStreamer};
  EXPECT_TRUE(go(service.changeGroupStream(token, "g1", "j1", "jazz", "auto")));
  auto after = go(service.getGroupStream(token, "g1"));
  ASSERT_TRUE(after);
  EXPECT_EQ(membersOf(*after), (std::vector<std::string>{std::string(kMac) + "=j1/auto"}));
  ASSERT_TRUE(after->failures.find(kStreamer));
  // The failure keeps the backend's whole object rather than a text, so the reason and the status
  // are both available.
  EXPECT_EQ(after->failures.find(kStreamer)->dump(), R"({"reason":"Device unreachable","status":503})");
  // Sent by hand to see the status, since the client turns 200 and 207 alike into true.
  EXPECT_EQ(post("/stream/group/g1", R"({"group_id":"g1","data":{"stream":"j1","group":"jazz","quality":"auto",)"
                                     R"("quality_mode":"auto","fixed_quality":null}})"),
            207);

  // A member the account lists as not connected is offline: 207 again, and
  // the read reports it among the failures.
  state.deviceConfig.refusingMembers.clear();
  // The connected flag lives in the account's device list, not in the configuration, and the group
  // routes look at it too.
  for (auto& device : state.devices)
    if (device["macAddress"] == kStreamer) device["connected"] = false;
  EXPECT_EQ(post("/stream/group/g1", R"({"group_id":"g1","data":{"stream":"j1","group":"jazz","quality":"auto",)"
                                     R"("quality_mode":"auto","fixed_quality":null}})"),
            207);
  auto offline = go(service.getGroupStream(token, "g1"));
  ASSERT_TRUE(offline);
  EXPECT_EQ(membersOf(*offline), (std::vector<std::string>{std::string(kMac) + "=j1/auto"}));
  ASSERT_TRUE(offline->failures.find(kStreamer));
  // Same status as a refusing member but another reason, so the two cases can be told apart only
  // by that text.
  EXPECT_EQ(offline->failures.find(kStreamer)->dump(), R"({"reason":"Device offline","status":503})");

  // Every member refuses, or the group is unknown: a failure.
  state.deviceConfig.refusingMembers = {kStreamer, kMac};
  // With no member left to take the change there is no partial success, and the client reports
  // false.
  EXPECT_FALSE(go(service.changeGroupStream(token, "g1", "r1", "rock", "auto")));
  EXPECT_FALSE(go(service.changeGroupStream(token, "g2", "r1", "rock", "auto")));
  EXPECT_FALSE(go(service.getGroupStream(token, "g2")));
  // The body names g9 while the path names g1, and its data is empty; the request is refused as
  // malformed.
  EXPECT_EQ(post("/stream/group/g1", R"({"group_id":"g9","data":{}})"), 400);
}

TEST_F(FakeDeviceConfigTest, CoversAreSmallPicturesWithoutCredentials) {
  // No headers are passed, so the cover has to come without a token or a session.
  auto reply = go(HttpClient::get(url("/stream/rock/rock_classics/cover.jpg")));
  EXPECT_EQ(reply.statusCode, 200);
  EXPECT_EQ(reply.mimeType, "image/jpeg");
  // The picture is really decoded, as the type header alone would not show that the bytes are a
  // JPEG.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/jpeg", nullptr);
  ASSERT_NE(loader, nullptr);
  const auto* bytes = reinterpret_cast<const guchar*>(reply.bodyBytes.data());
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes, reply.bodyBytes.size(), nullptr));
  // Closing finishes the decoding and fails on a picture that breaks off, so it has to come before
  // the pixbuf is asked for.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The picture belongs to the loader. It is not released on its own, and the loader must stay
  // until both sizes have been read.
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(picture), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(picture), 16);
  g_object_unref(loader);
}

TEST_F(FakeDeviceConfigTest, TheDemoDevicesCarryTheirOwnSettings) {
  // Fills the state with the demo data the lookups below rely on; the addresses used there are not
  // those of this fixture.
  fake::loadDemoState(backend->state());
  fake::State& state = backend->state();
  // The demo schedule is one the page can read.
  auto& living = fake::deviceConfigFor(state, "00:11:22:33:44:01");
  // Goes through the page's own parser, so demo data in a form it cannot read shows up here.
  WeekSchedule schedule = WeekSchedule::fromMap(living.playbackSchedule);
  // Days are looked up by their Polish names, "Piątek" being Friday, while the backend's schedules
  // use short keys such as "mon".
  EXPECT_TRUE(schedule.day("Piątek").enabled);
  EXPECT_FALSE(schedule.hasOverlaps());
  // One demo device has no time zone at all, which is a different state from an empty one.
  EXPECT_FALSE(fake::deviceConfigFor(state, "00:11:22:33:44:04").timezone);
  EXPECT_EQ(fake::deviceConfigFor(state, "aa:bb:cc:00:00:03").stream["fixed_quality"], "high");
}

}  // namespace
}  // namespace sv
