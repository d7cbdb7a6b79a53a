#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/focus.hpp"
#include "platform/ui/navigator.hpp"
#include "ui/focus_events.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv;
using namespace sv::ui;
using namespace sv::uitest;

namespace {

// Sets `freed` once the widget's object is disposed.
void watchFreed(Gtk::Widget& w, bool& freed) {
  g_object_weak_ref(
      G_OBJECT(w.gobj()), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &freed);
}

// An embedded part whose input comes from its parent.
class Badge : public Page {
 public:
  explicit Badge(int count) : count(count) {}
  std::unique_ptr<State> createState() override;
  int count;
};

class BadgeState : public StateOf<Badge> {
 public:
  void didUpdateWidget(const Page& old) override { previous = static_cast<const Badge&>(old).count; }
  Gtk::Widget* build() override { return Gtk::manage(new Gtk::Label("badge " + std::to_string(widget().count))); }
  int previous = -1;
};
std::unique_ptr<State> Badge::createState() { return std::make_unique<BadgeState>(); }

class FormPage : public Page {
 public:
  std::unique_ptr<State> createState() override;
};

class FormPageState : public StateOf<FormPage> {
 public:
  void initState() override {
    email.get_accessible()->set_name("E-mail");
    badge.mount(std::make_unique<Badge>(counter), context());
  }
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->pack_start(*Gtk::manage(new Gtk::Label("count " + std::to_string(counter))));
    if (showEmail) box->pack_start(reuse(email));
    box->pack_start(reuse(badge.widget()));
    auto* bump = Gtk::manage(new Gtk::Button("Bump twice"));
    bump->signal_clicked().connect([this] {
      setState([this] { ++counter; });
      setState([this] { ++counter; });
    });
    box->pack_start(*bump);
    return box;
  }
  int counter = 0;
  bool showEmail = true;
  Gtk::Entry email;
  PageHost badge;
};
std::unique_ptr<State> FormPage::createState() { return std::make_unique<FormPageState>(); }

class PageStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nav = std::make_unique<Navigator>(RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<FormPage>(); }}});
    nav->setAnimationsEnabled(false);
    win.window.add(nav->widget());
    win.window.show_all();
    nav->start();
    pump();
    state = static_cast<FormPageState*>(nav->top()->state());
  }
  void TearDown() override {
    win.window.remove();
    nav.reset();
    pump();
  }
  Gtk::Widget& root() { return nav->widget(); }
  TestWindow win;
  std::unique_ptr<Navigator> nav;
  FormPageState* state = nullptr;
};

TEST_F(PageStateTest, TwoSetStateCallsGiveOneRebuildOnIdle) {
  ASSERT_EQ(state->buildCount(), 1);
  bool firstTreeFreed = false;
  watchFreed(*state->email.get_parent(), firstTreeFreed);  // the first tree's root
  ASSERT_TRUE(clickButton(root(), "Bump twice"));
  EXPECT_EQ(state->buildCount(), 1);  // nothing rebuilt inside the handler
  EXPECT_TRUE(showsText(root(), "count 0"));
  pump();
  EXPECT_EQ(state->buildCount(), 2);
  EXPECT_TRUE(showsText(root(), "count 2"));
  EXPECT_TRUE(firstTreeFreed) << "the replaced tree is freed";
}

TEST_F(PageStateTest, EntryKeepsTextCursorAndFocusAcrossRebuilds) {
  Gtk::Entry* e = findEntry(root(), "E-mail");
  ASSERT_EQ(e, &state->email);
  e->grab_focus();
  typeInto(*e, "ann@example.com");
  e->set_position(3);
  ASSERT_TRUE(clickButton(root(), "Bump twice"));
  pump();
  ASSERT_EQ(state->buildCount(), 2);
  EXPECT_EQ(findEntry(root(), "E-mail"), &state->email);
  EXPECT_EQ(state->email.get_text(), "ann@example.com");
  // is_focus: the window's focus widget; whether the window itself has the
  // keyboard depends on where the pointer sits on a display without a
  // window manager.
  EXPECT_TRUE(state->email.is_focus());
  EXPECT_EQ(state->email.get_position(), 3);
}

TEST_F(PageStateTest, PersistentWidgetLeftOutOfOneTreeSurvivesIt) {
  state->email.set_text("kept");
  state->setState([this] { state->showEmail = false; });
  pump();
  EXPECT_EQ(findEntry(root(), "E-mail"), nullptr);
  state->setState([this] { state->showEmail = true; });
  pump();
  ASSERT_EQ(findEntry(root(), "E-mail"), &state->email);
  EXPECT_EQ(state->email.get_text(), "kept");
}

