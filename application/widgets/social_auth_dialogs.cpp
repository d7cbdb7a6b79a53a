/*
 * Builds the cards with which a provider sign-in asks for a code, a confirmation, an e-mail
 * address or a password, and returns the reply as the result of a coroutine. Each dialog function
 * makes a shared answer slot, puts a content callback into a spec through specFor, awaits
 * showDialogOn and then reads the slot, which is still empty if no button wrote to it. The
 * callbacks build a SocialAuthCard whose buttons fill the slot through the handle's closeThen.
 * Where a reply has a rule, it is checked both for the main button's sensitivity and in confirm,
 * because Enter in a field reaches confirm without the button.
 */
#include "widgets/social_auth_dialogs.hpp"

#include <glib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "app/navigation.hpp"
#include "models/account_form_rules.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/tick_animation.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {
namespace {

constexpr const char* kIconCheck = "object-select-symbolic";

// The address travels as the named parameter email, so a translation can place it anywhere in its
// sentence; callers get the text with tr().
TranslationKey withEmail(const char* key, const std::string& email) {
  return TranslationKey(key, TranslationKey::Params{{"email", email}});
}

// Leaves 80 of the window's width free within fixed limits: a window of 400 gives a card of 320,
// one of 1000 stops at 440, and anything under 320 still gets 240.
int cardWidthFor(int windowWidth) { return std::clamp(windowWidth - 80, 240, 440); }

// The cards' texts: wrapping within words too (an e-mail address is one).
constexpr ui::LabelLayout kCardText{.xalign = 0, .wrapChars = true, .maxWidthChars = 40};

// The card every one of these dialogs is: title, text, its own controls,
// then cancel and the main button.
class SocialAuthCard : public DialogCard {
 public:
  // Title and text are packed first, so whatever a caller adds to the column later appears below
  // them in the order of the calls: field, error or terms, then addButtons last.
  SocialAuthCard(const std::string& title, const std::string& text)
      : DialogCard(ui::Tone::brand, [](int w) { return cardWidthFor(w); }) {
    column_.set_margin_top(24);
    column_.set_margin_bottom(24);
    column_.set_margin_start(24);
    column_.set_margin_end(24);
    column_.pack_start(*ui::makeLabel(title, "sv-dialog-title", kCardText), Gtk::PACK_SHRINK);
    column_.pack_start(*ui::makeLabel(text, "", kCardText), Gtk::PACK_SHRINK);
    body().pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  }

  Gtk::Box& column() { return column_; }

  // A labelled input; the label names it for a screen reader too.
  Gtk::Entry* addField(const std::string& label, const std::string& id) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* caption = Gtk::manage(new Gtk::Label(label));
    caption->set_xalign(0);
    caption->get_style_context()->add_class("sv-input-label");
    auto* entry = Gtk::manage(new Gtk::Entry());
    entry->get_style_context()->add_class(ui::kClassInput);
    // Asks for one character of width only, so that the card decides how wide the entry is and the
    // entry's default width cannot push a narrow card wider.
    entry->set_width_chars(1);
    caption->set_mnemonic_widget(*entry);
    ui::identifyControl(*entry, id, label);
    box->pack_start(*caption, Gtk::PACK_SHRINK);
    box->pack_start(*entry, Gtk::PACK_SHRINK);
    column_.pack_start(*box, Gtk::PACK_SHRINK);
    // The entry is managed by the card's boxes; the pointer is for wiring signals and must not
    // outlive the card.
    return entry;
  }

  // Cancel (blue) and the main button (green, grey while it cannot be
  // pressed); `extra` goes between them.
  DialogButton* addButtons(const std::string& mainText, std::function<void()> onCancel, std::function<void()> onMain,
                           Gtk::Widget* extra = nullptr) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    // Equal shares for the buttons, whether there are two or, with extra, three.
    row->set_homogeneous(true);
    row->set_margin_top(8);
    auto* cancel = Gtk::manage(new DialogButton(kIconClose, AppTranslations::t("General.cancel"), ui::Tone::brand));
    cancel->signal_clicked().connect(std::move(onCancel));
    row->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
    if (extra) row->pack_start(*extra, Gtk::PACK_EXPAND_WIDGET);
    auto* main = Gtk::manage(new DialogButton(kIconCheck, mainText, ui::Tone::success));
    main->get_style_context()->add_class("sv-dialog-social-main");
    main->signal_clicked().connect(std::move(onMain));
    row->pack_start(*main, Gtk::PACK_EXPAND_WIDGET);
    column_.pack_start(*row, Gtk::PACK_SHRINK);
    // Handed back so that the caller can set its sensitivity; it starts out pressable.
    return main;
  }

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 16};
};

