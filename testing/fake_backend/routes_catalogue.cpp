// The catalogue side of the fake backend: the usage heartbeat, the stream
// catalogue and the two public time-zone lists.
#include <nlohmann/json.hpp>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

using Ordered = nlohmann::ordered_json;

// Presence is the whole test: any non-empty pair of headers passes, while a request lacking either
// one makes the calling route answer 401.
bool hasCredentials(const RecordedRequest& r) {
  return !r.header("Authorization").empty() && !r.header("Session").empty();
}

Reply unauthorized() { return Reply::json(nlohmann::json{{"success", false}, {"message", "Unauthorized"}}, 401); }

}  // namespace

// Keys out of order on purpose: the client sorts them.
nlohmann::ordered_json streamsReply() {
  // An ordered object keeps insertion order, so the groups go out as rock, Jazz, chill. A plain
  // nlohmann::json would sort them by byte value into Jazz, chill, rock.
  Ordered streams = Ordered::object();
  streams["rock"] = Ordered::object();
  streams["rock"]["rock_classics"] = {{"name", {{"en", "Rock Classics"}, {"pl", "Klasyka rocka"}}},
                                      {"quality", {"low", "medium", "high"}}};
  streams["rock"]["indie-rock"] = {{"name", {{"en", "Indie Rock"}, {"pl", "Indie rock"}}},
                                   {"quality", {"medium", "high"}}};
  streams["Jazz"] = Ordered::object();
  streams["Jazz"]["smooth_jazz"] = {{"name", {{"en", "Smooth Jazz"}, {"pl", "Łagodny jazz"}}}, {"quality", {"high"}}};
  // Bebop has an English name only, so the reply also holds a stream with no Polish text.
  streams["Jazz"]["Bebop"] = {{"name", {{"en", "Bebop"}}}, {"quality", {"medium"}}};
  streams["chill"] = Ordered::object();
  streams["chill"]["lofi_beats"] = {{"name", {{"en", "Lo-fi Beats"}, {"pl", "Lo-fi"}}}, {"quality", {"low", "medium"}}};

  // Keyed by the same group ids as the streams above; a group added there needs an entry here to
  // have a display name.
  Ordered groupNames = Ordered::object();
  groupNames["rock"] = {{"en", "Rock"}, {"pl", "Rock"}};
  groupNames["Jazz"] = {{"en", "Jazz"}, {"pl", "Jazz"}};
  groupNames["chill"] = {{"en", "Chill-out"}, {"pl", "Relaks"}};

  Ordered reply = Ordered::object();
  reply["success"] = true;
  reply["streams"] = streams;
  reply["stream_group_names"] = groupNames;
  return reply;
}

namespace {

// Zone names carry their own rules: the sign in Etc/GMT+2 is inverted, so it lies two hours behind
// UTC.
nlohmann::json timezoneList() {
  return nlohmann::json::array({"Africa/Cairo", "America/Chicago", "America/Denver", "America/Los_Angeles",
                                "America/New_York", "America/Sao_Paulo", "Asia/Hong_Kong", "Asia/Kolkata",
                                "Asia/Singapore", "Asia/Tokyo", "Australia/Sydney", "Etc/GMT+2", "Etc/UTC",
                                "Europe/Berlin", "Europe/Kiev", "Europe/London", "Europe/Paris", "Europe/Warsaw",
                                "Pacific/Auckland"});
}

}  // namespace

void installCatalogueRoutes(FakeBackend& backend) {
  // Credentials come first, so a bad body without them gives 401, not 400. An empty object is
  // enough for the 204, as its contents are not looked at.
  backend.on("POST", "/client-usage", [](const RecordedRequest& r) {
    if (!hasCredentials(r)) return unauthorized();
    if (!r.json().is_object()) return Reply::json(nlohmann::json{{"success", false}, {"message", "Bad body"}}, 400);
    return Reply::empty(204);
  });
  backend.on("GET", "/streams", [](const RecordedRequest& r) {
    if (!hasCredentials(r)) return unauthorized();
    return Reply::json(streamsReply());
  });
  // Both paths give the same list, with no header check.
  for (const char* path : {"/timezones/1", "/timezones/2"})
    backend.on("GET", path, [](const RecordedRequest&) { return Reply::json(timezoneList()); });
}

}  // namespace sv::fake
