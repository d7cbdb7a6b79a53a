// The devices service (through the REST client) and the groups service
// (plain HTTP client, renewing an expired access token first) against the
// fake backend, with the real keyring.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/api_client.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/session_credentials.hpp"
#include "services/storage.hpp"
#include "services/streams.hpp"
#include "support/fake_clock_run.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using test::runWithFakeClock;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// Gives each test a signed-in session against the fake backend. Setup installs the session and
// account routes, puts the fake clock in place and stores a fresh set of tokens. The device calls
// are handed `accessToken` by the test, while the group calls take no credentials and are expected
// to find them in the store. A test arranges the backend either by changing its state or by
// setting one reply for a route, then compares the result, the recorded request and the stored
// values.
class DevicesGroupsTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    // A skip in the base setup returns only from the base function, so without this check the
    // lines below would still run on a session that was not prepared.
    if (IsSkipped()) return;
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
    clock_ = &useFakeClock();
    tokens = storeTokensFor("demo@sonvera.test");
    accessToken = tokens["access_token"].get<std::string>();
  }

  DeviceService devices() { return DeviceService(std::make_shared<ApiClient>()); }
  // Reads the MACs in list order, so comparing the result with a list checks order, count and
  // identity in one go. A record whose MAC is missing or not a text throws here instead of
  // comparing unequal.
  static Strings macsOf(const DeviceList& list) {
    Strings out;
    for (const auto& d : list) out.push_back((*d)["macAddress"].get<std::string>());
    return out;
  }

  // Stays null when the setup is skipped, and is set before any test body runs.
  FakeClock* clock_ = nullptr;
  nlohmann::json tokens;
  // A copy taken at setup. It doesn't follow a later renewal, so tests that renew compare with the
  // stored token instead.
  std::string accessToken;
};

// ---------------------------------------------------------------------------
// Devices

TEST_F(DevicesGroupsTest, DevicesComeSonveraFirstInReplyOrderWithTheRecordShape) {
  // Held by reference, so the assignments below change what the backend serves.
  auto& state = backend->state();
  // Streamers first and MACs out of sorted order in the backend's list.
  state.devices = nlohmann::json::array({
      {{"macAddress", "ff:00"}, {"name", "Shop window"}, {"deviceType", "SonveraStreamer"}, {"connected", true}},
      {{"macAddress", "cc:00"},
       {"name", "Terrace"},
       {"deviceType", "Sonvera"},
       {"service", "box-mini"},
       {"connected", false}},
      {{"macAddress", "aa:00"}, {"name", "Lobby"}, {"deviceType", "SonveraStreamer"}, {"connected", false}},
      {{"macAddress", "bb:00"},
       {"name", "Hall"},
       {"deviceType", "Sonvera"},
       {"service", "player"},
       {"connected", true}},
  });
  // Puts one of the four devices in a group: the first record below carries "Outdoor", and a
  // device in no group carries an empty text rather than lacking the key.
  state.groups = nlohmann::json::array({{{"id", "1"}, {"name", "Outdoor"}, {"devices", {"cc:00"}}}});

  auto reply = go(devices().getDevices(accessToken));
  EXPECT_EQ(reply.statusCode, 200);
  // The two "Sonvera" devices come first although the backend lists a streamer at the top. Within
  // each family the backend's order stays: cc before bb, ff before aa. A sort by MAC would turn
  // both pairs round.
  EXPECT_EQ(macsOf(reply.devices), (Strings{"cc:00", "bb:00", "ff:00", "aa:00"}));
  ASSERT_EQ(reply.devices.size(), 4u);
  // Comparing the dumped text pins the order of the keys and the absence of further ones, not just
  // the values.
  EXPECT_EQ(
      reply.devices[0]->dump(),
      R"({"macAddress":"cc:00","name":"Terrace","group":"Outdoor","connected":false,"deviceType":"Sonvera","service":"box-mini"})");
  // The same shape for a streamer, which ends at "deviceType" because it has no "service".
  EXPECT_EQ(
      reply.devices[2]->dump(),
      R"({"macAddress":"ff:00","name":"Shop window","group":"","connected":true,"deviceType":"SonveraStreamer"})");
  // The count covers both families and is stored as text.
  EXPECT_EQ(stored("numberOfDevices"), "4");

  auto req = *backend->last("GET", "/devices");
  // The header holds the bare token, with no scheme word before it.
  EXPECT_EQ(req.header("Authorization"), accessToken);
  EXPECT_EQ(req.header("Session"), tokens["session"].get<std::string>());
}

