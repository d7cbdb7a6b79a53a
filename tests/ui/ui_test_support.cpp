/*
 * Drives GTK windows in tests the way a keyboard, a pointer or a screen reader would, and reports
 * what it finds as widgets, strings or assertion results. Most searches start from shownWidgets(),
 * a snapshot of the visible tree, and match by accessible name or visible text. The larger checks
 * send input, let the main loop run through waitUntil, runUntil or pump, and only then measure.
 * Since a running loop may rebuild a page, widget pointers are borrowed and good only until it
 * runs, unless something watches them. ScreenReader is the exception: it holds references to
 * accessible objects from one review to the next.
 */
#include "ui/ui_test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/ui/fonts.hpp"
#include "translations/translation.hpp"

namespace sv::uitest {

namespace {

// Collects depth first, a parent before its children, which the find functions rely on to return
// the outermost match first. A hidden widget drops its whole branch. Visible is the widget's own
// flag here, not proof that it is on screen, so callers that need that also ask get_mapped().
void walk(Gtk::Widget& w, std::vector<Gtk::Widget*>& out) {
  if (!w.get_visible()) return;
  out.push_back(&w);
  // The other pages of a stack keep their visible flag though they are not shown, so only the
  // current child is followed.
  if (auto* stack = dynamic_cast<Gtk::Stack*>(&w)) {
    if (auto* child = stack->get_visible_child()) walk(*child, out);
    return;
  }
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children()) walk(*child, out);
}

// The casts accept derived classes too: a check box passes as a button and a spin button as an
// entry.
bool isControl(Gtk::Widget& w) {
  return dynamic_cast<Gtk::Button*>(&w) || dynamic_cast<Gtk::Entry*>(&w) || dynamic_cast<Gtk::Switch*>(&w) ||
         dynamic_cast<Gtk::TextView*>(&w) || dynamic_cast<Gtk::ComboBox*>(&w) || dynamic_cast<Gtk::Scale*>(&w);
}

// The device belongs to the seat; callers must not release it.
GdkDevice* pointer() { return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())); }

// GLib keeps log handlers per domain, so a message from a domain not listed here is not collected.
const char* const kComplainingDomains[] = {"GLib", "GLib-GObject", "Atk", "Gtk", "Gdk"};

// Gives the role and the quoted name, such as label "Save". A missing name becomes empty quotes,
// because a null pointer must not reach std::string.
std::string describeAccessible(AtkObject* object) {
  const char* name = atk_object_get_name(object);
  return std::string(atk_role_get_name(atk_object_get_role(object))) + " \"" + (name ? name : "") + "\"";
}

// The state set comes with a reference of its own, which is released here. An object that returns
// no set counts as not defunct.
bool isDefunct(AtkObject* object) {
  AtkStateSet* states = atk_object_ref_state_set(object);
  const bool defunct = states && atk_state_set_contains_state(states, ATK_STATE_DEFUNCT);
  if (states) g_object_unref(states);
  return defunct;
}

// The numbers are thrown away: the call is made for the warnings the toolkit may log while
// answering. Objects that are not components have no extents and are passed over.
void readExtents(AtkObject* object) {
  if (!ATK_IS_COMPONENT(object)) return;
  gint x = 0, y = 0, w = 0, h = 0;
  atk_component_get_extents(ATK_COMPONENT(object), &x, &y, &w, &h, ATK_XY_SCREEN);
}

// What is asked of an object kept from an earlier reading.
void readAgain(AtkObject* object) {
  (void)atk_object_get_name(object);
  (void)atk_object_get_role(object);
  (void)atk_object_get_index_in_parent(object);
  (void)atk_object_get_parent(object);
  (void)atk_object_get_n_accessible_children(object);
  readExtents(object);
  (void)isDefunct(object);
}

// Reads one object and then its children, depth first, asking what a screen reader asks. The path
// grows by one link per level, as in: window > frame "Main" > label "Save", so that an entry in
// out.stale tells where the object sits.
void review(AtkObject* object, const std::string& path, AccessibleReview& out, int depth,
            std::vector<AtkObject*>& keep) {
  ++out.objects;
  // This extra reference lets the object outlive its widget, so that the next review can ask it
  // again. The owner of `keep` must release it.
  keep.push_back(ATK_OBJECT(g_object_ref(object)));
  (void)atk_object_get_name(object);
  (void)atk_object_get_description(object);
  (void)atk_object_get_role(object);
  readExtents(object);
  const std::string here = path + " > " + describeAccessible(object);
  // Only the relation set is owned here and released; the relations and their target arrays belong
  // to it.
  if (AtkRelationSet* relations = atk_object_ref_relation_set(object)) {
    for (gint r = 0; r < atk_relation_set_get_n_relations(relations); ++r) {
      AtkRelation* relation = atk_relation_set_get_relation(relations, r);
      GPtrArray* targets = atk_relation_get_target(relation);
      for (guint t = 0; targets && t < targets->len; ++t) {
        auto* target = static_cast<AtkObject*>(g_ptr_array_index(targets, t));
        // The type check comes first, so a null or foreign pointer is reported as stale without
        // being asked for its states.
        if (!ATK_IS_OBJECT(target) || isDefunct(target))
          out.stale.push_back(here + " is " + atk_relation_type_get_name(atk_relation_get_relation_type(relation)) +
                              " a defunct object");
      }
    }
    g_object_unref(relations);
  }
  // A defunct object is counted, kept and reported, but its children are not asked for.
  if (isDefunct(object)) {
    out.stale.push_back(here + " is defunct");
    return;
  }
  // Bounds the recursion in case the tree leads back into itself. An object at depth 201 is still
  // read, but not its children.
  if (depth > 200) return;
  const gint count = atk_object_get_n_accessible_children(object);
  for (gint i = 0; i < count; ++i) {
    // The count was taken before the loop, so an index may yield no child by now. The reference
    // from this call is dropped after the recursion; the one in `keep` stays.
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    if (!child) continue;
    review(child, here, out, depth + 1, keep);
    g_object_unref(child);
  }
}

}  // namespace

// Collects warnings and criticals instead of letting the default handler print them. GLib prefers
// the handler set last for a domain, so a nested collector takes the messages while it lives and
// the outer one gets the rest. The handlers hold `this`, so the object must stay at its address.
ToolkitComplaints::ToolkitComplaints() {
  for (const char* domain : kComplainingDomains) {
    const guint id = g_log_set_handler(
        domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self) {
          static_cast<ToolkitComplaints*>(self)->messages_.push_back(std::string(domain ? domain : "") + ": " +
                                                                     (message ? message : ""));
        },
        this);
    // GLib needs both the domain and the id to remove a handler.
    handlers_.emplace_back(domain, id);
  }
}

// Without the removal a later message would be written into a destroyed object.
ToolkitComplaints::~ToolkitComplaints() {
  for (const auto& [domain, id] : handlers_) g_log_remove_handler(domain, id);
}

// Empties the list as it hands it over, so the next call reports only what was logged since.
std::vector<std::string> ToolkitComplaints::take() { return std::exchange(messages_, {}); }

ScreenReader::~ScreenReader() {
  for (AtkObject* o : kept_) g_object_unref(o);
}

