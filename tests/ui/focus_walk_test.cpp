// Where the keyboard stands after each way into a screen and each action
// that changes what is shown, read from the window's own focus changes: it
// always rests on a control of what is shown, never on nothing, never on
// the language flag or the footer, Tab always moves on from it, and no
// focus change on the way names a control that is gone by then. Escape and
// Alt+Left leave every page that has a back arrow.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "pages/config_page.hpp"
#include "pages/config_page_state.hpp"
#include "pages/group_config_page.hpp"
#include "pages/group_config_page_state.hpp"
#include "pages/pricing_configuration_page.hpp"
#include "pages/pricing_summary_page.hpp"
#include "pages/unified_order_confirmation_page.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/snack_bar.hpp"
#include "ui/dashboard_session.hpp"
#include "ui/recording_launcher.hpp"
#include "widgets/device_tiles.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/sidebar.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {
namespace {

using test::kAlpha;
using test::kZeta;

std::string t(const char* key) { return AppTranslations::t(key); }

// Every focus change of a window while it lives, each with the control it
// named, held weakly: a control that is gone by the time the log is read
// was named while it was on its way out (or a twin of it was about to
// take its place).
class FocusLog {
 public:
  explicit FocusLog(Gtk::Window& window) {
    set_ = window.signal_set_focus().connect(
        [this](Gtk::Widget* w) {
          auto entry = std::make_unique<Entry>();
          g_weak_ref_init(&entry->ref, w ? w->gobj() : nullptr);
          entry->what = w ? uitest::describe(*w) : "nothing";
          entry->widget = w ? w->gobj() : nullptr;
          entry->goneAlready = w && (gtk_widget_in_destruction(w->gobj()) || !w->get_toplevel() ||
                                     !w->get_toplevel()->get_is_toplevel());
          entries_.push_back(std::move(entry));
        },
        true);
  }
  ~FocusLog() {
    set_.disconnect();
    clear();
  }
  FocusLog(const FocusLog&) = delete;
  FocusLog& operator=(const FocusLog&) = delete;

  void clear() {
    for (auto& e : entries_) g_weak_ref_clear(&e->ref);
    entries_.clear();
  }
  std::string inTurn() const {
    std::string seen = "the focus went to";
    for (const auto& e : entries_) seen += " " + e->what + ";";
    return seen;
  }

