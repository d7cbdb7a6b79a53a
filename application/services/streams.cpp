/*
 * Loads the stream catalogue over HTTP and picks the texts shown for streams and groups.
 * StreamService::getStreams reads the stored credentials, sends the request, has
 * catalogueFromReply check and convert the reply, starts saving the stream count and returns the
 * catalogue sorted. The display functions work on such a catalogue without further requests: they
 * find an entry, resolve its name for the current language through localizedDisplayName, and fall
 * back to a tidied key when there is no entry.
 */
#include "services/streams.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "constants.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/reply_json.hpp"
#include "services/session_credentials.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "utils/ordered_json.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

using Json = nlohmann::ordered_json;

// A fixed ASCII set, independent of the locale. std::isspace would need a cast, as a negative char
// is undefined there, and UTF-8 text has such bytes where char is signed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDashOrUnderscore(char c) { return c == '-' || c == '_'; }

// Every run of characters matching `pred` becomes one space.
template <class Pred>
std::string collapseRuns(std::string_view text, Pred pred) {
  // A run at either end also leaves one space: "-a__b" gives " a b". Callers that want none there
  // trim the result.
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  for (char c : text) {
    if (pred(c)) {
      if (!inRun) out.push_back(' ');
      inRun = true;
    } else {
      out.push_back(c);
      inRun = false;
    }
  }
  return out;
}

LocalizedNames localizedNamesFromJson(const Json& value) {
  LocalizedNames names;
  if (!value.is_object()) return names;
  // Entries that are not text are dropped, so an empty result also means that no usable name was
  // given.
  for (auto it = value.begin(); it != value.end(); ++it)
    if (it->is_string()) names.emplace_back(it.key(), it->get<std::string>());
  return names;
}

// The pointer refers into `names` and holds only while that list lives unchanged. The match is
// exact, including letter case.
const std::string* lookup(const LocalizedNames& names, std::string_view code) {
  for (const auto& [k, v] : names)
    if (k == code) return &v;
  return nullptr;
}

std::string localizedDisplayName(std::string_view languageCode, const LocalizedNames& names,
                                 const std::string& fallback) {
  // Only the primary language counts: " pl_PL" becomes "pl". Without a separator find_first_of
  // gives npos, and substr keeps the whole text.
  std::string primary = toLowerAscii(trimWhitespace(languageCode));
  primary = primary.substr(0, primary.find_first_of("-_"));

  std::string chosen;
  // The first name that is not blank wins: the language asked for, then "en", then the others in
  // backend order. A blank name trims to empty and so leaves the choice open for the next call.
  auto pick = [&](const std::string* text) {
    if (!chosen.empty() || !text) return;
    chosen = trimWhitespace(*text);
  };
  pick(lookup(names, primary));
  pick(lookup(names, "en"));
  for (const auto& entry : names) pick(&entry.second);
  if (chosen.empty()) chosen = fallback;

  // Dashes must go before whitespace: "Jazz - Live" first becomes "Jazz", three spaces, "Live",
  // and the second pass makes them one. In the reverse order the three spaces would remain.
  return trimWhitespace(collapseRuns(collapseRuns(chosen, isDashOrUnderscore), isSpace));
}

std::string currentLanguage() { return AppTranslations::currentLocale().value_or("en"); }

std::string printed(const LocalizedNames& names) {
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i].first + ": " + names[i].second;
  }
  return out + "}";
}

const Json& member(const Json& object, const char* key) {
  // Static, so the returned reference stays valid after the call. An object that is in fact
  // another JSON type finds nothing either and reads as null, which lets callers check just the
  // type of the result.
  static const Json missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

// Strict on structure, lenient on names: streams, groups and quality entries of the wrong type
// raise, while unusable names fall back. `count` receives the number of streams over all groups.
StreamCatalogue catalogueFromReply(const Json& reply, std::size_t& count) {
  const Json& streams = member(reply, "streams");
  if (!streams.is_object())
    throw FormatException(std::string("\"streams\" must be an object, got ") + streams.type_name());
  const Json& groupNamesValue = member(reply, "stream_group_names");
  static const Json noGroupNames = Json::object();
  const Json& groupNames = groupNamesValue.is_object() ? groupNamesValue : noGroupNames;

  StreamCatalogue catalogue;
  count = 0;
  for (auto g = streams.begin(); g != streams.end(); ++g) {
    if (!g->is_object()) throw FormatException("Stream group \"" + g.key() + "\" is not an object");
    LocalizedNames groupName = localizedNamesFromJson(member(groupNames, g.key().c_str()));
    // Creates the group even when it has no streams, so a catalogue can hold empty lists;
    // displayStreamGroupName checks for that.
    auto& list = catalogue[g.key()];
    for (auto s = g->begin(); s != g->end(); ++s) {
      if (!s->is_object()) throw FormatException("Stream \"" + s.key() + "\" is not an object");
      ++count;
      StreamInfo info;
      info.stream = s.key();
      info.group = g.key();
      info.name = localizedNamesFromJson(member(*s, "name"));
      if (info.name.empty()) info.name = {{"en", s.key()}};
      info.groupName = groupName;
      // Anything but an array leaves the quality absent, which differs from an empty list in
      // comparisons and in toString. availableStreamQualities treats both alike and offers all
      // qualities.
      const Json& quality = member(*s, "quality");
      if (quality.is_array()) {
        std::vector<std::string> q;
        for (const auto& e : quality) {
          if (!e.is_string()) throw FormatException("Quality of stream \"" + s.key() + "\" is not a list of texts");
          q.push_back(e.get<std::string>());
        }
        info.quality = std::move(q);
      }
      list.push_back(std::move(info));
    }
  }
  return catalogue;
}

}  // namespace

