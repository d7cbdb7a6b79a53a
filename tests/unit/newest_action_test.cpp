// The queue of a setting's changes on its own: which changes go out, in
// which order, what a replaced change still owes, and that neither a
// failure nor an empty queue strands a change. Each change here waits for
// an answer the test gives, so the order is the queue's alone.
#include "platform/ui/newest_action.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log.hpp"

namespace sv {
namespace {

// One step of a sequence: ask for a change (named by a letter), or end the
// change on its way, answered or thrown.
struct Step {
  enum Kind { ask, answer, fail } kind;
  std::string name;
  // ask: the change owes a follow-up; "then X" asks for X on the same key
  // from within that follow-up.
  std::string owes;
  // ask: the change throws before it waits for anything.
  bool throwsAtOnce = false;
};

Step ask(std::string name, std::string owes = "") { return Step{Step::ask, std::move(name), std::move(owes)}; }
Step askThrowing(std::string name, std::string owes = "") {
  return Step{Step::ask, std::move(name), std::move(owes), true};
}
Step answer() { return Step{Step::answer, ""}; }
Step fail() { return Step{Step::fail, ""}; }

// Runs a sequence on its own key; records "sent X" when a change goes out
// and "owed X" when a follow-up runs.
class Line {
 public:
  explicit Line(std::string key) : key_(std::move(key)) {}

  void run(const Step& step) {
    switch (step.kind) {
      case Step::ask:
        askFor(step.name, step.owes, step.throwsAtOnce);
        break;
      case Step::answer:
      case Step::fail: {
        ASSERT_FALSE(open_.empty()) << "no change is on its way";
        std::shared_ptr<Completion<Unit>> gate = open_.front();
        open_.pop_front();
        if (step.kind == Step::answer)
          gate->complete(Unit{});
        else
          gate->fail(std::make_exception_ptr(std::runtime_error("connection lost")));
        break;
      }
    }
  }

  const std::string& key() const { return key_; }
  const std::vector<std::string>& events() const { return events_; }
  std::size_t onTheirWay() const { return open_.size(); }
  std::uint64_t asks() const { return asks_; }

 private:
  void askFor(const std::string& name, const std::string& owes, bool throwsAtOnce) {
    ++asks_;
    std::function<void()> owed;
    if (!owes.empty()) {
      owed = [this, name, owes] {
        events_.push_back("owed " + name);
        if (owes.rfind("then ", 0) == 0) askFor(owes.substr(5), "", false);
        if (owes == "throw") throw std::runtime_error("follow-up refused");
      };
    }
    ui::runNewestUserAction(
        key_, [this, name, throwsAtOnce] { return send(name, throwsAtOnce); }, std::move(owed));
  }

  Task<void> send(std::string name, bool throwsAtOnce) {
    events_.push_back("sent " + name);
    if (throwsAtOnce) throw std::runtime_error("no connection");
    CompletionAwaiter<Unit> answered([this](std::shared_ptr<Completion<Unit>> gate) { open_.push_back(gate); });
    co_await answered;
  }

  std::string key_;
  std::vector<std::string> events_;
  std::deque<std::shared_ptr<Completion<Unit>>> open_;
  std::uint64_t asks_ = 0;
};

TEST(NewestUserAction, SequencesSendTheNewestLastAndKeepWhatReplacedChangesOwed) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> events;
    std::size_t failuresLogged = 0;
  };
  const Case cases[] = {
      {"one change", {ask("a"), answer()}, {"sent a"}},
      {"the newest replaces every waiting one",
       {ask("a"), ask("b"), ask("c"), ask("d"), answer(), answer()},
       {"sent a", "sent d"}},
      {"one after the other, never two at once",
       {ask("a"), ask("b"), answer(), ask("c"), answer(), answer()},
       {"sent a", "sent b", "sent c"}},
      {"a replaced change's debt follows the change that replaced it",
       {ask("a"), ask("b", "unmute"), ask("c"), answer(), answer()},
       {"sent a", "sent c", "owed b"}},
      {"debts of several replaced changes run in the order they were made",
       {ask("a"), ask("b", "x"), ask("c", "y"), ask("d"), answer(), answer()},
       {"sent a", "sent d", "owed b", "owed c"}},
      {"the running change's own debt comes after its answer",
       {ask("a", "x"), ask("b"), answer(), answer()},
       {"sent a", "owed a", "sent b"}},
      {"a failed change is logged and the next one goes out",
       {ask("a"), ask("b"), fail(), answer()},
       {"sent a", "sent b"},
       1},
      {"a change that throws before any wait frees the key and pays its debt",
       {ask("a"), askThrowing("b", "x"), answer(), ask("c"), answer()},
       {"sent a", "sent b", "owed b", "sent c"},
       1},
      {"a throw at once as the first change", {askThrowing("a"), ask("b"), answer()}, {"sent a", "sent b"}, 1},
      {"a failed change still pays what it owed", {ask("a", "x"), fail()}, {"sent a", "owed a"}, 1},
      {"a follow-up that throws leaves the next change be",
       {ask("a", "throw"), ask("b"), answer(), answer()},
       {"sent a", "owed a", "sent b"},
       1},
      {"a follow-up asked on the same key goes out",
       {ask("a", "then z"), answer(), answer()},
       {"sent a", "owed a", "sent z"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Line line("test line " + std::to_string(++n));
    for (const Step& step : c.steps) line.run(step);
    EXPECT_EQ(line.events(), c.events);
    EXPECT_EQ(line.onTheirWay(), 0u) << "every change sent has been answered";
    EXPECT_EQ(log.count("A change of " + line.key() + " failed"), c.failuresLogged);
    EXPECT_EQ(ui::newestUserActionsAsked(line.key()), line.asks());
    EXPECT_EQ(ui::newestUserActionsRunning(), 0u) << "the key is free once the line is drained";
  }
}

// Once drained, the next change goes out at once, and its answer frees the
// key again: an empty line holds nothing back.
TEST(NewestUserAction, ADrainedKeyIsFreeAndTheNextChangeGoesOutAtOnce) {
  Line line("test line drained");
  line.run(ask("a"));
  EXPECT_EQ(ui::newestUserActionsRunning(), 1u);
  line.run(answer());
  EXPECT_EQ(ui::newestUserActionsRunning(), 0u);
  line.run(ask("b", "x"));
  EXPECT_EQ(line.events(), (std::vector<std::string>{"sent a", "sent b"})) << "sent without waiting for anything";
  EXPECT_EQ(line.onTheirWay(), 1u);
  line.run(answer());
  EXPECT_EQ(line.events(), (std::vector<std::string>{"sent a", "sent b", "owed b"}));
  EXPECT_EQ(ui::newestUserActionsRunning(), 0u);
  EXPECT_EQ(ui::newestUserActionsAsked(line.key()), 2u);
  EXPECT_EQ(ui::newestUserActionsAsked("test line never used"), 0u);
}

}  // namespace
}  // namespace sv