// Lets only digits into the entry; anything else of a paste is dropped.
void acceptDigitsOnly(Gtk::Entry& entry) {
  // The insert_text call below emits insert-text again and re-enters this handler. The flag lets
  // that nested call pass at once; it is shared because the lambda may be copied.
  auto inserting = std::make_shared<bool>(false);
  entry.signal_insert_text().connect(
      [&entry, inserting](const Glib::ustring& text, int* position) {
        if (*inserting) return;
        std::string digits;
        // Going byte by byte is enough for UTF-8 text, as no byte of a multi-byte character falls
        // between '0' and '9'.
        for (char c : text.raw())
          if (c >= '0' && c <= '9') digits.push_back(c);
        // Pure digits, and an empty text, go on to the entry's own handler untouched.
        if (digits == text.raw()) return;
        // Keeps the unfiltered text out. This works because the handler is connected with after
        // set to false and so runs before the entry's default one.
        g_signal_stop_emission_by_name(entry.gobj(), "insert-text");
        if (digits.empty()) return;
        *inserting = true;
        // Inserts what is left of the paste, so "123 456" arrives as "123456". The emitter's own
        // position is passed on and moves with the insertion, which leaves the cursor behind the
        // new digits.
        entry.insert_text(digits, static_cast<int>(digits.size()), *position);
        *inserting = false;
      },
      false);
}

// These are only hints to input methods and on-screen keyboards. They restrict nothing, so the
// real limits come from acceptDigitsOnly and the checks in each confirm.
void plainInput(Gtk::Entry& entry, Gtk::InputPurpose purpose) {
  entry.set_input_purpose(purpose);
  entry.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
}

// Takes the context by value: the coroutine frame then has its own copy, whatever becomes of the
// click handler that spawned it.
Task<void> openTerms(ui::PageContext context) {
  std::string terms = std::string(kProductWebsiteUrl) + kTermsPath;
  co_await openURL(std::move(context), std::move(terms), "terms");
}

// The title doubles as the dialog's accessible name. The content callback receives the handle
// through which the card's buttons close the dialog.
ui::DialogSpec specFor(const std::string& title, bool dismissible,
                       std::function<Gtk::Widget*(const std::shared_ptr<ui::DialogHandle>&)> content) {
  ui::DialogSpec spec;
  spec.barrierDismissible = dismissible;
  spec.accessibleName = title;
  spec.content = std::move(content);
  return spec;
}

}  // namespace

TranslationKey _SocialAuthText::codeSent(const std::string& email) { return withEmail("socialAuth.codeSent", email); }
TranslationKey _SocialAuthText::authenticateWithCode(const std::string& email) {
  return withEmail("socialAuth.authenticateWithCode", email);
}
TranslationKey _SocialAuthText::registerWithCode(const std::string& email) {
  return withEmail("socialAuth.registerWithCode", email);
}
TranslationKey _SocialAuthText::registerVerifiedEmail(const std::string& email) {
  return withEmail("socialAuth.registerVerifiedEmail", email);
}
TranslationKey _SocialAuthText::linkWithCode(const std::string& email) {
  return withEmail("socialAuth.linkWithCode", email);
}
TranslationKey _LoginPageText::googleEmailRegistrationDescription(const std::string& email) {
  return withEmail("loginPage.googleEmailRegistrationDescription", email);
}
TranslationKey _LoginPageText::googleLinkDescription(const std::string& email) {
  return withEmail("loginPage.googleLinkDescription", email);
}

// Gives a translation key, not a text. Any code besides the three listed, an empty one included,
// ends in the general sending failure.
std::string _emailChallengeError(const std::string& code) {
  if (code == "oauth_email_invalid_code") return "CreateAccount.invalidOrExpiredCode";
  if (code == "oauth_email_code_expired") return "socialAuth.codeExpired";
  if (code == "oauth_email_rate_limited") return "socialAuth.rateLimited";
  return "socialAuth.emailSendFailed";
}