TEST_F(PageStateTest, EmbeddedPartGetsNewInputsAndKeepsItsState) {
  auto* badgeState = static_cast<BadgeState*>(state->badge.state());
  EXPECT_TRUE(showsText(root(), "badge 0"));
  state->badge.update(std::make_unique<Badge>(5));
  pump();
  EXPECT_EQ(state->badge.state(), badgeState);
  EXPECT_EQ(badgeState->previous, 0);
  EXPECT_TRUE(showsText(root(), "badge 5"));
  // A language change rebuilds the page and what it embeds.
  int pageBuilds = state->buildCount(), badgeBuilds = badgeState->buildCount();
  nav->rebuildAll();
  pump();
  EXPECT_EQ(state->buildCount(), pageBuilds + 1);
  EXPECT_EQ(badgeState->buildCount(), badgeBuilds + 1);
  // The embedded part shares its page's route.
  EXPECT_EQ(badgeState->context().route(), nav->top());
  EXPECT_TRUE(badgeState->context().isShown());
}

// A page made anew on every build: a check box, a counter with its two
// buttons (the "-" goes at zero) and a long list of rows to Tab through.
class CounterPage : public Page {
 public:
  std::unique_ptr<State> createState() override;
};

class CounterPageState : public StateOf<CounterPage> {
 public:
  Gtk::Widget* build() override {
    ScrollArea& area = scrollArea("rows");
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* terms = Gtk::manage(new Gtk::CheckButton("I accept the terms"));
    terms->set_active(accepted);
    terms->signal_toggled().connect([this, terms] { setState([this, terms] { accepted = terms->get_active(); }); });
    box->pack_start(*terms, Gtk::PACK_SHRINK);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    if (count > 0) {
      auto* less = Gtk::manage(new Gtk::Button("-"));
      less->signal_clicked().connect([this] { setState([this] { --count; }); });
      row->pack_start(*less, Gtk::PACK_SHRINK);
    }
    row->pack_start(*Gtk::manage(new Gtk::Label(std::to_string(count))), Gtk::PACK_SHRINK);
    auto* more = Gtk::manage(new Gtk::Button("+"));
    more->signal_clicked().connect([this] { setState([this] { ++count; }); });
    row->pack_start(*more, Gtk::PACK_SHRINK);
    box->pack_start(*row, Gtk::PACK_SHRINK);
    for (int i = 0; i < 40; ++i) {
      auto* b = Gtk::manage(new Gtk::Button("Row " + std::to_string(i)));
      // Renamed on each build: found again by its key, not its text.
      if (i == 30) {
        b->set_label("Row 30 (" + std::to_string(count) + ")");
        setFocusKey(*b, "row-30");
      }
      b->set_size_request(-1, 40);
      box->pack_start(*b, Gtk::PACK_SHRINK);
    }
    area.setContent(*box);
    return &area;
  }
  bool accepted = false;
  int count = 1;
};
std::unique_ptr<State> CounterPage::createState() { return std::make_unique<CounterPageState>(); }

class FocusKeptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win = std::make_unique<TestWindow>(400, 300);
    nav = std::make_unique<Navigator>(
        RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<CounterPage>(); }}});
    nav->setAnimationsEnabled(false);
    win->window.add(nav->widget());
    win->window.show_all();
    activate(win->window);
    nav->start();
    state = static_cast<CounterPageState*>(nav->top()->state());
  }
  void TearDown() override {
    win->window.remove();
    nav.reset();
    pump();
  }
  Gtk::Widget* focus() { return win->window.get_focus(); }
  std::string focusName() { return focus() ? accessibleName(*focus()) : "(nothing)"; }
  // The page's scrolled area once its list is more than twice its height.
  ScrollArea* overflowingArea() {
    ScrollArea* area = nullptr;
    const bool overflows = runUntil([&] {
      for (Gtk::Widget* w : shownWidgets(nav->widget()))
        if (auto* a = dynamic_cast<ScrollArea*>(w)) area = a;
      return area && area->get_vadjustment()->get_upper() > area->get_allocated_height() * 2;
    });
    return overflows ? area : nullptr;
  }
  // How far `w` reaches below what the area shows (0 or less: its bottom
  // is in view), and whether it lies wholly inside what it shows.
  static int reachesBelow(ScrollArea& area, Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(*area.content(), 0, 0, x, y);
    auto adj = area.get_vadjustment();
    return y + w.get_allocated_height() - int(adj->get_value() + adj->get_page_size());
  }
  static bool inView(ScrollArea& area, Gtk::Widget& w) {
    int x = 0, y = 0;
    if (!w.translate_coordinates(*area.content(), 0, 0, x, y)) return false;
    return y >= area.get_vadjustment()->get_value() && reachesBelow(area, w) <= 0;
  }
  // Activates the focused control the way Space does and waits for the
  // rebuild it causes.
  void press() {
    const int builds = state->buildCount();
    ASSERT_NE(focus(), nullptr);
    ASSERT_TRUE(focus()->activate());
    ASSERT_TRUE(waitUntil("the rebuild", [&] { return state->buildCount() > builds; }));
  }
  std::unique_ptr<TestWindow> win;
  std::unique_ptr<Navigator> nav;
  CounterPageState* state = nullptr;
};

