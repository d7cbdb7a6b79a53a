// Test processes that run side by side share no state: each has its own
// preferences file and its own keyring. The test starts two processes of
// this program at once, each in a desktop of its own as ctest gives every
// test; each writes its own name into both stores, waits until the other
// has written too, and then must still read its own name back. Without the
// meeting a process could finish before the other starts, and a shared
// keyring, cleared at each end, would pass unseen.
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "keyring/keyring_parts.hpp"
#include "platform/preferences.hpp"
#include "platform/secure_store.hpp"
#include "support/wait.hpp"

namespace sv {
namespace {

constexpr const char* kKey = "side_by_side_probe";
// Set in the two processes the test starts: which one it is, and the
// folder where they meet.
constexpr const char* kRoleVariable = "SONVERA_SIDE_BY_SIDE_ROLE";
constexpr const char* kMeetingVariable = "SONVERA_SIDE_BY_SIDE_MEETING";

std::string path(const std::string& dir, const std::string& name) {
  gchar* p = g_build_filename(dir.c_str(), name.c_str(), nullptr);
  std::string out(p);
  g_free(p);
  return out;
}

// True once `file` exists; false after `limitMs`. The process has no main
// loop to run while it waits for the other one.
bool appears(const std::string& file, int limitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One of the two processes.
void keepOwnValuesBesideTheOther(const std::string& self, const std::string& meeting) {
  const std::string other = self == "first" ? "second" : "first";
  test::SecureStoragePlugin plugin;
  EXPECT_EQ(Preferences::getString(kKey), std::nullopt);
  EXPECT_EQ(runSync(SecureStore::read(kKey)), std::nullopt);

  Preferences::setString(kKey, self);
  runSync(SecureStore::write(kKey, self));
  g_file_set_contents(path(meeting, self + ".written").c_str(), "", 0, nullptr);
  // Both have written before either reads: shared stores would show one of
  // them the other's name.
  ASSERT_TRUE(appears(path(meeting, other + ".written"), test::kWaitLimitMs))
      << "the " << other << " process did not write while this one ran";

  EXPECT_EQ(Preferences::getString(kKey), self);
  EXPECT_EQ(runSync(SecureStore::read(kKey)), self);
  // Nor does either clear its items before the other has read.
  g_file_set_contents(path(meeting, self + ".read").c_str(), "", 0, nullptr);
  ASSERT_TRUE(appears(path(meeting, other + ".read"), test::kWaitLimitMs));
  test::clearOwnItems();
}

struct Beside {
  std::string role;
  GSubprocess* process = nullptr;
  bool done = false;
  std::string output;
};

// Starts this test in a desktop of its own with a keyring of its own, the
// way ctest starts every keyring test.
GSubprocess* startBeside(const std::string& role, const std::string& meeting) {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  const std::string ownDesktop = std::string(SONVERA_TEST_SOURCE_DIR) + "/tests/support/own-desktop";
  const std::string filter = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  g_subprocess_launcher_setenv(launcher, kRoleVariable, role.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, kMeetingVariable, meeting.c_str(), TRUE);
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_launcher_spawn(launcher, &error, "dbus-run-session", "--", ownDesktop.c_str(),
                                               "--keyring", self, filter.c_str(), nullptr);
  if (error) {
    ADD_FAILURE() << "cannot start the " << role << " process: " << error->message;
    g_error_free(error);
  }
  g_object_unref(launcher);
  g_free(self);
  return p;
}

TEST(SideBySide, TwoProcessesAtOnceKeepTheirOwnPreferencesAndSecrets) {
  const char* role = g_getenv(kRoleVariable);
  const char* meetingDir = g_getenv(kMeetingVariable);
  if (role && meetingDir) {
    keepOwnValuesBesideTheOther(role, meetingDir);
    return;
  }

  gchar* made = g_dir_make_tmp("sonvera-side-by-side.XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const std::string meeting(made);
  g_free(made);
  Beside runs[] = {{"first"}, {"second"}};
  for (Beside& run : runs) {
    run.process = startBeside(run.role, meeting);
    if (!run.process) {
      run.done = true;
      continue;
    }
    g_subprocess_communicate_utf8_async(
        run.process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Beside*>(data);
          gchar* out = nullptr;
          if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) && out)
            r->output = out;
          g_free(out);
          r->done = true;
        },
        &run);
  }
  // Each waits at most kWaitLimitMs for the other twice; starting a keyring
  // takes a moment more.
  const bool ended = test::runLoopUntil([&] { return runs[0].done && runs[1].done; }, 3 * test::kWaitLimitMs);
  for (Beside& run : runs) {
    if (!run.process) continue;
    if (!run.done) {
      g_subprocess_force_exit(run.process);
      test::runLoopUntil([&] { return run.done; });
    }
    EXPECT_TRUE(g_subprocess_get_successful(run.process)) << "the " << run.role << " process:\n" << run.output;
    g_object_unref(run.process);
  }
  EXPECT_TRUE(ended) << "the two processes did not end";
  for (const char* mark : {"first.written", "second.written", "first.read", "second.read"})
    g_remove(path(meeting, mark).c_str());
  g_rmdir(meeting.c_str());
}

}  // namespace
}  // namespace sv
