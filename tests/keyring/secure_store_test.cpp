// The secure store client against the real Secret Service (gnome-keyring in
// a private D-Bus session), through the secure-storage plug-in registered
// in-process the way the program registers it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/launcher.hpp"
#include "platform/secure_store.hpp"
#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"
#include "sonvera/url_launcher_plugin.h"
#include "keyring/keyring_parts.hpp"

namespace sv {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;
using Values = std::vector<std::optional<std::string>>;

constexpr const char* kOtherApplication = "pl.example.other_app";

using test::clearOwnItems;
using test::secureStorageSchema;
using PluginSetup = test::SecureStoragePlugin;

const SecretSchema* schema() { return secureStorageSchema(); }

Items sorted(Items v) {
  std::sort(v.begin(), v.end());
  return v;
}

class SecureStoreKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a D-Bus session with gnome-keyring";
    clearOwnItems();
  }
  void TearDown() override {
    secret_password_clear_sync(schema(), nullptr, nullptr, "application", kOtherApplication, nullptr);
    clearOwnItems();
  }
  PluginSetup plugins;
};

TEST_F(SecureStoreKeyring, WritesReadsOverwritesAndDeletes) {
  const std::vector<std::string> values = {
      "plain",
      "",
      "zażółć gęślą jaźń 🎵 \"quoted\" \\ back\nsecond line",
      std::string(4096, 'x'),
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.substr(0, 20));
    runSync(SecureStore::write("access_token", value));
    EXPECT_EQ(runSync(SecureStore::read("access_token")), value);
    EXPECT_EQ(runSync(SecureStore::readMany({"never_written", "access_token"})), (Values{std::nullopt, value}));
  }
  // The last write replaced the earlier ones: one item for the key.
  EXPECT_EQ(runSync(SecureStore::readAll()), (Items{{"access_token", std::string(4096, 'x')}}));

  runSync(SecureStore::remove("access_token"));
  EXPECT_EQ(runSync(SecureStore::read("access_token")), std::nullopt);
  EXPECT_NO_THROW(runSync(SecureStore::remove("access_token")));  // already gone

  runSync(SecureStore::write("username", std::string("anna")));
  runSync(SecureStore::write("username", std::nullopt));
  EXPECT_EQ(runSync(SecureStore::read("username")), std::nullopt);
  EXPECT_EQ(runSync(SecureStore::read("never_written")), std::nullopt);
}

