/*
 * Builds the help page: two boxes of contact details and links, foldable questions, the version
 * and a button to the licences page. build lays everything out from the stored size and the three
 * expansion flags, so a click on a question changes its flag inside setState and leaves the
 * widgets to the next build. initState supplies a first size and the scroller's allocations keep
 * it current, which lets boxesSideBySide choose between a row and a column. Links open in spawned
 * tasks that the click handlers don't wait for, and only the telephone link reports a failure to
 * the user.
 */
#include "pages/customer_help_page_content.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "app/navigation.hpp"
#include "build_config.hpp"
#include "constants.hpp"
#include "pages/custom_licenses_page.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/fold_button.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr std::uint32_t kLogoTint = ui::palette::kLogoInk;
constexpr int kGap = 16;
// The boxes' texts wrap and centre their lines.
constexpr ui::LabelLayout kCentred{.wrap = true, .centred = true};

Gtk::Box* infoBox() {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  // Filling the height makes both boxes as tall as the taller one when they stand side by side.
  box->set_valign(Gtk::ALIGN_FILL);
  ui::addClasses(*box, "sv-help-box");
  return box;
}

// A picture or a line of text that opens something when pressed.
Gtk::Button* flatButton(Gtk::Widget& content, const std::string& readerName) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_halign(Gtk::ALIGN_CENTER);
  ui::addClasses(*button, "sv-help-flat");
  button->add(content);
  // The content may be a picture, which has no text for a screen reader, so the caller passes the
  // name separately.
  ui::nameControl(*button, readerName);
  return button;
}

Gtk::Button* filledButton(const std::string& label) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_halign(Gtk::ALIGN_CENTER);
  ui::addClasses(*button, "sv-help-button");
  auto* caption = ui::makeLabel(label, "sv-help-button-caption");
  button->add(*caption);
  ui::nameControl(*button, label);
  return button;
}

// The content is packed as it is, so a button passed in stays clickable while the icon beside it
// is only decoration.
Gtk::Box* iconRow(const std::string& icon, Gtk::Widget& content) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*ui::themeIcon(icon, 20, "sv-help-icon"), Gtk::PACK_SHRINK);
  row->pack_start(content, Gtk::PACK_SHRINK);
  return row;
}

}  // namespace

std::unique_ptr<ui::State> CustomerHelpPageContent::createState() {
  return std::make_unique<CustomerHelpPageContentState>();
}

// The first build needs a size before the scroller has received any allocation.
void CustomerHelpPageContentState::initState() { takeWindowSize(*this, _width, _height); }

// Returns at once; the link opens in a task of its own. Both strings are taken by value because
// that task can outlive the click handler that called this.
void CustomerHelpPageContentState::_open(std::string url, std::string label) {
  // Only the telephone link looks at the answer.
  spawn(
      [](ui::PageContext context, std::string url, std::string label) -> Task<void> {
        // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame,
        // while captures would be lost with the temporary lambda at the first suspension. `label`
        // is copied in, not moved, because the task's name is built from it in the same call.
        co_await openURL(context, std::move(url), std::move(label));
      }(context(), std::move(url), label),
      "help link: " + label);
}

// An answer of false and an exception both leave `opened` false, so they lead to the same message.
Task<void> CustomerHelpPageContentState::_callSupport() {
  bool opened = false;
  try {
    // The link uses the number's dialling form; the page shows a separate display form.
    opened = co_await openURL(context(), std::string("tel:") + build::kSupportPhoneDial, "phone");
  } catch (const CancelledException&) {
    // A cancelled call is no failure to open the link, so it skips the log and the message.
    throw;
  } catch (...) {
    devLog("Error opening the telephone link: " + describeError(std::current_exception()));
  }
  // The page may have gone during the wait. mounted() comes first, so context() is not asked once
  // this state is no longer mounted.
  if (opened || !mounted() || !context().mounted()) co_return;
  if (auto* bars = context().snackBars()) bars->show(ui::SnackBarSpec{AppTranslations::t("FAQ.phoneError")});
}

