// The free-trial page: the streamer card's width, the quantity with its
// arrows and field, the offer link and confirming.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "pages/free_trial_configuration_page.hpp"
#include "pages/loading_page.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "services/websocket.hpp"
#include "ui/blank_page.hpp"
#include "ui/recording_launcher.hpp"
#include "ui/signed_in_session.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

// Drives the free-trial page through its widgets and reads the result from the field, the confirm
// button and the page's state. The fixture stores a session, loads the English texts and pushes
// the page over a blank one, so there is a page to go back to. After a quantity change the tests
// wait for the confirm button to reach the expected state, because a rebuild follows the change.
// Opened links go to a recorder, and the fake backend's log shows whether confirming sent a
// request.
std::string t(const TranslationKey& key) { return AppTranslations::t(key); }

// The expected widths fit two rules that meet at 600. Below it the card is the layout less 100, so
// 599 gives 499. From 600 up it is half the layout, held between 350 and 500: 650 halves to 325
// and is raised to 350, 800 gives 400, and 1200 halves to 600 and is cut to 500.
TEST(FreeTrialLayout, StreamerCardWidthFollowsTheLayoutWidth) {
  const std::pair<int, int> cases[] = {{599, 499}, {600, 350}, {650, 350}, {800, 400}, {1000, 500}, {1200, 500}};
  for (const auto& [width, card] : cases) EXPECT_EQ(freeTrialStreamerCardWidth(width), card) << width;
}

class FreeTrialPageTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // A skip raised in the base SetUp returns only from that call, so without this check the page
    // would be built on a session that was not set up.
    if (IsSkipped()) return;
    storeSession();
    runSync(AppTranslations::load("en"));
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<FreeTrialConfigurationPage>());
    runUntil([&] { return page() && confirm(); });
  }
  void TearDown() override {
    WebSocketService::_instance().disconnect();
    SignedInSession::TearDown();
  }

  FreeTrialConfigurationPageState* page() const {
    return nav_->top() ? dynamic_cast<FreeTrialConfigurationPageState*>(nav_->top()->state()) : nullptr;
  }
  Gtk::Entry& field() { return page()->quantityField(); }
  // Pending work runs first and the button is looked up anew, since a pointer kept from before a
  // rebuild may no longer be the shown button.
  Gtk::Button* confirm() {
    uitest::pump();
    return uitest::findButton(root(), t("FreeTrialPage.confirm"));
  }
  bool confirmEnabled() {
    Gtk::Button* button = confirm();
    return button && button->get_sensitive();
  }
  void arrow(bool up) {
    const char* key = up ? "PricingPage.increaseQuantity" : "PricingPage.decreaseQuantity";
    ASSERT_TRUE(uitest::clickButton(root(), t(TranslationKey(key, {{"name", "Sonvera Streamer"}}))));
  }
  // Replaces the field's text as a user selecting all and typing would.
  void retype(const std::string& text) {
    field().delete_text(0, -1);
    uitest::typeInto(field(), text);
  }
  // The rebuild that follows a change has happened.
  void settle(bool enabled) {
    // A wait for the state the button already has ends at once, as after the down arrow at 0, so
    // it proves a change only when the state was different before.
    runUntil([&] { return confirmEnabled() == enabled; });
  }

  uitest::RecordingLauncher launcher_;
};

TEST_F(FreeTrialPageTest, QuantityStaysWithinItsRangeAndEnablesConfirm) {
  EXPECT_EQ(field().get_text(), "0");
  EXPECT_FALSE(confirmEnabled());
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  arrow(false);
  settle(false);
  EXPECT_EQ(page()->quantity(), 0);
  EXPECT_EQ(field().get_text(), "0");

  arrow(true);
  settle(true);
  EXPECT_EQ(page()->quantity(), 1);
  EXPECT_EQ(field().get_text(), "1");

  retype("7");
  settle(true);
  EXPECT_EQ(page()->quantity(), 7);

  // An empty field counts as 0 and disables the button, but its text is left alone. Activating the
  // field, as Enter does, writes the 0 back.
  retype("");
  settle(false);
  EXPECT_EQ(page()->quantity(), 0);
  EXPECT_EQ(field().get_text(), "") << "a cleared field stays empty until Enter";
  field().activate();
  EXPECT_EQ(field().get_text(), "0");
  EXPECT_EQ(page()->quantity(), 0);

  retype("15");
  settle(true);
  // Position -1 is the end of the text, so the typed 0 would turn 15 into 150. That exceeds 100,
  // and the field keeps 15 instead of cutting the number to the limit.
  field().set_position(-1);
  uitest::typeInto(field(), "0");
  EXPECT_EQ(field().get_text(), "15") << "150 is above the limit";
  EXPECT_EQ(page()->quantity(), 15);

  retype("12a");
  EXPECT_EQ(field().get_text(), "12") << "letters are dropped, digits kept";
  EXPECT_EQ(page()->quantity(), 12);
  retype("1000");
  EXPECT_EQ(field().get_text().size(), 3u) << "no fourth digit";

  retype("100");
  settle(true);
  arrow(true);
  uitest::pump();
  EXPECT_EQ(page()->quantity(), 100);
  EXPECT_EQ(field().get_text(), "100");
  arrow(false);
  runUntil([&] { return page()->quantity() == 99; });
  EXPECT_EQ(field().get_text(), "99");
}

