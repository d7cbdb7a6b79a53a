#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog_host.hpp"
#include "platform/ui/navigator.hpp"
#include "ui/blank_page.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv;
using namespace sv::ui;
using namespace sv::uitest;

namespace {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nav = std::make_unique<Navigator>(RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<Blank>(); }}});
    win.window.add(nav->widget());
    win.window.show_all();
    nav->start();
    pump();
  }
  void TearDown() override {
    win.window.remove();
    nav.reset();
    pump();
  }
  DialogSpec spec(const std::string& title, bool dismissible, std::function<void()> onOk = {}) {
    DialogSpec s;
    s.barrierDismissible = dismissible;
    s.accessibleName = title;
    s.content = [this, title, onOk](const std::shared_ptr<DialogHandle>& h) -> Gtk::Widget* {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      box->pack_start(*Gtk::manage(new Gtk::Label(title)));
      auto* ok = Gtk::manage(new Gtk::Button("OK"));
      ok->signal_clicked().connect(h->closeThen([this, h, onOk] {
        // The dialog is already closed when its action runs.
        events.push_back(std::string("action open=") + (h->isOpen() ? "yes" : "no"));
        if (onOk) onOk();
      }));
      box->pack_start(*ok);
      return box;
    };
    return s;
  }
  DialogHost& dialogs() { return nav->dialogs(); }
  Gtk::Widget& root() { return nav->widget(); }

  TestWindow win;
  std::unique_ptr<Navigator> nav;
  std::vector<std::string> events;
};

TEST_F(DialogTest, ScrimClickAndEscapeCloseOnlyADismissibleDialog) {
  struct Case {
    bool dismissible;
    bool byEscape;
  };
  for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.dismissible ? "dismissible" : "modal") + (c.byEscape ? " escape" : " scrim"));
    auto h = dialogs().open(spec("Question", c.dismissible));
    pump();
    ASSERT_TRUE(h->isOpen());
    ASSERT_NE(find(root(), "Question", Atk::ROLE_DIALOG), nullptr);
    if (c.byEscape)
      pressKey(root(), GDK_KEY_Escape);
    else
      pressOn(*dialogs().topScrim());
    pump();
    EXPECT_EQ(h->isOpen(), !c.dismissible);
    EXPECT_EQ(showsText(root(), "Question"), !c.dismissible);
    dialogs().closeAll();
    pump();
  }
}

TEST_F(DialogTest, ClickOnTheCardDoesNotCloseIt) {
  auto h = dialogs().open(spec("Card", true));
  pump();
  Gtk::Widget* card = find(root(), "Card", Atk::ROLE_DIALOG);
  ASSERT_NE(card, nullptr);
  ASSERT_NE(find(root(), "Card", Atk::ROLE_LABEL), nullptr);
  pressOn(*card);
  pump();
  EXPECT_TRUE(h->isOpen());
}

TEST_F(DialogTest, ButtonClosesFirstRunsActionSecondAndTheWaitEndsAfterward) {
  Scope scope;
  auto body = [this]() -> Task<void> {
    co_await dialogs().showDialog(spec("Confirm", false));
    events.push_back("awaited");
  };
  scope.spawn(body());
  pump();
  ASSERT_EQ(dialogs().openCount(), 1u);
  ASSERT_TRUE(clickButton(root(), "OK"));
  EXPECT_EQ(events, (std::vector<std::string>{"action open=no"}));
  EXPECT_EQ(dialogs().openCount(), 0u);
  ASSERT_TRUE(runUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events[1], "awaited");
  EXPECT_FALSE(showsText(root(), "Confirm"));

  // A second activation of the same button runs nothing more.
  auto h = dialogs().open(spec("Twice", true));
  auto act = h->closeThen([this] { events.push_back("once"); });
  act();
  act();
  EXPECT_EQ(std::count(events.begin(), events.end(), "once"), 1);
}

TEST_F(DialogTest, StackedDialogsCloseTopFirst) {
  auto lower = dialogs().open(spec("Lower", true));
  auto upper = dialogs().open(spec("Upper", true));
  pump();
  pressOn(*dialogs().topScrim());
  pump();
  EXPECT_FALSE(upper->isOpen());
  EXPECT_TRUE(lower->isOpen());
  EXPECT_TRUE(showsText(root(), "Lower"));
  pressKey(root(), GDK_KEY_Escape);
  EXPECT_FALSE(lower->isOpen());
}

TEST_F(DialogTest, CancellingTheWaitingTaskClosesTheDialog) {
  auto scope = std::make_unique<Scope>();
  bool after = false;
  auto body = [this, &after]() -> Task<void> {
    co_await dialogs().showDialog(spec("Owned", true));
    after = true;
  };
  scope->spawn(body());
  pump();
  ASSERT_EQ(dialogs().openCount(), 1u);
  scope->cancel();
  EXPECT_EQ(dialogs().openCount(), 0u);
  runFor(20);
  EXPECT_FALSE(after);
}

}  // namespace
