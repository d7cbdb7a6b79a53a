// The device configuration client against the fake backend, with the
// session in the real keyring.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/device_config_service.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using Json = nlohmann::ordered_json;

constexpr const char* kMac = "AA:00:00:00:00:01";
constexpr const char* kJsonType = "application/json; charset=utf-8";

class DeviceConfigServiceTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
    fake::installDeviceConfigRoutes(*backend);
    backend->state().devices = nlohmann::json::array({
        {{"macAddress", kMac}, {"name", "zeta"}, {"deviceType", "Sonvera"}, {"service", "box-mini"},
         {"connected", true}},
    });
    useFakeClock();
    tokens = storeTokensFor("demo@sonvera.test");
    token = tokens["access_token"].get<std::string>();
    session = tokens["session"].get<std::string>();
  }

  nlohmann::json tokens;
  std::string token;
  std::string session;
  DeviceConfigService service;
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
    bool contentType;
  };
  const std::vector<Case> cases = {
      {"start with a mode", true, "medium", "POST", R"({"mode":"medium"})", true},
      {"start without a mode", true, std::nullopt, "POST", "", false},
      {"stop", false, std::nullopt, "DELETE", "", false},
      {"a mode on a stop is not sent", false, "medium", "DELETE", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearLog();
    EXPECT_TRUE(go(service.identifyDevice(token, kMac, "Sonvera", c.start, c.mode)));
    ASSERT_EQ(backend->requests().size(), 1u);
    const RecordedRequest& req = backend->requests()[0];
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.path, "/device/Sonvera/AA:00:00:00:00:01/identify");
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("Authorization"), token);  // no scheme word
    EXPECT_EQ(req.header("Session"), session);
    EXPECT_EQ(req.hasHeader("Content-Type"), c.contentType);
    if (c.contentType) EXPECT_EQ(req.header("Content-Type"), kJsonType);
  }
}

TEST_F(DeviceConfigServiceTest, IdentifyIsTrueOnlyWhenTheBackendAnswers200) {
  struct Case {
    const char* name;
    std::string mac;
    std::optional<Fault> fault;
    bool expected;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"known device", kMac, std::nullopt, true, false},
      {"unknown device, 404", "AA:00:00:00:00:99", std::nullopt, false, false},
      {"201", kMac, Fault::withStatus(201), false, false},
      {"500", kMac, Fault::withStatus(500), false, false},
      {"connection dropped", kMac, Fault::dropped(), false, true},
  };
  for (bool start : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(start ? "start: " : "stop: ") + c.name);
      backend->clearFaults();
      if (c.fault) backend->fault("*", "/device/{type}/{mac}/identify", *c.fault);
      LogCapture log;
      EXPECT_EQ(go(service.identifyDevice(token, c.mac, "Sonvera", start, "medium")), c.expected);
      EXPECT_EQ(log.count("Error identifying device: "), c.logged ? 1u : 0u);
    }
  }
  // A token the backend does not know.
  EXPECT_FALSE(go(service.identifyDevice("stale", kMac, "Sonvera", true, "medium")));
}

TEST_F(DeviceConfigServiceTest, IdentifyWithoutASessionSendsNothing) {
  runSync(SecureStore::remove("Session"));
  backend->clearLog();
  LogCapture log;
  EXPECT_FALSE(go(service.identifyDevice(token, kMac, "Sonvera", true, "medium")));
  EXPECT_FALSE(go(service.identifyDevice(token, kMac, "Sonvera", false)));
  EXPECT_TRUE(backend->requests().empty());
  EXPECT_FALSE(log.contains("Error identifying device"));
}

TEST_F(DeviceConfigServiceTest, IdentifyPutsTypeAndMacInOneSegmentEach) {
  const std::string type = "Son/vera?x=%";
  const std::string mac = "AA:00/01";
  backend->state().devices.push_back({{"macAddress", mac}, {"deviceType", type}});
  backend->clearLog();
  EXPECT_TRUE(go(service.identifyDevice(token, mac, type, true, "medium")));
  auto req = backend->last("POST", "/device/{type}/{mac}/identify");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->path, "/device/Son%2Fvera%3Fx=%25/AA:00%2F01/identify");
  EXPECT_EQ(req->params.at("type"), type);
  EXPECT_EQ(req->params.at("mac"), mac);
  EXPECT_TRUE(req->query.empty());

  // A dot segment cannot be sent at all: nothing goes out and it is logged.
  backend->clearLog();
  LogCapture log;
  EXPECT_FALSE(go(service.identifyDevice(token, "..", type, true)));
  EXPECT_TRUE(backend->requests().empty());
  EXPECT_EQ(log.count("Error identifying device: "), 1u);
}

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

}  // namespace
}  // namespace sv
