// The program is not unique: two of its processes share the desktop's
// keyring. What one stores or clears is what the other's very next request
// carries. The other instance is this test program run again in the same
// D-Bus session, doing one thing through the library's Storage and ending.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "constants.hpp"
#include "keyring/keyring_parts.hpp"
#include "services/api_client.hpp"
#include "services/storage.hpp"
#include "support/fake_backend_fixture.hpp"
#include "support/prerequisites.hpp"

namespace sv {
namespace {

using fake::RecordedRequest;
using fake::Reply;

constexpr const char* kActionVariable = "SV_OTHER_INSTANCE";
constexpr const char* kArgumentVariable = "SV_OTHER_INSTANCE_ARGUMENT";
constexpr const char* kReadMark = "stored credentials: ";

class TwoInstancesKeyring : public test::FakeBackendTest {
 protected:
  void SetUp() override {
    SV_NEEDS(g_getenv("DBUS_SESSION_BUS_ADDRESS"), "a D-Bus session with gnome-keyring");
    FakeBackendTest::SetUp();
    plugin_.emplace();
    if (g_getenv(kActionVariable)) return;  // the other instance: its parent set the keyring up
    test::clearOwnItems();
    AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "prod"});
    backend->on("GET", "/probe", [this](const RecordedRequest& req) {
      if (!fake::validCredentials(*backend, req)) return Reply::json(nlohmann::json{{"success", false}}, 401);
      return Reply::json(nlohmann::json{{"success", true}});
    });
    fake::installSessionRoutes(*backend);
  }
  void TearDown() override {
    if (!plugin_) return;
    if (!g_getenv(kActionVariable)) {
      test::clearOwnItems();
      AppConfig::resetForTesting();
    }
    plugin_.reset();
    FakeBackendTest::TearDown();
  }

  // What the other instance does when it is this process.
  void actAsTheOtherInstance(const std::string& action) {
    if (action == "set-tokens") {
      run(Storage::setTokens(nlohmann::json::parse(g_getenv(kArgumentVariable))));
    } else if (action == "clear") {
      run(Storage::clearStorage());
    } else if (action == "read") {
      auto values = run(Storage::getManyFromStorage({"Session", "access_token", "refresh_token"}));
      nlohmann::json out = nlohmann::json::array();
      for (const auto& v : values) out.push_back(v ? nlohmann::json(*v) : nlohmann::json(nullptr));
      std::printf("%s%s\n", kReadMark, out.dump().c_str());
    } else {
      FAIL() << "no such action " << action;
    }
  }

  // Runs the other instance to its end; gives what it printed.
  std::string otherInstance(const std::string& action, const std::string& argument = "") {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, kActionVariable, action.c_str(), TRUE);
    env = g_environ_setenv(env, kArgumentVariable, argument.c_str(), TRUE);
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    std::string filter = std::string("--gtest_filter=") +
                         ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    gchar* argv[] = {exe, filter.data(), nullptr};
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    std::string printed;
    if (!g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    } else {
      EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out << err;
      printed = out;
      EXPECT_NE(printed.find("[  PASSED  ] 1 test"), std::string::npos) << printed << err;  // it did its part
    }
    g_free(out);
    g_free(err);
    g_free(exe);
    g_strfreev(env);
    return printed;
  }

  // Session, access and refresh token as the other instance reads them now.
  nlohmann::json credentialsOfTheOtherInstance() {
    const std::string printed = otherInstance("read");
    auto at = printed.find(kReadMark);
    if (at == std::string::npos) return nullptr;
    at += std::string(kReadMark).size();
    return nlohmann::json::parse(printed.substr(at, printed.find('\n', at) - at), nullptr, false);
  }
  static nlohmann::json credentialsOf(const nlohmann::json& tokens) {
    return {tokens["session"], tokens["access_token"], tokens["refresh_token"]};
  }

  // The one request the client's next call sent to the protected endpoint.
  RecordedRequest nextProbe(ApiClient& client, int expectedStatus) {
    backend->clearLog();
    EXPECT_EQ(run(client.get("/probe")).statusCode, expectedStatus);
    auto probes = backend->requestsTo("GET", "/probe");
    EXPECT_EQ(probes.size(), 1u);
    return probes.empty() ? RecordedRequest{} : probes.front();
  }

 private:
  std::optional<test::SecureStoragePlugin> plugin_;
};

TEST_F(TwoInstancesKeyring, EachSeesTheOthersTokenWritesAndAClearingAtTheNextRequest) {
  if (const char* action = g_getenv(kActionVariable)) return actAsTheOtherInstance(action);

  ApiClient client;
  auto mine = fake::issueTokens(*backend, "anna@example.com");
  run(Storage::setTokens(mine));
  auto probe = nextProbe(client, 200);
  EXPECT_EQ(probe.header("Authorization"), mine["access_token"]);

  // This instance's sign-in, then its refresh, reach the other one.
  EXPECT_EQ(credentialsOfTheOtherInstance(), credentialsOf(mine));
  for (auto& t : backend->state().tokens) t["access_expiration_time"] = 0;
  backend->clearLog();
  EXPECT_EQ(run(client.get("/probe")).statusCode, 200);
  ASSERT_EQ(backend->requestsTo("GET", "/refresh").size(), 1u);
  ASSERT_EQ(backend->state().tokens.size(), 1u);
  const auto renewed = credentialsOf(backend->state().tokens.front());
  EXPECT_NE(renewed, credentialsOf(mine));
  EXPECT_EQ(credentialsOfTheOtherInstance(), renewed);

  // The other instance signs in anew: the next request here carries its
  // tokens, without a refresh.
  auto theirs = fake::issueTokens(*backend, "anna@example.com");
  otherInstance("set-tokens", theirs.dump());
  probe = nextProbe(client, 200);
  EXPECT_EQ(probe.header("Authorization"), theirs["access_token"]);
  EXPECT_EQ(probe.header("Session"), theirs["session"]);
  EXPECT_TRUE(backend->requestsTo("GET", "/refresh").empty());

  // The other instance signs out and in again: its tokens are in items new
  // to this one, and the next request here carries them.
  auto again = fake::issueTokens(*backend, "anna@example.com");
  otherInstance("clear");
  otherInstance("set-tokens", again.dump());
  probe = nextProbe(client, 200);
  EXPECT_EQ(probe.header("Authorization"), again["access_token"]);
  EXPECT_EQ(probe.header("Session"), again["session"]);

  // The other instance signs out: the next request here has no credentials.
  otherInstance("clear");
  probe = nextProbe(client, 401);
  EXPECT_FALSE(probe.hasHeader("Authorization"));
  EXPECT_FALSE(probe.hasHeader("Session"));
  EXPECT_TRUE(backend->requestsTo("GET", "/refresh").empty()) << "no refresh token is stored any more";
}

}  // namespace
}  // namespace sv
