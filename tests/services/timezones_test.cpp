// The cached time-zone list against two fake sources, with the fake clock
// for the store's second read and the 8 s source limit; and the system zone
// guess under several TZ settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "keyring_session.hpp"
#include "platform/log.hpp"
#include "services/timezones.hpp"
#include "support/deep_json.hpp"
#include "support/fake_clock_run.hpp"
#include "support/tz_guard.hpp"

namespace sv {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'773'576'000'000;  // 2026-03-15T12:00:00Z
const std::string kOldList = R"(["Europe/Warsaw"])";
const std::string kOldDate = "2025-01-01T00:00:00Z";

// Points the service at two sources on the fake backend and sets the wall clock to kNow, from
// which the age of the cache is reckoned. A test fills the store or the sources, calls refresh()
// and then checks which sources were asked, what the store holds and what was logged.
class TimezoneCacheTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    fake::installCatalogueRoutes(*backend);
    setTimezoneSourcesForTesting({url("/timezones/1"), url("/timezones/2")});
    useFakeClock().setWall(kNow);
  }
  void TearDown() override {
    // The source list is a setting outside the fixture, so the addresses of this backend are taken
    // out before it goes.
    setTimezoneSourcesForTesting({});
    KeyringSession::TearDown();
  }

  void refresh() { test::runWithFakeClock(fetchAndCacheTimezones(), *fakeClock, 50); }
  // The answer is a function called at each request, so a test can also note the moment a request
  // arrives.
  void source(int n, std::function<fake::Reply()> answer) {
    backend->on("GET", "/timezones/" + std::to_string(n), [answer](const fake::RecordedRequest&) { return answer(); });
  }
  std::size_t asked(int n) const { return backend->count("GET", "/timezones/" + std::to_string(n)); }
  // At kNow this cache is 438 days old, so a refresh goes to the sources, and its values differ
  // from those a fetch would store.
  void storeOldCache() {
    put("timezones_list", kOldList);
    put("timezone_cache_date", kOldDate);
  }
};

