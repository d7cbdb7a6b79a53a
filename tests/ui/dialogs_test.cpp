// The dialog templates in a real window: the question dialog, the edit
// dialog and the streamer-launch dialog, opened on a navigator's dialog
// layer the way pages open them.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "ui/blank_page.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/edit_dialog.hpp"
#include "widgets/templates/streamer_launch_dialog.hpp"

using namespace sv;
using namespace sv::ui;
using namespace sv::uitest;

namespace {

// Shared by the template tests. SetUp() makes no window, because several tests need their own
// widths and the preset tests need none; win and nav stay null until openWindow(). Dialogs are
// opened with launch(), found with shown() or by accessible name, and report through note().
class DialogTemplatesTest : public ::testing::Test {
 protected:
  // Translations are global state. Clearing them before and after makes each test start from the
  // built-in English texts, whatever an earlier test loaded.
  void SetUp() override { AppTranslations::resetForTesting(); }
  // Takes things down from the inside out: waiting tasks, open dialogs, the navigator's widget,
  // the navigator, then the window. The null checks are needed because some tests never open a
  // window.
  void TearDown() override {
    scope.cancel();
    if (nav) nav->dialogs().closeAll();
    pump();
    if (win) win->window.remove();
    nav.reset();
    win.reset();
    pump();
    setClock(nullptr);
    AppTranslations::resetForTesting();
  }

  // May be called again within a test, for another size. The old window is then taken down in the
  // same order as in TearDown(), and scope is used again after its cancel(), so new tasks can
  // still be spawned on it.
  void openWindow(int width = 1000, int height = 700) {
    if (win) {
      scope.cancel();
      nav->dialogs().closeAll();
      pump();
      win->window.remove();
      nav.reset();
      win.reset();
      pump();
    }
    win = std::make_unique<TestWindow>(width, height);
    nav = std::make_unique<Navigator>(RouteTable{{"/", [](const RouteArgs&) { return std::make_unique<Blank>(); }}});
    nav->setAnimationsEnabled(false);
    win->window.add(nav->widget());
    win->window.show_all();
    nav->start();
    // Card widths are computed as a share of the window, so a test's numbers hold only once the
    // window really has the width asked for. A failed ASSERT here leaves this function but not the
    // calling test.
    ASSERT_TRUE(runUntil([&] { return nav->widget().get_allocated_width() == width; }))
        << "window is " << nav->widget().get_allocated_width() << " wide";
  }

  // Asks for the top page's context at each call, so it stays right after openWindow() has
  // replaced the navigator. It needs an open window.
  PageContext ctx() { return nav->top()->context(); }
  Gtk::Widget& root() { return nav->widget(); }
  DialogHost& dialogs() { return nav->dialogs(); }

  // Opens through the task, as a page's handler would.
  void launch(Task<void> task) {
    scope.spawn(std::move(task));
    EXPECT_TRUE(waitUntil("a dialog laid out", [&] { return settled(); }));
  }
  // The first card found among the shown widgets decides, and a width above 1 means GTK has
  // allocated it. With no card on screen the answer is no and launch() goes on waiting.
  bool settled() {
    for (Gtk::Widget* w : shownWidgets(root()))
      if (auto* card = dynamic_cast<DialogCard*>(w)) return card->get_allocated_width() > 1;
    return false;
  }
  // A card takes its share of the window at realize and follows later
  // window sizes on idle: wait for the width it should have.
  static ::testing::AssertionResult widthBecomes(Gtk::Widget& w, int expected) {
    // On failure the actual width is added to the message, which tells a wrong share from a card
    // that was never laid out.
    auto r = waitUntil(std::to_string(expected) + " px of width", [&] { return w.get_allocated_width() == expected; });
    if (!r) r << " (it is " << w.get_allocated_width() << ")";
    return r;
  }
  // Finds a template by its C++ type, whatever it is called on screen. It returns the first match
  // or null, so tests that run several cases close the old dialog before they open the next.
  template <class T>
  T* shown() {
    for (Gtk::Widget* w : shownWidgets(root()))
      if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
  }
  // What happened, with whether a dialog was still open at that moment.
  std::function<void()> note(const std::string& what) {
    // The open count is read when the returned function runs, not when note() is called. A handler
    // that runs before its dialog has closed would record "confirm while open".
    return [this, what] { events.push_back(what + (dialogs().openCount() ? " while open" : " after close")); };
  }