// Asks the objects of the previous review once more, then reads the present tree and keeps its
// objects for the next time. What the earlier objects do wrong shows only as complaints, since
// readAgain() drops its answers.
AccessibleReview ScreenReader::review(Gtk::Window& window) {
  AccessibleReview out;
  // Must stand before the old objects are read and released, because either step may make the
  // toolkit complain.
  ToolkitComplaints complaints;
  // Empties kept_ first, so that the walk below fills it with the objects of this review alone.
  auto earlier = std::exchange(kept_, {});
  for (AtkObject* o : earlier) {
    readAgain(o);
    g_object_unref(o);
  }
  AtkObject* top = gtk_widget_get_accessible(GTK_WIDGET(window.gobj()));
  // The qualified name picks the free function; inside this class a plain `review` would find the
  // member.
  if (top) sv::uitest::review(top, "window", out, 0, kept_);
  out.complaints = complaints.take();
  return out;
}

// Adds one review to the running total, with `where` in front of each finding so that the final
// message names the screen.
void ScreenReader::read(Gtk::Window& window, const std::string& where) {
  const AccessibleReview found = review(window);
  total.objects += found.objects;
  for (const auto& s : found.stale) total.stale.push_back(where + ": " + s);
  for (const auto& c : found.complaints) total.complaints.push_back(where + ": " + c);
}

// Judges all the reviews together and reports the first kind of fault it meets. `objects` is a
// floor to be exceeded: with 50, a total of 50 fails and 51 passes, so a tree that was hardly read
// cannot pass for a sound one.
testing::AssertionResult ScreenReader::foundAllSound(int objects, ToolkitComplaints& meanwhile) const {
  // Drained before any check, so these messages are taken even when an earlier check decides the
  // result.
  const std::vector<std::string> elsewhere = meanwhile.take();
  if (total.objects <= objects)
    return testing::AssertionFailure() << "the reviews read only " << total.objects << " objects";
  if (!total.stale.empty())
    return testing::AssertionFailure() << total.stale.size() << " stale, first: " << total.stale.front();
  if (!total.complaints.empty())
    return testing::AssertionFailure() << total.complaints.size() << ", first: " << total.complaints.front();
  if (!elsewhere.empty())
    return testing::AssertionFailure() << "between the reviews " << elsewhere.size()
                                       << ", first: " << elsewhere.front();
  return testing::AssertionSuccess();
}

std::vector<Gtk::Widget*> shownWidgets(Gtk::Widget& root) {
  std::vector<Gtk::Widget*> out;
  walk(root, out);
  return out;
}

// Returns an empty string both for a widget without an accessible and for one whose name is null.
std::string accessibleName(Gtk::Widget& w) {
  auto acc = w.get_accessible();
  if (!acc) return {};
  const char* n = atk_object_get_name(acc->gobj());
  return n ? n : "";
}

std::string focusName(Gtk::Window& window) {
  Gtk::Widget* f = window.get_focus();
  return f ? accessibleName(*f) : std::string("nothing");
}

// Looks the focus up again at each try, because a rebuild may replace the focused widget by
// another with the same name. A widget that is unmapped or insensitive does not count, though the
// window still names it as its focus.
bool focusRestsOn(Gtk::Window& window, const std::string& name) {
  return waitUntil("the focus on " + name, [&] {
    Gtk::Widget* f = window.get_focus();
    return f && f->get_mapped() && f->is_sensitive() && accessibleName(*f) == name;
  });
}

// The cast relies on the C++ enumeration having the same values as the C one.
Atk::Role accessibleRole(Gtk::Widget& w) {
  auto acc = w.get_accessible();
  return acc ? static_cast<Atk::Role>(atk_object_get_role(acc->gobj())) : Atk::ROLE_INVALID;
}

// Matches the widget name that style sheets use, not the accessible name. GTK gives the class name
// for a widget whose name was never set.
Gtk::Widget* findById(Gtk::Widget& root, const std::string& id) {
  for (Gtk::Widget* w : shownWidgets(root))
    if (w->get_name() == id) return w;
  return nullptr;
}

bool useBundledFont() { return ui::registerAppFonts(std::string(SONVERA_TEST_DATA_DIR) + "/fonts") > 0; }

// Gives the texts of labels that are ellipsized or reach past the left or right edge of the
// window. In a window 500 wide, a label at 420 with a width of 90 ends at 510 and is listed.
// Height and inner scrolled areas play no part.
std::vector<std::string> cutLabels(Gtk::Widget& root, Gtk::Window& window) {
  std::vector<std::string> cut;
  const int right = window.get_allocated_width();
  for (Gtk::Widget* w : shownWidgets(root)) {
    auto* label = dynamic_cast<Gtk::Label*>(w);
    if (!label || label->get_text().empty() || !label->get_mapped()) continue;
    int x = 0, y = 0;
    // Without a common toplevel there is no position to compare, so the label is left out.
    if (!label->translate_coordinates(window, 0, 0, x, y)) continue;
    if (label->get_layout()->is_ellipsized() || x + label->get_allocated_width() > right || x < 0)
      cut.push_back(label->get_text());
  }
  return cut;
}

// False also when the widget has no accessible or the accessible gives no state set.
bool hasState(Gtk::Widget& w, Atk::StateType state) {
  auto accessible = w.get_accessible();
  if (!accessible) return false;
  AtkStateSet* states = atk_object_ref_state_set(accessible->gobj());
  const bool has = states && atk_state_set_contains_state(states, static_cast<AtkStateType>(state));
  if (states) g_object_unref(states);
  return has;
}

Gdk::RGBA backgroundOf(Gtk::Widget& w) {
  auto sc = w.get_style_context();
  GdkRGBA* raw = nullptr;
  // Asks for the colour in the widget's present state, so a hovered or checked widget gives the
  // colour of that look. GTK allocates the result.
  gtk_style_context_get(sc->gobj(), static_cast<GtkStateFlags>(sc->get_state()), "background-color", &raw, nullptr);
  return Gdk::RGBA(raw, false);  // takes it over
}

// An entry gives what is typed in it, not its placeholder. Any other kind of widget, and a button
// without a label text, gives an empty string.
std::string visibleText(Gtk::Widget& w) {
  if (auto* l = dynamic_cast<Gtk::Label*>(&w)) return l->get_text();
  if (auto* e = dynamic_cast<Gtk::Entry*>(&w)) return e->get_text();
  if (auto* b = dynamic_cast<Gtk::Button*>(&w)) return b->get_label();
  return {};
}

// A widget is listed once even when both its name and its text match. A plain text button usually
// gives two results, the button and then the label inside it; `role` tells them apart. An empty
// `name` matches widgets that lack a name or a text.
std::vector<Gtk::Widget*> findAll(Gtk::Widget& root, const std::string& name, std::optional<Atk::Role> role) {
  std::vector<Gtk::Widget*> out;
  for (Gtk::Widget* w : shownWidgets(root)) {
    if (role && accessibleRole(*w) != *role) continue;
    if (accessibleName(*w) == name || visibleText(*w) == name) out.push_back(w);
  }
  return out;
}

// The first match in tree order, so a button comes before the label inside it.
Gtk::Widget* find(Gtk::Widget& root, const std::string& name, std::optional<Atk::Role> role) {
  auto all = findAll(root, name, role);
  return all.empty() ? nullptr : all.front();
}

// Passes over matches that are not buttons, such as a heading with the same words further up the
// page.
Gtk::Button* findButton(Gtk::Widget& root, const std::string& name) {
  for (Gtk::Widget* w : findAll(root, name))
    if (auto* b = dynamic_cast<Gtk::Button*>(w)) return b;
  return nullptr;
}