TEST_F(FocusKeptTest, TheControlThatHadTheFocusHasItInTheNewTree) {
  ASSERT_TRUE(waitUntil("the page is laid out", [&] { return findButton(nav->widget(), "+") != nullptr; }));
  struct Case {
    const char* control;
    const char* after;  // what has the focus after the press
  };
  for (const Case& c :
       {Case{"I accept the terms", "I accept the terms"}, Case{"+", "+"}, Case{"-", "-"},  // 2 -> 1, the button stays
        Case{"-", "+"}}) {  // 1 -> 0: it goes, its successor takes the focus
    Gtk::Widget* w = find(nav->widget(), c.control);
    ASSERT_NE(w, nullptr) << c.control;
    w->grab_focus();
    Gtk::Widget* before = focus();
    press();
    EXPECT_NE(focus(), before) << "a new tree";
    EXPECT_EQ(focusName(), c.after) << "after " << c.control;
  }
  EXPECT_TRUE(state->accepted);
  EXPECT_EQ(state->count, 0);

  // A key finds a control whose text changed.
  Gtk::Widget* keyed = find(nav->widget(), "Row 30 (0)");
  ASSERT_NE(keyed, nullptr);
  keyed->grab_focus();
  state->setState([this] { state->count = 5; });
  ASSERT_TRUE(waitUntil("the renamed row has the focus", [&] { return focusName() == "Row 30 (5)"; }));
}

TEST_F(FocusKeptTest, AControlThatTakesTheFocusScrollsIntoView) {
  ScrollArea* area = overflowingArea();
  ASSERT_NE(area, nullptr) << "the list overflows its area";
  Gtk::Widget* far = find(nav->widget(), "Row 35");
  ASSERT_NE(far, nullptr);
  ASSERT_FALSE(inView(*area, *far));
  // Tab from the row above it, as the keyboard would.
  find(nav->widget(), "Row 34")->grab_focus();
  ASSERT_EQ(moveFocus(win->window, Gtk::DIR_TAB_FORWARD), far);
  EXPECT_TRUE(waitUntil("Row 35 is in view", [&] { return inView(*area, *far); }));

  // A control given the focus back by a rebuild comes into view once the
  // new tree is laid out, though the area was scrolled away meanwhile.
  Gtk::Widget* keyed = find(nav->widget(), "Row 30 (1)");
  keyed->grab_focus();
  state->setState([this, area] {
    state->count = 2;
    area->get_vadjustment()->set_value(0);
  });
  ASSERT_TRUE(waitUntil("the renamed row has the focus", [&] { return focusName() == "Row 30 (2)"; }));
  EXPECT_TRUE(waitUntil("and is in view", [&] { return inView(*area, *focus()); }));
}

// The control Tab reaches is moved by the layout after it took the focus,
// as a field that the theme restyles when it loses the focus shifts what
// is below it a pixel or two now and then: in frames one after the other,
// or with frames between in which nothing moves. It ends wholly in view.
TEST_F(FocusKeptTest, AControlMovedForSomeFramesAfterItTookTheFocusEndsInView) {
  ScrollArea* area = overflowingArea();
  ASSERT_NE(area, nullptr) << "the list overflows its area";
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(win->window.gobj()));
  ASSERT_NE(clock, nullptr);
  // The frames after the focus change in which the first row grows 2 px.
  struct Growth {
    std::vector<int> frames;
    Gtk::Widget* row = nullptr;
    int frame = 0, height = 40;
  };
  for (const std::vector<int>& frames : {std::vector<int>{0, 1}, std::vector<int>{0, 6}}) {
    SCOPED_TRACE("growing in frames " + testing::PrintToString(frames));
    Gtk::Widget* last = find(nav->widget(), "Row 39");
    Growth growth{frames, find(nav->widget(), "Row 0")};
    ASSERT_TRUE(last && growth.row);
    growth.height = growth.row->get_allocated_height();
    const int grown = growth.height + 2 * int(frames.size());
    find(nav->widget(), "Row 38")->grab_focus();
    // Frame after frame until the last growth, whether anything else asks
    // for one or not.
    const gulong painted = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
                                              auto* g = static_cast<Growth*>(data);
                                              const int frame = g->frame++;
                                              if (std::count(g->frames.begin(), g->frames.end(), frame))
                                                g->row->set_size_request(-1, g->height += 2);
                                              if (frame < g->frames.back())
                                                gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
                                            }),
                                            &growth);
    ASSERT_EQ(moveFocus(win->window, Gtk::DIR_TAB_FORWARD), last);
    const bool done = waitUntil("the first row grown", [&] { return growth.row->get_allocated_height() == grown; });
    g_signal_handler_disconnect(clock, painted);
    ASSERT_TRUE(done);
    EXPECT_TRUE(waitUntil("Row 39 wholly in view", [&] { return inView(*area, *last); }))
        << "its bottom is " << reachesBelow(*area, *last) << " px below the area";
  }
}

