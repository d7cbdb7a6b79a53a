/*
 * Builds the GTK widgets shared by the account pages and keeps the countdown for e-mailed codes.
 * The builders return managed widgets, which belong to the container they are packed into, and
 * they keep no state of their own: a page calls them again on each rebuild with its current
 * values. Size flows from the window or the page's allocation into the page's own width and
 * height, from which the field, banner and logo sizes are worked out. The countdown ticks on a
 * timer and refreshes one named region of the page, where the box is built anew from the remaining
 * time.
 */
#include "widgets/auth_form_parts.hpp"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <utility>

#include "app/navigation.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/tick_animation.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

constexpr int kButtonHeight = 50;
// Until the page has a size of its own: the window's default size.
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;

}  // namespace

// Without a window the values passed in are judged as they stand, so the caller must have
// initialised them. One unusable dimension replaces both, which keeps width and height from the
// same source.
void takeWindowSize(const ui::State& state, int& width, int& height) {
  if (auto* win = state.window()) win->get_size(width, height);
  if (width <= 1 || height <= 1) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
}

void followAllocation(ui::State& state, const Gtk::Allocation& allocation, int& width, int& height) {
  const int w = allocation.get_width(), h = allocation.get_height();
  // The rebuild leads to another allocation; returning on an unchanged size is what ends that
  // circle. Sizes of 1 or less are what GTK reports before a real layout.
  if (w <= 1 || h <= 1 || (w == width && h == height)) return;
  state.setState([&] {
    width = w;
    height = h;
  });
}

// A page 500 wide and 900 high gives 400; one of 1280 by 720 gives 448. A square page counts as
// landscape. The fraction is cut off, not rounded.
int formFieldWidth(int width, int height) { return static_cast<int>(width * (height > width ? 0.8 : 0.35)); }

AuthPageShell buildAuthPageShell(ui::State& state, const std::string& name,
                                 std::function<void(Gtk::Allocation&)> onSizeAllocate, const std::string& view,
                                 ui::Tone background) {
  auto* root = Gtk::manage(new Gtk::Overlay());
  root->set_name(name);
  // The handler holds `state` by reference and moves the callback into itself, so it does not
  // depend on this function's arguments once the page is built. An allocation that arrives while
  // the state is not mounted is dropped.
  root->signal_size_allocate().connect(
      [&state, onSizeAllocate = std::move(onSizeAllocate)](Gtk::Allocation& allocation) {
        if (state.mounted()) onSizeAllocate(allocation);
      });

  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  page->get_style_context()->add_class("sv-frame-auth-page");
  page->get_style_context()->add_class(ui::toneClass(background));
  root->add(*page);

  // The scroller comes from the state and not from a fresh widget, because a new one would start
  // at the top after each rebuild. It takes all the spare height, which keeps the footer at the
  // bottom edge even when the content is short.
  ui::ScrollArea& scroller = state.scrollArea(view);
  scroller.set_vexpand(true);
  page->pack_start(scroller, Gtk::PACK_EXPAND_WIDGET);
  page->pack_end(*Gtk::manage(new FooterWidget(state.context())), Gtk::PACK_SHRINK);
  return {root, &scroller};
}

Gtk::Box* buildBannerColumn(const ui::PageContext& context, int pageWidth) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_bottom(24);

  auto* banner = buildTitleBanner(context, AppTranslations::t("General.title"));
  // Only the height is requested, for example 256 on a page 1280 wide; -1 leaves the width to the
  // column. Vertical expansion is off so that spare height does not stretch the banner.
  banner->set_size_request(-1, static_cast<int>(pageWidth * 0.2));
  banner->set_vexpand(false);
  column->pack_start(*banner, Gtk::PACK_SHRINK);
  return column;
}

Gtk::Box* buildFieldColumn(int fieldWidth) {
  auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  fields->set_halign(Gtk::ALIGN_CENTER);
  fields->set_size_request(fieldWidth, -1);
  fields->set_margin_top(8);
  return fields;
}

void prepareField(Gtk::Entry& entry, Gtk::InputPurpose purpose) {
  entry.set_input_purpose(purpose);
  entry.get_style_context()->add_class(ui::kClassInput);
  // Enter in the field does not press the window's default button; a page that wants Enter to
  // submit connects to the entry's own signal.
  entry.set_activates_default(false);
  entry.set_width_chars(1);  // the column decides the width
}

void hideText(Gtk::Entry& entry) {
  entry.set_visibility(false);
  // Bai Jamjuree's own bullet is a speck of two or three pixels; the black
  // circle, which the font lacks, comes from the fallback font as a dot of
  // about the height of a small letter.
  entry.set_invisible_char(U'\u25CF');
}

void trimEntryText(Gtk::Entry& entry) {
  const std::string trimmed = trimWhitespace(entry.get_text().raw());
  // Writing the text runs the entry's change handlers, so it is written only when trimming really
  // altered something.
  if (trimmed != entry.get_text().raw()) entry.set_text(trimmed);
}

