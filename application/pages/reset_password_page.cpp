#include "pages/reset_password_page.hpp"

#include <exception>
#include <utility>

#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "services/authorization.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

constexpr std::uint32_t kDisabledGrey = 0xFFBDBDBD;
// Until the page has a size of its own: the window's default size.
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;

Gtk::Label* wrappedText(const std::string& text, int width) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_size_request(width, -1);
  ui::setWidgetCss(*label, "color: #3C3C3C;");
  return label;
}

}  // namespace

std::unique_ptr<ui::State> ResetPasswordPage::createState() { return std::make_unique<ResetPasswordPageState>(); }

void ResetPasswordPageState::initState() {
  _emailController.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  _emailController.get_style_context()->add_class(ui::kClassInput);
  _emailController.set_activates_default(false);
  _emailController.set_width_chars(1);  // the column decides the width
  _emailController.set_text(widget().email);
  own(_emailController.signal_changed().connect([this] { setState(); }));
  // Enter only tidies the address; sending stays with the button.
  own(_emailController.signal_activate().connect([this] { _onEmailEditingComplete(); }));

  if (auto* win = window()) win->get_size(_width, _height);
  if (_width <= 1 || _height <= 1) {
    _width = kDefaultWidth;
    _height = kDefaultHeight;
  }
  _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
}

void ResetPasswordPageState::dispose() { _countdown.stop(); }

bool ResetPasswordPageState::_areFieldsFilled() const {
  return matchesEmailPattern(_emailController.get_text().raw());
}

void ResetPasswordPageState::_onEmailEditingComplete() {
  const std::string trimmed = trimWhitespace(_emailController.get_text().raw());
  if (trimmed != _emailController.get_text().raw()) _emailController.set_text(trimmed);
}

void ResetPasswordPageState::_onSizeAllocate(Gtk::Allocation& allocation) {
  const int w = allocation.get_width(), h = allocation.get_height();
  if (w <= 1 || h <= 1 || (w == _width && h == _height)) return;
  setState([&] {
    _width = w;
    _height = h;
  });
}

void ResetPasswordPageState::_onBack() {
  if (_isSent) {
    _countdown.stop();
    setState([this] { _isSent = false; });
    return;
  }
  if (auto* nav = navigator()) nav->pop();
}

void ResetPasswordPageState::_startTimer() {
  const AliveToken alive = aliveToken();
  _countdown.start([this, alive] {
    if (isAlive(alive) && mounted()) setState();
  });
}

Gtk::Widget* ResetPasswordPageState::build() {
  const int fieldWidth = static_cast<int>(_width * (_height > _width ? 0.8 : 0.35));

  auto* root = Gtk::manage(new Gtk::Overlay());
  root->set_name("reset-password-page");
  root->signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    if (mounted()) _onSizeAllocate(allocation);
  });

  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  ui::setWidgetColors(*page, ui::kWhiteColor);
  root->add(*page);

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  page->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  page->pack_end(*Gtk::manage(new FooterWidget(context())), Gtk::PACK_SHRINK);
  scroller->add(*(_isSent ? _buildSent(fieldWidth) : _buildForm(fieldWidth)));

  root->add_overlay(*buildBackBar(AppTranslations::t("PasswordReset.back"), [this] { _onBack(); },
                                  reuse(_languages.widget())));
  return root;
}

