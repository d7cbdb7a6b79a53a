// The account fake::loadDemoState puts on the fake backend, as the tests
// that sign in with it need it.
#pragma once

namespace sv::test {

inline constexpr const char* kDemoEmail = "demo@sonvera.test";
inline constexpr const char* kDemoPassword = "Demo-pass-2026";
// base64("demo@sonvera.test:Demo-pass-2026")
inline constexpr const char* kDemoCredential = "Bearer ZGVtb0Bzb252ZXJhLnRlc3Q6RGVtby1wYXNzLTIwMjY=";

}  // namespace sv::test
