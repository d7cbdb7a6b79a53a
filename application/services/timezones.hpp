// The list of IANA time-zone names (fetched from public sources at most once
// per 30 days and kept in the secure store) and a guess of the computer's own
// zone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/async.hpp"

namespace sv {

// Refreshes "timezones_list" and "timezone_cache_date" when the cache is
// missing, unreadable or older than 30 whole days. Never raises; every
// outcome is logged.
Task<void> fetchAndCacheTimezones();

// The IANA zone of the local time, from the abbreviation the system
// reports ("CET", "CST", ...); "UTC" when the name is not known.
std::string getSystemIanaTimezone();

// The table behind getSystemIanaTimezone: a zone name as a system reports
// it, matched lower-cased and untrimmed.
std::string ianaTimezoneForSystemName(std::string_view name);

// True for "UTC", "GMT" and texts shaped like "Area/Location" or
// "Area/Region/Location": at most 64 characters in two or three parts, of
// letters, digits, "_", "-", "+" and ".", each part starting with a letter.
// The zone names that come from outside (the list sources, a device's
// settings) are checked with it before they are stored, shown or sent.
bool looksLikeIanaZoneName(std::string_view text);

// Tests only: the list sources to try, in order; empty restores the build's.
void setTimezoneSourcesForTesting(std::vector<std::string> sources);

}  // namespace sv
