/*
 * Lays out one scrolling screen whose button handlers move on through the navigator or reload the
 * context. The state keeps the window size and the language picker between builds. initState must
 * fill both before build runs, since the widths are computed from the size and the back bar places
 * the picker's widget. The shell's allocation callback hands the same two size fields on to
 * followAllocation. paymentSetupColumnWidth gives the base width from which the three pill buttons
 * take their shares.
 */
#include "pages/payment_setup_page.hpp"

#include "app/navigation.hpp"
#include "pages/free_trial_configuration_page.hpp"
#include "pages/pricing_configuration_page.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/palette.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "utils/currency.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/device_order_widgets.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

// Centred lines wrapped at the width they are given.
constexpr ui::LabelLayout kCentredText{.wrap = true, .centred = true, .maxWidthChars = 1};

// A pill that asks for `width` but gives way on a narrow window, where its
// caption wraps; `classes` give its face.
Gtk::Button* pillButton(const std::string& name, const std::string& caption, const char* classes) {
  // The caption is a label of its own because it has to wrap and stay centred. The button itself
  // is given no text, so setReaderName passes the caption on for screen readers. Both widgets are
  // managed, so the container each is added to owns it.
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_name(name);
  button->set_size_request(-1, 50);
  ui::addClasses(*button, classes);
  auto* label = Gtk::manage(new Gtk::Label(caption));
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->get_style_context()->add_class("sv-order-setup-pill-text");
  button->add(*label);
  setReaderName(*button, caption);
  return button;
}

class PaymentSetupPageState : public ui::StateOf<PaymentSetupPage> {
 public:
  void initState() override {
    takeWindowSize(*this, _width, _height);
    _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
  }

  Gtk::Widget* build() override {
    const AuthPageShell shell = buildAuthPageShell(
        *this, "payment-setup-page",
        [this](Gtk::Allocation& allocation) { followAllocation(*this, allocation, _width, _height); }, "setup",
        ui::Tone::page);
    Gtk::Overlay* root = shell.root;
    ui::ScrollArea& scroller = *shell.scroller;
    // EXTERNAL shows no horizontal scroll bar and, unlike NEVER, does not force the window to be
    // as wide as its content, so the window can still be narrowed.
    scroller.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);

    auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
    banner->set_size_request(-1, static_cast<int>(_width * 0.2));
    banner->set_vexpand(false);
    // The overlay lets the back bar, added at the end of build, lie over the banner. As it sits
    // inside body, both scroll away with the content.
    Gtk::Overlay* top = bannerCarryingBar(*banner);
    body->pack_start(*top, Gtk::PACK_SHRINK);

    // For a column of 600 the trial and pricing pills ask for 480 and the skip pill for 240.
    const int columnWidth = paymentSetupColumnWidth(_width, _height);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    column->set_name("payment-setup-column");
    // Widths asked for, never demanded: a minimum taken from the window's
    // width would keep the window from narrowing.
    auto* placedColumn = Gtk::manage(new PreferredWidthBin(*column, columnWidth));
    placedColumn->set_margin_top(20 + 40);
    placedColumn->set_margin_start(20);
    placedColumn->set_margin_end(20);
    auto placed = [](Gtk::Button& button, int width) { return Gtk::manage(new PreferredWidthBin(button, width)); };
    column->pack_start(
        *ui::makeLabel(AppTranslations::t("Payment.trialBenefits"), "sv-order-setup-benefits-title", kCentredText),
        Gtk::PACK_SHRINK);

    // Left-aligned lines in a block that is itself centred.
    auto* benefits = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    benefits->set_halign(Gtk::ALIGN_CENTER);
    benefits->set_margin_top(20);
    for (const char* key : {"Payment.benefit1", "Payment.benefit2", "Payment.benefit3"})
      benefits->pack_start(*_buildBenefitItem(AppTranslations::t(key)), Gtk::PACK_SHRINK);
    column->pack_start(*benefits, Gtk::PACK_SHRINK);

