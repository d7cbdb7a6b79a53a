// What a test needs from the machine beyond the build: the bundled font, a
// Polish locale, a keyring, a display. Run by hand on a machine without one,
// the test is skipped; under CI and in a run of ./scripts/test, whose setup
// has installed them all, a missing one fails it, so such a run never counts
// a test that could not run as passed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace sv::test {

// The same rule as the end-to-end checks' (tests/e2e/e2e_support.py).
inline bool prerequisitesRequired() {
  const char* ci = std::getenv("CI");
  const char* required = std::getenv("SONVERA_TEST_PREREQUISITES");
  return (ci && std::strcmp(ci, "true") == 0) || (required && std::strcmp(required, "required") == 0);
}

}  // namespace sv::test

// Goes on when `have` holds; else skips the test for want of `what`, or fails
// it where the prerequisites are required. Like GTEST_SKIP it returns from
// the function it is in (a SetUp stops the test there).
#define SV_NEEDS(have, what)                                                     \
  if (have) {                                                                    \
  } else if (::sv::test::prerequisitesRequired())                                \
    GTEST_FAIL() << "needs " << what << ", which this run requires (CI=true or " \
                 << "SONVERA_TEST_PREREQUISITES=required)";                      \
  else                                                                           \
    GTEST_SKIP() << "needs " << what