// The age is cut down to whole days and the cache is used up to 30 of them. A date in the future
// gives a negative age and passes too, while a date that cannot be read counts as no cache.
TEST_F(TimezoneCacheTest, CacheOfThirtyWholeDaysOrLessIsUsed) {
  struct Case {
    std::string date;
    bool fetches;
  };
  const std::vector<Case> cases = {
      {"2026-02-12T13:00:00Z", false},       // 30 days 23 hours
      {"2026-02-12T14:00:00+01:00", false},  // the same instant with an offset
      {"2026-02-12T12:00:00Z", true},        // 31 days
      {"2026-04-01T00:00:00Z", false},       // in the future: the clock was changed
      {"yesterday", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    backend->clearLog();
    // A fetch in the case before has stored its own list and date, which must not decide this one.
    clearStore();
    put("timezones_list", kOldList);
    put("timezone_cache_date", c.date);
    LogCapture log;
    refresh();
    EXPECT_EQ(asked(1), c.fetches ? 1u : 0u);
    if (!c.fetches) {
      // The log quotes the date as it was stored, offset included, and not a converted form.
      EXPECT_TRUE(log.contains("🌍 Using cached timezones (cached on " + c.date + ")."));
    }
  }
}

TEST_F(TimezoneCacheTest, FetchStoresTheListAndALocalDateThatTheNextStartReadsBack) {
  LogCapture log;
  refresh();
  EXPECT_EQ(asked(1), 1u);
  EXPECT_EQ(asked(2), 0u);
  auto list = stored("timezones_list");
  ASSERT_TRUE(list);
  json zones = json::parse(*list);
  ASSERT_TRUE(zones.is_array());
  EXPECT_GT(zones.size(), 10u);
  EXPECT_NE(std::find(zones.begin(), zones.end(), "Europe/Warsaw"), zones.end());
  // Only its presence is checked here. That it can be read is shown by the refreshes below, which
  // would fetch again at once if it could not.
  ASSERT_TRUE(stored("timezone_cache_date"));
  EXPECT_TRUE(log.contains("✅ Successfully fetched timezones from " + url("/timezones/1")));
  EXPECT_TRUE(log.contains("✅ Timezones cached successfully."));

  // 30 days on the same cache: no request.
  fakeClock->setWall(kNow + 30LL * 24 * 3600 * 1000 + 3600 * 1000);
  backend->clearLog();
  refresh();
  EXPECT_EQ(asked(1), 0u);
  fakeClock->setWall(kNow + 31LL * 24 * 3600 * 1000 + 3600 * 1000);
  refresh();
  EXPECT_EQ(asked(1), 1u);
}

// An error status, a body that is not JSON, JSON nested too deep and an object in place of a list
// all count as failures of the source, and the next one is asked. The status has a log line of its
// own, the others share one.
TEST_F(TimezoneCacheTest, SourcesAreTriedInTurnAndOnlyAListIsTaken) {
  const json secondList = json::array({"Asia/Tokyo", "America/Chicago"});
  struct Case {
    std::string name;
    std::function<fake::Reply()> first;
    std::string firstLog;  // a line the first source's failure leaves
  };
  const std::vector<Case> cases = {
      {"503",
       [] {
         return fake::Reply::json(json{{"error", "busy"}}, 503);
       },
       "⚠️ Failed with status 503 from "},
      {"object",
       [] {
         return fake::Reply::json(json{{"zones", json::array({"Europe/Paris"})}});
       },
       "🚨 Timeout/Error from "},
      {"not JSON", [] { return fake::Reply::text("<html>down</html>", 200, "text/html"); }, "🚨 Timeout/Error from "},
      {"a zone nested far too deep",
       [] { return fake::Reply::text("[" + test::nestedJson(test::kVeryDeep) + "]", 200, "application/json"); },
       "🚨 Timeout/Error from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearStore();
    backend->clearLog();
    source(1, c.first);
    source(2, [&] { return fake::Reply::json(secondList); });
    LogCapture log;
    refresh();
    EXPECT_EQ(asked(2), 1u);
    EXPECT_TRUE(log.contains(c.firstLog + url("/timezones/1")));
    auto list = stored("timezones_list");
    ASSERT_TRUE(list);
    // The whole list of the second source is stored in its order, with nothing taken from the
    // first, not even the zone inside the object.
    EXPECT_EQ(json::parse(*list), secondList);
  }
}

TEST_F(TimezoneCacheTest, ASourceThatNeverAnswersIsGivenUpAfterEightSeconds) {
  // The limit shows between the two requests. The run as a whole also holds
  // keyring calls, and while one is under way the stepping fake clock goes on,
  // more so on a busy machine: the whole run only gives the lower bound. (The
  // first request may reach the backend a step after the limit started.)
  std::optional<std::int64_t> firstAskedAt, secondAskedAt;
  // The handler still runs when the fault holds its answer back. Without that the moment would
  // stay unset and the ASSERT below would fail.
  source(1, [&] {
    firstAskedAt = fakeClock->monotonicMs();
    return fake::Reply::json(json::array({"Europe/Warsaw"}));
  });
  source(2, [&] {
    secondAskedAt = fakeClock->monotonicMs();
    return fake::Reply::json(json::array({"Europe/Warsaw", "Asia/Tokyo"}));
  });
  backend->fault("GET", "/timezones/1", fake::Fault::stalled());
  refresh();
  EXPECT_EQ(asked(2), 1u);
  EXPECT_TRUE(stored("timezones_list"));
  EXPECT_GE(test::lastFakeElapsedMs(), 8000);
  ASSERT_TRUE(firstAskedAt && secondAskedAt);
  // The 8 s limit plus 2 s of slack, which is 40 steps of 50 ms.
  EXPECT_LT(*secondAskedAt - *firstAskedAt, 10000);
}

// A source that answers with an empty list or null has answered, so the second is not asked; only
// a failure moves on to it. In each case both old entries stay as they were, since an outdated
// list is still of more use than none.
TEST_F(TimezoneCacheTest, NoUsableListKeepsTheOldCache) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::size_t secondAsked;
  };
  const std::vector<Case> cases = {
      {"empty list ends the attempts", [&] { source(1, [] { return fake::Reply::json(json::array()); }); }, 0},
      {"null ends the attempts", [&] { source(1, [] { return fake::Reply::text("null", 200, "application/json"); }); },
       0},
      {"both fail",
       [&] {
         backend->fault("GET", "/timezones/1", fake::Fault::withStatus(500));
         backend->fault("GET", "/timezones/2", fake::Fault::withStatus(404));
       },
       1},
      {"nothing shaped like a zone name",
       [&] { source(1, [] {
               return fake::Reply::json(json::array({"utc", 5, "<b>x</b>", "Europe/", "/Warsaw"}));
             }); },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearStore();
    storeOldCache();
    // The faults of the case where both sources fail would otherwise hide the next case's answer.
    backend->clearFaults();
    backend->clearLog();
    c.arrange();
    LogCapture log;
    refresh();
    EXPECT_EQ(asked(1), 1u);
    EXPECT_EQ(asked(2), c.secondAsked);
    // The same line is logged whether both sources failed or the first one gave nothing usable.
    EXPECT_TRUE(log.contains("❌ All timezone APIs failed. Will rely on local fallback list in UI."));
    EXPECT_EQ(stored("timezones_list"), kOldList);
    EXPECT_EQ(stored("timezone_cache_date"), kOldDate);
  }
}

// Bad entries are dropped one by one and the rest is kept in order: of 14 entries 6 stay and 8 go.
// Nothing is repaired, so "Asia/Tokyo " is dropped for its trailing blank and not trimmed.
TEST_F(TimezoneCacheTest, OnlyZoneNamesAreStored) {
  source(1, [] {
    return fake::Reply::json(
        json::array({"Europe/Warsaw", 5, "<b>Europe/Paris</b>", "Etc/GMT+2", "../etc/passwd", "UTC",
                     "America/Argentina/Buenos_Aires", "America//Chicago", "Asia/Tokyo ", nullptr, "GMT",
                     "America/Port-au-Prince", "Europe/" + std::string(100000, 'x'), "America/Indiana/Knox/Extra"}));
  });
  LogCapture log;
  refresh();
  auto list = stored("timezones_list");
  ASSERT_TRUE(list);
  EXPECT_EQ(json::parse(*list), json::array({"Europe/Warsaw", "Etc/GMT+2", "UTC", "America/Argentina/Buenos_Aires",
                                             "GMT", "America/Port-au-Prince"}));
  // Counted, not quoted: a dropped text may be of any length.
  EXPECT_TRUE(log.contains("⚠️ Dropped 8 entries that are not time-zone names"));
  EXPECT_FALSE(log.contains("xxxxxxxxxx"));
}

// ---------------------------------------------------------------------------

using test::TzGuard;

// The guess goes by the short name the system reports, not by the TZ text or the offset. "MSK-3"
// therefore gives UTC although its offset is known. In this notation the sign is reversed:
// "IST-5:30" lies 5:30 east of Greenwich.
TEST(SystemIanaTimezone, FromTheZoneTheSystemReports) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Europe/Warsaw", "Europe/Warsaw"},      // CET or CEST
      {"America/Chicago", "America/Chicago"},  // CST or CDT
      {"Mars/Olympus_Mons", "UTC"},            // unknown: glibc reports "Mars"
      {"IST-5:30", "Asia/Kolkata"},           {"MSK-3", "UTC"}, {"UTC0", "UTC"},
  };
  for (const auto& [tz, zone] : cases) {
    // Made inside the loop, so that each TZ setting lasts for one case only.
    TzGuard guard(tz);
    LogCapture log;
    EXPECT_EQ(getSystemIanaTimezone(), zone) << tz;
    EXPECT_EQ(log.count("System reported timezone: "), 1u);
  }
}

