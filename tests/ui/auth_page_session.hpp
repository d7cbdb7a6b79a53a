// What the sign-in, sign-up and password-reset page tests share: the keyring
// session with the fake backend, English texts, the fake clock and the
// application's navigator in a window.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/app_router.hpp"
#include "platform/ui/navigator.hpp"
#include "services/keyring_session.hpp"
#include "support/fake_clock_run.hpp"
#include "translations/translation.hpp"
#include "ui/ui_test_support.hpp"

namespace sv::test {

class AuthPageSession : public KeyringSession {
 protected:
  // The window's size; `showWindow` false leaves only the navigator shown.
  explicit AuthPageSession(int width = 1280, int height = 720, bool showWindow = true)
      : width_(width), height_(height), showWindow_(showWindow) {}

  // What the page needs from the fake backend.
  virtual void installRoutes() = 0;

  void SetUp() override {
    KeyringSession::SetUp();
    if (IsSkipped()) return;
    installRoutes();
    runBounded(AppTranslations::load("en"), "loading the English texts");
    clock_ = &useFakeClock();
    win_ = std::make_unique<uitest::TestWindow>(width_, height_);
    nav_ = std::make_unique<ui::Navigator>(appRouteTable());
    nav_->setAnimationsEnabled(false);
    win_->window.add(nav_->widget());
    nav_->widget().show();
    if (showWindow_) win_->window.show();
  }
  void TearDown() override {
    if (nav_) {
      nav_.reset();
      settleMainContext(20);
    }
    win_.reset();
    KeyringSession::TearDown();
  }

  // Steps the fake clock until `pred` holds; false when the real time runs
  // out first.
  bool stepUntil(const std::function<bool()>& pred, int realLimitMs = 15000) {
    try {
      stepFakeClockUntil(*clock_, pred, 10, realLimitMs);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  template <class P>
  const P* top() const {
    return nav_->top() ? dynamic_cast<const P*>(nav_->top()->page()) : nullptr;
  }
  template <class S>
  S* topState() const {
    return nav_->top() ? dynamic_cast<S*>(nav_->top()->state()) : nullptr;
  }
  Gtk::Widget& root() { return nav_->widget(); }
  Gtk::Button* button(const char* key) { return uitest::findButton(root(), AppTranslations::t(key)); }
  bool shows(const std::string& text) {
    uitest::pump();
    return uitest::showsText(root(), text);
  }

  FakeClock* clock_ = nullptr;
  std::unique_ptr<uitest::TestWindow> win_;
  std::unique_ptr<ui::Navigator> nav_;

 private:
  int width_;
  int height_;
  bool showWindow_;
};

}  // namespace sv::test
