/*
 * Does the arithmetic, parsing and formatting of money held as whole grosze. Calculations widen to
 * 128 bits, round there if they divide, and are clamped back to Grosze as the last step.
 * Formatting splits the integer into whole units and cents and takes symbol and code from one
 * shared currency service, which the translated texts use too.
 */
#include "utils/currency.hpp"

#include <limits>

#include "translations/translation.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

using Wide = __int128;

// Sums of real orders are far inside the range; a figure that would leave
// it stops at the edge instead of wrapping into a wrong sign.
Grosze clamped(Wide value) {
  constexpr Wide lo = std::numeric_limits<Grosze>::min();
  constexpr Wide hi = std::numeric_limits<Grosze>::max();
  return static_cast<Grosze>(value < lo ? lo : value > hi ? hi : value);
}

// The divisor must be positive. The remainder carries the amount's sign, so it is made positive
// before the test: 250 / 100 leaves 50 and gives 3, -250 gives -3, and 249 gives 2.
Wide divideHalfAway(Wide amount, Wide divisor) {
  Wide q = amount / divisor, r = amount % divisor;
  if (r < 0) r = -r;
  if (2 * r >= divisor) q += amount < 0 ? -1 : 1;
  return q;
}

}  // namespace

bool isBoundedAmount(Grosze amount) { return amount >= -kAmountBound && amount <= kAmountBound; }
bool isBoundedQuantity(std::int64_t quantity) { return quantity >= 0 && quantity <= kQuantityBound; }

std::optional<Grosze> boundedPriceText(std::string_view text) {
  if (auto n = parseWholeNumber(text)) {
    if (!isBoundedAmount(*n)) return std::nullopt;
    return *n;
  }
  // Digits too many for a whole number are still a whole number, and far
  // beyond the bound.
  const std::string trimmed = trimWhitespace(text);
  // A view into trimmed, which must therefore outlive it.
  std::string_view digits = trimmed;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  // Twenty nines pass this test and give none, while "12.50" fails on its dot and counts as 0. A
  // lone sign leaves no digits and is 0 too.
  const bool allDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (allDigits) return std::nullopt;
  return 0;
}

Grosze groszeFromPriceText(std::string_view text) { return boundedPriceText(text).value_or(0); }

// Widening one operand makes the whole operation 128-bit; widening the finished result would come
// after the overflow.
Grosze addAmounts(Grosze a, Grosze b) { return clamped(static_cast<Wide>(a) + b); }
Grosze subtractAmounts(Grosze a, Grosze b) { return clamped(static_cast<Wide>(a) - b); }
Grosze multiplyAmount(Grosze amount, std::int64_t factor) { return clamped(static_cast<Wide>(amount) * factor); }

Grosze divideRounded(Grosze amount, std::int64_t divisor) {
  // A zero or negative divisor yields 0 instead of a division fault.
  if (divisor <= 0) return 0;
  return clamped(divideHalfAway(amount, divisor));
}

VatAmounts vatFromNet(Grosze net, std::int64_t percent) {
  // For net 1050 at 23 %, 24150 / 100 is 241.5, so VAT is 242 and gross 1292. Gross adds the
  // rounded VAT, which keeps the three figures consistent.
  const Grosze vat = clamped(divideHalfAway(static_cast<Wide>(net) * percent, 100));
  return {net, vat, clamped(static_cast<Wide>(net) + vat)};
}

VatAmounts vatFromGross(Grosze gross) {
  // For gross 1000, 100000 / 123 rounds to 813, and subtraction leaves 187 as VAT. Rounding VAT
  // separately could miss the gross by a grosz.
  const Grosze net = clamped(divideHalfAway(static_cast<Wide>(gross) * 100, 100 + kVatPercent));
  return {net, clamped(static_cast<Wide>(gross) - net), gross};
}

const std::vector<std::pair<std::string, CurrencyConfig>>& currencyTable() {
  static const std::vector<std::pair<std::string, CurrencyConfig>> table = {
      {"PLN", {"PLN", "zł", true}},
      {"EUR", {"EUR", "€", false}},
      {"USD", {"USD", "$", false}},
      {"GBP", {"GBP", "£", false}},
  };
  return table;
}

// Without a "PLN" row the code and symbol would stay empty, so the table must keep it.
CurrencyService::CurrencyService() {
  for (const auto& [code, config] : currencyTable())
    if (code == "PLN") _config = config;
}

CurrencyService& CurrencyService::_instance() {
  static CurrencyService* service = new CurrencyService();  // never freed
  return *service;
}

std::string CurrencyService::formatAmount(Grosze amount) const { return formatAmount(amount, _config); }

std::string CurrencyService::formatAmount(Grosze amount, const CurrencyConfig& currency) {
  // The magnitude in unsigned arithmetic, so the most negative amount has one.
  const std::uint64_t magnitude =
      amount < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
  // Sign and both cent digits are written separately because -5 has 0 whole units: it must read
  // "-0.05", not "0.5". A leading symbol goes before the sign, as in "€-0.05".
  const unsigned cents = static_cast<unsigned>(magnitude % 100);
  std::string number = (amount < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." +
                       static_cast<char>('0' + cents / 10) + static_cast<char>('0' + cents % 10);
  return currency.symbolAfter ? number + " " + currency.symbol : currency.symbol + number;
}

std::string Currency::format(Grosze amount) { return CurrencyService::_instance().formatAmount(amount); }

std::string Currency::t(const TranslationKey& key) {
  std::string text = AppTranslations::t(key);
  static constexpr std::string_view placeholder = "{currency}";
  const std::string& code = CurrencyService::_instance().config().code;
  // The search resumes behind the inserted code, so replaced text is never scanned again.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + code.size()))
    text.replace(at, placeholder.size(), code);
  return text;
}

}  // namespace sv
