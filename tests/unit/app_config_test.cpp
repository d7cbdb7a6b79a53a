#include <gtest/gtest.h>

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

TEST_F(AppConfigTest, HardRefreshOnlyLogsThatItSkipped) {
  runSync(AppConfig::load());
  LogCapture log;
  runSync(AppRefresh::hardRefresh());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Skipping version update check for local build"});
}

TEST(StreamerHost, ChosenByTrimmedLowerCaseEnvironment) {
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

TEST(StreamerHost, ConfiguredEnvironmentDecides) {
  AppConfig::resetForTesting();
  runSync(AppConfig::load());
  EXPECT_EQ(AppConfig::instance().streamerUrlForEnvironment(), AppConfig::streamerUrlFor(build::kEnvironment));
  AppConfig::resetForTesting();
}

}  // namespace
}  // namespace sv
