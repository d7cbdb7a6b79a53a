// What floats over a page (the pricing totals card, a message bar) never
// covers the control the keyboard is on: Tab scrolls each control clear of
// it, a message bar stands where the focus is not, and the account page's
// form, opened, leaves its toggle in view.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/loading_page.hpp"
#include "pages/pricing_configuration_page.hpp"
#include "pages/pricing_summary_page.hpp"
#include "pages/user_page_content.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/user_action.hpp"
#include "ui/blank_page.hpp"
#include "ui/payment_session.hpp"

namespace sv {
namespace {

using fake::Fault;
using Json = nlohmann::ordered_json;

// The room a focus mark takes around its control (focus.css).
constexpr int kRing = 4;

Gdk::Rectangle inWindow(Gtk::Widget& w, Gtk::Window& window, int grow = 0) {
  int x = 0, y = 0;
  w.translate_coordinates(window, 0, 0, x, y);
  return {x - grow, y - grow, w.get_allocated_width() + 2 * grow, w.get_allocated_height() + 2 * grow};
}

class FloatingPartsTest : public test::PaymentSession {
 protected:
  void SetUp() override {
    PaymentSession::SetUp();
    if (IsSkipped()) return;
    fake::installSubscriptionRoutes(*backend);
  }
  void TearDown() override {
    // A refused payment start ends before the backend it talks to goes.
    if (!IsSkipped())
      runUntil([] { return !ui::userActionRunning(PricingSummaryPageState::subscriptionStartKey("77")); });
    PaymentSession::TearDown();
  }

  Gtk::Widget* named(const std::string& id) { return uitest::findById(root(), id); }
  Gtk::Widget* shownBar() {
    Gtk::Widget* bar = nav().snackBars().barWidget();
    return bar && bar->get_mapped() ? bar : nullptr;
  }

  // Where the focused control stands against `part`: "" when it is clear
  // of it (with its focus mark) and inside what its scrolled area shows.
  std::string standing(Gtk::Widget* part) {
    Gtk::Window& win = window_->window;
    Gtk::Widget* f = win.get_focus();
    if (!f || !f->get_mapped()) return "the focus rests on nothing";
    if (part && (f == part || f->is_ancestor(*part))) return "";
    const Gdk::Rectangle at = inWindow(*f, win);
    if (Gtk::Widget* area = f->get_ancestor(GTK_TYPE_SCROLLED_WINDOW)) {
      const Gdk::Rectangle shown = inWindow(*area, win);
      if (at.get_y() < shown.get_y() || at.get_y() + at.get_height() > shown.get_y() + shown.get_height())
        return uitest::describe(*f) + " at " + std::to_string(at.get_y()) + " lies outside its area's " +
               std::to_string(shown.get_y()) + " to " + std::to_string(shown.get_y() + shown.get_height());
    }
    if (!part || !part->get_mapped()) return "";
    bool overlaps = false;
    Gdk::Rectangle ring = inWindow(*f, win, kRing);
    ring.intersect(inWindow(*part, win), overlaps);
    return overlaps ? uitest::describe(*f) + " lies under " + uitest::describe(*part) : "";
  }

  std::string standingAll(const std::vector<Gtk::Widget*>& parts) {
    for (Gtk::Widget* part : parts)
      if (std::string s = standing(part); !s.empty()) return s;
    return "";
  }

  // Tab from the window's first stop through `stops` stops, then Shift+Tab
  // as many back up: each control, once scrolled, stands clear of the
  // parts `parts()` finds, at the foot of the view and at its top.
  std::vector<std::string> tabWalk(const std::function<std::vector<Gtk::Widget*>()>& parts, int stops) {
    Gtk::Window& win = window_->window;
    uitest::activate(win);
    win.unset_focus();
    std::vector<std::string> covered;
    for (int i = 0; i < 2 * stops; ++i) {
      if (!uitest::moveFocus(win, i < stops ? Gtk::DIR_TAB_FORWARD : Gtk::DIR_TAB_BACKWARD)) continue;
      if (!uitest::waitUntil("the focus clear", [&] { return standingAll(parts()).empty(); }))
        covered.push_back(standingAll(parts()));
    }
    return covered;
  }

