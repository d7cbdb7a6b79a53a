#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"
#include "support/shipped_texts.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/group_tiles.hpp"

namespace sv {
namespace {

// Translation files in a temporary asset root, and a store that starts empty.
class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousRoot_ = assetRoot();
    char* dir = g_dir_make_tmp("sv-translations-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    g_free(dir);
    g_mkdir_with_parents((root_ + "/assets/translations").c_str(), 0700);
    setAssetRoot(root_);
    AppTranslations::resetForTesting();
    write("en", R"json({
      "General": {"title": "Sonvera", "only": "English only", "count": 7},
      "Items": {"one": "{count} item", "few": "{count} items (few)", "many": "{count} items"},
      "Params": {"twice": "{count} of {count}", "chain": "{a}", "missing": "Hello {name}"}
    })json");
    write("pl", R"({
      "General": {"title": "Sonvera PL"},
      "Items": {"one": "{count} element", "few": "{count} elementy", "many": "{count} elementów"}
    })");
  }
  void TearDown() override {
    AppTranslations::resetForTesting();
    setAssetRoot(previousRoot_);
    g_autofree gchar* cmd = g_strdup_printf("rm -rf '%s'", root_.c_str());
    (void)system(cmd);
  }
  void write(const std::string& code, const std::string& text) {
    std::ofstream(root_ + "/assets/translations/" + code + ".json") << text;
  }

  std::string root_, previousRoot_;
};

TEST_F(TranslationTest, LooksUpCurrentLanguageThenEnglishThenGivesTheKey) {
  EXPECT_EQ(AppTranslations::t("General.title"), "[General.title]") << "empty store before the first load";
  runSync(AppTranslations::load("pl"));

  struct Case {
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"General.title", "Sonvera PL"},           // current language
      {"General.only", "English only"},          // only in English
      {"General.count", "7"},                    // a number in its text form
      {"General.nothing", std::nullopt},         // in neither file
      {"General.title.extra", std::nullopt},     // the path passes through a text
      {"General", R"({"title":"Sonvera PL"})"},  // an object in its text form
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppTranslations::maybe(c.key), c.expected) << c.key;
    EXPECT_EQ(AppTranslations::t(c.key), c.expected.value_or("[" + std::string(c.key) + "]")) << c.key;
    EXPECT_EQ(AppTranslations::get(c.key), AppTranslations::t(c.key)) << c.key;
  }
  EXPECT_EQ(TranslationKey("General.only").tr(), "English only");
}