    auto* trial =
        pillButton("configure-trial", AppTranslations::t("Payment.configureTrialLocation"), "sv-order-setup-pill");
    trial->signal_clicked().connect([this] { _goToFreeTrialConfiguration(); });
    auto* trialPlace = placed(*trial, static_cast<int>(columnWidth * 0.8));
    trialPlace->set_margin_top(30);
    column->pack_start(*trialPlace, Gtk::PACK_SHRINK);

    auto* question = ui::makeLabel(AppTranslations::t("Payment.alternativeQuestion"), "sv-order-lead", kCentredText);
    question->set_margin_top(40);
    column->pack_start(*question, Gtk::PACK_SHRINK);

    auto* plans = pillButton("pricing-plans", AppTranslations::t("Payment.goToPricingPlans"), "sv-order-setup-pill");
    plans->signal_clicked().connect([this] { _goToPricingPlans(); });
    auto* plansPlace = placed(*plans, static_cast<int>(columnWidth * 0.8));
    plansPlace->set_margin_top(20);
    column->pack_start(*plansPlace, Gtk::PACK_SHRINK);
    body->pack_start(*placedColumn, Gtk::PACK_SHRINK);

    // Packed into body and not into the column, so it needs side margins of its own, although its
    // width is still a share of the column's.
    auto* skip =
        pillButton("skip-setup", AppTranslations::t("Payment.skip"), "sv-order-setup-pill sv-order-setup-skip");
    skip->signal_clicked().connect([this] { reload(context()); });
    auto* skipPlace = placed(*skip, static_cast<int>(columnWidth * 0.4));
    skipPlace->set_margin_top(40);
    skipPlace->set_margin_bottom(200);
    skipPlace->set_margin_start(20);
    skipPlace->set_margin_end(20);
    body->pack_start(*skipPlace, Gtk::PACK_SHRINK);
    scroller.setContent(*body);

    // The picker is mounted once, in initState. Every build places that same widget in the new
    // bar, so a rebuild does not make a second picker.
    top->add_overlay(*buildBackBar(
        AppTranslations::t("UserData.back"),
        [this] {
          if (auto* nav = navigator()) nav->pop();
        },
        reuse(_languages.widget())));
    return root;
  }

 private:
  Gtk::Widget* _buildBenefitItem(const std::string& line) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->set_margin_top(4);
    row->set_margin_bottom(4);
    row->pack_start(*ui::themeIcon("object-select-symbolic", 20, "sv-order-icon-green"), Gtk::PACK_SHRINK);
    auto* label = ui::makeLabel(line, "sv-order-setup-benefit", {.xalign = 0, .wrap = true});
    row->pack_start(*label, Gtk::PACK_SHRINK);
    return row;
  }

  void _goToFreeTrialConfiguration() {
    // Nothing is pushed once the context is unmounted or when no navigator is found; the click is
    // then dropped silently.
    if (!context().mounted()) return;
    if (auto* nav = navigator()) nav->push(std::make_unique<FreeTrialConfigurationPage>());
  }

  void _goToPricingPlans() {
    if (!context().mounted()) return;
    if (auto* nav = navigator())
      nav->push(std::make_unique<PricingConfigurationPage>(static_cast<int>(kVatPercent), widget().email));
  }

  ui::PageHost _languages;
  int _width = 0;
  int _height = 0;
};

}  // namespace

// Portrait means strictly higher than wide, so a square window counts as landscape. 600 by 900 has
// a ratio of 1.5 and gives 540; 1000 by 800 has 0.8 and gives 600. The check for a positive width
// comes first to keep the division from a zero width, for which the result is 0.
int paymentSetupColumnWidth(int windowWidth, int windowHeight) {
  const bool portrait = windowWidth > 0 && static_cast<double>(windowHeight) / windowWidth > 1.0;
  return static_cast<int>(windowWidth * (portrait ? 0.9 : 0.6));
}

std::unique_ptr<ui::State> PaymentSetupPage::createState() { return std::make_unique<PaymentSetupPageState>(); }

}  // namespace sv
