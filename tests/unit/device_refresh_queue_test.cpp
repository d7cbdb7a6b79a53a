// The device-refresh queue under the fake clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "services/device_refresh_queue.hpp"

namespace sv {
namespace {

// Drives the refresh queue with a clock that moves only when a test advances it, so waits take no
// real time and run times are exact. The reload callbacks write their name and the current time
// into one shared log, which shows both what ran and in which order. A test calls make() after
// SetUp has installed the clock, then alternates requests and advances, and reads the log.
class DeviceRefreshQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { setClock(&clock); }
  void TearDown() override {
    // The queue goes first, while the fake clock is still installed and alive, so whatever its
    // destruction does with timers still meets that clock.
    queue.reset();
    setClock(nullptr);
  }
  void make() {
    // The first callback is the permission for device reloads. It reads the flag at each call, so
    // a test can flip it while a request is waiting.
    queue = std::make_unique<DeviceRefreshQueue>(
        [this] { return allowDevices; }, [this] { calls.push_back("devices@" + std::to_string(clock.monotonicMs())); },
        [this] { calls.push_back("groups@" + std::to_string(clock.monotonicMs())); });
  }

  FakeClock clock;
  bool allowDevices = true;
  std::vector<std::string> calls;
  std::unique_ptr<DeviceRefreshQueue> queue;
};

TEST_F(DeviceRefreshQueueTest, ABurstGivesOneReload500msAfterTheLastRequest) {
  make();
  for (int i = 0; i < 5; ++i) {
    queue->request({"devices"});
    clock.advance(100);
  }
  // Last request at 400 ms.
  clock.advance(399);
  // The loop ends at 500 ms, so the clock now stands at 899, one short of 400 + 500.
  EXPECT_TRUE(calls.empty());
  clock.advance(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"devices@900"}));
  clock.advance(5'000);
  EXPECT_EQ(calls.size(), 1u);
  // No timer stays behind once the work is done; the queue does not keep polling.
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(DeviceRefreshQueueTest, GroupFirstThenDeviceInOneRun) {
  make();
  queue->request({"groups", "devices", "orders"});
  clock.advance(500);
  EXPECT_EQ(calls, (std::vector<std::string>{"groups@500", "devices@500"}));
}

TEST_F(DeviceRefreshQueueTest, DeviceReloadWaitsUntilAllowedWhileGroupsRunAtOnce) {
  allowDevices = false;
  make();
  queue->request({"groups", "devices"});
  clock.advance(500);
  EXPECT_EQ(calls, (std::vector<std::string>{"groups@500"}));
  clock.advance(1'000);  // tried again at 1000 and 1500
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(queue->pending("devices"));
  allowDevices = true;
  clock.advance(500);
  // The waiting device request survives the refusals and runs at the next try after permission, at
  // 500 + 1000 + 500 = 2000 ms. The groups are not reloaded again by these tries.
  EXPECT_EQ(calls, (std::vector<std::string>{"groups@500", "devices@2000"}));
  clock.advance(5'000);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(DeviceRefreshQueueTest, OtherTargetsAloneStartNothingButRestartAPendingWait) {
  make();
  queue->request({"orders", "subscriptions"});
  EXPECT_EQ(clock.pending(), 0u);
  queue->request({});
  EXPECT_EQ(clock.pending(), 0u);

  queue->request({"devices"});
  clock.advance(400);
  queue->request({"orders"});  // restarts the 500 ms
  clock.advance(400);
  EXPECT_TRUE(calls.empty());
  clock.advance(100);
  // The wait counts from the request for orders at 400 ms, so the reload comes at 900 and not at
  // 500.
  EXPECT_EQ(calls, (std::vector<std::string>{"devices@900"}));
}

TEST_F(DeviceRefreshQueueTest, NothingRunsAfterDispose) {
  make();
  queue->request({"devices", "groups"});
  queue->dispose();
  queue->request({"devices"});
  clock.advance(10'000);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(clock.pending(), 0u);

  // Disposed from inside the group reload: the device reload does not follow.
  calls.clear();
  // The group reload runs first and disposes of the queue that is calling it, so the queue has to
  // notice this between the two reloads even though devices are allowed.
  queue = std::make_unique<DeviceRefreshQueue>([] { return true; }, [this] { calls.push_back("devices"); },
                                               [this] {
                                                 calls.push_back("groups");
                                                 queue->dispose();
                                               });
  queue->request({"devices", "groups"});
  clock.advance(500);
  EXPECT_EQ(calls, (std::vector<std::string>{"groups"}));
}

}  // namespace
}  // namespace sv