  // No control named since the log was cleared was gone or on its way
  // out, and none is the language flag or lies in the footer; with
  // `twinsToo`, none took the place of a gone twin of itself either (a
  // page rebuilt under the focus: a reader hears the control again).
  testing::AssertionResult namedOnlyLivingControls(bool twinsToo = false) {
    uitest::pump();
    std::string faults;
    const Entry* last = nullptr;
    for (auto& e : entries_) {
      if (!e->widget) continue;
      if (e->goneAlready) faults += " gone: " + e->what + ";";
      if (twinsToo && last && last->widget != e->widget && last->what == e->what)
        faults += " a twin of the gone " + e->what + ";";
      last = e.get();
      auto* w = static_cast<GtkWidget*>(g_weak_ref_get(&e->ref));
      if (!w) continue;
      if (std::string why = outOfBounds(*Glib::wrap(w)); !why.empty()) faults += " " + why + ": " + e->what + ";";
      g_object_unref(w);
    }
    if (faults.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the focus named" << faults << " (" << inTurn() << ")";
  }

  // Never the language flag (a way out of every page) nor the footer's
  // links: no action lands there.
  static std::string outOfBounds(Gtk::Widget& w) {
    for (Gtk::Widget* p = &w; p; p = p->get_parent())
      if (dynamic_cast<FooterWidget*>(p)) return "the footer";
    const std::string name = uitest::accessibleName(w);
    if (name == t("Settings.Language.en") || name == t("Settings.Language.pl")) return "the language flag";
    return {};
  }

 private:
  struct Entry {
    GWeakRef ref;
    std::string what;
    const GtkWidget* widget = nullptr;  // only compared
    bool goneAlready = false;
  };
  sigc::connection set_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

class FocusWalkTest : public test::DashboardSession {
 protected:
  void SetUp() override {
    DashboardSession::SetUp();
    if (IsSkipped()) return;
    keepThreeDevicesOnAnOrderingAccount();
    SnackBarShower::resetForTesting();
  }
  void TearDown() override {
    SnackBarShower::resetForTesting();
    DashboardSession::TearDown();
  }

  Gtk::Window& win() { return window_->window; }
  void openDashboard() {
    openDashboardWith("sess-A", "tokA", [&] { return list() && backend->wsOpenCount() >= 1; });
    uitest::activate(win());
  }
  template <class S>
  S* topState() {
    return nav().top() ? dynamic_cast<S*>(nav().top()->state()) : nullptr;
  }
  Gtk::Widget* focus() { return win().get_focus(); }
  // Gives a shown control the focus and presses Return on it, as the
  // keyboard does.
  bool activateByKey(Gtk::Widget* w) {
    if (!w) return false;
    w->grab_focus();
    if (!w->has_focus()) return false;
    uitest::pressKey(win(), GDK_KEY_Return);
    return true;
  }
  bool pressByKey(const std::string& name) {
    Gtk::Widget* button = nullptr;
    uitest::runUntil([&] { return (button = uitest::findButton(root(), name)) && button->is_sensitive(); });
    return activateByKey(button);
  }
  DeviceTile* tileOf(const std::string& mac) {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (auto* t = dynamic_cast<DeviceTile*>(w); t && t->face().mac == mac && t->get_mapped()) return t;
    return nullptr;
  }
  bool devicePageLoaded() {
    auto* page = topState<ConfigPageState>();
    return page && !page->_loading && !page->_fetchRunning;
  }
  // A device's page, opened from its tile by the keyboard.
  void openDeviceFromTile(const std::string& mac) {
    DeviceTile* tile = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] { return (tile = tileOf(mac)) != nullptr; }));
    ASSERT_TRUE(activateByKey(tile));
    ASSERT_TRUE(uitest::runUntil([&] { return topState<ConfigPageState>() != nullptr; }));
    advance(1000);
    ASSERT_TRUE(uitest::runUntil([&] { return devicePageLoaded(); }));
  }
  void openGroupPage() {
    list()->onOpenDevicesFromGroup(list()->context(), "g1", "Living room", {record(kZeta)});
    advance(1000);
    ASSERT_TRUE(uitest::runUntil([&] {
      auto* page = topState<GroupConfigPageState>();
      return page && !page->_loading;
    }));
  }
  // The dashboard alone, on its devices.
  void backToDevices() {
    while (nav().depth() > 1) nav().pop();
    ASSERT_TRUE(uitest::runUntil([&] { return dash() != nullptr; }));
    dash()->_navigateToPage(0);
    ASSERT_TRUE(uitest::runUntil([&] { return list() != nullptr; }));
  }
  bool pricingLoaded() {
    auto* page = topState<PricingConfigurationPageState>();
    return page && !page->isLoadingPricing() && !page->isCheckingDevices();
  }
  // The account page's "add another plan", pressed by the keyboard.
  void openPricingFromAccount() {
    dash()->_navigateToPage(4);
    // The keyboard moves to the new view first; the user goes on from there.
    ASSERT_TRUE(uitest::runUntil([&] { return !nav().top()->awaitsFocusRequest(); }));
    ASSERT_TRUE(pressByKey(t("UserPage.addAnotherPlan"))) << "no way to another plan";
    advance(1000);
    ASSERT_TRUE(uitest::runUntil([&] { return pricingLoaded(); })) << "no pricing page";
  }