// The label is made anew on each call, while the entry is the caller's own and goes in through
// state.reuse, so what was typed stays with it. The mnemonic link ties the label to the entry; the
// accessible name is set separately for screen readers.
void addLabelledField(ui::State& state, Gtk::Box& fields, Gtk::Entry& entry, const std::string& labelText,
                      int gapAbove) {
  auto* label = Gtk::manage(new Gtk::Label(labelText));
  label->set_xalign(0);
  label->set_margin_start(12);
  label->set_margin_top(gapAbove);
  label->get_style_context()->add_class("sv-input-label");
  label->set_mnemonic_widget(entry);
  fields.pack_start(*label, Gtk::PACK_SHRINK);
  setReaderName(entry, labelText);
  fields.pack_start(state.reuse(entry), Gtk::PACK_SHRINK);
}

Gtk::Label* buildWrappedText(const std::string& text, int width) {
  auto* label = ui::makeLabel(text, "sv-frame-auth-text", {.wrap = true, .centred = true});
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_size_request(width, -1);
  return label;
}

Gtk::Button* buildLinkButton(const std::string& text, bool enabled) {
  auto* link = Gtk::manage(new Gtk::Button(text));
  link->get_style_context()->add_class(ui::kClassTextButton);
  link->set_relief(Gtk::RELIEF_NONE);
  link->set_halign(Gtk::ALIGN_CENTER);
  link->set_sensitive(enabled);
  setReaderName(*link, text);
  return link;
}

bool matchesEmailPattern(const std::string& email) {
  static const std::regex pattern(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z0-9]+)");
  return !email.empty() && std::regex_match(email, pattern);
}

// An earlier run is cancelled first, so two timers never count at once. The timer's callback holds
// `this`: the countdown must stay at its address while it ticks. On the last tick the timer is
// cancelled and `onTick` still runs, which lets the page show the expired box.
void ValidityCountdown::start(std::function<void()> onTick) {
  _timer.cancel();
  _startTime = clock().nowMs();
  _remaining = _total;
  _timer = Timer::periodic(kTickMs, [this, onTick = std::move(onTick)] {
    update();
    if (_remaining < 1) _timer.cancel();
    if (onTick) onTick();
  });
}

void ValidityCountdown::startRefreshing(ui::State& state, std::string region) {
  // The token is tested before `state` is touched, because the reference may already dangle when a
  // tick arrives after the page has gone. The order of the two tests therefore matters.
  const AliveToken alive = state.aliveToken();
  start([&state, alive, region = std::move(region)] {
    if (isAlive(alive) && state.mounted()) state.refresh({region});
  });
}

// The remaining time keeps its last value; only start() sets it back to the total. Without a start
// time update() does nothing.
void ValidityCountdown::stop() {
  _timer.cancel();
  _startTime.reset();
}

void ValidityCountdown::update() {
  if (!_startTime) return;
  // Whole seconds, rounded down: after 1999 ms one second has elapsed and 599 of 600 remain. The
  // clamp keeps 0 when a tick comes long after the end, and the total when the clock was set back
  // past the start.
  const std::int64_t elapsed = (clock().nowMs() - *_startTime) / 1000;
  _remaining = static_cast<int>(std::clamp<std::int64_t>(_total - elapsed, 0, _total));
}

// 600 gives "10:00" and 65 gives "01:05".
std::string ValidityCountdown::formatted() const {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", _remaining / 60, _remaining % 60);
  return text;
}

Gtk::Widget* buildCountdownBox(const ValidityCountdown& countdown, const std::string& runningCaption,
                               const std::string& expiredCaption) {
  // This one test picks the widget name, the colour class, the caption and the time text, so the
  // four cannot disagree.
  const bool expired = countdown.remaining() <= 0;
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  box->set_name(expired ? "countdown-expired" : "countdown-running");
  box->set_halign(Gtk::ALIGN_CENTER);
  ui::addClasses(*box, expired ? "sv-frame-countdown sv-frame-countdown-expired" : "sv-frame-countdown");

  auto* caption = Gtk::manage(new Gtk::Label(expired ? expiredCaption : runningCaption));
  caption->set_justify(Gtk::JUSTIFY_CENTER);
  caption->set_line_wrap(true);
  caption->get_style_context()->add_class("sv-frame-auth-text");
  box->pack_start(*caption, Gtk::PACK_SHRINK);

  auto* time = Gtk::manage(new Gtk::Label(expired ? std::string("EXPIRED") : countdown.formatted()));
  time->set_name("countdown-time");
  time->get_style_context()->add_class("sv-frame-countdown-time");
  box->pack_start(*time, Gtk::PACK_SHRINK);
  return box;
}

