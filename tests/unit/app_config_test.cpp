/*
 * Checks the shared application configuration through its whole life: reading it before a load
 * throws, one load fills it, and another load throws unless a reset comes between. Tests that load
 * it therefore reset it around their work, so none depends on what ran earlier. The other checks
 * cover how a backend address from the environment replaces the built-in one, what a hard refresh
 * logs, and which streamer host an environment name selects.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "build_config.hpp"
#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "utils/app_refresh.hpp"

namespace sv {
namespace {

class AppConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { AppConfig::resetForTesting(); }
  void TearDown() override { AppConfig::resetForTesting(); }
};

// The order matters: both throwing calls must run while nothing is loaded.
TEST_F(AppConfigTest, ReadBeforeLoadFailsAndSecondLoadFails) {
  EXPECT_THROW(AppConfig::instance(), AppException);
  EXPECT_THROW(runSync(AppRefresh::hardRefresh()), AppException) << "the version step needs the configuration";

  runSync(AppConfig::load());
  const AppConfig& config = AppConfig::instance();
  EXPECT_EQ(config.backendUrl, build::kBackendUrl);
  EXPECT_EQ(config.appVersion, "0.8.46");
  EXPECT_EQ(config.buildCommit, "6973862e9");
  EXPECT_EQ(config.environment, build::kEnvironment);

  EXPECT_THROW(runSync(AppConfig::load()), AppException);
  EXPECT_EQ(&AppConfig::instance(), &config) << "the failed load keeps the first configuration";
}

// A test harness starts its fake backend on a free port: a build for a
// loopback backend (the test build) goes to the loopback origin it names,
// with the addresses under its backend; anything but a plain loopback
// origin leaves the build's own, and a build for any other backend never
// moves.
TEST_F(AppConfigTest, OnlyALoopbackBuildGoesToTheBackendItsHarnessNames) {
  const std::string own = build::kBackendUrl, source = build::kTimezoneSource1;
  const std::string elsewhere = "https://elsewhere.example/api";
  const struct {
    const char* harness;
    bool taken;
  } cases[] = {
      {"http://127.0.0.1:40123", true},    {"http://localhost:40123", true},
      {"http://[::1]:40123", true},        {"http://127.0.0.2", true},
      {"https://127.0.0.1:40123", false},  {"http://10.0.0.1:40123", false},
      {"http://example.com:40123", false}, {"http://127.0.0.1.example.com:1", false},
      {"http://localhost:40123/", false},  {"http://127.0.0.1:40123/api", false},
      {"http://me@127.0.0.1:1", false},    {"http://127.0.0.1:1?x=1", false},
      {"127.0.0.1:40123", false},          {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.harness);
    // Set before the load, which has to see it; TRUE overwrites the previous row's value.
    g_setenv("SONVERA_TEST_BACKEND_URL", c.harness, TRUE);
    // The fixture resets once per test, not per row, and a second load without a reset throws.
    AppConfig::resetForTesting();
    runSync(AppConfig::load());
    // In a build that does not accept a test backend, each row expects the built-in address, so
    // the same table serves both kinds of build.
    const bool moves = SONVERA_ACCEPTS_TEST_BACKEND && c.taken;
    const std::string harness = c.harness;
    EXPECT_EQ(AppConfig::instance().backendUrl, moves ? harness : own);
    // Searching at position 0 makes this a prefix test, and the added slash keeps an address that
    // merely starts with the same characters from matching.
    const bool under = source.rfind(own + "/", 0) == 0;
    EXPECT_EQ(configuredAddress(source), moves && under ? harness + source.substr(own.size()) : source);
    EXPECT_EQ(configuredAddress(elsewhere), elsewhere);
  }
  // The variable belongs to the process and the fixture resets only AppConfig, so later loads
  // would still see it.
  g_unsetenv("SONVERA_TEST_BACKEND_URL");
}

TEST_F(AppConfigTest, HardRefreshOnlyLogsThatItSkipped) {
  runSync(AppConfig::load());
  // Capturing starts after the load, so the exact comparison covers only what the refresh logs.
  LogCapture log;
  runSync(AppRefresh::hardRefresh());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Skipping version update check for local build"});
}

// Blanks are trimmed at the ends only: " rc\t" selects the rc host, but "r c" falls back to
// production, as do empty and unknown names.
TEST(StreamerHost, ChosenByTrimmedLowerCaseEnvironment) {
  // If two hosts were equal, a wrong choice could pass unnoticed, so the test stops here.
  ASSERT_STRNE(build::kStreamerUrlDev, build::kStreamerUrlProd) << "the table needs three distinct hosts";
  ASSERT_STRNE(build::kStreamerUrlRc, build::kStreamerUrlProd);
  struct Case {
    const char* environment;
    const char* host;
  } cases[] = {
      {"rc", build::kStreamerUrlRc},     {"RC", build::kStreamerUrlRc},     {" rc\t", build::kStreamerUrlRc},
      {"dev", build::kStreamerUrlDev},   {" dev ", build::kStreamerUrlDev}, {"DEV", build::kStreamerUrlDev},
      {"prod", build::kStreamerUrlProd}, {"", build::kStreamerUrlProd},     {"staging", build::kStreamerUrlProd},
      {"r c", build::kStreamerUrlProd},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppConfig::streamerUrlFor(c.environment), c.host) << "'" << c.environment << "'";
}

// This test has no fixture, so it resets the configuration itself before and after.
TEST(StreamerHost, ConfiguredEnvironmentDecides) {
  AppConfig::resetForTesting();
  runSync(AppConfig::load());
  EXPECT_EQ(AppConfig::instance().streamerUrlForEnvironment(), AppConfig::streamerUrlFor(build::kEnvironment));
  AppConfig::resetForTesting();
}

}  // namespace
}  // namespace sv
