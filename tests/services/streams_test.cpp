// The stream catalogue fetch against the fake backend, with the session in
// the real keyring.
#include <gtest/gtest.h>

#include <functional>

#include "constants.hpp"
#include "keyring_session.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "services/streams.hpp"
#include "support/deep_json.hpp"

namespace sv {
namespace {

// Each test talks to a fake backend that already serves the catalogue routes, while the session
// header comes from the "Session" entry in the keyring. No session is stored by SetUp, so a test
// that wants a request sent must put one first. fetch() runs the service call to its end and hands
// back the catalogue or lets the exception through.
class StreamServiceTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    // A skip in the base SetUp only returns from the base, so this one has to stop by itself
    // before it touches the backend.
    if (IsSkipped()) return;
    fake::installCatalogueRoutes(*backend);
  }

  StreamCatalogue fetch(std::string token = "tok-1") { return run(service_.getStreams(std::move(token))); }
  // Takes over from the catalogue route that SetUp installed. The body is captured by value
  // because the handler runs later, during fetch().
  void reply(nlohmann::ordered_json body) {
    backend->on("GET", "/streams", [body](const fake::RecordedRequest&) { return fake::Reply::json(body); });
  }
  // The count is written without waiting: wait for the write.
  std::optional<std::string> storedCount() {
    // The polling condition assigns v, so the value that ended the wait is the one returned. If
    // the wait ends without a value, v stays empty and the caller's comparison fails.
    std::optional<std::string> v;
    test::pumpUntil([&] { return (v = stored("numberOfStreams")).has_value(); });
    return v;
  }

  StreamService service_;
};

// The token goes out exactly as the caller gave it, with no scheme word added, and the session is
// read from the keyring.
TEST_F(StreamServiceTest, FetchesTheSortedCatalogueWithTheSessionHeaders) {
  put("Session", "sess-1");
  StreamCatalogue c = fetch("raw token");

  auto req = backend->last("GET", "/streams");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->header("Authorization"), "raw token");
  EXPECT_EQ(req->header("Session"), "sess-1");
  EXPECT_EQ(req->header("Content-Type"), "application/json");

  std::vector<std::string> groups, jazz, rock;
  for (const auto& [g, list] : c) groups.push_back(g);
  for (const auto& i : c["Jazz"]) jazz.push_back(i.stream);
  for (const auto& i : c["rock"]) rock.push_back(i.stream);
  // The order is by character code and not by alphabet: the capital J of "Jazz" comes before the
  // small c of "chill".
  EXPECT_EQ(groups, (std::vector<std::string>{"Jazz", "chill", "rock"}));
  EXPECT_EQ(jazz, (std::vector<std::string>{"Bebop", "smooth_jazz"}));
  EXPECT_EQ(rock, (std::vector<std::string>{"indie-rock", "rock_classics"}));

  const StreamInfo& lofi = c["chill"].at(0);
  EXPECT_EQ(lofi.group, "chill");
  EXPECT_EQ(lofi.displayName("pl"), "Lo fi");
  EXPECT_EQ(lofi.displayGroupName("pl-PL"), "Relaks");
  EXPECT_EQ(lofi.quality, (std::vector<std::string>{"low", "medium"}));
  // Streams are counted, not groups: two in Jazz, two in rock and one in chill make 5.
  EXPECT_EQ(storedCount(), "5");
}

TEST_F(StreamServiceTest, StreamRecordsFromTheirReplyShapes) {
  put("Session", "sess-1");
  // ordered_json sends the streams as written (plain, nameless, numbers, mixed), so the sorted
  // list below is the service's work and not a side effect of the JSON type.
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(R"({
    "success": true,
    "streams": {"g": {
      "plain": {"name": "Plain text name", "quality": "high"},
      "nameless": {},
      "numbers": {"name": {"en": 5, "pl": null}, "quality": []},
      "mixed": {"name": {"de": "Zwei", "en": 2, "fr": "Deux"}, "quality": ["high", "low"]}
    }},
    "stream_group_names": {"g": {"pl": "Grupa", "en": 7}}
  })");
  reply(body);
  StreamCatalogue c = fetch();
  ASSERT_EQ(c["g"].size(), 4u);
  const auto& list = c["g"];  // sorted: mixed, nameless, numbers, plain

  EXPECT_EQ(list[0].stream, "mixed");
  EXPECT_EQ(list[0].name, (LocalizedNames{{"de", "Zwei"}, {"fr", "Deux"}})) << "text names only, reply order";
  EXPECT_EQ(list[0].displayName("en"), "Zwei") << "no English: the first name";
  EXPECT_EQ(list[0].quality, (std::vector<std::string>{"high", "low"}));
  // The three streams without a usable name object: none at all, one with no text in it, and a
  // bare text. Each falls back to its own key as the English name, so "plain" is not called "Plain
  // text name".
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(list[i].name, (LocalizedNames{{"en", list[i].stream}})) << list[i].stream;
    EXPECT_EQ(list[i].groupName, (LocalizedNames{{"pl", "Grupa"}}));
  }
  // An empty list stays an empty list, which is kept apart from a quality that could not be read.
  EXPECT_EQ(list[2].quality, std::vector<std::string>{});
  EXPECT_EQ(list[3].quality, std::nullopt) << "a quality that is not a list";
  EXPECT_EQ(storedCount(), "4");
}