// Does not go through findAll(), which would also match the typed content. Only the accessible
// name and the placeholder identify an entry here.
Gtk::Entry* findEntry(Gtk::Widget& root, const std::string& name) {
  for (Gtk::Widget* w : shownWidgets(root)) {
    auto* e = dynamic_cast<Gtk::Entry*>(w);
    if (e && (accessibleName(*e) == name || e->get_placeholder_text() == name)) return e;
  }
  return nullptr;
}

// Compares the whole text; a label that merely contains `text` does not count.
bool showsText(Gtk::Widget& root, const std::string& text) {
  for (Gtk::Widget* w : shownWidgets(root))
    if (visibleText(*w) == text) return true;
  return false;
}

namespace {

// The program's own English that once reached Polish screens without a
// translation of its own, and what the toolkit says for an unnamed icon.
// ("online" and "offline" are not among them: Polish screens and readers
// use both words as they are.)
const char* const kEnglishTexts[] = {"User menu", "selected", "Search...", "Forward", "Close",
                                     "Back",      "Go Back",  "Delete",    "Remove"};

// Flattens nested objects into dotted keys. With an empty starting path, a "title" inside "home"
// is stored under ".home.title". The leading dot does no harm, as both languages get it. Arrays,
// numbers and other values are skipped.
void addTexts(const nlohmann::json& tree, const std::string& path, std::map<std::string, std::string>& out) {
  if (tree.is_string()) out[path] = tree.get<std::string>();
  if (tree.is_object())
    for (const auto& [key, value] : tree.items()) addTexts(value, path + "." + key, out);
}

std::map<std::string, std::string> textsOf(const char* language) {
  std::ifstream in(std::string(SONVERA_TEST_DATA_DIR) + "/assets/translations/" + language + ".json");
  std::map<std::string, std::string> out;
  // Exceptions are switched off, so a malformed file parses to a discarded value, which is neither
  // string nor object. Like a file that cannot be opened, it leaves the map empty.
  if (in) addTexts(nlohmann::json::parse(in, nullptr, false), "", out);
  return out;
}

// The English texts of the translations whose Polish reads otherwise: on a
// Polish screen each is a text that fell back to English.
const std::set<std::string>& englishOnlyTexts() {
  // Built on first use and kept for the whole run, so the translation files are read once.
  static const std::set<std::string> texts = [] {
    std::set<std::string> out;
    const auto polish = textsOf("pl");
    for (const auto& [key, english] : textsOf("en")) {
      // Texts are paired by key. A key that Polish lacks is passed over: with no Polish wording
      // there is nothing to compare the English with.
      auto there = polish.find(key);
      // A single word may as well be a name the user gave ("Kitchen",
      // "User"): the table above has the known ones.
      if (there != polish.end() && there->second != english && english.find(' ') != std::string::npos)
        out.insert(english);
    }
    // A text both languages use somewhere is no sign of either.
    for (const auto& [key, text] : polish) out.erase(text);
    return out;
  }();
  return texts;
}

// Walks the accessible tree and lists names and descriptions that should not be spoken. The tests
// for icon and widget names hold for every language; `polish` adds those for English left on a
// Polish screen.
void collectUnspoken(AtkObject* object, bool polish, std::vector<std::string>& out, int depth) {
  if (!object || depth > 200) return;
  // Some accessible objects have no widget behind them. They are still judged by their text, while
  // the tests that need a widget are skipped.
  GtkWidget* widget = GTK_IS_ACCESSIBLE(object) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) : nullptr;
  // Returns before the children are read, so an unmapped widget silences its whole branch.
  if (widget && !gtk_widget_get_mapped(widget)) return;
  const char* role = atk_role_get_name(atk_object_get_role(object));
  // A description that repeats the name is heard twice ("Help", "Help").
  const char* name = atk_object_get_name(object);
  const char* description = atk_object_get_description(object);
  if (name && *name && description && std::strcmp(name, description) == 0)
    out.push_back(std::string(name) + " [" + (role ? role : "?") + "] described by its own name");
  // Both texts go through the same tests, and each adds at most one entry however many tests it
  // fails.
  for (const char* said : {name, description}) {
    if (!said || !*said) continue;
    const std::string text = said;
    bool wrong = text.find("-symbolic") != std::string::npos;
    // A spoken text equal to the widget name is an identifier or a class name, not wording meant
    // for a person.
    if (widget && text == gtk_widget_get_name(widget)) wrong = true;
    // The icon name is asked for only when the image was set from one; other images store
    // something else.
    if (widget && GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME) {
      const gchar* icon = nullptr;
      gtk_image_get_icon_name(GTK_IMAGE(widget), &icon, nullptr);
      // The second test is a prefix test: for the icon "go-home-symbolic" the text "go-home" is
      // wrong too. Empty texts were skipped above, as they would be a prefix of anything.
      if (icon && (text == icon || std::string(icon).rfind(text, 0) == 0)) wrong = true;
    }
    if (polish) {
      // Matches the whole text or its first words: "Delete" and "Delete room" are caught,
      // "Deleted" is not, because of the added space.
      for (const char* english : kEnglishTexts)
        if (text == english || text.rfind(std::string(english) + " ", 0) == 0) wrong = true;
      if (text.find("(HH)") != std::string::npos || text.find("(MM)") != std::string::npos) wrong = true;
      if (englishOnlyTexts().count(text)) wrong = true;
    }
    if (wrong) out.push_back(text + " [" + (role ? role : "?") + "]");
  }
  for (int i = 0, n = atk_object_get_n_accessible_children(object); i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    // A null child is allowed, since the function returns at once on it; only the release needs
    // the test.
    collectUnspoken(child, polish, out, depth + 1);
    if (child) g_object_unref(child);
  }
}

}  // namespace

// With no locale set, or one other than Polish, only the tests that hold for every language are
// made.
std::vector<std::string> unspokenNames(Gtk::Window& window) {
  std::vector<std::string> out;
  const bool polish = AppTranslations::currentLocale() == std::optional<std::string>("pl");
  if (auto acc = window.get_accessible()) collectUnspoken(acc->gobj(), polish, out, 0);
  return out;
}

// The locale is checked first: in another language unspokenNames() leaves out the Polish tests,
// and an untranslated screen would pass.
testing::AssertionResult speaksOnlyPolish(Gtk::Window& window, const std::string& where) {
  if (AppTranslations::currentLocale() != std::optional<std::string>("pl"))
    return testing::AssertionFailure() << where << " is not shown in Polish";
  const std::vector<std::string> said = unspokenNames(window);
  if (said.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << where << " says " << testing::PrintToString(said);
}

// Registers a callback that reads the mapped windows each time a test's wait succeeds, so tests
// need not ask for it. Its static variables carry over from one wait, and one test, to the next.
void readEveryPolishScreen() {
  test::addOnStateReached([] {
    // The wait that sees a language loaded may still see the screen of the
    // language before it, which rebuilds afterwards: the waits after it read.
    static std::optional<std::string> seen;
    const std::optional<std::string> locale = AppTranslations::currentLocale();
    // Stores the present locale and leaves if it differs from the one before. After a change from
    // English to Polish the first wait only records "pl"; the second one reads.
    if (std::exchange(seen, locale) != locale) return;
    if (locale != std::optional<std::string>("pl")) return;
    const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no name under which to keep what was reported.
    if (!running) return;
    // Reported once per test, however many waits reach the same screen.
    static std::string test;
    static std::set<std::string> reported;
    const std::string name = std::string(running->test_suite_name()) + "." + running->name();
    if (name != test) {
      test = name;
      reported.clear();
    }
    // Covers dialogs and other toplevels besides the main window; those that are not mapped are
    // not on screen and are skipped.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
      if (!window->get_mapped()) continue;
      for (const std::string& said : unspokenNames(*window))
        if (reported.insert(said).second) ADD_FAILURE() << "spoken on a Polish screen: " << said;
    }
  });
}