  bool pressIdByKey(const std::string& id) {
    Gtk::Widget* button = nullptr;
    uitest::runUntil([&] { return (button = uitest::findById(root(), id)) && button->is_sensitive(); });
    return activateByKey(button);
  }
  // The last shown button of that name: a dialog's, over a page that has
  // its twin.
  bool pressLastByKey(const std::string& name) {
    Gtk::Widget* button = nullptr;
    uitest::runUntil([&] {
      auto all = uitest::findAll(root(), name, Atk::ROLE_PUSH_BUTTON);
      button = all.empty() ? nullptr : all.back();
      return button && button->is_sensitive() && nav().dialogs().openCount() > 0;
    });
    return activateByKey(button);
  }
  // On to the summary with `boxes` boxes, the order confirmed there.
  void confirmAnOrder(int boxes) {
    openPricingFromAccount();
    for (int i = 0; i < boxes; ++i)
      ASSERT_TRUE(pressByKey(TranslationKey("PricingPage.increaseQuantity", {{"name", "Sonvera Box"}}).tr()));
    ASSERT_TRUE(pressByKey(t("PricingPage.continue")));
    ASSERT_TRUE(uitest::runUntil([&] {
      auto* summary = topState<PricingSummaryPageState>();
      return summary && !summary->loadingProviders();
    }));
    Gtk::CheckButton* terms = uitest::termsBox(root());
    ASSERT_NE(terms, nullptr);
    uitest::click(*terms);
    ASSERT_TRUE(uitest::runUntil([&] { return topState<PricingSummaryPageState>()->termsAccepted(); }));
    ASSERT_TRUE(pressIdByKey("confirm-plan"));
    ASSERT_TRUE(uitest::runUntil([&] { return topState<PricingSummaryPageState>()->orderCreated(); }));
  }
  // The order confirmed and paid elsewhere, so the summary offers its way
  // out.
  void payAnOrder() {
    confirmAnOrder(1);
    if (HasFatalFailure()) return;
    const std::string id = backend->state().payments.orders.back()["master_order_id"];
    for (const char* part : {"subscriptions", "devices"}) fake::setOrderPartStatus(*backend, id, part, "completed");
    ASSERT_TRUE(uitest::runUntil([&] { return uitest::findById(root(), "complete-order") != nullptr; }));
  }

  UnifiedOrderConfirmationPageState* confirmation() {
    auto* page = topState<UnifiedOrderConfirmationPageState>();
    return page && !page->loadingProviders() && !page->loadingUserData() ? page : nullptr;
  }
  // A count button of shipment 1, pressed by the keyboard, and the page
  // rebuilt for it.
  void pressCount(const std::string& name) {
    auto* page = confirmation();
    ASSERT_NE(page, nullptr);
    const int builds = page->buildCount();
    ASSERT_TRUE(pressByKey(name)) << name;
    ASSERT_TRUE(uitest::runUntil([&] { return page->buildCount() > builds; })) << name;
  }

  // The focus has come to rest on a control of the page shown (or of a
  // dialog or bar over it) that is none of the forbidden ones.
  testing::AssertionResult restsSoundly(const std::string& where) {
    bool rests = uitest::runUntil([&] {
      Gtk::Widget* f = focus();
      return f && f->get_mapped() && f->is_sensitive();
    });
    Gtk::Widget* f = focus();
    if (!rests || !f) return testing::AssertionFailure() << where << ": the focus rests on nothing";
    if (std::string why = FocusLog::outOfBounds(*f); !why.empty())
      return testing::AssertionFailure() << where << ": the focus rests on " << why;
    const bool onPage = nav().top() && f->is_ancestor(nav().top()->widget());
    const bool overPages = !f->is_ancestor(nav().stack());
    if (!onPage && !overPages)
      return testing::AssertionFailure() << where << ": the focus rests on a covered page, on " << uitest::describe(*f);
    return testing::AssertionSuccess();
  }
  // Tab goes on from where the focus rests: it is no trap.
  testing::AssertionResult tabMovesOn(const std::string& where) {
    Gtk::Widget* f = focus();
    if (!f) return testing::AssertionFailure() << where << ": nothing to Tab from";
    const std::string before = uitest::describe(*f);
    Gtk::Widget* after = uitest::moveFocus(win(), Gtk::DIR_TAB_FORWARD);
    if (!after || after == f) return testing::AssertionFailure() << where << ": Tab stays on " << before;
    uitest::moveFocus(win(), Gtk::DIR_TAB_BACKWARD);
    return testing::AssertionSuccess();
  }
};