TEST_F(TranslationTest, FillsParametersInTheirOrder) {
  runSync(AppTranslations::load("en"));
  struct Case {
    TranslationKey key;
    std::string expected;
  } cases[] = {
      {{"Params.twice", {{"count", 3}}}, "3 of 3"},
      {{"Params.missing", TranslationKey::Params::object()}, "Hello {name}"},  // placeholder without parameter
      {{"Params.missing", {{"other", "x"}}}, "Hello {name}"},                  // parameter without placeholder
      {{"Params.missing", {{"name", "Ala"}}}, "Hello Ala"},
      {{"Params.missing", {{"name", 2.5}}}, "Hello 2.5"},
      {{"Params.missing", {{"name", true}}}, "Hello true"},
      // In map order, a value that itself holds a later placeholder gets it
      // filled; the other way round it stays.
      {{"Params.chain", {{"a", "{b}"}, {"b", "x"}}}, "x"},
      {{"Params.chain", {{"b", "x"}, {"a", "{b}"}}}, "{b}"},
      {{"Nope.key", {{"count", 1}}}, "[Nope.key]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppTranslations::t(c.key), c.expected) << c.key.key() << " " << c.key.params().dump();
}

TEST_F(TranslationTest, PluralRulesOfPolishAndEnglish) {
  auto form = [](long long n) {
    return AppTranslations::plural(n, {.one = {"Items.one", {{"count", n}}},
                                       .few = {"Items.few", {{"count", n}}},
                                       .many = {"Items.many", {{"count", n}}}});
  };
  // Before any load the language counts as English (and no text is known).
  EXPECT_EQ(form(2), "[Items.many]");
  EXPECT_EQ(form(3), "[Items.many]");
  EXPECT_EQ(form(1), "[Items.one]");

  // Each form's text differs, so a form taken from the wrong slot shows.
  struct Case {
    const char* language;
    long long count;
    const char* expected;
  } cases[] = {
      {"pl", 1, "1 element"},       {"pl", -1, "-1 element"},   {"pl", 2, "2 elementy"},    {"pl", 3, "3 elementy"},
      {"pl", 4, "4 elementy"},      {"pl", 22, "22 elementy"},  {"pl", 23, "23 elementy"},  {"pl", 104, "104 elementy"},
      {"pl", -2, "-2 elementy"},    {"pl", 0, "0 elementów"},   {"pl", 5, "5 elementów"},   {"pl", 11, "11 elementów"},
      {"pl", 12, "12 elementów"},   {"pl", 13, "13 elementów"}, {"pl", 14, "14 elementów"}, {"pl", 25, "25 elementów"},
      {"pl", 112, "112 elementów"}, {"en", 1, "1 item"},        {"en", -1, "-1 item"},      {"en", 0, "0 items"},
      {"en", 2, "2 items"},         {"en", 3, "3 items"},       {"en", 21, "21 items"},
  };
  for (const auto& c : cases) {
    if (AppTranslations::currentLocale() != c.language) runSync(AppTranslations::load(c.language));
    EXPECT_EQ(form(c.count), c.expected) << c.language << " " << c.count;
  }
}

TEST(LanguageCodes, NormaliseAndSupport) {
  struct Case {
    std::optional<std::string> text;
    std::string normalized;
    bool supported;
  } cases[] = {
      {"PL-pl", "pl", true}, {"pl_PL", "pl", true},  {" en ", "en", true}, {"PL", "pl", true},
      {"de", "en", false},   {"de_DE", "en", false}, {"", "en", false},    {std::nullopt, "en", false},
      {"   ", "en", false},  {"-pl", "en", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppTranslations::normalizeLanguageCode(c.text), c.normalized) << c.text.value_or("<none>");
    EXPECT_EQ(AppTranslations::isSupported(c.text), c.supported) << c.text.value_or("<none>");
  }
  EXPECT_EQ(AppTranslations::supportedLanguageCodes(), (std::vector<std::string>{"en", "pl"}));
  EXPECT_EQ(AppTranslations::languageFor("pl_PL").labelKey, "Settings.Language.pl");
  EXPECT_EQ(AppTranslations::languageFor("pl").flag, "assets/images/polish.svg");
  EXPECT_EQ(AppTranslations::languageFor("xx").code, "en");
}

TEST_F(TranslationTest, LoadSelectsNormalisedLanguageAndTellsListeners) {
  int told = 0;
  auto subscription = AppTranslations::addListener([&] { ++told; });
  EXPECT_EQ(AppTranslations::currentLocale(), std::nullopt);

  LogCapture log;
  runSync(AppTranslations::load("PL-pl"));
  EXPECT_EQ(AppTranslations::currentLocale(), "pl");
  EXPECT_EQ(told, 1);

  runSync(AppTranslations::load("de"));
  EXPECT_EQ(AppTranslations::currentLocale(), "en");
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(log.debugLines().empty()) << "an unsupported code is plain English, not a failure";

  // Files are read once: a change on disk is not seen by later loads.
  write("pl", R"({"General": {"title": "changed"}})");
  runSync(AppTranslations::load("pl"));
  EXPECT_EQ(AppTranslations::t("General.title"), "Sonvera PL");

  subscription.reset();
  runSync(AppTranslations::load("en"));
  EXPECT_EQ(told, 3) << "an ended subscription hears nothing";
}

TEST_F(TranslationTest, FileWithAListFallsBackToEnglishAndIsTriedAgainLater) {
  write("pl", R"(["not", "an", "object"])");
  LogCapture log;
  runSync(AppTranslations::load("pl"));
  EXPECT_EQ(AppTranslations::currentLocale(), "en");
  EXPECT_EQ(AppTranslations::t("General.title"), "Sonvera");
  ASSERT_EQ(log.debugLines().size(), 1u);
  EXPECT_EQ(
      log.debugLines()[0],
      "Failed to load \"pl\" translations, using \"en\": Translation file \"pl.json\" must contain a JSON object.");

  write("pl", "{ not json");
  log.clear();
  runSync(AppTranslations::load("pl"));
  EXPECT_EQ(AppTranslations::currentLocale(), "en");
  ASSERT_EQ(log.debugLines().size(), 1u);
  EXPECT_EQ(log.debugLines()[0].rfind("Failed to load \"pl\" translations, using \"en\": ", 0), 0u);

  // Failures are not kept.
  write("pl", R"({"General": {"title": "Naprawione"}})");
  runSync(AppTranslations::load("pl"));
  EXPECT_EQ(AppTranslations::currentLocale(), "pl");
  EXPECT_EQ(AppTranslations::t("General.title"), "Naprawione");
}

TEST_F(TranslationTest, MissingEnglishFailsAndChangesNothing) {
  g_remove((root_ + "/assets/translations/en.json").c_str());
  int told = 0;
  auto subscription = AppTranslations::addListener([&] { ++told; });
  EXPECT_THROW(runSync(AppTranslations::load("pl")), std::exception);
  EXPECT_EQ(told, 0);
  EXPECT_EQ(AppTranslations::currentLocale(), std::nullopt);
  EXPECT_EQ(AppTranslations::t("General.title"), "[General.title]") << "Polish was not made current either";
}

// The shipped files, read as they are on disk: every text under its dotted key.
std::map<std::string, std::string> shippedTexts(const std::string& code) {
  std::ifstream in(std::string(SONVERA_TEST_SOURCE_DIR) + "/assets/translations/" + code + ".json");
  const auto json = nlohmann::json::parse(in);
  EXPECT_TRUE(json.is_object()) << code;
  std::map<std::string, std::string> out;
  std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& j,
                                                                            const std::string& prefix) {
    for (const auto& [k, v] : j.items()) {
      const std::string path = prefix.empty() ? k : prefix + "." + k;
      if (v.is_object()) {
        walk(v, path);
      } else {
        EXPECT_TRUE(v.is_string() && !v.get<std::string>().empty()) << code << ": " << path;
        out[path] = v.is_string() ? v.get<std::string>() : v.dump();
      }
    }
  };
  walk(json, "");
  return out;
}

std::set<std::string> placeholdersOf(const std::string& text) {
  static const std::regex placeholder(R"(\{[A-Za-z][A-Za-z0-9_]*\})");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

// The words of a text in lower case (letters, joined by hyphens), without
// its placeholders; single letters are left out, as both languages have
// words of one letter ("a", "i").
std::vector<std::string> wordsOf(const std::string& text) {
  const std::string plain = std::regex_replace(text, std::regex(R"(\{[^}]*\})"), " ");
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    while (!word.empty() && word.back() == '-') word.pop_back();
    if (g_utf8_strlen(word.c_str(), -1) > 1) out.push_back(word);
    word.clear();
  };
  for (const char* p = plain.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_isalpha(c) || (c == '-' && !word.empty())) {
      char buffer[6];
      word.append(buffer, g_unichar_to_utf8(g_unichar_tolower(c), buffer));
    } else {
      flush();
    }
  }
  flush();
  return out;
}