Gtk::Widget* CustomerHelpPageContentState::_buildInfoBoxLeft() {
  auto* box = infoBox();
  box->set_name("help-box-left");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  // Centred within the spare height, so the content stays in the middle when the other box is the
  // taller one.
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_vexpand(true);
  column->pack_start(*ui::makeLabel(AppTranslations::t("FAQ.textSonvera"), "sv-help-box-text", kCentred),
                     Gtk::PACK_SHRINK);

  auto* logo = ui::assetImage("assets/images/logo_small_text.svg", -1, 30, kLogoTint);
  auto* logoButton = flatButton(*logo, makerSiteLinkName());
  logoButton->set_size_request(250, -1);
  logoButton->signal_clicked().connect([this] { _open(kMakerWebsiteUrl, "maker site"); });
  column->pack_start(*logoButton, Gtk::PACK_SHRINK);
  box->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

Gtk::Widget* CustomerHelpPageContentState::_buildInfoBoxRight() {
  auto* box = infoBox();
  box->set_name("help-box-right");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_vexpand(true);
  column->pack_start(*ui::makeLabel(AppTranslations::t("FAQ.textContact"), "sv-help-box-text", kCentred),
                     Gtk::PACK_SHRINK);

  // One local copy feeds the label, the screen reader's name and the link, and the click handler
  // keeps its own copy, because this variable ends with the method.
  const std::string email = build::kSupportEmail;
  auto* address = ui::makeLabel(email, "sv-help-link", kCentred);
  auto* mail = flatButton(*address, email);
  mail->signal_clicked().connect([this, email] { _open("mailto:" + email, "support e-mail"); });
  auto* mailRow = iconRow("mail-unread-symbolic", *mail);
  mailRow->set_margin_top(6);
  column->pack_start(*mailRow, Gtk::PACK_SHRINK);

  const std::string phone = build::kSupportPhoneDisplay;
  auto* number = ui::makeLabel(phone, "sv-help-link", kCentred);
  Pango::AttrList underline;
  // No start or end is set, so the underline covers the whole number.
  auto attr = Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE);
  underline.insert(attr);
  number->set_attributes(underline);
  auto* call = flatButton(*number, phone);
  // This goes through _callSupport rather than _open, because the user is told when the telephone
  // link fails to open.
  call->signal_clicked().connect([this] { spawn(_callSupport(), "help link: phone"); });
  column->pack_start(*iconRow("call-start-symbolic", *call), Gtk::PACK_SHRINK);

  auto* manual = filledButton(AppTranslations::t("FAQ.instruction"));
  manual->set_margin_top(12);
  manual->signal_clicked().connect([this] { _open(build::kManualUrl, "manual"); });
  column->pack_start(*manual, Gtk::PACK_SHRINK);

  auto* privacy = filledButton(AppTranslations::t("FAQ.privacy_policy"));
  privacy->set_margin_top(12);
  privacy->signal_clicked().connect([this] { _open(build::kPrivacyUrl, "privacy policy"); });
  column->pack_start(*privacy, Gtk::PACK_SHRINK);

  auto* logo = ui::assetImage("assets/images/logo-sonvera.svg", -1, 30, kLogoTint);
  auto* logoButton = flatButton(*logo, AppTranslations::t("FAQ.openSecondSite"));
  logoButton->set_size_request(150, -1);
  logoButton->set_margin_top(12);
  logoButton->signal_clicked().connect([this] { _open(build::kProductSecondSiteUrl, "product site"); });
  column->pack_start(*logoButton, Gtk::PACK_SHRINK);
  box->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

// `expanded` must refer to a member of this state: the click handler keeps the reference after
// this method has returned, so a local variable would be left dangling. `mark` is the sign before
// each line; an empty one numbers the lines instead.
Gtk::Widget* CustomerHelpPageContentState::_buildFaqItem(const std::string& title, bool& expanded,
                                                         const std::string& mark,
                                                         const std::vector<std::string>& lines) {
  auto* item = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* caption = ui::makeLabel(title, "sv-help-question", {.xalign = 0, .wrap = true});
  row->pack_start(*caption, Gtk::PACK_EXPAND_WIDGET);
  // The arrow is chosen once per build and not changed by the click itself.
  row->pack_end(*ui::themeIcon(expanded ? "pan-up-symbolic" : "pan-down-symbolic", 16, "sv-help-icon"),
                Gtk::PACK_SHRINK);

  auto* toggle = Gtk::manage(new FoldButton(expanded));
  ui::addClasses(*toggle, "sv-help-faq-toggle");
  toggle->add(*row);
  ui::nameControl(*toggle, title);
  // The arrow, the toggle's state and the lines all follow from the flag during a build, so
  // flipping it outside setState would leave the old item on screen.
  toggle->signal_clicked().connect([this, &expanded] { setState([&expanded] { expanded = !expanded; }); });
  item->pack_start(*toggle, Gtk::PACK_SHRINK);

  // The answer's widgets exist only while the question is open; a closed item is just its toggle
  // and the separator.
  if (expanded) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // With an empty mark the first line (i = 0) gets "1." and the fourth "4."; with "-" every
      // line gets the same dash.
      const std::string prefix = mark.empty() ? std::to_string(i + 1) + "." : mark;
      auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      line->set_margin_bottom(6);
      line->pack_start(*ui::makeLabel(prefix), Gtk::PACK_SHRINK);
      auto* body = ui::makeLabel(lines[i], "", {.xalign = 0, .wrap = true});
      line->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
      item->pack_start(*line, Gtk::PACK_SHRINK);
    }
  }
  // Added whether the item is open or closed, so it also follows the last question.
  item->pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)), Gtk::PACK_SHRINK);
  return item;
}