// A pointer press and release on a row half out of view: the press gives
// it the focus without scrolling it from under the pointer, and the
// release clicks it.
TEST_F(FocusKeptTest, APressOnAHalfShownButtonActivatesIt) {
  ScrollArea* area = overflowingArea();
  ASSERT_NE(area, nullptr) << "the list overflows its area";
  auto adj = area->get_vadjustment();
  // The row the area's lower edge cuts through.
  Gtk::Button* cut = nullptr;
  int shown = 0;
  for (int i = 0; i < 40 && !cut; ++i) {
    auto* b = findButton(nav->widget(), "Row " + std::to_string(i));
    if (!b) continue;
    int x = 0, y = 0;
    b->translate_coordinates(*area->content(), 0, 0, x, y);
    const double bottom = adj->get_value() + adj->get_page_size();
    if (y < bottom && y + b->get_allocated_height() > bottom) {
      cut = b;
      shown = int(bottom) - y;
    }
  }
  ASSERT_NE(cut, nullptr);
  ASSERT_GT(shown, 2);
  ASSERT_TRUE(waitUntil("the row is on the display", [&] { return cut->get_mapped(); }));
  // A button takes the pointer in an input window of its own.
  GdkWindow* input = inputWindowOf(*cut);
  ASSERT_NE(input, nullptr);
  bool clicked = false;
  cut->signal_clicked().connect([&] { clicked = true; });
  const double before = adj->get_value();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  auto send = [&](GdkEventType type) {
    GdkEvent* ev = gdk_event_new(type);
    if (type == GDK_ENTER_NOTIFY) {
      ev->crossing.window = GDK_WINDOW(g_object_ref(input));
      ev->crossing.x = 10;
      ev->crossing.y = shown / 2.0;
      ev->crossing.mode = GDK_CROSSING_NORMAL;
      ev->crossing.detail = GDK_NOTIFY_ANCESTOR;
      ev->crossing.time = GDK_CURRENT_TIME;
    } else {
      ev->button.window = GDK_WINDOW(g_object_ref(input));
      ev->button.button = 1;
      ev->button.x = 10;
      ev->button.y = shown / 2.0;
      ev->button.time = GDK_CURRENT_TIME;
    }
    gdk_event_set_device(ev, pointer);
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  };
  send(GDK_ENTER_NOTIFY);
  send(GDK_BUTTON_PRESS);
  ASSERT_TRUE(waitUntil("the press gives it the focus", [&] { return cut->has_focus(); }));
  // (A focus change scrolls at once, in the window's own handler.)
  EXPECT_EQ(adj->get_value(), before) << "the press scrolled the row";
  send(GDK_BUTTON_RELEASE);
  EXPECT_TRUE(waitUntil("the release clicks it", [&] { return clicked; }));
}

// A page whose long list scrolls, with an input inside the list.
class ListPage : public Page {
 public:
  std::unique_ptr<State> createState() override;
};

class ListPageState : public StateOf<ListPage> {
 public:
  void initState() override { filter.get_accessible()->set_name("Filter"); }
  Gtk::Widget* build() override {
    ScrollArea& area = scrollArea(view);
    auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    if (withFilter) list->pack_start(reuse(filter), Gtk::PACK_SHRINK);
    for (int i = 0; i < 60; ++i)
      list->pack_start(*Gtk::manage(new Gtk::Label(view + " row " + std::to_string(i))), Gtk::PACK_SHRINK);
    area.setContent(*list);
    return &area;
  }
  std::string view = "all";
  bool withFilter = true;
  Gtk::Entry filter;
};
std::unique_ptr<State> ListPage::createState() { return std::make_unique<ListPageState>(); }

// The handlers connected to the adjustment's "value-changed", blocked ones
// included.
std::size_t valueChangedHandlers(const Glib::RefPtr<Gtk::Adjustment>& adjustment) {
  GObject* object = G_OBJECT(adjustment->gobj());
  const guint signal = g_signal_lookup("value-changed", GTK_TYPE_ADJUSTMENT);
  std::vector<gulong> found;
  const auto unblocked = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  while (gulong id = g_signal_handler_find(object, unblocked, signal, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(object, id);
    found.push_back(id);
  }
  for (gulong id : found) g_signal_handler_unblock(object, id);
  return found.size();
}

// The desktop's overlay scrolling setting (gtkmm has no property for it).
bool overlayScrolling() {
  gboolean on = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-overlay-scrolling", &on, nullptr);
  return on;
}
void setOverlayScrolling(bool on) {
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", gboolean(on), nullptr);
}

class ScrollAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Overlay indicators on, whatever the desktop or the environment says:
    // they are what adds handlers at each realize, and with them off a
    // test of those handlers could not fail.
    if (const char* env = g_getenv("GTK_OVERLAY_SCROLLING")) overlayEnv = env;
    g_unsetenv("GTK_OVERLAY_SCROLLING");
    overlaySetting = overlayScrolling();
    setOverlayScrolling(true);
    win = std::make_unique<TestWindow>(400, 300);
    nav = std::make_unique<Navigator>(RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<ListPage>(); }}});
    nav->setAnimationsEnabled(false);
    win->window.add(nav->widget());
    win->window.show_all();
    nav->start();
    state = static_cast<ListPageState*>(nav->top()->state());
  }
  void TearDown() override {
    win->window.remove();
    nav.reset();
    pump();
    setOverlayScrolling(overlaySetting);
    if (overlayEnv) g_setenv("GTK_OVERLAY_SCROLLING", overlayEnv->c_str(), TRUE);
  }
  // The shown scroll area once the tree built last is laid out in it: its
  // content allocated and the adjustment sized to that content.
  ScrollArea* laidOut() {
    ScrollArea* area = nullptr;
    runUntil([&] {
      area = nullptr;
      for (Gtk::Widget* w : shownWidgets(nav->widget()))
        if (auto* a = dynamic_cast<ScrollArea*>(w)) area = a;
      if (!area || !area->content() || !area->get_mapped()) return false;
      const int height = area->content()->get_allocated_height();
      return height > area->get_allocated_height() && height == int(area->get_vadjustment()->get_upper());
    });
    return area;
  }
  // Sets the state, waits for the rebuild and its layout.
  ScrollArea* rebuild(const std::function<void()>& change) {
    const int builds = state->buildCount();
    state->setState(change);
    runUntil([&] { return state->buildCount() > builds; });
    return laidOut();
  }
  std::unique_ptr<TestWindow> win;
  std::unique_ptr<Navigator> nav;
  ListPageState* state = nullptr;
  std::optional<std::string> overlayEnv;
  bool overlaySetting = true;
};

