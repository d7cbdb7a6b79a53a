// The device order confirmation on the fake backend: spreading the devices
// over shipments, the billing data, the summary, the payment with its
// overlay, and the way back.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib/gstdio.h>

#include <fstream>

#include "pages/unified_order_confirmation_page.hpp"
#include "platform/assets.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "services/websocket.hpp"
#include "ui/blank_page.hpp"
#include "ui/payment_session.hpp"
#include "ui/recording_launcher.hpp"
#include "utils/currency.hpp"
#include "utils/text.hpp"
#include "widgets/device_order_widgets.hpp"

namespace sv {
namespace {

using fake::Fault;
using Json = nlohmann::ordered_json;

// The text is looked up at the moment of the call, in whatever language is loaded then. A test
// that loads Polish therefore has to do so before it asks for the names it searches by.
std::string t(const char* key) { return AppTranslations::t(key); }

// Every unit costs 10000 hundredths, so devices(2, 1) has lines of 20000 and 10000, a net sum of
// 300.00. The order's gross total is left unset, and the page then works it out itself: two boxes,
// 200.00 net, are offered for payment at 246.00.
DeviceOrderConfiguration devices(int boxes, int minis, int players = 0) {
  DeviceOrderConfiguration order;
  // A kind with a count of 0 gets no line, so the page lists just the kinds a test asks for. A
  // test that wants a line with 0 units adds it by hand.
  auto line = [&](const char* id, const char* name, int n) {
    if (n > 0) order.devices.push_back({id, name, n, 10000, 10000 * n});
  };
  line("sonvera_box", "Sonvera Box", boxes);
  line("sonvera_mini", "Sonvera Mini", minis);
  line("sonvera_player", "Sonvera Player", players);
  return order;
}

// The fixture drives the real page through its widgets, found by name or by text, and asks the
// state object for what the widgets don't tell. Widgets are looked up again after a step or a
// press, because the page rebuilds its content.
class OrderConfirmationTest : public test::PaymentSession {
 protected:
  // When the base set-up has skipped the test there is nothing to work on, so this returns before
  // the first use of the session. The stored e-mail address is what the billing form shows even if
  // the account can't be read.
  void SetUp() override {
    PaymentSession::SetUp();
    if (IsSkipped()) return;
    put("email", test::kDemoEmail);
  }

  // A blank page is put beneath the order page, so that leaving it can be seen as Blank being on
  // top. The wait ends once the payment providers are read; calling this again in a loop starts
  // over with a new page. The provider's second field is true for a sandbox order.
  void open(DeviceOrderConfiguration order, const std::string& id = "MO-7",
            PaymentProvider provider = {PaymentProviderId::stripe, true}) {
    nav().replaceAll(std::make_unique<uitest::Blank>());
    nav().push(std::make_unique<UnifiedOrderConfirmationPage>(std::move(order), id, provider));
    runUntil([&] { return state() && !state()->loadingProviders(); });
  }
  // Asked anew on each use and null as soon as another page is on top, for instance after the
  // order has been concluded. A check that may run after leaving has to allow for that null.
  UnifiedOrderConfirmationPageState* state() const {
    return nav_->top() ? dynamic_cast<UnifiedOrderConfirmationPageState*>(nav_->top()->state()) : nullptr;
  }
  // The backend's record of an order, made to match devices(2, 1): two boxes and a mini, 30000 net
  // plus 23% is 36900. The status belongs to the devices part, not to the order as a whole, and
  // the provider can be set to differ from the one the page was opened with.
  static Json order(const std::string& id, const std::string& devicesStatus = "pending",
                    const std::string& provider = "stripe") {
    return Json{{"master_order_id", id},
                {"payment_provider", provider},
                {"payment_mode", "sandbox"},
                {"devices",
                 {{"order_id", "DEV-" + id},
                  {"status", devicesStatus},
                  {"items", {{"box", 2}, {"mini", 1}}},
                  {"total_amount", 36900}}}};
  }

  // Just shown widgets are searched, so nullptr means absent or hidden alike. Waits for an overlay
  // to close or a shipment to vanish rely on this.
  Gtk::Widget* named(const std::string& name) {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == name) return w;
    return nullptr;
  }
  // A missing shipment fails the test here and the root stands in for it, so that callers get a
  // valid reference and the test can run on to report more.
  Gtk::Widget& shipment(int n) {
    Gtk::Widget* box = named("shipment-" + std::to_string(n));
    EXPECT_NE(box, nullptr) << "shipment " << n;
    return box ? *box : root();
  }
  // Presses a shipment's button and waits for the rebuild it causes.
  bool press(Gtk::Widget& within, const std::string& name) {
    // The count is read before the click, since the rebuild may already happen inside it. True
    // means that the click was made; a rebuild that doesn't come within the limit shows in the
    // checks that follow.
    const int builds = state()->buildCount();
    if (!uitest::clickButton(within, name)) return false;
    runUntil([&] { return state()->buildCount() > builds; });
    return true;
  }
  // The shipment and its button are found anew for each unit, as each press rebuilds the page. The
  // ASSERT leaves just this helper: the calling test goes on, marked as failed.
  void add(int n, const char* device, int times = 1) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(press(shipment(n), more(device, n))) << device;
  }
  // Gives one unit back to the pool. With no unit free, a move between shipments has to begin
  // here, because the increase buttons are insensitive until then.
  void take(int n, const char* device) { ASSERT_TRUE(press(shipment(n), fewer(device, n))) << device; }
  // A count button's name says its shipment, as each shipment has one.
  static std::string inShipment(const char* key, const std::string& device, int n) {
    // The name is built in two layers: the device goes into the text of the control, and that text
    // goes with the shipment's number into the outer one. The same button in two shipments thus
    // has two names.
    return TranslationKey("DeviceOrder.inShipment",
                          {{"control", TranslationKey(key, {{"name", device}}).tr()}, {"number", std::to_string(n)}})
        .tr();
  }
  static std::string more(const std::string& device, int n = 1) {
    return inShipment("PricingPage.increaseQuantity", device, n);
  }
  static std::string fewer(const std::string& device, int n = 1) {
    return inShipment("PricingPage.decreaseQuantity", device, n);
  }
  static std::string deleteShipment(int n) {
    return TranslationKey("DeviceOrder.deleteShipment", {{"number", std::to_string(n)}}).tr();
  }
  // The search stays inside shipment n, because the shipments repeat the same field labels. The
  // text replaces what the entry held, in one change rather than key by key.
  void type(int n, const std::string& field, const std::string& text) {
    Gtk::Entry* entry = uitest::findEntry(shipment(n), field);
    ASSERT_NE(entry, nullptr) << field;
    entry->set_text(text);
  }
  // Fills the four fields a shipment is completed with in these tests. Just the street varies, so
  // it tells one shipment from another after a deletion or on the summary.
  void fillAddress(int n, const std::string& street) {
    type(n, t("DeviceOrder.addressLabel"), street);
    type(n, t("UserData.city"), "Kraków");
    type(n, t("UserData.postalCode"), "30-001");
    type(n, t("DeviceOrder.phoneLabel"), "500600700");
  }
  std::string entryText(Gtk::Widget& within, const std::string& field) {
    Gtk::Entry* entry = uitest::findEntry(within, field);
    return entry ? entry->get_text().raw() : "<none>";
  }
  // Continue, and what the page then shows: a step or a message.
  void next() { ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.continue"))); }
  // Empty while no message is shown. Tests that wait for a new message hide the old one first,
  // otherwise the wait would end on the old text.
  std::string bar() const { return nav_->snackBars().currentText(); }
  // Waits until the step is shown, its billing data read.
  void waitForStep(int step) {
    // Indexed by step, so the step must be 0, 1 or 2. Asking for the step's own widget besides its
    // number makes the wait last until the content is built; at step 1 a loading view stands there
    // until the account has been read.
    const char* content[] = {"shipment-1", "order-billing-form", "order-payment-area"};
    runUntil([&] {
      return state() && state()->currentStep() == step && !state()->loadingUserData() && named(content[step]);
    });
  }
  // One box to the first shipment, its address, and on to the billing step.
  void reachBilling() {
    // Fits an order of exactly one box that has just been opened: the shipping step goes on only
    // when no unit is left to assign, and a second add would find the button insensitive.
    add(1, "Sonvera Box");
    fillAddress(1, "Main 1");
    next();
    waitForStep(1);
  }
  // Box 2 + mini 1 to the first shipment, the billing data from the
  // account, and on to the summary.
  void reachSummary() {
    // Fits a freshly opened order of two boxes and one mini, for the same reason: these three
    // presses assign all of it.
    add(1, "Sonvera Box", 2);
    add(1, "Sonvera Mini");
    fillAddress(1, "Main 1");
    next();
    // The form must be there and filled from the account before the next Continue, as an empty
    // field keeps the page on the billing step.
    waitForStep(1);
    next();
    waitForStep(2);
  }
  // Null on the other two steps. While the payment overlay is up the button is still found beneath
  // it, but insensitive.
  Gtk::Button* payButton() { return dynamic_cast<Gtk::Button*>(named("device-order-pay")); }
  // Delivers Alt+Left straight to the window, the second way back beside Escape. It is a key press
  // without a release, built by hand to carry the Alt modifier.
  void altLeft() {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    GdkWindow* win = window_->window.get_window()->gobj();
    // The event owns a reference to its window and gdk_event_free drops it, so one is taken here.
    // Without it the free would take away a reference that belongs to the window's owner.
    ev->key.window = GDK_WINDOW(g_object_ref(win));
    ev->key.keyval = GDK_KEY_Left;
    ev->key.state = GDK_MOD1_MASK;
    // A key event made by hand has no device of its own; it gets the seat's keyboard, as a real
    // one would have.
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(window_->window.gobj()), ev);
    gdk_event_free(ev);
  }

