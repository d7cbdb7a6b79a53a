// Messages to the support team. The endpoint wants the access token with
// the scheme word before it, unlike the rest of the backend.
#include <glib.h>

#include <string>
#include <string_view>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

// The trailing space belongs to the scheme, so cutting off its seven characters leaves just the
// token.
constexpr std::string_view kScheme = "Bearer ";

// True for empty text as well, since nothing but whitespace is found in either case.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void installSupportRoutes(FakeBackend& backend) {
  backend.on("POST", "/email-support", [&backend](const RecordedRequest& req) {
    const std::string authorization = req.header("Authorization");
    auto unauthorized = [] {
      return Reply::json(nlohmann::json{{"success", false}, {"message", "Unauthorized"}}, 401);
    };
    // rfind from position 0 can match only at the start, which makes this a prefix test. It is
    // case-sensitive.
    if (authorization.rfind(kScheme, 0) != 0) return unauthorized();
    // validCredentials expects the bare token, so it gets a copy of the request in which "Bearer
    // abc" has become "abc". Header names are compared without regard to case.
    RecordedRequest bare = req;
    for (auto& [name, value] : bare.headers)
      if (g_ascii_strcasecmp(name.c_str(), "Authorization") == 0) value = authorization.substr(kScheme.size());
    if (!validCredentials(backend, bare)) return unauthorized();
    const nlohmann::json body = req.json();
    // Each test makes the next one possible: contains before the lookup, is_string before get. A
    // message of only whitespace is refused like a missing one.
    const bool hasMessage = body.is_object() && body.contains("message") && body["message"].is_string() &&
                            !blank(body["message"].get<std::string>());
    if (!hasMessage) return Reply::json(nlohmann::json{{"success", false}}, 400);
    return Reply::json(nlohmann::json{{"success", true}});
  });
}

}  // namespace sv::fake
