// A reply with one value nested far past what any reader takes, under each
// field a reader copies, dumps or decodes: refused the way a reply that is
// not JSON is refused, with nothing stored changed. Each table starts with
// a reply that is not JSON, so its check is the usual refusal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/api_client.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/storage.hpp"
#include "services/user_service.hpp"
#include "services/websocket.hpp"
#include "support/deep_json.hpp"
#include "support/fake_clock_run.hpp"

namespace sv {
namespace {

using fake::Reply;
using test::kVeryDeep;
using test::nestedJson;

// `shape` with the deep value at "@", and at "$" the same value as JSON
// text (a text holding JSON, which the device readers decode).
std::string deepReply(std::string shape) {
  // Both loops search from the start again after each replacement, so the deep text must contain
  // neither placeholder or they would never end. For the same reason a shape cannot use "@" or "$"
  // as ordinary data. Dumping the text as a JSON string adds the quotes and escapes that "$"
  // needs.
  const std::string deep = nestedJson(kVeryDeep);
  for (std::size_t at; (at = shape.find('$')) != std::string::npos;) shape.replace(at, 1, nlohmann::json(deep).dump());
  for (std::size_t at; (at = shape.find('@')) != std::string::npos;) shape.replace(at, 1, deep);
  return shape;
}

// Holds neither placeholder, so deepReply() passes it through unchanged.
const char* const kNotJson = "<html>not JSON</html>";

// Gives the tests a signed-in account and a way to replace one route's answer with a deep reply.
// The services then run against the fake backend as usual, and the tests look at what they throw,
// log or leave stored.
class DeepRepliesTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    // A skip in the base SetUp() returns from that function only, so it has to be checked here
    // before the backend is used.
    if (IsSkipped()) return;
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
    useFakeClock();
    tokens_ = storeTokensFor("demo@sonvera.test");
    // Kept apart because the device calls take the token as an argument, while the group and
    // account calls below are given none.
    accessToken_ = tokens_["access_token"].get<std::string>();
  }

  // The content type is application/json even for the HTML text, so a refusal has to come from the
  // body and not from the header.
  void reply(const std::string& method, const std::string& path, const std::string& shape, int status = 200) {
    answer(method, path, Reply::text(deepReply(shape), status, "application/json"));
  }
  // Makes a new service for each call, so nothing held in memory carries over between shapes. As a
  // temporary it lives until the end of the full expression, which is long enough because go()
  // runs the task to its end inside it.
  DeviceService devices() { return DeviceService(std::make_shared<ApiClient>()); }

  nlohmann::json tokens_;
  std::string accessToken_;
};

TEST_F(DeepRepliesTest, TheDeviceListIsRefusedAndTheCountKept) {
  // Puts 3000 well-formed devices ahead of the deep one, so the fault lies late in a long reply
  // and the valid entries before it must not be counted.
  std::string longList;
  for (int i = 0; i < 3000; ++i) longList += "\"m" + std::to_string(i) + "\": {\"name\": \"n\"}, ";
  // In the "$" shapes the outer reply is shallow and parses normally; the depth appears only when
  // the text inside is decoded. They therefore test a second decoding step that the "@" shapes
  // never reach.
  const std::vector<std::string> shapes = {
      kNotJson,
      "@",
      R"({"success": true, "devices": @})",
      R"({"success": true, "devices": {"Sonvera": @}})",
      R"({"success": true, "devices": {"Sonvera": {"m1": @}}})",
      R"({"success": true, "devices": {"Sonvera": {"m1": {"name": @}}}})",
      R"({"success": true, "devices": {"Sonvera": {"m1": {"group": @}}}})",
      R"({"success": true, "devices": {"Sonvera": {"m1": {"connected": @}}}})",
      R"({"success": true, "devices": {"Sonvera": {"m1": {"service": @}}}})",
      R"({"success": true, "devices": {"SonveraStreamer": {"s1": {"name": "x", "connected": @}}}})",
      R"({"success": true, "devices": {"Sonvera": {)" + longList + R"("last": {"name": @}}}})",
      R"({"success": true, "devices": $})",
      R"({"success": true, "devices": {"Sonvera": $}})",
      R"({"success": true, "devices": {"Sonvera": {"m1": $}}})",
      "$",
  };
  for (const auto& shape : shapes) {
    // Cut to 80 characters because the shape with the long list would flood a failure message.
    SCOPED_TRACE(shape.substr(0, 80));
    // Stored again for each shape, so a count overwritten by one shape cannot affect the check of
    // the next. Both read calls run before the value is compared.
    put("numberOfDevices", "7");
    reply("GET", "/devices", shape);
    EXPECT_THROW(go(devices().getDevices(accessToken_)), FormatException);
    EXPECT_THROW(go(devices().readDevices(accessToken_)), FormatException);
    EXPECT_EQ(stored("numberOfDevices"), "7");
  }
}