std::string StreamInfo::displayName(std::string_view languageCode) const {
  return localizedDisplayName(languageCode, name, stream);
}

std::string StreamInfo::displayGroupName(std::string_view languageCode) const {
  return localizedDisplayName(languageCode, groupName, group);
}

std::string StreamInfo::toString() const {
  std::string q = "null";
  if (quality) {
    q = "[";
    // An absent list prints as null, an empty one as [].
    for (std::size_t i = 0; i < quality->size(); ++i) q += (i ? ", " : "") + (*quality)[i];
    q += "]";
  }
  return "StreamInfo(stream: " + stream + ", group: " + group + ", name: " + printed(name) +
         ", groupName: " + printed(groupName) + ", quality: " + q + ")";
}

Task<StreamCatalogue> StreamService::getStreams(std::string accessToken) {
  auto read = readSessionCredentials(std::move(accessToken));
  const std::optional<SessionCredentials> credentials = co_await read;
  if (!credentials) {
    devLog("Session is null. Cannot fetch streams.");
    co_return StreamCatalogue{};
  }
  HttpHeaders headers = {{"Authorization", credentials->accessToken},
                         {"Content-Type", "application/json"},
                         {"Session", credentials->session}};
  auto response = co_await HttpClient::get(AppConfig::instance().backendUrl + "/streams", std::move(headers));
  if (response.statusCode != 200) co_return StreamCatalogue{};

  StreamCatalogue catalogue;
  std::size_t count = 0;
  // Errors of the JSON library are turned into FormatException, so callers see one type for a
  // malformed reply, whether it failed in parsing or in the checks.
  try {
    // The catalogue is UTF-8 whatever the content type says.
    Json reply = parseOrderedJson(response.bodyBytes);
    const Json& success = member(reply, "success");
    if (!success.is_boolean())
      throw FormatException(std::string("\"success\" must be a truth value, got ") + success.type_name());
    if (!success.get<bool>()) co_return StreamCatalogue{};
    catalogue = catalogueFromReply(reply, count);
  } catch (const nlohmann::json::exception& e) {
    throw FormatException("Malformed streams reply: " + jsonErrorText(e));
  }
  // Started but not awaited, so the catalogue does not wait for the store. The early returns above
  // skip this and leave the stored count as it was.
  spawn(Storage::saveInStorage("numberOfStreams", std::to_string(count)), "numberOfStreams");
  co_return sortStreams(std::move(catalogue));
}

StreamCatalogue StreamService::sortStreams(StreamCatalogue catalogue) {
  // The map already keeps the groups in key order, so only the lists inside need sorting.
  for (auto& [group, list] : catalogue)
    std::stable_sort(list.begin(), list.end(),
                     [](const StreamInfo& a, const StreamInfo& b) { return a.stream < b.stream; });
  return catalogue;
}

std::string displayStreamNameFromInfo(const StreamInfo& info) { return info.displayName(currentLanguage()); }

std::string displayStreamGroupNameFromInfo(const StreamInfo& info) { return info.displayGroupName(currentLanguage()); }

std::string displayStreamName(std::string_view streamKey, const StreamCatalogue& catalogue) {
  // A key that occurs in two groups resolves to the group whose key sorts first.
  for (const auto& [group, list] : catalogue)
    for (const auto& info : list)
      if (info.stream == streamKey) return displayStreamNameFromInfo(info);
  std::string out(streamKey);
  // Each dash is replaced singly and underscores stay: "a--b_c" gives two spaces between a and b,
  // and keeps "b_c".
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

std::string displayStreamGroupName(std::string_view groupKey, const StreamCatalogue& catalogue) {
  auto it = catalogue.find(std::string(groupKey));
  // The group name is stored on the streams, so a group without streams has none to show and falls
  // through to its key.
  if (it != catalogue.end() && !it->second.empty()) return it->second.front().displayGroupName(currentLanguage());
  return collapseRuns(groupKey, isDashOrUnderscore);
}

}  // namespace sv
