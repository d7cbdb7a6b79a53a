#include "support/fake_backend_fixture.hpp"

#include <glib.h>

namespace sv::test {

bool pumpUntil(const std::function<bool()>& done, int limitMs) {
  GMainContext* ctx = g_main_context_default();
  bool expired = false;
  guint deadline = g_timeout_add(
      static_cast<guint>(limitMs),
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(ctx, TRUE);
  if (!expired) g_source_remove(deadline);
  return done();
}

void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

void FakeBackendTest::SetUp() { backend = std::make_unique<fake::FakeBackend>(); }

void FakeBackendTest::TearDown() {
  backend.reset();
  if (fakeClock) {
    setClock(nullptr);
    fakeClock.reset();
  }
  pumpMainContext();
}

FakeClock& FakeBackendTest::useFakeClock() {
  if (!fakeClock) {
    fakeClock = std::make_unique<FakeClock>();
    setClock(fakeClock.get());
  }
  return *fakeClock;
}

}  // namespace sv::test
