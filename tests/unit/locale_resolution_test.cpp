/*
 * Checks with one table that resolveLocale goes by the language part alone, in either case:
 * "PL_pl" and "pl-PL" give Polish, while "plx", an empty text and no value give English.
 */
#include <gtest/gtest.h>

#include "app/my_app.hpp"

namespace sv {
namespace {

TEST(LocaleResolution, PolishInAnyRegionElseEnglish) {
  struct Case {
    std::optional<std::string> device;
    const char* resolved;
  } cases[] = {
      {"pl", "pl"},    {"pl_PL", "pl"},      {"pl-PL", "pl"},       {"pl_PL.UTF-8", "pl"}, {"PL_pl", "pl"},
      {"pl_DE", "pl"}, {"en_US", "en"},      {"de_DE.UTF-8", "en"}, {"iw_IL", "en"},       {"C", "en"},
      {"", "en"},      {std::nullopt, "en"}, {"plx", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveLocale(c.device), c.resolved) << c.device.value_or("<none>");
}

}  // namespace
}  // namespace sv
