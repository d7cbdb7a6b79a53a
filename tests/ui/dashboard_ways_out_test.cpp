// The ways back to the dashboard that start something afresh: a group
// deleted on its own page, the app bar's logo and language change on a
// device or group page, the language flag and the summary's ways out of an
// order reached from the account page. Each leaves one dashboard on the
// navigator, refreshed once, which then reloads once for a change announced
// by another session.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "pages/config_page.hpp"
#include "pages/config_page_state.hpp"
#include "pages/group_config_page.hpp"
#include "pages/group_config_page_state.hpp"
#include "pages/pricing_configuration_page.hpp"
#include "pages/pricing_summary_page.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/lifecycle.hpp"
#include "ui/dashboard_session.hpp"
#include "widgets/templates/language_pickers.hpp"

namespace sv {
namespace {

using nlohmann::json;
using test::kZeta;

std::string t(const char* key) { return AppTranslations::t(key); }

class DashboardWaysOutTest : public test::DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    if (IsSkipped()) return;
    keepThreeDevicesOnAnOrderingAccount();
  }

  std::size_t dashboards() {
    std::size_t n = 0;
    for (const auto& host : nav().pages()) n += dynamic_cast<const DashboardPage*>(host->page()) != nullptr;
    return n;
  }
  bool loadingAnywhere() {
    for (const auto& host : nav().pages())
      if (dynamic_cast<const LoadingPage*>(host->page())) return true;
    return false;
  }
  // A dashboard that has come to rest on `page`: nothing is loading beneath
  // or above it any more.
  bool restsOn(int page) {
    return !loadingAnywhere() && dash() && dash()->initialised() && dash()->currentThing() == page &&
           (page > 1 || list() != nullptr);
  }
  // Only the loading page reads the stream catalogue; a dashboard refreshing
  // in place reads the devices alone.
  std::size_t loadings() const { return backend->count("GET", "/streams"); }
  std::size_t deviceReads() const { return backend->count("GET", "/devices"); }

  template <class S>
  S* topState() {
    return nav().top() ? dynamic_cast<S*>(nav().top()->state()) : nullptr;
  }
  bool press(const std::string& name) {
    uitest::pump();
    return uitest::clickButton(root(), name);
  }
  bool pressById(const std::string& id) {
    uitest::pump();
    auto* button = dynamic_cast<Gtk::Button*>(uitest::findById(root(), id));
    if (!button || !button->get_sensitive()) return false;
    uitest::click(*button);
    return true;
  }

  // The page's own loading ends before its ways out answer.
  void openDevice() {
    list()->openConfigPage(list()->context(), kZeta, "", record(kZeta));
    advance(1000);
    runUntil([&] {
      auto* page = topState<ConfigPageState>();
      return page && !page->_loading && !page->_fetchRunning;
    });
  }
  void openGroup() {
    list()->onOpenDevicesFromGroup(list()->context(), "g1", "Living room", {record(kZeta)});
    advance(1000);
    runUntil([&] {
      auto* page = topState<GroupConfigPageState>();
      return page && !page->_loading;
    });
  }
  // From the app bar's user menu, the flag of `code`.
  void chooseInMenu(const char* code) {
    ASSERT_TRUE(press(t("AppBar.userMenu")));
    const std::string flag = t(code == std::string("pl") ? "Settings.Language.pl" : "Settings.Language.en");
    runUntil([&] { return uitest::findButton(root(), flag) != nullptr; });
    ASSERT_TRUE(press(flag));
  }
  // The account page's "add another plan", settled.
  void openPricing() {
    dash()->_navigateToPage(4);
    runUntil([&] { return uitest::findButton(root(), t("UserPage.addAnotherPlan")) != nullptr; });
    ASSERT_TRUE(press(t("UserPage.addAnotherPlan")));
    runUntil([&] {
      auto* page = topState<PricingConfigurationPageState>();
      return page && !page->isLoadingPricing() && !page->isCheckingDevices();
    });
  }
  // On to the summary with a box, and the order confirmed there.
  void confirmOrder() {
    openPricing();
    ASSERT_TRUE(press(TranslationKey("PricingPage.increaseQuantity", {{"name", "Sonvera Box"}}).tr()));
    ASSERT_TRUE(press(t("PricingPage.continue")));
    runUntil([&] {
      auto* summary = topState<PricingSummaryPageState>();
      return summary && !summary->loadingProviders();
    });
    Gtk::CheckButton* terms = uitest::termsBox(root());
    ASSERT_NE(terms, nullptr);
    uitest::click(*terms);
    runUntil([&] { return topState<PricingSummaryPageState>()->termsAccepted(); });
    ASSERT_TRUE(pressById("confirm-plan"));
    runUntil([&] { return topState<PricingSummaryPageState>()->orderCreated(); });
  }
  // The confirmed order paid elsewhere, so the summary offers its way out.
  void payOrder() {
    confirmOrder();
    const std::string id = backend->state().payments.orders.back()["master_order_id"];
    for (const char* part : {"subscriptions", "devices"}) fake::setOrderPartStatus(*backend, id, part, "completed");
    runUntil([&] { return uitest::findById(root(), "complete-order") != nullptr; });
  }
};

