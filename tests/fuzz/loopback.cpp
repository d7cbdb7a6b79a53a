#include "fuzz/loopback.hpp"

#include <glib.h>

#include <utility>

#include "constants.hpp"
#include "services/storage.hpp"

namespace sv::fuzz {

Loopback& Loopback::instance() {
  static Loopback* loopback = new Loopback();  // never released: the process ends with it
  return *loopback;
}

Loopback::Loopback() {
  store_ = std::make_unique<test::MemorySecureStorage>();
  backend_ = std::make_unique<fake::FakeBackend>();
  fake::installSessionRoutes(*backend_);
  AppConfig::setForTesting(AppConfig{backend_->baseUrl(), "0.8.46", "fuzz", "prod"});
  // A session that outlives any run, so that no renewal (and no reconnect
  // of the live-update channel) comes between two inputs.
  nlohmann::json tokens = fake::issueTokens(*backend_, "fuzz@sonvera.test");
  const long long farAhead = g_get_real_time() / 1000 + 10LL * 365 * 24 * 60 * 60 * 1000;
  backend_->state().tokens.back()["access_expiration_time"] = farAhead;
  tokens["access_expiration_time"] = farAhead;
  run("storing the session", Storage::setTokens(std::move(tokens)));
}

void Loopback::answer(const std::string& method, const std::string& path, int status, std::string body,
                      std::string contentType) {
  auto& reply = replies_[method + " " + path];
  if (!reply) {
    reply = std::make_shared<fake::Reply>();
    backend_->on(method, path, [reply](const fake::RecordedRequest&) { return *reply; });
  }
  reply->status = status;
  reply->body = std::move(body);
  reply->contentType = std::move(contentType);
}

void Loopback::forgetHistory() {
  backend_->clearLog();
  backend_->clearWsReceived();
  store_->forgetCalls();
}

}  // namespace sv::fuzz
