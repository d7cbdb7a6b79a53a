// The texts the program ships, loaded the way the program loads them: the
// asset root points at the source tree for the test and is put back after.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/assets.hpp"
#include "translations/translation.hpp"

namespace sv::test {

class ShippedTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousRoot_ = assetRoot();
    setAssetRoot(SONVERA_TEST_SOURCE_DIR);
    AppTranslations::resetForTesting();
  }
  void TearDown() override {
    AppTranslations::resetForTesting();
    setAssetRoot(previousRoot_);
  }
  std::string previousRoot_;
};

}  // namespace sv::test