// Another instance of the program rewrites, removes or recreates the items
// between two reads here: the second read gives what is stored now, each
// value under its own key, wherever the items went.
TEST_F(SecureStoreKeyring, AReadFollowsItemsChangedByAnotherInstance) {
  using Step = std::pair<const char*, std::optional<std::string>>;  // a write, or a removal
  struct Case {
    const char* name;
    std::vector<Step> elsewhere;
    Values expected;
  } cases[] = {
      {"rewritten in place", {{"Session", "s2"}, {"access_token", "a2"}}, {"s2", "a2"}},
      {"removed", {{"Session", std::nullopt}, {"access_token", std::nullopt}}, {std::nullopt, std::nullopt}},
      {"one removed", {{"access_token", std::nullopt}}, {"s1", std::nullopt}},
      {"recreated the other way round",
       {{"Session", std::nullopt}, {"access_token", std::nullopt}, {"access_token", "a3"}, {"Session", "s3"}},
       {"s3", "a3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearOwnItems();
    runSync(SecureStore::write("Session", std::string("s1")));
    runSync(SecureStore::write("access_token", std::string("a1")));
    ASSERT_EQ(runSync(SecureStore::readMany({"Session", "access_token"})), (Values{"s1", "a1"}));
    for (const auto& [key, value] : c.elsewhere) {
      GError* error = nullptr;
      if (value)
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "elsewhere", value->c_str(), nullptr, &error,
                                   "application", SV_SECURE_STORAGE_APPLICATION, "key", key, nullptr);
      else
        secret_password_clear_sync(schema(), nullptr, &error, "application", SV_SECURE_STORAGE_APPLICATION, "key",
                                   key, nullptr);
      ASSERT_EQ(error, nullptr) << error->message;
    }
    EXPECT_EQ(runSync(SecureStore::readMany({"Session", "access_token"})), c.expected);
    EXPECT_EQ(runSync(SecureStore::read("access_token")), c.expected[1]);
  }
}

TEST_F(SecureStoreKeyring, ListingAndClearingLeaveAnotherApplicationsSecret) {
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "other app", "their-token", nullptr,
                                         &error, "application", kOtherApplication, "key", "Session", nullptr))
      << (error ? error->message : "");

  runSync(SecureStore::write("Session", std::string("ours")));
  runSync(SecureStore::write("language", std::string("pl")));
  EXPECT_EQ(sorted(runSync(SecureStore::readAll())), (Items{{"Session", "ours"}, {"language", "pl"}}));
  ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "other app", "their-access", nullptr,
                                         &error, "application", kOtherApplication, "key", "access_token", nullptr))
      << (error ? error->message : "");
  EXPECT_EQ(runSync(SecureStore::readMany({"Session", "access_token", "Session"})),
            (Values{"ours", std::nullopt, "ours"}));

  // Clearing all but "language", the way the store wrapper does it.
  for (auto& [key, value] : runSync(SecureStore::readAll())) {
    if (key != "language") runSync(SecureStore::remove(key));
  }
  EXPECT_EQ(runSync(SecureStore::readAll()), (Items{{"language", "pl"}}));
  EXPECT_EQ(runSync(SecureStore::read("Session")), std::nullopt);

  gchar* theirs =
      secret_password_lookup_sync(schema(), nullptr, &error, "application", kOtherApplication, "key", "Session", nullptr);
  ASSERT_NE(theirs, nullptr) << (error ? error->message : "the other application's secret is gone");
  EXPECT_STREQ(theirs, "their-token");
  secret_password_free(theirs);
}

// A handler that keeps every call and never answers: a Secret Service that
// hangs (a locked keyring waiting for a prompt).
struct SilentHandler {
  std::vector<SvMethodCall*> calls;
  ~SilentHandler() {
    for (auto* c : calls) g_object_unref(c);
  }
  static void handle(SvMessenger*, SvMethodCall* call, gpointer self) {
    static_cast<SilentHandler*>(self)->calls.push_back(SV_METHOD_CALL(g_object_ref(call)));
  }
};

TEST(SecureStoreLimits, UnansweredCallFailsAfterFiveSecondsAndCancelsTheRequest) {
  FakeClock fake;
  setClock(&fake);
  SvMessenger* messenger = sv_messenger_new();
  SilentHandler silent;
  sv_messenger_set_method_handler(messenger, SV_SECURE_STORAGE_CHANNEL, SilentHandler::handle, &silent, nullptr);
  setMessenger(messenger);

  std::string failure;
  bool done = false;
  Scope scope;
  auto body = [&]() -> Task<void> {
    try {
      co_await SecureStore::read("Session");
    } catch (const SecureStoreException& e) {
      failure = e.what();
    }
    done = true;
  };
  scope.spawn(body());
  pumpMainContext();
  ASSERT_EQ(silent.calls.size(), 1u);
  fake.advance(4999);
  EXPECT_FALSE(done);
  fake.advance(1);
  EXPECT_TRUE(done);
  EXPECT_NE(failure.find("did not answer \"read\" within 5 s"), std::string::npos) << failure;
  EXPECT_TRUE(g_cancellable_is_cancelled(sv_method_call_get_cancellable(silent.calls[0])));

  setMessenger(nullptr);
  setClock(nullptr);
  g_object_unref(messenger);
}

TEST(SecureStoreLimits, WithoutThePluginCallsFailAtOnce) {
  SvMessenger* messenger = sv_messenger_new();
  setMessenger(messenger);
  try {
    runSync(SecureStore::read("Session"));
    ADD_FAILURE() << "no failure";
  } catch (const SecureStoreException& e) {
    EXPECT_NE(std::string(e.what()).find("No handler is registered"), std::string::npos) << e.what();
  }
  setMessenger(nullptr);
  g_object_unref(messenger);
}