  // Keeps what the page launches instead of showing it to anyone. An entry here is the tests' sign
  // that a payment start went all the way through, and the size tells a second start from the
  // first.
  uitest::RecordingLauncher launcher_;
};

// The walk is repeated on each step because each has controls of its own. On the shipping step the
// one box is assigned first, so the walk meets the row with its decrease button in use and its
// increase button spent.
TEST_F(OrderConfirmationTest, EveryTabStopOfEachStepShowsItsFocus) {
  open(devices(1, 0));
  add(1, "Sonvera Box");
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window)) << "shipping";
  fillAddress(1, "Main 1");
  next();
  waitForStep(1);
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window)) << "billing";
  next();
  waitForStep(2);
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window)) << "confirmation";
}

// Each step follows the window down to 500 px, its controls whole inside
// the window.
TEST_F(OrderConfirmationTest, EachStepHoldsAt500) {
  // With the single box assigned, Continue will go on after the address is filled, while the
  // narrow check still meets the shipping step with its controls in place.
  open(devices(1, 0));
  add(1, "Sonvera Box");
  EXPECT_TRUE(
      uitest::holdsAt500(window_->window, root(), {t("DeviceOrder.addAnotherAddress"), t("DeviceOrder.continue")}))
      << "shipping";
  fillAddress(1, "Main 1");
  // The check before left the window at 500 px. Widening it again makes the next step open wide,
  // so that each step is seen to shrink rather than to be built narrow.
  window_->window.resize(1280, 720);
  next();
  waitForStep(1);
  EXPECT_TRUE(uitest::holdsAt500(window_->window, root(), {t("DeviceOrder.taxNumber"), t("DeviceOrder.continue")}))
      << "billing";
  window_->window.resize(1280, 720);
  next();
  waitForStep(2);
  EXPECT_TRUE(uitest::holdsAt500(window_->window, root(), {t("DeviceOrder.orderSummary")})) << "confirmation";
}

// Three conditions are met one after another, each with its own message: all units assigned, each
// kind in a single shipment, and each shipment complete. The step number must stay 0 until all
// three hold.
TEST_F(OrderConfirmationTest, TheShippingStepGoesOnOnlyWithEveryUnitInOneCompleteShipmentPerKind) {
  open(devices(3, 1));
  // Counts are shown per kind as assigned / ordered, so the boxes begin at "0 / 3" while the mini
  // has its own count.
  ASSERT_TRUE(uitest::showsText(*named("order-remaining"), "0 / 3"));
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
  next();
  runUntil([&] { return !bar().empty(); });
  EXPECT_EQ(bar(), t("DeviceOrder.assignAllDevices"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::brand);

  // Two of three boxes leave one, which the count shows as "2 / 3" and the shipment as one still
  // available.
  add(1, "Sonvera Box", 2);
  EXPECT_TRUE(uitest::showsText(*named("order-remaining"), "2 / 3"));
  EXPECT_TRUE(uitest::showsText(shipment(1), t("DeviceOrder.available") + ": 1"));
  ASSERT_TRUE(press(root(), t("DeviceOrder.addAnotherAddress")));
  add(2, "Sonvera Box");
  add(2, "Sonvera Mini");
  fillAddress(1, "Main 1");
  fillAddress(2, "Side 2");
  EXPECT_TRUE(uitest::showsText(*named("order-remaining"), "3 / 3"));
  // With three boxes and the mini assigned, another shipment would have nothing to hold, so the
  // way to add one is closed too.
  EXPECT_FALSE(uitest::findButton(root(), t("DeviceOrder.addAnotherAddress"))->get_sensitive());
  EXPECT_FALSE(uitest::findButton(shipment(1), more("Sonvera Box"))->get_sensitive()) << "nothing left to add";
  EXPECT_FALSE(uitest::showsText(root(), t("DeviceOrder.available") + ": 1"));

  // The earlier message is taken down first; the wait below ends on any text in the bar and would
  // otherwise accept the old one.
  nav().snackBars().hide();
  next();
  runUntil([&] { return !bar().empty(); });
  EXPECT_EQ(bar(), t("DeviceOrder.oneAddressPerKind")) << "the box is split 2 + 1";
  EXPECT_EQ(state()->currentStep(), 0);

  // All boxes to the first shipment, the mini too: the second is empty.
  take(2, "Sonvera Box");
  // The unit taken from shipment 2 is what makes this button sensitive again. Adding before taking
  // would fail, as no box was free.
  add(1, "Sonvera Box");
  take(2, "Sonvera Mini");
  add(1, "Sonvera Mini");
  EXPECT_EQ(state()->addresses()[0].deviceCounts, (OrderedMap<int>{{"sonvera_box", 3}, {"sonvera_mini", 1}}));
  EXPECT_TRUE(state()->addresses()[1].deviceCounts.empty()) << "a kind at 0 units is no longer listed";
  nav().snackBars().hide();
  next();
  runUntil([&] { return !bar().empty(); });
  // The second shipment has a full address, yet it counts as incomplete because no device goes
  // there.
  EXPECT_EQ(bar(), t("DeviceOrder.fillAllAddresses"));
  EXPECT_EQ(state()->currentStep(), 0);
}

// Three kinds, one per shipment, make it visible which texts and counts moved: after the middle
// one goes, what was shipment 3 must be found whole under number 2.
TEST_F(OrderConfirmationTest, DeletingAShipmentRenumbersTheOthersAndKeepsTheirTextsAndCounts) {
  open(devices(1, 1, 1));
  add(1, "Sonvera Box");
  fillAddress(1, "First 1");
  ASSERT_TRUE(press(root(), t("DeviceOrder.addAnotherAddress")));
  add(2, "Sonvera Mini");
  fillAddress(2, "Second 2");
  ASSERT_TRUE(press(root(), t("DeviceOrder.addAnotherAddress")));
  add(3, "Sonvera Player");
  fillAddress(3, "Third 3");
  // A lone space is a text the user typed. It must come through the renumbering as it is, neither
  // trimmed nor replaced.
  type(3, t("UserData.city"), " ");

  // clickButton answers false when the button isn't shown or isn't sensitive, so this holds
  // however the page withholds the deletion of shipment 1.
  EXPECT_FALSE(uitest::clickButton(shipment(1), deleteShipment(1))) << "the first shipment stays";
  ASSERT_TRUE(press(shipment(2), deleteShipment(2)));
  // The list in the state shrinks to two and the highest number disappears from the page: the
  // numbers follow the position, not the shipment.
  ASSERT_EQ(state()->addresses().size(), 2u);
  EXPECT_EQ(named("shipment-3"), nullptr);
  EXPECT_TRUE(uitest::showsText(shipment(2), t("DeviceOrder.shipment") + " 2"));
  EXPECT_EQ(entryText(shipment(2), t("DeviceOrder.addressLabel")), "Third 3");
  EXPECT_EQ(entryText(shipment(2), t("UserData.city")), " ");
  EXPECT_EQ(entryText(shipment(1), t("DeviceOrder.addressLabel")), "First 1");
  EXPECT_EQ(state()->addresses()[1].deviceCounts, (OrderedMap<int>{{"sonvera_player", 1}}));
  // The mini was in the deleted shipment, so its count drops from 1 / 1 to 0 / 1. The box and the
  // player stay assigned.
  EXPECT_TRUE(uitest::showsText(*named("order-remaining"), "0 / 1")) << "the mini is back to assign";

  // The rebuilt fields still write into their own shipment.
  type(2, t("UserData.city"), "Łódź");
  EXPECT_EQ(state()->addresses()[1].city, "Łódź");
  EXPECT_EQ(state()->addresses()[0].city, "Kraków");
}

// The scroll waits for a delay of 100 ms and then runs as an animation, both on the test's clock.
// The checks look just before the delay ends and after the animation is over.
TEST_F(OrderConfirmationTest, ANewShipmentIsScrolledToAfterAMoment) {
  open(devices(3, 0));
  auto adjustment =
      dynamic_cast<Gtk::ScrolledWindow*>(named("order-remaining")->get_ancestor(Gtk::ScrolledWindow::get_type()))
          ->get_vadjustment();
  ASSERT_TRUE(press(root(), t("DeviceOrder.addAnotherAddress")));
  // The new shipment has to be laid out first: until the content is clearly taller than the view
  // there is nothing to scroll, and a value of 0 would prove nothing.
  runUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() + 100; });
  advance(90);
  EXPECT_EQ(adjustment->get_value(), 0) << "not before 100 ms";
  // 90 ms have passed, so 10 more end the delay and kScrollMs carries the animation to its end.
  advance(10 + UnifiedOrderConfirmationPageState::kScrollMs);
  EXPECT_TRUE(test::waitUntil("the end of the page is shown", [&] {
    // The first condition excludes content that fits the view: there upper minus page size is 0,
    // and the equality would hold without any scrolling.
    return adjustment->get_value() > 0 &&
           adjustment->get_value() == adjustment->get_upper() - adjustment->get_page_size();
  }));
}

// Typed into a shipment, in the bundled font at the fields' own size, the
// word spaces of its street and telephone number show.
TEST_F(OrderConfirmationTest, WordSpacesShowInAShipmentsFields) {
  // Registered before the page is opened, so that its entries are laid out in this font. Where the
  // bundle has none, the measurement is made on the default font.
  uitest::useBundledFont();
  open(devices(1, 0));
  // Both texts have spaces next to digits, where a narrow space is easily lost: two in the street,
  // four in the telephone number.
  const std::pair<const char*, const char*> typed[] = {{"DeviceOrder.addressLabel", "ul. Przykładowa 12"},
                                                       {"DeviceOrder.phoneLabel", "+48 22 123 45 67"}};
  for (const auto& [key, text] : typed) {
    type(1, t(key), text);
    Gtk::Entry* entry = uitest::findEntry(shipment(1), t(key));
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_TRUE(uitest::spacesShowIn(*entry));
  }
}