TEST(ShippedTranslations, BothFilesSayTheSameThingsInTheirOwnWords) {
  const auto en = shippedTexts("en"), pl = shippedTexts("pl");
  for (const auto& [key, text] : en) EXPECT_TRUE(pl.contains(key)) << "only in en.json: " << key;
  for (const auto& [key, text] : pl) EXPECT_TRUE(en.contains(key)) << "only in pl.json: " << key;
  for (const auto& language : AppTranslations::supportedLanguages())
    EXPECT_TRUE(en.contains(language.labelKey)) << language.labelKey;

  for (const auto& [key, text] : en) {
    if (!pl.contains(key)) continue;
    EXPECT_EQ(placeholdersOf(text), placeholdersOf(pl.at(key))) << "placeholders differ: " << key;
  }
  for (const auto* texts : {&en, &pl})
    for (const auto& [key, text] : *texts)
      EXPECT_EQ(text.find("..."), std::string::npos) << "three dots instead of an ellipsis: " << key << ": " << text;

  // A word of the English texts in a Polish one is English left untranslated,
  // unless it is a name, a technical term or a word Polish spells the same.
  const std::set<std::string> allowed = {// names of the product, its maker, its devices and other companies
                                         "sonvera", "corvel", "works", "streamer", "box", "mini", "player", "google",
                                         "microsoft", "stripe", "przelewy", "ios",
                                         // technical terms Polish uses as they are
                                         "e-mail", "url", "mac", "nip", "vat", "ok", "online", "offline", "open",
                                         "link", "menu", "folder", "panel", "plan", "limit", "status", "start",
                                         "problem",
                                         // the names of keys, as Polish keyboards and guides write them
                                         "enter",
                                         // Polish words that happen to be spelled like English ones
                                         "do", "go", "to", "we"};
  std::set<std::string> englishWords;
  for (const auto& [key, text] : en)
    for (const auto& word : wordsOf(text)) englishWords.insert(word);
  for (const auto& [key, text] : pl)
    for (const auto& word : wordsOf(text))
      EXPECT_TRUE(!englishWords.contains(word) || allowed.contains(word))
          << "English \"" << word << "\" in pl.json: " << key << ": " << text;
}

