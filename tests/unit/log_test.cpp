#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "platform/log.hpp"

namespace sv {
namespace {

TEST(DevLog, BytesThatAreNotUtf8AreWrittenEscaped) {
  struct Case {
    std::string text, logged;
  };
  const std::vector<Case> cases = {
      {"plain ż text", "plain ż text"},
      {"Reply: {\"mac\":\"00:11\xFF\"}", "Reply: {\"mac\":\"00:11\\xFF\"}"},
      {"cut \xC5", "cut \\xC5"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    devLog(c.text);
    debugPrint(c.text);
  }
  ASSERT_EQ(log.lines().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(log.lines()[i], cases[i].logged);
    EXPECT_EQ(log.debugLines()[i], cases[i].logged);
  }
}

}  // namespace
}  // namespace sv
