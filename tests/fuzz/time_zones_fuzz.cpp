// The time-zone list read from any answer of the first list source over
// loopback: a list (or null) of the source ends the search and stores its
// zone names, in its order, unless it holds none; anything else sends the
// search on to the second source, whose list is stored. What is stored is
// derived here from the library's reading of the answer in its charset.
//
// Input: the first source's answer body, bytes as sent, once as JSON
// (UTF-8) and once as text without a charset (Latin-1).
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/loopback.hpp"
#include "services/storage.hpp"
#include "services/timezones.hpp"

namespace {

using sv::fuzz::Loopback;
using sv::fuzz::require;

// Stored before each fetch, so that a fetch that stores nothing shows.
constexpr const char* kStoredList = R"(["Fuzz/Stored"])";
constexpr const char* kStoredDate = "2000-01-01T00:00:00";
// The second source's answer and what is stored of it.
constexpr const char* kSecondAnswer = R"(["Europe/Warsaw", "no zone", 7])";
constexpr const char* kSecondStored = R"(["Europe/Warsaw"])";

std::string latin1AsUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

struct Expected {
  bool secondAsked = false;
  bool stores = false;             // a new list, and a new date with it
  std::string list = kStoredList;  // as stored afterwards
};

// `text`: the answer decoded, none when its bytes are not valid in its
// charset.
Expected expectedFetch(const std::optional<std::string>& text) {
  Expected e;
  const auto answer = text ? sv::fuzz::libraryReading<nlohmann::json>(*text) : std::nullopt;
  if (!answer || !(answer->is_array() || answer->is_null())) {
    e.secondAsked = e.stores = true;
    e.list = kSecondStored;
    return e;
  }
  nlohmann::json zones = nlohmann::json::array();
  if (answer->is_array())
    for (const auto& entry : *answer)
      if (entry.is_string() && sv::looksLikeIanaZoneName(entry.get<std::string>())) zones.push_back(entry);
  e.stores = !zones.empty();
  if (e.stores) e.list = zones.dump();
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Loopback& loopback = Loopback::instance();
  sv::setTimezoneSourcesForTesting({loopback.baseUrl() + "/timezones/1", loopback.baseUrl() + "/timezones/2"});
  loopback.answer("GET", "/timezones/2", 200, kSecondAnswer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Loopback& loopback = Loopback::instance();
  const std::string body = sv::fuzz::textOf(data, size);
  const bool judged = sv::fuzz::nestingOf(body) <= sv::fuzz::kRefusableNesting;
  const bool utf8 = g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr);

  for (const bool asJson : {true, false}) {
    loopback.forgetHistory();
    loopback.run("storing a list", sv::Storage::saveInStorage("timezones_list", std::string(kStoredList)));
    loopback.run("storing an old date", sv::Storage::saveInStorage("timezone_cache_date", std::string(kStoredDate)));
    loopback.answer("GET", "/timezones/1", 200, body, asJson ? "application/json" : "text/plain");
    loopback.run("fetchAndCacheTimezones", sv::fetchAndCacheTimezones());
    if (!judged) continue;

    const Expected expected = !asJson ? expectedFetch(latin1AsUtf8(body))
                              : utf8  ? expectedFetch(body)
                                      : expectedFetch(std::nullopt);
    const std::string how = asJson ? "a JSON answer" : "a Latin-1 answer";
    require(
        (loopback.backend().count("GET", "/timezones/2") == 1) == expected.secondAsked,
        how + (expected.secondAsked ? " that is no list does not ask" : " that is a list asks") + " the second source");
    const auto& items = loopback.store().items();
    const auto list = items.find("timezones_list"), date = items.find("timezone_cache_date");
    require(
        list != items.end() && list->second == expected.list,
        how + " stores " + (list == items.end() ? std::string("nothing") : list->second) + ", not " + expected.list);
    require(date != items.end() && (date->second != kStoredDate) == expected.stores,
            how + (expected.stores ? " stores no new date with its list" : " stores a date without a list"));
  }
  return 0;
}