// A tooltip is accepted in place of a name, so a control is listed only when it has neither.
std::vector<Gtk::Widget*> unnamedControls(Gtk::Widget& root) {
  std::vector<Gtk::Widget*> out;
  for (Gtk::Widget* w : shownWidgets(root))
    if (isControl(*w) && accessibleName(*w).empty() && w->get_tooltip_text().empty()) out.push_back(w);
  return out;
}

// Emits the signal directly, with no pointer event and no look at whether the button is sensitive.
// clickButton() makes that test first.
void click(Gtk::Button& b) { b.clicked(); }

// False when no shown button has the name or the one found is insensitive, as a user could not
// click it either.
bool clickButton(Gtk::Widget& root, const std::string& name) {
  Gtk::Button* b = findButton(root, name);
  if (!b || !b->is_sensitive()) return false;
  b->clicked();
  return true;
}

// Follows a link inside a label by emitting the signal GTK emits when it is clicked. Returns
// whether a handler dealt with it, and false when no label holds such a link.
bool openLink(Gtk::Widget& root, const std::string& linkText) {
  for (Gtk::Widget* w : shownWidgets(root)) {
    auto* label = dynamic_cast<Gtk::Label*>(w);
    if (!label || !label->get_use_markup()) continue;
    // The link's address sits just before its text in the markup.
    const std::string markup = label->get_label();
    const auto at = markup.find("<a href=\"");
    // The markup holds the text escaped, so "Terms & rules" must be escaped before the search.
    // Searching from `at` ignores words that stand before the link.
    if (at == std::string::npos || markup.find(Glib::Markup::escape_text(linkText), at) == std::string::npos) continue;
    // The tag up to its opening quote is nine characters long. With the tag at 4 and the address
    // "terms", `start` is 13, the closing quote is at 18, and five characters are taken.
    const auto start = at + 9;
    const std::string uri = markup.substr(start, markup.find('"', start) - start);
    // The emission writes the handler's answer through this pointer as a gboolean, which is wider
    // than a bool.
    gboolean handled = FALSE;
    g_signal_emit_by_name(label->gobj(), "activate-link", uri.c_str(), &handled);
    return handled;
  }
  return false;
}

// Sends a press and a release through GTK's own event dispatch, which goes by the event's GDK
// window and honours grabs, unlike click(). The point (2, 2) is relative to that window.
void pressOn(Gtk::Widget& w) {
  // A press reaches only a window the display has mapped.
  runUntil([&] { return w.get_mapped() && w.get_window() && w.get_window()->is_viewable(); });
  GdkWindow* win = w.get_window() ? w.get_window()->gobj() : nullptr;
  // Without a window nothing is sent, and the caller is not told.
  if (!win) return;
  // An event box's input window lies above the widget's drawing window.
  if (dynamic_cast<Gtk::EventBox*>(&w))
    if (GdkWindow* input = inputWindowOf(w)) win = input;
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    // gdk_event_free() drops the event's reference to its window, so one must be taken here for
    // each event.
    ev->button.window = GDK_WINDOW(g_object_ref(win));
    ev->button.button = 1;
    ev->button.x = 2;
    ev->button.y = 2;
    ev->button.time = GDK_CURRENT_TIME;
    // GTK looks up grabs by the event's device, so a synthetic event needs one as well.
    gdk_event_set_device(ev, pointer());
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
}

// GTK stores the owning widget as user data on each GDK window, which is how the widget's own
// child window is recognised. The child list is only borrowed. When none matches the result is
// null, and pressOn() keeps the drawing window.
GdkWindow* inputWindowOf(Gtk::Widget& w) {
  if (!w.get_window()) return nullptr;
  GdkWindow* found = nullptr;
  for (GList* k = gdk_window_peek_children(w.get_window()->gobj()); k; k = k->next) {
    gpointer user = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(k->data), &user);
    if (user == w.gobj()) found = GDK_WINDOW(k->data);
  }
  return found;
}

namespace {

// Builds one key event and gives it straight to the widget, without the queue or the dispatch by
// grabs that pressOn() goes through.
void sendKey(GtkWidget* w, GdkEventType type, guint keyval, guint modifiers) {
  GdkEvent* ev = gdk_event_new(type);
  GdkWindow* win = gtk_widget_get_window(w);
  ev->key.window = win ? GDK_WINDOW(g_object_ref(win)) : nullptr;
  ev->key.keyval = keyval;
  ev->key.state = modifiers;
  ev->key.time = GDK_CURRENT_TIME;
  // Key bindings (a slider's arrows) match on the key's code, as a real
  // keyboard sends it.
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Takes the first key of the layout that yields `keyval`. If there is none, code and group stay
  // at zero and only the key value can match.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
      n > 0) {
    ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    ev->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(w, ev);
  gdk_event_free(ev);
}

}  // namespace

void pressKey(Gtk::Widget& w, guint keyval, guint modifiers) {
  // A press alone leaves a button activated by Enter or Space waiting for
  // its release: GTK clicks it only then, or a quarter of a second later.
  // The release follows at once, as a keyboard sends it, so the key has
  // done all it does when this returns, and a check that it did nothing
  // right after cannot pass for want of waiting.
  GtkWidget* widget = GTK_WIDGET(g_object_ref(w.gobj()));
  // The handler may close the window or rebuild the page and drop the other references; the one
  // taken above keeps `widget` valid for the lines that follow.
  sendKey(widget, GDK_KEY_PRESS, keyval, modifiers);
  if (!gtk_widget_in_destruction(widget)) sendKey(widget, GDK_KEY_RELEASE, keyval, modifiers);
  g_object_unref(widget);
}

// Tells the window that it has the keyboard focus, without the display granting it. Until then a
// widget that grabs the focus is the window's focus widget but does not report has_focus().
void activate(Gtk::Window& window) {
  GdkEvent* ev = gdk_event_new(GDK_FOCUS_CHANGE);
  ev->focus_change.in = TRUE;
  gtk_widget_send_focus_change(GTK_WIDGET(window.gobj()), ev);
  gdk_event_free(ev);
}

// Emits the signal that the Tab and arrow key bindings emit, then reads where the focus is. It may
// be where it was, or nowhere.
Gtk::Widget* moveFocus(Gtk::Window& window, Gtk::DirectionType direction) {
  g_signal_emit_by_name(window.gobj(), "move-focus", static_cast<GtkDirectionType>(direction));
  return window.get_focus();
}

// Inserts at the caret and puts the caret behind the new text. GTK takes the length in bytes but
// counts the position in characters, so a two-byte letter moves `pos` by one.
void typeInto(Gtk::Entry& e, const std::string& text) {
  int pos = e.get_position();
  e.insert_text(text, static_cast<int>(text.size()), pos);
  e.set_position(pos);
}

