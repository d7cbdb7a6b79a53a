/*
 * Drives a navigator through pushes, pops and replacements, using small pages that write what
 * happens to them into a shared journal. A removed page goes in two steps: it is disposed inside
 * the call and destroyed later, when the main loop is idle. The tests therefore read the journal
 * right after the call and then run the loop until the count of destroyed pages rises. Others
 * follow the keyboard focus and the tasks that belong to a page, and one checks how a location is
 * split into path and query.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/navigator.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv;
using namespace sv::ui;
using namespace sv::uitest;

namespace {

// Pages hold a reference to the journal, so it must outlive the navigator that owns them.
// Destruction is counted apart from the events because it comes later than the dispose entry.
struct Journal {
  std::vector<std::string> events;
  int destroyed = 0;
  bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

class TestPage : public Page {
 public:
  TestPage(std::string name, Journal& j) : name(std::move(name)), journal(j) {}
  std::unique_ptr<State> createState() override;
  std::string name;
  Journal& journal;
  // Must be set before the button is clicked, since calling an empty function throws. The
  // fixture's page() sets it.
  std::function<std::unique_ptr<Page>()> next;  // what "Replace me" opens
};

class TestPageState : public StateOf<TestPage>, public RouteAware {
 public:
  // Still reads the page through widget(), so the page has to live until its state is gone.
  ~TestPageState() override { widget().journal.destroyed++; }
  void initState() override {
    widget().journal.events.push_back("init " + widget().name);
    if (observer) sub = observer->subscribe(*this, context().route());
  }
  void dispose() override { widget().journal.events.push_back("dispose " + widget().name); }
  void didPopNext() override { widget().journal.events.push_back("popNext " + widget().name); }
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->pack_start(*Gtk::manage(new Gtk::Label(widget().name)));
    auto* replaceBtn = Gtk::manage(new Gtk::Button("Replace me"));
    replaceBtn->signal_clicked().connect([this] {
      navigator()->replace(context(), widget().next());
      // The handler goes on after its page left: the state must still exist.
      setState([this] { widget().journal.events.push_back("after replace " + widget().name); });
    });
    box->pack_start(*replaceBtn);
    return box;
  }
  // Static because createState() passes nothing to the state. The fixture sets it before the first
  // page is made and clears it after the last one is gone; when it is null the state does not
  // subscribe.
  static inline RouteObserver* observer = nullptr;
  RouteObserver::Subscription sub;
};

std::unique_ptr<State> TestPage::createState() { return std::make_unique<TestPageState>(); }

class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock goes in before the navigator is made, so that delays and timers started by
    // its pages wait for the test to advance it.
    setClock(&fake);
    TestPageState::observer = &observer;
    RouteTable routes{
        {"/", [this](const RouteArgs&) { return page("home"); }},
        {"/detail",
         [this](const RouteArgs& a) {
           auto it = a.query.find("id");
           std::string extra = a.extra.type() == typeid(std::string) ? std::any_cast<std::string>(a.extra) : "-";
           std::string name = a.query.count("name") ? a.query.at("name") : "";
           // The label holds id, name and extra with a blank between them. A missing id reads
           // "none", a missing name leaves two blanks together and an extra that is no string
           // reads "-": "/detail?id=1" becomes "detail 1  -".
           return page("detail " + (it == a.query.end() ? std::string("none") : it->second) + " " + name + " " + extra);
         }},
    };
    nav = std::make_unique<Navigator>(std::move(routes));
    // Off by default, so a page change is complete at once. The tests about transitions turn it on
    // themselves.
    nav->setAnimationsEnabled(false);
    nav->addObserver(&observer);
    win.window.add(nav->widget());
    win.window.show_all();
    nav->start();
    pump();
  }
  void TearDown() override {
    // The order matters. The widget leaves the window before its navigator is destroyed, and the
    // pump lets waiting clean-up run while the observer and the clock are still set.
    win.window.remove();
    nav.reset();
    pump();
    TestPageState::observer = nullptr;
    setClock(nullptr);
  }
  std::unique_ptr<TestPage> page(const std::string& name) {
    auto p = std::make_unique<TestPage>(name, journal);
    // Each replacement adds a plus, so "home" is followed by "home+" and the two can be told apart
    // in the journal and on screen.
    p->next = [this, name] { return page(name + "+"); };
    return p;
  }
  Gtk::Widget& root() { return nav->widget(); }

  FakeClock fake;
  Journal journal;
  RouteObserver observer;
  TestWindow win;
  std::unique_ptr<Navigator> nav;
};

TEST_F(NavigatorTest, StartsOnTheInitialRouteAndPushesNamedRoutesWithQueryAndExtra) {
  ASSERT_EQ(nav->depth(), 1u);
  EXPECT_TRUE(showsText(root(), "home"));
  PageHost* home = nav->top();

  // Both ways of writing a blank are decoded, "%20" and "+", so the name arrives as "a b c".
  ASSERT_TRUE(nav->pushNamed("/detail?id=42&name=a%20b+c", std::string("x")));
  pump();
  EXPECT_EQ(nav->depth(), 2u);
  EXPECT_TRUE(showsText(root(), "detail 42 a b c x"));
  EXPECT_FALSE(showsText(root(), "home"));  // only the stack's visible child counts
  EXPECT_FALSE(nav->isShown(home));
  EXPECT_TRUE(nav->contains(home));
  // A covered page is out of sight but still alive: its context stays mounted, and only removal
  // ends that.
  EXPECT_TRUE(home->context().mounted());

  ASSERT_TRUE(nav->pushNamed("/detail"));
  pump();
  EXPECT_TRUE(showsText(root(), "detail none  -"));

  EXPECT_FALSE(nav->pushNamed("/nowhere?id=1"));
  EXPECT_EQ(nav->depth(), 3u);
}

TEST_F(NavigatorTest, PopDisposesAtOnceDestroysOnIdleAndTellsTheUncoveredPage) {
  nav->pushNamed("/detail?id=1");
  pump();
  // A copy of the context, so it can still be asked about the page after the page has been removed
  // and destroyed.
  PageContext detailCtx = nav->top()->context();
  ASSERT_TRUE(detailCtx.isShown());

  ASSERT_TRUE(nav->pop());
  EXPECT_TRUE(journal.has("dispose detail 1  -"));
  EXPECT_TRUE(journal.has("popNext home"));
  EXPECT_EQ(journal.destroyed, 0);  // not inside the call
  EXPECT_FALSE(detailCtx.isShown());
  EXPECT_FALSE(detailCtx.mounted());
  ASSERT_TRUE(runUntil([&] { return journal.destroyed == 1; }));
  EXPECT_EQ(detailCtx.route(), nullptr);  // the stale context knows its page is gone
  EXPECT_TRUE(showsText(root(), "home"));

  EXPECT_FALSE(nav->pop());  // the last page stays
  EXPECT_EQ(nav->depth(), 1u);
}

TEST_F(NavigatorTest, PageReplacingItselfFromItsOwnButtonSurvivesTheHandler) {
  // The whole handler runs inside this click: the old page is disposed, the new one is
  // initialised, and the handler then calls setState on the old state. Destroying the state inside
  // replace() would leave the handler on freed memory.
  ASSERT_TRUE(clickButton(root(), "Replace me"));
  EXPECT_TRUE(journal.has("dispose home"));
  EXPECT_TRUE(journal.has("after replace home"));
  EXPECT_TRUE(journal.has("init home+"));
  EXPECT_EQ(nav->depth(), 1u);
  ASSERT_TRUE(runUntil([&] { return journal.destroyed == 1; }));
  EXPECT_TRUE(showsText(root(), "home+"));
  EXPECT_FALSE(showsText(root(), "home"));
}

TEST_F(NavigatorTest, TasksOfAReplacedPageStopAtTheirNextWait) {
  auto* state = static_cast<TestPageState*>(nav->top()->state());
  PageContext ctx = state->context();
  bool replaced = false, continued = false, timerFired = false;
  // The task reads its captured variables from this lambda object and not from a copy of its own.
  // The lambda therefore has a name and lives to the end of the test, longer than the task.
  auto body = [&, state]() -> Task<void> {
    co_await delay(10);
    nav->replace(ctx, page("next"));
    replaced = true;
    state->setState();  // still safe: destruction waits for idle
    co_await delay(10);
    continued = true;
  };
  state->spawn(body(), "test");
  state->own(Timer::oneShot(50, [&] { timerFired = true; }));
  fake.advance(10);
  EXPECT_TRUE(replaced);
  // The second delay would end at 20 and the timer at 50. The clock now goes to 110, past both, so
  // neither was merely not due yet.
  fake.advance(100);
  EXPECT_FALSE(continued);
  EXPECT_FALSE(timerFired);
  ASSERT_TRUE(runUntil([&] { return journal.destroyed == 1; }));
  EXPECT_FALSE(ctx.isShown());
  EXPECT_FALSE(nav->replace(ctx, page("late")));  // a stale context replaces nothing
  EXPECT_TRUE(showsText(root(), "next"));
}

TEST_F(NavigatorTest, ReplaceOfACoveredPageKeepsTheTopShown) {
  PageContext homeCtx = nav->top()->context();
  nav->pushNamed("/detail?id=7");
  // The context names the page to replace, which need not be the top one. The new page takes the
  // covered place and is seen after the pop.
  ASSERT_TRUE(nav->replace(homeCtx, page("under")));
  pump();
  EXPECT_EQ(nav->depth(), 2u);
  EXPECT_TRUE(showsText(root(), "detail 7  -"));
  nav->pop();
  pump();
  EXPECT_TRUE(showsText(root(), "under"));
}

TEST_F(NavigatorTest, ReplaceAllRemovesEveryPage) {
  nav->pushNamed("/detail?id=1");
  nav->pushNamed("/detail?id=2");
  nav->replaceAll(page("login"));
  EXPECT_EQ(nav->depth(), 1u);
  for (auto e : {"dispose home", "dispose detail 1  -", "dispose detail 2  -"}) EXPECT_TRUE(journal.has(e)) << e;
  // Three pages leave in one call, the first one and the two pushed over it, and all are destroyed
  // later like a single one.
  ASSERT_TRUE(runUntil([&] { return journal.destroyed == 3; }));
  EXPECT_TRUE(showsText(root(), "login"));
  EXPECT_TRUE(nav->isShown(nav->top()));
}

TEST_F(NavigatorTest, LeavingPageOutlivesARunningTransition) {
  nav->setAnimationsEnabled(true);
  nav->pushNamed("/detail?id=3");
  // Lets the push transition play first, so that the one started by the pop is the one under test.
  runFor(300);
  ASSERT_TRUE(nav->pop());
  EXPECT_TRUE(journal.has("dispose detail 3  -"));
  ASSERT_TRUE(runUntil([&] { return journal.destroyed == 1; }));
  EXPECT_TRUE(showsText(root(), "home"));
  // The leaving page stays in the stack widget while it fades. One child left shows that it was
  // taken out at the end.
  EXPECT_EQ(nav->stack().get_children().size(), 1u);
}

TEST(RouteLocation, ParsesPathAndDecodesQuery) {
  auto a = parseLocation("/?targetThing=4&x=%C5%BC%C3%B3%C5%82w&flag");
  EXPECT_EQ(a.path, "/");
  EXPECT_EQ(a.query.at("targetThing"), "4");
  // Percent codes stand for bytes, not letters: the first three letters here take two bytes each
  // in UTF-8 and must be put together before they are read.
  EXPECT_EQ(a.query.at("x"), "żółw");
  EXPECT_EQ(a.query.at("flag"), "");
  EXPECT_EQ(parseLocation("/login/register").path, "/login/register");
  EXPECT_TRUE(parseLocation("/login/register").query.empty());
  // A location without a path means the start page.
  EXPECT_EQ(parseLocation("?a=1").path, "/");
}

}  // namespace

namespace {

// The button a page shows, found inside that page alone.
Gtk::Widget* replaceButtonOf(PageHost& page) {
  for (Gtk::Widget* w : shownWidgets(page.widget()))
    if (dynamic_cast<Gtk::Button*>(w)) return w;
  return nullptr;
}

TEST_F(NavigatorTest, TabStaysOnTheShownPageWhileOthersAreCoveredOrLeaving) {
  activate(win.window);
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "during the transition" : "without transitions");
    nav->setAnimationsEnabled(animated);
    nav->replaceAll(page("below"));
    pump();
    nav->pushNamed("/detail?id=1");  // covers "below", slides in while it is still drawn
    Gtk::Widget* shown = replaceButtonOf(*nav->top());
    ASSERT_NE(shown, nullptr);
    // The page has one control, so Tab in either direction must come back to it. Any other result
    // means that the focus went into a page that is covered or leaving.
    for (auto direction : {Gtk::DIR_TAB_FORWARD, Gtk::DIR_TAB_BACKWARD, Gtk::DIR_TAB_FORWARD})
      EXPECT_EQ(moveFocus(win.window, direction), shown);
    if (!animated) continue;
    // A page that leaves keeps being drawn through its fade: Tab passes it by.
    nav->replaceAll(page("after"));
    Gtk::Widget* fresh = replaceButtonOf(*nav->top());
    ASSERT_NE(fresh, nullptr);
    for (auto direction : {Gtk::DIR_TAB_FORWARD, Gtk::DIR_TAB_BACKWARD})
      EXPECT_EQ(moveFocus(win.window, direction), fresh);
  }
  nav->setAnimationsEnabled(false);
}

}  // namespace

namespace {

// A page of buttons, the first `frame` of them a link away from the page.
class ButtonsPage : public Page {
 public:
  ButtonsPage(std::vector<std::string> names, std::size_t frame) : names(std::move(names)), frame(frame) {}
  std::unique_ptr<State> createState() override;
  std::vector<std::string> names;
  std::size_t frame;
};
class ButtonsPageState : public StateOf<ButtonsPage> {
 public:
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->pack_start(*Gtk::manage(new Gtk::Label("page")));
    for (std::size_t i = 0; i < widget().names.size(); ++i) {
      auto* button = Gtk::manage(new Gtk::Button(widget().names[i]));
      // With a frame of 1 and the buttons "Product site", "Back" and "Continue", the first is
      // marked and the content starts at "Back".
      if (i < widget().frame) setFrameControl(*button);
      box->pack_start(*button);
    }
    return box;
  }
};
std::unique_ptr<State> ButtonsPage::createState() { return std::make_unique<ButtonsPageState>(); }

}  // namespace

// A page shown anew takes the keyboard on its first control, past the
// frame's links away from it (on one that has no other, on that link);
// never left on the bare panel that held it before any page was there.
TEST_F(NavigatorTest, APageShownAnewHasTheKeyboardOnItsFirstNamedControl) {
  // A widget can have one parent, so the navigator leaves the window before it goes into the
  // panel.
  win.window.remove();
  auto* panel = Gtk::manage(new Gtk::EventBox());
  panel->set_can_focus(true);
  panel->add(nav->widget());
  win.window.add(*panel);
  win.window.show_all();
  activate(win.window);
  const struct {
    const char* what;
    std::vector<std::string> buttons;
    std::size_t frame;
    const char* focused;  // nullptr: nothing, the window itself
  } cases[] = {
      {"content after the banner's link", {"Product site", "Back", "Continue"}, 1, "Back"},
      {"only the banner's link", {"Product site"}, 1, "Product site"},
      {"no control at all", {}, 0, nullptr},
  };
  for (bool push : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (push ? ", pushed" : ", replacing all"));
      // The keyboard goes back to the panel before each case, so a focus left by the case before
      // cannot pass for a new one.
      panel->grab_focus();
      if (push)
        nav->push(std::make_unique<ButtonsPage>(c.buttons, c.frame));
      else
        nav->replaceAll(std::make_unique<ButtonsPage>(c.buttons, c.frame));
      // Read without running the main loop, so the focus must have been set inside the call that
      // showed the page.
      Gtk::Widget* focus = win.window.get_focus();
      if (!c.focused) {
        EXPECT_EQ(focus, nullptr);
        continue;
      }
      ASSERT_NE(focus, nullptr);
      EXPECT_TRUE(focus->is_ancestor(nav->top()->widget()));
      EXPECT_EQ(accessibleName(*focus), c.focused);
    }
  }
  // The fixture takes the navigator back from the window.
  panel->remove();
  win.window.remove();
  win.window.add(nav->widget());
}

TEST_F(NavigatorTest, AnOpenerHearsWhenThePageItPushedHasLeft) {
  PageHost& detail = nav->push(page("detail"));
  PageHost& above = nav->push(page("above"));
  std::vector<std::string> heard;
  Scope scope;
  // The name is taken by value because the task goes on after the call that started it has
  // returned.
  auto waitFor = [this, &heard](const PageHost* host, std::string name) -> Task<void> {
    co_await nav->untilRemoved(host);
    heard.push_back(name);
  };
  scope.spawn(waitFor(&detail, "detail"));
  scope.spawn(waitFor(&above, "above"));
  // Removes the upper page alone. Its waiter hears of it once the loop runs, while the one waiting
  // for the page below must stay silent.
  ASSERT_TRUE(nav->pop());
  EXPECT_TRUE(heard.empty()) << "not inside the call that removed it";
  ASSERT_TRUE(runUntil([&] { return !heard.empty(); }));
  EXPECT_EQ(heard, std::vector<std::string>{"above"}) << "the page below is still there";

  nav->replaceAll(page("fresh"));
  ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard.back(), "detail");

  // A page that is already gone completes the wait at once.
  scope.spawn(waitFor(&detail, "gone"));
  // The loop does not run between the spawn and this check, so the task must have passed its wait
  // without stopping.
  EXPECT_EQ(heard.back(), "gone");
}