Gtk::Box* buildEmailSentColumn(const std::string& introText, const std::string& introName, int fieldWidth,
                               ui::State& state, const std::string& countdownRegion, const ValidityCountdown& countdown,
                               const std::string& runningCaption, const std::string& expiredCaption) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_margin_top(64);
  column->set_margin_bottom(24);

  auto* intro = buildWrappedText(introText, fieldWidth);
  intro->set_name(introName);
  intro->get_style_context()->add_class("sv-frame-auth-intro");
  column->pack_start(*intro, Gtk::PACK_SHRINK);
  column->pack_start(*ui::assetImage("assets/images/envelope-check.svg", 80, 80), Gtk::PACK_SHRINK);
  // The region's builder runs again at each refresh, long after this call. It therefore owns
  // copies of the captions but refers to the live countdown, which must outlive the region.
  // `countdownRegion` has to be the name given to startRefreshing, or the ticks would not redraw
  // this box.
  column->pack_start(state.region(countdownRegion,
                                  [&countdown, runningCaption, expiredCaption] {
                                    return buildCountdownBox(countdown, runningCaption, expiredCaption);
                                  }),
                     Gtk::PACK_SHRINK);
  return column;
}

// The countdown stops before the rebuild, so no tick goes on refreshing a region the page no
// longer shows. From the first step there is nothing to go back to within the page, and the
// navigator, if there is one, closes it.
void goBackFromSentStep(ui::State& state, bool& sentStep, ValidityCountdown& countdown) {
  if (sentStep) {
    countdown.stop();
    state.setState([&sentStep] { sentStep = false; });
    return;
  }
  if (auto* nav = state.navigator()) nav->pop();
}

Gtk::Widget* buildBackBar(const std::string& backName, std::function<void()> onBack, Gtk::Widget& languages) {
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  // Aligned to the top so that, laid over a page or banner, the bar keeps its own height instead
  // of covering all of it.
  bar->set_valign(Gtk::ALIGN_START);
  bar->set_margin_top(8);
  bar->set_margin_start(12);
  bar->set_margin_end(12);

  auto* back = Gtk::manage(new Gtk::Button());
  back->set_name("back-arrow");
  back->set_relief(Gtk::RELIEF_NONE);
  back->set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  ui::nameControl(*back, backName);
  back->signal_clicked().connect(std::move(onBack));
  bar->pack_start(*back, Gtk::PACK_SHRINK);
  bar->pack_end(languages, Gtk::PACK_SHRINK);
  return bar;
}

Gtk::Overlay* bannerCarryingBar(Gtk::Widget& banner) {
  auto* top = Gtk::manage(new Gtk::Overlay());
  top->add(banner);
  return top;
}

// `busy` changes only what the button shows; blocking a second press is up to `enabled`, which the
// caller must pass as false meanwhile. The requested size is the same in both forms, so swapping
// the text for the spinner does not shift the layout.
Gtk::Button* buildBusyButton(const std::string& text, bool busy, bool enabled, ui::Tone tone, int width) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_size_request(width, kButtonHeight);
  button->set_sensitive(enabled);
  ui::addClasses(*button, "sv-green sv-frame-busy-button");
  button->get_style_context()->add_class(ui::toneClass(tone));
  setReaderName(*button, text);
  if (busy) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_name("busy-spinner");
    spinner->set_size_request(20, 20);
    // The button is insensitive meanwhile; the circle stays plain white.
    spinner->get_style_context()->add_class("sv-frame-busy-spinner");
    spinner->start();
    button->add(*spinner);
  } else {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->get_style_context()->add_class("sv-frame-busy-label");
    button->add(*label);
  }
  return button;
}

Gtk::Widget* buildProvidedBy(const ui::PageContext& context, int pageWidth, const std::string& label,
                             const std::string& taskLabel) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_margin_top(12);
  auto* provided = Gtk::manage(new Gtk::Label(label));
  provided->set_justify(Gtk::JUSTIFY_CENTER);
  provided->set_line_wrap(true);
  provided->get_style_context()->add_class("sv-frame-auth-text");
  box->pack_start(*provided, Gtk::PACK_SHRINK);

  auto* logo = Gtk::manage(new Gtk::Button());
  logo->set_relief(Gtk::RELIEF_NONE);
  logo->set_halign(Gtk::ALIGN_CENTER);
  logo->get_style_context()->add_class("sv-frame-logo-link");
  ui::nameControl(*logo, makerSiteLinkName());
  // The picture takes three tenths of the page, 384 at a width of 1280. The lower bound of 1
  // matters for a page without a real size: a width of 3 would otherwise be cut to 0.
  logo->add(*ui::assetImage("assets/images/logo_small_text.svg", std::max(1, static_cast<int>(pageWidth * 0.3)), -1));
  // `context` and the task name are copied, as the click comes long after this function has
  // returned.
  logo->signal_clicked().connect([context, taskLabel] { sv::spawn(openMakerSite(context), taskLabel); });
  box->pack_start(*logo, Gtk::PACK_SHRINK);
  return box;
}

void setReaderName(Gtk::Widget& w, const std::string& name) {
  if (auto acc = w.get_accessible()) acc->set_name(name);
}

}  // namespace sv
