// The backend's side of the sign-in through an outside identity provider.
// The provider itself is not played: a started flow names the provider's
// authorization page, and the completion code the backend's page would show
// afterwards is ProviderState::completionCode.
#include <glib.h>

#include <string>

#include "fake_backend/fake_backend.hpp"

namespace sv::fake {
namespace {

struct ProviderPage {
  const char* name;
  const char* host;
  const char* path;
};

// A provider needs a row here as well as an entry in ProviderState::enabled; with only one of the
// two, /start answers 404.
constexpr ProviderPage kPages[] = {
    {"google", "accounts.google.com", "/o/oauth2/v2/auth"},
    {"facebook", "www.facebook.com", "/v27.0/dialog/oauth"},
    {"github", "github.com", "/login/oauth/authorize"},
    {"apple", "appleid.apple.com", "/auth/authorize"},
    {"linkedin", "www.linkedin.com", "/oauth/v2/authorization"},
    {"discord", "discord.com", "/api/oauth2/authorize"},
    {"twitch", "id.twitch.tv", "/oauth2/authorize"},
    {"amazon", "www.amazon.com", "/ap/oa"},
};

// The result points into the static table, so it stays valid; nullptr means the provider has no
// row.
const ProviderPage* pageOf(const std::string& provider) {
  for (const auto& p : kPages)
    if (provider == p.name) return &p;
  return nullptr;
}

Reply refusal(int status, const char* code) { return Reply::json(nlohmann::json{{"error", {{"code", code}}}}, status); }

// A missing field and one that is not text both come back empty, so callers compare once instead
// of checking the type first.
std::string textField(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The next scripted answer, when there is one.
std::optional<Reply> scripted(std::deque<Handler>& queue, const RecordedRequest& req) {
  if (queue.empty()) return std::nullopt;
  // Taken off the queue before it is called, so each scripted answer serves one request and a
  // handler may itself change the queue.
  Handler next = std::move(queue.front());
  queue.pop_front();
  return next(req);
}

}  // namespace

// The S256 challenge of PKCE: SHA-256 of the verifier in URL-style base64 without padding. The 32
// digest bytes encode to 44 characters, the last of them "=", which leaves the 43 that /start
// insists on.
std::string providerChallengeFor(const std::string& verifier) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(verifier.data()), static_cast<gssize>(verifier.size()));
  guint8 digest[32];
  // Works both ways: the buffer size goes in, the number of bytes written comes out and is what
  // gets encoded.
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* raw = g_base64_encode(digest, length);
  std::string out(raw);
  g_free(raw);
  while (!out.empty() && out.back() == '=') out.pop_back();
  // Standard base64 uses "+" and "/", which have meanings of their own in URLs; the URL alphabet
  // has "-" and "_" in their place.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Every call opens a new session through issueTokens and adds the sign-in fields to its answer. It
// creates no account, even when isNewUser is true.
nlohmann::json providerCompleteAnswer(FakeBackend& backend, const std::string& email, bool isNewUser) {
  nlohmann::json answer = issueTokens(backend, email);
  answer["status"] = "complete";
  answer["email"] = email;
  answer["is_new_user"] = isNewUser;
  return answer;
}

void installProviderRoutes(FakeBackend& backend) {
  FakeBackend* b = &backend;

  backend.on("GET", "/auth/{provider}/config", [b](const RecordedRequest& req) {
    ProviderState& s = b->state().provider;
    const std::string provider = req.params.at("provider");
    // A configured reply stays in place and answers every request for that provider, unlike the
    // queued start and poll replies, which are used up.
    if (auto it = s.configReplies.find(provider); it != s.configReplies.end()) return it->second(req);
    return Reply::json(nlohmann::json{{"enabled", s.enabled.count(provider) > 0}});
  });

  backend.on("POST", "/auth/{provider}/start", [b](const RecordedRequest& req) {
    ProviderState& s = b->state().provider;
    // A scripted reply comes before all checks and records no flow, so a later poll has none to
    // find unless it is scripted too.
    if (auto reply = scripted(s.startReplies, req)) return *reply;
    const std::string provider = req.params.at("provider");
    const ProviderPage* page = pageOf(provider);
    if (!page || !s.enabled.count(provider)) return refusal(404, "provider_disabled");
    const nlohmann::json body = req.json();
    const std::string challenge = body.is_object() ? textField(body, "code_challenge") : std::string();
    if (challenge.size() != 43) return refusal(400, "invalid");
    ProviderFlow flow{provider, "flow-" + std::to_string(s.nextFlow++), challenge};
    // The flow has to be stored with its challenge, because /poll looks it up by id and checks the
    // verifier against it. The same id goes out as the "state" of the address.
    s.flows.push_back(flow);
    nlohmann::ordered_json answer = {
        {"flow_id", flow.flowId},
        {"authorization_url", std::string("https://") + page->host + page->path +
                                  "?client_id=sonvera-demo&response_type=code&state=" + flow.flowId},
        {"expires_in", 600},
        {"interval", 2},
    };
    return Reply::json(answer);
  });

  backend.on("POST", "/auth/{provider}/poll", [b](const RecordedRequest& req) {
    ProviderState& s = b->state().provider;
    if (auto reply = scripted(s.pollReplies, req)) return *reply;
    const nlohmann::json body = req.json();
    if (!body.is_object()) return refusal(400, "invalid_request");
    const std::string flowId = textField(body, "flow_id");
    // The flow must match by id and by provider, so a google flow polled under github is answered
    // like an unknown one.
    const ProviderFlow* flow = nullptr;
    for (const auto& f : s.flows)
      if (f.flowId == flowId && f.provider == req.params.at("provider")) flow = &f;
    if (!flow) return refusal(409, "google_login_flow_expired");
    // Hashing the verifier again shows that the poller is the one who started the flow, as only
    // the hash was sent at the start.
    if (providerChallengeFor(textField(body, "code_verifier")) != flow->codeChallenge)
      return refusal(400, "invalid_request");
    // A poll without the key is still waiting, while a poll with a wrong code has failed. Neither
    // removes the flow, so the next poll can bring the right code.
    if (!body.contains("completion_code")) return Reply::json(nlohmann::json{{"status", "pending"}});
    if (textField(body, "completion_code") != s.completionCode)
      return Reply::json(
          nlohmann::json{{"status", "failed"}, {"error", {{"code", "google_login_invalid_completion_code"}}}}, 400);
    return Reply::json(providerCompleteAnswer(*b, s.email, s.newUser));
  });
}

}  // namespace sv::fake