TEST_F(FocusWalkTest, EveryWayIntoAScreenAndEveryActionLeavesTheFocusOnALivingControl) {
  backend->state().payments.orders.push_back(nlohmann::ordered_json{
      {"master_order_id", "MO-1"},
      {"payment_provider", "stripe"},
      {"payment_mode", "sandbox"},
      {"devices", {{"order_id", "DEV-1"}, {"status", "pending"}, {"items", {{"box", 1}}}, {"total_amount", 10000}}}});
  openDashboard();
  uitest::RecordingLauncher launcher([](const std::string&) { return false; });
  FocusLog log(win());
  struct Case {
    const char* what;
    std::function<void()> act;
    // Where the focus must rest, beyond the rules every case keeps: empty
    // for only those.
    std::function<testing::AssertionResult()> restsOn;
    // The controls the focus meets are kept across the page's rebuilds.
    bool keptControls = false;
  };
  auto onControl = [&](const std::string& name) {
    return [this, name] {
      if (uitest::focusRestsOn(win(), name)) return testing::AssertionSuccess();
      return testing::AssertionFailure() << "on " << uitest::focusName(win()) << ", not on " << name;
    };
  };
  auto inContentOf = [&](auto pageOf) {
    return [this, pageOf]() -> testing::AssertionResult {
      auto* page = pageOf();
      Gtk::Widget* f = focus();
      if (!page || !f) return testing::AssertionFailure() << "no page or no focus";
      if (f->is_ancestor(page->_appBar.widget()))
        return testing::AssertionFailure() << "on the top bar's " << uitest::describe(*f);
      for (Gtk::Widget* p = f; p; p = p->get_parent())
        if (dynamic_cast<Sidebar*>(p))
          return testing::AssertionFailure() << "on the sidebar's " << uitest::describe(*f);
      const std::string name = uitest::accessibleName(*f);
      if (name == t("ConfigPage.back") || name == t("ConfigPage.refresh"))
        return testing::AssertionFailure() << "on the bar above the content, on " << uitest::describe(*f);
      return testing::AssertionSuccess();
    };
  };
  // Shipment 1's count buttons for the boxes on the order confirmation.
  auto inShipment1 = [](const char* key) {
    return TranslationKey("DeviceOrder.inShipment",
                          {{"control", TranslationKey(key, {{"name", "Sonvera Box"}}).tr()}, {"number", "1"}})
        .tr();
  };
  const std::string more = inShipment1("PricingPage.increaseQuantity");
  const std::string fewer = inShipment1("PricingPage.decreaseQuantity");
  const Case cases[] = {
      {"a device page opened from its tile", [&] { openDeviceFromTile(kAlpha); },
       inContentOf([this] { return topState<ConfigPageState>(); }), true},
      {"the account page from the device page's user menu",
       [&] {
         ASSERT_TRUE(pressByKey(t("AppBar.userMenu")));
         ASSERT_TRUE(pressByKey(t("AppBar.userSettings")));
         ASSERT_TRUE(
             uitest::runUntil([&] { return uitest::findButton(root(), t("UserPage.addAnotherPlan")) != nullptr; }));
       },
       {}},
      {"the pricing page from \"Add another plan\"", [&] { openPricingFromAccount(); }, {}},
      {"back from it by its arrow", [&] { ASSERT_TRUE(pressByKey(t("PricingPage.back"))); },
       onControl(t("UserPage.addAnotherPlan"))},
      {"\"Copy address\" in the trial enquiry's notice",
       [&] {
         openPricingFromAccount();
         ASSERT_TRUE(pressByKey(t("PricingPage.trialContactAction")));
         ASSERT_TRUE(pressByKey(t("PricingPage.trialContactCopy")));
         ASSERT_EQ(ui::lastClipboardText(), build::kSalesEmail);
       },
       onControl(t("PricingPage.trialContactAction"))},
      {"\"Remove from group\" on a device page",
       [&] {
         backToDevices();
         openDeviceFromTile(kZeta);
         ASSERT_TRUE(pressByKey("Show Device Info"));
         ASSERT_TRUE(pressByKey(t("ConfirmationPopup.removeFromGroupButton")));
         ASSERT_TRUE(pressLastByKey(t("ConfirmationPopup.removeFromGroupButton")));
         ASSERT_TRUE(uitest::runUntil([&] {
           return backend->state().groups[0]["devices"].empty() && nav().dialogs().openCount() == 0 &&
                  devicePageLoaded();
         }));
       },
       {}},
      {"an order cancelled on the account page",
       [&] {
         backToDevices();
         dash()->_navigateToPage(4);
         ASSERT_TRUE(pressByKey(t("PendingOrders.title")));
         ASSERT_TRUE(pressByKey(TranslationKey("PendingOrders.cancelOrderOf", {{"orderId", "MO-1"}}).tr()));
         ASSERT_TRUE(pressLastByKey(t("PendingOrders.cancelOrder")));
         ASSERT_TRUE(uitest::runUntil([&] {
           return nav().dialogs().openCount() == 0 &&
                  !uitest::findButton(root(),
                                      TranslationKey("PendingOrders.cancelOrderOf", {{"orderId", "MO-1"}}).tr());
         }));
       },
       {}},
      {"\"Conclude order\" after paying",
       [&] {
         payAnOrder();
         ASSERT_TRUE(pressIdByKey("complete-order"));
         auto arrived = [&] {
           return nav().depth() == 1 && dash() && dash()->initialised() && dash()->currentThing() == 4;
         };
         // The start's own waits run on the test's clock.
         for (int step = 0; step < 20 && !uitest::runUntil(arrived, 300); ++step) advance(1000);
         ASSERT_TRUE(arrived()) << "the dashboard's account view never came";
       },
       {}},
      {"\"Order the devices\" on the summary",
       [&] {
         confirmAnOrder(2);
         if (HasFatalFailure()) return;
         ASSERT_TRUE(pressIdByKey("pay-devices"));
         ASSERT_TRUE(uitest::runUntil([&] { return confirmation() && !nav().top()->awaitsFocusRequest(); }))
             << "no confirmation page";
       },
       {}},
      {"the last \"+\" of a device in a shipment",
       [&] {
         pressCount(more);
         pressCount(more);
         ASSERT_TRUE(uitest::runUntil([&] { return !uitest::findButton(root(), more)->is_sensitive(); }));
       },
       onControl(fewer)},
      {"the last \"−\" of a device in a shipment",
       [&] {
         pressCount(fewer);
         pressCount(fewer);
         ASSERT_TRUE(uitest::runUntil([&] { return !uitest::findButton(root(), fewer)->is_sensitive(); }));
       },
       onControl(more)},
      {"a shipment deleted",
       [&] {
         ASSERT_TRUE(pressByKey(t("DeviceOrder.addAnotherAddress")));
         ASSERT_TRUE(uitest::runUntil([&] { return confirmation() && confirmation()->addresses().size() == 2; }));
         ASSERT_TRUE(pressByKey(TranslationKey("DeviceOrder.deleteShipment", {{"number", "2"}}).tr()));
         ASSERT_TRUE(uitest::runUntil([&] { return confirmation() && confirmation()->addresses().size() == 1; }));
       },
       {}},
      {"shipping → billing",
       [&] {
         const std::pair<const char*, const char*> fields[] = {{"DeviceOrder.addressLabel", "Main 1"},
                                                               {"UserData.city", "Kraków"},
                                                               {"UserData.postalCode", "30-001"},
                                                               {"DeviceOrder.phoneLabel", "500600700"}};
         for (const auto& [field, text] : fields) {
           Gtk::Entry* entry = uitest::findEntry(root(), t(field));
           ASSERT_NE(entry, nullptr) << field;
           entry->set_text(text);
         }
         pressCount(more);
         pressCount(more);
         ASSERT_TRUE(pressByKey(t("DeviceOrder.continue")));
         auto* page = topState<UnifiedOrderConfirmationPageState>();
         ASSERT_TRUE(uitest::runUntil([&] { return page->currentStep() == 1; }))
             << "still on step " << page->currentStep() << ", told \"" << nav().snackBars().currentText() << "\"";
         // The billing data's read runs on the test's clock.
         for (int step = 0; step < 10 && !uitest::runUntil([&] { return confirmation() != nullptr; }, 300); ++step)
           advance(1000);
         ASSERT_NE(confirmation(), nullptr) << "the billing data never came";
       },
       {}},
      {"back by its back button to the summary's \"Order the devices\"",
       [&] {
         ASSERT_TRUE(pressByKey(t("PricingPage.backButton")));
         ASSERT_TRUE(uitest::runUntil([&] { return confirmation() && confirmation()->currentStep() == 0; }));
         ASSERT_TRUE(pressByKey(t("PricingPage.backButton")));
         ASSERT_TRUE(uitest::runUntil([&] { return topState<PricingSummaryPageState>() != nullptr; }));
       },
       [this]() -> testing::AssertionResult {
         // The button bears the devices' sum on a new order.
         const std::string name = uitest::focusName(win()), wanted = t("PricingPage.orderDevicesButton");
         if (name.rfind(wanted, 0) == 0) return testing::AssertionSuccess();
         return testing::AssertionFailure() << "on " << name << ", not on " << wanted;
       }},
      {"the group page opened and left",
       [&] {
         backToDevices();
         openGroupPage();
         ASSERT_TRUE(pressByKey(t("ConfigPage.back")));
         ASSERT_TRUE(uitest::runUntil([&] { return list() != nullptr; }));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    c.act();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(restsSoundly(c.what)) << log.inTurn();
    if (c.restsOn) {
      EXPECT_TRUE(c.restsOn()) << log.inTurn();
    }
    EXPECT_TRUE(log.namedOnlyLivingControls(c.keptControls)) << c.what;
    EXPECT_TRUE(tabMovesOn(c.what));
  }
}

// A device deleted from its options menu while another bears its name
// further on: the focus goes to what stands next to it, known by its MAC,
// never to the namesake (a reader would hear the deleted name again, and
// Return would open the other device).
TEST_F(FocusWalkTest, ADeletedDevicesFocusGoesByPlaceNeverToAnotherOfItsName) {
  const char* const macs[] = {"AA:00:00:00:00:11", "AA:00:00:00:00:12", "AA:00:00:00:00:13", "AA:00:00:00:00:14",
                              "AA:00:00:00:00:15"};
  // Online ones come first: the offline namesake stands apart.
  const char* const names[] = {"Alpha", "Twin", "Zulu", "Bravo", "Twin"};
  backend->state().devices = nlohmann::json::array();
  for (int i = 0; i < 5; ++i)
    backend->state().devices.push_back(
        {{"macAddress", macs[i]}, {"name", names[i]}, {"deviceType", "Sonvera"}, {"connected", i < 3}});
  backend->state().groups = nlohmann::json::array();
  openDashboard();
  const std::string gone = macs[1], namesake = macs[4];
  // The tiles in their order: the namesake is no neighbour of the one
  // that goes, so only a rule by name would reach it.
  std::vector<std::string> order;
  ASSERT_TRUE(uitest::runUntil([&] {
    order.clear();
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (auto* tile = dynamic_cast<DeviceTile*>(w); tile && tile->get_mapped()) order.push_back(tile->face().mac);
    return order.size() == 5;
  }));
  const auto at = std::find(order.begin(), order.end(), gone) - order.begin();
  const auto namesakeAt = std::find(order.begin(), order.end(), namesake) - order.begin();
  ASSERT_GT(std::abs(at - namesakeAt), 1) << "the namesake stands next to the deleted device";
  std::vector<std::string> neighbours;
  if (at > 0) neighbours.push_back(order[std::size_t(at - 1)]);
  if (at + 1 < std::ptrdiff_t(order.size())) neighbours.push_back(order[std::size_t(at + 1)]);

  FocusLog log(win());
  DeviceTile* tile = tileOf(gone);
  ASSERT_NE(tile, nullptr);
  ASSERT_TRUE(uitest::runUntil([&] { return tile->button() && tile->button()->get_mapped(); }));
  ASSERT_TRUE(activateByKey(tile->button()));
  ASSERT_TRUE(pressByKey("Delete"));
  ASSERT_TRUE(pressLastByKey(t("ConfirmationPopup.deleteButton")));
  ASSERT_TRUE(uitest::runUntil([&] { return !record(gone) && nav().dialogs().openCount() == 0 && !tileOf(gone); }));
  ASSERT_TRUE(restsSoundly("after the deletion")) << log.inTurn();
  // The device whose tile holds the focus (the tile or its options button).
  std::string mac;
  for (Gtk::Widget* p = focus(); p && mac.empty(); p = p->get_parent())
    if (auto* holder = dynamic_cast<DeviceTile*>(p)) mac = holder->face().mac;
  if (const std::string key = ui::focusKey(*focus()); mac.empty() && key.rfind("device-", 0) == 0)
    mac = key.substr(7, 17);
  EXPECT_NE(mac, namesake) << "on the other Twin: " << log.inTurn();
  EXPECT_NE(std::find(neighbours.begin(), neighbours.end(), mac), neighbours.end())
      << "on " << uitest::describe(*focus()) << ", key \"" << ui::focusKey(*focus())
      << "\", not next to the deleted one";
  EXPECT_TRUE(log.namedOnlyLivingControls());
  EXPECT_TRUE(tabMovesOn("after the deletion"));
}

TEST_F(FocusWalkTest, EscapeAndAltLeftLeaveEveryPageWithABackArrow) {
  openDashboard();
  struct Case {
    const char* page;
    std::function<void()> open;
    std::function<bool()> shown;
  } cases[] = {
      {"a device page", [&] { openDeviceFromTile(kZeta); }, [&] { return topState<ConfigPageState>() != nullptr; }},
      {"a group page", [&] { openGroupPage(); }, [&] { return topState<GroupConfigPageState>() != nullptr; }},
      {"the pricing page", [&] { openPricingFromAccount(); },
       [&] { return topState<PricingConfigurationPageState>() != nullptr; }},
  };
  const struct {
    const char* name;
    guint key, modifiers;
  } keys[] = {{"Escape", GDK_KEY_Escape, 0}, {"Alt+Left", GDK_KEY_Left, GDK_MOD1_MASK}};
  for (const auto& c : cases) {
    for (const auto& k : keys) {
      SCOPED_TRACE(std::string(c.page) + ", " + k.name);
      c.open();
      if (HasFatalFailure()) return;
      const std::size_t depth = nav().depth();
      ASSERT_TRUE(c.shown());
      uitest::pressKey(win(), k.key, k.modifiers);
      EXPECT_TRUE(uitest::runUntil([&] { return nav().depth() == depth - 1 && !c.shown(); })) << "the page stays";
      EXPECT_TRUE(restsSoundly(std::string(c.page) + " left by " + k.name));
      // From wherever it left to, the next case starts on the dashboard.
      backToDevices();
    }
  }
}

TEST_F(FocusWalkTest, BackKeysCloseAViewInsideTheDevicePageBeforeTheyLeaveIt) {
  openDashboard();
  openDeviceFromTile(kZeta);
  auto* page = topState<ConfigPageState>();
  ASSERT_NE(page, nullptr);
  page->_toggleDeviceInfoCard();
  // The card is made again as the page changes: asked anew each time.
  auto schedule = [&] {
    DeviceInfoCardState* card = page->_infoCard();
    return card && card->_showScheduleView;
  };
  ASSERT_TRUE(uitest::runUntil([&] { return page->_infoCard() != nullptr; }));
  page->_infoCard()->openScheduleView();
  ASSERT_TRUE(uitest::runUntil(schedule));
  const std::size_t depth = nav().depth();
  uitest::pressKey(win(), GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_TRUE(uitest::runUntil([&] { return !schedule(); })) << "the schedule view closes first";
  EXPECT_EQ(nav().depth(), depth) << "the page stays while a view inside it closes";
  uitest::pressKey(win(), GDK_KEY_Escape);
  EXPECT_TRUE(uitest::runUntil([&] { return nav().depth() == depth - 1; })) << "then the page closes";
}

}  // namespace
}  // namespace sv