TEST_F(OrderConfirmationTest, OnANarrowWindowTheLanguageFlagNeverCoversTheShipments) {
  // The window is narrow before the page opens, so the page is laid out for 500 px from its first
  // build.
  window_->window.resize(500, 720);
  runUntil([&] { return window_->window.get_allocated_width() == 500; });
  open(devices(3, 0));
  ASSERT_TRUE(press(root(), t("DeviceOrder.addAnotherAddress")));
  auto* scroller =
      dynamic_cast<Gtk::ScrolledWindow*>(named("order-remaining")->get_ancestor(Gtk::ScrolledWindow::get_type()));
  ASSERT_NE(scroller, nullptr);
  auto adjustment = scroller->get_vadjustment();
  runUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() + 100; });
  Gtk::Widget* flag = uitest::findButton(root(), t("Settings.Language.en"));
  ASSERT_NE(flag, nullptr);
  // Puts a widget's area into the window's coordinates. The flag and the shipments have different
  // parents, and their own allocations couldn't be compared.
  auto rect = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(window_->window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
  };
  // What the flag lies over at each scroll position, down to the end.
  auto covered = [&] {
    // Looks at both shipments for buttons, entries and labels. Boxes and other containers are left
    // out, since they may span the width and pass beneath the flag without any content lying
    // there.
    std::vector<std::string> out;
    const Gdk::Rectangle over = rect(*flag);
    for (int n : {1, 2})
      for (Gtk::Widget* w : uitest::shownWidgets(shipment(n)))
        if ((dynamic_cast<Gtk::Button*>(w) || dynamic_cast<Gtk::Entry*>(w) || dynamic_cast<Gtk::Label*>(w)) &&
            rect(*w).intersects(over))
          out.push_back(uitest::accessibleName(*w) + uitest::visibleText(*w));
    return out;
  };
  // The greatest value the adjustment can take, at which the end of the page is in view.
  const double end = adjustment->get_upper() - adjustment->get_page_size();
  for (int step = 0; step <= 10; ++step) {
    // Eleven positions, evenly spaced from top to end: with an end of 400 they are 0, 40, 80 and
    // so on up to 400. A control could slip beneath the flag at a middle position alone.
    adjustment->set_value(end * step / 10);
    uitest::pump();
    // The message is evaluated just when the check fails, so front() is then asked of a list that
    // has something in it.
    EXPECT_TRUE(covered().empty()) << "scrolled to " << step << "/10: " << covered().front();
  }
}

// The account fills the form on the first visit. From then on what the user typed counts, so going
// back and forth must neither read the account again nor overwrite a field.
TEST_F(OrderConfirmationTest, BillingDataAreReadOnceAndTypedTextsStay) {
  open(devices(1, 0));
  reachBilling();
  EXPECT_EQ(backend->count("GET", "/user"), 1u);
  EXPECT_EQ(entryText(root(), t("DeviceOrder.email")), test::kDemoEmail);
  EXPECT_EQ(entryText(root(), t("DeviceOrder.name")), "Demo");
  EXPECT_EQ(entryText(root(), t("DeviceOrder.surname")), "User");
  EXPECT_EQ(entryText(root(), t("DeviceOrder.companyName")), "Sonvera Demo");
  EXPECT_EQ(entryText(root(), t("DeviceOrder.taxNumber")), "5260250995");
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());

  uitest::findEntry(root(), t("DeviceOrder.name"))->set_text("Ada");
  // The emptied company name is the probe for later: it must still be empty on return, and it is
  // what makes the following Continue stop.
  uitest::findEntry(root(), t("DeviceOrder.companyName"))->set_text("");
  ASSERT_TRUE(uitest::clickButton(root(), t("PricingPage.backButton")));
  waitForStep(0);
  EXPECT_EQ(entryText(shipment(1), t("DeviceOrder.addressLabel")), "Main 1") << "entered data remain";
  next();
  waitForStep(1);
  // Still one read after the second visit. A second one would also put "Demo" back in place of
  // "Ada".
  EXPECT_EQ(backend->count("GET", "/user"), 1u);
  EXPECT_EQ(entryText(root(), t("DeviceOrder.name")), "Ada");

  next();
  runUntil([&] { return !bar().empty(); });
  EXPECT_EQ(bar(), t("DeviceOrder.fillOutForm"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::brand);
  Gtk::Entry* company = uitest::findEntry(root(), t("DeviceOrder.companyName"));
  // A space is enough to pass: the form stops at an empty text and takes what is typed as it is.
  company->set_text(" ");
  Gtk::Entry* tax = uitest::findEntry(root(), t("DeviceOrder.taxNumber"));
  // Enter in the tax number field goes on just as Continue does, so the summary is reached here
  // without a click on the button.
  tax->activate();
  waitForStep(2);
  EXPECT_TRUE(uitest::showsText(*named("order-billing-summary"), "Ada"));
  EXPECT_TRUE(uitest::showsText(*named("order-billing-summary"), t("DeviceOrder.taxNumber") + ":"));
}

// A refused account read leaves the fields for the user to fill in and shows no message. The
// e-mail address is still there because it comes from the stored value, not from the reply.
TEST_F(OrderConfirmationTest, AFailedAccountReadIsSilent) {
  backend->fault("GET", "/user", Fault::withStatus(500));
  open(devices(1, 0));
  reachBilling();
  EXPECT_EQ(backend->count("GET", "/user"), 1u);
  EXPECT_EQ(entryText(root(), t("DeviceOrder.email")), test::kDemoEmail);
  EXPECT_EQ(entryText(root(), t("DeviceOrder.name")), "");
  EXPECT_FALSE(nav().snackBars().visible());
}

TEST_F(OrderConfirmationTest, TheSummaryShowsTheShipmentsAndTheAmounts) {
  DeviceOrderConfiguration config = devices(2, 1);
  // A line without a name and with 0 units: it is shown as unknown, "x 0" and 0.00, and having no
  // unit it needs no shipment to let the order go on.
  config.devices.push_back({"sonvera_player", "", 0, 5000, 0});
  // The sum of the lines is 20000 + 10000 = 30000 net, so a gross of 36900 leaves 6900 of tax.
  // These are the 300.00, 69.00 and 369.00 looked for below.
  config.totalGross = 36900;
  open(config);
  EXPECT_TRUE(uitest::showsText(shipment(1), t("DeviceOrder.unknown")));
  reachSummary();
  Gtk::Widget& ordered = *named("order-devices-summary");
  for (const std::string& text :
       {std::string("Sonvera Box x 2"), std::string("200.00 zł"), t("DeviceOrder.unknown") + " x 0",
        std::string("0.00 zł"), std::string("300.00 zł"), std::string("69.00 zł"), std::string("369.00 zł")})
    EXPECT_TRUE(uitest::showsText(ordered, text)) << text;
  // The shipment lists its own counts, two boxes and one mini, without prices, together with the
  // address as entered; postal code and city are joined on one line.
  Gtk::Widget& shipped = *named("order-shipment-summary-1");
  for (const std::string& text : {std::string("Main 1"), std::string("30-001 Kraków"), std::string("Tel: 500600700"),
                                  std::string("Sonvera Box"), std::string("x 2"), std::string("x 1")})
    EXPECT_TRUE(uitest::showsText(shipped, text)) << text;
  ASSERT_NE(payButton(), nullptr);
  EXPECT_EQ(uitest::accessibleName(*payButton()), t("DeviceOrder.payNow") + " 369.00 zł");
  EXPECT_TRUE(payButton()->get_sensitive());
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
}

// Both cases open an order whose provider isn't among those offered. The difference is in what the
// user can do: a set that doesn't fit may change, so a retry is offered, while a retired provider
// gets none.
TEST_F(OrderConfirmationTest, ProvidersThatCannotTakeThePaymentDisableIt) {
  struct Case {
    const char* what;
    PaymentProvider provider;
    std::string notice;
    bool retry;
  };
  // The backend offers Stripe in live mode alone. A sandbox order on Stripe has the right provider
  // and still doesn't match, because the mode must agree too.
  backend->state().payments.providers =
      Json::parse(R"({"providers": [{"id": "stripe", "mode": "live"}], "default": "stripe"})");
  const std::vector<Case> cases = {
      {"a sandbox order against a live set", {PaymentProviderId::stripe, true}, t("payments.unavailable"), true},
      {"an old Przelewy24 order", {PaymentProviderId::p24, false}, t("payments.providerRetired"), false},
  };
  for (const auto& c : cases) {
    open(devices(1, 0), "MO-7", c.provider);
    reachBilling();
    next();
    waitForStep(2);
    EXPECT_TRUE(uitest::showsText(*named("order-payment-area"), c.notice)) << c.what;
    EXPECT_EQ(uitest::findButton(root(), t("payments.retry")) != nullptr, c.retry) << c.what;
    EXPECT_FALSE(payButton()->get_sensitive()) << c.what;
  }
}

