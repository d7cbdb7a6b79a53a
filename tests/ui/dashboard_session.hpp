// The signed-in session the dashboard and its device list are tested in: the
// English texts, the application shown and in use (no long-absence reload),
// and the way in through the loading page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/lifecycle.hpp"
#include "ui/signed_in_session.hpp"
#include "widgets/device_list.hpp"

namespace sv::test {

inline constexpr const char* kZeta = "AA:00:00:00:00:01";
inline constexpr const char* kAlpha = "AA:00:00:00:00:02";
inline constexpr const char* kStreamer = "BB:00:00:00:00:01";

class DashboardSession : public SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    if (IsSkipped()) return;
    runWithFakeClock(AppTranslations::load("en"), *clock_);
    ui::Lifecycle::instance().inject(ui::AppLifecycleState::resumed);
  }
  void TearDown() override {
    ui::Lifecycle::instance().inject(ui::AppLifecycleState::resumed);
    SignedInSession::TearDown();
  }

  // Two basic devices, zeta (connected, in "Living room") and Alpha (not
  // connected), and a streamer without a group.
  void keepThreeDevices() {
    auto& state = backend->state();
    state.devices = nlohmann::json::array({
        {{"macAddress", kZeta}, {"name", "zeta"}, {"deviceType", "Sonvera"}, {"connected", true}},
        {{"macAddress", kAlpha}, {"name", "Alpha"}, {"deviceType", "Sonvera"}, {"connected", false}},
        {{"macAddress", kStreamer}, {"name", "Streamer One"}, {"deviceType", "SonveraStreamer"}},
    });
    state.groups = nlohmann::json::array({{{"id", "g1"}, {"name", "Living room"}, {"devices", {kZeta}}}});
  }

  // keepThreeDevices on an account that orders and pays, in the sandbox
  // (the test backend is no production host), with room for three
  // streamers and five basic devices.
  void keepThreeDevicesOnAnOrderingAccount() {
    fake::installDeviceConfigRoutes(*backend);
    fake::installPaymentRoutes(*backend);
    fake::installSubscriptionRoutes(*backend);
    AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "dev"});
    keepThreeDevices();
    backend->state().accounts[0]["limits"] = {{"streamer_devices", 3}, {"basic_devices", 5}};
  }

  // Signs in with `session` (and `token` as the access token, when given),
  // opens the dashboard through the loading page, as the program does, and
  // runs until `ready` holds.
  void openDashboardWith(const std::string& session, const std::optional<std::string>& token,
                         const std::function<bool()>& ready) {
    storeSession();
    auto& entry = backend->state().tokens.back();
    entry["session"] = session;
    put("Session", session);
    if (token) {
      entry["access_token"] = *token;
      put("access_token", *token);
    }
    nav().replaceAll(std::make_unique<LoadingPage>(std::optional<int>()));
    runUntil(ready);
  }

  DashboardPageState* dash() {
    auto* top = nav().top();
    return top ? dynamic_cast<DashboardPageState*>(top->state()) : nullptr;
  }
  // The dashboard's device list once the dashboard has been initialised.
  widgets::DeviceListState* list() {
    auto* d = dash();
    return d && d->initialised() ? d->deviceList() : nullptr;
  }
  // The list's record of the device with `mac`.
  DeviceRecordPtr record(const std::string& mac) {
    for (const auto& r : list()->devices())
      if (r->value("macAddress", "") == mac) return r;
    return nullptr;
  }
};

}  // namespace sv::test
