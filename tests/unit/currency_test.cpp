// Money in whole grosze: price texts, VAT both ways, rounded divisions, the
// formatter and the currency substitution in translated texts.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "translations/translation.hpp"
#include "utils/currency.hpp"

namespace sv {
namespace {

TEST(MoneyTest, VatFromANetOrAGrossSumRoundsHalfAGroszAwayFromZero) {
  struct Case {
    bool fromNet;
    Grosze given;
    VatAmounts want;
  };
  // Without a rate given, VAT is 23 percent: 2450 * 23 / 100 = 563.5, which becomes 564, and the
  // gross is 3014. From a gross of 10000 the net is 10000 / 1.23 = 8130.08, so 8130, leaving 1870
  // for VAT.
  const std::vector<Case> cases = {
      {true, 2450, {2450, 564, 3014}},      // 563.5 up
      {true, 3750, {3750, 863, 4613}},      // 862.5 up
      {true, 250, {250, 58, 308}},          // 57.5 up
      {true, 41500, {41500, 9545, 51045}},  // exact
      {true, 0, {0, 0, 0}},
      {true, 1, {1, 0, 1}},             // 0.23 down
      {true, 2, {2, 0, 2}},             // 0.46 down
      {true, 3, {3, 1, 4}},             // 0.69 up
      {true, -250, {-250, -58, -308}},  // a credit rounds like its charge
      {false, 10000, {8130, 1870, 10000}},
      {false, 36900, {30000, 6900, 36900}},
      {false, 49200, {40000, 9200, 49200}},
      {false, 1, {1, 0, 1}},
      {false, -10000, {-8130, -1870, -10000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.fromNet ? "net " : "gross ") + std::to_string(c.given));
    VatAmounts got = c.fromNet ? vatFromNet(c.given) : vatFromGross(c.given);
    EXPECT_EQ(got, c.want) << got.net << " + " << got.vat << " = " << got.gross;
    // Rounding must not lose or add a grosz between the parts, whichever side the sum started
    // from.
    EXPECT_EQ(got.net + got.vat, got.gross);
  }
  // Far beyond any order, the sums stop at the edge instead of wrapping.
  const Grosze max = std::numeric_limits<Grosze>::max();
  // The gross is capped here, so net plus VAT no longer equals it and the sum is not checked for
  // this direction.
  EXPECT_EQ(vatFromNet(max).gross, max);
  EXPECT_GT(vatFromNet(max).vat, 0);
  EXPECT_EQ(vatFromGross(max).net + vatFromGross(max).vat, max);
  // Another rate rounds the same way.
  EXPECT_EQ(vatFromNet(3750, 8), (VatAmounts{3750, 300, 4050}));
  // 1250 * 5 / 100 = 62.5, which goes up to 63; the 8 percent case above is exact.
  EXPECT_EQ(vatFromNet(1250, 5), (VatAmounts{1250, 63, 1313}));
}

TEST(MoneyTest, DivisionsRoundHalfAwayFromZero) {
  struct Case {
    Grosze amount;
    std::int64_t divisor;
    Grosze want;
  };
  // -30 / 12 = -2.5 goes to -3, away from zero, and 29 / 12 = 2.42 goes down to 2. A divisor of
  // zero gives 0 instead of trapping. The smallest amount must survive division by 1, although its
  // absolute value does not fit the type.
  const std::vector<Case> cases = {
      {33600, 12, 2800},   {25900, 12, 2158},  // 2158.33
      {448200, 12, 37350}, {30, 12, 3},        // 2.5 up
      {-30, 12, -3},       {29, 12, 2},
      {7, 0, 0},           {std::numeric_limits<Grosze>::min(), 1, std::numeric_limits<Grosze>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(divideRounded(c.amount, c.divisor), c.want) << c.amount << " / " << c.divisor;
}

TEST(MoneyTest, PriceTextsAreWholeGroszeOrZero) {
  struct Case {
    const char* text;
    Grosze want;
  };
  // The whole text has to be an integer, with an optional minus. "12.50" and "3100zl" give 0, not
  // the digits in front, and so does a number too large for the type.
  const std::vector<Case> cases = {
      {"2999", 2999},
      {"3100", 3100},
      {"-500", -500},
      {"0", 0},
      {"12.50", 0},
      {"29.99", 0},
      {"", 0},
      {"abc", 0},
      {"3100zl", 0},
      {"1e3", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(groszeFromPriceText(c.text), c.want) << '"' << c.text << '"';
}

TEST(MoneyTest, PriceTextsBeyondTheBoundAreNoPriceAtAll) {
  struct Case {
    const char* text;
    std::optional<Grosze> want;
  };
  // The bound itself is still a price, on both sides. An integer beyond it gives no value, even
  // one too long for 64 bits, while text that is no integer remains 0. That is why "1e13" is 0 and
  // not empty, and why the spaces and plus sign around 1000000000001 do not hide its size.
  const std::vector<Case> cases = {
      {"1000000000000", kAmountBound},
      {"-1000000000000", -kAmountBound},
      {"1000000000001", std::nullopt},
      {"-1000000000001", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-99999999999999999999", std::nullopt},
      {" +1000000000001 ", std::nullopt},
      {"-500", -500},
      {"12.50", 0},
      {"", 0},
      {"1e13", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(boundedPriceText(c.text), c.want) << '"' << c.text << '"';
}

TEST(MoneyTest, SumsAndProductsStopAtTheEdgeInsteadOfWrapping) {
  constexpr Grosze top = std::numeric_limits<Grosze>::max(), bottom = std::numeric_limits<Grosze>::min();
  struct Case {
    const char* what;
    Grosze got, want;
  };
  // Results outside the type stop at the edge on the side of their sign. The last row needs this
  // because the negative range reaches one further than the positive, so bottom * -1 would be top
  // + 1.
  const std::vector<Case> cases = {
      {"sum", addAmounts(kAmountBound, kAmountBound), 2 * kAmountBound},
      {"sum past the top", addAmounts(top, 1), top},
      {"sum past the bottom", addAmounts(bottom, -1), bottom},
      {"difference", subtractAmounts(-5, 7), -12},
      {"difference past the top", subtractAmounts(top, -1), top},
      {"difference past the bottom", subtractAmounts(bottom, 1), bottom},
      {"product", multiplyAmount(kAmountBound, kQuantityBound), kAmountBound * kQuantityBound},
      {"product past the top", multiplyAmount(top, 12), top},
      {"negative product past the bottom", multiplyAmount(-kAmountBound, 10 * kAmountBound), bottom},
      {"the most negative amount times -1", multiplyAmount(bottom, -1), top},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // Both limits are inclusive. Amounts are bounded on either side of zero, but a quantity may not
  // be negative.
  EXPECT_TRUE(isBoundedAmount(-kAmountBound) && isBoundedAmount(kAmountBound));
  EXPECT_FALSE(isBoundedAmount(kAmountBound + 1) || isBoundedAmount(-kAmountBound - 1));
  EXPECT_TRUE(isBoundedQuantity(0) && isBoundedQuantity(kQuantityBound));
  EXPECT_FALSE(isBoundedQuantity(-1) || isBoundedQuantity(kQuantityBound + 1));
}

TEST(MoneyTest, FormatPrintsGroszeExactlyWithTheSymbolInItsPlace) {
  struct Case {
    Grosze amount;
    const char* want;
  };
  // Amounts under one złoty have a whole part of 0, which cannot carry a sign, so -1 must still
  // print as "-0.01". The smallest amount has no positive counterpart in the type, yet must print
  // every digit.
  const std::vector<Case> cases = {
      {0, "0.00 zł"},
      {3100, "31.00 zł"},
      {498000, "4980.00 zł"},
      {123450, "1234.50 zł"},
      {-500, "-5.00 zł"},
      {-1, "-0.01 zł"},
      {5, "0.05 zł"},
      {-99, "-0.99 zł"},
      {std::numeric_limits<Grosze>::max(), "92233720368547758.07 zł"},
      {std::numeric_limits<Grosze>::min(), "-92233720368547758.08 zł"},
  };
  for (const auto& c : cases) EXPECT_EQ(Currency::format(c.amount), c.want) << c.amount;

  const auto& table = currencyTable();
  std::vector<std::string> codes;
  // Joining code and symbol checks both at once, and the list also fixes the order that table[1]
  // and table[3] below depend on.
  for (const auto& [code, config] : table) codes.push_back(code + config.symbol);
  EXPECT_EQ(codes, (std::vector<std::string>{"PLNzł", "EUR€", "USD$", "GBP£"}));
  EXPECT_EQ(CurrencyService::formatAmount(123450, table[1].second), "€1234.50");
  // The pound sign goes in front of the minus, while złoty follows the number after a space.
  EXPECT_EQ(CurrencyService::formatAmount(-5, table[3].second), "£-0.05");
  EXPECT_EQ(CurrencyService::_instance().config().code, "PLN");
}

// Translation files in a temporary asset root.
class CurrencyTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the root is changed, so TearDown can put it back for the tests that follow.
    previousRoot_ = assetRoot();
    char* dir = g_dir_make_tmp("sv-currency-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    // GLib allocated the path, so it is copied into root_ and then freed here.
    g_free(dir);
    g_mkdir_with_parents((root_ + "/assets/translations").c_str(), 0700);
    // The stream is a temporary that closes at the end of the statement, so the file is fully
    // written before load reads it.
    std::ofstream(root_ + "/assets/translations/en.json") << R"({"Price": {
      "perMonth": "{currency}/month", "both": "{currency} net, {currency} gross", "plain": "Total",
      "withParam": "{amount} {currency}"}})";
    // Polish gets a single key, so the other texts have to come from English.
    std::ofstream(root_ + "/assets/translations/pl.json") << R"({"Price": {"perMonth": "{currency}/mies."}})";
    // The root has to point at the new files before the translations are reset and loaded.
    setAssetRoot(root_);
    AppTranslations::resetForTesting();
    runSync(AppTranslations::load("en"));
  }
  void TearDown() override {
    AppTranslations::resetForTesting();
    setAssetRoot(previousRoot_);
    // Files go first, then the directories from the inside out, since g_rmdir removes a directory
    // only when it is empty.
    for (const char* f : {"/assets/translations/en.json", "/assets/translations/pl.json"})
      g_remove((root_ + f).c_str());
    g_rmdir((root_ + "/assets/translations").c_str());
    g_rmdir((root_ + "/assets").c_str());
    g_rmdir(root_.c_str());
  }
  std::string root_, previousRoot_;
};

TEST_F(CurrencyTextTest, EveryCurrencyPlaceholderBecomesTheCode) {
  EXPECT_EQ(Currency::t("Price.perMonth"), "PLN/month");
  EXPECT_EQ(Currency::t("Price.both"), "PLN net, PLN gross");
  EXPECT_EQ(Currency::t("Price.plain"), "Total");
  // The amount comes from the key's own parameters and the currency from Currency::t, so both
  // kinds of placeholder can share one text.
  EXPECT_EQ(Currency::t(TranslationKey("Price.withParam", {{"amount", "31.00"}})), "31.00 PLN");
  // A missing key comes back in brackets, and the currency is substituted in that fallback text
  // too.
  EXPECT_EQ(Currency::t("Missing.{currency}"), "[Missing.PLN]");
  runSync(AppTranslations::load("pl"));
  EXPECT_EQ(Currency::t("Price.perMonth"), "PLN/mies.");
  EXPECT_EQ(Currency::t("Price.both"), "PLN net, PLN gross") << "English behind Polish";
}

}  // namespace
}  // namespace sv
