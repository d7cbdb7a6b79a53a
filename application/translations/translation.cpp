/*
 * Turns translation keys into display text for the current language. load reads JSON files into
 * shared, immutable maps and installs English and the current language together; each lookup tries
 * the current map first, then English. Until a load completes both maps are empty, so t gives
 * bracketed keys and tOr its fallback. All of this state sits in one process-wide store, and
 * listeners kept there run after each completed load. The rest normalises language codes, stores
 * the user's choice and reads the desktop's language.
 */
#include "translations/translation.hpp"

#include <glib.h>

#include <algorithm>
#include <map>

#include "platform/assets.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"
#include "utils/text.hpp"

namespace sv {

// --- keys ------------------------------------------------------------------

std::string TranslationKey::tr() const { return AppTranslations::t(*this); }

namespace {

// A string is taken raw because dump would put quotes around it; a number such as 5 becomes "5".
// Parameters use this ordered overload, map values the one below.
std::string textForm(const nlohmann::ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }
std::string textForm(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The needle must not be empty, or the search would match everywhere; callers pass at least the
// two braces.
void replaceAll(std::string& text, const std::string& needle, const std::string& with) {
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    text.replace(pos, needle.size(), with);
    // Skips the inserted text, so a value that contains its own placeholder is not expanded again
    // and again.
    pos += with.size();
  }
}

// English must stay first, since languageFor falls back to the front entry.
const std::vector<AppLanguage>& languages() {
  static const std::vector<AppLanguage> list = {
      {"en", "Settings.Language.en", "assets/images/english.svg"},
      {"pl", "Settings.Language.pl", "assets/images/polish.svg"},
  };
  return list;
}

}  // namespace

// --- store -----------------------------------------------------------------

AppTranslations& AppTranslations::_instance() {
  // Allocated once and never deleted, so the store stays usable while other static objects are
  // destroyed at exit.
  static AppTranslations* store = new AppTranslations();
  return *store;
}

// Walks one object level per dotted part: "UserPage.device" finds "UserPage", then "device" inside
// it. A missing part, or a text where an object is needed, gives null. The pointer leads into the
// map and is valid only while that map lives.
const nlohmann::json* AppTranslations::_lookup(const KeyMap* map, const std::string& key) {
  if (!map) return nullptr;
  const nlohmann::json* current = map;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = key.find('.', start);
    std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!current->is_object()) return nullptr;
    auto it = current->find(part);
    if (it == current->end()) return nullptr;
    current = &*it;
    if (dot == std::string::npos) return current;
    start = dot + 1;
  }
}

std::optional<std::string> AppTranslations::_translate(const TranslationKey& key) {
  auto& self = _instance();
  const nlohmann::json* value = _lookup(self._currentMap.get(), key.key());
  // The fallback works per key, so a partly translated file still shows its own texts and borrows
  // just the missing ones.
  if (!value) value = _lookup(self._englishMap.get(), key.key());
  if (!value) return std::nullopt;
  std::string text = textForm(*value);
  if (key.params().is_object()) {
    for (const auto& [name, param] : key.params().items()) replaceAll(text, "{" + name + "}", textForm(param));
  }
  return text;
}

std::string AppTranslations::t(const TranslationKey& key) {
  auto text = _translate(key);
  // A missing text shows up as its key, for example "[UserPage.device]", rather than as an empty
  // space.
  return text ? *text : "[" + key.key() + "]";
}

std::string AppTranslations::get(const TranslationKey& key) { return t(key); }

std::optional<std::string> AppTranslations::maybe(const TranslationKey& key) { return _translate(key); }

std::string AppTranslations::tOr(const TranslationKey& key, const std::string& fallback) {
  return _translate(key).value_or(fallback);
}

std::string AppTranslations::plural(long long count, const PluralForms& forms) {
  // Negating in unsigned arithmetic gives even the lowest long long a magnitude, where signed
  // negation would overflow.
  unsigned long long n =
      count < 0 ? 0ULL - static_cast<unsigned long long>(count) : static_cast<unsigned long long>(count);
  const auto& self = _instance();
  if (n == 1) return t(forms.one);
  if (self._currentCode.value_or("en") != "pl") return t(forms.many);
  // Polish takes "few" for last digits 2 to 4, except 12 to 14: 3 and 22 take it, while 0, 5, 12,
  // 21 and 112 take "many".
  unsigned long long mod10 = n % 10, mod100 = n % 100;
  if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14)) return t(forms.few);
  return t(forms.many);
}

Task<std::shared_ptr<const AppTranslations::KeyMap>> AppTranslations::_loadLanguage(std::string code) {
  auto& self = _instance();
  // Only successful loads get into this cache, so a language that failed is read again on the next
  // request.
  if (auto it = self._loadedLanguages.find(code); it != self._loadedLanguages.end()) co_return it->second;
  std::string text = co_await loadAssetText("assets/translations/" + code + ".json");
  KeyMap parsed;
  try {
    parsed = KeyMap::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw FormatException(e.what());
  }
  if (!parsed.is_object()) throw FormatException("Translation file \"" + code + ".json\" must contain a JSON object.");
  auto map = std::make_shared<const KeyMap>(std::move(parsed));
  // Another load may have read the same file meanwhile; either copy will do.
  self._loadedLanguages[code] = map;
  co_return map;
}