TEST_F(FreeTrialPageTest, TheBackKeysLeaveThePageAndItsBackPillSitsAtTheStartAsTheSummarysDoes) {
  Gtk::Widget* pill = nullptr;
  for (Gtk::Widget* w : uitest::shownWidgets(root()))
    if (w->get_name() == "trial-back") pill = w;
  ASSERT_NE(pill, nullptr);
  // GTK gives a widget a width of 1 until it is laid out, so the position is read only after that.
  runUntil([&] { return pill->get_allocated_width() > 1; });
  int x = 0, y = 0;
  pill->translate_coordinates(window_->window, 0, 0, x, y);
  EXPECT_EQ(x, 20) << "at the start of the page's margin, not centred";
  EXPECT_LT(pill->get_allocated_width(), window_->window.get_allocated_width() / 2);
  EXPECT_EQ(uitest::accessibleName(*pill), t("FreeTrialPage.backButton"));

  const std::pair<guint, guint> keys[] = {{GDK_KEY_Escape, 0}, {GDK_KEY_Left, GDK_MOD1_MASK}};
  for (const auto& [key, modifiers] : keys) {
    // A handled key removes the page, so each key gets a fresh one over a blank page. The second
    // pair is Alt+Left.
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<FreeTrialConfigurationPage>());
    runUntil([&] { return page() && confirm(); });
    uitest::pressKey(window_->window, key, modifiers);
    runUntil([&] { return isTop<uitest::Blank>(); });
    EXPECT_TRUE(isTop<uitest::Blank>()) << key;
  }
}

TEST_F(FreeTrialPageTest, OfferLinkOpensTheOfferPage) {
  const std::string address = std::string(kProductWebsiteUrl) + "/oferta";
  EXPECT_EQ(freeTrialOfferUrl(), address);
  ASSERT_TRUE(uitest::clickButton(root(), address));
  runUntil([&] { return !launcher_.launched.empty(); });
  EXPECT_EQ(launcher_.launched, std::vector<std::string>{address});
}

TEST_F(FreeTrialPageTest, ConfirmingSendsNothingAndReloadsOntoTheAccountPage) {
  retype("3");
  settle(true);
  backend->clearLog();
  uitest::click(*confirm());
  runUntil([&] { return isTop<LoadingPage>(); });
  // The loading page has only just been built: whatever reached the backend
  // by now came from the trial page.
  EXPECT_TRUE(backend->requests().empty());
  EXPECT_EQ(top<LoadingPage>()->targetThing, std::optional<int>(4));
  EXPECT_EQ(top<LoadingPage>()->targetPage, std::optional<std::string>("final_setup"));
  EXPECT_FALSE(top<LoadingPage>()->configMode);
  EXPECT_EQ(nav().snackBars().currentText(), t("FreeTrialPage.successMessage"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::success);
}

// The back arrow and the language flag ride on the banner: on a narrow
// window scrolled down they cover none of the page's texts or controls.
TEST_F(FreeTrialPageTest, TheBackBarCoversNothingOnANarrowScrolledPage) {
  EXPECT_TRUE(uitest::backBarCoversNothingAt500(window_->window, root()));
}

// The page follows the window down to 500 px: the back pill, the quantity
// and the confirmation are whole inside the window.
TEST_F(FreeTrialPageTest, ThePageHoldsAt500) {
  EXPECT_TRUE(uitest::holdsAt500(window_->window, root(), {"trial-back", t("FreeTrialPage.confirm")}, {&field()}));
}

}  // namespace
}  // namespace sv
