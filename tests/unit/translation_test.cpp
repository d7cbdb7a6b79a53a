#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/assets.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"
#include "translations/translation.hpp"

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
      {"General.title", "Sonvera PL"},      // current language
      {"General.only", "English only"},     // only in English
      {"General.count", "7"},               // a number in its text form
      {"General.nothing", std::nullopt},    // in neither file
      {"General.title.extra", std::nullopt},  // the path passes through a text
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
  for (const auto& c : cases) EXPECT_EQ(AppTranslations::t(c.key), c.expected) << c.key.key() << " " << c.key.params().dump();
}

TEST_F(TranslationTest, PluralRulesOfPolishAndEnglish) {
  auto form = [](long long n) {
    return AppTranslations::plural(n, {"Items.one", {{"count", n}}}, {"Items.few", {{"count", n}}},
                                   {"Items.many", {{"count", n}}});
  };
  // Before any load the language counts as English (and no text is known).
  EXPECT_EQ(form(2), "[Items.many]");
  EXPECT_EQ(form(3), "[Items.many]");
  EXPECT_EQ(form(1), "[Items.one]");

  runSync(AppTranslations::load("pl"));
  for (long long n : {1LL}) EXPECT_EQ(form(n), std::to_string(n) + " element") << n;
  for (long long n : {2LL, 3LL, 4LL, 22LL, 23LL, 104LL}) EXPECT_EQ(form(n), std::to_string(n) + " elementy") << n;
  for (long long n : {0LL, 5LL, 11LL, 12LL, 13LL, 14LL, 25LL, 112LL})
    EXPECT_EQ(form(n), std::to_string(n) + " elementów") << n;
  EXPECT_EQ(form(-2), "-2 elementy") << "the sign does not count";
  EXPECT_EQ(form(-1), "-1 element");

  runSync(AppTranslations::load("en"));
  EXPECT_EQ(form(1), "1 item");
  for (long long n : {0LL, 2LL, 3LL, 21LL}) EXPECT_EQ(form(n), std::to_string(n) + " items") << n;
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
  EXPECT_EQ(log.debugLines()[0],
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

// The shipped files: both parse, and hold the same keys.
TEST(ShippedTranslations, BothFilesHoldTheSameKeys) {
  auto keys = [](const std::string& code) {
    std::ifstream in(std::string(SONVERA_TEST_SOURCE_DIR) + "/assets/translations/" + code + ".json");
    auto json = nlohmann::json::parse(in);
    EXPECT_TRUE(json.is_object()) << code;
    std::vector<std::string> out;
    std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& j,
                                                                              const std::string& prefix) {
      for (const auto& [k, v] : j.items()) {
        std::string path = prefix.empty() ? k : prefix + "." + k;
        if (v.is_object())
          walk(v, path);
        else {
          EXPECT_TRUE(v.is_string() && !v.get<std::string>().empty()) << code << ": " << path;
          out.push_back(path);
        }
      }
    };
    walk(json, "");
    return out;
  };
  auto en = keys("en"), pl = keys("pl");
  EXPECT_EQ(en, pl);
  for (const auto& language : AppTranslations::supportedLanguages())
    EXPECT_NE(std::find(en.begin(), en.end(), language.labelKey), en.end()) << language.labelKey;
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