TEST_F(DevicesGroupsTest, ALongListKeepsTheReplyOrderAndARepeatedMacKeepsItsFirstPlaceAndLastValue) {
  // Past the few keys that are searched one by one: the list of a large
  // account, its MACs in no sorted order, one of them twice.
  std::string basic;
  // The MACs in the order they are written into the reply, each listed once.
  Strings expected;
  // Since 41 is prime, i * 7 % 41 gives 40 different values for i from 40 down to 1. The list
  // starts m34, m27, m20, m13, m6, m40, so neither a sort by text nor one by number would
  // reproduce it.
  for (int i = 40; i > 0; --i) {
    const std::string mac = "m" + std::to_string(i * 7 % 41);
    basic += (basic.empty() ? "" : ",") + ("\"" + mac + "\": {\"name\": \"first " + mac + "\"}");
    expected.push_back(mac);
  }
  // Repeats the fourth key, m13, at the end. The body is put together as text because a JSON
  // object built in code can't hold the same key twice.
  basic += ", \"" + expected[3] + "\": {\"name\": \"again\"}";
  answer("GET", "/devices",
         Reply::text(R"({"success": true, "devices": {"Sonvera": {)" + basic + "}}}", 200, "application/json"));
  auto reply = go(devices().getDevices(accessToken));
  // Still 40 entries: the repeat adds none and doesn't move m13 to the end.
  EXPECT_EQ(macsOf(reply.devices), expected);
  ASSERT_EQ(reply.devices.size(), expected.size());
  // The later value wins at the first position, while the neighbour m6 keeps its own name.
  EXPECT_EQ((*reply.devices[3])["name"], "again");
  EXPECT_EQ((*reply.devices[4])["name"], "first " + expected[4]);
}

TEST_F(DevicesGroupsTest, LooseDeviceEntries) {
  // Sent as raw text because nlohmann::json sorts its keys, which would lose the order b2, b1, b3
  // that is checked below. The streamer family is written first here to show that the families are
  // ordered by the reader, not by the reply.
  answer("GET", "/devices",
         Reply::text(R"({"success": true, "devices": {
      "SonveraStreamer": {"s1": {"name": "Streamer", "service": "box", "connected": null}},
      "Sonvera": {
        "b2": {"name": "No connected key"},
        "b1": {"name": "Null connected", "connected": null, "service": null},
        "b3": {"connected": false, "service": "player"},
        "b4": 5,
        "b5": "{\"name\": \"From text\"}"
      }}})",
                     200, "application/json"));
  auto reply = go(devices().getDevices(accessToken));
  // An assertion rather than an expectation, since the lines below index up to the sixth record.
  ASSERT_EQ(macsOf(reply.devices), (Strings{"b2", "b1", "b3", "b4", "b5", "s1"}));
  auto& d = reply.devices;
  // A missing "connected" and a null one both read as true; only b3, which sends false, comes out
  // as not connected.
  EXPECT_EQ((*d[0])["connected"], true);
  EXPECT_FALSE(d[0]->contains("service"));
  EXPECT_EQ((*d[1])["connected"], true);
  // A null "service" is dropped like a missing one, so no record holds a null there.
  EXPECT_FALSE(d[1]->contains("service"));
  EXPECT_EQ((*d[2])["connected"], false);
  EXPECT_EQ((*d[2])["name"], "");
  EXPECT_EQ((*d[2])["service"], "player");
  // The entry is the number 5, which has no fields to read. The device is still listed, with its
  // MAC taken from the key and defaults for the rest.
  EXPECT_EQ(d[3]->dump(), R"({"macAddress":"b4","name":"","group":"","connected":true,"deviceType":"Sonvera"})");
  // A text entry is parsed as JSON and then read like an object.
  EXPECT_EQ((*d[4])["name"], "From text");
  EXPECT_EQ((*d[5])["connected"], true);
  EXPECT_FALSE(d[5]->contains("service"));  // streamers never carry one

  // An entry that is text but not JSON fails the call.
  answer("GET", "/devices",
         Reply::json(nlohmann::json{{"success", true}, {"devices", {{"Sonvera", {{"b1", "oops"}}}}}}));
  // Text that can't be parsed is treated more strictly than the number 5 above: it isn't skipped
  // or filled with defaults, and the whole list is lost.
  EXPECT_THROW(go(devices().getDevices(accessToken)), FormatException);
}