// A name stands for one zone even where several share it, as with CEST or IST, so the result is a
// guess. Upper and lower case do not matter, but a blank on either side prevents a match, and
// whatever does not match becomes UTC.
TEST(SystemIanaTimezone, NameTableIsMatchedLowerCasedAndUntrimmed) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"CEST", "Europe/Warsaw"},
      {"Central European Summer Time", "Europe/Warsaw"},
      {"BST", "Europe/London"},
      {"eest", "Europe/Kiev"},
      {"Coordinated Universal Time", "UTC"},
      {"GMT", "UTC"},
      {"EDT", "America/New_York"},
      {"MDT", "America/Denver"},
      {"Pacific Standard Time", "America/Los_Angeles"},
      {"AKDT", "America/Anchorage"},
      {"JST", "Asia/Tokyo"},
      {"KST", "Asia/Seoul"},
      {"IST", "Asia/Kolkata"},
      {"HKT", "Asia/Hong_Kong"},
      {"Singapore Time", "Asia/Singapore"},
      {"MSK", "UTC"},
      {" CET", "UTC"},
      {"CET ", "UTC"},
      {"", "UTC"},
  };
  for (const auto& [name, zone] : cases) EXPECT_EQ(ianaTimezoneForSystemName(name), zone) << "'" << name << "'";
}