bool isValidContactEmail(const std::string& value) {
  // Must come first, as the GLib calls below need valid UTF-8. With an explicit length it also
  // refuses an embedded NUL, so the loop that stops at NUL sees the whole string.
  if (!g_utf8_validate(value.c_str(), static_cast<gssize>(value.size()), nullptr)) return false;
  // Counted in characters, not bytes, which is also how the entry's maximum length counts.
  if (g_utf8_strlen(value.c_str(), static_cast<gssize>(value.size())) > kSocialAuthEmailMaxLength) return false;
  for (const char* p = value.c_str(); *p; p = g_utf8_next_char(p))
    if (g_unichar_isspace(g_utf8_get_char(p))) return false;
  const auto at = value.find('@');
  // Exactly one @ is allowed, and something must stand before it.
  if (at == std::string::npos || at == 0 || value.find('@', at + 1) != std::string::npos) return false;
  const std::string domain = value.substr(at + 1);
  // The shortest domain that can pass is like "b.c". Refusing shorter ones here also keeps size()
  // - 1 below from wrapping around on an empty domain.
  if (domain.size() < 3) return false;
  // Searching from index 1 skips a leading dot, and the dot found must not be the last character.
  // "b.c" has it at 1, below 2, and passes; "bc." has it at 2 and fails; without a dot npos is
  // never smaller, so that fails too.
  return domain.find('.', 1) < domain.size() - 1;
}

Task<std::optional<SocialAuthEmailAnswer>> askSocialAuthEmailCode(ui::PageContext context, std::string email,
                                                                  std::optional<std::string> errorCode) {
  // The slot has three states: empty for cancelled, an answer without a code for "send again", and
  // an answer with the code.
  auto answer = std::make_shared<std::optional<SocialAuthEmailAnswer>>();
  const std::string title = AppTranslations::t("socialAuth.verifyEmailTitle");
  // Captures by copy, so the callback and the handlers made in it do not refer to locals of the
  // coroutine; only the answer slot is shared with it.
  auto spec = specFor(title, false, [=](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    auto* card = Gtk::manage(new SocialAuthCard(title, _SocialAuthText::codeSent(email).tr()));
    auto* field = card->addField(AppTranslations::t("socialAuth.emailCode"), "social-auth-email-code");
    plainInput(*field, Gtk::INPUT_PURPOSE_DIGITS);
    field->set_max_length(kSocialAuthEmailCodeLength);
    acceptDigitsOnly(*field);
    // The error of the previous attempt; packed here, it lands between the field and the buttons.
    if (errorCode)
      card->column().pack_start(
          *ui::makeLabel(AppTranslations::t(_emailChallengeError(*errorCode)), "sv-dialog-social-error", kCardText),
          Gtk::PACK_SHRINK);
    // The handlers belong to widgets inside the dialog, so confirm holds the handle weakly and
    // does not itself keep it alive.
    std::weak_ptr<ui::DialogHandle> weak = handle;
    auto confirm = [weak, field, answer] {
      auto h = weak.lock();
      if (!h || !h->isOpen()) return;
      const std::string code = field->get_text().raw();
      // The filter leaves only ASCII digits, so the number of bytes is the number of digits. Enter
      // also arrives here with a code that is too short.
      if (static_cast<int>(code.size()) != kSocialAuthEmailCodeLength) return;
      // closeThen returns a callable. Buttons connect it for later; here the trailing parentheses
      // run it at once.
      h->closeThen([answer, code] { *answer = SocialAuthEmailAnswer{code}; })();
    };
    auto* again = Gtk::manage(
        new DialogButton("mail-send-symbolic", AppTranslations::t("CreateAccount.sendAgain"), ui::Tone::brand));
    // Needs no check of the field: asking for a new code must work while the entry is empty.
    again->signal_clicked().connect(handle->closeThen([answer] { *answer = SocialAuthEmailAnswer{std::nullopt}; }));
    // Cancel closes with an empty action, so the slot stays empty and the caller gets none.
    auto* main =
        card->addButtons(AppTranslations::t("CreateAccount.confirmCode"), handle->closeThen({}), confirm, again);
    // The field starts empty and changed has not fired yet, so the first state is set by hand.
    main->set_sensitive(false);
    field->signal_changed().connect([field, main] {
      main->set_sensitive(static_cast<int>(field->get_text().raw().size()) == kSocialAuthEmailCodeLength);
    });
    field->signal_activate().connect(confirm);
    handle->setInitialFocus(field);
    return card;
  });
  co_await showDialogOn(std::move(context), std::move(spec));
  co_return *answer;
}

