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

// The parameterised keys of the account page.
class UserPageText {
 public:
  UserPageText() = delete;
  static TranslationKey accessUntil(std::string date) {
    return TranslationKey("UserPage.accessUntil", {{"date", std::move(date)}});
  }
};

// The parameterised keys of the device configuration page.
class ConfigPageText {
 public:
  ConfigPageText() = delete;
  static TranslationKey effectiveQuality(std::string quality) {
    return TranslationKey("ConfigPage.effectiveQuality", {{"quality", std::move(quality)}});
  }
};

// The parameterised keys of the device information card.
class DeviceInfoText {
 public:
  DeviceInfoText() = delete;
  static TranslationKey currentTimezone(std::string tz) {
    return TranslationKey("DeviceInfo.currentTimezone", {{"tz", std::move(tz)}});
  }
  static TranslationKey deviceAddedToGroup(std::string groupName) {
    return TranslationKey("DeviceInfo.deviceAddedToGroup", {{"groupName", std::move(groupName)}});
  }
};

// The parameterised keys of the pricing pages.
class PricingPageText {
 public:
  PricingPageText() = delete;
  static TranslationKey orderPending(std::string orderId) {
    return TranslationKey("PricingPage.orderPending", {{"orderId", std::move(orderId)}});
  }
  static TranslationKey overLimit(long long basic, long long streamer) {
    return {"PricingPage.overLimit", Params{{"basic", basic}, {"streamer", streamer}}};
  }
  static TranslationKey overLimitPopupSubtitle(long long basic, long long streamer) {
    return {"PricingPage.overLimitPopupSubtitle", Params{{"basic", basic}, {"streamer", streamer}}};
  }
  static TranslationKey withinLimits(long long basic, long long basicLimit, long long streamer,
                                     long long streamerLimit) {
    return {
        "PricingPage.withinLimits",
        Params{{"basic", basic}, {"basicLimit", basicLimit}, {"streamer", streamer}, {"streamerLimit", streamerLimit}}};
  }
  static TranslationKey trialContactOpenFailed(const std::string& email) {
    return {"PricingPage.trialContactOpenFailed", Params{{"email", email}}};
  }

 private:
  using Params = TranslationKey::Params;
};

// The upgrade popup of the add-streamer tile.
class DeviceLimitText {
 public:
  DeviceLimitText() = delete;
  static TranslationKey subtitle(long long max, std::string type) {
    return {"DeviceLimit.subtitle", TranslationKey::Params{{"max", max}, {"type", std::move(type)}}};
  }
};

// The members editor of a group: the names of the buttons that move a device
// in or out of the group.
class GroupManagementText {
 public:
  GroupManagementText() = delete;
  static TranslationKey addDevice(std::string name) {
    return {"GroupManagement.addDevice", TranslationKey::Params{{"name", std::move(name)}}};
  }
  static TranslationKey removeDevice(std::string name) {
    return {"GroupManagement.removeDevice", TranslationKey::Params{{"name", std::move(name)}}};
  }
};

// The over-limit dialog of the device list.
class DeviceLimitExceededText {
 public:
  DeviceLimitExceededText() = delete;
  static TranslationKey explanation(std::string action, long long current, long long max, std::string type) {
    return {"DeviceLimitExceeded.explanation",
            Params{{"action", std::move(action)}, {"current", current}, {"max", max}, {"type", std::move(type)}}};
  }
  static TranslationKey removeAction(long long count) {
    return {"DeviceLimitExceeded.removeAction", Params{{"count", count}}};
  }
  static TranslationKey removeDevicesTitle(long long remaining) {
    return {"DeviceLimitExceeded.removeDevicesTitle", Params{{"remaining", remaining}}};
  }
  static TranslationKey deleteDeviceMessage(std::string name) {
    return {"DeviceLimitExceeded.deleteDeviceMessage", Params{{"name", std::move(name)}}};
  }

 private:
  using Params = TranslationKey::Params;
};

}  // namespace sv