namespace {

// Where the window shows `w`, in the toplevel's coordinates: its rectangle
// cut by every scrolled area around it; empty when nothing of it is shown.
Gdk::Rectangle shownRect(Gtk::Widget& w) {
  Gtk::Widget* top = w.get_toplevel();
  int x = 0, y = 0;
  if (!w.get_mapped() || !w.translate_coordinates(*top, 0, 0, x, y)) return {};
  Gdk::Rectangle rect(x, y, w.get_allocated_width(), w.get_allocated_height());
  for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
    // A viewport's allocation is the part on screen, while its content keeps its full size, so
    // this is where cutting happens.
    if (!dynamic_cast<Gtk::Viewport*>(p)) continue;
    int px = 0, py = 0;
    if (!p->translate_coordinates(*top, 0, 0, px, py)) return {};
    bool overlaps = false;
    // Nested areas cut in turn. A widget from 580 to 620 in a viewport that ends at 600 keeps 20
    // pixels.
    rect = rect.intersect(Gdk::Rectangle(px, py, p->get_allocated_width(), p->get_allocated_height()), overlaps);
    if (!overlaps) return {};
  }
  return rect;
}

}  // namespace

// Lists the labels, buttons and entries whose shown part overlaps that of `cover`. It compares
// rectangles only, so stacking order has no say. A covered button may appear twice, once for
// itself and once for its label.
std::vector<std::string> coveredBy(Gtk::Widget& cover, Gtk::Widget& root) {
  std::vector<std::string> out;
  const Gdk::Rectangle over = shownRect(cover);
  if (over.has_zero_area()) return out;
  for (Gtk::Widget* w : shownWidgets(root)) {
    const bool content = dynamic_cast<Gtk::Label*>(w) || dynamic_cast<Gtk::Button*>(w) || dynamic_cast<Gtk::Entry*>(w);
    // What lies inside the cover, and what contains it, overlaps it by nature and is left out.
    if (!content || w == &cover || w->is_ancestor(cover) || cover.is_ancestor(*w)) continue;
    Gdk::Rectangle where = shownRect(*w);
    bool overlaps = false;
    if (where.has_zero_area()) continue;
    where.intersect(over, overlaps);
    if (overlaps) {
      const std::string text = visibleText(*w);
      out.push_back(text.empty() ? accessibleName(*w) : text);
    }
  }
  return out;
}

// Moves the first area that has room for the whole step. With an upper end of 1000, a page of 600
// and a step of 30, a value of 360 goes to 390, but 380 would pass the end at 400 and the area is
// skipped.
bool scrollDown(Gtk::Widget& root, double dy) {
  for (Gtk::Widget* w : shownWidgets(root)) {
    auto* area = dynamic_cast<Gtk::ScrolledWindow*>(w);
    if (!area) continue;
    auto v = area->get_vadjustment();
    if (v->get_upper() - v->get_page_size() < v->get_value() + dy) continue;
    v->set_value(v->get_value() + dy);
    return true;
  }
  return false;
}

// Scrolls down the page and notes at each position what the parts of the back bar cover. A failure
// to get started comes back as an entry too, so an empty list is the only good result.
std::vector<std::string> coveredByBackBar(Gtk::Widget& root, double step, int steps) {
  // Looked up afresh each time: a rebuild (the page following a new width)
  // makes the bar anew.
  auto findBar = [&]() -> Gtk::Container* {
    for (Gtk::Widget* w : shownWidgets(root))
      if (w->get_name() == "back-arrow") return dynamic_cast<Gtk::Container*>(w->get_parent());
    return nullptr;
  };
  auto laidOut = [&] {
    Gtk::Container* bar = findBar();
    // GTK widgets start with an allocation one pixel wide, so a larger width shows that the bar
    // has been laid out.
    return bar && bar->get_mapped() && bar->get_allocated_width() > 1;
  };
  if (!waitUntil("the back bar", laidOut)) return {"no back bar"};
  // The condition itself scrolls when it succeeds. That is why the first round of the loop below
  // measures without scrolling again.
  if (!waitUntil("the page to scroll", [&] { return scrollDown(root, step); })) return {"not scrolled"};
  std::vector<std::string> out;
  for (int i = 0; i < steps; ++i) {
    if (i > 0 && !scrollDown(root, step)) break;
    pump();
    if (!waitUntil("the back bar", laidOut)) return {"no back bar"};
    // Looked up once more, since the loop has run and the bar found earlier may be gone.
    Gtk::Container* bar = findBar();
    for (Gtk::Widget* part : bar->get_children()) {
      const std::string name = accessibleName(*part).empty() ? "the language picker" : accessibleName(*part);
      // The same pair may overlap at several positions; it is reported once.
      for (const std::string& covered : coveredBy(*part, root))
        if (std::find(out.begin(), out.end(), name + " over " + covered) == out.end())
          out.push_back(name + " over " + covered);
    }
  }
  return out;
}

// Fails when a space is narrower than a quarter of the em. Twelve points at 96 dots per inch make
// an em of 16 pixels, so a space under 4 pixels is too narrow.
testing::AssertionResult spacesShowIn(Gtk::Entry& entry) {
  Glib::RefPtr<Pango::Layout> layout = entry.get_layout();
  const std::string text = layout->get_text();
  if (text.find(' ') == std::string::npos) return testing::AssertionFailure() << "no space in \"" << text << '"';
  // The font the layout sets the text in, and its em in pixels at the
  // layout's resolution.
  const PangoFontDescription* fd = pango_layout_get_font_description(layout->gobj());
  // A layout without a font of its own uses the one of its context.
  if (!fd) fd = pango_context_get_font_description(pango_layout_get_context(layout->gobj()));
  double em = pango_units_to_double(pango_font_description_get_size(fd));
  // An absolute size is already in device units; any other is in points, 72 to the inch.
  if (!pango_font_description_get_size_is_absolute(fd))
    em *= pango_cairo_context_get_resolution(pango_layout_get_context(layout->gobj())) / 72.0;
  std::string narrow;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going byte by byte is right here: in UTF-8 a space byte never occurs inside another
    // character, and Pango takes byte indexes.
    if (text[i] != ' ') continue;
    PangoRectangle at;
    pango_layout_index_to_pos(layout->gobj(), int(i), &at);
    const double advance = pango_units_to_double(at.width);
    if (advance < em / 4) narrow += " " + std::to_string(advance) + " px at " + std::to_string(i) + ";";
  }
  if (narrow.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << '"' << text << "\" in an em of " << em << " px: spaces of" << narrow;
}

