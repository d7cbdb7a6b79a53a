// The provider label, chooser, availability notice and terms box: what they
// show for each input, what a click reaches, and relabelling in place.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "translations/translation.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/payment_provider_controls.hpp"

namespace sv {
namespace {

using uitest::showsText;

// One window serves a whole test, and show() swaps the control inside it, so a test can compare
// several inputs in turn.
class PaymentProviderControlsTest : public ::testing::Test {
 protected:
  // Some tests switch to Polish, and a failed ASSERT leaves them before they switch back, so
  // English is loaded anew for each test.
  void SetUp() override {
    AppTranslations::resetForTesting();
    runSync(AppTranslations::load("en"));
  }
  // Shows the control alone in the window.
  template <class W>
  W& show(W* control) {
    // A GTK window holds a single child, so the last control must go before the next is added.
    // Pointers and references into the old control are dead from here on.
    if (Gtk::Widget* previous = window_.window.get_child()) {
      window_.window.remove();
      delete previous;  // a removed managed widget is not freed by GTK
    }
    // The window takes ownership through Gtk::manage, which is why callers pass a bare new and
    // keep only the returned reference.
    window_.window.add(*Gtk::manage(control));
    window_.window.show_all();
    uitest::pump();
    return *control;
  }
  Gtk::Widget& root() { return window_.window; }
  static std::string t(const TranslationKey& key) { return AppTranslations::t(key); }
  // Gives the first shown widget with this name, or null. Tests call it again after a change,
  // since the widget found earlier may have been replaced.
  Gtk::Widget* named(const std::string& name) {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == name) return w;
    return nullptr;
  }

  uitest::TestWindow window_{600, 300};
};

PaymentProviders offered(bool sandbox) {
  return PaymentProviders{{PaymentProvider{PaymentProviderId::stripe, sandbox}}, PaymentProviderId::stripe};
}

TEST_F(PaymentProviderControlsTest, TheLabelNamesTheProviderAndMarksTestMode) {
  const std::string stripe = t(PaymentsText::providerLabel(t("payments.stripe")));
  struct Case {
    PaymentProvider provider;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{PaymentProviderId::stripe, true}, stripe + " • " + t("payments.testMode")},
      {{PaymentProviderId::stripe, false}, stripe},
      {{PaymentProviderId::p24, false}, t(PaymentsText::providerLabel(t("payments.p24")))},
  };
  // The expected texts come from translation lookups, so this literal makes sure that the name
  // really landed in the one compared below.
  ASSERT_NE(stripe.find("Stripe"), std::string::npos) << "the name is put into the text";
  for (const auto& c : cases) {
    show(new PaymentProviderLabel(c.provider));
    EXPECT_TRUE(showsText(root(), c.text)) << c.text;
  }
}

TEST_F(PaymentProviderControlsTest, TheSelectorShowsLoadingRowsOrTheNotice) {
  int retries = 0;
  auto retry = [&] { ++retries; };
  const std::string loading = t("payments.loadingProviders"), unavailable = t("payments.unavailable"),
                    again = t("payments.retry");

  // Loading wins over a set that is already there.
  show(new PaymentProviderSelector(
      offered(true), PaymentProviderId::stripe, [](PaymentProviderId) {}, retry, true));
  EXPECT_TRUE(showsText(root(), loading));
  EXPECT_EQ(uitest::findButton(root(), t("payments.stripe")), nullptr);

  // An empty set that is not loading gives the notice, and its button must reach the retry
  // callback exactly once.
  show(new PaymentProviderSelector(
      PaymentProviders::none(), std::nullopt, [](PaymentProviderId) {}, retry, false));
  EXPECT_TRUE(showsText(root(), unavailable));
  ASSERT_TRUE(uitest::clickButton(root(), again));
  EXPECT_EQ(retries, 1);

  show(new PaymentProviderSelector(
      PaymentProviders::none(), std::nullopt, [](PaymentProviderId) {}, nullptr, false));
  EXPECT_TRUE(showsText(root(), unavailable));
  EXPECT_EQ(uitest::findButton(root(), again), nullptr) << "no retry without a retry action";
}