// On Pay the page reads the providers again, then the order, and posts a start only if both allow
// it. The cases stop it at different points of this chain, and the request counts show how far it
// got.
TEST_F(OrderConfirmationTest, APaymentStartsOnlyForAnUnsettledOrderOnAnOfferedProvider) {
  struct Case {
    const char* what;
    Json order;
    bool launcherOpens;
    bool liveSetAtPayment;
    bool starts;      // a payment start was posted
    bool overlay;     // the overlay stays
    std::string bar;  // the message shown afterwards
  };
  // The page is opened with Stripe in sandbox mode in all cases, so a mismatch comes from the
  // backend's order or from its set of providers. With the browser failing the start has already
  // been posted, yet the overlay must go.
  const std::vector<Case> cases = {
      {"pending", order("MO-1"), true, false, true, true, ""},
      {"registering: no body", order("MO-2", "registering"), true, false, true, true, ""},
      {"the order is on Przelewy24", order("MO-3", "pending", "p24"), true, false, false, false,
       t("payments.unavailable")},
      {"devices already paid", order("MO-4", "completed"), true, false, false, false, t("payments.unavailable")},
      {"the browser does not open", order("MO-5"), false, false, true, false, t("payments.browserFailed")},
      {"the set turned live meanwhile", order("MO-6"), true, true, false, false, ""},
  };
  for (const auto& c : cases) {
    const std::string id = c.order["master_order_id"];
    backend->state().payments.orders.push_back(c.order);
    // The case before may have left a live set behind, so the usual one is put back before the
    // page opens and reads it.
    backend->state().payments.providers = fake::defaultPaymentProviders();
    // Made after the fixture's own launcher, with the answer of this case; it is the one whose
    // launches the wait below looks at.
    uitest::RecordingLauncher launcher([opens = c.launcherOpens](const std::string&) { return opens; });
    open(devices(2, 1), id);
    reachSummary();
    nav().snackBars().hide();
    // Changed after the page has read the set and allowed the payment, so that just the second
    // read, made on Pay, can notice it.
    if (c.liveSetAtPayment)
      backend->state().payments.providers =
          Json::parse(R"({"providers": [{"id": "stripe", "mode": "live"}], "default": "stripe"})");
    // Opening the page has read the providers already, so the numbers before the click are kept
    // and compared with those after it.
    const std::size_t providerReads = backend->count("GET", "/payment-providers");
    const std::size_t starts = backend->count("POST", "/create-transaction/{id}/{kind}");
    uitest::click(*payButton());
    // A payment that isn't expected to run can't be awaited by a launch. The new provider read
    // shows that the click was handled, and the end of the payment state shows that it was
    // refused.
    runUntil([&] {
      return backend->count("GET", "/payment-providers") > providerReads && !state()->loadingProviders() &&
             (c.overlay ? !launcher.launched.empty() : !state()->paymentInProgress()) &&
             (c.bar.empty() || bar() == c.bar);
    });
    EXPECT_EQ(state()->paymentInProgress(), c.overlay) << c.what;
    EXPECT_EQ(named("order-payment-overlay") != nullptr, c.overlay) << c.what;
    EXPECT_EQ(bar(), c.bar) << c.what;
    if (!c.bar.empty()) {
      EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error) << c.what;
    }
    EXPECT_EQ(backend->count("POST", "/create-transaction/{id}/{kind}"), starts + (c.starts ? 1 : 0)) << c.what;
    // The providers are checked first: where the set has turned live the order isn't even read. In
    // the other cases it is.
    EXPECT_EQ(backend->count("GET", "/get-order/{id}") > 0, !c.liveSetAtPayment) << c.what;
    if (c.starts) {
      auto start = backend->last("POST", "/create-transaction/{id}/{kind}");
      EXPECT_EQ(start->path, "/create-transaction/" + id + "/payment") << c.what;
      // A pending order is started with a body; one that is registering is started again with an
      // empty one.
      EXPECT_EQ(start->body.empty(), c.order["devices"]["status"] != "pending") << c.what;
    }
    // The check on order reads asks for more than zero, so the log has to begin empty for each
    // case.
    backend->clearLog();
  }
}

// Escape and Alt+Left share one rule: on the first step they close the page, on later ones they go
// back a step, and during a payment they do nothing.
TEST_F(OrderConfirmationTest, BackClosesTheFirstStepStepsBackLaterAndWaitsDuringAPayment) {
  backend->state().payments.orders.push_back(order("MO-7"));
  open(devices(2, 1));
  reachSummary();
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  waitForStep(1);
  altLeft();
  waitForStep(0);
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.continue")));
  waitForStep(1);
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.continue")));
  waitForStep(2);

  uitest::click(*payButton());
  runUntil([&] { return !launcher_.launched.empty(); });
  // Four presses in all. If they were obeyed they would lead from the summary over billing and
  // shipping out of the page, so the step number checked below would show even one that got
  // through.
  for (int i = 0; i < 2; ++i) {
    uitest::pressKey(window_->window, GDK_KEY_Escape);
    altLeft();
  }
  EXPECT_FALSE(uitest::clickButton(root(), t("PricingPage.backButton"))) << "behind the overlay";
  // Lets anything the keys may have queued run before the step is checked; otherwise a late step
  // back would go unseen.
  uitest::pump();
  EXPECT_EQ(state()->currentStep(), 2) << "nothing while the payment runs";
  ASSERT_NE(named("order-payment-overlay"), nullptr);
  EXPECT_TRUE(uitest::showsText(root(), t("DeviceOrder.paymentInProgress")));
  EXPECT_TRUE(uitest::showsText(root(), t("DeviceOrder.doNotCloseApp")));

  // Cancel leaves the payment page alone; a new start reads everything again.
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.cancel")));
  runUntil([&] { return !state()->paymentInProgress() && named("order-payment-overlay") == nullptr; });
  EXPECT_EQ(state()->currentStep(), 2);
  // Kept so that the second start can be held to exactly one more provider read and one more order
  // read. Nothing learned for the first start is reused.
  const std::size_t providers = backend->count("GET", "/payment-providers");
  const std::size_t reads = backend->count("GET", "/get-order/{id}");
  uitest::click(*payButton());
  runUntil([&] { return launcher_.launched.size() == 2; });
  EXPECT_EQ(backend->count("GET", "/payment-providers"), providers + 1);
  EXPECT_EQ(backend->count("GET", "/get-order/{id}"), reads + 1);

  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.concludeOrder")));
  runUntil([&] { return isTop<uitest::Blank>(); });

  // The same key on the first step of a new page, where there is no step to go back to: it leaves
  // the page.
  open(devices(1, 0));
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  runUntil([&] { return isTop<uitest::Blank>(); });
}

// A screen reader that reads the window after every step, with the payment
// overlay up, and right after the page has gone (while the slide still
// draws it, and once it is destroyed), each time asking again what it read
// before, meets no stale object and makes the toolkit complain about
// nothing.
TEST_F(OrderConfirmationTest, AScreenReaderReadingTheWindowAtEveryStepAndAfterLeavingMeetsNoStaleObject) {
  backend->state().payments.orders.push_back(order("MO-7"));
  // With animations on, the page is still drawn for a while after it has been left. That is the
  // time in which a reader could still meet its objects.
  nav().setAnimationsEnabled(true);
  uitest::ScreenReader reader;
  auto read = [&](const std::string& where) { reader.read(window_->window, where); };
  // Catches what the toolkit says between two reviews, during the clicks and rebuilds. The reviews
  // count what comes up while they read.
  uitest::ToolkitComplaints meanwhile;
  open(devices(2, 1));
  read("shipping");
  add(1, "Sonvera Box", 2);
  read("shipping, boxes added");
  add(1, "Sonvera Mini");
  fillAddress(1, "Main 1");
  next();
  // Read without waiting for the step, so the review falls into the change from one step to the
  // next.
  read("right after continue");
  waitForStep(1);
  read("billing");
  next();
  waitForStep(2);
  read("summary");
  uitest::click(*payButton());
  runUntil([&] { return !launcher_.launched.empty(); });
  read("payment overlay");
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.cancel")));
  runUntil([&] { return named("order-payment-overlay") == nullptr; });
  read("overlay cancelled");
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  waitForStep(1);
  read("back to billing");
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  waitForStep(0);
  read("back to shipping");
  ASSERT_TRUE(uitest::clickButton(root(), t("PricingPage.backButton")));
  read("right after leaving");
  runUntil([&] { return isTop<uitest::Blank>(); });
  read("left");
  // The review is part of the condition, so it is repeated on each turn of the main loop until the
  // slide has ended, not once at some point of it.
  runUntil([&] {
    read("while the page slides out");
    return !nav().stack().get_transition_running();
  });
  read("after the slide");
  // The lower bound of 500 objects guards against an empty success: reviews that found next to
  // nothing would have no stale object either.
  EXPECT_TRUE(reader.foundAllSound(500, meanwhile));
}