TEST_F(ScrollAreaTest, PositionSurvivesRebuildsAndEachKeyHasItsOwn) {
  ScrollArea* area = laidOut();
  ASSERT_NE(area, nullptr);
  area->get_vadjustment()->set_value(250);
  bool firstContentFreed = false;
  watchFreed(*area->content(), firstContentFreed);

  area = rebuild({});
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(firstContentFreed) << "the replaced content is freed";
  EXPECT_EQ(area->get_vadjustment()->get_value(), 250);

  // Another view starts at the top; coming back finds the old position.
  area = rebuild([this] { state->view = "recent"; });
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(showsText(nav->widget(), "recent row 0"));
  EXPECT_EQ(area->get_vadjustment()->get_value(), 0);
  area = rebuild([this] { state->view = "all"; });
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->get_vadjustment()->get_value(), 250);
}

TEST_F(ScrollAreaTest, AnInputLeftOutOfTheNewContentSurvivesIt) {
  ASSERT_NE(laidOut(), nullptr);
  state->filter.set_text("kept");
  ASSERT_NE(rebuild([this] { state->withFilter = false; }), nullptr);
  EXPECT_EQ(findEntry(nav->widget(), "Filter"), nullptr);
  ASSERT_NE(rebuild([this] { state->withFilter = true; }), nullptr);
  ASSERT_EQ(findEntry(nav->widget(), "Filter"), &state->filter);
  EXPECT_EQ(state->filter.get_text(), "kept");
}

TEST_F(ScrollAreaTest, RebuildsLeaveNoHandlersBehindOnItsAdjustments) {
  ScrollArea* area = laidOut();
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(area->get_overlay_scrolling() && overlayScrolling())
      << "the case where the toolkit adds handlers on each realize";
  const std::size_t vertical = valueChangedHandlers(area->get_vadjustment());
  const std::size_t horizontal = valueChangedHandlers(area->get_hadjustment());
  for (int i = 0; i < 5; ++i) {
    bool unrealized = false;
    sigc::connection watch = area->signal_unrealize().connect([&] { unrealized = true; });
    area = rebuild({});
    watch.disconnect();
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(unrealized) << "each rebuild moves the area into the new tree";
  }
  EXPECT_EQ(valueChangedHandlers(area->get_vadjustment()), vertical);
  EXPECT_EQ(valueChangedHandlers(area->get_hadjustment()), horizontal);
}

}  // namespace

namespace {

// A form whose save runs until the test ends it, with a dangerous button
// after it, and two items that each have a "Decrease" button of one name
// (the second item's goes insensitive at zero).
class BusyFormPage : public Page {
 public:
  std::unique_ptr<State> createState() override;
};

class BusyFormPageState : public StateOf<BusyFormPage> {
 public:
  void initState() override {
    own(field.signal_activate().connect([this] { save(); }));
  }
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    field.set_sensitive(!saving);
    box->pack_start(reuse(field), Gtk::PACK_SHRINK);
    auto* save = Gtk::manage(new Gtk::Button("Save"));
    save->set_sensitive(!saving);
    save->signal_clicked().connect([this] { this->save(); });
    box->pack_start(*save, Gtk::PACK_SHRINK);
    auto* remove = Gtk::manage(new Gtk::Button("Delete account"));
    remove->signal_clicked().connect([this] { ++deletions; });
    box->pack_start(*remove, Gtk::PACK_SHRINK);
    for (int item = 0; item < 2; ++item) {
      auto* less = Gtk::manage(new Gtk::Button("Decrease"));
      setFocusKey(*less, "decrease-" + std::to_string(item));
      less->set_sensitive(counts[item] > 0);
      less->signal_clicked().connect([this, item] { setState([this, item] { --counts[item]; }); });
      box->pack_start(*less, Gtk::PACK_SHRINK);
      box->pack_start(*Gtk::manage(new Gtk::Button("Item " + std::to_string(item + 1))), Gtk::PACK_SHRINK);
    }
    return box;
  }
  void save() {
    if (!saving) setState([this] { saving = true; });
  }
  Gtk::Entry field;
  bool saving = false;
  int deletions = 0;
  int counts[2] = {1, 1};
};
std::unique_ptr<State> BusyFormPage::createState() { return std::make_unique<BusyFormPageState>(); }

class BusyFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win = std::make_unique<TestWindow>(400, 400);
    nav = std::make_unique<Navigator>(
        RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<BusyFormPage>(); }}});
    nav->setAnimationsEnabled(false);
    win->window.add(nav->widget());
    win->window.show_all();
    activate(win->window);
    nav->start();
    state = static_cast<BusyFormPageState*>(nav->top()->state());
    setReaderName(state->field, "Tax number");
    ASSERT_TRUE(waitUntil("the form", [&] { return findButton(nav->widget(), "Save") != nullptr; }));
  }
  void TearDown() override {
    win->window.remove();
    nav.reset();
    pump();
  }
  static void setReaderName(Gtk::Widget& w, const std::string& name) { w.get_accessible()->set_name(name); }
  Gtk::Widget* focus() { return win->window.get_focus(); }
  std::string focusName() { return focus() ? accessibleName(*focus()) : "nothing"; }
  // The focus rests on that control, or on nothing, once the page has
  // been rebuilt `after` times more.
  bool restsOn(const std::string& name, int builds) {
    return runUntil([&] { return state->buildCount() >= builds && focusName() == name; });
  }
  std::unique_ptr<TestWindow> win;
  std::unique_ptr<Navigator> nav;
  BusyFormPageState* state = nullptr;
};

// Save by its button or by Enter in the field: while the save runs no key
// reaches another control (Enter and Space land nowhere), and when it ends
// the focus is back where the user was.
TEST_F(BusyFocusTest, AControlBusyWithItsSaveKeepsTheKeyboardUntilItCanTakeItBack) {
  struct Case {
    const char* start;
    guint key;
  };
  for (const Case& c :
       {Case{"Save", GDK_KEY_Return}, Case{"Save", GDK_KEY_space}, Case{"Tax number", GDK_KEY_Return}}) {
    SCOPED_TRACE(std::string(c.start) + " " + gdk_keyval_name(c.key));
    Gtk::Widget* start = find(nav->widget(), c.start);
    ASSERT_NE(start, nullptr);
    start->grab_focus();
    const int builds = state->buildCount();
    pressKey(win->window, c.key);
    ASSERT_TRUE(waitUntil("the save starts", [&] { return state->saving && state->buildCount() > builds; }));
    EXPECT_EQ(focusName(), "nothing") << "while saving";
    for (guint key : {GDK_KEY_Return, GDK_KEY_space}) pressKey(win->window, key);
    state->setState([this] { state->saving = false; });
    EXPECT_TRUE(restsOn(c.start, builds + 2)) << "the focus is on " << focusName();
    EXPECT_EQ(state->deletions, 0);
  }
}

// Tab while the focus waits goes on from the busy control, as it would
// from the control itself; Shift+Tab finds only the field before it, busy
// too, so the focus waits on.
TEST_F(BusyFocusTest, TabWhileBusyGoesOnFromTheBusyControl) {
  struct Case {
    guint key, modifiers;
    const char* whileBusy;
    const char* afterwards;
  };
  for (const Case& c : {Case{GDK_KEY_Tab, 0, "Delete account", "Delete account"},
                        Case{GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, "nothing", "Save"}}) {
    SCOPED_TRACE(c.whileBusy);
    findButton(nav->widget(), "Save")->grab_focus();
    const int builds = state->buildCount();
    pressKey(win->window, GDK_KEY_Return);
    ASSERT_TRUE(waitUntil("the save starts", [&] { return state->saving && state->buildCount() > builds; }));
    pressKey(win->window, c.key, c.modifiers);
    EXPECT_EQ(focusName(), c.whileBusy);
    state->setState([this] { state->saving = false; });
    EXPECT_TRUE(restsOn(c.afterwards, builds + 2)) << "the focus is on " << focusName();
  }
  EXPECT_EQ(state->deletions, 0);
}

// Two items with a control of one name: when the one with the focus turns
// insensitive the focus never moves to the other item's twin.
TEST_F(BusyFocusTest, TheFocusNeverGoesToAnotherItemsTwin) {
  std::vector<Gtk::Widget*> twins = findAll(nav->widget(), "Decrease", Atk::ROLE_PUSH_BUTTON);
  ASSERT_EQ(twins.size(), 2u);
  twins[1]->grab_focus();
  const int builds = state->buildCount();
  pressKey(win->window, GDK_KEY_space);
  ASSERT_TRUE(
      waitUntil("the second item is at zero", [&] { return state->counts[1] == 0 && state->buildCount() > builds; }));
  EXPECT_EQ(focusName(), "nothing");
  pressKey(win->window, GDK_KEY_space);
  EXPECT_EQ(state->counts[0], 1) << "the first item's count is left alone";
  // Tab goes on to what follows it.
  pressKey(win->window, GDK_KEY_Tab);
  EXPECT_EQ(focusName(), "Item 2");
}

// Items that repeat their controls ("Rename", "Cancel plan") between a
// control before them and two after them, the first of which destroys.
class ItemsPage : public Page {
 public:
  std::unique_ptr<State> createState() override;
};

