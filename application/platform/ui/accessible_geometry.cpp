#include "platform/ui/accessible_geometry.hpp"

#include <gtk/gtk.h>

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace sv::ui {
namespace {

using StatesFn = AtkStateSet* (*)(AtkObject*);
using ExtentsFn = void (*)(AtkComponent*, gint*, gint*, gint*, gint*, AtkCoordType);

using DescriptionFn = const gchar* (*)(AtkObject*);
using LocaleFn = const gchar* (*)(AtkObject*);

StatesFn gtkStates = nullptr;
ExtentsFn gtkExtents = nullptr;
DescriptionFn gtkDescription = nullptr;
LocaleFn atkLocale = nullptr;

// The language the program speaks, as a reader should voice it; empty
// leaves it to the process's locale.
std::string& spokenLanguage() {
  static std::string language;
  return language;
}

// The object-data key a kept state is marked under; nullptr for a state
// that is not kept.
const char* keptStateKey(AtkStateType state) {
  switch (state) {
    case ATK_STATE_REQUIRED:
      return "sonvera-state-required";
    case ATK_STATE_READ_ONLY:
      return "sonvera-state-read-only";
    case ATK_STATE_CHECKABLE:
      return "sonvera-state-checkable";
    case ATK_STATE_CHECKED:
      return "sonvera-state-checked";
    default:
      return nullptr;
  }
}

GtkWidget* widgetOf(AtkObject* object) {
  return GTK_IS_ACCESSIBLE(object) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) : nullptr;
}

bool parentsVisible(GtkWidget* w) {
  for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p))
    if (!gtk_widget_get_visible(p)) return false;
  return true;
}

// The widget's rectangle in its toplevel's coordinates; false when no part
// of it lies inside the visible area of every scrolled area around it.
bool inSight(GtkWidget* w, GdkRectangle& rect) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  if (!gtk_widget_is_toplevel(top) || !gtk_widget_is_drawable(w)) return false;
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y)) return false;
  rect = {x, y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)};
  for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p)) {
    // A viewport is what a scrolled area shows of its content.
    if (!GTK_IS_VIEWPORT(p)) continue;
    int px = 0, py = 0;
    if (!gtk_widget_translate_coordinates(p, top, 0, 0, &px, &py)) return false;
    const GdkRectangle shown{px, py, gtk_widget_get_allocated_width(p), gtk_widget_get_allocated_height(p)};
    if (!gdk_rectangle_intersect(&rect, &shown, nullptr)) return false;
  }
  return true;
}

bool inScrolledArea(GtkWidget* w) { return gtk_widget_get_ancestor(w, GTK_TYPE_VIEWPORT) != nullptr; }

// A drop-down hands the keyboard to a button inside it, which has no place
// in the accessible tree: the drop-down speaks for it.
GtkWidget* comboOfButton(GtkWidget* w) {
  return w && GTK_IS_TOGGLE_BUTTON(w) ? gtk_widget_get_ancestor(w, GTK_TYPE_COMBO_BOX) : nullptr;
}

bool innerButtonFocused(GtkWidget* combo) {
  GtkWidget* top = gtk_widget_get_toplevel(combo);
  GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
  return focus && gtk_widget_has_focus(focus) && comboOfButton(focus) == combo;
}

gboolean tellComboFocus(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* w = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEventFocus*>(g_value_get_boxed(&values[1]));
  if (GtkWidget* combo = comboOfButton(w); combo && event)
    atk_object_notify_state_change(gtk_widget_get_accessible(combo), ATK_STATE_FOCUSED, event->in != 0);
  return TRUE;
}

AtkStateSet* mendedStates(AtkObject* object) {
  AtkStateSet* set = gtkStates(object);
  GtkWidget* w = widgetOf(object);
  if (set && w)
    for (AtkStateType state : {ATK_STATE_REQUIRED, ATK_STATE_READ_ONLY, ATK_STATE_CHECKABLE, ATK_STATE_CHECKED})
      if (g_object_get_data(G_OBJECT(w), keptStateKey(state))) atk_state_set_add_state(set, state);
  if (set && w && GTK_IS_COMBO_BOX(w) && innerButtonFocused(w)) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (!set || !w || !inScrolledArea(w) || !atk_state_set_contains_state(set, ATK_STATE_VISIBLE)) return set;
  GdkRectangle rect;
  if (gtk_widget_get_mapped(w) && parentsVisible(w) && inSight(w, rect))
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  else
    atk_state_set_remove_state(set, ATK_STATE_SHOWING);
  return set;
}