Task<bool> confirmSocialAuthAccount(ui::PageContext context, SocialAuthAccountKind kind, std::string email,
                                    std::optional<std::string> errorCode, bool sendCode, bool termsAccepted) {
  auto answer = std::make_shared<std::optional<bool>>();
  std::string title;
  std::string text;
  // The texts are resolved here, before the dialog opens, and copied into the callback. Only the
  // registration text depends on whether a code will be sent.
  switch (kind) {
    case SocialAuthAccountKind::authentication:
      title = AppTranslations::t("socialAuth.verifyEmailTitle");
      text = _SocialAuthText::authenticateWithCode(email).tr();
      break;
    case SocialAuthAccountKind::registration:
      title = AppTranslations::t("CreateAccount.createAccount");
      text =
          sendCode ? _SocialAuthText::registerWithCode(email).tr() : _SocialAuthText::registerVerifiedEmail(email).tr();
      break;
    case SocialAuthAccountKind::link:
      title = AppTranslations::t("socialAuth.linkTitle");
      text = _SocialAuthText::linkWithCode(email).tr();
      break;
  }
  const bool registration = kind == SocialAuthAccountKind::registration;
  const std::string mainText = AppTranslations::t(sendCode ? "socialAuth.sendCode" : "CreateAccount.createAccount");
  auto spec = specFor(title, false, [=](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    auto* card = Gtk::manage(new SocialAuthCard(title, text));
    // Stays null for the other kinds; confirm and the sensitivity code below read null as "no
    // terms to accept".
    Gtk::CheckButton* terms = nullptr;
    if (registration) {
      terms = Gtk::manage(new Gtk::CheckButton(AppTranslations::t("socialAuth.acceptTerms")));
      terms->set_name("social-auth-accept-terms");
      terms->set_active(termsAccepted);
      // The check button makes its own label, reached here as its child. Wrapping keeps a long
      // sentence from widening the card, and with markup off characters such as & are shown as
      // they are.
      if (auto* label = dynamic_cast<Gtk::Label*>(terms->get_child())) {
        label->set_use_markup(false);
        label->set_line_wrap(true);
      }
      card->column().pack_start(*terms, Gtk::PACK_SHRINK);
      auto* link = Gtk::manage(new Gtk::Button(AppTranslations::t("CreateAccount.termsAndConditions")));
      link->set_relief(Gtk::RELIEF_NONE);
      link->set_halign(Gtk::ALIGN_START);
      link->get_style_context()->add_class("sv-dialog-social-terms-link");
      // The dialog stays; the browser opens beside it, or nothing happens.
      link->signal_clicked().connect([context] { spawn(openTerms(context), "social sign-in: terms"); });
      card->column().pack_start(*link, Gtk::PACK_SHRINK);
    }
    if (errorCode)
      card->column().pack_start(
          *ui::makeLabel(AppTranslations::t(_emailChallengeError(*errorCode)), "sv-dialog-social-error", kCardText),
          Gtk::PACK_SHRINK);
    std::weak_ptr<ui::DialogHandle> weak = handle;
    auto confirm = [weak, terms, answer] {
      auto h = weak.lock();
      if (!h || !h->isOpen()) return;
      // Repeats the condition behind the button's sensitivity, so true is never stored while the
      // box is unticked.
      if (terms && !terms->get_active()) return;
      h->closeThen([answer] { *answer = true; })();
    };
    auto* main = card->addButtons(mainText, handle->closeThen([answer] { *answer = false; }), confirm);
    // set_active ran before toggled was connected, so the button's first state is read from the
    // box: with termsAccepted it opens pressable.
    if (terms) {
      main->set_sensitive(terms->get_active());
      terms->signal_toggled().connect([terms, main] { main->set_sensitive(terms->get_active()); });
    }
    return card;
  });
  co_await showDialogOn(std::move(context), std::move(spec));
  // An empty slot, from a dialog closed without either button, counts as not confirmed, just like
  // cancel.
  co_return answer->value_or(false);
}