class ItemsPageState : public StateOf<ItemsPage> {
 public:
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->pack_start(*Gtk::manage(new Gtk::Button("Top")), Gtk::PACK_SHRINK);
    for (const std::string& item : items) {
      auto* rename = Gtk::manage(new Gtk::Button("Rename"));
      g_object_set_data_full(G_OBJECT(rename->gobj()), "item", g_strdup(item.c_str()), g_free);
      box->pack_start(*rename, Gtk::PACK_SHRINK);
      auto* cancel = Gtk::manage(new Gtk::Button("Cancel plan"));
      g_object_set_data_full(G_OBJECT(cancel->gobj()), "item", g_strdup(item.c_str()), g_free);
      if (keyed) setFocusKey(*cancel, "cancel-" + item);
      setDestructiveControl(*cancel);
      box->pack_start(*cancel, Gtk::PACK_SHRINK);
    }
    // One place, two controls in turn, under one key: the one that leaves
    // is destructive.
    auto* membership = Gtk::manage(new Gtk::Button(member ? "Leave" : "Join"));
    setFocusKey(*membership, "membership");
    if (member) setDestructiveControl(*membership);
    box->pack_start(*membership, Gtk::PACK_SHRINK);
    auto* remove = Gtk::manage(new Gtk::Button("Delete account"));
    setDestructiveControl(*remove);
    box->pack_start(*remove, Gtk::PACK_SHRINK);
    box->pack_start(*Gtk::manage(new Gtk::Button("Help")), Gtk::PACK_SHRINK);
    return box;
  }
  std::vector<std::string> items{"a", "b"};
  bool keyed = true;
  bool member = false;
};
std::unique_ptr<State> ItemsPage::createState() { return std::make_unique<ItemsPageState>(); }

class GoneFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win = std::make_unique<TestWindow>(400, 400);
    nav =
        std::make_unique<Navigator>(RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<ItemsPage>(); }}});
    nav->setAnimationsEnabled(false);
    win->window.add(nav->widget());
    win->window.show_all();
    activate(win->window);
    nav->start();
    state = static_cast<ItemsPageState*>(nav->top()->state());
    ASSERT_TRUE(waitUntil("the page", [&] { return findButton(nav->widget(), "Top") != nullptr; }));
  }
  void TearDown() override {
    win->window.remove();
    nav.reset();
    pump();
  }
  // "name" or "name of item", or "nothing".
  std::string focused() {
    Gtk::Widget* f = win->window.get_focus();
    if (!f) return "nothing";
    const auto* item = static_cast<const char*>(g_object_get_data(G_OBJECT(f->gobj()), "item"));
    return accessibleName(*f) + (item ? std::string(" of ") + item : "");
  }
  Gtk::Widget* control(const std::string& name, const std::string& item) {
    for (Gtk::Widget* w : findAll(nav->widget(), name, Atk::ROLE_PUSH_BUTTON)) {
      const auto* of = static_cast<const char*>(g_object_get_data(G_OBJECT(w->gobj()), "item"));
      if (item.empty() || (of && item == of)) return w;
    }
    return nullptr;
  }
  std::unique_ptr<TestWindow> win;
  std::unique_ptr<Navigator> nav;
  ItemsPageState* state = nullptr;
};

// The control with the focus goes in a rebuild: the focus never goes to
// another item's twin of it, nor to a destructive control, where Space
// would start what the user never asked for; it goes to the control now
// in its place, else the nearest one before it.
TEST_F(GoneFocusTest, TheFocusOfAGoneControlNeverGoesToATwinOrADestructiveControl) {
  struct Case {
    const char* why;
    bool keyed;
    std::vector<std::string> before, after;
    const char* name;
    const char* item;
    const char* rests;
  };
  for (const Case& c : {
           Case{"a keyed plan goes: not to the next plan's twin",
                true,
                {"a", "b"},
                {"b"},
                "Cancel plan",
                "a",
                "Rename of b"},
           Case{"a plan without keys goes", false, {"a", "b"}, {"b"}, "Cancel plan", "a", "Rename of b"},
           Case{"a repeated control without a key goes", true, {"a", "b"}, {"b"}, "Rename", "a", "Top"},
           Case{"the last plan goes: not on to the destructive control after it",
                true,
                {"a"},
                {},
                "Cancel plan",
                "a",
                "Join"},
           Case{"the second plan goes: neither the first one's twin nor the destructive one",
                true,
                {"a", "b"},
                {"a"},
                "Cancel plan",
                "b",
                "Join"},
           Case{"one before it goes: a keyed control keeps its own item",
                true,
                {"a", "b"},
                {"b"},
                "Cancel plan",
                "b",
                "Cancel plan of b"},
           Case{"a control without twins is found again by its name", true, {"a", "b"}, {"b"}, "Help", "", "Help"},
       }) {
    SCOPED_TRACE(c.why);
    const int first = state->buildCount();
    state->setState([&] {
      state->items = c.before;
      state->keyed = c.keyed;
    });
    ASSERT_TRUE(waitUntil("the items", [&] { return state->buildCount() > first; }));
    Gtk::Widget* start = control(c.name, c.item);
    ASSERT_NE(start, nullptr);
    start->grab_focus();
    const int builds = state->buildCount();
    state->setState([&] { state->items = c.after; });
    ASSERT_TRUE(waitUntil("the rebuild", [&] { return state->buildCount() > builds; }));
    EXPECT_EQ(focused(), c.rests);
  }
}

