// The key type every page uses to name a text, and the builders of the
// parameterised keys (one small class per page family, added with its page).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace sv {

// A key such as "ServerDownPage.retry" with the values of its placeholders.
// Parameters are replaced in the order they were given.
class TranslationKey {
 public:
  using Params = nlohmann::ordered_json;

  TranslationKey(std::string key, Params params = Params::object())
      : key_(std::move(key)), params_(std::move(params)) {}
  TranslationKey(const char* key) : TranslationKey(std::string(key)) {}

  const std::string& key() const { return key_; }
  const Params& params() const { return params_; }

  // The text of this key in the current language.
  std::string tr() const;

 private:
  std::string key_;
  Params params_;
};

// Keys of the payment provider controls.
class PaymentsText {
 public:
  PaymentsText() = delete;
  static TranslationKey providerLabel(std::string name) {
    return TranslationKey("payments.providerLabel", {{"provider", std::move(name)}});
  }
};

// Keys of the ordering pages.
class PricingPageText {
 public:
  PricingPageText() = delete;
  static TranslationKey orderPending(std::string orderId) {
    return TranslationKey("PricingPage.orderPending", {{"orderId", std::move(orderId)}});
  }
};

}  // namespace sv