Task<void> AppTranslations::load(std::string code) {
  std::string normalized = normalizeLanguageCode(code);
  // English comes first: if it raises, the maps, the code and the listeners are left as they were.
  std::shared_ptr<const KeyMap> english = co_await _loadLanguage("en");
  std::shared_ptr<const KeyMap> current = english;
  std::string currentCode = "en";
  if (normalized != "en") {
    std::string failure;
    bool failed = false;
    try {
      current = co_await _loadLanguage(normalized);
      // Reached only when the load succeeded, so after a failure the code stays "en" and plural
      // picks forms that match the English texts.
      currentCode = normalized;
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    }
    if (failed) {
      debugPrint("Failed to load \"" + normalized + "\" translations, using \"en\": " + failure);
      current = english;
    }
  }
  auto& self = _instance();
  // Nothing suspends between these assignments, and listeners run after them, so a listener sees
  // maps and code that belong together.
  self._englishMap = english;
  self._currentMap = current;
  self._currentCode = currentCode;
  self._notifyListeners();
}

void AppTranslations::_notifyListeners() {
  std::vector<std::uint64_t> ids;
  // The ids are copied first because a listener may change the map. One added during the round
  // waits for the next load.
  for (const auto& entry : *_listeners) ids.push_back(entry.first);
  auto keep = _listeners;
  for (auto id : ids) {
    // A listener may drop itself or another one while we go.
    auto it = keep->find(id);
    if (it == keep->end()) continue;
    // The copy keeps the function alive while it runs, even if it erases its own entry.
    auto fn = it->second;
    fn();
  }
}

ListenerSubscription AppTranslations::addListener(std::function<void()> listener) {
  auto& self = _instance();
  std::uint64_t id = self._nextListener++;
  self._listeners->emplace(id, std::move(listener));
  // The weak pointer lets a subscription outlive the listener map; dropping it then does nothing.
  return ListenerSubscription([list = std::weak_ptr(self._listeners), id] {
    if (auto l = list.lock()) l->erase(id);
  });
}

std::optional<std::string> AppTranslations::currentLocale() { return _instance()._currentCode; }

std::vector<std::string> AppTranslations::supportedLanguageCodes() {
  std::vector<std::string> codes;
  for (const auto& l : languages()) codes.push_back(l.code);
  return codes;
}

const std::vector<AppLanguage>& AppTranslations::supportedLanguages() { return languages(); }

const AppLanguage& AppTranslations::languageFor(const std::string& code) {
  // The normalised code is one from the table or "en", so the loop finds an entry. The reference
  // stays valid because the table is static.
  std::string normalized = normalizeLanguageCode(code);
  for (const auto& l : languages())
    if (l.code == normalized) return l;
  return languages().front();
}

// " PL-pl " becomes "pl", and an absent text becomes empty, which matches no language.
std::string AppTranslations::_languageOnly(const std::optional<std::string>& text) {
  if (!text) return "";
  std::string lang = toLowerAscii(trimWhitespace(*text));
  auto cut = lang.find_first_of("-_");
  if (cut != std::string::npos) lang.erase(cut);
  return lang;
}

// Unknown languages such as "de-DE" become "en", so a caller that must tell them from real English
// has to ask isSupported first.
std::string AppTranslations::normalizeLanguageCode(const std::optional<std::string>& text) {
  std::string lang = _languageOnly(text);
  for (const auto& l : languages())
    if (l.code == lang) return lang;
  return "en";
}

bool AppTranslations::isSupported(const std::optional<std::string>& text) {
  if (!text || text->empty()) return false;
  std::string lang = _languageOnly(text);
  return std::any_of(languages().begin(), languages().end(), [&](const AppLanguage& l) { return l.code == lang; });
}

void AppTranslations::resetForTesting() {
  // Listeners and the id counter are kept, so existing subscriptions still work.
  auto& self = _instance();
  self._loadedLanguages.clear();
  self._currentMap.reset();
  self._englishMap.reset();
  self._currentCode.reset();
}

// --- preference ------------------------------------------------------------

Task<void> LanguageStorage::saveLanguage(std::string code) {
  std::string normalized = AppTranslations::normalizeLanguageCode(code);
  try {
    Preferences::setString("language", normalized);
    devLog("✅ Language saved: " + normalized);
  } catch (const std::exception& e) {
    // The failure is only logged; the caller's task completes normally either way.
    devLog(std::string("🚨 Error saving language: ") + e.what());
  }
  co_return;
}

Task<std::optional<std::string>> LanguageStorage::getLanguage() {
  try {
    auto stored = Preferences::getString("language");
    // Checked before normalising, which would turn an unusable stored value into "en" and hide
    // that no choice exists.
    if (stored && AppTranslations::isSupported(stored)) co_return AppTranslations::normalizeLanguageCode(stored);
  } catch (const std::exception& e) {
    devLog(std::string("🚨 Error reading language: ") + e.what());
  }
  co_return std::nullopt;
}

// The language part of the desktop's locale ("pl_PL.UTF-8" gives "pl"),
// with the deprecated codes replaced by their current ones.
std::string systemLanguageCode() {
  std::string name;
  // The list ends with a null pointer, and only its first entry, the most preferred, is used.
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) {
    name = *n;
    break;
  }
  // Without a separator the whole name is kept, so "C" gives "c", which normalizeLanguageCode maps
  // to "en".
  std::string code = toLowerAscii(name.substr(0, name.find_first_of("_.@-")));
  static const std::map<std::string, std::string> replaced = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"tl", "fil"},
  };
  auto it = replaced.find(code);
  return it == replaced.end() ? code : it->second;
}

}  // namespace sv