TEST_F(OrderConfirmationTest, ThePaymentOverlayIsAModalThatKeepsTheKeyboardUntilItCloses) {
  backend->state().payments.orders.push_back(order("MO-7"));
  open(devices(2, 1));
  reachSummary();
  // In an inactive window GTK doesn't move the focus off a button the way it does for a user, so
  // the window is made active before the focus is followed.
  uitest::activate(window_->window);
  Gtk::Window& win = window_->window;

  // Enter on the pay button, as the keyboard does it.
  payButton()->grab_focus();
  payButton()->activate();
  runUntil([&] { return !launcher_.launched.empty() && named("order-payment-conclude") != nullptr; });
  Gtk::Widget* overlay = named("order-payment-overlay");
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(uitest::accessibleRole(*overlay), Atk::ROLE_DIALOG);
  EXPECT_EQ(uitest::accessibleName(*overlay), t("DeviceOrder.paymentInProgress"));
  Gtk::Widget* cancel = named("order-payment-cancel");
  Gtk::Widget* conclude = named("order-payment-conclude");
  ASSERT_NE(cancel, nullptr);
  // The focus is waited for separately, as the button may be there a moment before it is given the
  // focus. The presses below count from Conclude.
  runUntil([&] { return win.get_focus() == conclude; });
  ASSERT_EQ(win.get_focus(), conclude) << "the overlay takes the focus";

  // Tab and Shift+Tab go round the two buttons; GTK's own traversal (what a
  // move of the focus from outside does) finds nothing else either.
  const std::pair<guint, Gtk::Widget*> presses[] = {{GDK_KEY_Tab, cancel},
                                                    {GDK_KEY_Tab, conclude},
                                                    {GDK_KEY_Tab, cancel},
                                                    {GDK_KEY_ISO_Left_Tab, conclude},
                                                    {GDK_KEY_ISO_Left_Tab, cancel}};
  for (const auto& [key, expected] : presses) {
    uitest::pressKey(win, key);
    EXPECT_EQ(win.get_focus(), expected) << (key == GDK_KEY_Tab ? "Tab" : "Shift+Tab");
  }
  // Six moves are more than the two buttons can absorb, so the traversal passes its end. No focus
  // at all is accepted there; a control outside the overlay isn't.
  for (int i = 0; i < 6; ++i) {
    Gtk::Widget* focus = uitest::moveFocus(win, Gtk::DIR_TAB_FORWARD);
    EXPECT_TRUE(!focus || focus->is_ancestor(*overlay)) << uitest::accessibleName(*focus);
  }
  // Every control beneath (the banner, the language flag, Back, Pay) is
  // out of reach.
  int behind = 0;
  // is_sensitive also takes the parents into account, so a control counts as out of reach when a
  // container around it has been disabled. The overlay's own buttons are passed over.
  for (Gtk::Widget* w : uitest::shownWidgets(root())) {
    if (!dynamic_cast<Gtk::Button*>(w) || w->is_ancestor(*overlay)) continue;
    ++behind;
    EXPECT_FALSE(w->is_sensitive()) << uitest::accessibleName(*w);
  }
  // Makes sure that the loop met the controls behind the overlay; with none found, its checks
  // would all have passed unasked.
  EXPECT_GE(behind, 4);

  // Cancel by the keyboard: everything behind is back.
  cancel->grab_focus();
  // Sensitivity behind the overlay has to come back with its closing, both for the pay button and
  // for Back.
  cancel->activate();
  runUntil([&] { return named("order-payment-overlay") == nullptr; });
  EXPECT_FALSE(state()->paymentInProgress());
  ASSERT_NE(payButton(), nullptr);
  EXPECT_TRUE(payButton()->is_sensitive());
  EXPECT_TRUE(uitest::findButton(root(), t("PricingPage.backButton"))->is_sensitive());
}

// Cancel takes the overlay away but not the request already sent. Until that ends, paymentStarting
// stays true and the page offers neither a new payment nor a way back.
TEST_F(OrderConfirmationTest, CancellingTheOverlayDoesNotFreeASecondStartWhileTheFirstRuns) {
  backend->state().payments.orders.push_back(order("MO-7"));
  open(devices(2, 1));
  reachSummary();
  // The backend holds the first start until its time limit runs out.
  backend->fault("POST", "/create-transaction/{id}/{kind}", Fault::stalled().forTimes(1));
  uitest::click(*payButton());
  runUntil(
      [&] { return backend->count("POST", "/create-transaction/{id}/{kind}") == 1 && named("order-payment-overlay"); });
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.cancel")));
  runUntil([&] { return named("order-payment-overlay") == nullptr; });
  // The rest of the test has a meaning only while the first start is running, so it ends here if
  // that is already over.
  ASSERT_TRUE(state()->paymentStarting()) << "the first start is still held";
  // A second start would begin with a provider read. An unchanged number at the end therefore
  // proves more than the absence of a second post.
  const std::size_t providerReads = backend->count("GET", "/payment-providers");
  ASSERT_NE(payButton(), nullptr);
  EXPECT_FALSE(payButton()->get_sensitive());
  uitest::click(*payButton());  // even a click that gets through starts nothing
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  uitest::pump();
  EXPECT_EQ(state()->currentStep(), 2) << "no way back while the start runs";

  // Runs until the held request reaches its time limit. The message then comes although the
  // overlay has been gone since Cancel.
  runUntil([&] { return !state()->paymentStarting(); });
  EXPECT_EQ(bar(), "Payment initialization failed - network error");
  EXPECT_TRUE(launcher_.launched.empty());
  EXPECT_EQ(backend->count("POST", "/create-transaction/{id}/{kind}"), 1u);
  EXPECT_EQ(backend->count("GET", "/payment-providers"), providerReads) << "no second start began";
  EXPECT_FALSE(state()->paymentInProgress());
  // The button comes back with the rebuild after the start's end, so it is waited for and not
  // checked at once.
  runUntil([&] { return payButton() && payButton()->get_sensitive(); });
}

// In a URL path "." and ".." are steps, not names: "/get-order/.." would resolve to the path above
// it. Such an id must be refused before any order request is sent, and the page must stay usable.
TEST_F(OrderConfirmationTest, AnIdThatNamesNoOrderStartsNothingAndLeavesThePageUsable) {
  for (const char* id : {".", ".."}) {
    SCOPED_TRACE(id);
    backend->clearLog();
    open(devices(1, 0), id);
    reachBilling();
    next();
    waitForStep(2);
    // Both ids end in the same message, and the wait below looks for it, so an earlier one must
    // not be left standing.
    nav().snackBars().hide();
    uitest::click(*payButton());
    // The start flag alone isn't enough, as it is false before the click has been handled too. The
    // message shows that the refusal has come.
    runUntil([&] { return !state()->paymentStarting() && bar() == t("payments.unavailable"); });
    EXPECT_FALSE(state()->paymentInProgress());
    EXPECT_EQ(named("order-payment-overlay"), nullptr);
    // A sum of zero says that both counts are zero.
    EXPECT_EQ(backend->count("GET", "/get-order/{id}") + backend->count("POST", "/create-transaction/{id}/{kind}"), 0u);
    runUntil([&] { return payButton() && payButton()->get_sensitive(); });
    uitest::pressKey(window_->window, GDK_KEY_Escape);
    waitForStep(1);
  }
}