// Messages of one kind read alike: a failure is a sentence with its full
// stop (not the payment status labels, the button naming one, or the start
// that the sign-in's attempt count follows), and a question about a named
// thing puts the name in as it is, without quotes.
TEST(ShippedTranslations, MessagesOfOneKindShareOneForm) {
  const std::set<std::string> labels = {"PricingPage.paymentFailed", "PricingPage.statusFailed",
                                        "PendingOrders.status.failed", "loginPage.connectionFailed"};
  const std::regex failure("fail|error", std::regex::icase);
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    const auto texts = shippedTexts(language);
    for (const auto& [key, text] : texts) {
      if (std::regex_search(key, failure) && !labels.contains(key)) {
        EXPECT_TRUE(text.ends_with(".")) << key << ": " << text;
      }
    }
    // The English device question keeps the quotes its built-in text has.
    std::vector<std::string> questions = {"GroupInfoCard.deleteGroupConfirmTitle"};
    if (std::string(language) == "pl") questions.push_back("DeviceLimitExceeded.deleteDeviceMessage");
    for (const auto& key : questions)
      EXPECT_TRUE(texts.at(key).ends_with(" {name}?") || texts.at(key).ends_with("\n{name}?"))
          << key << ": " << texts.at(key);
    const std::string middle = texts.at("ConfirmationPopup.removeFromGroupMiddle");
    EXPECT_TRUE(texts.at("ConfirmationPopup.removeFromGroupPrefix").ends_with(" "));
    EXPECT_TRUE(middle.starts_with(" ") && middle.ends_with(" ")) << middle;
    EXPECT_EQ(texts.at("ConfirmationPopup.removeFromGroupSuffix"), "?");
  }
}