TEST_F(DevicesGroupsTest, DeviceRepliesWithoutUsableList) {
  struct Case {
    const char* name;
    Reply reply;
    int status;
    std::optional<std::string> counted;  // "numberOfDevices" afterwards
  };
  // The first case does carry a device, to show that "success" false is enough to ignore it. The
  // second says success but has status 500. In both nothing is stored, whereas a successful reply
  // with no devices stores a count of "0".
  const std::vector<Case> cases = {
      {"success false", Reply::json(nlohmann::json{{"success", false}, {"devices", {{"Sonvera", {{"m", {}}}}}}}), 200,
       std::nullopt},
      {"server error", Reply::json(nlohmann::json{{"success", true}}, 500), 500, std::nullopt},
      {"neither family", Reply::json(nlohmann::json{{"success", true}, {"devices", nlohmann::json::object()}}), 200,
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the count before each case, so that a value left by an earlier read can't pass for
    // one written now.
    runSync(SecureStore::remove("numberOfDevices"));
    answer("GET", "/devices", c.reply);
    auto reply = go(devices().getDevices(accessToken));
    EXPECT_EQ(reply.statusCode, c.status);
    EXPECT_TRUE(reply.devices.empty());
    EXPECT_EQ(stored("numberOfDevices"), c.counted);
  }
  // A body that is not JSON fails the call.
  answer("GET", "/devices", Reply::text("<html>oops</html>"));
  EXPECT_THROW(go(devices().getDevices(accessToken)), FormatException);
}

// A number past the range of a double is one the library refuses: the
// readers raise their own failure for it, as for any body that is not JSON.
TEST_F(DevicesGroupsTest, ANumberOutOfRangeFailsTheReadLikeABodyThatIsNotJson) {
  struct Case {
    const char* path;
    const char* body;
    std::function<void()> read;
  };
  // The bodies are raw text because 1e400 is beyond the largest double, about 1.8e308, and so
  // couldn't be put into a JSON value first. The limits go through `readDeviceLimits`, since
  // `getDeviceLimits` answers such a body with zeros instead of throwing.
  const std::vector<Case> cases = {
      {"/devices", R"({"success": true, "devices": {"Sonvera": {"m1": {"name": "x", "connected": 1e400}}}})",
       [&] { go(devices().getDevices(accessToken)); }},
      {"/user", R"({"success": true, "user": {"user": "x", "level": -1e400}})",
       [&] { go(devices().getUserInfo(accessToken)); }},
      {"/limits", R"({"streamer_devices": 1e400, "basic_devices": 2})",
       [&] { go(devices().readDeviceLimits(accessToken)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    answer("GET", c.path, Reply::text(c.body, 200, "application/json"));
    EXPECT_THROW(c.read(), FormatException);
  }
}

TEST_F(DevicesGroupsTest, LimitsAreReadLooselyAndNeverFail) {
  // What the reply looks like, the two limits expected from it, and whether the read leaves a line
  // in the log.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    long long streamers, basic;
    bool logged;
  };
  // Every unreadable limit becomes 0, but only a broken body or a lost connection is logged; a 403
  // gives zeros quietly even though its body holds two limits. Numbers too large are capped rather
  // than zeroed: 18446744073709551615 is 2^64 - 1 and 9223372036854775808 is 2^63, one past the
  // largest long long. A fraction is cut, so 2.9 gives 2.
  const std::vector<Case> cases = {
      {"from the account", [] {}, 2, 5, false},
      {"text and float",
       [&] {
         answer("GET", "/limits", Reply::json(nlohmann::json{{"streamer_devices", "3"}, {"basic_devices", 2.9}}));
       },
       3, 2, false},
      {"missing and not a number",
       [&] {
         answer("GET", "/limits", Reply::json(nlohmann::json{{"streamer_devices", "three"}}));
       },
       0, 0, false},
      {"status other than 200",
       [&] {
         answer("GET", "/limits", Reply::json(nlohmann::json{{"streamer_devices", 3}, {"basic_devices", 3}}, 403));
       },
       0, 0, false},
      {"beyond any integer",
       [&] {
         answer("GET", "/limits",
                Reply::text(R"({"streamer_devices":18446744073709551615,"basic_devices":9223372036854775808})", 200,
                            "application/json"));
       },
       std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max(), false},
      {"2^31 and 1e300",
       [&] {
         answer("GET", "/limits",
                Reply::text(R"({"streamer_devices":2147483648,"basic_devices":1e300})", 200, "application/json"));
       },
       2147483648LL, std::numeric_limits<long long>::max(), false},
      {"body not JSON", [&] { answer("GET", "/limits", Reply::text("limits: 3")); }, 0, 0, true},
      {"connection dropped", [&] { backend->fault("GET", "/limits", Fault::dropped()); }, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Created anew for each case, after the arranging and before the call, so a line logged in one
    // case doesn't count for the next.
    LogCapture log;
    auto limits = go(devices().getDeviceLimits(accessToken));
    // The text comparison also fixes the order of the two keys, streamers first.
    EXPECT_EQ(limits.dump(), "{\"streamer_devices\":" + std::to_string(c.streamers) +
                                 ",\"basic_devices\":" + std::to_string(c.basic) + "}");
    // Compared in both directions: the line has to be there for the last two cases and absent for
    // the others.
    EXPECT_EQ(log.contains("Error fetching device limits: "), c.logged);
  }
}

// The auto-fill must tell limits of zero from limits it could not read.
TEST_F(DevicesGroupsTest, TheReportingLimitsReadFailsWhereTheLooseOneGivesZeros) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> limits;  // none: the read fails
  };
  // The second case is the one that matters to a caller: zeros that were sent come back as a
  // normal result, the number 0 and the text "0" alike. The replies below it would all look like 0
  // and 0 through the loose reader.
  const std::vector<Case> cases = {
      {"from the account", [] {}, R"({"streamer_devices":2,"basic_devices":5})"},
      {"zeros that were sent",
       [&] {
         answer("GET", "/limits", Reply::json(nlohmann::json{{"streamer_devices", 0}, {"basic_devices", "0"}}));
       },
       R"({"streamer_devices":0,"basic_devices":0})"},
      {"status other than 200",
       [&] {
         answer("GET", "/limits", Reply::json(nlohmann::json{{"basic_devices", 3}}, 500));
       },
       std::nullopt},
      {"not an object",
       [&] {
         answer("GET", "/limits", Reply::json(nlohmann::json::array({3, 2})));
       },
       std::nullopt},
      {"body not JSON", [&] { answer("GET", "/limits", Reply::text("limits: 3")); }, std::nullopt},
      {"connection dropped", [&] { backend->fault("GET", "/limits", Fault::dropped()); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes faults left by an earlier case, so that each case meets only what it arranges
    // itself.
    backend->clearFaults();
    c.arrange();
    // The failing cases have different causes, from a refused status to a lost connection, so only
    // the throwing is checked and not its type.
    if (c.limits)
      EXPECT_EQ(go(devices().readDeviceLimits(accessToken)).dump(), *c.limits);
    else
      EXPECT_ANY_THROW(go(devices().readDeviceLimits(accessToken)));
  }
}

TEST(DeviceServiceReaders, AsInt) {
  struct Case {
    Json value;
    long long want;
  };
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3. Text may have spaces around it, a
  // sign and a 0x prefix: "0x1A" is 1 * 16 + 10 = 26. A fraction sent as text isn't cut but gives
  // 0, unlike the number 2.9, and true gives 0 rather than 1.
  const std::vector<Case> cases = {
      {7, 7},       {-7, -7},       {2.9, 2},   {-2.9, -2},   {"3", 3}, {" 12 ", 12}, {"+4", 4}, {"-4", -4},
      {"0x1A", 26}, {"-0x10", -16}, {"1.5", 0}, {"three", 0}, {"", 0},  {nullptr, 0}, {true, 0}, {Json::array(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceService::_asInt(c.value), c.want) << c.value.dump();
}

// A value beyond any count stays the largest one (and below any, the
// smallest): never wrapped, never 0, never negative from a large value.
TEST(DeviceServiceReaders, AsIntKeepsLargeValuesLarge) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  struct Case {
    const char* text;  // as the reply has it
    long long want;
  };
  // 9007199254740993 is 2^53 + 1, which a double can't hold, so a conversion by way of double
  // would return ...992. 9.3e18 fits a double but lies just above 2^63, about 9.22e18, where a
  // plain cast to long long is undefined. -9223372036854775808 is the smallest value itself, and
  // one less is held there. The entries with inner quotes parse to JSON texts, which follow the
  // same limits.
  const std::vector<Case> cases = {
      {"2147483648", 2147483648LL},
      {"9007199254740993", 9007199254740993LL},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"18446744073709551615", kMax},
      {"18446744073709551616", kMax},
      {"1e300", kMax},
      {"9.3e18", kMax},
      {"-2147483649", -2147483649LL},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-1e300", kMin},
      {R"("18446744073709551615")", kMax},
      {R"("99999999999999999999999")", kMax},
      {R"("0xFFFFFFFFFFFFFFFFFF")", kMax},
      {R"("-99999999999999999999999")", kMin},
      {R"("-9223372036854775808")", kMin},
  };
  for (const auto& c : cases) {
    // Read as the readers read a reply, so the number keeps the kind the
    // library gives it (unsigned, signed or floating).
    const Json value = Json::parse(c.text);
    EXPECT_EQ(DeviceService::_asInt(value), c.want) << c.text;
  }
}

// An object passes through, and a text is parsed with its key order kept, b before a. A value that
// holds no object gives an empty result.
TEST(DeviceServiceReaders, AsJsonMap) {
  EXPECT_EQ(DeviceService::_asJsonMap(Json{{"a", 1}})->dump(), R"({"a":1})");
  EXPECT_EQ(DeviceService::_asJsonMap(Json(R"({"b": 2, "a": 1})"))->dump(), R"({"b":2,"a":1})");
  // Empty text counts as no value and doesn't throw, unlike the malformed text at the end of this
  // test.
  EXPECT_FALSE(DeviceService::_asJsonMap(Json("")));
  // Valid JSON that isn't an object is no failure either, just an empty result.
  EXPECT_FALSE(DeviceService::_asJsonMap(Json("[1, 2]")));
  EXPECT_FALSE(DeviceService::_asJsonMap(Json(5)));
  EXPECT_FALSE(DeviceService::_asJsonMap(Json(nullptr)));
  EXPECT_THROW(DeviceService::_asJsonMap(Json("{not json")), FormatException);
}

TEST_F(DevicesGroupsTest, UserInfoStoresTheDisplayName) {
  struct Case {
    const char* name;
    nlohmann::json user;
    std::string stored;
  };
  // Blankness is judged without the surrounding spaces, but the name is stored as it came: " Anna
  // " keeps its spaces, while three spaces fall back to "user". When both are blank or missing, an
  // empty text is stored.
  const std::vector<Case> cases = {
      {"userdata name", {{"user", "anna@example.com"}, {"userdata", {{"name", " Anna "}}}}, " Anna "},
      {"blank name falls back to user",
       {{"user", "anna@example.com"}, {"userdata", {{"name", "   "}}}},
       "anna@example.com"},
      {"neither", {{"user", " "}, {"user_type", "admin"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("GET", "/user", Reply::json(nlohmann::json{{"success", true}, {"user", c.user}}));
    auto user = go(devices().getUserInfo(accessToken));
    // The returned map is the reply's "user" as sent; the fallback affects only the stored name.
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(stored("username"), c.stored);
  }
  // Not a success: an empty map, and the stored name stays.
  put("username", "kept");
  answer("GET", "/user", Reply::json(nlohmann::json{{"success", false}, {"user", {{"user", "x"}}}}));
  EXPECT_TRUE(go(devices().getUserInfo(accessToken)).empty());
  // Here the body says success and only the status speaks against it; either one is enough to
  // refuse the reply.
  answer("GET", "/user", Reply::json(nlohmann::json{{"success", true}, {"user", {{"user", "x"}}}}, 404));
  EXPECT_TRUE(go(devices().getUserInfo(accessToken)).empty());
  EXPECT_EQ(stored("username"), "kept");
}

TEST_F(DevicesGroupsTest, ModifyAndDeleteDevice) {
  // The MAC contains a colon, a slash and a space, to show how each of them is written into the
  // path and the body.
  backend->state().devices = nlohmann::json::array(
      {{{"macAddress", "00:11/22 33"}, {"name", "Old"}, {"deviceType", "Sonvera"}, {"service", "box"}}});
  // A full record as the list gives it, of which the request body should carry only part.
  DeviceRecord record = {{"macAddress", "00:11/22 33"}, {"name", "New name"},      {"group", "Hall"},
                         {"connected", true},           {"deviceType", "Sonvera"}, {"service", "box"}};
  auto modified = go(devices().modifyDevice(record, accessToken, "Sonvera"));
  EXPECT_EQ(modified.statusCode, 200);
  EXPECT_TRUE(modified.success);
  EXPECT_FALSE(modified.reserved);
  auto req = *backend->last("PUT", "/devices/{type}/{mac}");
  EXPECT_EQ(req.path, "/devices/Sonvera/00:11%2F22%2033");  // one segment, the colons as they are
  // The MAC and the type are in the path already, and "group" and "connected" aren't sent either.
  EXPECT_EQ(req.body, R"({"name":"New name","service":"box"})");
  EXPECT_EQ(backend->state().devices[0]["name"], "New name");

  // Nulls are left out, other values sent as text, in the record's order.
  record["name"] = nullptr;
  // Keys the service has no special handling for in this test's expectations are passed on as
  // text: 40 becomes "40" and false becomes "false".
  record["volume"] = 40;
  record["muted"] = false;
  go(devices().modifyDevice(record, accessToken, "Sonvera"));
  EXPECT_EQ(backend->last("PUT", "/devices/{type}/{mac}")->body, R"({"service":"box","volume":"40","muted":"false"})");

  auto removed = go(devices().deleteDevice("00:11/22 33", accessToken, "Sonvera"));
  EXPECT_EQ(removed.statusCode, 200);
  EXPECT_TRUE(removed.success);
  // Unlike a change, a removal names only the type in the path and sends the MAC in the body,
  // where it needs no escaping.
  auto del = *backend->last("DELETE", "/devices/{type}");
  EXPECT_EQ(del.path, "/devices/Sonvera");
  EXPECT_EQ(del.body, R"({"id":"00:11/22 33"})");
  EXPECT_TRUE(backend->state().devices.empty());

  // A repeated removal is reported through the status and `success`; it doesn't throw.
  auto again = go(devices().deleteDevice("00:11/22 33", accessToken, "Sonvera"));
  EXPECT_EQ(again.statusCode, 404);
  EXPECT_FALSE(again.success);
}

// The library's message for a reply it refuses quotes what it read last,
// a piece of the reply; each reader tells the kind and the place instead.
TEST_F(DevicesGroupsTest, AReplyThatIsNotJsonIsToldByItsPlaceNeverByItsText) {
  using namespace std::string_literals;
  // One reading call together with the route whose reply it parses. Each call is run against every
  // body below.
  struct Reader {
    const char* name;
    const char* method;
    const char* path;
    std::function<void()> read;  // raises, or logs what it met
  };
  // The limits use the reader that doesn't throw, so its message can be found only in the log.
  const std::vector<Reader> readers = {
      {"devices", "GET", "/devices", [&] { go(devices().getDevices(accessToken)); }},
      {"user information", "GET", "/user", [&] { go(devices().getUserInfo(accessToken)); }},
      {"limits", "GET", "/limits", [&] { go(devices().getDeviceLimits(accessToken)); }},
      {"groups", "GET", "/groups", [&] { go(GroupsService::getGroups()); }},
      {"group creation", "POST", "/groups", [&] { go(GroupsService::addGroup("Shop", {"m1"})); }},
      {"group rename", "PATCH", "/groups", [&] { go(GroupsService::updateGroupName("1", "Shop")); }},
      {"streams", "GET", "/streams", [&] { go(StreamService().getStreams(accessToken)); }},
  };
  struct Body {
    const char* name;
    std::string text;
    std::string told;  // in the error or the log line
  };
  // The places count from 1. The open text is 60 bytes long, so its missing quote is told at byte
  // 61, one past the end. In the second body 49 bytes come before the control byte, hence byte 50.
  // The "s" suffix keeps the bytes after the NUL, which a plain literal would lose on its way into
  // std::string. The empty `told` of the last body is found in any message, so there it only
  // matters that something was said.
  const std::vector<Body> bodies = {
      {"a text left open", R"({"success":true,"user":{"email":"jan.kowalski@secret.example)",
       "invalid string: missing closing quote, at byte 61"},
      {"a control byte in a text", "{\"success\":true,\"name\":\"Kowalski-4111111111111111\x01\"}"s,
       "must be escaped to \\u0001, at byte 50"},
      {"a number out of range", R"({"success":true,"card":4111111111111111e999})", "a number out of range"},
      {"a second reply after a NUL", "{\"success\":false}\0{\"email\":\"jan.kowalski@secret.example\"}"s, ""},
  };
  for (const auto& body : bodies) {
    for (const auto& reader : readers) {
      SCOPED_TRACE(std::string(body.name) + ", " + reader.name);
      answer(reader.method, reader.path, Reply::text(body.text, 200, "application/json"));
      LogCapture log;
      std::string told;
      try {
        reader.read();
      } catch (const std::exception& e) {
        told = e.what();
      }
      // Adds the log to the message of the exception, so the checks below cover both ways in which
      // a piece of the reply could get out.
      for (const auto& line : log.lines()) told += "\n" + line;
      // Without this, a reader that accepted the body in silence would pass all the checks for
      // absent text.
      ASSERT_NE(told, "") << "refused and told";
      EXPECT_EQ(told.find("kowalski"), std::string::npos) << told;
      EXPECT_EQ(told.find("Kowalski"), std::string::npos) << told;
      EXPECT_EQ(told.find("4111111111111111"), std::string::npos) << told;
      // These are the words with which the JSON library introduces the text it quotes, so finding
      // them means its own message was passed on.
      EXPECT_EQ(told.find("last read"), std::string::npos) << told;
      EXPECT_NE(told.find(body.told), std::string::npos) << told;
    }
  }
}

// ---------------------------------------------------------------------------
// Groups

TEST_F(DevicesGroupsTest, GroupsAreReadInReplyOrderWithTheStoredCredentials) {
  // The id 10 comes before 2, which a numeric sort would turn round. The second name has letters
  // outside ASCII, to show that UTF-8 comes through unchanged.
  backend->state().groups = nlohmann::json::array({
      {{"id", "10"}, {"name", "Shop"}, {"devices", {"m3"}}},
      {{"id", "2"}, {"name", "Żółta sala"}, {"devices", {"m1", "m2"}}},
  });
  auto groups = go(GroupsService::getGroups());
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->getGroupIds(), (Strings{"10", "2"}));
  EXPECT_EQ(groups->getGroupById("2")->name, "Żółta sala");
  EXPECT_EQ(groups->getGroupById("2")->devices, (Strings{"m1", "m2"}));

  auto req = *backend->last("GET", "/groups");
  // The call was given no token, so these header values can only come from the stored credentials.
  EXPECT_EQ(req.header("Authorization"), accessToken);
  EXPECT_EQ(req.header("Session"), tokens["session"].get<std::string>());
  EXPECT_EQ(req.header("Content-Type"), "application/json; charset=utf-8");

  // "success" false still gives a model, an empty one; a refusal gives none.
  answer("GET", "/groups", Reply::json(nlohmann::json{{"success", false}, {"message", {{"1", {{"name", "x"}}}}}}));
  groups = go(GroupsService::getGroups());
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->isEmpty());
  answer("GET", "/groups", Reply::json(nlohmann::json{{"success", true}, {"message", nlohmann::json::object()}}));
  groups = go(GroupsService::getGroups());
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->isEmpty());
  // A null model tells a refusal apart from an account without groups, so callers have to check
  // the pointer before using it.
  answer("GET", "/groups", Reply::json(nlohmann::json{{"success", false}}, 401));
  EXPECT_EQ(go(GroupsService::getGroups()), nullptr);
}

TEST_F(DevicesGroupsTest, GroupRepliesOfTheWrongShapeFailTheCall) {
  // One wrong value is enough to fail the whole read: in the fifth case "m1" is fine and the 2
  // beside it is not. The last body is sent as bytes because the JSON library refuses to write out
  // text that isn't valid UTF-8.
  const std::vector<std::pair<const char*, Reply>> cases = {
      {"not JSON", Reply::text("<html/>", 200, "application/json")},
      {"not an object", Reply::json(nlohmann::json::array({1, 2}))},
      {"message not an object", Reply::json(nlohmann::json{{"success", true}, {"message", "none"}})},
      {"name not a text", Reply::json(nlohmann::json{{"success", true}, {"message", {{"1", {{"name", 5}}}}}})},
      {"device not a text",
       Reply::json(nlohmann::json{{"success", true}, {"message", {{"1", {{"devices", {"m1", 2}}}}}}})},
      {"not UTF-8",
       Reply::bytes("{\"success\": true, \"message\": {\"1\": {\"name\": \"\xff\"}}}", "application/json")},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    answer("GET", "/groups", reply);
    EXPECT_THROW(go(GroupsService::getGroups()), FormatException);
  }
  // A lost connection has its own exception type, so a caller can tell it from a reply that was
  // received but unusable.
  backend->fault("GET", "/groups", Fault::dropped());
  EXPECT_THROW(go(GroupsService::getGroups()), ClientException);
}

TEST_F(DevicesGroupsTest, GroupChangesAndTheirBodies) {
  auto& state = backend->state();
  state.groups = nlohmann::json::array({{{"id", "1"}, {"name", "Hall"}, {"devices", {"m1", "m2"}}}});

  auto id = go(GroupsService::addGroup("Shop", {"m3", "m4"}));
  // The backend already holds group 1, and the id of the new one is returned as text.
  EXPECT_EQ(id, "2");
  EXPECT_EQ(backend->last("POST", "/groups")->body, R"({"group":"Shop","devices":["m3","m4"]})");

  EXPECT_TRUE(go(GroupsService::updateGroupName("2", "Shop floor")));
  EXPECT_EQ(backend->last("PATCH", "/groups")->body, R"({"group_id":"2","name":"Shop floor"})");

  // "group_id" goes first however the caller built its maps.
  EXPECT_TRUE(go(GroupsService::modifyDeviceGroups(std::nullopt, Json{{"devices", {"m1"}}, {"group_id", "2"}})));
  // A part that isn't given is sent as null instead of being left out, so the body has both
  // "remove" and "modify" in either case.
  EXPECT_EQ(backend->last("PUT", "/groups")->body, R"({"remove":null,"modify":{"group_id":"2","devices":["m1"]}})");
  EXPECT_TRUE(
      go(GroupsService::modifyDeviceGroups(Json::array({{{"device", "m1"}, {"group_id", "1"}}}), std::nullopt)));
  EXPECT_EQ(backend->last("PUT", "/groups")->body, R"({"remove":[{"group_id":"1","device":"m1"}],"modify":null})");
  // m1 was put into group 2 by the first change and taken out of group 1 by the second. Joining
  // adds to the devices already there: m3 and m4 stay, with m1 behind them.
  EXPECT_EQ(state.groups[0]["devices"], (nlohmann::json{"m2"}));
  EXPECT_EQ(state.groups[1]["devices"], (nlohmann::json{"m3", "m4", "m1"}));

  EXPECT_TRUE(go(GroupsService::deleteGroups("2")));
  EXPECT_EQ(state.groups.size(), 1u);
  EXPECT_FALSE(go(GroupsService::deleteGroups("2")));  // 404
  // Each id stays one segment of the path.
  for (const auto& [id, path] :
       std::vector<std::pair<std::string, std::string>>{{"a/b c", "/groups/a%2Fb%20c"}, {"g:1", "/groups/g:1"}}) {
    go(GroupsService::deleteGroups(id));
    auto sent = backend->last("DELETE", "/groups/{id}");
    // Stops here if nothing was recorded, since the next lines read from `sent`.
    ASSERT_TRUE(sent) << id;
    // The recorded path is still escaped while the parameter is decoded, so together they show
    // that the id survives the way there and back. A colon is left as it is.
    EXPECT_EQ(sent->path, path);
    EXPECT_EQ(sent->params.at("id"), id);
  }
  // ".." would climb out of it: nothing is sent.
  const std::size_t sentBefore = backend->requests().size();
  EXPECT_THROW(go(GroupsService::deleteGroups("..")), AppException);
  EXPECT_EQ(backend->requests().size(), sentBefore);

  // Answers that do not count as done.
  answer("POST", "/groups", Reply::json(nlohmann::json{{"success", true}, {"message", "9"}}, 201));
  EXPECT_EQ(go(GroupsService::addGroup("X", {})), "");
  answer("POST", "/groups", Reply::json(nlohmann::json{{"success", true}}));
  EXPECT_EQ(go(GroupsService::addGroup("X", {})), "");
  // A numeric id is treated as a reply of the wrong shape and throws, where a missing one gives an
  // empty id.
  answer("POST", "/groups", Reply::json(nlohmann::json{{"success", true}, {"message", 9}}));
  EXPECT_THROW(go(GroupsService::addGroup("X", {})), FormatException);
  answer("DELETE", "/groups/{id}", Reply::json(nlohmann::json{{"success", false}}));
  EXPECT_FALSE(go(GroupsService::deleteGroups("1")));
  // The text "yes" isn't accepted in place of the boolean true.
  answer("PATCH", "/groups", Reply::json(nlohmann::json{{"success", "yes"}}));
  EXPECT_FALSE(go(GroupsService::updateGroupName("1", "Y")));
}

TEST_F(DevicesGroupsTest, GroupsWithoutStoredCredentialsSendNothing) {
  for (const char* missing : {"Session", "access_token"}) {
    SCOPED_TRACE(missing);
    // Stores the whole set again before one entry is removed, so each round lacks exactly one
    // credential and not also the one from the round before.
    runSync(Storage::setTokens(tokens));
    runSync(SecureStore::remove(missing));
    // Empties the record of requests, so the counts below cover just the five calls of this round.
    backend->clearLog();
    // Missing credentials give the same results as a refusal (null, an empty id or false) and no
    // exception.
    EXPECT_EQ(go(GroupsService::getGroups()), nullptr);
    EXPECT_EQ(go(GroupsService::addGroup("X", {"m1"})), "");
    EXPECT_FALSE(go(GroupsService::updateGroupName("1", "Y")));
    EXPECT_FALSE(go(GroupsService::modifyDeviceGroups()));
    EXPECT_FALSE(go(GroupsService::deleteGroups("1")));
    EXPECT_EQ(backend->count("*", "/groups"), 0u);
    EXPECT_EQ(backend->count("*", "/groups/{id}"), 0u);
  }
}

// A user who stays on one screen past the access token's lifetime: every
// group request renews the token before it goes out instead of being
// refused with it.
class ExpiredGroupsTokenTest : public DevicesGroupsTest {
 protected:
  void SetUp() override {
    DevicesGroupsTest::SetUp();
    // Needed at this level too, because the return in the parent's setup doesn't end this
    // function.
    if (IsSkipped()) return;
    backend->state().groups = nlohmann::json::array({{{"id", "1"}, {"name", "Hall"}, {"devices", {"m1"}}}});
  }
  // The backend no longer takes the stored access token, and the stored
  // expiry says so.
  void expireAccessToken() {
    // Both sides have to agree. The backend must refuse the old token, so that a request sent with
    // it would fail, and the stored expiry must lie in the past, here 1000 ms before the fake
    // clock's time, so that the client can tell before sending.
    for (auto& entry : backend->state().tokens) entry["access_expiration_time"] = 0;
    put("access_expiration_time", std::to_string(clock_->nowMs() - 1000));
  }
  // Counts since the record was last cleared, so a test that stores new tokens first clears it
  // before relying on this.
  std::size_t refreshes() const { return backend->count("GET", "/refresh"); }
  // Steps the fake clock until the condition holds. Calls that run in the background have to be
  // finished this way before their results are taken.
  void runUntil(const std::function<bool()>& done) { test::stepFakeClockUntil(*clock_, done); }
};

TEST_F(ExpiredGroupsTokenTest, EachOperationRenewsTheTokenOnceAndSucceeds) {
  struct Case {
    const char* what;
    const char* method;
    const char* route;
    // Runs the operation and tells whether its result is the expected one.
    std::function<bool()> done;
  } cases[] = {
      {"read", "GET", "/groups",
       [&] {
         auto groups = go(GroupsService::getGroups());
         return groups && groups->getGroupById("1") != nullptr;
       }},
      {"create", "POST", "/groups", [&] { return go(GroupsService::addGroup("Shop", {"m2"})) == "2"; }},
      {"rename", "PATCH", "/groups", [&] { return go(GroupsService::updateGroupName("1", "Hall B")); }},
      {"join", "PUT", "/groups",
       [&] {
         return go(GroupsService::modifyDeviceGroups(std::nullopt, Json{{"group_id", "1"}, {"devices", {"m3"}}}));
       }},
      {"delete", "DELETE", "/groups/{id}", [&] { return go(GroupsService::deleteGroups("2")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before has renewed the token, so each case starts from a new set that is then made
    // to expire.
    storeTokensFor("demo@sonvera.test");
    expireAccessToken();
    // Kept from before the call, to show afterwards that the store holds another token.
    const std::optional<std::string> expired = stored("access_token");
    // Cleared after the preparation, so the single refresh and the single request counted below
    // both belong to the operation.
    backend->clearLog();
    EXPECT_TRUE(c.done());
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_NE(stored("access_token"), expired);
    ASSERT_EQ(backend->count(c.method, c.route), 1u) << "sent once, with the renewed token";
    // Compared with the store and not with `accessToken`, which still holds the token from setup.
    EXPECT_EQ(backend->last(c.method, c.route)->header("Authorization"), stored("access_token"));
    EXPECT_EQ(backend->last(c.method, c.route)->header("Session"), stored("Session"));
  }
  EXPECT_EQ(backend->state().groups.size(), 1u);
  EXPECT_EQ(backend->state().groups[0]["name"], "Hall B");
  EXPECT_EQ(backend->state().groups[0]["devices"], (nlohmann::json{"m1", "m3"}));
}

TEST_F(ExpiredGroupsTokenTest, RequestsSentTogetherShareOneRenewal) {
  expireAccessToken();
  // The renewal is still on its way when the second request asks for it.
  backend->fault("GET", "/refresh", Fault::delayed(200).forTimes(1));
  // Both calls are started before the clock is stepped, so neither can find a token already
  // renewed by the other.
  test::Background<std::shared_ptr<DeviceGroups>> read(GroupsService::getGroups());
  test::Background<bool> rename(GroupsService::updateGroupName("1", "Hall B"));
  runUntil([&] { return read.done() && rename.done(); });
  EXPECT_EQ(refreshes(), 1u);
  ASSERT_TRUE(read.take());
  EXPECT_TRUE(rename.take());
  for (const auto& [method, route] : {std::pair{"GET", "/groups"}, std::pair{"PATCH", "/groups"}}) {
    EXPECT_EQ(backend->count(method, route), 1u) << method;
    // The request that only waited must also go out with the new token and not with the one it
    // found when it began.
    EXPECT_EQ(backend->last(method, route)->header("Authorization"), stored("access_token")) << method;
  }
}

TEST_F(ExpiredGroupsTokenTest, ARefusedRenewalEndsTheSessionAndSendsNothing) {
  // Declared before the subscription, so it outlives the callback that refers to it.
  int ended = 0;
  // Held in a local for the length of the test, so that the callback stays registered while the
  // calls run.
  Subscription following = onSessionEnded([&] { ++ended; });
  expireAccessToken();
  // With the refresh token expired as well, the backend can't renew and the session has no way to
  // go on.
  for (auto& entry : backend->state().tokens) entry["refresh_expiration_time"] = 0;
  test::Background<std::shared_ptr<DeviceGroups>> read(GroupsService::getGroups());
  test::Background<std::string> create(GroupsService::addGroup("Shop", {"m2"}));
  runUntil([&] { return read.done() && create.done(); });
  // A failed renewal reaches the callers as the same empty results that missing credentials give,
  // not as an exception.
  EXPECT_EQ(read.take(), nullptr);
  EXPECT_EQ(create.take(), "");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(ended, 1) << "the requests that waited for the same renewal end the session once";
  // The stored session is gone, so later group calls find no credentials to send.
  EXPECT_EQ(stored("Session"), std::nullopt);
  EXPECT_EQ(backend->count("*", "/groups"), 0u);
}

}  // namespace
}  // namespace sv
