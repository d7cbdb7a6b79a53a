// The translation store: the shipped files "assets/translations/<code>.json"
// (nested objects of texts), the current language with English behind it,
// and the listeners that rebuild the screens after a load.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/subscription.hpp"
#include "translations/translation_keys.hpp"

namespace sv {

struct AppLanguage {
  std::string code;
  std::string labelKey;
  std::string flag;  // asset path of the flag picture
};

// The forms of a counted text, each named by its role, so that no caller can
// hand them over in another order:
//   AppTranslations::plural(n, {.one = "UserPage.device", .few = "UserPage.devices", .many = "UserPage.devicesMany"})
// English has no "few" form; its file gives the many form there as well.
struct PluralForms {
  TranslationKey one;
  TranslationKey few;
  TranslationKey many;
};

// Keeps a listener registered while it lives.
using ListenerSubscription = Subscription;

class AppTranslations {
 public:
  using KeyMap = nlohmann::json;

  static std::string t(const TranslationKey& key);
  static std::string get(const TranslationKey& key);
  static std::optional<std::string> maybe(const TranslationKey& key);
  // The text of `key`, or `fallback` where the language has none.
  static std::string tOr(const TranslationKey& key, const std::string& fallback);
  // The form the current language uses for `count` (its sign ignored).
  static std::string plural(long long count, const PluralForms& forms);

  // Loads English and the given language (English when that fails) and
  // makes the latter current, then tells the listeners. Raises only when
  // English itself cannot be read.
  static Task<void> load(std::string code);

  // The current language code as a locale without region; none before the
  // first load.
  static std::optional<std::string> currentLocale();
  static std::vector<std::string> supportedLanguageCodes();
  static const std::vector<AppLanguage>& supportedLanguages();
  static const AppLanguage& languageFor(const std::string& code);
  static std::string normalizeLanguageCode(const std::optional<std::string>& text);
  static bool isSupported(const std::optional<std::string>& text);

  // Called after every completed load, on the event loop.
  [[nodiscard]] static ListenerSubscription addListener(std::function<void()> listener);

  // Tests only: forget every loaded file and the current language.
  static void resetForTesting();

 private:
  AppTranslations() = default;
  static AppTranslations& _instance();
  static std::string _languageOnly(const std::optional<std::string>& text);
  static const nlohmann::json* _lookup(const KeyMap* map, const std::string& key);
  static Task<std::shared_ptr<const KeyMap>> _loadLanguage(std::string code);
  static std::optional<std::string> _translate(const TranslationKey& key);
  void _notifyListeners();

  std::map<std::string, std::shared_ptr<const KeyMap>> _loadedLanguages;
  std::shared_ptr<const KeyMap> _currentMap;
  std::shared_ptr<const KeyMap> _englishMap;
  std::optional<std::string> _currentCode;
  using Listeners = std::map<std::uint64_t, std::function<void()>>;
  std::shared_ptr<Listeners> _listeners = std::make_shared<Listeners>();
  std::uint64_t _nextListener = 1;
};

// The user's language choice, kept in the preferences store (not the secure
// store) under "language".
class LanguageStorage {
 public:
  static Task<void> saveLanguage(std::string code);
  static Task<std::optional<std::string>> getLanguage();
};

// The language part of the desktop's locale ("pl_PL.UTF-8" gives "pl"),
// with the deprecated codes replaced by their current ones.
std::string systemLanguageCode();

}  // namespace sv