Gtk::Widget* CustomerHelpPageContentState::build() {
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_name("help-page");
  // Laid out for the width it has (its boxes side by side on a wide
  // window): that layout must not hold the window at its width.
  scroller->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroller->set_hexpand(true);
  scroller->set_vexpand(true);
  scroller->signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    // An allocation that arrives while the page is not mounted is ignored. Otherwise the new size
    // goes into _width and _height for the layout.
    if (mounted()) followAllocation(*this, allocation, _width, _height);
  });

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  scroller->add(*column);

  // Read once per build, so that the orientation, the equal sizing and the packing below all
  // agree.
  const bool sideBySide = boxesSideBySide();
  auto* boxes = Gtk::manage(new Gtk::Box(sideBySide ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, kGap));
  boxes->set_name(sideBySide ? "help-boxes-row" : "help-boxes-column");
  // Equal sizing is for the row only: at a width of 800, less two margins and one gap of 16, each
  // box gets 376. In a column it would stretch the shorter box to the height of the taller.
  boxes->set_homogeneous(sideBySide);
  boxes->set_margin_top(kGap);
  boxes->set_margin_bottom(kGap);
  boxes->set_margin_start(kGap);
  boxes->set_margin_end(kGap);
  // In a row the boxes share the spare width; in a column each keeps to the height it needs.
  boxes->pack_start(*_buildInfoBoxLeft(), sideBySide ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
  boxes->pack_start(*_buildInfoBoxRight(), sideBySide ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
  column->pack_start(*boxes, Gtk::PACK_SHRINK);

  auto* faq = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  faq->set_margin_start(kGap);
  faq->set_margin_end(kGap);
  auto* heading = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  heading->set_margin_top(12);
  heading->set_margin_bottom(12);
  heading->pack_start(*ui::themeIcon("dialog-question-symbolic", 24, "sv-help-icon"), Gtk::PACK_SHRINK);
  auto* faqTitle = ui::makeLabel(AppTranslations::t("FAQ.faq"), "sv-help-faq-title", {.xalign = 0, .wrap = true});
  // The limit of three lines works only together with wrapping and the ellipsis set below; a
  // longer title is cut off with dots.
  faqTitle->set_lines(3);
  faqTitle->set_ellipsize(Pango::ELLIPSIZE_END);
  heading->pack_start(*faqTitle, Gtk::PACK_EXPAND_WIDGET);
  faq->pack_start(*heading, Gtk::PACK_SHRINK);

  auto t = [](const char* key) { return AppTranslations::t(key); };
  // Each question is tied to its own flag, so several can be open at once. The empty mark numbers
  // these steps "1." to "4.".
  faq->pack_start(*_buildFaqItem(t("FAQ.howToStart.title"), _howToStartExpanded, "",
                                 {t("FAQ.howToStart.step1"), t("FAQ.howToStart.step2"), t("FAQ.howToStart.step3"),
                                  t("FAQ.howToStart.step4")}),
                  Gtk::PACK_SHRINK);
  faq->pack_start(*_buildFaqItem(t("FAQ.deviceNotPlaying.title"), _deviceNotPlayingExpanded, "",
                                 {t("FAQ.deviceNotPlaying.step1"), t("FAQ.deviceNotPlaying.step2"),
                                  t("FAQ.deviceNotPlaying.step3"), t("FAQ.deviceNotPlaying.step4")}),
                  Gtk::PACK_SHRINK);
  // This answer is a single paragraph, not a series of steps, so it passes a dash; an empty mark
  // would put "1." before it.
  faq->pack_start(*_buildFaqItem(t("FAQ.grouping.title"), _groupingExpanded, "-", {t("FAQ.grouping.description")}),
                  Gtk::PACK_SHRINK);
  column->pack_start(*faq, Gtk::PACK_SHRINK);

  auto* version = ui::makeLabel(t("General.version") + ": " + AppConfig::instance().appVersion, "sv-help-version");
  version->set_name("help-version");
  version->set_margin_top(kGap);
  column->pack_start(*version, Gtk::PACK_SHRINK);

  auto* licences = filledButton(t("LicensesPage.title"));
  licences->set_margin_top(12);
  licences->signal_clicked().connect([this] {
    // The navigator takes ownership of the new page, whose back arrow pops it again. Without a
    // navigator the click does nothing.
    if (auto* nav = navigator()) nav->push(std::make_unique<CustomLicensesPage>());
  });
  column->pack_start(*licences, Gtk::PACK_SHRINK);

  // Empty room inside the scrolled content, so the licences button can be scrolled up clear of the
  // bottom edge.
  auto* space = Gtk::manage(new Gtk::Box());
  space->set_size_request(-1, 200);
  column->pack_start(*space, Gtk::PACK_SHRINK);
  return scroller;
}

}  // namespace sv
