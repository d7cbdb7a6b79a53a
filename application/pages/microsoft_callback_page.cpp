/*
 * Loads the user's language and then ends in a failure view whose button leads back to the login
 * page; no path here completes a sign-in. initState tries to make the service and starts
 * _complete, which turns whatever failure it meets into _errorText. build shows a spinner until
 * that text is set and the failure view from then on.
 */
#include "pages/microsoft_callback_page.hpp"

#include <exception>

#include "platform/errors.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"

namespace sv {

std::unique_ptr<ui::State> MicrosoftCallbackPage::createState() {
  return std::make_unique<MicrosoftCallbackPageState>();
}

void MicrosoftCallbackPageState::initState() {
  // A service that cannot be made ends the page in its failure view like
  // any other failure, never in an endless spinner.
  try {
    _service = MicrosoftAuthService::forConfiguredBackend();
  } catch (...) {
    // Held back instead of shown at once, because the error text can only be translated after
    // _complete has loaded the language.
    _serviceFailure = std::current_exception();
  }
  spawn(_complete(), "microsoft callback");
}

void MicrosoftCallbackPageState::dispose() {
  // The service is null when making it failed.
  if (_service) _service->close();
}

Task<void> MicrosoftCallbackPageState::_complete() {
  std::exception_ptr failure;
  try {
    auto stored = co_await LanguageStorage::getLanguage();
    // A stored choice wins; the system's language, brought to a code the translations use, serves
    // only when nothing is stored.
    std::string code = stored ? *stored : AppTranslations::normalizeLanguageCode(systemLanguageCode());
    co_await AppTranslations::load(std::move(code));
    if (!mounted()) co_return;
    _textsLoaded = true;
    // The reason the service could not be made takes precedence over the general failure below, so
    // the user sees the more specific text.
    if (_serviceFailure) std::rethrow_exception(_serviceFailure);
    // Nothing on this desktop can finish a Microsoft sign-in.
    throw MicrosoftAuthException("invalid_microsoft_login");
  } catch (const CancelledException&) {
    // Cancellation is passed on and not shown as an error.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure in loading the language arrives here too. The page may have gone during the waits,
  // and setState must then not be called.
  if (!mounted()) co_return;
  setState([&] { _errorText = AppTranslations::t(microsoftAuthErrorKey(failure)); });
}

Gtk::Widget* MicrosoftCallbackPageState::build() {
  auto* page = Gtk::manage(new Gtk::EventBox());
  page->set_name("microsoft-callback-page");
  page->get_style_context()->add_class("sv-frame-plain-page");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_start(24);
  column->set_margin_end(24);
  page->add(*column);

  // An unset _errorText means that _complete is still at work.
  if (!_errorText) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(32, 32);
    spinner->start();
    column->pack_start(*spinner, Gtk::PACK_SHRINK);
    // Until the translations are loaded the spinner stands alone, since its caption could not yet
    // be shown in the user's language.
    if (_textsLoaded) {
      auto* text = Gtk::manage(new Gtk::Label(AppTranslations::t("microsoftAuth.signingIn")));
      text->set_justify(Gtk::JUSTIFY_CENTER);
      text->set_line_wrap(true);
      column->pack_start(*text, Gtk::PACK_SHRINK);
    }
    return page;
  }

  column->pack_start(*ui::themeIcon("dialog-error-symbolic", 48, "sv-frame-error-icon"), Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new Gtk::Label(*_errorText));
  text->set_name("microsoft-callback-error");
  text->set_justify(Gtk::JUSTIFY_CENTER);
  text->set_line_wrap(true);
  text->set_max_width_chars(kMaxWidthChars);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  auto* proceed = Gtk::manage(new Gtk::Button(AppTranslations::t("microsoftAuth.continueAction")));
  proceed->get_style_context()->add_class(ui::kClassFilledButton);
  proceed->set_halign(Gtk::ALIGN_CENTER);
  proceed->signal_clicked().connect([this] {
    if (auto* nav = navigator()) nav->goNamed("/login");
  });
  column->pack_start(*proceed, Gtk::PACK_SHRINK);
  return page;
}

}  // namespace sv
