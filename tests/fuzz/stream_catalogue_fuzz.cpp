// The stream catalogue read from any "/streams" reply over loopback: the
// groups and streams the reply lists, each with the names and qualities it
// gives them, in key order, and their number stored; or an empty catalogue
// for a refusal, or FormatException for a reply of the wrong shape, as the
// catalogue derived here from the library's reading of the reply says.
//
// Input: the reply body, bytes as sent, answered with status 200 and 503.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/loopback.hpp"
#include "platform/errors.hpp"
#include "services/storage.hpp"
#include "services/streams.hpp"

namespace {

using sv::FormatException;
using sv::LocalizedNames;
using sv::StreamCatalogue;
using sv::StreamInfo;
using sv::fuzz::Json;
using sv::fuzz::Loopback;
using sv::fuzz::require;

const Json& at(const Json& object, const std::string& key) {
  static const Json missing;
  if (!object.is_object()) return missing;
  const auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

LocalizedNames namesIn(const Json& value) {
  LocalizedNames names;
  if (value.is_object())
    for (const auto& [language, name] : value.items())
      if (name.is_string()) names.emplace_back(language, name.get<std::string>());
  return names;
}

struct Expected {
  StreamCatalogue catalogue;
  std::size_t streams = 0;
};

// None: the reply must be refused.
std::optional<Expected> expectedCatalogue(const Json& reply) {
  const Json& success = at(reply, "success");
  if (!success.is_boolean()) return std::nullopt;
  Expected e;
  if (!success.get<bool>()) return e;
  const Json& groups = at(reply, "streams");
  if (!groups.is_object()) return std::nullopt;
  for (const auto& [group, streams] : groups.items()) {
    if (!streams.is_object()) return std::nullopt;
    auto& list = e.catalogue[group];
    for (const auto& [key, stream] : streams.items()) {
      if (!stream.is_object()) return std::nullopt;
      StreamInfo info;
      info.stream = key;
      info.group = group;
      info.name = namesIn(at(stream, "name"));
      if (info.name.empty()) info.name = {{"en", key}};
      info.groupName = namesIn(at(at(reply, "stream_group_names"), group));
      if (const Json& quality = at(stream, "quality"); quality.is_array()) {
        info.quality.emplace();
        for (const Json& text : quality) {
          if (!text.is_string()) return std::nullopt;
          info.quality->push_back(text.get<std::string>());
        }
      }
      // Keys are unique in an object: inserted in key order, the list is
      // in the order a sort would give.
      auto place = list.begin();
      while (place != list.end() && place->stream < key) ++place;
      list.insert(place, std::move(info));
      ++e.streams;
    }
  }
  return e;
}

std::string describe(const StreamCatalogue& catalogue) {
  std::string out;
  for (const auto& [group, list] : catalogue) {
    out += group + ": [";
    for (const auto& info : list) out += info.toString() + " ";
    out += "] ";
  }
  return out.size() > 600 ? out.substr(0, 600) + "…" : out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Loopback::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Loopback& loopback = Loopback::instance();
  loopback.forgetHistory();
  const std::string body = sv::fuzz::textOf(data, size);
  loopback.run("forgetting the count", sv::Storage::deleteFromStorage("numberOfStreams"));

  sv::StreamService service;
  loopback.answer("GET", "/streams", 503, body);
  const auto refused = loopback.run("getStreams of a 503", service.getStreams("token"));
  require(refused && refused->empty(), "a refused catalogue reply gives streams");

  loopback.answer("GET", "/streams", 200, body);
  const auto catalogue = loopback.run<FormatException>("getStreams", service.getStreams("token"));
  // Texts nested past what a reader may refuse get no oracle of their values.
  if (sv::fuzz::nestingOf(body) > sv::fuzz::kRefusableNesting) return 0;
  const auto reply = sv::fuzz::libraryReading(body);
  const auto expected = reply ? expectedCatalogue(*reply) : std::nullopt;
  require(catalogue.has_value() == expected.has_value(),
          catalogue ? "getStreams reads a reply it must refuse" : "getStreams refuses a catalogue");
  if (!catalogue) return 0;
  if (*catalogue != expected->catalogue)
    sv::fuzz::fault("getStreams gives " + describe(*catalogue) + "where the reply holds " +
                    describe(expected->catalogue));
  // A refusal ("success" false) counts no streams; a catalogue counts them all.
  const auto& items = loopback.store().items();
  const bool counted = reply->contains("success") && (*reply)["success"] == true;
  if (counted) {
    const std::string count = std::to_string(expected->streams);
    require(sv::test::runLoopUntil(
                [&] {
                  const auto it = items.find("numberOfStreams");
                  return it != items.end() && it->second == count;
                },
                Loopback::kLimitMs),
            "the number of streams stored is not " + count);
  } else {
    require(!items.contains("numberOfStreams"), "a refused catalogue stored a number of streams");
  }
  return 0;
}