// A refusal, by status or by "success": false, gives an empty catalogue even if streams came with
// it. A reply that breaks the expected shape throws instead, and one bad stream or quality entry
// fails the whole fetch.
TEST_F(StreamServiceTest, RefusalsGiveAnEmptyCatalogueAndMalformedRepliesFail) {
  put("Session", "sess-1");
  struct Case {
    std::string name;
    std::function<void(fake::FakeBackend&)> arrange;
    bool fails;
  };
  // Builds the arrange step of a case. The text is copied at each level, since the innermost
  // handler runs after the outer lambdas have returned.
  auto replyText = [](std::string text) {
    return [text](fake::FakeBackend& b) {
      b.on("GET", "/streams",
           [text](const fake::RecordedRequest&) { return fake::Reply::text(text, 200, "application/json"); });
    };
  };
  const std::vector<Case> cases = {
      {"success false", replyText(R"({"success": false, "streams": {"g": {"s": {}}}})"), false},
      {"status 500", [](fake::FakeBackend& b) { b.fault("GET", "/streams", fake::Fault::withStatus(500)); }, false},
      {"status 401", [](fake::FakeBackend& b) { b.fault("GET", "/streams", fake::Fault::withStatus(401)); }, false},
      {"success missing", replyText(R"({"streams": {}})"), true},
      {"success as text", replyText(R"({"success": "true", "streams": {}})"), true},
      {"success as number", replyText(R"({"success": 1, "streams": {}})"), true},
      {"streams a list", replyText(R"({"success": true, "streams": []})"), true},
      {"streams missing", replyText(R"({"success": true})"), true},
      {"group not an object", replyText(R"({"success": true, "streams": {"g": ["s"]}})"), true},
      {"stream not an object", replyText(R"({"success": true, "streams": {"g": {"s": "x"}}})"), true},
      {"quality with a number", replyText(R"({"success": true, "streams": {"g": {"s": {"quality": ["high", 3]}}}})"),
       true},
      {"body not JSON", [](fake::FakeBackend& b) { b.fault("GET", "/streams", fake::Fault::malformedBody()); }, true},
      {"a stream nested far too deep",
       replyText(R"({"success": true, "streams": {"g": {"s": )" + test::nestedJson(test::kVeryDeep) + "}}}"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault set by the case before could otherwise answer in place of this case's reply.
    backend->clearFaults();
    c.arrange(*backend);
    if (c.fails) {
      EXPECT_THROW(fetch(), FormatException);
    } else {
      EXPECT_TRUE(fetch().empty());
    }
  }
  // The count is written without waiting, so a wrong write might come late. One check after the
  // loop covers all the cases, as the store is not cleared between them.
  test::pumpFor(50);
  EXPECT_EQ(stored("numberOfStreams"), std::nullopt) << "only a catalogue stores its count";
}

TEST_F(StreamServiceTest, WithoutASessionNothingIsAsked) {
  LogCapture log;
  EXPECT_TRUE(fetch().empty());
  EXPECT_EQ(backend->count("GET", "/streams"), 0u);
  EXPECT_TRUE(log.contains("Session is null. Cannot fetch streams."));
}

TEST_F(StreamServiceTest, ARefusedConnectionReachesTheCaller) {
  put("Session", "sess-1");
  // Copied while the backend still lives. After the reset nothing listens at this address, so the
  // connection itself is refused and the fetch throws, unlike an error status, which gives an
  // empty catalogue.
  const std::string gone = backend->baseUrl();
  backend.reset();
  AppConfig::setForTesting(AppConfig{gone, "0.8.46", "c0ffee", "prod"});
  EXPECT_THROW(fetch(), SocketException);
  backend = std::make_unique<fake::FakeBackend>();
}

}  // namespace
}  // namespace sv
