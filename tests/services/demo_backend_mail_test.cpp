// The fake backend as the demo script runs it: no mail leaves it, so each
// e-mail it would send is a line of its output, and the activation code in
// that line is the one its routes accept. The program is run as it is,
// with its output in a pipe, as the script and the end-to-end checks have it.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_backend/fake_backend.hpp"
#include "platform/http.hpp"
#include "support/fake_backend_fixture.hpp"

namespace sv {
namespace {

constexpr const char* kPassword = "Quiet-River-27";

std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// The lines a running program writes, read as they come on the main loop.
struct OutputLines {
  GDataInputStream* in = nullptr;
  GCancellable* cancel = g_cancellable_new();
  std::vector<std::string> lines;
  bool ended = false;

  ~OutputLines() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (in) g_object_unref(in);
  }
  void readNext() { g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, cancel, onLine, this); }
  static void onLine(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // `self` may be gone
    }
    auto* lines = static_cast<OutputLines*>(self);
    if (error) g_error_free(error);
    if (!line) {
      lines->ended = true;
      return;
    }
    lines->lines.emplace_back(line);
    g_free(line);
    lines->readNext();
  }
};

class DemoBackendMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    process_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error,
                                SONVERA_TEST_FAKE_BACKEND_SERVER, "--port", "0", "--demo", nullptr);
    ASSERT_NE(process_, nullptr) << error->message;
    output_.in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    output_.readNext();
    auto listening = lineStartingWith("listening on ");
    ASSERT_TRUE(listening) << "the backend did not start";
    baseUrl_ = listening->substr(std::string("listening on ").size());
  }
  void TearDown() override {
    if (!process_) return;
    // It ends on SIGTERM, as the demo script's clean-up ends it; its output
    // ends with it, and the last read with that, before the test does.
    g_subprocess_send_signal(process_, SIGTERM);
    EXPECT_TRUE(test::runLoopUntil([&] { return output_.ended; })) << "the backend did not end on SIGTERM";
    if (!output_.ended) g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }

  // The first line of the output from line `from` on that starts so,
  // waited for with the usual bound.
  std::optional<std::string> lineStartingWith(const std::string& start, std::size_t from = 0) {
    std::optional<std::string> found;
    test::runLoopUntil([&] {
      for (std::size_t i = from; i < output_.lines.size() && !found; ++i)
        if (output_.lines[i].rfind(start, 0) == 0) found = output_.lines[i];
      return found || output_.ended;
    });
    return found;
  }
  std::size_t linesSoFar() const { return output_.lines.size(); }

  int post(const std::string& path, const nlohmann::json& body, HttpHeaders headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    auto response = test::runBounded(HttpClient::post(baseUrl_ + path, headers, body.dump()), "POST " + path);
    return response.statusCode;
  }

  GSubprocess* process_ = nullptr;
  OutputLines output_;
  std::string baseUrl_;
};

TEST_F(DemoBackendMailTest, ARegistrationPrintsTheCodeTheBackendAccepts) {
  const std::string email = "new.user@sonvera.test";
  const std::string mailStart = "e-mail to " + email + ": activation code ";
  const nlohmann::json registration = {{"email", email}, {"password", base64(kPassword)}};

  // Each registration (a code sent again too) mails a code of its own; the
  // last one printed is the one that activates the account.
  std::string code;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::size_t before = linesSoFar();
    ASSERT_EQ(post("/registration", registration), 200);
    auto line = lineStartingWith(mailStart, before);
    ASSERT_TRUE(line) << "no activation e-mail on the output";
    code = line->substr(mailStart.size());
    ASSERT_EQ(code.size(), 6u) << *line;
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << *line;
  }
  const std::string wrong = std::string(1, code[0] == '9' ? '0' : static_cast<char>(code[0] + 1)) + code.substr(1);
  EXPECT_EQ(post("/registration-verify", {{"email", email}, {"code", wrong}}), 400);
  EXPECT_EQ(post("/registration-verify", {{"email", email}, {"code", code}}), 200);
  EXPECT_EQ(post("/login/user/linux", nlohmann::json::object(),
                 {{"Authorization", "Bearer " + base64(email + ":" + kPassword)}}),
            200)
      << "the activated account signs in";
}

TEST_F(DemoBackendMailTest, AResetRequestPrintsItsNoticeOnlyForAKnownAccount) {
  const std::size_t before = linesSoFar();
  EXPECT_EQ(post("/reset-pass", {{"email", "nobody@sonvera.test"}}), 404);
  EXPECT_EQ(post("/reset-pass", {{"email", "demo@sonvera.test"}}), 200);
  auto line = lineStartingWith("e-mail to ", before);
  ASSERT_TRUE(line);
  // The output keeps its order: the first mail after the requests is the
  // known account's, so the unknown address got none.
  EXPECT_EQ(*line, "e-mail to demo@sonvera.test: password-reset link");
}

TEST(DemoBackendMailLineTest, AnAddressCannotBreakTheLineOrSteerTheTerminal) {
  struct Case {
    std::string to;
    std::string line;
  } cases[] = {
      {"ala@sonvera.test", "e-mail to ala@sonvera.test: activation code 123456"},
      {"a@b.test\ne-mail to x@y.test", "e-mail to a@b.test\\x0ae-mail to x@y.test: activation code 123456"},
      {"\x1b[2Ja@b.test\r", "e-mail to \\x1b[2Ja@b.test\\x0d: activation code 123456"},
      {"a\x7f@żółw.test", "e-mail to a\\x7f@żółw.test: activation code 123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(fake::mailLine({c.to, "activation code 123456"}), c.line) << c.to;
}

}  // namespace
}  // namespace sv
