/*
 * Opens dialogs on a navigator's dialog layer inside a real GTK window and checks how they take
 * focus, stack, close and free their widgets. The fixture builds a window and a navigator with a
 * single route; each test opens dialogs through dialogs(), directly or from a coroutine, then
 * presses keys, the scrim or buttons. Results are read from the returned handle, from the widget
 * tree by accessible name, and from the shared events list, whose order shows what ran when.
 * Layout and resumed tasks need the main loop, so tests pump or wait for a condition before
 * checking those.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv;
using namespace sv::ui;
using namespace sv::uitest;

namespace {

// A page with a field of its own, beneath the dialogs.
class FieldPage : public Page {
 public:
  std::unique_ptr<State> createState() override;
};
class FieldPageState : public StateOf<FieldPage> {
 public:
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->pack_start(*Gtk::manage(new Gtk::Label("page")), Gtk::PACK_SHRINK);
    auto* field = Gtk::manage(new Gtk::Entry());
    // findEntry() looks the field up by this accessible name, so the focus tests depend on the
    // exact text.
    field->get_accessible()->set_name("page field");
    box->pack_start(*field, Gtk::PACK_SHRINK);
    return box;
  }
};
std::unique_ptr<State> FieldPage::createState() { return std::make_unique<FieldPageState>(); }

Gtk::Button* namedButton(const std::string& name) {
  auto* b = Gtk::manage(new Gtk::Button(name));
  b->get_accessible()->set_name(name);
  return b;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nav =
        std::make_unique<Navigator>(RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<FieldPage>(); }}});
    win.window.add(nav->widget());
    win.window.show_all();
    nav->start();
    pump();
  }
  // The order matters: the navigator's widget leaves the window before the navigator is destroyed,
  // so the window never holds a child whose owner is gone. The last pump runs what the teardown
  // queued while the window still exists.
  void TearDown() override {
    win.window.remove();
    nav.reset();
    pump();
  }
  DialogSpec spec(const std::string& title, bool dismissible, std::function<void()> onOk = {}) {
    DialogSpec s;
    s.barrierDismissible = dismissible;
    s.accessibleName = title;
    // The host calls this function with the new handle, so title and onOk are captured by value
    // and do not depend on the caller's variables still being there.
    s.content = [this, title, onOk](const std::shared_ptr<DialogHandle>& h) -> Gtk::Widget* {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      box->pack_start(*Gtk::manage(new Gtk::Label(title)));
      auto* ok = Gtk::manage(new Gtk::Button("OK"));
      // The handler keeps a shared pointer to the handle, so isOpen() can still be asked after the
      // dialog has closed. A click therefore records "action open=no".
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
  // Declared after win, so it is destroyed before the window even if TearDown() has not reset it.
  std::unique_ptr<Navigator> nav;
  std::vector<std::string> events;
};

TEST_F(DialogTest, ScrimClickAndEscapeCloseOnlyADismissibleDialogUnlessEscapeHasItsOwnAction) {
  struct Case {
    bool dismissible;
    bool byEscape;
    bool escapeAction;  // as a dialog with a close cross sets
    bool closes;
  };
  // The first four rows cross dismissible with scrim and Escape. The fifth shows that Escape
  // closes a modal dialog once an action is set; the sixth that a scrim press closes a dismissible
  // one without running that action.
  for (Case c : {Case{true, false, false, true}, Case{false, false, false, false}, Case{true, true, false, true},
                 Case{false, true, false, false}, Case{false, true, true, true}, Case{true, false, true, true}}) {
    SCOPED_TRACE(std::string(c.dismissible ? "dismissible" : "modal") + (c.byEscape ? " escape" : " scrim") +
                 (c.escapeAction ? " with escape action" : ""));
    events.clear();
    auto h = dialogs().open(spec("Question", c.dismissible));
    // closeThen() wraps the callback, so running the Escape action closes the dialog as well as
    // recording the event.
    if (c.escapeAction) h->setEscapeAction(h->closeThen([this] { events.push_back("escape action"); }));
    pump();
    ASSERT_TRUE(h->isOpen());
    ASSERT_NE(find(root(), "Question", Atk::ROLE_DIALOG), nullptr);
    if (c.byEscape)
      pressKey(root(), GDK_KEY_Escape);
    else
      pressOn(*dialogs().topScrim());
    pump();
    EXPECT_EQ(h->isOpen(), !c.closes);
    EXPECT_EQ(showsText(root(), "Question"), !c.closes);
    // Only Escape runs the dialog's own action; the scrim just closes.
    EXPECT_EQ(events,
              c.byEscape && c.escapeAction ? std::vector<std::string>{"escape action"} : std::vector<std::string>{});
    // Two of the cases expect the dialog to stay open. It must go before the next round, which
    // looks for a dialog with the same name.
    dialogs().closeAll();
    pump();
  }
}

TEST_F(DialogTest, TabCyclesInsideTheTopDialogAndTheFocusGoesBackWhenItCloses) {
  activate(win.window);
  Gtk::Entry* field = findEntry(root(), "page field");
  ASSERT_NE(field, nullptr);
  field->grab_focus();

  // The content function fills these three pointers through its reference captures. They are null
  // until open() has built the form, so the step table below has to be written after that.
  Gtk::Entry* name = nullptr;
  Gtk::Button* cancel = nullptr;
  Gtk::Button* save = nullptr;
  DialogSpec form;
  form.accessibleName = "Form";
  form.barrierDismissible = false;
  form.content = [&](const std::shared_ptr<DialogHandle>& h) -> Gtk::Widget* {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    column->pack_start(*Gtk::manage(new Gtk::Label("Rename")));
    name = Gtk::manage(new Gtk::Entry());
    column->pack_start(*name);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    cancel = namedButton("Cancel");
    save = namedButton("Save");
    cancel->signal_clicked().connect(h->closeThen({}));
    row->pack_start(*cancel);
    row->pack_start(*save);
    column->pack_start(*row);
    return column;
  };
  auto formHandle = dialogs().open(form);
  // GTK reports a width of 1 for a widget that has no allocation yet, so a larger value means the
  // form is laid out and focus can be moved through it.
  ASSERT_TRUE(runUntil([&] { return save->get_allocated_width() > 1; }));
  EXPECT_TRUE(name->is_focus()) << "the first control of the dialog takes the focus";

  struct Step {
    Gtk::DirectionType direction;
    Gtk::Widget* expected;
    const char* what;
  };
  // Starting from the name field the focus goes cancel, save, name, then back to save and cancel,
  // then forward to save. Ending on save matters: closing the upper dialog must return the focus
  // there.
  for (const Step& step : {Step{Gtk::DIR_TAB_FORWARD, cancel, "cancel"}, Step{Gtk::DIR_TAB_FORWARD, save, "save"},
                           Step{Gtk::DIR_TAB_FORWARD, name, "round to the first"},
                           Step{Gtk::DIR_TAB_BACKWARD, save, "back round to the last"},
                           Step{Gtk::DIR_TAB_BACKWARD, cancel, "cancel"}, Step{Gtk::DIR_TAB_FORWARD, save, "save"}}) {
    EXPECT_EQ(moveFocus(win.window, step.direction), step.expected) << step.what;
  }

  // A second dialog on top takes the focus for itself, and gives it back to
  // the first one when it closes.
  auto upper = dialogs().open(spec("Upper", true));
  // The form has Cancel and Save but no OK, so this finds the upper dialog's button even though
  // both dialogs are on screen.
  Gtk::Button* ok = findButton(root(), "OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->is_focus());
  for (auto direction : {Gtk::DIR_TAB_FORWARD, Gtk::DIR_TAB_BACKWARD, Gtk::DIR_TAB_FORWARD})
    EXPECT_EQ(moveFocus(win.window, direction), ok) << "its only control keeps the focus";
  pressKey(root(), GDK_KEY_Escape);
  EXPECT_FALSE(upper->isOpen());
  EXPECT_TRUE(save->is_focus());

  // Focus is handed back one level at a time: the upper dialog returned it to save, and the form
  // now returns it to the page's field.
  click(*cancel);
  EXPECT_FALSE(formHandle->isOpen());
  EXPECT_TRUE(field->is_focus()) << "the page's field has the focus again";
}

TEST_F(DialogTest, TheDialogChoosesItsFirstFocusOrLeavesEveryControlWithoutIt) {
  activate(win.window);
  for (bool none : {false, true}) {
    SCOPED_TRACE(none ? "no control" : "the second button");
    Gtk::Button* first = nullptr;
    Gtk::Button* second = nullptr;
    DialogSpec s;
    s.accessibleName = "Choice";
    s.content = [&](const std::shared_ptr<DialogHandle>& h) -> Gtk::Widget* {
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
      first = namedButton("First");
      second = namedButton("Second");
      row->pack_start(*first);
      row->pack_start(*second);
      // The default would be the first control, as the form test shows. Asking for the second
      // button, or for null, makes a choice that was ignored visible.
      h->setInitialFocus(none ? nullptr : second);
      return row;
    };
    auto h = dialogs().open(s);
    ASSERT_TRUE(runUntil([&] { return second->get_allocated_width() > 1; }));
    // With no control chosen the window may have no focus widget or some other one, so the checks
    // say where the focus must not be. They come before moveFocus(), which changes it.
    Gtk::Widget* focus = win.window.get_focus();
    if (none) {
      EXPECT_NE(focus, first);
      EXPECT_NE(focus, second);
      EXPECT_NE(focus, findEntry(root(), "page field"));
      EXPECT_EQ(moveFocus(win.window, Gtk::DIR_TAB_FORWARD), first) << "Tab starts at the first control";
    } else {
      EXPECT_EQ(focus, second);
    }
    pressKey(root(), GDK_KEY_Escape);
    EXPECT_FALSE(h->isOpen());
    pump();
  }
}

// Where the overlay layer that holds `w` lies in the overlay's stacking:
// 0 is the top.
int stackPosition(Gtk::Widget& overlay, Gtk::Widget& w) {
  // Climbs from the widget's own GDK window to the ancestor directly under the overlay's window,
  // then takes its index among the children, which GDK lists from top to bottom. Both widgets must
  // be realized, since get_window() is empty before that. A widget outside the overlay ends the
  // climb at null and gives -1.
  GdkWindow* parent = overlay.get_window()->gobj();
  GdkWindow* win = w.get_window()->gobj();
  while (win && gdk_window_get_parent(win) != parent) win = gdk_window_get_parent(win);
  return g_list_index(gdk_window_peek_children(parent), win);
}

TEST_F(DialogTest, MessageBarsShowAboveEveryOpenDialog) {
  // This test never advances the fake clock, so the bars' display time does not run out while the
  // test waits for layout.
  FakeClock fake;
  setClock(&fake);
  SnackBarHost& bars = nav->snackBars();
  auto barWidget = [&]() -> Gtk::Widget& { return *bars.barWidget(); };
  auto shownAbove = [&](Gtk::Widget& upper, Gtk::Widget& lower) {
    // The check for -1 comes first because a widget not found in the overlay would otherwise count
    // as above everything: -1 is less than 0.
    return stackPosition(root(), upper) >= 0 && stackPosition(root(), upper) < stackPosition(root(), lower);
  };

  bars.show(SnackBarSpec{"Before"});
  auto lower = dialogs().open(spec("Lower", true));
  Gtk::Widget* lowerScrim = dialogs().topScrim();
  ASSERT_TRUE(runUntil([&] { return lowerScrim->get_mapped() && barWidget().get_mapped(); }));
  EXPECT_TRUE(shownAbove(barWidget(), *lowerScrim)) << "a bar shown before the dialog opened";

  bars.show(SnackBarSpec{"While open"});
  auto upper = dialogs().open(spec("Upper", true));
  Gtk::Widget* upperScrim = dialogs().topScrim();
  ASSERT_TRUE(runUntil([&] { return upperScrim->get_mapped() && barWidget().get_mapped(); }));
  // This has to hold for the next check to mean much: a bar above the upper scrim is then above
  // the lower one too.
  ASSERT_TRUE(shownAbove(*upperScrim, *lowerScrim)) << "the newer dialog lies above the older";
  EXPECT_TRUE(shownAbove(barWidget(), *upperScrim));
  EXPECT_EQ(bars.currentText(), "While open");

  bars.show(SnackBarSpec{"Latest"});
  ASSERT_TRUE(runUntil([&] { return barWidget().get_mapped(); }));
  EXPECT_TRUE(shownAbove(barWidget(), *upperScrim)) << "a bar shown over open dialogs";
  dialogs().closeAll();
  bars.hide();
  pump();
  setClock(nullptr);
}

// A closed dialog and a bar gone free their widgets: each would otherwise
// stay for the rest of the program, and with it what its handlers hold.
TEST_F(DialogTest, AClosedDialogAndABarGoneLeaveNoWidgetBehind) {
  auto h = dialogs().open(spec("Closed", true));
  pump();
  ASSERT_NE(dialogs().topScrim(), nullptr);
  // The watch is set up while the scrim still exists. The handle stays in scope to the end of the
  // test, so the widgets must be freed although someone still holds the handle.
  BranchWatch dialog(*dialogs().topScrim());
  h->close();
  EXPECT_TRUE(waitUntil("the dialog freed", [&] { return dialog.alive() == 0; })) << dialog.alive() << " alive";

  SnackBarHost& bars = nav->snackBars();
  bars.show(SnackBarSpec{"Gone"});
  ASSERT_NE(bars.barWidget(), nullptr);
  BranchWatch bar(*bars.barWidget());
  bars.hide();
  EXPECT_TRUE(waitUntil("the bar freed", [&] { return bar.alive() == 0; })) << bar.alive() << " alive";
}

TEST_F(DialogTest, ClickOnTheCardDoesNotCloseIt) {
  auto h = dialogs().open(spec("Card", true));
  pump();
  Gtk::Widget* card = find(root(), "Card", Atk::ROLE_DIALOG);
  ASSERT_NE(card, nullptr);
  // The card and its title label share the name "Card", so the role tells them apart.
  ASSERT_NE(find(root(), "Card", Atk::ROLE_LABEL), nullptr);
  // The dialog is dismissible, so a press that passed through the card to the scrim would close it
  // and fail the test.
  pressOn(*card);
  pump();
  EXPECT_TRUE(h->isOpen());
}

TEST_F(DialogTest, ButtonClosesFirstRunsActionSecondAndTheWaitEndsAfterward) {
  Scope scope;
  // A coroutine lambda reads its captures from the lambda object after each suspension, so body is
  // a named local that outlives the wait instead of a temporary.
  auto body = [this]() -> Task<void> {
    co_await dialogs().showDialog(spec("Confirm", false));
    events.push_back("awaited");
  };
  scope.spawn(body());
  pump();
  ASSERT_EQ(dialogs().openCount(), 1u);
  ASSERT_TRUE(clickButton(root(), "OK"));
  // Checked without pumping: the click closes the dialog and runs the action at once, while the
  // waiting task resumes later, from the main loop.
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
  // Counts this one entry because events already holds those of the first half.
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
  // With the upper dialog gone, the same key now reaches the lower one.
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
  // There is no pump before this check, so the dialog must close within cancel() itself.
  EXPECT_EQ(dialogs().openCount(), 0u);
  // Gives a task that was wrongly resumed time to set the flag.
  runFor(20);
  EXPECT_FALSE(after);
}

}  // namespace
