// The identify service: the start and stop requests it sends through the
// device configuration service, and the end times it keeps in the key store.
#include <gtest/gtest.h>

#include <string>

#include "fake_backend/fake_backend.hpp"
#include "platform/log.hpp"
#include "services/identify_service.hpp"
#include "services/keyring_session.hpp"
#include "services/storage.hpp"

namespace sv {
namespace {

using nlohmann::json;

constexpr const char* kZeta = "AA:00:00:00:00:01";
constexpr const char* kOther = "AA:00:00:00:00:02";
// The colons of the MAC stay as they are in the request path, unlike the characters escaped in the
// last test.
const std::string kPath = std::string("/device/Sonvera/") + kZeta + "/identify";

class IdentifyServiceTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the lines
    // below would run on a fixture that is not set up.
    if (IsSkipped()) return;
    clock_ = &useFakeClock();
    put("Session", "sess-A");
    status = 200;
    // The handler captures this and reads status for each request, so a test can change the
    // outcome between two calls without registering again.
    for (const char* method : {"POST", "DELETE"})
      backend->on(method, "/device/{type}/{mac}/identify", [this](const fake::RecordedRequest&) {
        return fake::Reply::json(json{{"success", true}}, status);
      });
  }
  // Hides the base class's stored(key), and gives the end times as the service parses them rather
  // than the raw stored string.
  json stored() { return go(IdentifyService::storedEndTimes()); }

  FakeClock* clock_ = nullptr;
  // The reply body says success even when this is 500, so a refusal shows only in the HTTP status.
  int status = 200;
  LogCapture log;
};

TEST_F(IdentifyServiceTest, AnAcceptedStartStoresItsEndAndAStopDropsOnlyThatDevice) {
  // A second device is stored first, so that a start or stop which overwrote the whole map would
  // show.
  go(Storage::saveMap(IdentifyService::kStoreKey, json{{kOther, 123}}));
  const std::int64_t before = clock_->nowMs();
  EXPECT_TRUE(go(IdentifyService::instance().startIdentify(kZeta, "Sonvera", "tokA")));
  auto start = backend->last("POST", "/device/{type}/{mac}/identify");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->path, kPath);
  EXPECT_EQ(start->header("Authorization"), "tokA");
  EXPECT_EQ(start->header("Session"), "sess-A");
  EXPECT_EQ(start->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(start->json(), (json{{"mode", "medium"}}));
  const json afterStart = stored();
  ASSERT_TRUE(afterStart.contains(kZeta));
  // The service reads the clock somewhere between before and the check, so the end time is bounded
  // on both sides instead of compared with one value.
  EXPECT_GE(afterStart[kZeta].get<std::int64_t>(), before + IdentifyService::kWindowMs);
  EXPECT_LE(afterStart[kZeta].get<std::int64_t>(), clock_->nowMs() + IdentifyService::kWindowMs);
  EXPECT_EQ(afterStart[kOther], 123);
  EXPECT_TRUE(log.contains(std::string("Starting identify for ") + kZeta));

  // A refused stop leaves the device signalling: its end time stays.
  status = 500;
  go(IdentifyService::instance().stopIdentify(kZeta, "Sonvera", "tokA"));
  EXPECT_EQ(backend->count("DELETE", "/device/{type}/{mac}/identify"), 1u);
  // Comparing the whole map also shows that the refused stop left the other device's entry alone.
  EXPECT_EQ(stored(), afterStart);

  status = 200;
  go(IdentifyService::instance().stopIdentify(kZeta, "Sonvera", "tokA"));
  auto stop = backend->last("DELETE", "/device/{type}/{mac}/identify");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->path, kPath);
  EXPECT_EQ(stop->body, "");
  EXPECT_FALSE(stop->hasHeader("Content-Type"));
  EXPECT_EQ(stop->header("Authorization"), "tokA");
  EXPECT_EQ(stored(), (json{{kOther, 123}}));
}

TEST_F(IdentifyServiceTest, ARefusedStartStoresNothing) {
  status = 500;
  EXPECT_FALSE(go(IdentifyService::instance().startIdentify(kZeta, "Sonvera", "tokA")));
  EXPECT_EQ(backend->count("POST", "/device/{type}/{mac}/identify"), 1u);
  // SetUp empties the store, so an empty object here means the refused start added no entry.
  EXPECT_EQ(stored(), json::object());
  EXPECT_FALSE(log.contains("Starting identify for "));
}

TEST_F(IdentifyServiceTest, AnUnreadableStoreCountsAsEmptyAndIsReplaced) {
  // Holds characters with a meaning in URLs: the path must carry them escaped, while the stored
  // key keeps them raw.
  const std::string odd = std::string("a/b?c%d");
  // In turn: valid JSON that is not an object, text that does not parse, and an object whose
  // values, a string and a fraction, are not whole-number end times.
  for (const char* value : {"[1,2]", "not json", R"({"AA:00:00:00:00:01":"soon","x":1.5})"}) {
    SCOPED_TRACE(value);
    put(IdentifyService::kStoreKey, value);
    EXPECT_EQ(stored(), json::object());
    ASSERT_TRUE(go(IdentifyService::instance().startIdentify(odd, "Sonvera", "tokA")));
    const json now = stored();
    // A size of one shows that nothing of the unreadable value, such as the x entry, was merged
    // into the new map.
    EXPECT_EQ(now.size(), 1u);
    EXPECT_TRUE(now.contains(odd));
  }
  // The MAC stays one segment of the path.
  EXPECT_EQ(backend->last("POST", "/device/{type}/{mac}/identify")->path, "/device/Sonvera/a%2Fb%3Fc%25d/identify");
}

}  // namespace
}  // namespace sv