using ChildCountFn = gint (*)(AtkObject*);
using ChildFn = AtkObject* (*)(AtkObject*, gint);
ChildCountFn gtkChildCount = nullptr;
ChildFn gtkChild = nullptr;

constexpr char kSpeaksAsOne[] = "sonvera-speaks-as-one";

bool speaksAsOne(AtkObject* object) {
  GtkWidget* w = widgetOf(object);
  return w && g_object_get_data(G_OBJECT(w), kSpeaksAsOne);
}

gint mendedChildCount(AtkObject* object) { return speaksAsOne(object) ? 0 : gtkChildCount(object); }
AtkObject* mendedChild(AtkObject* object, gint i) { return speaksAsOne(object) ? nullptr : gtkChild(object, i); }

// A tooltip that says what the name says is not read a second time (GTK
// describes a control by its tooltip when nothing else describes it).
const gchar* mendedDescription(AtkObject* object) {
  const gchar* description = gtkDescription(object);
  if (!description || !*description) return description;
  const gchar* name = atk_object_get_name(object);
  return name && std::strcmp(name, description) == 0 ? nullptr : description;
}

const gchar* mendedLocale(AtkObject* object) {
  const std::string& language = spokenLanguage();
  if (!language.empty()) return language.c_str();
  return atkLocale ? atkLocale(object) : nullptr;
}

void mendedExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
  gtkExtents(component, x, y, width, height, type);
  GtkWidget* w = widgetOf(ATK_OBJECT(component));
  if (!w || !inScrolledArea(w) || (type != ATK_XY_SCREEN && type != ATK_XY_WINDOW)) return;
  GdkRectangle rect;
  if (!inSight(w, rect)) {
    *x = *y = G_MININT;
    return;
  }
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(w));
  int ox = 0, oy = 0;
  if (type == ATK_XY_SCREEN && window) gdk_window_get_origin(window, &ox, &oy);
  *x = rect.x + ox;
  *y = rect.y + oy;
  *width = rect.width;
  *height = rect.height;
}

// Every accessible class of widgets made so far that still has GTK's own
// functions takes the mended ones; classes made later copy them from their
// parents.
void mendClass(GType type) {
  if (auto* klass = static_cast<AtkObjectClass*>(g_type_class_peek(type))) {
    if (klass->ref_state_set == gtkStates) klass->ref_state_set = mendedStates;
    if (klass->get_description == gtkDescription) klass->get_description = mendedDescription;
    if (gtkChildCount && klass->get_n_children == gtkChildCount) klass->get_n_children = mendedChildCount;
    if (gtkChild && klass->ref_child == gtkChild) klass->ref_child = mendedChild;
    if (auto* iface = static_cast<AtkComponentIface*>(g_type_interface_peek(klass, ATK_TYPE_COMPONENT)))
      if (iface->get_extents == gtkExtents) iface->get_extents = mendedExtents;
  }
  guint count = 0;
  GType* children = g_type_children(type, &count);
  for (guint i = 0; i < count; ++i) mendClass(children[i]);
  g_free(children);
}

// Every accessible object, the toolkit's own (the application's root among
// them) included, tells its locale through the one mended function.
void mendLocale(GType type) {
  if (auto* klass = static_cast<AtkObjectClass*>(g_type_class_peek(type))) {
    if (type == ATK_TYPE_OBJECT) atkLocale = klass->get_object_locale;
    if (klass->get_object_locale == atkLocale) klass->get_object_locale = mendedLocale;
  }
  guint count = 0;
  GType* children = g_type_children(type, &count);
  for (guint i = 0; i < count; ++i) mendLocale(children[i]);
  g_free(children);
}

constexpr char kReleasesLinks[] = "sonvera-releases-links";

StatesFn gtkLinkStates = nullptr;

// A link's object asks its label's for the states they share. A screen
// reader that has read the link keeps it alive after the label has let go of
// it, and then it has no label to ask: it is as defunct as its label's widget.
AtkStateSet* linkStates(AtkObject* link) {
  if (atk_object_get_parent(link)) return gtkLinkStates(link);
  AtkStateSet* set = atk_state_set_new();
  atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
  return set;
}

void mendLinkClass(AtkObject* link) {
  auto* klass = ATK_OBJECT_GET_CLASS(link);
  if (klass->ref_state_set == linkStates) return;
  gtkLinkStates = klass->ref_state_set;
  klass->ref_state_set = linkStates;
}

