// The embedding's messenger, project layout and the URL-launcher plug-in,
// without a window.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"
#include "sonvera/url_launcher_plugin.h"

namespace {

// Drives the messenger, the project defaults and the two plug-ins through their C functions and
// checks what comes back. The reply callback copies its strings into a Reply on the test's stack,
// reached through the user-data pointer. Tests that control the moment of the answer call the
// messenger directly; the others go through invoke, which turns the main context until the
// callback has run. The plug-in tests share a fixture that registers both plug-ins on a fresh
// host, so their requests are routed by channel name alone.
struct Reply {
  bool done = false;
  std::optional<std::string> result;
  std::string code, message;
  int calls = 0;
};

// A NULL string leaves its field as it was: a missing result stays nullopt, which differs from an
// empty one. The counter, unlike the flag, shows a second answer to the same call.
void record(const gchar* result, const gchar* code, const gchar* message, gpointer data) {
  auto* r = static_cast<Reply*>(data);
  r->done = true;
  ++r->calls;
  if (result) r->result = result;
  if (code) r->code = code;
  if (message) r->message = message;
}

// Invokes and waits (on the main context, at most 5 s) for the response.
Reply invoke(SvMessenger* m, const char* channel, const char* method, const char* args,
             GCancellable* cancellable = nullptr) {
  Reply r;
  sv_messenger_invoke_method(m, channel, method, args, cancellable, record, &r);
  // The monotonic clock counts microseconds, so the limit is 5,000,000 ticks ahead and wall-clock
  // changes do not move it. The iterations do not block, so the deadline is checked even when no
  // event arrives. A call answered inside the line above skips the loop.
  gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!r.done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  // After a timeout done is still false and code is empty, which the callers' checks report as a
  // failure.
  return r;
}

TEST(Messenger, ChannelWithoutHandlerAnswersNoHandlerAtOnce) {
  SvMessenger* m = sv_messenger_new();
  Reply r;
  // The main context is not run before the checks, so the answer has to arrive before this call
  // returns.
  sv_messenger_invoke_method(m, "nobody", "read", "{}", nullptr, record, &r);
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.code, "no_handler");
  EXPECT_NE(r.message.find("\"nobody\""), std::string::npos);
  g_object_unref(m);
}

// A handler that leaves the call open: it copies out what the call carries and keeps the call
// itself for the test to answer.
struct Later {
  SvMethodCall* kept = nullptr;
  GCancellable* seen = nullptr;
  std::string name, args, channel;
  static void handle(SvMessenger*, SvMethodCall* call, gpointer data) {
    auto* self = static_cast<Later*>(data);
    // Without this reference the call could be released once the handler returns, and a release
    // without an answer counts as no_response. The test gives the reference back.
    self->kept = SV_METHOD_CALL(g_object_ref(call));
    self->seen = sv_method_call_get_cancellable(call);
    self->name = sv_method_call_get_name(call);
    self->args = sv_method_call_get_args(call);
    self->channel = sv_method_call_get_channel(call);
  }
};

TEST(Messenger, HandlerMayAnswerLaterExactlyOnce) {
  SvMessenger* m = sv_messenger_new();
  Later later;
  sv_messenger_set_method_handler(m, "ch", Later::handle, &later, nullptr);
  GCancellable* cancellable = g_cancellable_new();
  Reply r;
  sv_messenger_invoke_method(m, "ch", "write", "{\"key\":\"k\"}", cancellable, record, &r);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(later.channel, "ch");
  EXPECT_EQ(later.name, "write");
  EXPECT_EQ(later.args, "{\"key\":\"k\"}");
  EXPECT_EQ(later.seen, cancellable);

  // The return value tells whether the answer was taken: TRUE for the first, FALSE for the second,
  // whose "late" never reaches the callback.
  EXPECT_TRUE(sv_method_call_respond_success(later.kept, "[1,2]"));
  EXPECT_FALSE(sv_method_call_respond_error(later.kept, "late", "ignored"));
  g_object_unref(later.kept);
  // Counted after the kept call is released, so a no_response added at the release would show here
  // as 2.
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.result, "[1,2]");
  g_object_unref(cancellable);
  g_object_unref(m);
}

// Takes no reference, so the call goes away unanswered after the handler returns.
void dropWithoutAnswer(SvMessenger*, SvMethodCall*, gpointer) {}

TEST(Messenger, CallReleasedWithoutAnswerRespondsNoResponse) {
  SvMessenger* m = sv_messenger_new();
  sv_messenger_set_method_handler(m, "ch", dropWithoutAnswer, nullptr, nullptr);
  Reply r = invoke(m, "ch", "read", nullptr);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.code, "no_response");
  g_object_unref(m);
}

TEST(Messenger, ReplacedAndFinalisedHandlersAreReleased) {
  int released = 0;
  // The plus turns the lambda into a plain function pointer, the form a GDestroyNotify has.
  auto release = +[](gpointer data) { ++*static_cast<int*>(data); };
  SvMessenger* m = sv_messenger_new();
  sv_messenger_set_method_handler(m, "ch", dropWithoutAnswer, &released, release);
  sv_messenger_set_method_handler(m, "ch", dropWithoutAnswer, &released, release);
  // The second registration releases the first one's data at once, giving 1; the messenger's end
  // releases the second one's, giving 2.
  EXPECT_EQ(released, 1);
  g_object_unref(m);
  EXPECT_EQ(released, 2);
}

