// The dialogs the provider sign-in opens when the backend needs something
// from the user before it can finish: an e-mailed code, a confirmation (with
// the terms for a new account), a contact e-mail, and for older backends a
// confirmation of an e-mail registration and the existing account's
// password. Each only collects an answer; the flow decides what follows.
// All of them float inside the window; only the e-mail registration one
// closes on a click beside it.
#pragma once

#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "translations/translation_keys.hpp"

namespace sv {

// The answer of the e-mail code dialog: the code, or none for "send it
// again".
struct SocialAuthEmailAnswer {
  std::optional<std::string> code;
};

enum class SocialAuthAccountKind { authentication, registration, link };

// Texts with the e-mail in them.
struct _SocialAuthText {
  static TranslationKey codeSent(const std::string& email);
  static TranslationKey authenticateWithCode(const std::string& email);
  static TranslationKey registerWithCode(const std::string& email);
  static TranslationKey registerVerifiedEmail(const std::string& email);
  static TranslationKey linkWithCode(const std::string& email);
};
struct _LoginPageText {
  static TranslationKey googleEmailRegistrationDescription(const std::string& email);
  static TranslationKey googleLinkDescription(const std::string& email);
};

// The message key for an e-mail code error of the backend.
std::string _emailChallengeError(const std::string& code);

// The rule the contact e-mail must pass (already trimmed).
bool isValidContactEmail(const std::string& value);

inline constexpr int kSocialAuthEmailCodeLength = 6;
inline constexpr int kSocialAuthEmailMaxLength = 320;

// None when cancelled.
Task<std::optional<SocialAuthEmailAnswer>> askSocialAuthEmailCode(ui::PageContext context, std::string email,
                                                                  std::optional<std::string> errorCode);
// True when confirmed. `sendCode`: a code will be e-mailed; `termsAccepted`:
// the first state of the terms box (registration only).
Task<bool> confirmSocialAuthAccount(ui::PageContext context, SocialAuthAccountKind kind, std::string email,
                                    std::optional<std::string> errorCode, bool sendCode, bool termsAccepted);
// The trimmed contact e-mail; none when cancelled.
Task<std::optional<std::string>> askSocialAuthEmailAddress(ui::PageContext context);

// The two dialogs of older backends. The registration one counts a click
// beside it as not confirmed; the password one gives the password exactly
// as typed.
Task<bool> showLegacyEmailRegistrationDialog(ui::PageContext context, std::string email);
Task<std::optional<std::string>> showLegacyLinkDialog(ui::PageContext context, std::string email,
                                                      bool previousPasswordWrong);

}  // namespace sv
