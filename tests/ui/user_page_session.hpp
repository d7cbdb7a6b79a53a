// The account page alone on the navigator, on the fake backend with the
// demo account signed in: what the account page tests share.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "pages/user_page_content.hpp"
#include "services/websocket.hpp"
#include "ui/signed_in_session.hpp"

namespace sv::test {

// Puts the account page up over the fake backend and gives tests short ways to reach its controls.
// SetUp adds the payment and subscription routes, stores the session and loads English before a
// test body runs; open() then shows the page and waits for its data. The lookups go by widget name
// or by text in the current language, so the same keys still find the controls after a language
// switch. The password helpers read the top dialog, so openPasswordDialog() has to come before
// them.
inline std::string t(const char* key) { return AppTranslations::t(key); }
// The name of plan `number`'s "Cancel subscription": each names its plan.
inline std::string cancelOf(int number) {
  return AppTranslations::t(TranslationKey("UserPage.cancelSubscriptionOf", {{"number", std::to_string(number)}}));
}
// The first plan's "Cancel subscription" shown, whichever plan it names.
inline Gtk::Button* planCancelButton(Gtk::Widget& root) {
  for (int number = 1; number < 10; ++number)
    if (Gtk::Button* b = uitest::findButton(root, cancelOf(number))) return b;
  return nullptr;
}

class UserPageSession : public SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // A skip in the base only leaves the base's own function, so it is checked again before
    // backend is used.
    if (IsSkipped()) return;
    fake::installPaymentRoutes(*backend);
    fake::installSubscriptionRoutes(*backend);
    storeSession();
    runBounded(AppTranslations::load("en"), "loading the English texts");
  }
  void TearDown() override {
    WebSocketService::_instance().disconnect();
    SignedInSession::TearDown();
  }

  UserPageContentState* page() {
    return nav().top() ? dynamic_cast<UserPageContentState*>(nav().top()->state()) : nullptr;
  }
  // The page alone on the navigator, its data read.
  void open() {
    nav().replaceAll(std::make_unique<UserPageContent>());
    // Not loading is also true before a read has begun, so a recorded GET is asked for as well.
    runUntil([&] { return page() && !page()->isLoading() && backend->count("GET", "/user") >= 1; });
  }
  void setUserdata(const nlohmann::json& userdata) { backend->state().accounts[0]["userdata"] = userdata; }
  Gtk::Entry* field(const char* labelKey) { return uitest::findEntry(root(), t(labelKey)); }
  Gtk::Widget* dialogContent() {
    auto top = nav().dialogs().top();
    // Null while no dialog is open, which the waits use as their condition.
    return top ? top->content() : nullptr;
  }
  bool shows(const std::string& text) {
    // Pending main loop work runs first, so the search sees the page as it now stands.
    uitest::pump();
    return uitest::showsText(root(), text);
  }
  void showForm() {
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.editData")));
    runUntil([&] { return field("UserData.nip") != nullptr; });
  }
  Gtk::Widget* named(const std::string& name) {
    for (auto* w : uitest::shownWidgets(root()))
      if (w->get_name() == name) return w;
    return nullptr;
  }
  void openPasswordDialog() {
    // A failed ASSERT here leaves this helper only; the test body carries on after the call.
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.changePassword")));
    runUntil([&] { return page()->passwordDialogOpen() && dialogContent(); });
  }
  Gtk::Entry* passwordField(const char* key) { return uitest::findEntry(*dialogContent(), t(key)); }
  void fillPasswords(const std::string& current, const std::string& fresh, const std::string& repeat) {
    passwordField("UserPage.oldPassword")->set_text(current);
    passwordField("UserPage.newPassword")->set_text(fresh);
    passwordField("UserPage.repeatNewPassword")->set_text(repeat);
  }
  Gtk::Button* okButton() { return uitest::findButton(*dialogContent(), t("UserPage.ok")); }
};

}  // namespace sv::test