TEST_F(PaymentProviderControlsTest, ChoosingARowReportsItsProviderOnlyWithAnAction) {
  std::vector<PaymentProviderId> chosen;
  show(new PaymentProviderSelector(
      offered(true), std::nullopt, [&](PaymentProviderId id) { chosen.push_back(id); }, nullptr, false));
  // The cast gives null both when no button is found and when it is not a radio button, so the
  // assertion below covers the two cases.
  auto* row = dynamic_cast<Gtk::RadioButton*>(uitest::findButton(root(), t("payments.stripe")));
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->get_active()) << "nothing chosen yet";
  EXPECT_TRUE(showsText(root(), t("payments.sandboxNotice")));
  uitest::click(*row);
  EXPECT_EQ(chosen, std::vector<PaymentProviderId>{PaymentProviderId::stripe});

  show(new PaymentProviderSelector(offered(false), PaymentProviderId::stripe, nullptr, nullptr, false));
  // The earlier row was deleted with its selector by show(), so it has to be looked up again.
  row = dynamic_cast<Gtk::RadioButton*>(uitest::findButton(root(), t("payments.stripe")));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->get_active());
  EXPECT_FALSE(row->get_sensitive()) << "rows without an action are disabled";
  EXPECT_FALSE(showsText(root(), t("payments.sandboxNotice"))) << "a live provider has no sandbox line";
}

TEST_F(PaymentProviderControlsTest, ARetiredProviderGetsItsOwnTextAndNoRetry) {
  int retries = 0;
  // A retry action is passed on purpose: the retired state must leave the button out even when
  // there is something to call.
  show(new PaymentAvailabilityNotice(true, [&] { ++retries; }));
  EXPECT_TRUE(showsText(root(), t("payments.providerRetired")));
  EXPECT_EQ(uitest::findButton(root(), t("payments.retry")), nullptr);
}

TEST_F(PaymentProviderControlsTest, TheLinkOpensTheTermsAndTheRestOfTheTextToggles) {
  std::vector<bool> changes;
  int opened = 0;
  // Both starting states are tried, since the reported value must be the opposite of the one given
  // and not a fixed true.
  for (bool accepted : {false, true}) {
    changes.clear();
    opened = 0;
    show(new PaymentProviderTerms(
        PaymentProviderId::stripe, accepted, [&](bool v) { changes.push_back(v); }, [&] { ++opened; }));
    ASSERT_TRUE(uitest::openLink(root(), t("CreateAccount.termsAndConditions")));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(changes.empty()) << "the link does not toggle";

    ASSERT_NE(named("terms-text"), nullptr);
    uitest::pressOn(*named("terms-text"));
    // Exactly one report, holding the wanted new value: a box built with false yields {true}.
    EXPECT_EQ(changes, (std::vector<bool>{!accepted}));

    // The box is found by the whole sentence, link words included, so this also checks that its
    // name carries the full consent text.
    auto* check = dynamic_cast<Gtk::CheckButton*>(uitest::find(
        root(),
        t("PricingPage.checkoutTermsPrefix") + t("CreateAccount.termsAndConditions") + t("payments.stripeConsent")));
    ASSERT_NE(check, nullptr);
    // The press on the text asked for the opposite, yet the tick still has the value it was built
    // with: the control reports the wish and does not flip itself.
    EXPECT_EQ(check->get_active(), accepted);
    uitest::click(*check);
    // The list already holds the entry from the text press, so only the last one belongs to this
    // click. It is again the opposite of the value given at construction.
    EXPECT_EQ(changes.back(), !accepted);
  }
  show(new PaymentProviderTerms(
      PaymentProviderId::p24, false, [](bool) {}, [] {}));
  ASSERT_NE(named("terms-sentence"), nullptr);
  const std::string sentence = uitest::visibleText(*named("terms-sentence"));
  EXPECT_NE(sentence.find(t("PricingPage.checkoutTermsP24Consent")), std::string::npos) << sentence;
  EXPECT_EQ(sentence.find(t("payments.stripeConsent")), std::string::npos) << sentence;
}

