/*
 * Checks the section for choosing the stream quality in a real window: the entries it offers, the
 * notice and quality line it shows, and what a screen reader is told. Tests pass the owner's
 * inputs through update() and read the widget back. Setting the drop-down's active entry
 * afterwards plays the user, and the choice goes to the handler given with that update. Expected
 * texts are mostly looked up by translation key, so the translations are loaded before the section
 * is shown. The focus tests open the expander and activate the window before they move the
 * keyboard.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <vector>

#include <atk/atk.h>

#include "platform/ui/focus.hpp"
#include "translations/translation.hpp"
#include "ui/ui_test_support.hpp"
#include "widgets/stream_quality_settings.hpp"

namespace sv {
namespace {

using Q = StreamQuality;

// `section` is declared after `win` and so is destroyed first, while the window that holds it
// still exists.
class StreamQualitySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runSync(AppTranslations::load("en"));
    win.window.add(section);
    win.window.show_all();
  }
  static std::string t(const char* key) { return AppTranslations::t(key); }
  uitest::TestWindow win;
  StreamQualitySettings section;
  std::vector<Q> chosen;
};

TEST_F(StreamQualitySettingsTest, EntriesAreTheOfferedAndTheSelectedInQualityOrder) {
  // Mid is selected but not among the offered; it is still listed, in its place between low and
  // high.
  section.update(Q::mid, {Q::auto_, Q::low, Q::high}, std::nullopt, std::nullopt, false,
                 [this](Q q) { chosen.push_back(q); });
  EXPECT_EQ(section.entries(), (std::vector<Q>{Q::auto_, Q::low, Q::mid, Q::high}));
  EXPECT_EQ(section.dropDown().get_active_text(), t("ConfigPage.qualityMid"));
  EXPECT_FALSE(section.expander().get_expanded()) << "collapsed when first shown";
  EXPECT_TRUE(section.dropDown().is_sensitive());
  EXPECT_TRUE(chosen.empty()) << "what the owner sets is not a choice";

  // Index 3 counts in the four entries above, where the added mid has moved high up by one.
  section.dropDown().set_active(3);  // the user picks High
  EXPECT_EQ(chosen, std::vector<Q>{Q::high});

  // Without a handler the choice shows but cannot be made.
  section.update(Q::low, {Q::auto_, Q::low}, std::nullopt, std::nullopt, false, {});
  EXPECT_FALSE(section.dropDown().is_sensitive());
  EXPECT_EQ(section.dropDown().get_active_text(), t("ConfigPage.qualityLow"));
}

TEST_F(StreamQualitySettingsTest, NoticesFollowAutoSupportAndTheGroupMode) {
  // `support` has three states: yes, no, and not known when empty.
  struct Case {
    Q selected;
    std::optional<bool> support;
    bool group;
    std::optional<std::string> effective;
    const char* notice;  // nullptr: none
    const char* effectiveQuality;
  };
  // The notices concern auto only, so low has none even without support. In a group the group's
  // hint replaces the one about support, and the quality line stays empty although a rate is
  // given. An unknown rate such as "odd" gives no line either.
  const Case cases[] = {
      {Q::auto_, false, false, std::nullopt, "ConfigPage.qualityAutoUnsupported", nullptr},
      {Q::auto_, std::nullopt, false, "auto", "ConfigPage.qualityAutoUnconfirmed", nullptr},
      {Q::auto_, true, false, "mid-rate", nullptr, "ConfigPage.qualityMid"},
      {Q::low, false, false, "odd", nullptr, nullptr},
      {Q::auto_, false, true, "high-rate", "ConfigPage.qualityAutoGroupHint", nullptr},
  };
  for (const auto& c : cases) {
    // One section serves all rows, so each also shows that the notice and line of the row before
    // are gone.
    section.update(c.selected, {Q::auto_, Q::low, Q::mid, Q::high}, c.effective, c.support, c.group, {});
    EXPECT_EQ(section.notice(), c.notice ? t(c.notice) : "") << (c.notice ? c.notice : "none");
    const std::string line =
        c.effectiveQuality ? ConfigPageText::effectiveQuality(t(c.effectiveQuality)).tr() : std::string();
    EXPECT_EQ(section.effectiveLine(), line);
  }
  EXPECT_EQ(ConfigPageText::effectiveQuality("Medium").tr(), "Current quality: Medium");
  EXPECT_EQ(localizedStreamQuality(Q::auto_), t("ConfigPage.qualityAuto"));
  EXPECT_NE(localizedStreamQuality(Q::high), "[ConfigPage.qualityHigh]");
}

// The drop-down hands the keyboard to a button inside it that a screen
// reader never sees: the drop-down itself must say it has the focus.
// Tab lands on the drop-down's inner button, which a reader meets on its
// own: it says the field's name, that it is a drop-down and the choice it
// holds, and the choice it says follows a new one.
TEST_F(StreamQualitySettingsTest, TheKeyboardsStopInTheDropDownSaysItsNameAndChoice) {
  section.update(Q::mid, {Q::auto_, Q::low, Q::mid, Q::high}, std::nullopt, std::nullopt, false,
                 [this](Q q) { chosen.push_back(q); });
  // The drop-down lies inside the expander and can't be reached by Tab while that is collapsed.
  section.expander().set_expanded(true);
  uitest::activate(win.window);
  section.expander().grab_focus();
  Gtk::Widget* stop = uitest::moveFocus(win.window, Gtk::DIR_TAB_FORWARD);
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(stop->is_ancestor(section.dropDown())) << uitest::describe(*stop);
  EXPECT_EQ(uitest::accessibleName(*stop), t("ConfigPage.quality"));
  EXPECT_EQ(uitest::accessibleRole(*stop), Atk::ROLE_COMBO_BOX);
  EXPECT_EQ(std::string(stop->get_accessible()->get_description()), t("ConfigPage.qualityMid"));
  section.dropDown().set_active(3);
  EXPECT_EQ(chosen, std::vector<Q>{Q::high});
  EXPECT_EQ(std::string(stop->get_accessible()->get_description()), t("ConfigPage.qualityHigh"));
}

TEST_F(StreamQualitySettingsTest, TheDropDownReportsTheFocusItsRingShows) {
  // The handler does nothing but must be there: without one the drop-down is insensitive and
  // couldn't take the focus.
  section.update(Q::mid, {Q::auto_, Q::low, Q::mid, Q::high}, std::nullopt, std::nullopt, false, [](Q) {});
  section.expander().set_expanded(true);
  ui::followFocus(win.window);  // as the program's window does
  uitest::activate(win.window);
  AtkObject* acc = section.dropDown().get_accessible()->gobj();
  auto focused = [&] {
    // ATK returns a new reference to the state set, so each reading has to release it.
    AtkStateSet* states = atk_object_ref_state_set(acc);
    const bool on = atk_state_set_contains_state(states, ATK_STATE_FOCUSED);
    g_object_unref(states);
    return on;
  };
  std::vector<bool> changes;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast;
  // `changes` travels as the data pointer because such a lambda can't capture.
  const gulong id =
      g_signal_connect(acc, "state-change::focused", G_CALLBACK(+[](AtkObject*, gchar*, gboolean on, gpointer data) {
                         static_cast<std::vector<bool>*>(data)->push_back(on);
                       }),
                       &changes);
  section.dropDown().grab_focus();
  ASSERT_TRUE(uitest::runUntil([&] { return focused(); })) << "the drop-down reads as focused";
  // The whole list is compared, so a focus announced twice would fail too.
  EXPECT_EQ(changes, std::vector<bool>{true});
  section.expander().grab_focus();
  ASSERT_TRUE(uitest::runUntil([&] { return !focused(); }));
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // `changes` is local and ends before the section does; a later focus change must not write to
  // it.
  g_signal_handler_disconnect(acc, id);
}

}  // namespace
}  // namespace sv
