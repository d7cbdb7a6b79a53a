/*
 * Checks when openURL asks the platform, when it launches and what it reports, using a scripted
 * launcher. A test fills one queue of answers for canLaunch and one for launch, opens an address,
 * then compares the result with the recorded calls. Contact links are launched straight away, web
 * addresses are asked about first, and disallowed addresses must not reach the launcher. The
 * launcher is registered globally, so one ScriptedLauncher must be destroyed before the next is
 * made, or its destructor would unregister the newer one.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/navigation.hpp"
#include "utils/url_launch.hpp"

namespace sv {
namespace {

// Answers from a script and records what it was asked.
class ScriptedLauncher final : public UrlLauncher {
 public:
  // "no" is an ordinary false, while "raise" makes the call throw LauncherException; openURL
  // reacts differently to the two.
  enum class Answer { yes, no, raise };

  ScriptedLauncher() { setUrlLauncher(this); }
  ~ScriptedLauncher() override { setUrlLauncher(nullptr); }

  Task<bool> canLaunch(std::string url) override {
    // Recorded before the answer is taken, so a call that throws is still listed.
    calls.push_back("canLaunch " + url);
    co_return take(canAnswers);
  }
  Task<bool> launch(std::string url, LaunchMode mode) override {
    calls.push_back(std::string(mode == LaunchMode::platformDefault ? "default " : "external ") + url);
    co_return take(launchAnswers);
  }

  std::deque<Answer> canAnswers, launchAnswers;
  std::vector<std::string> calls;

 private:
  static bool take(std::deque<Answer>& answers) {
    // An empty queue means a call the test did not plan for.
    if (answers.empty()) throw std::logic_error("unexpected call");
    Answer a = answers.front();
    answers.pop_front();
    if (a == Answer::raise) throw LauncherException("no handler took it");
    return a == Answer::yes;
  }
};

using A = ScriptedLauncher::Answer;

bool open(const std::string& url) { return runSync(openURL(ui::PageContext{}, url, "label")); }

// A declined launch moves on to the next mode, but a throw makes openURL ask canLaunch. In the
// fourth case the default launch throws, canLaunch says yes, and the result is true although the
// external launch then answers no.
TEST(OpenUrl, ContactLinksTryDefaultThenExternalThenAsk) {
  const std::string mail = "mailto:support@example.com?subject=Hi";
  struct Case {
    const char* name;
    std::deque<A> launches, cans;
    bool result;
    std::vector<std::string> calls;
  } cases[] = {
      {"default opens", {A::yes}, {}, true, {"default " + mail}},
      {"default declines, external opens", {A::no, A::yes}, {}, true, {"default " + mail, "external " + mail}},
      {"both decline", {A::no, A::no}, {}, false, {"default " + mail, "external " + mail}},
      {"default throws, can launch",
       {A::raise, A::no},
       {A::yes},
       true,
       {"default " + mail, "canLaunch " + mail, "external " + mail}},
      {"external throws, cannot launch",
       {A::no, A::raise},
       {A::no},
       false,
       {"default " + mail, "external " + mail, "canLaunch " + mail}},
  };
  for (auto& c : cases) {
    ScriptedLauncher launcher;
    launcher.launchAnswers = c.launches;
    launcher.canAnswers = c.cans;
    EXPECT_EQ(open(mail), c.result) << c.name;
    EXPECT_EQ(launcher.calls, c.calls) << c.name;
  }

  ScriptedLauncher launcher;
  launcher.launchAnswers = {A::yes};
  EXPECT_TRUE(open("tel:+48123456789"));
  // The first open used up the only answer, so the queue is filled again; calls keeps growing over
  // both.
  launcher.launchAnswers = {A::yes};
  EXPECT_TRUE(open("sms:+48123456789"));
  EXPECT_EQ(launcher.calls, (std::vector<std::string>{"default tel:+48123456789", "default sms:+48123456789"}));
}

// Here the answer of canLaunch decides the result, and the launch goes straight to the external
// mode.
TEST(OpenUrl, WebAddressesAskFirstAndReportTheHandOver) {
  const std::string web = "https://example.com/terms";
  {
    ScriptedLauncher launcher;
    launcher.canAnswers = {A::no};
    EXPECT_FALSE(open(web));
    EXPECT_EQ(launcher.calls, std::vector<std::string>{"canLaunch " + web}) << "no launch when it cannot open";
  }
  {
    ScriptedLauncher launcher;
    launcher.canAnswers = {A::yes};
    launcher.launchAnswers = {A::no};
    EXPECT_TRUE(open(web)) << "true whatever the launch reports";
    EXPECT_EQ(launcher.calls, (std::vector<std::string>{"canLaunch " + web, "external " + web}));
  }
  {
    ScriptedLauncher launcher;
    launcher.canAnswers = {A::yes};
    launcher.launchAnswers = {A::raise};
    // Contact links recover from the same exception by asking canLaunch.
    EXPECT_THROW(open(web), LauncherException) << "a failing web launch reaches the caller";
  }
}

// Plain http is refused for ordinary hosts, and "127.evil.com" is a host name that merely starts
// like a loopback address.
TEST(OpenUrl, DisallowedAddressesAreRefusedWithoutALaunch) {
  for (const char* url :
       {"javascript:alert(1)", "file:///etc/passwd", "http://example.com/", "ftp://example.com/x", "smb://server/share",
        "", "example.com", "/usr/bin/xterm", "http://127.evil.com/", "data:text/html,hi"}) {
    ScriptedLauncher launcher;
    EXPECT_FALSE(open(url)) << url;
    EXPECT_TRUE(launcher.calls.empty()) << url;
  }
  // A NUL inside: the part before it would pass, the whole would be opened.
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL, which a plain C string would lose.
  for (const std::string& url : {"http://127.0.0.1\0.evil.example/"s, "https://example.com/\0javascript:x"s}) {
    ScriptedLauncher launcher;
    EXPECT_FALSE(open(url)) << url.size();
    EXPECT_TRUE(launcher.calls.empty()) << url.size();
  }
  // Plain http is accepted for loopback hosts, with or without a port, and the scheme may be in
  // capitals.
  for (const char* url :
       {"http://127.0.0.1:8080/pay", "http://localhost/x", "http://[::1]:9000/", "HTTPS://Example.com/"}) {
    ScriptedLauncher launcher;
    launcher.canAnswers = {A::yes};
    launcher.launchAnswers = {A::yes};
    EXPECT_TRUE(open(url)) << url;
    // One canLaunch and one launch.
    EXPECT_EQ(launcher.calls.size(), 2u) << url;
  }
}

}  // namespace
}  // namespace sv