// Compares vertical spans in window coordinates: the control with its ring must lie inside the
// visible part of its scrolled area. A control at 540 with a height of 40 spans 536 to 584, which
// fits above a footer at 590.
testing::AssertionResult shownAboveFooter(Gtk::Widget& control, Gtk::Window& window) {
  constexpr int kRing = 4;  // the focus ring's offset and width
  auto top = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(window, 0, 0, x, y);
    return y;
  };
  Gtk::Widget* footer = nullptr;
  for (Gtk::Widget* w : shownWidgets(window))
    if (w->get_mapped() && w->get_style_context()->has_class("sv-footer")) footer = w;
  auto* area = control.get_ancestor(GTK_TYPE_SCROLLED_WINDOW);
  if (!footer || !area || !control.get_mapped()) return testing::AssertionFailure() << "no footer or area, or unmapped";
  const int from = top(control) - kRing, to = top(control) + control.get_allocated_height() + kRing;
  // The footer may lie over the lower end of the area, so the higher of the two edges counts.
  const int shownFrom = top(*area), shownTo = std::min(top(*area) + area->get_allocated_height(), top(*footer));
  if (from >= shownFrom && to <= shownTo) return testing::AssertionSuccess();
  return testing::AssertionFailure() << accessibleName(control) << " spans " << from << " to " << to
                                     << " with its ring; the area shows " << shownFrom << " to " << shownTo
                                     << ", the footer starts at " << top(*footer);
}

// A window does not shrink below what its content asks for; the wait then fails and the message
// gives the width it kept. Otherwise up to 20 positions are checked, 30 px apart.
testing::AssertionResult backBarCoversNothingAt500(Gtk::Window& window, Gtk::Widget& root) {
  window.resize(500, 600);
  if (!waitUntil("the window at 500 px", [&] { return window.get_allocated_width() == 500; }))
    return testing::AssertionFailure() << "the window stops at " << window.get_allocated_width();
  const std::vector<std::string> covered = coveredByBackBar(root, 30, 20);
  if (!covered.empty()) return testing::AssertionFailure() << testing::PrintToString(covered);
  return testing::AssertionSuccess();
}

// Works in two stages: the window must reach 500 px, and then the controls must lie inside it, no
// fixed area may cut its content, and the window's minimum must fit. `controls` are looked up
// afresh at each try, but `kept` are plain pointers and must stay alive throughout.
testing::AssertionResult holdsAt500(Gtk::Window& window, Gtk::Widget& root, const std::vector<std::string>& controls,
                                    const std::vector<Gtk::Widget*>& kept) {
  constexpr int kWidth = 500;
  int width = 0, height = 0;
  window.get_size(width, height);
  window.resize(kWidth, height);
  // What the window asked for at most on its way, and the widest widget
  // then: a layout chosen for a narrow window may ask for more than the
  // window has, and the wider window then takes the other layout.
  int most = 0, mostAt = 0;
  std::string mostWidget;
  // Besides testing the width, this records the largest minimum seen, as the layout may have
  // changed again by the time the wait gives up.
  auto shrunk = [&] {
    int min = 0, natural = 0;
    window.get_preferred_width(min, natural);
    if (min > most) {
      most = min;
      mostAt = window.get_allocated_width();
      for (Gtk::Widget* w : shownWidgets(root)) {
        int wm = 0, wn = 0;
        w->get_preferred_width(wm, wn);
        // Later widgets overwrite earlier ones and children follow parents, so the name left is
        // the last in tree order within 20 px of the window's minimum. For a minimum of 640 that
        // means asking for 620 or more.
        if (wm >= min - 20) mostWidget = describe(*w) + " " + std::to_string(wm);
      }
    }
    return window.get_allocated_width() == kWidth;
  };
  if (!waitUntil("the window at 500 px", shrunk)) {
    int minimum = 0, natural = 0, forHeight = 0, tall = 0;
    // The window is asked in three ways, since a layout with wrapping text can need another width
    // at a given height. `natural` is only a place to put the unused value.
    window.get_preferred_width(minimum, natural);
    window.get_preferred_width_for_height(window.get_allocated_height(), forHeight, natural);
    window.get_preferred_height_for_width(kWidth, tall, natural);
    // The deepest widget that asks for the width the window keeps.
    std::string widest;
    for (Gtk::Widget* w : shownWidgets(root)) {
      int wm = 0, wn = 0;
      w->get_preferred_width(wm, wn);
      if (wm >= window.get_allocated_width() - 20) widest = describe(*w) + " asks for " + std::to_string(wm);
    }
    return testing::AssertionFailure() << "the window stays " << window.get_allocated_width()
                                       << " wide; it asks for at least " << minimum << " (" << forHeight << " at its "
                                       << window.get_allocated_height() << " px height, and " << tall
                                       << " px height at 500); " << widest << "; on its way at most " << most << " at "
                                       << mostAt << " (" << mostWidget << ")";
  }
  // Where each control reaches across the window, or why it is not there.
  auto outside = [&] {
    std::vector<std::pair<std::string, Gtk::Widget*>> all;
    for (const std::string& name : controls) {
      Gtk::Widget* w = find(root, name);
      // A name that matches no accessible name or visible text is tried as a widget name.
      all.emplace_back(name, w ? w : findById(root, name));
    }
    for (Gtk::Widget* w : kept) all.emplace_back(describe(*w), w);
    std::vector<std::string> out;
    for (const auto& [name, w] : all) {
      // A width of one or less means the control has not been laid out yet, so its position would
      // say nothing.
      if (!w || !w->get_mapped() || w->get_allocated_width() <= 1) {
        out.push_back(name + " not shown");
        continue;
      }
      int x = 0, y = 0;
      w->translate_coordinates(window, 0, 0, x, y);
      if (x < 0 || x + w->get_allocated_width() > kWidth)
        out.push_back(name + " spans " + std::to_string(x) + " to " + std::to_string(x + w->get_allocated_width()));
    }
    // A scrolled area that does not scroll across cuts what is wider than it.
    for (Gtk::Widget* w : shownWidgets(root)) {
      auto* area = dynamic_cast<Gtk::ScrolledWindow*>(w);
      auto* viewport = area ? dynamic_cast<Gtk::Viewport*>(area->get_child()) : nullptr;
      Gtk::Widget* content = viewport ? viewport->get_child() : nullptr;
      Gtk::PolicyType across = Gtk::POLICY_AUTOMATIC, down = Gtk::POLICY_AUTOMATIC;
      if (area) area->get_policy(across, down);
      // With these two policies there is no scroll bar to reach the hidden part. `content` is null
      // whenever `area` is, so testing it first guards the calls on `area`.
      if (!content || !area->get_mapped() || (across != Gtk::POLICY_NEVER && across != Gtk::POLICY_EXTERNAL)) continue;
      // In GTK 3 the allocated width leaves out the margins. Content of 480 with 12 on each side
      // needs 504 and is cut in a viewport of 500.
      const int wide = content->get_allocated_width() + content->get_margin_start() + content->get_margin_end();
      if (wide > viewport->get_allocated_width())
        out.push_back("the content of " + describe(*area) + " is " + std::to_string(wide) + " wide in " +
                      std::to_string(viewport->get_allocated_width()));
    }
    return out;
  };
  auto minimum = [&] {
    int min = 0, natural = 0;
    window.get_preferred_width(min, natural);
    return min;
  };
  if (!waitUntil("the controls inside the window", [&] { return outside().empty() && minimum() <= kWidth; }))
    return testing::AssertionFailure() << "at 500 px the window asks for at least " << minimum() << "; "
                                       << testing::PrintToString(outside());
  return testing::AssertionSuccess();
}