  std::unique_ptr<TestWindow> win;
  std::unique_ptr<Navigator> nav;
  // Declared after win and nav, so it is destroyed before them and no task outlives the navigator
  // it uses.
  Scope scope;
  std::vector<std::string> events;
};

// The common starting point for the question tests. It sets a cancel text but no cancel action, so
// "No" is not shown until a test adds onCancel.
ConfirmationPopupConfig question(std::function<void()> onConfirm = {}) {
  ConfirmationPopupConfig c;
  c.title = "Really?";
  c.subtitle = "It cannot be undone.";
  c.confirmText = "Yes";
  c.cancelText = "No";
  c.icon = kIconDeleteOutline;
  c.onConfirm = std::move(onConfirm);
  return c;
}

// ---- confirmation popup ----

TEST_F(DialogTemplatesTest, QuestionCardIsAShareOfTheWindowUpTo460) {
  struct Case {
    int window;
    double factor;
    int expected;
  };
  // The expected width is the window times the factor, capped at 460: 2000 x 0.5 = 1000 becomes
  // 460, 600 x 0.5 gives 300, 1000 x 0.4 gives 400, and 800 x 0.9 = 720 becomes 460.
  for (Case c : {Case{2000, 0.5, 460}, Case{600, 0.5, 300}, Case{1000, 0.4, 400}, Case{800, 0.9, 460}}) {
    SCOPED_TRACE(std::to_string(c.window) + " x " + std::to_string(c.factor));
    openWindow(c.window, 700);
    auto cfg = question();
    cfg.widthFactor = c.factor;
    launch(ConfirmationPopupUtils::show(ctx(), cfg));
    auto* card = shown<ConfirmationPopup>();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(widthBecomes(*card, c.expected));
  }
}

TEST_F(DialogTemplatesTest, QuestionCardFollowsTheWindowWhenItIsResized) {
  openWindow(600, 700);
  launch(ConfirmationPopupUtils::show(ctx(), question()));
  auto* card = shown<ConfirmationPopup>();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(widthBecomes(*card, 300));
  win->window.resize(700, 700);
  // Half of 700. The pointer is the one taken before the resize, so the same card has to change
  // its width rather than be replaced.
  EXPECT_TRUE(widthBecomes(*card, 350));
}

TEST_F(DialogTemplatesTest, CancelButtonNeedsAnActionAndAText) {
  openWindow();
  struct Case {
    bool withAction;
    std::string text;
    bool shown;
  };
  // The three rows are both present, the action missing and the text missing. Together they show
  // that neither is enough alone.
  for (const Case& c : {Case{true, "No", true}, Case{false, "No", false}, Case{true, "", false}}) {
    SCOPED_TRACE(std::string(c.withAction ? "action" : "no action") + ", text '" + c.text + "'");
    auto cfg = question();
    cfg.cancelText = c.text;
    // An empty lambda still makes a non-empty std::function, and that is what counts as having an
    // action.
    if (c.withAction) cfg.onCancel = [] {};
    launch(ConfirmationPopupUtils::show(ctx(), cfg));
    EXPECT_NE(findButton(root(), "Yes"), nullptr);
    EXPECT_EQ(findButton(root(), "No") != nullptr, c.shown);
    // In the row without text, a button left there with no label would escape the search for "No".
    // This check would still find it.
    EXPECT_TRUE(unnamedControls(root()).empty());
    dialogs().closeAll();
    pump();
  }
}

TEST_F(DialogTemplatesTest, ButtonsAreStackedAtFullWidthOrCompactSideBySide) {
  openWindow(1000, 700);
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "stacked");
    auto cfg = question();
    cfg.onCancel = [] {};
    cfg.compactButtons = compact;
    launch(ConfirmationPopupUtils::show(ctx(), cfg));
    Gtk::Button* yes = findButton(root(), "Yes");
    Gtk::Button* no = findButton(root(), "No");
    ASSERT_TRUE(yes && no);
    auto* card = shown<ConfirmationPopup>();
    int yx = 0, yy = 0, nx = 0, ny = 0;
    // Puts both buttons' top left corners into the card's coordinates, so they can be compared
    // with each other and with the card's width.
    ASSERT_TRUE(yes->translate_coordinates(*card, 0, 0, yx, yy));
    ASSERT_TRUE(no->translate_coordinates(*card, 0, 0, nx, ny));
    if (!compact) {
      EXPECT_GT(ny, yy);  // cancel below confirm
      EXPECT_EQ(nx, yx);
      EXPECT_EQ(yes->get_allocated_width(), no->get_allocated_width());
      // At a window of 1000 the card is capped at 460, which makes each button 460 - 48 - 4 = 408
      // wide.
      EXPECT_EQ(yes->get_allocated_width(), card->get_allocated_width() - 2 * 24 - 4);
    } else {
      EXPECT_EQ(ny, yy);  // one row, confirm first
      EXPECT_GT(nx, yx);
      for (Gtk::Button* b : {yes, no}) {
        EXPECT_GE(b->get_allocated_width(), 80);
        EXPECT_LE(b->get_allocated_width(), 280);
      }
      // Centred in the card.
      int left = yx, right = card->get_allocated_width() - (nx + no->get_allocated_width());
      // The left gap is the confirm button's x; the right gap is what remains of the card after
      // the cancel button's right edge. Two pixels are allowed for rounding.
      EXPECT_LE(std::abs(left - right), 2);
    }
    dialogs().closeAll();
    pump();
  }
}

// A card's border and its buttons' faces take the tones given, each painted
// by its class of the sheet in the palette's colour of that tone.
TEST_F(DialogTemplatesTest, CardBorderAndButtonFacesArePaintedInTheTonesGiven) {
  openWindow(1000, 700);
  struct Case {
    Tone border;
    Tone confirm;
    Tone cancel;
    const char* what;
  };
  // No column uses a tone twice, so each row asks a part for a tone it has not shown in the rows
  // before.
  const Case cases[] = {
      {Tone::success, Tone::success, Tone::brand, "the defaults"},
      {Tone::brand, Tone::error, Tone::secondary, "blue card, red and grey buttons"},
      {Tone::danger, Tone::danger, Tone::off, "dark red card and button, a light grey one"},
      {Tone::action, Tone::warning, Tone::saved, "the order blue card, orange and light green buttons"},
      {Tone::warning, Tone::neutral, Tone::action, "orange card, dark and order blue buttons"},
  };
  // Drops the top byte, the alpha, so the palette colour can be compared with a pixel read from
  // the painted window.
  auto rgbOf = [](Tone tone) { return toneColour(tone) & 0xFFFFFFu; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cfg = question();
    cfg.onCancel = [] {};
    cfg.borderTone = c.border;
    cfg.confirmButtonTone = c.confirm;
    cfg.cancelButtonTone = c.cancel;
    launch(ConfirmationPopupUtils::show(ctx(), cfg));
    auto* card = shown<ConfirmationPopup>();
    Gtk::Button* yes = findButton(root(), "Yes");
    Gtk::Button* no = findButton(root(), "No");
    ASSERT_TRUE(card && yes && no);
    for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(card), static_cast<Gtk::Widget*>(yes)})
      EXPECT_FALSE(restyleProvider(*w)) << "painted by its class, not by a style of its own";
    // The pixel positions come from the widgets' allocated sizes, so the buttons must be laid out
    // before the window is painted.
    ASSERT_TRUE(waitUntil("buttons laid out", [&] { return yes->get_allocated_height() > 1 && no->get_mapped(); }));
    auto painted = paintedWindow(win->window);
    // Translates a point in the widget to window coordinates, steps down wy rows of stride bytes,
    // then across wx pixels of four bytes. The stride is in bytes, so it is added before the cast
    // to 32-bit pixels. The alpha byte is masked off as in rgbOf.
    auto pixelAt = [&](Gtk::Widget& w, int x, int y) {
      int wx = 0, wy = 0;
      EXPECT_TRUE(w.translate_coordinates(win->window, x, y, wx, wy));
      const unsigned char* row = painted->get_data() + wy * painted->get_stride();
      return reinterpret_cast<const std::uint32_t*>(row)[wx] & 0xFFFFFFu;
    };
    // The border is 2 px wide along the card's left edge; a face is its
    // colour just inside its rounded left end, at half its height.
    EXPECT_EQ(pixelAt(*card, 1, card->get_allocated_height() / 2), rgbOf(c.border));
    EXPECT_EQ(pixelAt(*yes, 8, yes->get_allocated_height() / 2), rgbOf(c.confirm));
    EXPECT_EQ(pixelAt(*no, 8, no->get_allocated_height() / 2), rgbOf(c.cancel));
    dialogs().closeAll();
    pump();
  }
}

