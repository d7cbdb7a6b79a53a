// Test processes that run side by side share no state: each has its own
// preferences file and its own keyring. Two processes of this program each
// write their own name into both, meet in the run's shared folder once both
// have written, and then must still read their own name back.
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "keyring/keyring_parts.hpp"
#include "platform/preferences.hpp"
#include "platform/secure_store.hpp"

namespace sv {
namespace {

constexpr const char* kKey = "side_by_side_probe";

std::string path(const std::string& dir, const std::string& name) {
  gchar* p = g_build_filename(dir.c_str(), name.c_str(), nullptr);
  std::string out(p);
  g_free(p);
  return out;
}

// True once `file` exists; false after `limitMs`.
bool appears(const std::string& file, int limitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void writeThenReadOwnValues(const std::string& self, const std::string& other) {
  test::SecureStoragePlugin plugin;
  // Whichever of the two ran first left nothing here.
  EXPECT_EQ(Preferences::getString(kKey), std::nullopt);
  EXPECT_EQ(runSync(SecureStore::read(kKey)), std::nullopt);

  Preferences::setString(kKey, self);
  runSync(SecureStore::write(kKey, self));

  // The run's shared folder (set by the test session) is where the two
  // meet; run by hand, each only checks its own values.
  if (const char* meeting = g_getenv("SONVERA_TEST_RUN_DIR")) {
    g_file_set_contents(path(meeting, self + ".written").c_str(), "", 0, nullptr);
    // ctest may not start the other at the same time; it then finds this
    // one's mark at once, and still must not see this one's values.
    appears(path(meeting, other + ".written"), 10000);
  }

  EXPECT_EQ(Preferences::getString(kKey), self);
  EXPECT_EQ(runSync(SecureStore::read(kKey)), self);
  test::clearOwnItems();
}

TEST(SideBySide, FirstProcessKeepsItsOwnPreferencesAndSecrets) { writeThenReadOwnValues("first", "second"); }
TEST(SideBySide, SecondProcessKeepsItsOwnPreferencesAndSecrets) { writeThenReadOwnValues("second", "first"); }

}  // namespace
}  // namespace sv
