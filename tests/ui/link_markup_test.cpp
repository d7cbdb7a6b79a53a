// A label's links as a screen reader holds them, before and after the label.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>

#include "platform/ui/accessible_geometry.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv;
using namespace sv::uitest;

namespace {

AtkObject* refFirstLink(Gtk::Label& label) {
  AtkObject* acc = label.get_accessible()->gobj();
  for (int i = 0, n = atk_object_get_n_accessible_children(acc); i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(acc, i);
    if (child && atk_object_get_role(child) == ATK_ROLE_LINK) return child;
    if (child) g_object_unref(child);
  }
  return nullptr;
}

bool says(AtkObject* object, AtkStateType state) {
  AtkStateSet* states = atk_object_ref_state_set(object);
  const bool found = states && atk_state_set_contains_state(states, state);
  if (states) g_object_unref(states);
  return found;
}

}  // namespace

// A reader that has read the link keeps its object after the label is gone
// (a page left, a screen rebuilt): asked again, the link must say it is
// defunct without asking the label it no longer has, and the reader must
// hear that it went.
TEST(LinkMarkup, ALinkAReaderStillHoldsSaysItIsDefunctOnceItsLabelIsGone) {
  TestWindow w;
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* label = Gtk::manage(new Gtk::Label());
  ui::setLinkMarkup(*label, "Read the <a href=\"terms\">terms</a> first");
  box->pack_start(*label);
  w.window.add(*box);
  w.window.show_all();
  ToolkitComplaints meanwhile;
  ScreenReader reader;
  reader.read(w.window, "with the label");

  AtkObject* link = refFirstLink(*label);
  ASSERT_NE(link, nullptr);
  EXPECT_STREQ(atk_object_get_name(link), "terms");
  EXPECT_FALSE(says(link, ATK_STATE_DEFUNCT));
  bool heardGone = false;
  g_signal_connect(link, "state-change", G_CALLBACK(+[](AtkObject*, gchar* state, gboolean on, gpointer heard) {
                     if (on && std::string(state) == "defunct") *static_cast<bool*>(heard) = true;
                   }),
                   &heardGone);

  gtk_widget_destroy(GTK_WIDGET(label->gobj()));
  reader.read(w.window, "after the label");

  EXPECT_TRUE(heardGone);
  EXPECT_TRUE(says(link, ATK_STATE_DEFUNCT));
  EXPECT_TRUE(reader.foundAllSound(3, meanwhile));
  g_signal_handlers_disconnect_by_data(link, &heardGone);
  g_object_unref(link);
}

// A reader finds a link by character offsets in its label's text: the link
// says where it starts and ends in characters, its name is its own text, and
// the label tells which link a character belongs to, whatever letters of
// more than one byte come before it or inside it.
TEST(LinkMarkup, ALinkIsPlacedByCharactersNotBytes) {
  struct Case {
    const char* markup;
    const char* link;
    int start;  // in characters
  };
  const Case cases[] = {
      {"Read the <a href=\"terms\">terms</a> first", "terms", 9},
      {"Akceptuję <a href=\"terms\">regulamin</a> sklepu", "regulamin", 10},
      {"Zażółć <a href=\"terms\">gęślą</a> jaźń", "gęślą", 7},
  };
  TestWindow w;
  ToolkitComplaints meanwhile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    auto* label = Gtk::manage(new Gtk::Label());
    ui::setLinkMarkup(*label, c.markup);
    w.window.add(*label);
    w.window.show_all();
    AtkObject* link = refFirstLink(*label);
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(atk_object_get_name(link), c.link);
    AtkHyperlink* hyperlink = atk_hyperlink_impl_get_hyperlink(ATK_HYPERLINK_IMPL(link));
    ASSERT_NE(hyperlink, nullptr);
    const int start = atk_hyperlink_get_start_index(hyperlink);
    const int end = atk_hyperlink_get_end_index(hyperlink);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end - start, g_utf8_strlen(c.link, -1));
    AtkObject* acc = label->get_accessible()->gobj();
    gchar* text = atk_text_get_text(ATK_TEXT(acc), start, end);
    EXPECT_STREQ(text, c.link) << "the text a reader reads as the link";
    g_free(text);
    EXPECT_EQ(atk_hypertext_get_link_index(ATK_HYPERTEXT(acc), start), 0);
    EXPECT_EQ(atk_hypertext_get_link_index(ATK_HYPERTEXT(acc), end - 1), 0);
    EXPECT_EQ(atk_hypertext_get_link_index(ATK_HYPERTEXT(acc), start - 1), -1);
    EXPECT_EQ(atk_hypertext_get_link_index(ATK_HYPERTEXT(acc), end), -1);
    g_object_unref(hyperlink);
    g_object_unref(link);
    w.window.remove();
  }
  EXPECT_TRUE(meanwhile.take().empty());
}