// GTK places a label's links by the bytes of its UTF-8 text, where a reader
// counts characters: before a "ę" the link's text would start one letter
// late ("egulamin "). The mended functions count characters.
using LinkIndexFn = gint (*)(AtkHyperlink*);
using LinkAtFn = gint (*)(AtkHypertext*, gint);
LinkIndexFn gtkLinkStart = nullptr;
LinkIndexFn gtkLinkEnd = nullptr;
LinkAtFn gtkLinkAt = nullptr;

// The label text a link's offsets count in; nullptr when it has no label.
const gchar* linkLabelText(AtkHyperlink* link) {
  // The link names its label's object, or its own whose parent that is.
  AtkObject* object = atk_hyperlink_get_object(link, 0);
  for (int up = 0; object && up < 2; ++up, object = atk_object_get_parent(object))
    if (GtkWidget* widget = widgetOf(object); widget && GTK_IS_LABEL(widget))
      return gtk_label_get_text(GTK_LABEL(widget));
  return nullptr;
}

gint characterOffset(const gchar* text, gint bytes) {
  if (!text || bytes <= 0) return bytes;
  const auto length = static_cast<gint>(std::strlen(text));
  return static_cast<gint>(g_utf8_pointer_to_offset(text, text + std::min(bytes, length)));
}

gint linkStart(AtkHyperlink* link) { return characterOffset(linkLabelText(link), gtkLinkStart(link)); }
gint linkEnd(AtkHyperlink* link) { return characterOffset(linkLabelText(link), gtkLinkEnd(link)); }

gint linkAt(AtkHypertext* hypertext, gint character) {
  GtkWidget* widget = widgetOf(ATK_OBJECT(hypertext));
  const gchar* text = widget && GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : nullptr;
  if (text && character >= 0 && character <= g_utf8_strlen(text, -1))
    character = static_cast<gint>(g_utf8_offset_to_pointer(text, character) - text);
  return gtkLinkAt(hypertext, character);
}

void mendLinkOffsets(AtkObject* label, AtkHyperlink* link) {
  auto* linkClass = ATK_HYPERLINK_GET_CLASS(link);
  if (linkClass->get_start_index != linkStart) {
    gtkLinkStart = linkClass->get_start_index;
    gtkLinkEnd = linkClass->get_end_index;
    linkClass->get_start_index = linkStart;
    linkClass->get_end_index = linkEnd;
  }
  auto* hypertext =
      static_cast<AtkHypertextIface*>(g_type_interface_peek(ATK_OBJECT_GET_CLASS(label), ATK_TYPE_HYPERTEXT));
  if (hypertext && hypertext->get_link_index && hypertext->get_link_index != linkAt) {
    gtkLinkAt = hypertext->get_link_index;
    hypertext->get_link_index = linkAt;
  }
}

constexpr char kNamesLinks[] = "sonvera-names-links";

void nameLinks(AtkObject* acc) {
  GtkWidget* widget = widgetOf(acc);
  if (!widget || !GTK_IS_LABEL(widget)) return;
  const Glib::ustring text = gtk_label_get_text(GTK_LABEL(widget));
  for (int i = 0, n = atk_object_get_n_accessible_children(acc); i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(acc, i);
    if (child && ATK_IS_HYPERLINK_IMPL(child)) {
      mendLinkClass(child);
      AtkHyperlink* link = atk_hyperlink_impl_get_hyperlink(ATK_HYPERLINK_IMPL(child));
      if (link) mendLinkOffsets(acc, link);
      const int start = link ? atk_hyperlink_get_start_index(link) : 0;
      const int end = link ? atk_hyperlink_get_end_index(link) : 0;
      if (start >= 0 && end > start && Glib::ustring::size_type(end) <= text.size())
        atk_object_set_name(child, text.substr(start, end - start).c_str());
      if (link) g_object_unref(link);
    }
    if (child) g_object_unref(child);
  }
}

void releaseLinks(GtkWidget* label, gpointer) {
  AtkObject* acc = gtk_widget_get_accessible(label);
  std::vector<AtkObject*> links;
  for (int i = 0, n = atk_object_get_n_accessible_children(acc); i < n; ++i)
    if (AtkObject* child = atk_object_ref_accessible_child(acc, i)) links.push_back(child);
  // Plain text has no links: the label's accessible drops the ones it made.
  gtk_label_set_text(GTK_LABEL(label), "");
  // Those a screen reader holds outlive the label: it hears they are gone,
  // as it hears of a widget's accessible when the widget goes.
  for (AtkObject* link : links) {
    atk_object_notify_state_change(link, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(link);
  }
}

}  // namespace