// Works through a page by keyboard alone: each key must have its effect and raise the build count,
// and the focus must then settle on the named control. `start` is used only before the first
// press, so a rebuild may destroy it.
testing::AssertionResult pressInTurn(Gtk::Window& window, Gtk::Widget& start, const std::function<int()>& builds,
                                     const std::vector<KeyPress>& presses) {
  activate(window);
  start.grab_focus();
  if (window.get_focus() != &start)
    return testing::AssertionFailure() << accessibleName(start) << " does not take the focus";
  auto focusName = [&] {
    Gtk::Widget* f = window.get_focus();
    return f ? accessibleName(*f) : std::string("nothing");
  };
  for (const KeyPress& press : presses) {
    // Read before the key is sent, because the rebuild may be over when pressKey() returns.
    const int before = builds();
    // Sent to the window, which passes it on to whatever has the focus at that moment.
    pressKey(window, press.key);
    if (!runUntil([&] { return press.acted() && builds() > before; }))
      return testing::AssertionFailure() << gdk_keyval_name(press.key) << " did not " << press.does
                                         << " (the focus is on " << focusName() << ")";
    pump();  // a rebuild it has scheduled besides
    const bool rests = runUntil([&] {
      Gtk::Widget* f = window.get_focus();
      return f && f->get_mapped() && f->is_sensitive() && accessibleName(*f) == press.focusAfter;
    });
    if (!rests)
      return testing::AssertionFailure() << "after " << gdk_keyval_name(press.key) << " to " << press.does
                                         << " the focus is on " << focusName() << ", not " << press.focusAfter;
  }
  return testing::AssertionSuccess();
}

// Tabs forward from no focus until the focus is nowhere, returns to the first stop, or `limit` is
// reached. For the order A, B, C, A the result is A, B, C. The focus is left where the last step
// put it.
std::vector<Gtk::Widget*> tabStops(Gtk::Window& window, int limit) {
  std::vector<Gtk::Widget*> stops;
  window.unset_focus();
  for (int i = 0; i < limit; ++i) {
    Gtk::Widget* w = moveFocus(window, Gtk::DIR_TAB_FORWARD);
    if (!w || (!stops.empty() && w == stops.front())) break;
    stops.push_back(w);
  }
  return stops;
}

// Names a widget for messages: accessible name, else visible text, else the widget name after a
// hash sign.
std::string describe(Gtk::Widget& w) {
  std::string name = accessibleName(w);
  if (name.empty()) name = visibleText(w);
  if (name.empty()) name = "#" + std::string(w.get_name());
  AtkObject* acc = w.get_accessible() ? w.get_accessible()->gobj() : nullptr;
  const char* role = acc ? atk_role_get_name(atk_object_get_role(acc)) : "no role";
  return std::string(role) + " \"" + name + "\"";
}

namespace {

// Runs the loop until the window has painted a frame after what was just
// changed: that frame restyled and laid out the change first.
void waitForPaint(Gtk::Window& window) {
  // A window has a frame clock only once it is realized. A failed assertion leaves just this
  // function, and the caller carries on.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  ASSERT_NE(clock, nullptr) << "the window is not shown";
  int painted = 0;
  const gulong id = g_signal_connect(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); }), &painted);
  // Asks for a frame even if nothing has changed; otherwise the wait could run out.
  window.queue_draw();
  const bool done = runUntil([&] { return painted > 0; });
  // The handler writes to the local `painted`, so it must go before the assertion can return.
  g_signal_handler_disconnect(clock, id);
  ASSERT_TRUE(done) << "the window painted no frame";
}

// The casts cover check boxes and radio buttons, which derive from toggle buttons; the roles cover
// widgets that only present themselves as such.
bool canBeChecked(Gtk::Widget& w) {
  if (dynamic_cast<Gtk::ToggleButton*>(&w) || dynamic_cast<Gtk::Switch*>(&w)) return true;
  const Atk::Role role = accessibleRole(w);
  return role == Atk::ROLE_CHECK_BOX || role == Atk::ROLE_TOGGLE_BUTTON || role == Atk::ROLE_RADIO_BUTTON;
}

}  // namespace

// Draws the window into an image of its own, so other windows on the display do not matter. It
// runs the main loop first, so a caller's widgets may be gone afterwards.
Cairo::RefPtr<Cairo::ImageSurface> paintedWindow(Gtk::Window& window) {
  waitForPaint(window);
  auto surface =
      Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window.get_allocated_width(), window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->flush();
  return surface;
}

// Counts the pixels whose colours lie more than 200 apart, taking red, green and blue as
// coordinates. A change of 120 in each gives 43200 and counts, since the limit is 40000; 115 in
// each gives 39675 and does not. The area is clipped to both images.
int clearlyDifferentPixels(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b,
                           const Gdk::Rectangle& area) {
  const int x0 = std::max(0, area.get_x()), y0 = std::max(0, area.get_y());
  const int x1 = std::min({a->get_width(), b->get_width(), area.get_x() + area.get_width()});
  const int y1 = std::min({a->get_height(), b->get_height(), area.get_y() + area.get_height()});
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    // The stride is in bytes and may exceed the width of the pixels, so it is added before the
    // cast.
    const auto* ra = reinterpret_cast<const std::uint32_t*>(a->get_data() + y * a->get_stride());
    const auto* rb = reinterpret_cast<const std::uint32_t*>(b->get_data() + y * b->get_stride());
    for (int x = x0; x < x1; ++x) {
      int sum = 0;
      for (int shift : {16, 8, 0}) {
        // Both values become signed before the subtraction, which would wrap around otherwise.
        const int d = static_cast<int>((ra[x] >> shift) & 0xFF) - static_cast<int>((rb[x] >> shift) & 0xFF);
        sum += d * d;
      }
      if (sum > 200 * 200) ++count;
    }
  }
  return count;
}

namespace {

// `w` lies wholly in the window and in each scrolled area around it (or
// fills the area, when it is larger).
bool whollyInView(Gtk::Widget& w) {
  if (!w.get_mapped()) return false;
  for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
    if (!dynamic_cast<Gtk::ScrolledWindow*>(p) && p != w.get_toplevel()) continue;
    int x = 0, y = 0;
    if (!w.translate_coordinates(*p, 0, 0, x, y)) return false;
    const int width = w.get_allocated_width(), height = w.get_allocated_height();
    const int pw = p->get_allocated_width(), ph = p->get_allocated_height();
    // A widget wider than the area passes when it fills it: 500 wide at -100 in an area of 300
    // reaches from -100 to 400.
    const bool across = width <= pw ? x >= 0 && x + width <= pw : x <= 0 && x + width >= pw;
    const bool down = height <= ph ? y >= 0 && y + height <= ph : y <= 0 && y + height >= ph;
    if (!across || !down) return false;
  }
  return true;
}

// Unlike shownRect(), not cut by the scrolled areas, so a change of place shows even where the
// widget is partly hidden.
Gdk::Rectangle placeInWindow(Gtk::Widget& w) {
  int x = 0, y = 0;
  w.translate_coordinates(*w.get_toplevel(), 0, 0, x, y);
  return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
}

}  // namespace