// Only the form is checked, not whether the zone exists: "Area/Region" passes, while the real name
// "CET" does not, as UTC and GMT are the only names taken without a slash, and only in capitals.
// Digits, signs and dots may follow the first letter of a part.
TEST(IanaZoneNameShape, AreaSlashLocationOfTheAllowedCharactersAndTheTwoBareZones) {
  std::vector<std::pair<std::string, bool>> cases = {
      {"Europe/Warsaw", true},
      {"Etc/GMT-14", true},
      {"America/Argentina/La_Rioja", true},
      {"Etc/GMT+2", true},
      {"UTC", true},
      {"GMT", true},
      {"utc", false},
      {"UTC ", false},
      {"CET", false},
      {"", false},
      {"Europe/", false},
      {"/Europe", false},
      {"Europe//Warsaw", false},
      {"Europe/War saw", false},
      {"Europe/Warsaw\n", false},
      {"../x", false},
      {"Europe/<b>", false},
      {"Europe/Łódź", false},
      // Every part starts with a letter.
      {"Etc/+1", false},
      {"22337203/854775800", false},
      {"Europe/_Warsaw", false},
      {"America/-3/Foo", false},
      {"9Area/Location", false},
      {"Etc/GMT0", true},
      // At most three parts and 64 characters, as the longest zones are.
      {"America/Argentina/ComodRivadavia", true},
      {"America/Indiana/Knox/Extra", false},
      {"Europe/A/B/C/D/E/F/G", false},
      {"Area/Region", true},
      {"Europe/Warsaw.old", true},
      {"Europe/.", false},
      {"Europe/..", false},
  };
  const std::string area = "Europe/";
  // "Europe/" has 7 characters, so 57 more reach the limit of 64 exactly and 58 go one over it.
  cases.emplace_back((area + std::string(64 - area.size(), 'x')), true);
  cases.emplace_back((area + std::string(65 - area.size(), 'x')), false);
  cases.emplace_back((area + std::string(100000, 'x')), false);
  // The failure text is cut to 80 characters, as one of the cases is over 100000 long.
  for (const auto& [text, ok] : cases) EXPECT_EQ(looksLikeIanaZoneName(text), ok) << "'" << text.substr(0, 80) << "'";
}

}  // namespace
}  // namespace sv
