#include "widgets/auth_form_parts.hpp"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <utility>

#include "app/navigation.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr int kButtonHeight = 50;
constexpr std::uint32_t kLightAccent = 0x1F13A6DC;
constexpr std::uint32_t kLightRed = 0x1FF44336;

Task<void> openMakerSite(ui::PageContext context) { co_await openURL(context, kMakerWebsiteUrl, "maker"); }

}  // namespace

bool matchesEmailPattern(const std::string& email) {
  static const std::regex pattern(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z0-9]+)");
  return !email.empty() && std::regex_match(email, pattern);
}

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

void ValidityCountdown::stop() {
  _timer.cancel();
  _startTime.reset();
}

void ValidityCountdown::update() {
  if (!_startTime) return;
  const std::int64_t elapsed = (clock().nowMs() - *_startTime) / 1000;
  _remaining = static_cast<int>(std::clamp<std::int64_t>(_total - elapsed, 0, _total));
}

std::string ValidityCountdown::formatted() const {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", _remaining / 60, _remaining % 60);
  return text;
}

Gtk::Widget* buildCountdownBox(const ValidityCountdown& countdown, const std::string& runningCaption,
                               const std::string& expiredCaption) {
  const bool expired = countdown.remaining() <= 0;
  const std::uint32_t color = expired ? ui::kRedColor : ui::kBrandColor;
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  box->set_name(expired ? "countdown-expired" : "countdown-running");
  box->set_halign(Gtk::ALIGN_CENTER);
  ui::setWidgetCss(*box, "border: 2px solid " + ui::cssColor(color) + "; border-radius: 10px; padding: 12px 24px;" +
                             " background-color: " + ui::cssColor(expired ? kLightRed : kLightAccent) + ";");

  auto* caption = Gtk::manage(new Gtk::Label(expired ? expiredCaption : runningCaption));
  caption->set_justify(Gtk::JUSTIFY_CENTER);
  caption->set_line_wrap(true);
  ui::setWidgetCss(*caption, "color: #3C3C3C;");
  box->pack_start(*caption, Gtk::PACK_SHRINK);

  auto* time = Gtk::manage(new Gtk::Label(expired ? std::string("EXPIRED") : countdown.formatted()));
  time->set_name("countdown-time");
  ui::setWidgetCss(*time, "font-weight: bold; font-size: 22px;");
  ui::setWidgetColors(*time, std::nullopt, color);
  box->pack_start(*time, Gtk::PACK_SHRINK);
  return box;
}

Gtk::Widget* buildBackBar(const std::string& backName, std::function<void()> onBack, Gtk::Widget& languages) {
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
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

Gtk::Button* buildBusyButton(const std::string& text, bool busy, bool enabled, std::uint32_t background,
                             int width) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_size_request(width, kButtonHeight);
  button->set_sensitive(enabled);
  button->get_style_context()->add_class(ui::kClassGreenButton);
  ui::setWidgetCss(*button, "padding: 0 24px; color: white; background-color: " + ui::cssColor(background) + ";");
  setReaderName(*button, text);
  if (busy) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_name("busy-spinner");
    spinner->set_size_request(20, 20);
    ui::setWidgetColors(*spinner, std::nullopt, ui::kWhiteColor);
    spinner->start();
    button->add(*spinner);
  } else {
    auto* label = Gtk::manage(new Gtk::Label(text));
    ui::setWidgetCss(*label, "color: white; font-weight: 600; font-size: 16px;");
    button->add(*label);
  }
  return button;
}

Gtk::Widget* buildProvidedBy(const ui::PageContext& context, int pageWidth, const std::string& label) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_margin_top(12);
  auto* provided = Gtk::manage(new Gtk::Label(label));
  provided->set_justify(Gtk::JUSTIFY_CENTER);
  provided->set_line_wrap(true);
  ui::setWidgetCss(*provided, "color: #3C3C3C;");
  box->pack_start(*provided, Gtk::PACK_SHRINK);

  auto* logo = Gtk::manage(new Gtk::Button());
  logo->set_relief(Gtk::RELIEF_NONE);
  logo->set_halign(Gtk::ALIGN_CENTER);
  ui::setWidgetCss(*logo, "padding: 0; background: none; border: none; box-shadow: none;");
  ui::nameControl(*logo, kMakerWebsiteUrl);
  logo->add(*ui::assetImage("assets/images/logo_small_text.svg", std::max(1, static_cast<int>(pageWidth * 0.3)), -1));
  logo->signal_clicked().connect([context] { sv::spawn(openMakerSite(context), "maker site"); });
  box->pack_start(*logo, Gtk::PACK_SHRINK);
  return box;
}

void setReaderName(Gtk::Widget& w, const std::string& name) {
  if (auto acc = w.get_accessible()) acc->set_name(name);
}

}  // namespace sv
