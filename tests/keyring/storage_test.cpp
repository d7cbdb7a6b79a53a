// Storage against the real Secret Service (gnome-keyring in a private D-Bus
// session) through the secure-storage plug-in, with the fake clock for its
// waits.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "keyring/keyring_parts.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/secure_store.hpp"
#include "services/storage.hpp"
#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"
#include "support/prerequisites.hpp"
#include "support/wait.hpp"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own count; its allocator keeps no mallinfo.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace sv {
namespace {

constexpr const char* kOtherApplication = "pl.example.storage_neighbour";

const SecretSchema* schema() { return test::secureStorageSchema(); }

// Bytes handed out by the allocator and not given back yet.
std::size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

class StorageKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    SV_NEEDS(g_getenv("DBUS_SESSION_BUS_ADDRESS"), "a D-Bus session with gnome-keyring");
    plugin_.emplace();
    wipe();
    setClock(&clock_);
  }
  void TearDown() override {
    setClock(nullptr);
    if (!plugin_) return;
    secret_password_clear_sync(schema(), nullptr, nullptr, "application", kOtherApplication, nullptr);
    wipe();
    plugin_.reset();
  }

  static void wipe() { test::clearOwnItems(); }
  // Runs the main loop until `done()`, fake time standing still while the
  // key store is awaited and moving straight to the next timer when a timer
  // is all there is to wait for. How often the code waited (waits_) and for
  // how long (elapsedMs_) is then exact, however slowly the store answers.
  // A call under way holds a timer of the store's own limit, which must not
  // run out while the store is merely slow: a timer that long is never
  // jumped to.
  bool waitsOnATimer() const { return clock_.pending() > 0 && clock_.nextDelay() < SecureStore::kLimitMs; }
  void driveUntil(const std::function<bool()>& done) {
    waits_ = 0;
    const std::int64_t start = clock_.monotonicMs();
    for (;;) {
      if (!test::runLoopUntil([&] { return done() || waitsOnATimer(); }))
        throw std::runtime_error("neither finished nor waiting on the clock");
      if (done()) break;
      ++waits_;
      clock_.advance(clock_.nextDelay());
    }
    elapsedMs_ = clock_.monotonicMs() - start;
  }
  template <class T>
  T run(Task<T> task) {
    auto box = std::make_shared<Outcome<T>>();
    Scope scope;
    scope.spawn(captureOutcome<T>(std::move(task), box), "run");
    driveUntil([&] { return box->done; });
    return box->take();
  }
  // A key-store call alone holds no timer but its limit: it runs with the
  // clock still, so one made while a reader waits does not end that wait.
  template <class T>
  T runStill(Task<T> task) {
    auto box = std::make_shared<Outcome<T>>();
    Scope scope;
    scope.spawn(captureOutcome<T>(std::move(task), box), "runStill");
    if (!test::runLoopUntil([&] { return box->done; })) throw std::runtime_error("the key store did not answer");
    return box->take();
  }
  std::optional<std::string> stored(const std::string& key) { return runStill(SecureStore::read(key)); }
  void put(const std::string& key, const std::string& value) { runStill(SecureStore::write(key, value)); }
  ::testing::AssertionResult readerWaits() {
    return test::waitUntil("the reader waits for the missing keys", [&] { return waitsOnATimer(); });
  }

  FakeClock clock_;
  int waits_ = 0;
  std::int64_t elapsedMs_ = 0;
  std::optional<test::SecureStoragePlugin> plugin_;
};

TEST_F(StorageKeyring, MissingKeyIsReadAgainAfter500Ms) {
  EXPECT_EQ(run(Storage::getFromStorage("never_written")), std::nullopt);
  EXPECT_GE(elapsedMs_, 500);

  put("present", "value");
  EXPECT_EQ(run(Storage::getFromStorage("present")), "value");
  EXPECT_EQ(waits_, 0) << "a present value is not read twice";
}