TEST_F(PaymentProviderControlsTest, TheTermsStayOneWrappingSentenceOnANarrowWindowAndTheTickShows) {
  runSync(AppTranslations::load("pl"));
  window_.window.resize(500, 400);
  show(new PaymentProviderTerms(
      PaymentProviderId::p24, true, [](bool) {}, [] {}));
  Gtk::Widget* text = nullptr;
  // A resize takes effect only once the main loop has run, and an unallocated widget reports a
  // width of 1. Measuring before both widths are real would judge the wrong layout.
  ASSERT_TRUE(uitest::runUntil([&] {
    text = named("terms-text");
    return text && window_.window.get_allocated_width() == 500 && text->get_allocated_width() > 1;
  }));
  // One text, several lines, nothing past the window's edge.
  auto* sentence = dynamic_cast<Gtk::Label*>(named("terms-sentence"));
  ASSERT_NE(sentence, nullptr);
  EXPECT_GT(sentence->get_layout()->get_line_count(), 1);
  EXPECT_TRUE(uitest::cutLabels(root(), window_.window).empty());
  EXPECT_EQ(uitest::visibleText(*sentence), t("PricingPage.checkoutTermsPrefix") +
                                                t("CreateAccount.termsAndConditions") +
                                                t("PricingPage.checkoutTermsP24Consent"));
  // The ticked box draws a white tick on the brand blue.
  Gtk::CheckButton* check = nullptr;
  for (Gtk::Widget* w : uitest::shownWidgets(root()))
    if (auto* c = dynamic_cast<Gtk::CheckButton*>(w)) check = c;
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(uitest::hasState(*check, Atk::STATE_CHECKED));
  const int w = check->get_allocated_width(), h = check->get_allocated_height();
  // The box is drawn into an offscreen image of its own size, so its pixels can be counted without
  // a screenshot.
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  {
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(check->gobj()), cr->cobj());
  }
  // Cairo requires a flush before the pixel memory is read directly; the inner block has already
  // released the drawing context.
  surface->flush();
  int blue = 0, white = 0;
  const unsigned char* data = surface->get_data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are stepped by the stride, which may be larger than w * 4. The byte order holds for
      // little-endian machines, as ARGB32 is stored as a native 32-bit value.
      const unsigned char* p = data + y * surface->get_stride() + x * 4;  // B G R A
      // Colours are premultiplied by alpha, so see-through edge pixels would look darker than they
      // are; only nearly opaque ones are counted.
      if (p[3] < 250) continue;
      // Each channel may be off by up to 23, so red 0 to 42, green 143 to 189 and blue 197 to 243
      // count as the brand colour. White needs red above 235, so no pixel counts twice.
      if (std::abs(p[2] - 0x13) < 24 && std::abs(p[1] - 0xA6) < 24 && std::abs(p[0] - 0xDC) < 24) ++blue;
      if (p[0] > 235 && p[1] > 235 && p[2] > 235) ++white;
    }
  EXPECT_GT(blue, 20) << "the box is blue";
  EXPECT_GT(white, 6) << "its tick is white on it";
  runSync(AppTranslations::load("en"));
}

TEST_F(PaymentProviderControlsTest, ALanguageSwitchRelabelsAShownControlInPlace) {
  auto& terms = show(new PaymentProviderTerms(
      PaymentProviderId::stripe, false, [](bool) {}, [] {}));
  // Looks the sentence up on every call, because a relabel may put a new widget in its place.
  auto says = [&](const std::string& words) {
    Gtk::Widget* sentence = named("terms-sentence");
    return sentence && uitest::visibleText(*sentence).find(words) != std::string::npos;
  };
  // Without this check the later absence of the English words would prove nothing.
  ASSERT_TRUE(says("terms and conditions"));
  runSync(AppTranslations::load("pl"));
  ASSERT_TRUE(uitest::runUntil([&] { return says("regulamin"); }));
  EXPECT_FALSE(says("terms and conditions"));
  EXPECT_EQ(terms.get_parent(), &window_.window) << "the same control, not a new one";
  runSync(AppTranslations::load("en"));
}

// GTK's accessible of a label with links and its links' accessibles hold
// each other; a terms sentence made anew at each rebuild or relabel must
// still free them.
TEST_F(PaymentProviderControlsTest, ATermsSentenceGoneTakesItsAccessibleWithIt) {
  const std::vector<std::pair<std::string, std::function<void()>>> endings{
      {"the control replaced", [&] { show(new Gtk::Label("next")); }},
      {"a language switch", [&] { runSync(AppTranslations::load("pl")); }},
  };
  for (const auto& [ending, end] : endings) {
    SCOPED_TRACE(ending);
    show(new PaymentProviderTerms(
        PaymentProviderId::stripe, false, [](bool) {}, [] {}));
    Gtk::Widget* sentence = named("terms-sentence");
    ASSERT_NE(sentence, nullptr);
    // The pointer is borrowed, so the test does not keep the accessible alive itself. It is taken
    // before the ending runs, while the sentence still exists.
    AtkObject* accessible = gtk_widget_get_accessible(sentence->gobj());
    ASSERT_GT(atk_hypertext_get_n_links(ATK_HYPERTEXT(accessible)), 0) << "the link is read as a link";
    // GObject sets the variable to null when the accessible is finalized, which is what the wait
    // below watches for.
    g_object_add_weak_pointer(G_OBJECT(accessible), reinterpret_cast<gpointer*>(&accessible));
    end();
    EXPECT_TRUE(uitest::waitUntil("the sentence's accessible to be freed", [&] { return accessible == nullptr; }));
    // If the accessible outlived the wait, the registration must go, or GObject would later write
    // null into a local variable that no longer exists.
    if (accessible) g_object_remove_weak_pointer(G_OBJECT(accessible), reinterpret_cast<gpointer*>(&accessible));
    runSync(AppTranslations::load("en"));
  }
}

}  // namespace
}  // namespace sv