// Tabs through the window and photographs each stop with the focus, without it, and without it in
// other states. The focused picture must differ clearly from each of the others. `drive` may be
// empty; if given, it is called while waiting, to move the page's own animations on.
testing::AssertionResult everyTabStopShowsItsFocus(Gtk::Window& window, const std::function<void()>& drive, int limit) {
  // A mark is at least a ring's worth of clearly changed pixels: as many
  // as a solid line around a small control has, which a dashed or dotted
  // one does not reach; around a large one (a text with a link in it),
  // the length of a short ring.
  constexpr int kLeastMarkPixels = 40, kRingPixels = 300;
  // A ring drawn around a control lies this far outside it.
  constexpr int kRingRoom = 6;
  GtkSettings* settings = gtk_settings_get_default();
  gboolean animations = TRUE, blink = TRUE;
  // These settings hold for the whole process, so the old values are read first and put back at
  // the end.
  g_object_get(settings, "gtk-enable-animations", &animations, "gtk-cursor-blink", &blink, nullptr);
  // Still pictures: no style transition half done, no caret blinking away.
  g_object_set(settings, "gtk-enable-animations", FALSE, "gtk-cursor-blink", FALSE, nullptr);
  activate(window);
  // GTK may hide focus marks until the keyboard is used; this makes it draw them.
  gtk_window_set_focus_visible(window.gobj(), TRUE);

  std::string failures;
  // The first round only counts. Its pointers are dropped, because measuring may rebuild the page;
  // the second round takes each stop as it comes.
  const std::size_t count = tabStops(window, limit).size();
  window.unset_focus();
  for (std::size_t i = 0; i < count; ++i) {
    Gtk::Widget* w = moveFocus(window, Gtk::DIR_TAB_FORWARD);
    if (!w) break;
    const std::string name = describe(*w);
    // A page that rebuilds under the focus destroys the control Tab
    // reached (a reader hears its copy take the focus again): that is a
    // fault found, and nothing here touches the control once it is gone.
    const DestroyWatch watch(*w);
    auto destroyed = [&] {
      if (!watch.gone()) return false;
      failures += "\n  " + name + ": destroyed while focused";
      return true;
    };
    // The page scrolls the control into view, maybe through an animation
    // that `drive` moves on.
    const bool inView = runUntil([&] {
      if (drive) drive();
      // The order matters: once the watch says the widget is gone, it must not be touched.
      return watch.gone() || whollyInView(*w);
    });
    if (destroyed()) continue;
    if (!inView) {
      failures += "\n  " + name + ": not brought into view where Tab reached it";
      continue;
    }
    // The mark must match the control's size within limits: 10 by 8 has a perimeter of 36 and
    // needs 40, 60 by 30 needs 180, and 400 by 40 with 880 needs 300.
    const int perimeter = 2 * (w->get_allocated_width() + w->get_allocated_height());
    const int markPixels = std::max(kLeastMarkPixels, std::min(perimeter, kRingPixels));
    std::vector<std::pair<std::string, Gtk::StateFlags>> states = {{"hovered", Gtk::STATE_FLAG_PRELIGHT},
                                                                   {"pressed", Gtk::STATE_FLAG_ACTIVE}};
    if (canBeChecked(*w)) states.emplace_back("checked", Gtk::STATE_FLAG_CHECKED);
    if (accessibleRole(*w) == Atk::ROLE_LIST_ITEM || hasState(*w, Atk::STATE_SELECTABLE))
      states.emplace_back("selected", Gtk::STATE_FLAG_SELECTED);
    // Measured again while the page still moved it meanwhile.
    std::string found;
    // Only a control that moved during the measuring is tried again. `found` is cleared each time,
    // so the last attempt is the one that counts.
    for (int attempt = 0; attempt < 5 && !watch.gone(); ++attempt) {
      found.clear();
      if (!w->has_focus()) w->grab_focus();
      // Painting runs the main loop: the page may rebuild meanwhile.
      auto focused = paintedWindow(window);
      if (watch.gone()) break;
      const Gdk::Rectangle place = placeInWindow(*w);
      window.unset_focus();
      std::vector<std::pair<std::string, Cairo::RefPtr<Cairo::ImageSurface>>> looks;
      looks.emplace_back("not focused", paintedWindow(window));
      for (const auto& [what, flag] : states) {
        // A state the widget already has would only repeat the picture without focus.
        if (watch.gone() || (w->get_state_flags() & flag) == flag) continue;
        // The false adds the flag to those present instead of replacing them.
        w->set_state_flags(flag, false);
        looks.emplace_back(what, paintedWindow(window));
        if (!watch.gone()) w->unset_state_flags(flag);
      }
      if (watch.gone()) break;
      // A control of 100 by 30 at (50, 80) is compared over 112 by 42 from (44, 74), so that a
      // ring outside it is seen.
      const Gdk::Rectangle area(place.get_x() - kRingRoom, place.get_y() - kRingRoom, place.get_width() + 2 * kRingRoom,
                                place.get_height() + 2 * kRingRoom);
      for (const auto& [what, look] : looks) {
        const int changed = clearlyDifferentPixels(focused, look, area);
        if (changed < markPixels)
          found += "\n  " + name + ": focused looks like " + what + " (" + std::to_string(changed) +
                   " clearly different pixels of " + std::to_string(markPixels) + ")";
      }
      const Gdk::Rectangle now = placeInWindow(*w);
      // An unchanged place means that the pictures show the control at the same spot and can be
      // compared.
      if (now == place) break;
      if (drive) drive();
    }
    if (destroyed()) continue;
    failures += found;
    // Measuring took the focus away; the next Tab must start from this control.
    w->grab_focus();
  }
  g_object_set(settings, "gtk-enable-animations", animations, "gtk-cursor-blink", blink, nullptr);
  // Without this a window that Tab cannot enter would pass, having nothing to fail.
  if (count == 0) return testing::AssertionFailure() << "Tab reaches no control";
  if (!failures.empty()) return testing::AssertionFailure() << "of " << count << " Tab stops:" << failures;
  return testing::AssertionSuccess();
}

void pump() { test::drainMainLoop("uitest::pump()"); }

// Only sets the size the window will open with; showing it is left to the test.
TestWindow::TestWindow(int w, int h) { window.set_default_size(w, h); }

// The loop runs while the window still exists, so that work pending from hiding it is done before
// the members go.
TestWindow::~TestWindow() {
  window.hide();
  pump();
}

// Radio buttons derive from check buttons and are ruled out by the second cast.
Gtk::CheckButton* termsBox(Gtk::Widget& root) {
  for (Gtk::Widget* w : shownWidgets(root))
    if (auto* box = dynamic_cast<Gtk::CheckButton*>(w); box && !dynamic_cast<Gtk::RadioButton*>(w)) return box;
  return nullptr;
}

// Objects that still live would otherwise call freed() with a pointer to a destroyed watch. Those
// already gone have left alive_, so no dead object is touched.
BranchWatch::~BranchWatch() {
  for (GObject* o : alive_) g_object_weak_unref(o, &BranchWatch::freed, this);
}

// Watches a whole branch through weak references, which keep nothing alive. Unlike shownWidgets()
// it takes in hidden widgets and every page of a stack.
void BranchWatch::add(Gtk::Widget& root) {
  GObject* object = G_OBJECT(root.gobj());
  // A second call on the same branch adds only new widgets; a widget watched twice would need its
  // weak reference removed twice.
  if (std::find(alive_.begin(), alive_.end(), object) == alive_.end()) {
    alive_.push_back(object);
    g_object_weak_ref(object, &BranchWatch::freed, this);
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children()) add(*child);
}

// Called by GObject while the object is being disposed, so `gone` is only compared, never used as
// an object.
void BranchWatch::freed(gpointer self, GObject* gone) {
  auto& alive = static_cast<BranchWatch*>(self)->alive_;
  alive.erase(std::remove(alive.begin(), alive.end(), gone), alive.end());
}

}  // namespace sv::uitest