TEST_F(DialogTemplatesTest, EachWayOfClosingRunsItsActionAfterTheDialogClosed) {
  openWindow();
  struct Case {
    std::string trigger;
    bool dismissible;
    std::vector<std::string> expected;
  };
  // Buttons, cross and Escape run exactly one action each, while a press on the scrim runs none,
  // whether or not it closes the dialog.
  const std::vector<Case> cases = {
      {"Yes", true, {"confirm after close"}},
      {"No", true, {"cancel after close"}},
      {"Close", true, {"cancel after close"}},    // the cross counts as cancel
      {"Escape", false, {"cancel after close"}},  // and so does Escape, as the cross
      {"scrim", true, {}},
      {"scrim", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger + (c.dismissible ? "" : " (not dismissible)"));
    events.clear();
    auto cfg = question(note("confirm"));
    cfg.onCancel = note("cancel");
    cfg.barrierDismissible = c.dismissible;
    bool awaited = false;
    // Wraps the call so that the end of the wait can be seen: awaited turns true only after the
    // co_await has returned. The lambda is a named local because the suspended coroutine reads its
    // captures from it.
    auto body = [&]() -> Task<void> {
      co_await ConfirmationPopupUtils::show(ctx(), cfg);
      awaited = true;
    };
    launch(body());
    ASSERT_EQ(dialogs().openCount(), 1u);
    if (c.trigger == "scrim")
      pressOn(*dialogs().topScrim());
    else if (c.trigger == "Escape")
      pressKey(root(), GDK_KEY_Escape);
    else
      ASSERT_TRUE(clickButton(root(), c.trigger));
    pump();
    // The one case that leaves the dialog open is a scrim press on a dialog that is not
    // dismissible.
    const bool closes = c.trigger != "scrim" || c.dismissible;
    EXPECT_EQ(dialogs().openCount(), closes ? 0u : 1u);
    EXPECT_EQ(events, c.expected);
    // runUntil() tells whether the condition came true, so one line checks both outcomes. Where
    // the task must keep waiting, the limit is 50 instead of 2000, since that case uses up its
    // whole time.
    EXPECT_EQ(runUntil([&] { return awaited; }, closes ? 2000 : 50), closes);
    // The last case leaves its dialog open with body() waiting on it, so it is closed while body
    // and awaited still exist.
    dialogs().closeAll();
    pump();
  }
}