TEST_F(DeepRepliesTest, TheUserAndTheLimitsAreRefusedAndTheNameKept) {
  // Several shapes have a perfectly usable user name "x" beside the deep value. The stored name
  // must still be "kept", so the reply is refused as a whole and not field by field.
  const std::vector<std::string> users = {
      kNotJson,
      "@",
      R"({"success": true, "user": @})",
      R"({"success": true, "user": {"user": "x", "userdata": {"name": @}}})",
      R"({"success": true, "user": {"user": "x", "extra": @}})",
      R"({"success": true, "user": $})",
  };
  for (const auto& shape : users) {
    SCOPED_TRACE(shape);
    put("username", "kept");
    reply("GET", "/user", shape);
    EXPECT_THROW(go(devices().getUserInfo(accessToken_)), FormatException);
    EXPECT_EQ(stored("username"), "kept");
  }
  const std::vector<std::string> limits = {
      kNotJson,
      "@",
      R"({"streamer_devices": @, "basic_devices": 2})",
      R"({"streamer_devices": 1, "basic_devices": @})",
      R"({"streamer_devices": 1, "basic_devices": 2, "extra": @})",
  };
  for (const auto& shape : limits) {
    SCOPED_TRACE(shape);
    reply("GET", "/limits", shape);
    // A new capture for each shape, so a message logged for an earlier one cannot satisfy the
    // check.
    LogCapture log;
    // The two calls treat the same reply differently: getDeviceLimits() logs the error and falls
    // back to zero for both limits, while readDeviceLimits() lets the exception out. In the last
    // shape the limits 1 and 2 are valid, yet the result is still 0 and 0.
    EXPECT_EQ(go(devices().getDeviceLimits(accessToken_)).dump(), R"({"streamer_devices":0,"basic_devices":0})");
    EXPECT_TRUE(log.contains("Error fetching device limits: "));
    EXPECT_THROW(go(devices().readDeviceLimits(accessToken_)), FormatException);
  }
}

TEST_F(DeepRepliesTest, TheGroupsAndTheirChangesAreRefused) {
  // The deep value moves inward from the whole message to a single entry of a device list, and
  // lastly to a field named "extra" next to a valid name.
  const std::vector<std::string> groups = {
      kNotJson,
      "@",
      R"({"success": true, "message": @})",
      R"({"success": true, "message": {"1": @}})",
      R"({"success": true, "message": {"1": {"name": @}}})",
      R"({"success": true, "message": {"1": {"devices": @}}})",
      R"({"success": true, "message": {"1": {"name": "x", "devices": ["m1", @]}}})",
      R"({"success": true, "message": {"1": {"name": "x", "extra": @}}})",
  };
  for (const auto& shape : groups) {
    SCOPED_TRACE(shape);
    reply("GET", "/groups", shape);
    EXPECT_THROW(go(GroupsService::getGroups()), FormatException);
  }
  // The last shape carries a usable message, "7", and is refused all the same because of the deep
  // field beside it.
  for (const std::string shape : {kNotJson, R"({"message": @})", R"({"message": "7", "extra": @})"}) {
    SCOPED_TRACE(shape);
    reply("POST", "/groups", shape);
    EXPECT_THROW(go(GroupsService::addGroup("Hall", {"m1"})), FormatException);
  }
  // Even a reply that says success is true throws here, so the caller is not told that the rename
  // worked.
  for (const std::string shape : {kNotJson, R"({"success": @})", R"({"success": true, "extra": @})"}) {
    SCOPED_TRACE(shape);
    reply("PATCH", "/groups", shape);
    EXPECT_THROW(go(GroupsService::updateGroupName("1", "Hall")), FormatException);
  }
}