// The program's own texts speak in one voice in each language: a
// confirmation in one form, one kind of dash, a field's complaint a
// sentence, and a thing a reader is told about in the words the screen uses.
TEST(ShippedTranslations, EachLanguageKeepsOneVoice) {
  const auto en = shippedTexts("en"), pl = shippedTexts("pl");
  const auto lastSegment = [](const std::string& key) { return key.substr(key.rfind('.') + 1); };

  // "Your password has been changed", never "… successfully"; a banner's
  // heading above its own sentence is the one short form.
  const std::set<std::string> headings = {"UserPage.contactBannerSuccess"};
  const std::regex confirmation("(Success|Saved)$"), perfect(R"(\b(has|have) been\b)");
  for (const auto& [key, text] : en) {
    EXPECT_EQ(toLowerAscii(text).find("successful"), std::string::npos) << key << ": " << text;
    if (std::regex_search(lastSegment(key), confirmation) && !headings.contains(key)) {
      EXPECT_TRUE(std::regex_search(text, perfect)) << "a confirmation in another form: " << key << ": " << text;
    }
  }

  const std::regex fieldError("invalid|required|minlength|donotmatch|exists", std::regex::icase);
  for (const auto* texts : {&en, &pl}) {
    for (const auto& [key, text] : *texts) {
      // One dash, the en dash between spaces (or opening a text that
      // continues another): no em dash, no hyphen standing in for one.
      EXPECT_EQ(text.find("—"), std::string::npos) << "an em dash: " << key << ": " << text;
      EXPECT_EQ(text.find(" - "), std::string::npos) << "a hyphen as a dash: " << key << ": " << text;
      for (std::size_t at = text.find("–"); at != std::string::npos; at = text.find("–", at + 1)) {
        const std::size_t after = at + std::string("–").size();
        EXPECT_TRUE((at == 0 || text[at - 1] == ' ') && after < text.size() && text[after] == ' ')
            << "an en dash without its spaces: " << key << ": " << text;
      }
      // What a field says is wrong with it is a full sentence.
      if (std::regex_search(lastSegment(key), fieldError) || key == "GroupDialog.enterGroupName") {
        EXPECT_TRUE(text.ends_with(".")) << "a field error without its full stop: " << key << ": " << text;
      }
      // An order's number follows its noun, as a name does.
      EXPECT_EQ(text.find(": {orderId}"), std::string::npos) << key << ": " << text;
    }
  }

  struct Case {
    const char* what;
    const std::map<std::string, std::string>& texts;
    const char* key;
    std::vector<std::string> words;  // each one of the text's words
  } cases[] = {
      // A failed deletion names what could not be deleted.
      {"a device's deletion", en, "Fail.delete", {"device"}},
      {"a group's deletion", en, "Fail.deleteGroup", {"group"}},
      {"a device's deletion", pl, "Fail.delete", {"urządzenia"}},
      {"a group's deletion", pl, "Fail.deleteGroup", {"grupy"}},
      // The group card fails to save with the verb its other failure uses.
      {"the group card's failure", pl, "GroupInfoCard.applyFail", {"zapisać"}},
      {"the group card's failure", pl, "GroupInfoCard.applyError", {"zapisać"}},
      // A reader hears a device's state in the words its page shows.
      {"the reader's online", pl, "Accessibility.online", {"online"}},
      {"the reader's offline", pl, "Accessibility.offline", {"offline"}},
      {"the screen's online", pl, "GroupConfigPage.devicesOnline", {"online"}},
      {"the screen's offline", pl, "ConfigPage.deviceOfflineWarning", {"offline"}},
      {"the reader's count", pl, "Accessibility.onlineCount", {"online"}},
      // Chosen groups and time zones (both feminine) alike: the impersonal
      // form fits every gender.
      {"a chosen item", pl, "Accessibility.selected", {"wybrano"}},
      // The parts of a time field, each in the singular.
      {"an hour field", en, "Accessibility.hour", {"hour"}},
      {"a minute field", en, "Accessibility.minute", {"minute"}},
      {"an hour field", pl, "Accessibility.hour", {"godzina"}},
      {"a minute field", pl, "Accessibility.minute", {"minuta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.key);
    ASSERT_TRUE(c.texts.contains(c.key));
    const std::vector<std::string> words = wordsOf(c.texts.at(c.key));
    for (const auto& word : c.words)
      EXPECT_TRUE(std::find(words.begin(), words.end(), word) != words.end())
          << "no \"" << word << "\" in " << c.texts.at(c.key);
  }
}

// The shipped files loaded the way the program loads them.
class ShippedTexts : public test::ShippedTextsTest {};

TEST_F(ShippedTexts, CountedThingsTakeTheFormOfTheirNumber) {
  const PluralForms devices{.one = "UserPage.device", .few = "UserPage.devices", .many = "UserPage.devicesMany"};
  const PluralForms stations{
      .one = "UserPage.radioStation", .few = "UserPage.radioStations", .many = "UserPage.radioStationsMany"};
  const PluralForms streamers{
      .one = "UserPage.streamer", .few = "UserPage.streamers", .many = "UserPage.streamersMany"};
  struct Case {
    const char* language;
    const PluralForms& forms;
    long long count;
    const char* expected;
  } cases[] = {
      {"pl", devices, 1, "urządzenie"},
      {"pl", devices, 2, "urządzenia"},
      {"pl", devices, 5, "urządzeń"},
      {"pl", devices, 12, "urządzeń"},
      {"pl", devices, 22, "urządzenia"},
      {"pl", devices, 25, "urządzeń"},
      {"pl", stations, 1, "stacja radiowa"},
      {"pl", stations, 3, "stacje radiowe"},
      {"pl", stations, 5, "stacji radiowych"},
      {"pl", streamers, 1, "streamer"},
      {"pl", streamers, 4, "streamery"},
      {"pl", streamers, 0, "streamerów"},
      {"en", devices, 1, "device"},
      {"en", devices, 2, "devices"},
      {"en", devices, 5, "devices"},
      {"en", stations, 1, "radio station"},
      {"en", stations, 0, "radio stations"},
      {"en", streamers, 22, "streamers"},
  };
  for (const auto& c : cases) {
    if (AppTranslations::currentLocale() != c.language) runSync(AppTranslations::load(c.language));
    EXPECT_EQ(AppTranslations::plural(c.count, c.forms), c.expected) << c.language << " " << c.count;
  }
}

// "online/total" is read "online of total", so in Polish the noun is in the
// genitive: singular after a total of one, plural after any other total,
// 22 included; the form follows the total, never the online count.
TEST_F(ShippedTexts, OnlineOfTotalTakesTheGenitiveOfTheTotal) {
  const PluralForms onlineOfGroupPage{.one = "GroupConfigPage.devicesOnlineOne",
                                      .few = "GroupConfigPage.devicesOnlineFew",
                                      .many = "GroupConfigPage.devicesOnline"};
  struct Case {
    const char* language;
    int total;
    const char* tile;       // a group tile with no member online
    const char* groupPage;  // after "online/total" on the group page
  } cases[] = {
      {"pl", 1, "0/1 urządzenia", "urządzenia online"}, {"pl", 2, "0/2 urządzeń", "urządzeń online"},
      {"pl", 5, "0/5 urządzeń", "urządzeń online"},     {"pl", 12, "0/12 urządzeń", "urządzeń online"},
      {"pl", 22, "0/22 urządzeń", "urządzeń online"},   {"en", 1, "0/1 device", "device online"},
      {"en", 2, "0/2 devices", "devices online"},       {"en", 5, "0/5 devices", "devices online"},
      {"en", 12, "0/12 devices", "devices online"},     {"en", 22, "0/22 devices", "devices online"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.total));
    if (AppTranslations::currentLocale() != c.language) runSync(AppTranslations::load(c.language));
    std::vector<std::string> macs;
    for (int i = 0; i < c.total; ++i) macs.push_back("AA:00:00:00:00:" + std::to_string(10 + i));
    EXPECT_EQ(groupFaceOf("g1", DeviceGroup("Hall", macs), {}).countText(), c.tile);
    EXPECT_EQ(AppTranslations::plural(c.total, onlineOfGroupPage), c.groupPage);
  }
}

// How a step of the order's indicator is read out.
TEST_F(ShippedTexts, OrderStepsSayWhichStepIsCurrentAndWhichAreDone) {
  struct Case {
    const char* language;
    const char* key;
    const char* expected;
  } cases[] = {
      {"pl", "DeviceOrder.stepDone", "Wysyłka, krok ukończony"},
      {"pl", "DeviceOrder.stepCurrent", "Wysyłka, bieżący krok"},
      {"en", "DeviceOrder.stepDone", "Shipping, step done"},
      {"en", "DeviceOrder.stepCurrent", "Shipping, current step"},
  };
  for (const auto& c : cases) {
    if (AppTranslations::currentLocale() != c.language) runSync(AppTranslations::load(c.language));
    EXPECT_EQ(AppTranslations::t(TranslationKey(c.key, {{"step", AppTranslations::t("DeviceOrder.shippingStep")}})),
              c.expected)
        << c.language << " " << c.key;
  }
}

TEST_F(ShippedTexts, PiecesThatAreJoinedFitTogether) {
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    runSync(AppTranslations::load(language));
    // Followed directly by the e-mail address, which ends the text: a colon
    // before it, so the sentence does not stop after the address.
    for (const char* key : {"CreateAccount.accountCreated", "PasswordReset.emailSent"}) {
      const std::string text = AppTranslations::t(key);
      EXPECT_TRUE(text.ends_with(": ")) << key << ": " << text;
    }
    // The question around the two names: no word runs into a name.
    const std::string prefix = AppTranslations::t("ConfirmationPopup.removeFromGroupPrefix");
    const std::string middle = AppTranslations::t("ConfirmationPopup.removeFromGroupMiddle");
    auto opensCleanly = [](const std::string& t) { return t.ends_with(" ") || t.ends_with("„"); };
    auto closesCleanly = [](const std::string& t) { return t.starts_with(" ") || t.starts_with("”"); };
    EXPECT_TRUE(opensCleanly(prefix)) << prefix;
    EXPECT_TRUE(closesCleanly(middle) && opensCleanly(middle)) << middle;
    // The emphasis of the hard-reload question looks for this text in it.
    const std::string message = AppTranslations::t("ServerDownPage.hardReloadConfirmMessage");
    EXPECT_NE(message.find(AppTranslations::t("ServerDownPage.sessionClear")), std::string::npos) << message;
  }
}

