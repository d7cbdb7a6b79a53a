#include "services/timezones.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <unordered_map>

#include "build_config.hpp"
#include "constants.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/storage.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

constexpr std::int64_t kSourceLimitMs = 8000;
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr std::int64_t kMaxCacheAgeDays = 30;
constexpr std::size_t kMaxZoneNameLength = 64;
constexpr std::size_t kMaxZoneNameParts = 3;

std::vector<std::string>& sourceOverride() {
  static std::vector<std::string> sources;
  return sources;
}

std::vector<std::string> sources() {
  if (!sourceOverride().empty()) return sourceOverride();
  return {configuredAddress(build::kTimezoneSource1), configuredAddress(build::kTimezoneSource2)};
}

// ms since the epoch; none when the text is not an ISO 8601 date and time.
// A text without an offset is local time.
std::optional<std::int64_t> parseIsoDateTime(const std::string& text) {
  GTimeZone* local = g_time_zone_new_local();
  GDateTime* dt = g_date_time_new_from_iso8601(text.c_str(), local);
  g_time_zone_unref(local);
  if (!dt) return std::nullopt;
  const std::int64_t ms = g_date_time_to_unix(dt) * 1000 + g_date_time_get_microsecond(dt) / 1000;
  g_date_time_unref(dt);
  return ms;
}

// Local date and time with milliseconds and the UTC offset.
std::string localIsoDateTime(std::int64_t epochMs) {
  std::int64_t secs = epochMs / 1000, millis = epochMs % 1000;
  if (millis < 0) millis += 1000, secs -= 1;
  GDateTime* dt = g_date_time_new_from_unix_local(secs);
  if (!dt) return {};
  gchar* date = g_date_time_format(dt, "%Y-%m-%dT%H:%M:%S");
  gchar* offset = g_date_time_format(dt, "%:z");
  char frac[8];
  g_snprintf(frac, sizeof frac, ".%03d", static_cast<int>(millis));
  std::string out = std::string(date ? date : "") + frac + (offset ? offset : "");
  g_free(date);
  g_free(offset);
  g_date_time_unref(dt);
  return out;
}

}  // namespace

bool looksLikeIanaZoneName(std::string_view text) {
  // The two zones without an area; "UTC" is also what the device page falls
  // back to.
  if (text == "UTC" || text == "GMT") return true;
  // The longest zone name is some thirty characters and the deepest has
  // three parts ("America/Argentina/La_Rioja"): a text far beyond that is
  // not a zone, whoever sent it.
  if (text.empty() || text.size() > kMaxZoneNameLength || text.find('/') == std::string_view::npos) return false;
  std::size_t parts = 1;
  char prev = '/';
  for (char c : text) {
    const bool allowed = g_ascii_isalnum(c) || c == '_' || c == '-' || c == '+' || c == '.' || c == '/';
    if (!allowed) return false;
    // A part starts with a letter: "Etc/+1", "." or digits alone name no
    // zone.
    if (prev == '/' && !g_ascii_isalpha(c)) return false;
    if (c == '/' && ++parts > kMaxZoneNameParts) return false;
    prev = c;
  }
  return prev != '/';
}