TEST_F(DashboardWaysOutTest, EveryWayOutLeavesOneDashboardRefreshedOnce) {
  openDashboardWith("sess-A", "tokA", [&] { return restsOn(0); });
  struct Way {
    const char* what;
    // Up to the page the user leaves, then out of it.
    std::function<void()> open, leave;
    int shownAfter;
    // What the way out itself costs: a whole new start, or the dashboard's
    // devices and groups read again in place.
    std::size_t loadings, reloadsInPlace;
    const char* language;
  } ways[] = {
      {"the device page's logo", [&] { openDevice(); }, [&] { ASSERT_TRUE(press(t("AppBar.reload"))); }, 0, 1, 0, "en"},
      {"the group page's logo", [&] { openGroup(); }, [&] { ASSERT_TRUE(press(t("AppBar.reload"))); }, 0, 1, 0, "en"},
      {"the device page's language change", [&] { openDevice(); }, [&] { chooseInMenu("pl"); }, 0, 1, 0, "pl"},
      {"the group page's language change", [&] { openGroup(); }, [&] { chooseInMenu("en"); }, 0, 1, 0, "en"},
      {"the language flag of the pricing page reached from the account page", [&] { openPricing(); },
       [&] {
         ASSERT_TRUE(press(t("Settings.Language.en")));
         advance(LanguageChoiceWidget::kAnimationMs);
         ASSERT_TRUE(press(t("Settings.Language.pl")));
       },
       0, 1, 0, "pl"},
      {"the summary's back after an order from the account page", [&] { confirmOrder(); },
       [&] { ASSERT_TRUE(press(t("PricingPage.backButton"))); }, 0, 1, 0, "pl"},
      {"the summary's way to the dashboard after a paid order", [&] { payOrder(); },
       [&] { ASSERT_TRUE(pressById("complete-order")); }, 4, 1, 0, "pl"},
      // Back from paying in the browser after a long while: the dashboard
      // beneath has just begun to start over.
      {"the summary's way to the dashboard while the one beneath starts over", [&] { payOrder(); },
       [&] {
         ui::Lifecycle::instance().inject(ui::AppLifecycleState::hidden);
         clock_->advance(DashboardPageState::kLongPauseSeconds * 1000);
         ui::Lifecycle::instance().inject(ui::AppLifecycleState::resumed);
         ASSERT_TRUE(loadingAnywhere());
         ASSERT_TRUE(pressById("complete-order"));
       },
       4, 1, 0, "pl"},
      // Last: the group is gone afterwards.
      {"the group page's deletion", [&] { openGroup(); },
       [&] {
         ASSERT_TRUE(press(t("GroupInfoCard.deleteGroup")));
         runUntil([&] { return nav().dialogs().openCount() == 1; });
         ASSERT_TRUE(press(t("General.delete")));
       },
       0, 0, 1, "pl"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    // Each way from one dashboard alone, whatever the one before left.
    if (nav().depth() != 1 || !dash())
      nav().replaceAll(std::make_unique<LoadingPage>(std::optional<int>()));
    else if (dash()->currentThing() != 0)
      dash()->_navigateToPage(0);
    runUntil([&] { return restsOn(0); });
    way.open();
    const std::size_t loadingsBefore = loadings(), readsBefore = deviceReads();
    way.leave();
    if (HasFatalFailure()) return;
    runUntil([&] { return restsOn(way.shownAfter); });
    advance(DashboardPageState::kReloadCapMs);
    runUntil([&] { return restsOn(way.shownAfter); });
    EXPECT_EQ(nav().depth(), 1u);
    EXPECT_EQ(dashboards(), 1u);
    EXPECT_EQ(loadings() - loadingsBefore, way.loadings);
    EXPECT_EQ(deviceReads() - readsBefore, way.loadings + way.reloadsInPlace);
    EXPECT_EQ(AppTranslations::currentLocale(), std::optional<std::string>(way.language));

    waitForChannel();
    const std::size_t devices = deviceReads(), groups = backend->count("GET", "/groups");
    push({{"event", "DEVICE_MODIFIED"}, {"source", "sess-B"}});
    runUntil([&] { return deviceReads() > devices && backend->count("GET", "/groups") > groups; });
    advance(DashboardPageState::kReloadCapMs + 1000);
    EXPECT_EQ(deviceReads(), devices + 1);
    EXPECT_EQ(backend->count("GET", "/groups"), groups + 1);
  }
  EXPECT_EQ(dash()->groups()->getGroupById("g1"), nullptr);
  EXPECT_TRUE(backend->state().groups.empty());
}

}  // namespace
}  // namespace sv