TEST(EngineProject, DefaultLayoutIsBesideTheExecutable) {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* dir = g_path_get_dirname(exe);
  SvEngineProject* p = sv_engine_project_new();
  EXPECT_EQ(std::string(sv_engine_project_get_library_path(p)), std::string(dir) + "/lib/libsonvera_panel.so");
  EXPECT_EQ(std::string(sv_engine_project_get_data_path(p)), std::string(dir) + "/data");
  // The default is an empty vector, not NULL; stopping here keeps NULL away from g_strv_length.
  ASSERT_NE(sv_engine_project_get_entrypoint_arguments(p), nullptr);
  EXPECT_EQ(g_strv_length(sv_engine_project_get_entrypoint_arguments(p)), 0u);

  gchar* args[] = {const_cast<gchar*>("a"), const_cast<gchar*>("b"), nullptr};
  sv_engine_project_set_entrypoint_arguments(p, args);
  args[0] = const_cast<gchar*>("changed");  // the project keeps its own copy
  gchar** kept = sv_engine_project_get_entrypoint_arguments(p);
  ASSERT_EQ(g_strv_length(kept), 2u);
  EXPECT_STREQ(kept[0], "a");
  EXPECT_STREQ(kept[1], "b");
  g_object_unref(p);
  g_free(dir);
  g_free(exe);
}

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    host = sv_plugin_host_new(nullptr);
    SvPluginRegistrar* a =
        sv_plugin_registry_get_registrar_for_plugin(SV_PLUGIN_REGISTRY(host), SV_URL_LAUNCHER_PLUGIN_NAME);
    EXPECT_STREQ(sv_plugin_registrar_get_plugin_name(a), SV_URL_LAUNCHER_PLUGIN_NAME);
    EXPECT_EQ(sv_plugin_registrar_get_messenger(a), sv_plugin_host_get_messenger(host));
    // The host was made without a view, so its registrars have none to give.
    EXPECT_EQ(sv_plugin_registrar_get_view(a), nullptr);
    sv_url_launcher_plugin_register_with_registrar(a);
    // The registrar is needed only during registration; the tests reach the handlers later through
    // the host's messenger.
    g_object_unref(a);
    SvPluginRegistrar* b =
        sv_plugin_registry_get_registrar_for_plugin(SV_PLUGIN_REGISTRY(host), SV_SECURE_STORAGE_PLUGIN_NAME);
    sv_secure_storage_plugin_register_with_registrar(b);
    g_object_unref(b);
  }
  void TearDown() override { g_object_unref(host); }
  SvMessenger* messenger() { return sv_plugin_host_get_messenger(host); }
  SvPluginHost* host = nullptr;
};

TEST_F(Plugins, LauncherAnswersCanLaunchAndLaunchAndRejectsBadRequests) {
  // A scheme nobody handles is an ordinary "false". A malformed address is "false" for canLaunch
  // but an error for launch, and a mode outside the accepted ones is an error even with a
  // well-formed address.
  const struct {
    const char* method;
    const char* args;
    const char* result;  // nullptr when an error is expected
    const char* code;
  } cases[] = {
      {"canLaunch", R"({"url":"x-sonvera-no-handler:abc"})", "false", nullptr},
      {"canLaunch", R"({"url":"not an address"})", "false", nullptr},
      {"launch", R"({"url":"x-sonvera-no-handler:abc","mode":"externalApplication"})", "false", nullptr},
      {"launch", R"({"url":"x-sonvera-no-handler:abc","mode":"platformDefault"})", "false", nullptr},
      {"launch", R"({"url":"x-sonvera-no-handler:abc","mode":"inAppWebView"})", nullptr, "invalid_argument"},
      {"launch", R"({"url":"no scheme here","mode":"platformDefault"})", nullptr, "invalid_argument"},
      // Never cut short at a NUL and opened.
      {"launch", R"({"url":"x-sonvera-no-handler:abc\u0000def","mode":"externalApplication"})", nullptr,
       "invalid_argument"},
      {"canLaunch", R"({"url":"https://example.com/\u0000x"})", "false", nullptr},
      {"launch", R"({"mode":"platformDefault"})", nullptr, "invalid_argument"},
      {"canLaunch", "[]", nullptr, "invalid_argument"},
      {"closeWebView", "{}", nullptr, "not_implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args);
    Reply r = invoke(messenger(), SV_URL_LAUNCHER_CHANNEL, c.method, c.args);
    ASSERT_TRUE(r.done);
    if (c.result) {
      // An absent result never equals a string, so an unexpected error fails here and its code and
      // message are printed.
      EXPECT_EQ(r.result, c.result) << r.code << " " << r.message;
    } else {
      EXPECT_EQ(r.code, c.code);
    }
  }
}

TEST_F(Plugins, SecureStorageRejectsMalformedRequestsWithoutTouchingTheKeyring) {
  // The bad inputs are a missing key, a key of the wrong type, a missing value, a null value and
  // text that does not parse. An unknown method gets its own code, even with valid JSON.
  const struct {
    const char* method;
    const char* args;
    const char* code;
  } cases[] = {
      {"read", "{}", "invalid_argument"},
      {"read", R"({"key":5})", "invalid_argument"},
      {"write", R"({"key":"k"})", "invalid_argument"},
      {"write", R"({"key":"k","value":null})", "invalid_argument"},
      {"delete", "not json", "invalid_argument"},
      {"deleteEverything", "{}", "not_implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args);
    Reply r = invoke(messenger(), SV_SECURE_STORAGE_CHANNEL, c.method, c.args);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.code, c.code);
    // An error must come alone, without a result beside it.
    EXPECT_FALSE(r.result.has_value());
  }
}

}  // namespace