TEST_F(OrderConfirmationTest, TheOverlayFallsBackToEnglishWhereTheLanguageLacksItsTexts) {
  // The bundle's assets, with an English file that lacks the overlay's keys.
  const std::string previous = assetRoot();
  char* made = g_dir_make_tmp("sv-order-assets-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const std::string dir = made;
  g_free(made);
  // Undoes the change of assets on whatever way the test ends, also when an ASSERT returns early.
  // The asset root and the texts are shared by the whole process, so later tests depend on it.
  struct Restore {
    std::string previous, dir;
    ~Restore() {
      setAssetRoot(previous);
      AppTranslations::resetForTesting();
      runSync(AppTranslations::load("en"));
      // The directory holds links into the bundle. rm removes the links themselves and doesn't
      // follow them, so the bundle's files stay.
      g_autofree gchar* cmd = g_strdup_printf("rm -rf '%s'", dir.c_str());
      (void)system(cmd);
    }
  } restore{previous, dir};
  g_mkdir_with_parents((dir + "/assets/translations").c_str(), 0700);
  GDir* assets = g_dir_open((previous + "/assets").c_str(), 0, nullptr);
  ASSERT_NE(assets, nullptr);
  // Everything but the translations is linked to the bundle, so the page finds its other assets as
  // usual, and just the one language file differs.
  while (const char* entry = g_dir_read_name(assets)) {
    if (std::string(entry) == "translations") continue;
    ASSERT_EQ(symlink((previous + "/assets/" + entry).c_str(), (dir + "/assets/" + entry).c_str()), 0) << entry;
  }
  g_dir_close(assets);
  nlohmann::json english = nlohmann::json::parse(std::ifstream(previous + "/assets/translations/en.json"));
  for (const char* key : {"paymentInProgress", "completePaymentMessage", "doNotCloseApp", "cancel", "concludeOrder"})
    english["DeviceOrder"].erase(key);
  std::ofstream(dir + "/assets/translations/en.json") << english.dump();
  setAssetRoot(dir);
  AppTranslations::resetForTesting();
  runSync(AppTranslations::load("en"));

  backend->state().payments.orders.push_back(order("MO-7"));
  open(devices(2, 1));
  reachSummary();
  uitest::click(*payButton());
  runUntil([&] { return named("order-payment-overlay") != nullptr; });
  // With the keys gone these texts can't come from the language file; they are the English wording
  // the overlay carries for this case.
  for (const char* text :
       {"Payment In Progress",
        "Please complete the payment process. When finished, return here and click \"Conclude Order\".",
        "Do not close until payment is complete."})
    EXPECT_TRUE(uitest::showsText(root(), text)) << text;
  EXPECT_NE(uitest::findButton(root(), "Cancel"), nullptr);
  ASSERT_TRUE(uitest::clickButton(root(), "Conclude Order"));
  runUntil([&] { return isTop<uitest::Blank>(); });
}

// Two limits are tested from both sides. Between 599 and 600 px the shipments change from stacked
// to side by side; between 700 and 701 px the box of remaining units goes from 80% to 40% of the
// width.
TEST_F(OrderConfirmationTest, NarrowWindowsStackTheShipmentsAndNarrowPagesWidenTheRemainingBox) {
  struct Case {
    int width;
    bool sideBySide;
    double remainingShare;
  };
  open(devices(2, 0));
  ASSERT_TRUE(press(root(), t("DeviceOrder.addAnotherAddress")));
  for (const Case& c : {Case{599, false, 0.8}, Case{600, true, 0.8}, Case{700, true, 0.8}, Case{701, true, 0.4}}) {
    window_->window.resize(c.width, 720);
    EXPECT_TRUE(test::waitUntil(
        "the page follows the width",
        [&] {
          Gtk::Widget* remaining = named("order-remaining");
          // The width is cut to whole pixels: 599 * 0.8 = 479.2 gives 479, and 701 * 0.4 = 280.4
          // gives 280.
          return remaining && remaining->get_allocated_width() == static_cast<int>(c.width * c.remainingShare);
        },
        3000))
        << c.width << " window " << window_->window.get_allocated_width() << " box "
        << named("order-remaining")->get_allocated_width();
    // Equal top edges mean one row. The comparison comes after the wait, when the new width has
    // been laid out.
    const bool sameRow = shipment(1).get_allocation().get_y() == shipment(2).get_allocation().get_y();
    EXPECT_EQ(sameRow, c.sideBySide) << c.width;
  }
}

TEST_F(OrderConfirmationTest, TheStepCirclesStayJoinedAndInPlaceAndThePayButtonKeepsItsAmountWhole) {
  // Loaded before the page opens, so that the captions and the button are built in Polish from the
  // start.
  runSync(AppTranslations::load("pl"));
  backend->state().payments.orders.push_back(order("MO-7"));
  window_->window.resize(500, 720);
  runUntil([&] { return window_->window.get_allocated_width() == 500; });
  open(devices(2, 1));
  // The pieces of the indicator from left to right: half line, circle, half
  // line for each step.
  auto pieces = [&] {
    std::vector<Gdk::Rectangle> out;
    for (int i = 1; i <= 3; ++i) {
      Gtk::Widget* step = named("order-step-" + std::to_string(i));
      auto* cell = step ? dynamic_cast<Gtk::Box*>(step) : nullptr;
      // An empty list for an indicator that isn't complete: the waits ask for nine pieces, so they
      // go on instead of measuring a half-built row.
      if (!cell) return std::vector<Gdk::Rectangle>{};
      auto* track = dynamic_cast<Gtk::Box*>(cell->get_children().front());
      if (!track) return std::vector<Gdk::Rectangle>{};
      for (Gtk::Widget* piece : track->get_children()) {
        int x = 0, y = 0;
        piece->translate_coordinates(window_->window, 0, 0, x, y);
        out.emplace_back(x, y, piece->get_allocated_width(), piece->get_allocated_height());
      }
    }
    return out;
  };
  // The positions on the first step are the measure for the two later ones: a circle may change
  // its look but not its place.
  std::vector<Gdk::Rectangle> first;
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (step == 0) {
      runUntil([&] { return window_->window.get_allocated_width() == 500 && pieces().size() == 9; });
    } else if (step == 1) {
      add(1, "Sonvera Box", 2);
      add(1, "Sonvera Mini");
      fillAddress(1, "Main 1");
      next();
      waitForStep(1);
    } else {
      next();
      waitForStep(2);
    }
    std::vector<Gdk::Rectangle> now;
    // Index 4 is the circle of the second step. At 32 px wide it has been laid out, which tells
    // finished pieces from ones that merely exist.
    runUntil([&] {
      now = pieces();
      return now.size() == 9 && now[4].get_width() == 32;
    });
    ASSERT_EQ(now.size(), 9u);
    // Each piece must end where the next begins, also across the border between two steps, so that
    // the line runs through without a gap or an overlap.
    for (std::size_t i = 0; i + 1 < now.size(); ++i)
      EXPECT_EQ(now[i].get_x() + now[i].get_width(), now[i + 1].get_x()) << "a gap after piece " << i;
    // Nine pieces in groups of three put the circles at 1, 4 and 7, each with a half line before
    // and after it.
    for (int circle : {1, 4, 7}) {
      EXPECT_EQ(now[circle].get_width(), 32);
      const int middle = now[circle].get_y() + now[circle].get_height() / 2;
      // The halves of odd heights are rounded down, so a line's middle may be one pixel off the
      // circle's without being out of place.
      EXPECT_NEAR(now[circle + 1].get_y() + now[circle + 1].get_height() / 2, middle, 1)
          << "lines at the circles' middle";
      if (!first.empty()) {
        EXPECT_EQ(now[circle].get_x(), first[circle].get_x()) << "circle " << circle << " moved";
      }
    }
    if (first.empty()) first = now;
  }

  // At 500 px in Polish the pay button's amount stays on one line, whole.
  auto* button = payButton();
  ASSERT_NE(button, nullptr);
  Gtk::Label* caption = nullptr;
  for (Gtk::Widget* w : uitest::shownWidgets(*button))
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) caption = l;
  ASSERT_NE(caption, nullptr);
  // A widget that hasn't been laid out yet is 1 px wide, and its lines would say nothing about the
  // real button.
  runUntil([&] { return caption->get_allocated_width() > 1; });
  auto layout = caption->get_layout();
  EXPECT_FALSE(layout->is_ellipsized());
  const std::string text = caption->get_text();
  // Formed the same way as in the caption, so that the search finds it as it stands there, spacing
  // included.
  const std::string amount =
      keepAmountsWhole(Currency::format(DeviceOrderTotals::fromConfiguration(devices(2, 1)).grossHundredths));
  const auto at = text.find(amount);
  ASSERT_NE(at, std::string::npos) << text;
  int startLine = 0, endLine = 0, x = 0;
  // Pango counts in bytes, as std::string does, so the position found can be passed on unchanged
  // although the Polish text has letters of two bytes. The second call takes the amount's last
  // byte; equal line numbers mean that it isn't broken.
  layout->index_to_line_x(static_cast<int>(at), false, startLine, x);
  layout->index_to_line_x(static_cast<int>(at + amount.size()) - 1, false, endLine, x);
  EXPECT_EQ(startLine, endLine) << text;
  EXPECT_TRUE(uitest::cutLabels(root(), window_->window).empty()) << uitest::cutLabels(root(), window_->window).front();
  runSync(AppTranslations::load("en"));
}

// The count, step and pay buttons by keyboard: each press acts, and the
// focus rests where the user is: on the same control, on nothing while the
// control it was on is spent (Tab goes on from it), and on the new step's
// first field or heading after a step change, never on the button that
// takes Continue's place.
// A finished step is read once, by its caption: the check mark in its circle
// says nothing of its own, while the caption still shows the bare step name.
TEST_F(OrderConfirmationTest, EachReachedStepIsReadOnceWithWhetherItIsDoneOrCurrent) {
  runSync(AppTranslations::load("pl"));
  backend->state().payments.orders.push_back(order("MO-7"));
  open(devices(2, 1));
  struct Reading {
    std::vector<std::string> names;  // what a screen reader meets in the cell
    std::vector<std::string> shown;  // the texts on screen
  };
  // Gathers names and visible texts separately, in the order of the widget tree, because the two
  // must differ: the state of a step is spoken but not shown. A missing cell gives an empty
  // reading, which keeps the wait going.
  auto readStep = [&](int i) {
    Reading r;
    Gtk::Widget* cell = named("order-step-" + std::to_string(i));
    if (!cell) return r;
    for (Gtk::Widget* w : uitest::shownWidgets(*cell)) {
      if (std::string name = uitest::accessibleName(*w); !name.empty()) r.names.push_back(name);
      if (auto* label = dynamic_cast<Gtk::Label*>(w)) r.shown.push_back(label->get_text());
    }
    return r;
  };
  using Texts = std::vector<std::string>;
  reachSummary();
  struct Case {
    int step;
    Texts names, shown;
  };
  // On the summary two steps are done and the third is current. A done step has one name and one
  // text, as its check mark adds neither; the current one still has its number in the circle, so
  // it gives two of each.
  for (const Case& c : {Case{1, {"Wysyłka, krok ukończony"}, {"Wysyłka"}},
                        Case{2, {"Dane do faktury, krok ukończony"}, {"Dane do faktury"}},
                        Case{3, {"3", "Potwierdzenie, bieżący krok"}, {"3", "Potwierdzenie"}}}) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    Reading r;
    EXPECT_TRUE(test::waitUntil(
        "the step's reading",
        [&] {
          // The last reading is kept outside the wait, so the comparisons below can show what was
          // really found if it runs out.
          r = readStep(c.step);
          return r.names == c.names;
        },
        3000));
    EXPECT_EQ(r.names, c.names);
    EXPECT_EQ(r.shown, c.shown);
  }
}

