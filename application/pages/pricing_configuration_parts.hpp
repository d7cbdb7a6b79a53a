// What the two halves of the pricing configuration page share: the
// catalogue ids it treats apart and its colours.
#pragma once

#include <cstdint>

namespace sv::pricing_page {

inline constexpr const char* kSubscriptionId = "sonvera_subscription";
inline constexpr const char* kStreamerId = "sonvera_streamer";
inline constexpr const char* kStationId = "radio_station";

inline constexpr std::uint32_t kSwitchBlue = 0xFF12A6DC;
inline constexpr std::uint32_t kWarningOrange = 0xFFF57C00;
inline constexpr std::uint32_t kDarkGrey = 0xFF424242;
inline constexpr std::uint32_t kGrey = 0xFF9E9E9E;
inline constexpr std::uint32_t kLightGrey = 0xFFE0E0E0;

}  // namespace sv::pricing_page
