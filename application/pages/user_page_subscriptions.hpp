// The plans side of the account page: what one active subscription becomes
// on its summary card and on its plan card, and the renewal box of a plan
// card.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/subscription_records.hpp"
#include "widgets/payment_provider_controls.hpp"

namespace sv::billing {

// One device line of a plan card ("3 Basic").
struct Device {
  std::string name;
  std::int64_t quantity = 0;
  bool operator==(const Device&) const = default;
};

// The radio-station block of a plan card.
struct RadioStation {
  std::string title;
  std::string text;
  bool operator==(const RadioStation&) const = default;
};

// The plan card's model of one subscription.
struct OldSubscriptionPlan {
  int number = 0;                // position in the answer, from 1
  std::optional<DateTime> date;  // the subscription's updatedAt
  bool annual = false;           // the card's switch changes it until the next load
  std::vector<Device> devices;
  std::optional<RadioStation> radioStation;
  std::optional<DateTime> renewalDate;  // the subscription's nextChargeDate
  std::string subscriptionId;
  bool renewalStopped = false;
};

// The summary card's model of one subscription.
struct SubscriptionSummary {
  std::string id;
  std::string planName = "Basic";
  std::optional<DateTime> date;
  bool annual = false;
  std::int64_t basicCount = 0;
  std::int64_t streamerCount = 0;
  std::int64_t stationCount = 0;
  PaymentProvider paymentProvider;
};

// The fixed texts of the station block; Polish in every language.
inline constexpr const char* kRadioStationTitle = "Własna stacja radiowa";

// One plan card model per subscription, in the answer's order, with the
// conversion's log lines.
std::vector<OldSubscriptionPlan> convertToOldPlanFormat(const SubscriptionsResponse& response);
// The summary card's figures, counted over every plan of the subscription.
SubscriptionSummary summarizeSubscription(const Subscription& subscription);

// "DD.MM.YYYY" of the local calendar date; "..." when the answer held no
// readable date.
std::string formatAccountDate(const std::optional<DateTime>& date);
// The price shown on a plan card: "total_amount" (grosze a month, none
// counting as 0) or twelve times it, always with a point and two decimals,
// then " zł / " and the period.
std::string planAmountText(std::optional<std::int64_t> totalAmount, bool annual);

}  // namespace sv::billing

namespace sv {

// The renewal box of a plan card: the next payment, or the end of access
// once the renewal is off, and the button that cancels the subscription.
// Relabels itself when the language changes.
class SubscriptionRenewalDetails : public TranslatedControl {
 public:
  // `cancelKey`: the focus key of the plan's cancel button, one per plan;
  // `planNumber`, when given, the plan's number its cancel button names.
  SubscriptionRenewalDetails(std::optional<billing::DateTime> renewalDate, bool renewalStopped,
                             std::function<void()> onCancel, std::string cancelKey = {}, int planNumber = 0);

  const std::optional<billing::DateTime> renewalDate;
  const bool renewalStopped;
  const std::function<void()> onCancel;
  const std::string cancelKey;
  const int planNumber;

 private:
  void fill() override;
};

}  // namespace sv
