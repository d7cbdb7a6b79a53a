// What the page tests of the signed-in path share: the fake backend with the
// account routes and a demo account, the secure-storage plug-in on the test
// keyring, the fake clock set to real time (the backend's token expiries are
// real), and the application's navigator in a window.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/app_router.hpp"
#include "app/navigation.hpp"
#include "app/providers.hpp"
#include "constants.hpp"
#include "fake_backend/fake_backend.hpp"
#include "pages/dashboard_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/login_page.hpp"
#include "pages/server_down_page.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/navigator.hpp"
#include "services/keyring_session.hpp"
#include "services/timezones.hpp"
#include "services/websocket.hpp"
#include "support/demo_account.hpp"
#include "support/fake_clock_run.hpp"
#include "translations/translation.hpp"
#include "ui/ui_test_support.hpp"

namespace sv::test {

// A loopback port that nothing listens on: connections to it are refused.
inline unsigned closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class SignedInSession : public KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    fake::loadDemoState(backend->state());
    fake::installCatalogueRoutes(*backend);
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
    setTimezoneSourcesForTesting({url("/timezones/1"), url("/timezones/2")});
    Preferences::setString("language", "en");
    AppTranslations::resetForTesting();
    appContainer().clear();
    clock_ = &useFakeClock();
    clock_->setWall(g_get_real_time() / 1000);

    window_ = std::make_unique<uitest::TestWindow>(1280, 720);
    nav_ = std::make_unique<ui::Navigator>(appRouteTable());
    nav_->setAnimationsEnabled(false);
    window_->window.add(nav_->widget());
    nav_->widget().show();
    window_->window.show();
    // As the application's router does.
    sessionEnd_ = followSessionEnd(*nav_);
  }

  void TearDown() override {
    // The dashboard opens the shared live-update channel; its timers run on
    // this test's fake clock, which goes with the test.
    WebSocketService::_instance().disconnect();
    sessionEnd_.reset();
    if (nav_) {
      nav_->dialogs().closeAll();
      window_->window.remove();
      nav_.reset();
      window_.reset();
      uitest::pump();
    }
    appContainer().clear();
    setTimezoneSourcesForTesting({});
    KeyringSession::TearDown();
  }

  // A fresh session of the demo account, stored as a sign-in stores it.
  nlohmann::json storeSession(std::optional<long long> expiresAt = std::nullopt) {
    nlohmann::json tokens = fake::issueTokens(*backend, kDemoEmail);
    put("Session", tokens["session"].get<std::string>());
    put("access_token", tokens["access_token"].get<std::string>());
    put("refresh_token", tokens["refresh_token"].get<std::string>());
    put("access_expiration_time",
        std::to_string(expiresAt ? *expiresAt : tokens["access_expiration_time"].get<long long>()));
    return tokens;
  }
  long long nowMs() const { return clock_->nowMs(); }

  // Points the application at a port nobody listens on.
  void backendUnreachable() {
    AppConfig::setForTesting(AppConfig{"http://127.0.0.1:" + std::to_string(closedPort()), "0.8.46", "test", "prod"});
    appContainer().clear();
  }

  ui::Navigator& nav() { return *nav_; }
  Gtk::Widget& root() { return nav_->widget(); }

  template <class P>
  const P* top() const {
    return nav_->top() ? dynamic_cast<const P*>(nav_->top()->page()) : nullptr;
  }
  template <class P>
  bool isTop() const {
    return top<P>() != nullptr;
  }

  // The shared live-update channel is open and somebody listens to it.
  void waitForChannel() {
    runUntil(
        [&] { return backend->wsOpenCount() > 0 && WebSocketService::_instance().messages().listenerCount() > 0; });
  }
  // Pushes a message and waits until the channel has handed it out.
  void push(const nlohmann::json& message) {
    int seen = 0;
    auto listening = WebSocketService::_instance().messages().listen([&](const nlohmann::json&) { ++seen; });
    backend->pushToAll(message);
    runUntil([&] { return seen > 0; });
  }

  // Runs fake time and real I/O until `done` holds.
  void runUntil(const std::function<bool()>& done, int realLimitMs = 30000) {
    stepFakeClockUntil(*clock_, done, 10, realLimitMs);
  }
  // Lets `ms` of fake time pass. Every 10 ms step settles the main loop
  // first, which a loaded machine makes slow: the real limit grows with the
  // span, as real time as long as the fake, so a minute of fake time is not
  // cut short under load.
  void advance(std::int64_t ms) {
    const std::int64_t until = clock_->monotonicMs() + ms;
    stepFakeClockUntil(
        *clock_, [&] { return clock_->monotonicMs() >= until; }, 10,
        20000 + static_cast<int>(std::min<std::int64_t>(ms, 60000)));
  }

  FakeClock* clock_ = nullptr;
  std::unique_ptr<uitest::TestWindow> window_;
  std::unique_ptr<ui::Navigator> nav_;
  Subscription sessionEnd_;
};

}  // namespace sv::test
