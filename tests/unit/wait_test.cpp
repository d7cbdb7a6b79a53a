// The waits of the test support end: a main loop that never goes idle or
// quiet, or a task that never finishes, fails the test that waits (with
// its name and what it waited for) instead of hanging it until it is killed.
#include <glib.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/clock.hpp"
#include "support/fake_backend_fixture.hpp"
#include "support/fake_clock_run.hpp"
#include "support/wait.hpp"

namespace sv::test {
namespace {

constexpr int kShortLimitMs = 300;
// What a loop with nothing to do may need to prove it on a loaded machine,
// where a turn that wakes late is tried again.
constexpr int kSettleLimitMs = 10000;

// A source that is always ready, under a name a failure can show.
class AlwaysReady {
 public:
  explicit AlwaysReady(GSource* source) : source_(source) {
    g_source_set_name(source_, "the test's busy source");
    g_source_set_callback(
        source_, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(source_, nullptr);
  }
  ~AlwaysReady() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  AlwaysReady(const AlwaysReady&) = delete;
  AlwaysReady& operator=(const AlwaysReady&) = delete;

 private:
  GSource* source_;
};

TEST(TestWaits, DrainingABusyLoopFailsNamingTheTestAndTheSource) {
  int ran = 0;
  for (int i = 0; i < 3; ++i)
    g_idle_add(
        [](gpointer count) -> gboolean {
          ++*static_cast<int*>(count);
          return G_SOURCE_REMOVE;
        },
        &ran);
  EXPECT_TRUE(drainMainLoop("the idles")) << "a loop that runs dry drains";
  EXPECT_EQ(ran, 3);

  AlwaysReady busy(g_idle_source_new());
  bool drained = true;
  EXPECT_NONFATAL_FAILURE(drained = drainMainLoop("the busy loop", kShortLimitMs),
                          "TestWaits.DrainingABusyLoopFailsNamingTheTestAndTheSource: the main loop was still busy");
  EXPECT_FALSE(drained);
  EXPECT_NONFATAL_FAILURE(drainMainLoop("the busy loop", kShortLimitMs), "the test's busy source");
}

TEST(TestWaits, ALoopThatIsNeverQuietFailsTheSettleAndTheFakeClocksSteps) {
  EXPECT_TRUE(settleMainContext(5, kSettleLimitMs)) << "an idle loop settles";
  // Due every millisecond: never 20 ms of quiet.
  AlwaysReady busy(g_timeout_source_new(1));
  bool settled = true;
  EXPECT_NONFATAL_FAILURE(settled = settleMainContext(20, kShortLimitMs), "had no 20 ms of quiet");
  EXPECT_FALSE(settled);

  FakeClock clock;
  setClock(&clock);
  std::string thrown;
  EXPECT_NONFATAL_FAILURE(
      {
        try {
          stepFakeClockUntil(
              clock, [] { return false; }, 10, kShortLimitMs);
        } catch (const std::runtime_error& e) {
          thrown = e.what();
        }
      },
      "quiet");
  setClock(nullptr);
  EXPECT_NE(thrown.find("TestWaits.ALoopThatIsNeverQuietFailsTheSettleAndTheFakeClocksSteps"), std::string::npos)
      << thrown;
}

Task<int> answerOnTheNextTurn() {
  co_await nextLoopTurn();
  co_return 7;
}

TEST(TestWaits, AFixtureTaskThatNeverEndsFailsTheTestInsteadOfHangingIt) {
  EXPECT_EQ(runBounded(answerOnTheNextTurn(), "a quick task"), 7);
  std::string thrown;
  EXPECT_NONFATAL_FAILURE(
      {
        try {
          runBounded(delay(60000), "a minute's delay", kShortLimitMs);
        } catch (const std::runtime_error& e) {
          thrown = e.what();
        }
      },
      "TestWaits.AFixtureTaskThatNeverEndsFailsTheTestInsteadOfHangingIt: a minute's delay did not finish within "
      "300 ms");
  EXPECT_FALSE(thrown.empty()) << "the fixture stops there";
}

}  // namespace
}  // namespace sv::test