void setLinkMarkup(Gtk::Label& label, const Glib::ustring& markup) {
  label.set_markup(markup);
  // A link's accessible has no name of its own: it is read by its text.
  // The label makes its links' objects anew when it lays its text out.
  if (AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(label.gobj()))) {
    nameLinks(acc);
    if (!g_object_get_data(G_OBJECT(acc), kNamesLinks)) {
      g_object_set_data(G_OBJECT(acc), kNamesLinks, GINT_TO_POINTER(1));
      g_signal_connect(acc, "children-changed",
                       G_CALLBACK(+[](AtkObject* acc, guint, gpointer, gpointer) { nameLinks(acc); }), nullptr);
    }
  }
  if (g_object_get_data(G_OBJECT(label.gobj()), kReleasesLinks)) return;
  g_object_set_data(G_OBJECT(label.gobj()), kReleasesLinks, GINT_TO_POINTER(1));
  g_signal_connect(label.gobj(), "destroy", G_CALLBACK(releaseLinks), nullptr);
}

void speakAsDropDown(Gtk::ComboBoxText& combo, const std::string& name) {
  struct Speech {
    const std::string* name;
    std::string value;
  } speech{&name, combo.get_active_text().raw()};
  struct Walk {
    static void visit(GtkWidget* w, gpointer data) {
      if (GTK_IS_TOGGLE_BUTTON(w)) {
        const auto* s = static_cast<const Speech*>(data);
        AtkObject* acc = gtk_widget_get_accessible(w);
        atk_object_set_name(acc, s->name->c_str());
        atk_object_set_role(acc, ATK_ROLE_COMBO_BOX);
        atk_object_set_description(acc, s->value.c_str());
      } else if (GTK_IS_CONTAINER(w)) {
        gtk_container_forall(GTK_CONTAINER(w), visit, data);
      }
    }
  };
  gtk_container_forall(GTK_CONTAINER(combo.gobj()), Walk::visit, &speech);
}

void keepAccessibleState(Gtk::Widget& w, AtkStateType state, bool on) {
  const char* key = keptStateKey(state);
  GObject* object = G_OBJECT(w.gobj());
  if (!key || (g_object_get_data(object, key) != nullptr) == on) return;
  g_object_set_data(object, key, on ? GINT_TO_POINTER(1) : nullptr);
  if (AtkObject* acc = gtk_widget_get_accessible(w.gobj())) atk_object_notify_state_change(acc, state, on);
}

void speakAsOne(Gtk::Widget& w) { g_object_set_data(G_OBJECT(w.gobj()), kSpeaksAsOne, GINT_TO_POINTER(1)); }

void setSpokenLanguage(const std::string& language) { spokenLanguage() = language; }

void mendAccessibleGeometry() {
  if (gtkStates) return;
  auto* klass = static_cast<AtkObjectClass*>(g_type_class_ref(GTK_TYPE_WIDGET_ACCESSIBLE));
  auto* iface = static_cast<AtkComponentIface*>(g_type_interface_peek(klass, ATK_TYPE_COMPONENT));
  if (!klass->ref_state_set || !iface || !iface->get_extents) return;
  gtkStates = klass->ref_state_set;
  gtkExtents = iface->get_extents;
  gtkDescription = klass->get_description;
  auto* container = static_cast<AtkObjectClass*>(g_type_class_ref(GTK_TYPE_CONTAINER_ACCESSIBLE));
  gtkChildCount = container->get_n_children;
  gtkChild = container->ref_child;
  mendClass(GTK_TYPE_WIDGET_ACCESSIBLE);
  // A label that can be selected is a text to read when Tab reaches it:
  // selected whole on the way in, a reader would hear it "selected" and then
  // "unselected" on the way out, at every stop.
  g_object_set(gtk_settings_get_default(), "gtk-label-select-on-focus", FALSE, nullptr);
  g_type_class_ref(ATK_TYPE_OBJECT);
  mendLocale(ATK_TYPE_OBJECT);
  for (const char* name : {"focus-in-event", "focus-out-event"})
    g_signal_add_emission_hook(g_signal_lookup(name, GTK_TYPE_WIDGET), 0, tellComboFocus, nullptr, nullptr);
}

}  // namespace sv::ui