TEST_F(DialogTemplatesTest, CloseCrossIsOptionalAndWithoutCancelActionJustCloses) {
  openWindow();
  auto cfg = question(note("confirm"));
  cfg.onCancel = note("cancel");
  cfg.showCloseX = false;
  // Without a cross, Escape does what a click beside the card does.
  for (bool dismissible : {false, true}) {
    SCOPED_TRACE(dismissible ? "dismissible" : "not dismissible");
    cfg.barrierDismissible = dismissible;
    launch(ConfirmationPopupUtils::show(ctx(), cfg));
    EXPECT_EQ(findButton(root(), "Close"), nullptr);
    pressKey(root(), GDK_KEY_Escape);
    EXPECT_EQ(dialogs().openCount(), dismissible ? 0u : 1u);
    // A cancel action is set and still must not run: without the cross, Escape follows the scrim's
    // rule, which closes or does nothing but never cancels.
    EXPECT_TRUE(events.empty());
    dialogs().closeAll();
    pump();
  }
  cfg.onCancel = {};

  cfg.showCloseX = true;  // and no onCancel
  launch(ConfirmationPopupUtils::show(ctx(), cfg));
  ASSERT_TRUE(clickButton(root(), "Close"));
  EXPECT_EQ(dialogs().openCount(), 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(DialogTemplatesTest, ConfirmActionThatOpensADialogLeavesOnlyTheNewOne) {
  openWindow();
  // The confirm action opens a second question while the first one's click is still being handled.
  // The first has already closed by then, so the count ends at 1. The two titles differ so that
  // the test can tell which dialog is left.
  auto cfg = question([this] { scope.spawn(ConfirmationPopupUtils::show(ctx(), question())); });
  cfg.title = "First";
  launch(ConfirmationPopupUtils::show(ctx(), cfg));
  ASSERT_TRUE(clickButton(root(), "Yes"));
  pump();
  EXPECT_EQ(dialogs().openCount(), 1u);
  EXPECT_FALSE(showsText(root(), "First"));
  EXPECT_TRUE(showsText(root(), "Really?"));
}

TEST_F(DialogTemplatesTest, QuestionsThatDeleteOrSignOutStartOnTheSafeChoice) {
  openWindow();
  uitest::activate(win->window);
  struct Case {
    std::string name;
    // A function rather than a ready task, so the dialog is built when its case runs and ctx() is
    // asked at that moment.
    std::function<Task<void>()> open;
    std::string destructive;           // the confirm button
    std::optional<std::string> first;  // the control with the first focus; none
  };
  CustomConfirmationOptions withCancel;
  withCancel.onCancel = [] {};
  withCancel.cancelText = "Keep it";
  withCancel.destructive = true;
  // Copied before the two ways out are removed, so this form stays destructive but has neither a
  // cancel button nor a cross.
  CustomConfirmationOptions bare = withCancel;
  bare.onCancel = {};
  bare.showCloseX = false;
  // The three rows follow the order of preference: the cross when there is no cancel button,
  // cancel when there is one even though the cross is there too, and no control when there is
  // neither.
  const std::vector<Case> cases = {
      {"delete preset: the cross",
       [&] {
         return ConfirmationPopupUtils::showDeleteConfirmation(
             ctx(), Tone::error, "Gone for good.", "Delete Lamp?", std::string("Lamp"), [] {}, 0.4);
       },
       "Delete", "Close"},
      {"custom with cancel: cancel",
       [&] {
         return ConfirmationPopupUtils::showCustomConfirmation(
             ctx(), kIconDeleteOutline, "Delete account", [] {}, "All data goes.", "Delete?", withCancel);
       },
       "Delete account", "Keep it"},
      {"neither cancel nor cross: no control",
       [&] {
         return ConfirmationPopupUtils::showCustomConfirmation(
             ctx(), kIconDeleteOutline, "Delete account", [] {}, "All data goes.", "Delete?", bare);
       },
       "Delete account", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch(c.open());
    Gtk::Button* confirm = findButton(root(), c.destructive);
    ASSERT_NE(confirm, nullptr);
    // Space or Enter activates the focused button in GTK, so a destructive confirm button with the
    // first focus could be set off by a stray key press.
    EXPECT_FALSE(confirm->is_focus());
    if (c.first) {
      Gtk::Button* safe = findButton(root(), *c.first);
      ASSERT_NE(safe, nullptr);
      EXPECT_TRUE(safe->is_focus());
    } else {
      Gtk::Widget* focus = win->window.get_focus();
      // The focus may rest nowhere or on some widget that is not a button; either way no key press
      // can confirm.
      EXPECT_TRUE(focus == nullptr || dynamic_cast<Gtk::Button*>(focus) == nullptr);
    }
    dialogs().closeAll();
    pump();
  }
}

// The emphasis a label carries: one run per coloured range, each bold.
std::vector<EmphasisRun> emphasisOf(Gtk::Label& label) {
  std::vector<EmphasisRun> runs;
  std::vector<std::pair<guint, guint>> bold;
  // The label keeps ownership of this list, so it is not released here. It is null for a label
  // without attributes, which gives an empty result.
  PangoAttrList* list = gtk_label_get_attributes(label.gobj());
  if (!list) return runs;
  // Pango returns a new list of copied attributes, so both the list and its elements are freed
  // once they have been read.
  GSList* all = pango_attr_list_get_attributes(list);
  for (GSList* l = all; l; l = l->next) {
    auto* a = static_cast<PangoAttribute*>(l->data);
    if (a->klass->type == PANGO_ATTR_FOREGROUND) {
      const PangoColor& c = reinterpret_cast<PangoAttrColor*>(a)->color;
      // Pango's colour channels have 16 bits. Shifting by 8 keeps the high byte, so 0xF4F4 becomes
      // 0xF4, and the fixed 0xFF supplies the alpha that the expected values carry.
      runs.push_back({a->start_index, a->end_index,
                      0xFF000000u | (std::uint32_t(c.red >> 8) << 16) | (std::uint32_t(c.green >> 8) << 8) |
                          std::uint32_t(c.blue >> 8)});
    } else if (a->klass->type == PANGO_ATTR_WEIGHT && reinterpret_cast<PangoAttrInt*>(a)->value == 700) {
      bold.emplace_back(a->start_index, a->end_index);
    }
  }
  g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  std::vector<EmphasisRun> checked;
  for (const EmphasisRun& r : runs) {
    // A coloured range passes only if a bold range has exactly the same start and end; one that
    // merely overlaps it is reported.
    bool isBold = std::find(bold.begin(), bold.end(), std::make_pair(guint(r.start), guint(r.end))) != bold.end();
    EXPECT_TRUE(isBold) << "run " << r.start << ".." << r.end << " is not bold";
    checked.push_back(r);
  }
  // The loop goes from colour to bold. Comparing the counts covers the other direction, a bold
  // range that has no colour.
  EXPECT_EQ(bold.size(), runs.size());
  return checked;
}

TEST_F(DialogTemplatesTest, EmphasisBoldsAndColoursEachNameAtItsFirstOccurrenceInTextOrder) {
  // The first three are the colours of the tones named R, G and B below. The last is that of the
  // danger tone given to the border, which a name takes when no tone was set for it.
  constexpr std::uint32_t red = 0xFFF44336, green = 0xFF69B75A, blue = 0xFF13A6DC, border = 0xFFD32F2F;
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> highlight;
    std::optional<Tone> highlightTone;
    std::optional<std::string> group;
    std::optional<Tone> groupTone;
    std::vector<EmphasisRun> expected;
  };
  const Tone R = Tone::error, G = Tone::success, B = Tone::brand;
  // Ranges are byte offsets with the end excluded: in "Delete Lamp?" the name is 7 to 11. In the
  // Polish row, two-byte letters and three-byte quotes put the room at 9 to 18. In the last row
  // the "Lamp" at 8 lies inside the first name's 0 to 12, so the second rule takes the one at 17.
  // A group without its own tone takes the highlight's, as the third row shows.
  const std::vector<Case> cases = {
      {"highlight twice", "Delete Lamp? Lamp stays.", "Lamp", R, {}, {}, {{7, 11, red}}},
      {"reverse order", "Move Alpha into Beta", "Beta", G, "Alpha", B, {{5, 10, blue}, {16, 20, green}}},
      {"highlight absent", "Move Alpha into Beta", "Zeta", G, "Beta", {}, {{16, 20, green}}},
      {"nothing present", "Plain words", "Zeta", G, "Eta", B, {}},
      {"no tones: the border's", "Keep Lamp", "Lamp", {}, {}, {}, {{5, 9, border}}},
      {"empty highlight", "Keep Lamp", "", G, "Lamp", {}, {{5, 9, green}}},
      {"byte offsets", "Usuń „Łazienka” z grupy Salon?", "Łazienka", G, "Salon", B, {{9, 18, green}, {30, 35, blue}}},
      {"second inside first", "Kitchen Lamp and Lamp", "Kitchen Lamp", G, "Lamp", B, {{0, 12, green}, {17, 21, blue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfirmationPopupConfig cfg = question();
    // Differs from the three tones used in the rows, so a fallback to the border's colour cannot
    // be mistaken for a tone that was given.
    cfg.borderTone = Tone::danger;
    cfg.highlightText = c.highlight;
    cfg.highlightTone = c.highlightTone;
    cfg.groupName = c.group;
    cfg.groupNameTone = c.groupTone;
    Gtk::Label* label =
        ConfirmationPopup::_buildRichText(c.text, ConfirmationPopup::emphasisRules(cfg), "sv-dialog-question-title");
    EXPECT_EQ(label->get_text(), c.text);  // the text itself is never markup
    EXPECT_FALSE(label->get_use_markup());
    EXPECT_EQ(emphasisOf(*label), c.expected);
    // This label was never put into a container that would own it, so the test frees it.
    delete label;
  }
}

TEST_F(DialogTemplatesTest, MarkupInNamesIsShownAsTyped) {
  openWindow();
  launch(ConfirmationPopupUtils::showDeleteConfirmation(
      ctx(), Tone::error, "<b>x</b> & more", "Delete <i>Lamp</i>?", std::string("<i>Lamp</i>"), [] {}, 0.5));
  auto* card = shown<ConfirmationPopup>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->titleLabel().get_text(), "Delete <i>Lamp</i>?");
  // The typed tags count as ordinary characters: "Delete " is 7 bytes and "<i>Lamp</i>" is 11, so
  // the run ends at 18.
  EXPECT_EQ(emphasisOf(card->titleLabel()), (std::vector<EmphasisRun>{{7, 18, 0xFFF44336}}));
  // Unlike the title, the subtitle comes as a pointer, so it is checked before use.
  ASSERT_NE(card->subtitleLabel(), nullptr);
  EXPECT_EQ(card->subtitleLabel()->get_text(), "<b>x</b> & more");
}

TEST_F(DialogTemplatesTest, RemoveFromGroupShowsItemGreenAndGroupBlue) {
  // The pieces around the names differ by language (Polish puts each name
  // in quotes after the word it belongs to); the names stay emphasised.
  struct Case {
    const char* language;  // none: no translation loaded, the built-in English
    const char* device;
    const char* group;
    const char* title;
    const char* button;
  } cases[] = {
      {nullptr, "Lamp", "Kitchen", "Are you sure you want to remove Lamp from Kitchen?", "Remove from group"},
      {"en", "Lamp", "Kitchen", "Are you sure you want to remove Lamp from Kitchen?", "Remove from group"},
      {"pl", "Kuchnia", "Parter", "Czy na pewno chcesz usunąć urządzenie Kuchnia z grupy Parter?", "Usuń z grupy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language ? c.language : "built-in");
    // Texts are looked up when the dialog is built, so the language is loaded first. The row
    // without a language has to stay first in the table, because nothing unloads a translation
    // between rows.
    if (c.language) runSync(AppTranslations::load(c.language));
    // Also closes the dialog of the previous row, so shown() finds the new card.
    openWindow();
    launch(ConfirmationPopupUtils::showRemoveFromGroupConfirmation(ctx(), c.group, c.device, [] {}));
    auto* card = shown<ConfirmationPopup>();
    ASSERT_NE(card, nullptr);
    const std::string title = card->titleLabel().get_text();
    EXPECT_EQ(title, c.title);
    const auto runs = emphasisOf(card->titleLabel());
    ASSERT_EQ(runs.size(), 2u);
    // The offsets count bytes, as substr() on a std::string does, so the Polish letters before the
    // names do not shift the cut. The device is expected first because runs follow the text.
    EXPECT_EQ(title.substr(runs[0].start, runs[0].end - runs[0].start), c.device);
    EXPECT_EQ(runs[0].color, palette::kGreen);
    EXPECT_EQ(title.substr(runs[1].start, runs[1].end - runs[1].start), c.group);
    EXPECT_EQ(runs[1].color, palette::kBrand);
    EXPECT_NE(findButton(root(), c.button), nullptr);
    EXPECT_TRUE(widthBecomes(*card, 400));  // 0.4 of 1000
  }
  // The Polish row came last and its dialog is still open, so this reads the subtitle from it.
  EXPECT_TRUE(showsText(root(), "Urządzenie zostanie usunięte z grupy, ale pozostanie na Twoim koncie."));
}

TEST_F(DialogTemplatesTest, EnglishFileReadsAsTheBuiltInTexts) {
  // Every preset text has a built-in English form for a missing file; the
  // English file must not tell a different story. It may only write the
  // built-in title case of buttons and titles in sentence case.
  auto texts = [] {
    // The configs are built anew at each call because they take their texts at that moment. The
    // same lambda therefore gives the built-in texts before the load and the file's texts after
    // it, in the same order.
    auto remove = ConfirmationPopupConfig::removeFromGroup("Kitchen", "Lamp", [] {});
    auto tz = ConfirmationPopupConfig::timezoneMissing(
        "Europe/Warsaw", [] {}, [] {});
    auto device = EditDialogConfig::editDevice("Lamp", "Player", {}, {}, 0.4);
    auto group = EditDialogConfig::editGroup("Kitchen", {}, {});
    return std::vector<std::string>{
        remove.title,
        remove.subtitle,
        remove.confirmText,
        ConfirmationPopupConfig::delete_(
            Tone::error, "s", "t", {}, [] {}, 0.3)
            .confirmText,
        tz.title,
        tz.subtitle,
        tz.confirmText,
        tz.cancelText,
        device.title,
        device.fields.at(0).label,
        device.fields.at(1).label,
        device.confirmText,
        device.cancelText,
        group.title,
        group.fields.at(0).label,
        StreamerLaunchDialog::titleText(),
    };
  };
  // Changes ASCII letters only and leaves other bytes alone, so the comparison forgives a
  // difference in case but not one in wording or punctuation.
  auto lowered = [](std::vector<std::string> all) {
    for (auto& text : all)
      for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return all;
  };
  // Must be taken before the load, or the English file would be compared with itself.
  const auto builtIn = texts();
  runSync(AppTranslations::load("en"));
  EXPECT_EQ(lowered(texts()), lowered(builtIn));
}

TEST_F(DialogTemplatesTest, PresetsFallBackToEnglishAndReadTheTranslationFiles) {
  auto tz = ConfirmationPopupConfig::timezoneMissing(
      "Europe/Warsaw", [] {}, [] {});
  EXPECT_EQ(tz.title, "Timezone Not Set");
  EXPECT_EQ(tz.confirmText, "Set Timezone");
  EXPECT_EQ(tz.cancelText, "Use Auto (Europe/Warsaw)");
  EXPECT_TRUE(tz.compactButtons);
  EXPECT_EQ(ConfirmationPopupConfig::delete_(
                Tone::error, "s", "t", {}, [] {}, 0.3)
                .confirmText,
            "Delete");
  // The default cancel label of the custom form is the one looked up strictly.
  EXPECT_EQ(ConfirmationPopupConfig::custom(
                "x", "Go", [] {}, "s", "t")
                .cancelText,
            "[General.cancel]");

  runSync(AppTranslations::load("en"));
  tz = ConfirmationPopupConfig::timezoneMissing(
      "Europe/Warsaw", [] {}, [] {});
  // The file writes this in sentence case and the built-in text in title case, so the difference
  // proves that the file was read.
  EXPECT_EQ(tz.title, "Timezone not set");
  EXPECT_EQ(tz.confirmText, "Set timezone");
  EXPECT_EQ(EditDialogConfig::editDevice("a", "Player", {}, {}, 0.4).confirmText, "Save changes");

  // Loaded over English without a reset in between, so the new language has to replace the texts
  // of the old one.
  runSync(AppTranslations::load("pl"));
  tz = ConfirmationPopupConfig::timezoneMissing(
      "Europe/Warsaw", [] {}, [] {});
  EXPECT_EQ(tz.title, "Nie ustawiono strefy czasowej");
  EXPECT_EQ(tz.cancelText, "Automatycznie (Europe/Warsaw)");
  EXPECT_EQ(ConfirmationPopupConfig::delete_(
                Tone::error, "s", "t", {}, [] {}, 0.3)
                .confirmText,
            "Usuń");
  EXPECT_EQ(ConfirmationPopupConfig::custom(
                "x", "Go", [] {}, "s", "t")
                .cancelText,
            "Anuluj");
  EXPECT_EQ(EditDialogConfig::editDevice("a", "Player", {}, {}, 0.4).title, "Edytuj urządzenie");
  EXPECT_EQ(EditDialogConfig::editGroup("a", {}, {}).fields.at(0).label, "Nazwa grupy");
  EXPECT_EQ(StreamerLaunchDialog::titleText(), "Wirtualne urządzenie Sonvera Streamer\nzostanie wkrótce uruchomione");
}

TEST_F(DialogTemplatesTest, CustomFormWithCancelActionButNoTextShowsTheCancelTranslation) {
  // Needed for the label: with no translation loaded, the default cancel text of the custom form
  // is the bracketed key instead of "Cancel".
  runSync(AppTranslations::load("en"));
  openWindow();
  CustomConfirmationOptions o;
  o.onCancel = note("cancel");
  launch(ConfirmationPopupUtils::showCustomConfirmation(ctx(), "view-refresh-symbolic", "Reload", note("confirm"),
                                                        "Everything is reset.", "Hard reload?", o));
  auto* card = shown<ConfirmationPopup>();
  ASSERT_NE(card, nullptr);
  // The options leave the border tone alone, so this is the custom form's default.
  EXPECT_EQ(card->config().borderTone, Tone::success);
  EXPECT_TRUE(widthBecomes(*card, 460));  // 0.5 of 1000, capped
  ASSERT_TRUE(clickButton(root(), "Cancel"));
  EXPECT_EQ(events, (std::vector<std::string>{"cancel after close"}));
}

TEST_F(DialogTemplatesTest, TimezonePresetCrossTakesTheAutomaticZoneAndAClickBesideDoesNothing) {
  openWindow();
  launch(ConfirmationPopupUtils::showTimezoneMissingConfirmation(ctx(), "Europe/Warsaw", note("auto"), note("set")));
  ASSERT_NE(findButton(root(), "Use Auto (Europe/Warsaw)"), nullptr);
  ASSERT_TRUE(clickButton(root(), "Close"));
  // The cross counts as cancel in this preset, and cancelling means the automatic zone.
  EXPECT_EQ(events, (std::vector<std::string>{"auto after close"}));

  events.clear();
  launch(ConfirmationPopupUtils::showTimezoneMissingConfirmation(ctx(), "Europe/Warsaw", note("auto"), note("set")));
  // The press closes the dialog but runs neither handler, so the user has chosen neither the
  // automatic zone nor another one.
  pressOn(*dialogs().topScrim());
  pump();
  EXPECT_EQ(dialogs().openCount(), 0u);
  EXPECT_TRUE(events.empty());
}

// ---- edit dialog ----

TEST_F(DialogTemplatesTest, EditDeviceHandsOverTrimmedTextsWithTheDisabledTypeAfterClosing) {
  openWindow(1000, 700);
  struct Case {
    std::string typed;
    std::string expectedName;
    bool byEnter;  // Enter in the name field saves as the button does
  };
  // The rows cover spaces with a tab, an empty name that is handed over as it is, no-break spaces,
  // which are trimmed like ordinary ones, and Enter in place of the button.
  for (const Case& c : {Case{"  Living room \t", "Living room", false}, Case{"", "", false},
                        Case{"\u00a0Ką\u00a0", "Ką", false}, Case{" Hall ", "Hall", true}}) {
    SCOPED_TRACE("typed '" + c.typed + "'" + (c.byEnter ? " then Enter" : ""));
    std::map<std::string, std::string> result;
    // Starts as true so that a confirm handler that never ran fails the check below just as one
    // that ran too early does.
    bool openDuringConfirm = true;
    launch(EditDialogUtils::showEditDevice(
        ctx(), "Lamp", "Player", note("cancel"),
        [&](std::map<std::string, std::string> values) {
          openDuringConfirm = dialogs().openCount() > 0;
          result = std::move(values);
        },
        0.4));
    auto* dialog = shown<EditDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(widthBecomes(*dialog, 400));
    Gtk::Entry* name = findEntry(root(), "Device Name");
    Gtk::Entry* type = findEntry(root(), "Device Type");
    ASSERT_TRUE(name && type);
    EXPECT_EQ(name->get_text(), "Lamp");
    EXPECT_TRUE(waitUntil("the name focused", [&] { return name->is_focus(); }));  // autofocus
    // The type cannot be edited or focused, yet its value still has to appear in the result under
    // "type".
    EXPECT_FALSE(type->is_sensitive());
    EXPECT_FALSE(type->get_can_focus());
    EXPECT_EQ(type->get_icon_name(Gtk::ENTRY_ICON_PRIMARY), kIconPlayCircle);
    EXPECT_TRUE(unnamedControls(root()).empty());
    // The field starts with "Lamp"; clearing it first keeps the typed text from being joined to
    // the old name.
    name->set_text("");
    typeInto(*name, c.typed);
    if (c.byEnter)
      name->activate();
    else
      ASSERT_TRUE(clickButton(root(), "Save Changes"));
    // Checked without pumping, so the dialog has to close and hand over its values within the
    // click or the Enter itself.
    EXPECT_EQ(dialogs().openCount(), 0u);
    EXPECT_FALSE(openDuringConfirm);
    EXPECT_EQ(result, (std::map<std::string, std::string>{{"name", c.expectedName}, {"type", "Player"}}));
    EXPECT_TRUE(events.empty());
  }
}

TEST_F(DialogTemplatesTest, EditDialogIgnoresAClickBesideAndCancelsByButtonCrossOrEscape) {
  openWindow();
  for (const std::string trigger : {"Cancel", "Close", "Escape"}) {
    SCOPED_TRACE(trigger);
    events.clear();
    bool confirmed = false;
    bool awaited = false;
    auto body = [&]() -> Task<void> {
      co_await EditDialogUtils::showEditGroup(ctx(), "Kitchen", note("cancel"),
                                              [&](std::map<std::string, std::string>) { confirmed = true; });
      awaited = true;
    };
    launch(body());
    EXPECT_TRUE(showsText(root(), "Edit Group"));
    // Each round first presses beside the card and expects the dialog to stay, then closes the
    // same dialog by the trigger.
    pressOn(*dialogs().topScrim());
    pump();
    ASSERT_EQ(dialogs().openCount(), 1u);
    if (trigger == "Escape")
      pressKey(root(), GDK_KEY_Escape);  // the close cross's twin
    else
      ASSERT_TRUE(clickButton(root(), trigger));
    EXPECT_EQ(dialogs().openCount(), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"cancel after close"}));
    EXPECT_FALSE(confirmed);
    // Waiting here also makes sure the task has ended before the locals it refers to go out of
    // scope.
    EXPECT_TRUE(runUntil([&] { return awaited; }));
  }
}

TEST_F(DialogTemplatesTest, EditDeviceTypeIconAndTitleLinesFollowTheInputs) {
  openWindow(500, 700);
  EditDialogConfig cfg = EditDialogConfig::editDevice("Box", "Box mini", {}, {}, 0.9);
  // Two words of 400 letters cannot fit into four lines of a card 450 wide, so the title has to be
  // cut.
  cfg.title = std::string(400, 'w') + " " + std::string(400, 'x');
  launch(EditDialogUtils::show(ctx(), cfg));
  auto* dialog = shown<EditDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(widthBecomes(*dialog, 450));
  // The icon depends on the type's text: "Box mini" gives the music note, while "Player" in the
  // test above gives the play circle.
  EXPECT_EQ(findEntry(root(), "Device Type")->get_icon_name(Gtk::ENTRY_ICON_PRIMARY), kIconMusicNote);
  for (const char* label : {"Device Name", "Device Type"})
    EXPECT_EQ(findEntry(root(), label)->get_placeholder_text(), "") << "the label above says it already";
  // This is the limit set on the label. The layout below tells how many lines are really used and
  // whether text was cut off, and it is read after the width has settled.
  EXPECT_EQ(dialog->titleLabel().get_lines(), 4);
  auto layout = dialog->titleLabel().get_layout();
  EXPECT_LE(layout->get_line_count(), 4);
  EXPECT_TRUE(layout->is_ellipsized());
}

// ---- streamer-launch dialog ----

const std::string kLaunchAddress =
    "https://streamer.example.com/s3ss10n-1d/tok.en-SECRET-" + std::string(200, 'a') + "/bYZGZUwyaKCtTW8xr01=";

TEST_F(DialogTemplatesTest, StreamerCardIsHalfTheWindowBetween400And600) {
  // Half of 600 is 300 and is raised to 400, half of 1000 is 500 and stays, and half of 1600 is
  // 800 and is cut to 600.
  for (auto [window, expected] : {std::pair{600, 400}, std::pair{1000, 500}, std::pair{1600, 600}}) {
    SCOPED_TRACE(window);
    openWindow(window, 800);
    launch(ConfirmationPopupUtils::showStreamerLaunchConfirmation(
        ctx(), [] {}, kLaunchAddress));
    auto* dialog = shown<StreamerLaunchDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(widthBecomes(*dialog, expected));
  }
}

TEST_F(DialogTemplatesTest, CopyPutsTheWholeAddressOnTheClipboardAndShowsAGreenBarFor2s) {
  FakeClock fake;
  // Installed before the window is opened, so the navigator and its message bars work on fake time
  // from the start.
  setClock(&fake);
  // Starts capturing before the address is handed to the dialog, so the checks at the end cover
  // what is logged on opening as well as on copying.
  LogCapture log;
  openWindow();
  launch(ConfirmationPopupUtils::showStreamerLaunchConfirmation(ctx(), note("open"), kLaunchAddress));
  auto* dialog = shown<StreamerLaunchDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(unnamedControls(root()).empty());

  // The second round shows that copying again, after the first bar has gone, brings a new bar with
  // its full time.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(clickButton(root(), "Copy URL"));
    pump();
    EXPECT_EQ(dialogs().openCount(), 1u);
    SnackBarHost& bars = nav->snackBars();
    EXPECT_TRUE(bars.visible());
    EXPECT_EQ(bars.currentText(), "URL copied to clipboard");
    EXPECT_EQ(bars.currentTone(), Tone::success);
    // The two steps meet the limit exactly: at 1999 ms the bar must still be there, at 2000 ms it
    // must be gone.
    fake.advance(1999);
    pump();
    EXPECT_TRUE(bars.visible());
    fake.advance(1);
    pump();
    EXPECT_FALSE(bars.visible());
  }

  // The clipboard answers later, through the main loop. The optional tells an answer that has not
  // come from one that is empty.
  std::optional<std::string> held;
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->request_text([&](const Glib::ustring& t) { held = t.raw(); });
  ASSERT_TRUE(runUntil([&] { return held.has_value(); }));
  EXPECT_EQ(*held, kLaunchAddress);
  EXPECT_TRUE(events.empty());
  // The two words come from the two path parts that the address box masks, so neither may turn up
  // in the log.
  EXPECT_FALSE(log.contains("SECRET"));
  EXPECT_FALSE(log.contains("s3ss10n"));
}

TEST_F(DialogTemplatesTest, AddressBoxShowsTheAddressWithItsCredentialsMasked) {
  openWindow();
  launch(ConfirmationPopupUtils::showStreamerLaunchConfirmation(
      ctx(), [] {}, kLaunchAddress));
  auto* dialog = shown<StreamerLaunchDialog>();
  ASSERT_NE(dialog, nullptr);
  const std::string shownText = dialog->addressLabel().get_text();
  EXPECT_EQ(shownText, "https://streamer.example.com/\u2026/\u2026/bYZGZUwyaKCtTW8xr01=");
  // Looks beyond the address box: a tooltip-like label or an accessible name on another shown
  // widget could carry the hidden part as well.
  for (Gtk::Widget* w : shownWidgets(root())) {
    EXPECT_EQ(visibleText(*w).find("SECRET"), std::string::npos);
    EXPECT_EQ(accessibleName(*w).find("SECRET"), std::string::npos);
  }
  EXPECT_EQ(dialog->addressLabel().get_lines(), 2);
  EXPECT_EQ(dialog->addressLabel().get_ellipsize(), Pango::ELLIPSIZE_END);

  struct Case {
    std::string address, masked;
  };
  // Masking goes by position, not by content. With three or more path parts the two before the
  // last are hidden and the last stays, so "base" survives in the third row; with just two parts
  // both are hidden. An empty part stays empty, an address without a path is unchanged, and text
  // that is not an address becomes a single ellipsis.
  for (const Case& c : {
           Case{"https://h/a/b/c", "https://h/\u2026/\u2026/c"},
           Case{"https://h:8443/a/b/c", "https://h:8443/\u2026/\u2026/c"},
           Case{"https://h/base/a/b/c", "https://h/base/\u2026/\u2026/c"},
           Case{"https://h//b/c", "https://h//\u2026/c"},  // no session stored
           Case{"https://h/a/b", "https://h/\u2026/\u2026"},
           Case{"https://h", "https://h"},
           Case{"not an address", "\u2026"},
       }) {
    EXPECT_EQ(StreamerLaunchDialog::maskedAddress(c.address), c.masked) << c.address;
  }
}

TEST_F(DialogTemplatesTest, StreamerDialogOpensAfterClosingIgnoresAClickBesideAndClosesByCrossOrEscape) {
  openWindow();
  bool awaited = false;
  auto body = [&]() -> Task<void> {
    co_await ConfirmationPopupUtils::showStreamerLaunchConfirmation(ctx(), note("open"), kLaunchAddress);
    awaited = true;
  };
  launch(body());
  // Unlike the timezone question, this dialog must stay open after a press beside the card.
  pressOn(*dialogs().topScrim());
  pump();
  ASSERT_EQ(dialogs().openCount(), 1u);
  EXPECT_TRUE(showsText(root(), "Sonvera Streamer virtual device\nwill be launched shortly"));
  EXPECT_TRUE(showsText(root(),
                        "Note: Physical devices can only be added using the Sonvera Mobile App for iOS or "
                        "Android."));
  ASSERT_TRUE(clickButton(root(), "Open in browser"));
  // Checked right after the click: the dialog has closed before the handler that opens the address
  // runs.
  EXPECT_EQ(events, (std::vector<std::string>{"open after close"}));
  EXPECT_TRUE(runUntil([&] { return awaited; }));

  events.clear();
  for (bool byEscape : {false, true}) {
    SCOPED_TRACE(byEscape ? "Escape" : "cross");
    launch(ConfirmationPopupUtils::showStreamerLaunchConfirmation(ctx(), note("open"), kLaunchAddress));
    if (byEscape)
      pressKey(root(), GDK_KEY_Escape);
    else
      ASSERT_TRUE(clickButton(root(), "Close"));
    EXPECT_EQ(dialogs().openCount(), 0u);
    // The cross and Escape merely close this dialog; neither may count as opening the address.
    EXPECT_TRUE(events.empty());
  }
}

TEST_F(DialogTemplatesTest, TabAndShiftTabGoRoundEachDialogsOwnControlsOnly) {
  openWindow();
  uitest::activate(win->window);
  struct Case {
    std::string name;
    std::function<Task<void>()> open;
    std::vector<std::string> controls;  // by accessible name
  };
  const std::vector<Case> cases = {
      {"edit dialog",
       [&] { return EditDialogUtils::showEditDevice(ctx(), "Lamp", "Player", {}, {}, 0.4); },
       {"Device Name", "Cancel", "Save Changes", "Close"}},  // the disabled type field is no stop
      {"compact question",
       [&] {
         return ConfirmationPopupUtils::showTimezoneMissingConfirmation(
             ctx(), "UTC", [] {}, [] {});
       },
       {"Set Timezone", "Use Auto (UTC)", "Close"}},
      {"streamer launch",
       [&] {
         return ConfirmationPopupUtils::showStreamerLaunchConfirmation(
             ctx(), [] {}, kLaunchAddress);
       },
       {"Copy URL", "Open in browser", "Close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch(c.open());
    std::set<Gtk::Widget*> controls;
    for (const std::string& name : c.controls) {
      // The list mixes buttons and text fields, so each name is looked up as a button first and
      // then as an entry.
      Gtk::Widget* w = findButton(root(), name);
      if (!w) w = findEntry(root(), name);
      ASSERT_NE(w, nullptr) << name;
      controls.insert(w);
    }
    for (auto direction : {Gtk::DIR_TAB_FORWARD, Gtk::DIR_TAB_BACKWARD}) {
      std::set<Gtk::Widget*> visited;
      // Twice the number of controls makes two full rounds, for example 8 presses for 4 controls,
      // so the focus has to wrap past the end more than once.
      for (std::size_t i = 0; i < 2 * controls.size(); ++i) {
        Gtk::Widget* focus = moveFocus(win->window, direction);
        // A focus on the page or on an unlisted control fails at the press where it happens. So
        // does no focus at all, since null is not in the set.
        ASSERT_TRUE(controls.count(focus))
            << "press " << i << " went to " << (focus ? accessibleName(*focus) : std::string("nothing"));
        visited.insert(focus);
      }
      // The loop above proves that the focus never leaves the dialog; this proves that it does not
      // skip a control. Comparing sets leaves the starting point open, which for the backward pass
      // is wherever the forward pass ended.
      EXPECT_EQ(visited, controls) << "every control once round";
    }
    dialogs().closeAll();
    pump();
  }
}

}  // namespace