TEST_F(OrderConfirmationTest, CountStepAndPayButtonsKeepTheKeyboardPressAfterPress) {
  backend->state().payments.orders.push_back(order("MO-7"));
  open(devices(2, 0));
  // The address is filled in first, so that the keyboard part can go from the counts to Continue
  // without leaving the buttons.
  fillAddress(1, "Main 1");
  Gtk::Window& win = window_->window;
  auto builds = [&] { return state()->buildCount(); };
  auto assigned = [&](const char* count) {
    return [this, count] { return uitest::showsText(*named("order-remaining"), count); };
  };
  // The array is copied into the returned function. It is a local of the outer one and would be
  // gone by the time the condition is asked.
  auto atStep = [&](int step) {
    const char* content[] = {"shipment-1", "order-billing-form", "order-payment-area"};
    return [this, step, content] {
      return state()->currentStep() == step && !state()->loadingUserData() && named(content[step]);
    };
  };
  const std::string more = this->more("Sonvera Box"), onward = t("DeviceOrder.continue");
  const std::string back = t("PricingPage.backButton");
  Gtk::Button* plus = uitest::findButton(shipment(1), more);
  ASSERT_NE(plus, nullptr);
  EXPECT_TRUE(
      uitest::pressInTurn(win, *plus, builds, {{GDK_KEY_Return, "give the shipment a box", assigned("1 / 2"), more}}));
  // The last box spends the button: the focus moves to the row's "−",
  // which says what the next Enter does, and Tab goes on from it.
  const int before = builds();
  uitest::pressKey(win, GDK_KEY_space);
  ASSERT_TRUE(uitest::waitUntil("the second box", [&] { return assigned("2 / 2")() && builds() > before; }));
  const std::string fewer = this->fewer("Sonvera Box");
  EXPECT_TRUE(uitest::waitUntil("the focus on the row's decrease", [&] { return uitest::focusRestsOn(win, fewer); }))
      << uitest::focusName(win);
  // From the decrease button Tab must lead on to another sensitive control, without changing a
  // count or the step.
  uitest::pressKey(win, GDK_KEY_Tab);
  ASSERT_NE(win.get_focus(), nullptr);
  EXPECT_TRUE(win.get_focus()->is_sensitive());
  EXPECT_NE(uitest::accessibleName(*win.get_focus()), fewer) << "Tab stays put";
  EXPECT_TRUE(assigned("2 / 2")());
  EXPECT_EQ(state()->currentStep(), 0);

  Gtk::Button* onwardButton = uitest::findButton(root(), onward);
  ASSERT_NE(onwardButton, nullptr);
  const std::string summaryHeading = t("DeviceOrder.orderSummary");
  EXPECT_TRUE(uitest::pressInTurn(win, *onwardButton, builds,
                                  {{GDK_KEY_Return, "go on to the billing", atStep(1), t("DeviceOrder.email")}}));
  // Found again, because the Continue of the shipping step isn't the one on the billing step.
  onwardButton = uitest::findButton(root(), onward);
  ASSERT_NE(onwardButton, nullptr);
  EXPECT_TRUE(uitest::pressInTurn(win, *onwardButton, builds,
                                  {{GDK_KEY_Return, "go on to the summary", atStep(2), summaryHeading}}));
  // A third Enter, on the heading, starts no payment.
  uitest::pressKey(win, GDK_KEY_Return);
  // There is no event to wait for when nothing is supposed to happen, so the loop is given 300 ms
  // in which a wrongly started payment would show.
  uitest::runFor(300);
  EXPECT_EQ(state()->currentStep(), 2);
  EXPECT_TRUE(launcher_.launched.empty());
  EXPECT_FALSE(state()->paymentStarting());

  Gtk::Button* backButton = uitest::findButton(root(), back);
  ASSERT_NE(backButton, nullptr);
  EXPECT_TRUE(uitest::pressInTurn(win, *backButton, builds,
                                  {{GDK_KEY_Return, "go back to the billing", atStep(1), t("DeviceOrder.email")}}));
  backButton = uitest::findButton(root(), back);
  EXPECT_TRUE(
      uitest::pressInTurn(win, *backButton, builds,
                          {{GDK_KEY_space, "go back to the shipping", atStep(0), t("DeviceOrder.addressLabel")}}));
  next();
  waitForStep(1);
  next();
  waitForStep(2);

  ASSERT_NE(payButton(), nullptr);
  // Two boxes at 100.00 make 200.00 net; with 23% tax that is 246.00.
  const std::string pay = t("DeviceOrder.payNow") + " 246.00 zł";
  EXPECT_EQ(uitest::accessibleName(*payButton()), pay);
  const std::string conclude = t("DeviceOrder.concludeOrder");
  // The number is the total of launches so far, so paying(2) can't be met by the first payment.
  // Waiting for the end of the start leaves just the overlay in place.
  auto paying = [&](std::size_t n) {
    return [this, n] {
      return launcher_.launched.size() == n && !state()->paymentStarting() && named("order-payment-overlay");
    };
  };
  EXPECT_TRUE(
      uitest::pressInTurn(win, *payButton(), builds, {{GDK_KEY_Return, "start the payment", paying(1), conclude}}));
  // Cancel gives the keyboard back to the pay button, which pays again.
  uitest::pump();  // the rebuild that follows the start's end
  auto* cancel = named("order-payment-cancel");
  ASSERT_NE(cancel, nullptr);
  // The second Enter goes wherever the first one left the focus, so it proves that the pay button
  // really has the keyboard and doesn't merely look focused.
  EXPECT_TRUE(uitest::pressInTurn(win, *cancel, builds,
                                  {{GDK_KEY_Return, "close the overlay",
                                    [&] { return !state()->paymentInProgress() && !state()->paymentStarting(); }, pay},
                                   {GDK_KEY_Return, "start the payment again", paying(2), conclude}}));
}

// Adding and deleting shipments by keyboard: the page opens on the first
// shipment's first field; a new shipment takes the focus on its first
// field, which says whose it is; a deleted one leaves it on the delete
// button of the one before, or on the way to a new shipment when that is
// the first (or on Continue once no unit is free), never in shipment 1's
// fields or on the delete button of the shipment renumbered in its place.
TEST_F(OrderConfirmationTest, AddingAndDeletingShipmentsKeepsTheKeyboardInTheList) {
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  const std::string address = t("DeviceOrder.addressLabel"), addAnother = t("DeviceOrder.addAnotherAddress");
  // The address field has the same name in each shipment; this third part of a focus position
  // tells whose field it is.
  auto shipmentOf = [](int n) { return t("DeviceOrder.shipment") + " " + std::to_string(n); };
  auto shipments = [this](std::size_t n) { return [this, n] { return state()->addresses().size() == n; }; };
  auto on = [](const std::string& name) { return std::make_pair(Atk::ROLE_PUSH_BUTTON, name); };
  const test::FocusRest toAdd{Atk::ROLE_PUSH_BUTTON, addAnother, ""};

  open(devices(3, 0));
  ASSERT_TRUE(uitest::waitUntil("the first field focused", [&] {
    return focusRest() == test::FocusRest{Atk::ROLE_TEXT, address, shipmentOf(1)};
  })) << describe(focusRest());
  // The presses build on each other: three additions make four shipments, and the deletions bring
  // them back to one. After number 4 goes, number 3 has a delete button to take the focus; after
  // number 2 goes, the one before is shipment 1, which has none.
  EXPECT_TRUE(pressesRest({
      {"add shipment 2", on(addAnother), GDK_KEY_Return, shipments(2), {Atk::ROLE_TEXT, address, shipmentOf(2)}},
      {"add shipment 3", on(addAnother), GDK_KEY_space, shipments(3), {Atk::ROLE_TEXT, address, shipmentOf(3)}},
      {"add shipment 4", on(addAnother), GDK_KEY_Return, shipments(4), {Atk::ROLE_TEXT, address, shipmentOf(4)}},
      {"delete the last",
       on(deleteShipment(4)),
       GDK_KEY_Return,
       shipments(3),
       {Atk::ROLE_PUSH_BUTTON, deleteShipment(3), ""}},
      {"delete shipment 2 of 3", on(deleteShipment(2)), GDK_KEY_space, shipments(2), toAdd},
      {"delete the second again", on(deleteShipment(2)), GDK_KEY_Return, shipments(1), toAdd},
  }));

  // Every unit in shipment 1: a second shipment without any, once deleted,
  // leaves nothing to add, and the keyboard goes on to Continue.
  open(devices(1, 0));
  EXPECT_TRUE(pressesRest({
      {"add shipment 2", on(addAnother), GDK_KEY_Return, shipments(2), {Atk::ROLE_TEXT, address, shipmentOf(2)}},
  }));
  // The box is assigned after shipment 2 exists. The other way round, no unit would be free and
  // the second shipment couldn't be added.
  add(1, "Sonvera Box");
  EXPECT_TRUE(pressesRest({
      {"delete shipment 2",
       on(deleteShipment(2)),
       GDK_KEY_Return,
       shipments(1),
       {Atk::ROLE_PUSH_BUTTON, t("DeviceOrder.continue"), ""}},
  }));
}