// Runs in a child process whose session bus address leads nowhere, so
// nothing cached in this process (the bus connection) hides the failure.
TEST(SecureStoreUnavailable, EveryCallFailsPromptlyWithAClearMessage) {
  if (!g_getenv("SV_SECURE_STORE_CHILD")) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonvera-test-bus", TRUE);
    env = g_environ_setenv(env, "SV_SECURE_STORE_CHILD", "1", TRUE);
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    gchar* argv[] = {exe, const_cast<gchar*>("--gtest_filter=SecureStoreUnavailable.*"), nullptr};
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error))
        << error->message;
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out << err;
    EXPECT_NE(std::string(out).find("[  PASSED  ] 1 test"), std::string::npos) << out;  // it did run
    EXPECT_LT(seconds, 15.0);
    g_free(out);
    g_free(err);
    g_free(exe);
    g_strfreev(env);
    return;
  }

  PluginSetup plugins;
  auto expectPromptFailure = [](const char* what, auto run) {
    SCOPED_TRACE(what);
    auto started = std::chrono::steady_clock::now();
    try {
      run();
      ADD_FAILURE() << "no failure";
    } catch (const SecureStoreException& e) {
      EXPECT_NE(std::string(e.what()).find("The Secret Service is not available"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);
  };
  expectPromptFailure("read", [] { runSync(SecureStore::read("Session")); });
  expectPromptFailure("write", [] { runSync(SecureStore::write("Session", std::string("x"))); });
  expectPromptFailure("remove", [] { runSync(SecureStore::remove("Session")); });
  expectPromptFailure("readAll", [] { runSync(SecureStore::readAll()); });
  expectPromptFailure("readMany", [] { runSync(SecureStore::readMany({"Session", "access_token"})); });
}

// The launcher client over the same channel: what it sends and how it maps
// the plug-in's answers.
struct RecordingLauncher {
  std::vector<std::string> methods, args;
  std::string errorCode;  // answer with this error when set
  static void handle(SvMessenger*, SvMethodCall* call, gpointer data) {
    auto* self = static_cast<RecordingLauncher*>(data);
    self->methods.push_back(sv_method_call_get_name(call));
    self->args.push_back(sv_method_call_get_args(call));
    if (!self->errorCode.empty()) {
      sv_method_call_respond_error(call, self->errorCode.c_str(), "refused by the test");
    } else {
      sv_method_call_respond_success(call, self->methods.back() == "launch" ? "true" : "false");
    }
  }
};

TEST(LauncherClient, SendsTheModeAndMapsAnswersAndErrors) {
  SvMessenger* messenger = sv_messenger_new();
  RecordingLauncher rec;
  sv_messenger_set_method_handler(messenger, SV_URL_LAUNCHER_CHANNEL, RecordingLauncher::handle, &rec, nullptr);
  setMessenger(messenger);

  EXPECT_FALSE(runSync(Launcher::canLaunch("mailto:a@b.pl")));
  EXPECT_TRUE(runSync(Launcher::launch("https://example.org/a?b=1", LaunchMode::externalApplication)));
  EXPECT_TRUE(runSync(Launcher::launch("tel:+48123", LaunchMode::platformDefault)));
  ASSERT_EQ(rec.methods, (std::vector<std::string>{"canLaunch", "launch", "launch"}));
  EXPECT_EQ(nlohmann::json::parse(rec.args[0]), (nlohmann::json{{"url", "mailto:a@b.pl"}}));
  EXPECT_EQ(nlohmann::json::parse(rec.args[1]),
            (nlohmann::json{{"url", "https://example.org/a?b=1"}, {"mode", "externalApplication"}}));
  EXPECT_EQ(nlohmann::json::parse(rec.args[2])["mode"], "platformDefault");

  rec.errorCode = "invalid_argument";
  EXPECT_THROW(runSync(Launcher::launch("x", LaunchMode::platformDefault)), LauncherException);

  setMessenger(nullptr);
  g_object_unref(messenger);
}

}  // namespace
}  // namespace sv