  void openPricing() {
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<PricingConfigurationPage>(23, "jan@x.pl"));
    runUntil([&] {
      auto* s = nav().top() ? dynamic_cast<PricingConfigurationPageState*>(nav().top()->state()) : nullptr;
      return s && !s->isLoadingPricing() && !s->isCheckingDevices() && named("pricing-totals");
    });
  }
};

// At the widths the card floats over the offer, every control Tab reaches,
// going down the page and back up, comes to rest clear of what floats
// over it, the footer's links included.
TEST_F(FloatingPartsTest, TabBringsEveryControlClearOfWhatFloatsOverIt) {
  struct Screen {
    const char* name;
    std::function<void()> open;
    std::function<std::vector<Gtk::Widget*>()> parts;
    int height;  // the window's: low enough for the page to scroll
  };
  const std::vector<Screen> screens = {
      {"pricing totals, monthly", [this] { openPricing(); },
       [this] { return std::vector<Gtk::Widget*>{named("pricing-totals")}; }, 480},
      // Yearly, the totals carry the promotions note and stand taller.
      {"pricing totals, yearly",
       [this] {
         openPricing();
         Gtk::Widget* period =
             uitest::find(root(), AppTranslations::t("PricingPage.annualPayment"), Atk::ROLE_TOGGLE_BUTTON);
         ASSERT_NE(period, nullptr);
         uitest::click(*static_cast<Gtk::Button*>(period));
         runUntil([&] { return uitest::showsText(root(), AppTranslations::t("PricingPage.promotionsNote")); });
       },
       [this] { return std::vector<Gtk::Widget*>{named("pricing-totals")}; }, 480},
  };
  for (const Screen& screen : screens)
    for (int width : {800, 500}) {
      SCOPED_TRACE(std::string(screen.name) + " at " + std::to_string(width));
      window_->window.resize(width, screen.height);
      nav().replaceAll(std::make_unique<uitest::Blank>());
      ASSERT_TRUE(
          uitest::waitUntil("the window follows", [&] { return window_->window.get_allocated_width() == width; }));
      ASSERT_NO_FATAL_FAILURE(screen.open());
      ASSERT_FALSE(screen.parts().empty());
      const std::vector<std::string> covered = tabWalk(screen.parts, 30);
      EXPECT_TRUE(covered.empty()) << testing::PrintToString(covered);
    }
}

// A bar that reports what the focused button did ("Pay now" refused)
// stands where it covers neither that button nor, as the keyboard moves
// on, the control that has the focus.
TEST_F(FloatingPartsTest, ABarStandsOffTheFocusedButtonForItsTime) {
  backend->state().payments.orders = Json::array(
      {Json{{"master_order_id", "77"},
            {"payment_provider", "stripe"},
            {"payment_mode", "sandbox"},
            {"subscriptions",
             {{"order_id", "SUB-77"},
              {"status", "pending"},
              {"items", {{"basic", {{"devices", 3}, {"time", "month"}}}}},
              {"total_amount", 24600}}},
            {"devices",
             {{"order_id", "DEV-77"}, {"status", "registered"}, {"items", {{"box", 2}}}, {"total_amount", 36900}}}}});
  for (int width : {800, 500}) {
    SCOPED_TRACE(width);
    nav().snackBars().hide();
    window_->window.resize(width, 480);
    nav().replaceAll(std::make_unique<uitest::Blank>());
    ASSERT_TRUE(
        uitest::waitUntil("the window follows", [&] { return window_->window.get_allocated_width() == width; }));
    nav().push(std::make_unique<PricingSummaryPage>(OrderedMap<Grosze>{}, std::vector<ConfigurationItem>{},
                                                    PricingRules{}, false, std::nullopt, "77"));
    runUntil([&] { return named("pay-subscription") && named("pay-subscription")->get_mapped(); });
    Gtk::CheckButton* terms = uitest::termsBox(root());
    ASSERT_NE(terms, nullptr);
    uitest::click(*terms);
    ASSERT_TRUE(uitest::waitUntil("the payment offered", [&] {
      auto* pay = dynamic_cast<Gtk::Button*>(named("pay-subscription"));
      return pay && pay->get_sensitive();
    }));

    // By keyboard to the button, which the scroll leaves at the foot of
    // the view, where a bar shows.
    Gtk::Window& win = window_->window;
    uitest::activate(win);
    win.unset_focus();
    for (int i = 0; i < 40 && !(win.get_focus() && win.get_focus()->get_name() == "pay-subscription"); ++i)
      uitest::moveFocus(win, Gtk::DIR_TAB_FORWARD);
    ASSERT_TRUE(win.get_focus() && win.get_focus()->get_name() == "pay-subscription");
    backend->fault("POST", "/create-transaction/{id}/{kind}", Fault::withStatus(500));
    uitest::pressKey(win, GDK_KEY_Return);
    runUntil([&] { return shownBar() && win.get_focus() && win.get_focus()->get_name() == "pay-subscription"; });
    ASSERT_NE(shownBar(), nullptr);
    EXPECT_TRUE(uitest::waitUntil("the bar off the button", [&] { return standing(shownBar()).empty(); }))
        << standing(shownBar());

    // The keyboard goes on while the bar is up: back up the page and down
    // again, each control clear of it.
    for (auto direction : {Gtk::DIR_TAB_BACKWARD, Gtk::DIR_TAB_BACKWARD, Gtk::DIR_TAB_FORWARD, Gtk::DIR_TAB_FORWARD}) {
      uitest::moveFocus(win, direction);
      ASSERT_NE(shownBar(), nullptr) << "the bar keeps its time";
      EXPECT_TRUE(uitest::waitUntil("the bar off the focus", [&] { return standing(shownBar()).empty(); }))
          << standing(shownBar());
    }
    backend->clearFaults();
  }
}

// Opening the data form by keyboard on the account page scrolls the form
// into view, its toggle ("Hide form") still in view below the page's title.
TEST_F(FloatingPartsTest, OpeningTheDataFormLeavesItsToggleInView) {
  for (int width : {1280, 800, 500}) {
    SCOPED_TRACE(width);
    window_->window.resize(width, 480);
    nav().replaceAll(std::make_unique<LoadingPage>(4));
    Gtk::Widget* edit = nullptr;
    runUntil([&] {
      edit = uitest::find(root(), AppTranslations::t("UserPage.editData"), Atk::ROLE_PUSH_BUTTON);
      return edit && edit->get_mapped() && window_->window.get_allocated_width() == width;
    });
    ASSERT_NE(edit, nullptr);
    Gtk::Window& win = window_->window;
    uitest::activate(win);
    edit->grab_focus();
    uitest::pressKey(win, GDK_KEY_Return);
    const std::string hide = AppTranslations::t("UserPage.hideForm");
    runUntil([&] { return uitest::focusName(win) == hide; });
    ASSERT_EQ(uitest::focusName(win), hide);
    // The form's scroll waits for its layout, then animates.
    advance(UserPageContentState::kFormScrollDelayMs + UserPageContentState::kFormScrollMs + 100);
    auto* area = dynamic_cast<Gtk::ScrolledWindow*>(win.get_focus()->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(
        uitest::waitUntil("the form scrolled, its toggle in view",
                          [&] { return area->get_vadjustment()->get_value() > 0 && standing(nullptr).empty(); }))
        << standing(nullptr) << " scrolled to " << area->get_vadjustment()->get_value();
  }
}

}  // namespace
}  // namespace sv
