// What the two halves of the pricing configuration page share: the
// catalogue ids it treats apart.
#pragma once

namespace sv::pricing_page {

inline constexpr const char* kSubscriptionId = "sonvera_subscription";
inline constexpr const char* kStreamerId = "sonvera_streamer";
inline constexpr const char* kStationId = "radio_station";

}  // namespace sv::pricing_page
