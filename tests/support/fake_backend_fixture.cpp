/*
 * Gives each test its own fake backend and, on request, a fake clock, and takes both down
 * afterwards.
 */
#include "support/fake_backend_fixture.hpp"

#include <glib.h>

namespace sv::test {

void FakeBackendTest::SetUp() { backend = std::make_unique<fake::FakeBackend>(); }

void FakeBackendTest::TearDown() {
  backend.reset();
  if (fakeClock) {
    // Uninstalled before it is freed, so no caller reads a destroyed clock.
    setClock(nullptr);
    fakeClock.reset();
  }
  drainMainLoop("the fake backend's teardown");
}

FakeClock& FakeBackendTest::useFakeClock() {
  if (!fakeClock) {
    fakeClock = std::make_unique<FakeClock>();
    setClock(fakeClock.get());
  }
  return *fakeClock;
}

}  // namespace sv::test