Gtk::Widget* ResetPasswordPageState::_buildForm(int fieldWidth) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_bottom(24);

  auto* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
  banner->set_size_request(-1, static_cast<int>(_width * 0.2));
  banner->set_vexpand(false);
  column->pack_start(*banner, Gtk::PACK_SHRINK);

  auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  fields->set_halign(Gtk::ALIGN_CENTER);
  fields->set_size_request(fieldWidth, -1);
  fields->set_margin_top(8);
  const std::string labelText = AppTranslations::t("PasswordReset.email");
  auto* label = Gtk::manage(new Gtk::Label(labelText));
  label->set_xalign(0);
  label->set_margin_start(12);
  label->get_style_context()->add_class("sv-input-label");
  label->set_mnemonic_widget(_emailController);
  fields->pack_start(*label, Gtk::PACK_SHRINK);
  _emailController.set_placeholder_text(labelText);
  setReaderName(_emailController, labelText);
  fields->pack_start(reuse(_emailController), Gtk::PACK_SHRINK);
  column->pack_start(*fields, Gtk::PACK_SHRINK);

  const bool filled = _areFieldsFilled();
  auto* reset = buildBusyButton(AppTranslations::t("PasswordReset.resetPassword"), _isLoading, filled && !_isLoading,
                                filled && !_isLoading ? ui::kGreenColor : kDisabledGrey, fieldWidth);
  reset->set_name("reset-password-button");
  reset->signal_clicked().connect(
      [this] { spawn(_resetPassword(_emailController.get_text().raw()), "reset password: request"); });
  column->pack_start(*reset, Gtk::PACK_SHRINK);

  column->pack_start(*buildProvidedBy(context(), _width, AppTranslations::t("General.providedBy")), Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* ResetPasswordPageState::_buildSent(int fieldWidth) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_margin_top(64);
  column->set_margin_bottom(24);

  auto* intro = wrappedText(AppTranslations::t("PasswordReset.emailSent") + _emailController.get_text().raw() + "\n " +
                                AppTranslations::t("PasswordReset.emailSent2"),
                            fieldWidth);
  intro->set_name("email-sent-text");
  ui::setWidgetCss(*intro, "color: #3C3C3C; font-size: 16px;");
  column->pack_start(*intro, Gtk::PACK_SHRINK);
  column->pack_start(*ui::assetImage("assets/images/envelope-check.svg", 80, 80), Gtk::PACK_SHRINK);
  column->pack_start(*buildCountdownBox(_countdown, AppTranslations::t("PasswordReset.linkExpires"),
                                        AppTranslations::t("PasswordReset.linkExpired")),
                     Gtk::PACK_SHRINK);
  column->pack_start(*wrappedText(AppTranslations::t("PasswordReset.noMessage"), fieldWidth), Gtk::PACK_SHRINK);

  const bool enabled = _areFieldsFilled() && !_isLoading;
  auto* again = buildBusyButton(AppTranslations::t("PasswordReset.sendAgain"), _isLoading, enabled,
                                enabled ? ui::kBrandColor : kDisabledGrey, fieldWidth);
  again->set_name("send-again-button");
  again->signal_clicked().connect([this] {
    spawn(_resetPassword(trimWhitespace(_emailController.get_text().raw())), "reset password: send again");
  });
  column->pack_start(*again, Gtk::PACK_SHRINK);

  auto* back = Gtk::manage(new Gtk::Button(AppTranslations::t("PasswordReset.backToLogin")));
  back->get_style_context()->add_class(ui::kClassTextButton);
  back->set_relief(Gtk::RELIEF_NONE);
  back->set_halign(Gtk::ALIGN_CENTER);
  setReaderName(*back, AppTranslations::t("PasswordReset.backToLogin"));
  back->signal_clicked().connect([this] {
    if (auto* nav = navigator()) nav->pop();
  });
  column->pack_start(*back, Gtk::PACK_SHRINK);
  return column;
}

Task<void> ResetPasswordPageState::_resetPassword(std::string email) {
  if (_isLoading) co_return;
  email = trimWhitespace(email);
  setState([this] { _isLoading = true; });
  const std::int64_t started = clock().monotonicMs();

  bool sent = false;
  bool failed = false;
  try {
    sent = co_await AuthService::ressetPassword(email);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    devLog(std::string("Error requesting password reset: ") + e.what());
    failed = true;
  }
  if (!mounted() || !context().mounted()) co_return;

  const std::int64_t elapsed = clock().monotonicMs() - started;
  if (elapsed < kMinBusyMs) {
    co_await delay(kMinBusyMs - elapsed);
    if (!mounted() || !context().mounted()) co_return;
  }
  setState([&] {
    // The service reports refusals as false; a failure only ends the wait.
    if (!failed) _isSent = sent;
    _isLoading = false;
  });
  if (sent) _startTimer();
}

}  // namespace sv
