// The provider sign-in answers: whatever the backend sends, the client
// gives a flow or a poll result that passed every check of the wire
// format, or fails with GoogleAuthException, and never with another error.
//
// Input: the answer body, bytes as sent, given to the decoder in several
// charsets and as the backend's answer to "config", "start" and "poll"
// over loopback.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/loopback.hpp"
#include "services/google_auth.hpp"

namespace {

using sv::GoogleAuthException;
using sv::GoogleAuthResult;
using sv::GoogleAuthStatus;
using sv::fuzz::Loopback;
using sv::fuzz::require;

// Counts code points, not bytes, so the limits below hold for any script: "é" is two bytes but one
// character. Counting also ends at a NUL byte, so a text that starts with one has length 0.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

void checkResult(const GoogleAuthResult& result) {
  using S = GoogleAuthStatus;
  // Comparing the two truth values catches both directions: a complete sign-in without an answer,
  // and any other status that carries one.
  require((result.status == S::complete) == result.sessionAnswer.has_value(),
          "a session answer kept exactly for a complete sign-in");
  // For a status outside this list the e-mail is not looked at, whether present or not.
  const bool needsEmail = result.status == S::complete || result.status == S::linked ||
                          result.status == S::authenticationRequired || result.status == S::linkRequired ||
                          result.status == S::registrationRequired || result.status == S::emailVerificationRequired;
  if (needsEmail)
    require(result.email && characters(*result.email) >= 1 && characters(*result.email) <= 320,
            "an e-mail of 1 to 320 characters");
}

// The same object is parsed under both values of the legacy flag. Each result must pass
// checkResult, and each refusal must carry the one code for a malformed answer.
void readAnswer(const nlohmann::json& answer) {
  for (bool legacy : {false, true}) {
    try {
      checkResult(GoogleAuthResult::fromJson(answer, legacy));
    } catch (const GoogleAuthException& e) {
      require(e.code() == "invalid_response", "a poll answer refused as " + e.code());
    } catch (const std::exception& e) {
      sv::fuzz::escaped("GoogleAuthResult::fromJson", e);
    }
  }
}

// The authorization page as the browser would be handed it.
void checkFlow(const sv::GoogleAuthFlow& flow) {
  require(characters(flow.flowId) >= 1 && characters(flow.flowId) <= 256, "a flow id of 1 to 256 characters");
  // The remainder test demands whole seconds: 1500 lies within the range but fails, 2000 passes.
  require(flow.expiresInMs >= 1000 && flow.expiresInMs <= 600000 && flow.expiresInMs % 1000 == 0,
          "a flow that lasts 1 to 600 s");
  require(flow.intervalMs >= 2000 && flow.intervalMs <= 10000 && flow.intervalMs % 1000 == 0, "polls 2 to 10 s apart");
  require(flow.codeVerifier.size() == 43, "a verifier of 43 characters");
  const std::string& url = flow.authorizationUrl;
  // Must come before the parse: c_str() is read only up to the first NUL, so whatever followed it
  // would escape the checks below.
  require(url.find('\0') == std::string::npos, "an authorization address with a NUL");
  // With the encoded flag an escaped slash stays "%2F" in the path and is not taken for a real one
  // in the comparison.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  require(uri != nullptr, "an authorization address that does not parse");
  // GUri returns null for a part the address lacks, and a std::string must not be built from null,
  // hence the test first.
  const auto is = [](const char* part, const char* want) { return part && std::string(part) == want; };
  // Port -1 means that none is written, which for https is 443. The query is left unjudged.
  const bool expected = is(g_uri_get_scheme(uri), "https") && is(g_uri_get_host(uri), "accounts.google.com") &&
                        is(g_uri_get_path(uri), "/o/oauth2/v2/auth") && !g_uri_get_userinfo(uri) &&
                        !g_uri_get_fragment(uri) && (g_uri_get_port(uri) == -1 || g_uri_get_port(uri) == 443);
  // The strings compared above belong to the GUri, so the verdict is held as a bool before it is
  // released.
  g_uri_unref(uri);
  require(expected, "an authorization address other than the provider's page: " + url);
}

// Made on the first call and kept for all inputs; never deleted, so no destructor runs at exit.
sv::GoogleAuthClient& client() {
  static auto* client = new sv::GoogleAuthClient(Loopback::instance().baseUrl(), sv::PopupAuthProvider::google);
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Loopback::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = sv::fuzz::textOf(data, size);

  // The decoder is called directly because the loopback answers below are given no charset.
  for (const char* charset : {"", "utf-8", "ISO-8859-1", "no-such-charset"}) {
    sv::HttpResponse answer;
    answer.statusCode = 200;
    answer.bodyBytes = body;
    answer.mimeType = "application/json";
    answer.charset = charset;
    try {
      const nlohmann::json decoded = sv::GoogleAuthClient::_decode(answer);
      require(decoded.is_object(), "a decoded answer that is no object");
      // readAnswer catches the parser's refusals itself, so the handler below, which also demands
      // status 200, judges only those of the decoder.
      readAnswer(decoded);
    } catch (const GoogleAuthException& e) {
      require(e.code() == "invalid_response" && e.statusCode() == 200, "an answer refused as " + e.code());
    } catch (const std::exception& e) {
      sv::fuzz::escaped("GoogleAuthClient::_decode", e);
    }
  }

  Loopback& loopback = Loopback::instance();
  loopback.forgetHistory();
  loopback.answer("GET", "/auth/google/config", 200, body);
  loopback.run("isEnabled", client().isEnabled());
  // The same body is tried as a success and as an error; a refused start yields no flow to check.
  for (int status : {200, 400}) {
    loopback.answer("POST", "/auth/google/start", status, body);
    if (auto flow = loopback.run<GoogleAuthException>("start", client().start("en"))) checkFlow(*flow);
  }
  // Built by hand, so polling is exercised even when the body makes no valid flow. The values keep
  // to checkFlow's ranges: 43 characters, the longest lifetime and the shortest interval.
  sv::GoogleAuthFlow flow{"flow-1", std::string(43, 'v'), "https://accounts.google.com/o/oauth2/v2/auth", 600000, 2000,
                          false};
  sv::GoogleAuthPollArgs args;
  args.completionCode = "sonvera-completion-code";
  for (int status : {200, 409}) {
    loopback.answer("POST", "/auth/google/poll", status, body);
    if (auto result = loopback.run<GoogleAuthException>("poll", client().poll(flow, args))) checkResult(*result);
  }
  return 0;
}