// Continue to the billing while the account is still being read: the
// focus waits on Continue beside the spinner and goes to the e-mail field
// when the form comes, whether the read answers or is refused; the user
// who has gone elsewhere meanwhile stays there. The steps after it put
// the focus on their content too, forward and back.
TEST_F(OrderConfirmationTest, TheBillingStepTakesTheKeyboardOnceItsFormComes) {
  // The refusal is the status the held read is answered with; without one it gets its normal
  // answer.
  struct Case {
    const char* what;
    std::optional<int> refusal;
    bool userMoves;
  };
  const Case cases[] = {
      {"the account read", std::nullopt, false},
      {"a refused read", 500, false},
      {"the user went back up meanwhile", std::nullopt, true},
  };
  Gtk::Window& win = window_->window;
  const std::string onward = t("DeviceOrder.continue"), back = t("PricingPage.backButton");
  const test::FocusRest email{Atk::ROLE_TEXT, t("DeviceOrder.email"), ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Held before the page opens, so that the read made on the way to billing is caught and the
    // loading view stays until the release.
    backend->holdReplies("GET", "/user");
    open(devices(1, 0));
    add(1, "Sonvera Box");
    fillAddress(1, "Main 1");
    uitest::activate(win);
    Gtk::Button* continueButton = uitest::findButton(root(), onward);
    ASSERT_NE(continueButton, nullptr);
    continueButton->grab_focus();
    uitest::pressKey(win, GDK_KEY_Return);
    // Three things at once describe the moment to test: the request is waiting, the loading view
    // is shown, and the focus is still on Continue.
    ASSERT_TRUE(uitest::waitUntil("the read held", [&] {
      return backend->heldCount() == 1 && named("order-billing-loading") && focusRest().name == onward;
    })) << describe(focusRest());
    if (c.userMoves) {
      uitest::findButton(root(), back)->grab_focus();
      ASSERT_EQ(focusRest().name, back);
    }
    // Taken before the release, so the wait below sees the very rebuild that brings the form.
    const int builds = state()->buildCount();
    backend->release(c.refusal);
    ASSERT_TRUE(uitest::waitUntil("the form", [&] {
      return !state()->loadingUserData() && named("order-billing-form") && state()->buildCount() > builds;
    }));
    const test::FocusRest expected = c.userMoves ? test::FocusRest{Atk::ROLE_PUSH_BUTTON, back, ""} : email;
    // The rebuild that shows the form is where the focus is placed.
    EXPECT_TRUE(focusRest() == expected) << describe(focusRest());
    // Ends the hold for this round; the next one sets its own.
    backend->clearFaults();
  }

  auto atStep = [this](int step) { return [this, step] { return state()->currentStep() == step; }; };
  const std::string heading = t("DeviceOrder.orderSummary");
  // Carries on from the last case, whose account read was answered: its form is filled, so
  // Continue goes on to the summary. After a refused read the empty fields would keep it on
  // billing.
  EXPECT_TRUE(pressesRest({
      {"go on to the summary",
       std::make_pair(Atk::ROLE_PUSH_BUTTON, onward),
       GDK_KEY_Return,
       atStep(2),
       {Atk::ROLE_HEADING, heading, ""}},
      {"go back to the billing", std::make_pair(Atk::ROLE_PUSH_BUTTON, back), GDK_KEY_Return, atStep(1), email},
      {"go back to the shipping",
       std::make_pair(Atk::ROLE_PUSH_BUTTON, back),
       GDK_KEY_space,
       atStep(0),
       {Atk::ROLE_TEXT, t("DeviceOrder.addressLabel"), t("DeviceOrder.shipment") + " 1"}},
  }));
}

// A "Pay now" that the order check or the start refuses takes the overlay
// down and gives the keyboard back to the button, where Enter pays again.
TEST_F(OrderConfirmationTest, ARefusedPayNowGivesTheKeyboardBackToIt) {
  // The two refusals come at different points: paid devices are noticed when the order is read,
  // before anything is posted, while the other order passes that check and its start is answered
  // with a 500. An empty bar text stands for any message.
  struct Case {
    const char* what;
    Json order;
    bool startRefused;
    std::string bar;
  };
  const Case cases[] = {
      {"the devices are paid already", order("MO-1", "completed"), false, t("payments.unavailable")},
      {"the start is refused", order("MO-2"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = c.order["master_order_id"];
    backend->state().payments.orders.push_back(c.order);
    if (c.startRefused) backend->fault("POST", "/create-transaction/{id}/{kind}", Fault::withStatus(500));
    open(devices(2, 1), id);
    reachSummary();
    nav().snackBars().hide();
    const std::size_t starts = backend->count("POST", "/create-transaction/{id}/{kind}");
    ASSERT_NE(payButton(), nullptr);
    // Taken from the button before the press, so that the same name, amount included, is asked for
    // when the focus comes back.
    const std::string pay = uitest::accessibleName(*payButton());
    EXPECT_TRUE(pressesRest({
        {"refuse the payment",
         std::make_pair(Atk::ROLE_PUSH_BUTTON, pay),
         GDK_KEY_Return,
         [&] {
           return !state()->paymentInProgress() && !state()->paymentStarting() && !bar().empty() &&
                  (c.bar.empty() || bar() == c.bar) &&
                  backend->count("POST", "/create-transaction/{id}/{kind}") == starts + (c.startRefused ? 1 : 0);
         },
         {Atk::ROLE_PUSH_BUTTON, pay, ""}},
    }));
    EXPECT_TRUE(launcher_.launched.empty());
    // The second case leaves a fault on the start; it is removed so that it can't reach beyond its
    // own round.
    backend->clearFaults();
  }
}

// Two shipments with a box each: Space on the second's decrease spends it,
// and the focus stays with shipment 2 (on its increase) rather than go to
// shipment 1's button of the same kind, whose next Space would empty it.
TEST_F(OrderConfirmationTest, ADecreaseSpentInOneShipmentNeverMovesToAnothersTwin) {
  // One box for each shipment leaves none free, so both have a decrease button to press and
  // neither has an increase until one is given back.
  open(devices(2, 0));
  ASSERT_TRUE(uitest::clickButton(root(), t("DeviceOrder.addAnotherAddress")));
  ASSERT_TRUE(uitest::waitUntil("the second shipment", [&] { return named("shipment-2") != nullptr; }));
  add(1, "Sonvera Box");
  add(2, "Sonvera Box");
  Gtk::Button* minus = uitest::findButton(shipment(2), fewer("Sonvera Box", 2));
  ASSERT_NE(minus, nullptr);
  // The twins must be told apart by name, otherwise the focus checks below couldn't say which
  // shipment they are in.
  EXPECT_NE(uitest::accessibleName(*minus),
            uitest::accessibleName(*uitest::findButton(shipment(1), fewer("Sonvera Box", 1))));
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  minus->grab_focus();
  const int before = state()->buildCount();
  uitest::pressKey(win, GDK_KEY_space);
  // A kind that has fallen to 0 is no longer in the map, and find then gives null; this reads it
  // as 0. The index counts from 0, so counts(1) is shipment 2.
  auto counts = [&](std::size_t i) {
    const int* n = state()->addresses()[i].deviceCounts.find("sonvera_box");
    return n ? *n : 0;
  };
  ASSERT_TRUE(
      uitest::waitUntil("shipment 2 emptied", [&] { return counts(1) == 0 && state()->buildCount() > before; }));
  uitest::pump();
  Gtk::Widget* f = win.get_focus();
  EXPECT_TRUE(f == nullptr || uitest::accessibleName(*f) != fewer("Sonvera Box", 1))
      << "the focus went to shipment 1's twin";
  EXPECT_TRUE(uitest::focusRestsOn(win, more("Sonvera Box", 2))) << uitest::focusName(win);
  // The focus is on the increase of shipment 2, so this Space takes the free box back there and
  // shipment 1 isn't touched.
  uitest::pressKey(win, GDK_KEY_space);
  EXPECT_EQ(counts(0), 1) << "shipment 1 keeps its box";
}

// From a wide window straight to 500 px, on every step: the window gets
// there, and the page takes the narrow layout.
TEST_F(OrderConfirmationTest, AWideWindowNarrowsTo500InOneStepOnEveryStep) {
  backend->state().payments.orders.push_back(order("MO-7"));
  for (const char* language : {"en", "pl"})
    for (int wide : {1280, 800})
      for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(std::string(language) + " " + std::to_string(wide) + " step " + std::to_string(step));
        runSync(AppTranslations::load(language));
        window_->window.resize(wide, 720);
        ASSERT_TRUE(
            uitest::waitUntil("the wide window", [&] { return window_->window.get_allocated_width() == wide; }));
        open(devices(2, 1));
        if (step > 0) {
          add(1, "Sonvera Box", 2);
          add(1, "Sonvera Mini");
          fillAddress(1, "Main 1");
          next();
          waitForStep(1);
        }
        if (step > 1) {
          next();
          waitForStep(2);
        }
        if (step == 0) {
          // A second shipment is needed to tell the layouts apart: side by side when wide, one
          // above the other when narrow.
          ASSERT_TRUE(press(root(), t("DeviceOrder.addAnotherAddress")));
        }
        // The page must have taken the full width before the window shrinks. If it hadn't, it
        // would be laid out narrow at once and the change wouldn't be tested.
        runUntil([&] { return state()->buildCount() > 0 && root().get_allocated_width() == wide; });
        window_->window.resize(500, 720);
        const bool narrowed =
            uitest::waitUntil("the window at 500 px", [&] { return window_->window.get_allocated_width() == 500; });
        EXPECT_TRUE(narrowed) << "it stops at " << window_->window.get_allocated_width();
        // The window alone could reach 500 px while its content asked for more; the page itself
        // must be that wide too.
        EXPECT_EQ(root().get_allocated_width(), 500);
        if (step == 0) {
          EXPECT_TRUE(uitest::waitUntil("the shipments one above the other", [&] {
            Gtk::Widget *first = named("shipment-1"), *second = named("shipment-2");
            return first && second && first->get_allocation().get_y() < second->get_allocation().get_y();
          }));
        }
        EXPECT_TRUE(
            uitest::waitUntil("nothing cut", [&] { return uitest::cutLabels(root(), window_->window).empty(); }));
      }
}

// Read in Polish as a screen reader reads them, each step of the order
// confirmation and its payment overlay speak no icon name, widget id or
// English.
TEST_F(OrderConfirmationTest, InPolishEveryStepSpeaksNoIconNameIdOrEnglish) {
  backend->state().payments.orders.push_back(order("MO-7"));
  // Polish is loaded first, as names are made when the widgets are built, and the reading looks
  // for English ones among them.
  runSync(AppTranslations::load("pl"));
  open(devices(2, 1));
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the shipping step"));
  reachSummary();
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the summary step"));
  // The way to the summary passes billing without reading it, so one step back is made for it
  // here, and Continue then leads to the payment.
  uitest::pressKey(window_->window, GDK_KEY_Escape);
  waitForStep(1);
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the billing step"));
  next();
  waitForStep(2);
  uitest::click(*payButton());
  runUntil([&] { return !launcher_.launched.empty() && named("order-payment-overlay"); });
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the payment overlay"));
}

}  // namespace
}  // namespace sv