// Unlike the device and group calls, these do not throw: a failure comes back as an empty or false
// result and is otherwise visible only in the log, so each check looks at both.
TEST_F(DeepRepliesTest, TheAccountDataIsRefusedAndItsFailureBodyOnlyNamed) {
  UserService service;
  const std::vector<std::string> shapes = {
      kNotJson,
      "@",
      R"({"user": @})",
      R"({"user": {"userdata": @}})",
      R"({"user": {"userdata": {"name": @}}})",
      R"({"user": {"userdata": {"name": "Jan", "address": @}}})",
      R"({"user": {"userdata": {"name": "Jan"}}, "extra": @})",
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape);
    reply("GET", "/user", shape);
    LogCapture log;
    EXPECT_FALSE(go(service.getUserData()));
    EXPECT_TRUE(log.contains("Error getting user data: "));
  }
  // A refused update logs the body's key names; a deep body is not JSON.
  reply("PATCH", "/user", R"({"error": @})", 500);
  LogCapture log;
  UpdateUserRequest request;
  request.name = std::string("Jan");
  EXPECT_FALSE(go(service.updateUserData(request)));
  // Compares just the start of the message. On failure the last log line is printed, with a guard
  // because back() on an empty list is undefined.
  EXPECT_TRUE(log.contains("Response body: (not JSON, ")) << (log.lines().empty() ? "" : log.lines().back());
}

TEST_F(DeepRepliesTest, AStoredMapNestedTooDeepIsNotRead) {
  // Written straight to the keyring, so the depth is met when the map is read back. The caller
  // gets nullopt, and the log names the key.
  put("deep_map", deepReply(R"({"a": @})"));
  LogCapture log;
  EXPECT_EQ(go(Storage::getMap("deep_map")), std::nullopt);
  EXPECT_TRUE(log.contains("Error retrieving map deep_map: "));
}

// Has its own setup because the live channel needs a stored session and token before it connects,
// but none of the account routes.
class DeepLiveUpdateTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    put("Session", "session-1");
    put("access_token", "token-1");
    clock_ = &useFakeClock();
    ws_ = std::make_unique<WebSocketService>();
  }
  void TearDown() override {
    // Closes the channel while the backend is still there. After a skipped setup the pointer is
    // null and reset() does nothing.
    ws_.reset();
    KeyringSession::TearDown();
  }

  FakeClock* clock_ = nullptr;
  std::unique_ptr<WebSocketService> ws_;
};

// The channel's transport takes frames of up to 128 KiB, so a message
// carries at most some 60,000 levels: far past the bound all the same.
TEST_F(DeepLiveUpdateTest, AMessageNestedTooDeepIsDroppedAsUndecodableAndTheChannelStays) {
  test::runWithFakeClock(ws_->connect(), *clock_, 10);
  // A frame pushed before the connection stands would have nobody to receive it, and the waits
  // below would fail for the wrong reason.
  ASSERT_TRUE(test::waitUntil("connected", [&] { return ws_->hasConnection(); }));
  std::vector<nlohmann::json> heard;
  // Declared after the list it fills, so it is destroyed first and the callback does not outlive
  // the list it refers to.
  auto listening = ws_->messages().listen([&](const nlohmann::json& m) { heard.push_back(m); });
  // 60,000 levels take at least 120,000 bytes of brackets, which leaves about 11,000 of the
  // 131,072 bytes in 128 KiB for the object around them.
  const std::string deep = test::nestedArrays(60000);
  const std::vector<std::string> frames = {
      "not json",
      deep,
      R"({"event": "DEVICE_ADDED", "source": )" + deep + "}",
      R"({"event": )" + deep + "}",
      R"({"event": "GROUP_UPDATED", "refresh": )" + deep + "}",
      R"({"type": )" + deep + "}",
      R"({"event": "DEVICE_ADDED", "extra": )" + deep + "}",
  };
  LogCapture log;
  // Sends one frame at a time and waits until the count of refusals is exactly i + 1, so a frame
  // that is silently ignored is reported under its own trace.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i].substr(0, 40));
    backend->pushToAll(frames[i]);
    ASSERT_TRUE(
        test::waitUntil("the frame refused", [&] { return log.count("🔴 [WS] Could not decode message: ") == i + 1; }));
  }
  // Pushed last on the same channel, this message shows that delivery still works. Being the
  // single one heard, it also shows that none of the refused frames reached the listener.
  backend->pushToAll(nlohmann::json{{"event", "DEVICE_ADDED"}, {"n", 1}});
  ASSERT_TRUE(test::waitUntil("the next message heard", [&] { return !heard.empty(); }));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["n"], 1);
  EXPECT_TRUE(ws_->hasConnection());
}

}  // namespace
}  // namespace sv
