/*
 * Checks that text preferences written to a key file on disk read back unchanged, and how reads
 * and writes behave when that file is missing or malformed. A global object redirects the config
 * folder during static initialisation and removes it when the program ends. The fixture confirms
 * the redirection and deletes the stored file around each test, so a test starts with none.
 */
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/preferences.hpp"

namespace sv {
namespace {

// GLib reads XDG_CONFIG_HOME once per process, so the whole test program
// gets a private config folder before anything asks for it; the user's real
// preferences are never touched.
struct PrivateConfigHome {
  std::string dir;
  PrivateConfigHome() {
    gchar* d = g_dir_make_tmp("sonvera-config-XXXXXX", nullptr);
    dir = d ? d : "";
    g_free(d);
    if (!dir.empty()) g_setenv("XDG_CONFIG_HOME", dir.c_str(), TRUE);
  }
  // g_rmdir() removes a folder only when it is empty, so the order is file, then application
  // folder, then the temporary root.
  ~PrivateConfigHome() {
    gchar* app = g_build_filename(dir.c_str(), "pl.corvel_works.sonvera_user_app", nullptr);
    gchar* file = g_build_filename(app, "preferences.ini", nullptr);
    g_remove(file);
    g_rmdir(app);
    g_rmdir(dir.c_str());
    g_free(file);
    g_free(app);
  }
};
PrivateConfigHome configHome;

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, which keeps it from writing to a path outside the
    // private folder.
    ASSERT_EQ(Preferences::filePath().rfind(configHome.dir, 0), 0u)
        << "the config folder was read before the test set it: " << Preferences::filePath();
    removeStore();
  }
  void TearDown() override { removeStore(); }
  static void removeStore() {
    g_remove(Preferences::filePath().c_str());
    gchar* dir = g_path_get_dirname(Preferences::filePath().c_str());
    g_rmdir(dir);
    g_free(dir);
  }
};

TEST_F(PreferencesTest, MissingFileReadsAsNone) {
  EXPECT_EQ(Preferences::getString("language"), std::nullopt);
  EXPECT_FALSE(g_file_test(Preferences::filePath().c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(PreferencesTest, RoundTripCreatesTheFolderAndKeepsOtherKeys) {
  EXPECT_EQ(Preferences::filePath(), configHome.dir + "/pl.corvel_works.sonvera_user_app/preferences.ini");
  Preferences::setString("language", "pl");
  Preferences::setString("other", "a value with ; and = and ąę\nand a new line");
  // Writing a key again replaces its value and leaves the other key alone.
  Preferences::setString("language", "en");
  EXPECT_EQ(Preferences::getString("language"), "en");
  EXPECT_EQ(Preferences::getString("other"), "a value with ; and = and ąę\nand a new line");
  EXPECT_EQ(Preferences::getString("absent"), std::nullopt);

  // The file is a plain key file in the "preferences" group.
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, Preferences::filePath().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* v = g_key_file_get_string(kf, "preferences", "language", nullptr);
  EXPECT_STREQ(v, "en");
  g_free(v);
  g_key_file_free(kf);
}

TEST_F(PreferencesTest, MalformedFileFailsToReadButAWriteStartsAfresh) {
  Preferences::setString("language", "pl");
  // The earlier write matters: it creates the folder, which g_file_set_contents() does not do.
  ASSERT_TRUE(g_file_set_contents(Preferences::filePath().c_str(), "not a key file [", -1, nullptr));
  EXPECT_THROW(Preferences::getString("language"), std::runtime_error);
  Preferences::setString("language", "en");
  EXPECT_EQ(Preferences::getString("language"), "en");
}

}  // namespace
}  // namespace sv