Task<std::optional<std::string>> askSocialAuthEmailAddress(ui::PageContext context) {
  auto answer = std::make_shared<std::optional<std::string>>();
  const std::string title = AppTranslations::t("socialAuth.provideEmailTitle");
  auto spec = specFor(title, false, [=](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    auto* card = Gtk::manage(new SocialAuthCard(title, AppTranslations::t("socialAuth.provideEmail")));
    auto* field = card->addField(AppTranslations::t("loginPage.email"), "social-auth-contact-email");
    plainInput(*field, Gtk::INPUT_PURPOSE_EMAIL);
    field->set_max_length(kSocialAuthEmailMaxLength);
    std::weak_ptr<ui::DialogHandle> weak = handle;
    auto confirm = [weak, field, answer] {
      auto h = weak.lock();
      if (!h || !h->isOpen()) return;
      const std::string value = trimWhitespace(field->get_text().raw());
      if (!isValidContactEmail(value)) return;
      h->closeThen([answer, value] { *answer = value; })();
    };
    auto* main = card->addButtons(AppTranslations::t("microsoftAuth.continueAction"), handle->closeThen({}), confirm);
    main->set_sensitive(false);
    field->signal_changed().connect(
        [field, main] { main->set_sensitive(isValidContactEmail(trimWhitespace(field->get_text().raw()))); });
    field->signal_activate().connect(confirm);
    handle->setInitialFocus(field);
    return card;
  });
  co_await showDialogOn(std::move(context), std::move(spec));
  co_return *answer;
}

Task<bool> showLegacyEmailRegistrationDialog(ui::PageContext context, std::string email) {
  auto answer = std::make_shared<std::optional<bool>>();
  const std::string title = AppTranslations::t("loginPage.googleEmailRegistrationTitle");
  // The only spec here made dismissible. There is no input to check, so both buttons use closeThen
  // directly and no weak handle is needed.
  auto spec = specFor(title, true, [=](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    auto* card = Gtk::manage(new SocialAuthCard(title, _LoginPageText::googleEmailRegistrationDescription(email).tr()));
    card->addButtons(AppTranslations::t("loginPage.googleEmailRegistrationConfirm"),
                     handle->closeThen([answer] { *answer = false; }), handle->closeThen([answer] { *answer = true; }));
    return card;
  });
  co_await showDialogOn(std::move(context), std::move(spec));
  // A click beside the card writes nothing, which value_or turns into false.
  co_return answer->value_or(false);
}

Task<std::optional<std::string>> showLegacyLinkDialog(ui::PageContext context, std::string email,
                                                      bool previousPasswordWrong) {
  auto answer = std::make_shared<std::optional<std::string>>();
  const std::string title = AppTranslations::t("loginPage.googleLinkTitle");
  auto spec = specFor(title, false, [=](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    auto* card = Gtk::manage(new SocialAuthCard(title, _LoginPageText::googleLinkDescription(email).tr()));
    auto* field = card->addField(AppTranslations::t("General.password"), "google-link-password");
    plainInput(*field, Gtk::INPUT_PURPOSE_PASSWORD);
    field->set_visibility(false);
    field->set_invisible_char(U'•');
    if (previousPasswordWrong)
      card->column().pack_start(
          *ui::makeLabel(AppTranslations::t("loginPage.googleInvalidPassword"), "sv-dialog-social-error", kCardText),
          Gtk::PACK_SHRINK);
    std::weak_ptr<ui::DialogHandle> weak = handle;
    auto confirm = [weak, field, answer] {
      auto h = weak.lock();
      if (!h || !h->isOpen()) return;
      const std::string password = field->get_text().raw();
      // Only an empty password is refused, so a returned value is never empty; spaces count as
      // typed and are not trimmed.
      if (password.empty()) return;
      h->closeThen([answer, password] { *answer = password; })();
    };
    auto* main = card->addButtons(AppTranslations::t("loginPage.googleLinkConfirm"), handle->closeThen({}), confirm);
    main->set_sensitive(false);
    // The same rule as in confirm, so the button is pressable exactly when Enter would work.
    field->signal_changed().connect([field, main] { main->set_sensitive(!field->get_text().empty()); });
    field->signal_activate().connect(confirm);
    handle->setInitialFocus(field);
    return card;
  });
  co_await showDialogOn(std::move(context), std::move(spec));
  co_return *answer;
}

}  // namespace sv