// The program reads its token before every request, for as long as it runs:
// a read must give back all it took, the Secret Service's reply included.
TEST_F(StorageKeyring, ReadsGiveBackWhatTheyTook) {
  put("access_token", "token-1");
  put("Session", "session-1");
  struct Case {
    const char* name;
    std::function<bool()> read;
  } cases[] = {
      {"one key", [&] { return stored("access_token") == "token-1"; }},
      {"two keys at once",
       [&] {
         return run(SecureStore::readMany({"Session", "access_token"})) ==
                std::vector<std::optional<std::string>>{"session-1", "token-1"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto readMany = [&](int times) {
      for (int i = 0; i < times; ++i)
        if (!c.read()) return false;
      return true;
    };
    ASSERT_TRUE(readMany(50));  // the connection and libsecret's own set-up
    const std::size_t before = allocatedBytes();
    ASSERT_TRUE(readMany(400));
    const long grown = static_cast<long>(allocatedBytes()) - static_cast<long>(before);
    // A kept reply costs over 1 kB a read; noise stays well under this.
    EXPECT_LT(grown, 100 * 1024) << "400 reads kept " << grown << " bytes";
  }
  EXPECT_EQ(stored("never_written"), std::nullopt);
}

// A request's credentials come in one call; the missing ones are read again
// together, after one wait.
TEST_F(StorageKeyring, SeveralKeysAreReadAtOnceAndTheMissingOnesAgainAfterOneWait) {
  using Values = std::vector<std::optional<std::string>>;
  put("Session", "session-1");
  put("access_token", "token-1");
  EXPECT_EQ(run(Storage::getManyFromStorage({"access_token", "Session"})), (Values{"token-1", "session-1"}));
  EXPECT_EQ(waits_, 0) << "present values are not read twice";

  std::optional<Values> result;
  Scope scope;
  auto reader = [&]() -> Task<void> {
    auto read = Storage::getManyFromStorage({"Session", "late", "never_written"});
    result = co_await read;
  };
  scope.spawn(reader(), "reader");
  ASSERT_TRUE(readerWaits());
  ASSERT_FALSE(result);
  put("late", "arrived");
  put("Session", "session-2");  // read once already: its first value stands
  driveUntil([&] { return result.has_value(); });
  EXPECT_EQ(*result, (Values{"session-1", "arrived", std::nullopt}));
  EXPECT_EQ(waits_, 1) << "one wait for all the missing keys, not one a key";
  EXPECT_GE(elapsedMs_, 500);
}

TEST_F(StorageKeyring, ValueWrittenDuringTheWaitIsReturned) {
  std::optional<std::string> result;
  bool done = false;
  Scope scope;
  auto reader = [&]() -> Task<void> {
    result = co_await Storage::getFromStorage("late");
    done = true;
  };
  scope.spawn(reader(), "reader");
  // The first read has answered "nothing" and the reader waits.
  ASSERT_TRUE(readerWaits());
  ASSERT_FALSE(done);
  put("late", "arrived");
  driveUntil([&] { return done; });
  EXPECT_EQ(result, "arrived");
}

TEST_F(StorageKeyring, MapsRoundTripAndOnlyObjectsAreMaps) {
  nlohmann::json timers = {{"aa:bb", {{"until", 1767225600000LL}}}};
  run(Storage::saveMap("identify_timers", timers));
  EXPECT_EQ(run(Storage::getMap("identify_timers")), timers);

  struct Case {
    const char* stored;
  } bad[] = {{"[1, 2, 3]"}, {"\"text\""}, {"{broken"}};
  for (const auto& c : bad) {
    put("identify_timers", c.stored);
    LogCapture log;
    EXPECT_EQ(run(Storage::getMap("identify_timers")), std::nullopt) << c.stored;
    EXPECT_TRUE(log.contains("Error retrieving map identify_timers: ")) << c.stored;
  }

  LogCapture log;
  EXPECT_EQ(run(Storage::getMap("no_map")), std::nullopt);
  EXPECT_FALSE(log.contains("Error retrieving map")) << "nothing stored is not an error";

  // A text that is not UTF-8 cannot be encoded: logged, nothing written.
  log.clear();
  run(Storage::saveMap("bad_map", {{"name", std::string("\xff\xfe")}}));
  EXPECT_TRUE(log.contains("Error saving map bad_map: "));
  EXPECT_EQ(stored("bad_map"), std::nullopt);
}

TEST_F(StorageKeyring, WholeNumbers) {
  run(Storage::saveIntInStorage("view", 1));
  EXPECT_EQ(stored("view"), "1");
  EXPECT_EQ(run(Storage::getIntFromStorage("view")), 1);
  EXPECT_EQ(waits_, 0);

  put("view", "x");
  EXPECT_EQ(run(Storage::getIntFromStorage("view")), std::nullopt);
  EXPECT_GE(elapsedMs_, 500) << "a value that is not a whole number is read again";

  EXPECT_EQ(run(Storage::getIntFromStorage("nothing")), std::nullopt);
  EXPECT_GE(elapsedMs_, 500);
}

TEST_F(StorageKeyring, SetTokensWritesTheFourKeysAndVerifiesTheSession) {
  LogCapture log;
  run(Storage::setTokens({{"success", true},
                          {"session", "s-1"},
                          {"access_token", "a-1"},
                          {"refresh_token", "r-1"},
                          {"access_expiration_time", 1767225600000LL}}));
  EXPECT_EQ(stored("Session"), "s-1");
  EXPECT_EQ(stored("access_token"), "a-1");
  EXPECT_EQ(stored("refresh_token"), "r-1");
  EXPECT_EQ(stored("access_expiration_time"), "1767225600000");
  EXPECT_FALSE(log.contains("⚠️"));

  run(Storage::setTokens({{"session", "s-2"}, {"access_token", "a-2"}, {"refresh_token", "r-2"}}));
  EXPECT_EQ(stored("Session"), "s-2");
  EXPECT_EQ(stored("access_expiration_time"), "null") << "a token set without expiry stores the text null";
  EXPECT_FALSE(log.contains("⚠️"));
}

TEST_F(StorageKeyring, SetTokensWithoutSessionSpendsFiveAttempts) {
  put("Session", "old");
  LogCapture log;
  run(Storage::setTokens({{"access_token", "a-3"}, {"refresh_token", "r-3"}}));
  const auto elapsed = elapsedMs_;
  EXPECT_EQ(stored("Session"), std::nullopt) << "the missing session leaves no value";
  EXPECT_EQ(stored("access_token"), "a-3");
  EXPECT_EQ(log.count("⚠️ Session verification failed, retrying..."), 5u);
  EXPECT_EQ(log.count("⚠️ Failed to verify session after 5 attempts"), 1u);
  // Each attempt's read waits 500 ms for the missing value, then 100..500 ms.
  EXPECT_GE(elapsed, 5 * 500 + 1500);
}

TEST_F(StorageKeyring, SetTokensStopsAtAValueOfTheWrongKind) {
  LogCapture log;
  run(Storage::setTokens({{"session", "s-4"}, {"access_token", 42}, {"refresh_token", "r-4"}}));
  EXPECT_TRUE(log.contains("Error saving tokens: "));
  EXPECT_EQ(stored("Session"), "s-4") << "what was written before stays";
  EXPECT_EQ(stored("refresh_token"), std::nullopt);
}

TEST_F(StorageKeyring, ClearKeepsLanguageAndOtherApplications) {
  for (const char* key : {"Session", "access_token", "view", "identify_timers", "last_order_id", "language"})
    put(key, std::string("v-") + key);
  ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "neighbour", "their-secret", nullptr,
                                         nullptr, "application", kOtherApplication, "key", "Session", nullptr));

  run(Storage::clearStorage());

  auto left = run(SecureStore::readAll());
  EXPECT_EQ(left, (std::vector<std::pair<std::string, std::string>>{{"language", "v-language"}}));
  gchar* theirs = secret_password_lookup_sync(schema(), nullptr, nullptr, "application", kOtherApplication, "key",
                                              "Session", nullptr);
  ASSERT_NE(theirs, nullptr) << "another application's secret survives";
  EXPECT_STREQ(theirs, "their-secret");
  secret_password_free(theirs);
}

// An update writes only what differs from the value this process last wrote,
// read or removed; a change made elsewhere is not looked for.
TEST_F(StorageKeyring, UpdateWritesOnlyAValueThisProcessHasNotSeenThere) {
  auto changeElsewhere = [](const char* value) {
    ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "elsewhere", value, nullptr, nullptr,
                                           "application", SV_SECURE_STORAGE_APPLICATION, "key", "numberOfDevices",
                                           nullptr));
  };
  struct Step {
    const char* name;
    std::function<void()> before;
    const char* update;
    const char* stored;
  };
  const std::vector<Step> steps = {
      {"nothing known", [] {}, "4", "4"},
      {"the value written last", [&] { changeElsewhere("9"); }, "4", "9"},
      {"another value", [] {}, "5", "5"},
      {"the value read last",
       [&] {
         changeElsewhere("6");
         EXPECT_EQ(stored("numberOfDevices"), "6");
         changeElsewhere("8");
       },
       "6", "8"},
      {"after a removal", [&] { run(SecureStore::remove("numberOfDevices")); }, "8", "8"},
      {"after a plain write", [&] { put("numberOfDevices", "7"); }, "8", "8"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    run(Storage::updateInStorage("numberOfDevices", step.update));
    EXPECT_EQ(stored("numberOfDevices"), step.stored);
  }
}

// Without a working store every operation logs and gives its neutral result.
TEST_F(StorageKeyring, StoreFailuresAreLoggedNeverRaised) {
  setMessenger(nullptr);
  LogCapture log;
  EXPECT_EQ(run(Storage::getFromStorage("Session")), std::nullopt);
  EXPECT_EQ(run(Storage::getIntFromStorage("view")), std::nullopt);
  EXPECT_EQ(run(Storage::getMap("identify_timers")), std::nullopt);
  run(Storage::saveInStorage("Session", "x"));
  run(Storage::saveIntInStorage("view", 1));
  run(Storage::deleteFromStorage("Session"));
  run(Storage::clearStorage());
  for (const char* line : {"🚨 Error retrieving Session: ", "🚨 Error retrieving int view: ",
                           "🚨 Error retrieving identify_timers: ", "🚨 Error saving Session: ",
                           "🚨 Error saving int view: ", "🚨 Error deleting Session: ", "Error clearing storage: "})
    EXPECT_EQ(log.count(line), 1u) << line;
  setMessenger(plugin_->messenger());
}

}  // namespace
}  // namespace sv
