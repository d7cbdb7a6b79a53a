// Money: whole grosze (hundredths of a złoty) from the wire to the screen.
// No money path goes through binary floating point, so one order never shows
// two totals and half a grosz always rounds the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "translations/translation_keys.hpp"

namespace sv {

using Grosze = std::int64_t;

// What the backend may send as one amount or one quantity. Anything beyond
// makes the record it came in unreadable: no real price comes near, and
// within these bounds no sum or product of a few of them can leave the
// range of Grosze.
inline constexpr Grosze kAmountBound = 1'000'000'000'000;  // grosze, either sign
inline constexpr std::int64_t kQuantityBound = 1'000'000;  // units, never negative
bool isBoundedAmount(Grosze amount);
bool isBoundedQuantity(std::int64_t quantity);

// A price text of the price list: a whole decimal number of grosze ("2999",
// "-500"); anything else ("", "12.50", letters) is 0. A whole number beyond
// kAmountBound is none: the list holding it cannot be used.
std::optional<Grosze> boundedPriceText(std::string_view text);
// The same with every unusable text as 0.
Grosze groszeFromPriceText(std::string_view text);

// Sums, differences and products of amounts in wide arithmetic: a result
// that would leave the range stops at its edge instead of wrapping into a
// wrong sign.
Grosze addAmounts(Grosze a, Grosze b);
Grosze subtractAmounts(Grosze a, Grosze b);
Grosze multiplyAmount(Grosze amount, std::int64_t factor);

// amount / divisor rounded half away from zero; divisor > 0. Per-unit and
// per-month figures go through it.
Grosze divideRounded(Grosze amount, std::int64_t divisor);

// VAT at 23 %, rounded half away from zero, once per sum (never per line).
inline constexpr std::int64_t kVatPercent = 23;

struct VatAmounts {
  Grosze net = 0;
  Grosze vat = 0;
  Grosze gross = 0;
  bool operator==(const VatAmounts&) const = default;
};

// From a net sum: VAT = net × percent / 100, gross = net + VAT.
VatAmounts vatFromNet(Grosze net, std::int64_t percent = kVatPercent);
// From a gross sum the backend sent: net = gross × 100 / 123, VAT = the rest,
// so net + VAT is the backend's figure to the grosz.
VatAmounts vatFromGross(Grosze gross);

// One entry of the currency table.
struct CurrencyConfig {
  std::string code;  // ISO 4217
  std::string symbol;
  bool symbolAfter = false;
};

// The known currencies in table order: PLN, EUR, USD, GBP.
const std::vector<std::pair<std::string, CurrencyConfig>>& currencyTable();

// The currency in force, one for the whole application: always PLN.
class CurrencyService {
 public:
  static CurrencyService& _instance();

  const CurrencyConfig& config() const { return _config; }
  // Two decimals, "." as separator, no grouping, "-" before negative amounts;
  // the symbol after the number with a space, or before it without one.
  std::string formatAmount(Grosze amount) const;
  static std::string formatAmount(Grosze amount, const CurrencyConfig& currency);

 private:
  // Made once, on first use; looks up "PLN" in the table.
  CurrencyService();
  CurrencyConfig _config;
};

class Currency {
 public:
  Currency() = delete;
  static std::string format(Grosze amount);
  // The key's translation with every "{currency}" replaced by the code of
  // the currency in force.
  static std::string t(const TranslationKey& key);
};

}  // namespace sv