Task<void> fetchAndCacheTimezones() {
  try {
    auto cachedText = co_await Storage::getFromStorage("timezone_cache_date");
    const std::int64_t now = clock().nowMs();
    if (cachedText) {
      if (auto cachedAt = parseIsoDateTime(*cachedText)) {
        // Whole days, cut toward zero: a date in the future counts as fresh.
        if ((now - *cachedAt) / kDayMs <= kMaxCacheAgeDays) {
          devLog("🌍 Using cached timezones (cached on " + *cachedText + ").");
          co_return;
        }
      }
    }

    devLog("🌍 Fetching IANA timezones from API...");
    std::optional<nlohmann::json> fetched;
    for (const std::string& address : sources()) {
      devLog("⏳ Trying API: " + address);
      std::string error;
      try {
        auto response = co_await HttpClient::get(address, {}, kSourceLimitMs);
        if (response.statusCode != 200) {
          devLog("⚠️ Failed with status " + std::to_string(response.statusCode) + " from " + address);
          continue;
        }
        auto body = parseJson(response.body());
        if (!body.is_array() && !body.is_null())
          throw FormatException(std::string("expected a JSON list, got ") + body.type_name());
        devLog("✅ Successfully fetched timezones from " + address);
        fetched = std::move(body);
        break;
      } catch (const std::exception& e) {
        error = readErrorText(e);
      }
      devLog("🚨 Timeout/Error from " + address + ": " + error);
    }

    // Only zone names reach the store: the dialog shows these texts and a
    // device is sent the one picked.
    nlohmann::json zones = nlohmann::json::array();
    std::size_t dropped = 0;
    if (fetched && fetched->is_array()) {
      for (const auto& entry : *fetched) {
        if (entry.is_string() && looksLikeIanaZoneName(entry.get_ref<const std::string&>()))
          zones.push_back(entry);
        else
          ++dropped;
      }
    }
    // The texts themselves stay out of the log: they may be of any length.
    if (dropped) devLog("⚠️ Dropped " + std::to_string(dropped) + " entries that are not time-zone names");

    if (zones.empty()) {
      devLog("❌ All timezone APIs failed. Will rely on local fallback list in UI.");
      co_return;
    }
    co_await Storage::saveInStorage("timezones_list", zones.dump());
    co_await Storage::saveInStorage("timezone_cache_date", localIsoDateTime(now));
    devLog("✅ Timezones cached successfully.");
  } catch (const std::exception& e) {
    devLog(std::string("🚨 Critical error in fetchAndCacheTimezones: ") + e.what());
  }
}

std::string ianaTimezoneForSystemName(std::string_view name) {
  static const std::unordered_map<std::string, std::string> table = [] {
    const std::vector<std::pair<const char*, std::vector<const char*>>> rows = {
        {"Europe/Warsaw", {"cet", "central european time", "cest", "central european summer time"}},
        {"Europe/London",
         {"wet", "western european time", "west", "western european summer time", "bst", "british summer time"}},
        {"Europe/Kiev", {"eet", "eastern european time", "eest", "eastern european summer time"}},
        {"UTC", {"utc", "coordinated universal time", "gmt", "greenwich mean time"}},
        {"America/New_York", {"est", "eastern standard time", "edt", "eastern daylight time"}},
        {"America/Chicago", {"cst", "central standard time", "cdt", "central daylight time"}},
        {"America/Denver", {"mst", "mountain standard time", "mdt", "mountain daylight time"}},
        {"America/Los_Angeles", {"pst", "pacific standard time", "pdt", "pacific daylight time"}},
        {"America/Anchorage", {"akst", "alaska standard time", "akdt", "alaska daylight time"}},
        {"Asia/Tokyo", {"jst", "japan standard time"}},
        {"Asia/Seoul", {"kst", "korea standard time"}},
        {"Asia/Kolkata", {"ist", "indian standard time"}},
        {"Asia/Hong_Kong", {"hkt", "hong kong time"}},
        {"Asia/Singapore", {"sgt", "singapore time"}},
    };
    std::unordered_map<std::string, std::string> t;
    for (const auto& [zone, keys] : rows)
      for (const char* key : keys) t.emplace(key, zone);
    return t;
  }();
  auto it = table.find(toLowerAscii(name));
  return it == table.end() ? "UTC" : it->second;
}

std::string getSystemIanaTimezone() {
  tzset();
  const std::time_t now = static_cast<std::time_t>(clock().nowMs() / 1000);
  std::tm local{};
  std::string name;
  if (localtime_r(&now, &local) && local.tm_zone) name = local.tm_zone;
  devLog("System reported timezone: " + name);
  return ianaTimezoneForSystemName(name);
}

void setTimezoneSourcesForTesting(std::vector<std::string> list) { sourceOverride() = std::move(list); }

}  // namespace sv