// The preference lives in a temporary config folder for the whole program.
class LanguageStorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char* dir = g_dir_make_tmp("sv-prefs-XXXXXX", nullptr);
    g_setenv("XDG_CONFIG_HOME", dir, TRUE);
    g_free(dir);
  }
};

TEST_F(LanguageStorageTest, SavesNormalisedCodeAndReadsOnlySupportedOnes) {
  // GLib fixes the config folder on first use; write only into a temporary one.
  if (Preferences::filePath().rfind(g_get_tmp_dir(), 0) != 0)
    GTEST_SKIP() << "the user config folder is not a temporary one: " << Preferences::filePath();
  LogCapture log;
  runSync(LanguageStorage::saveLanguage("PL_pl"));
  EXPECT_TRUE(log.contains("✅ Language saved: pl"));
  EXPECT_EQ(Preferences::getString("language"), "pl");
  EXPECT_EQ(runSync(LanguageStorage::getLanguage()), "pl");

  Preferences::setString("language", "de");
  EXPECT_EQ(runSync(LanguageStorage::getLanguage()), std::nullopt);
  Preferences::setString("language", " EN ");
  EXPECT_EQ(runSync(LanguageStorage::getLanguage()), "en");

  runSync(LanguageStorage::saveLanguage("xx"));
  EXPECT_EQ(Preferences::getString("language"), "en") << "an unsupported choice is stored as English";

  // A preferences file that cannot be parsed counts as no preference.
  std::ofstream(Preferences::filePath()) << "[[[ not a key file";
  log.clear();
  EXPECT_EQ(runSync(LanguageStorage::getLanguage()), std::nullopt);
  EXPECT_TRUE(log.contains("🚨 Error reading language: ")) << (log.lines().empty() ? "" : log.lines().back());
  g_remove(Preferences::filePath().c_str());
}

}  // namespace
}  // namespace sv