// Joining and leaving take turns at one place under one key: leaving hands
// the focus to the join that replaces it, but a join never hands it to the
// leave, which the user did not reach.
TEST_F(GoneFocusTest, AKeySharedWithADestructiveControlNeverHandsItTheFocus) {
  struct Case {
    bool memberBefore;
    const char* rests;
  };
  for (const Case& c : {Case{true, "Join"}, Case{false, "Rename of b"}}) {
    SCOPED_TRACE(c.memberBefore ? "leave" : "join");
    state->setState([&] { state->member = c.memberBefore; });
    const char* name = c.memberBefore ? "Leave" : "Join";
    ASSERT_TRUE(waitUntil("the control", [&] { return control(name, "") != nullptr; }));
    control(name, "")->grab_focus();
    const int builds = state->buildCount();
    state->setState([&] { state->member = !c.memberBefore; });
    ASSERT_TRUE(waitUntil("the rebuild", [&] { return state->buildCount() > builds; }));
    EXPECT_EQ(focused(), c.rests);
  }
}

// A field, what follows it as it is typed into (a region of its own) and a
// button that is busy while its request runs (another).
class TypingPage : public Page {
 public:
  std::unique_ptr<State> createState() override;
};

class TypingPageState : public StateOf<TypingPage> {
 public:
  void initState() override {
    field.get_accessible()->set_name("Name");
    own(field.signal_changed().connect([this] { refresh({"count"}); }));
  }
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    box->pack_start(reuse(field), Gtk::PACK_SHRINK);
    count = &region("count", [this]() -> Gtk::Widget* {
      const int typed = field.get_text_length();
      if (typed == 0) return nullptr;
      return Gtk::manage(new Gtk::Label("typed " + std::to_string(typed)));
    });
    box->pack_start(*count, Gtk::PACK_SHRINK);
    box->pack_start(region("send",
                           [this] {
                             auto* send = Gtk::manage(new Gtk::Button("Send"));
                             send->set_sensitive(!busy);
                             return send;
                           }),
                    Gtk::PACK_SHRINK);
    return box;
  }
  Gtk::Entry field;
  Region* count = nullptr;
  bool busy = false;
};
std::unique_ptr<State> TypingPage::createState() { return std::make_unique<TypingPageState>(); }

TEST(PageRegionTest, ARegionIsMadeAnewWhileTheRestOfThePageAndItsFocusStay) {
  TestWindow win;
  Navigator nav(RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<TypingPage>(); }}});
  nav.setAnimationsEnabled(false);
  win.window.add(nav.widget());
  win.window.show_all();
  nav.start();
  ASSERT_TRUE(waitUntil("the page", [&] { return nav.top() && findEntry(nav.widget(), "Name"); }));
  auto* state = static_cast<TypingPageState*>(nav.top()->state());
  Gtk::Widget& root = nav.widget();
  auto settled = [&] { return !nav.top()->changesPending(); };
  activate(win.window);
  state->field.grab_focus();
  const int builds = state->buildCount();
  FocusEvents events(win.window);

  // Each key shows in its region, and only there.
  for (const char* text : {"A", "Ab", "Abc"}) {
    pressKey(win.window, gdk_unicode_to_keyval(static_cast<guint32>(text[std::string(text).size() - 1])));
    const std::string shown = "typed " + std::to_string(std::string(text).size());
    ASSERT_TRUE(waitUntil(shown, [&] { return settled() && showsText(root, shown); }));
  }
  EXPECT_EQ(events.take(), std::vector<std::string>{});
  EXPECT_EQ(state->buildCount(), builds);
  EXPECT_EQ(state->field.get_text(), "Abc");

  // An empty region is hidden, so its box gives it no spacing.
  state->field.set_text("");
  ASSERT_TRUE(waitUntil("the count gone", [&] { return settled() && !state->count->get_visible(); }));
  EXPECT_FALSE(showsText(root, "typed 0"));

  // A refresh asked for together with a rebuild is the rebuild's.
  state->field.set_text("xy");
  state->setState();
  ASSERT_TRUE(waitUntil("the rebuild", [&] { return settled() && state->buildCount() == builds + 1; }));
  EXPECT_TRUE(showsText(root, "typed 2"));

  // The focus inside a region: its busy button holds it on nothing, and
  // takes it back once it can.
  Gtk::Button* send = findButton(root, "Send");
  ASSERT_NE(send, nullptr);
  send->grab_focus();
  state->refresh({"send"}, [&] { state->busy = true; });
  ASSERT_TRUE(waitUntil("the busy button", [&] { return settled() && !findButton(root, "Send")->is_sensitive(); }));
  EXPECT_EQ(focusName(win.window), "nothing");
  state->refresh({"send"}, [&] { state->busy = false; });
  EXPECT_TRUE(focusRestsOn(win.window, "Send"));
  EXPECT_EQ(state->buildCount(), builds + 1);
}

}  // namespace
