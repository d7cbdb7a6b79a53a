/*
 * Lets a button report checked, expandable and expanded states to assistive technology. The
 * setters keep the state in members, pack it into bits stored as object data on the GtkWidget,
 * then notify the accessible. The accessible's state query reads the same bits back from the
 * widget, so the C side needs no link to the C++ object. This rests on the constructor setting the
 * accessible type on the widget's class before an accessible is made.
 */
#include "widgets/fold_button.hpp"

#include <gtk/gtk-a11y.h>

#include <cstdint>
#include <set>

namespace sv {
namespace {

constexpr const char* kStatesKey = "sonvera-state-button";
constexpr std::uintptr_t kChecked = 1, kExpandable = 2, kExpanded = 4;

// Set in stateClassInit; the overrides chain up through it, so the states and setup of an ordinary
// button are kept.
AtkObjectClass* stateParentClass = nullptr;

AtkStateSet* stateSet(AtkObject* object) {
  AtkStateSet* states = stateParentClass->ref_state_set(object);
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  // An accessible can outlive its widget; then only the inherited states are reported.
  if (!widget) return states;
  const auto flags = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(widget), kStatesKey));
  if (flags & kChecked) atk_state_set_add_state(states, ATK_STATE_CHECKED);
  if (flags & kExpandable) atk_state_set_add_state(states, ATK_STATE_EXPANDABLE);
  if (flags & kExpanded) atk_state_set_add_state(states, ATK_STATE_EXPANDED);
  return states;
}

void stateInitialize(AtkObject* object, gpointer data) {
  stateParentClass->initialize(object, data);
  object->role = ATK_ROLE_TOGGLE_BUTTON;
}

void stateClassInit(gpointer klass, gpointer) {
  stateParentClass = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
  ATK_OBJECT_CLASS(klass)->ref_state_set = stateSet;
  ATK_OBJECT_CLASS(klass)->initialize = stateInitialize;
}

GType stateAccessibleType() {
  static const GType type = g_type_register_static_simple(GTK_TYPE_BUTTON_ACCESSIBLE, "SvStateButtonAccessible",
                                                          sizeof(GtkButtonAccessibleClass), stateClassInit,
                                                          sizeof(GtkButtonAccessible), nullptr, GTypeFlags(0));
  return type;
}

// Each class of these buttons (never GtkButton itself) gets the accessible
// once, before its first accessible is made.
void useStateAccessible(GtkWidget* widget) {
  static std::set<GType> done;
  const GType type = G_OBJECT_TYPE(widget);
  // Changing GtkButton's own class would alter plain buttons across the whole process. A failed
  // insert means the class was already handled.
  if (type == GTK_TYPE_BUTTON || !done.insert(type).second) return;
  gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(widget), stateAccessibleType());
}

}  // namespace

StateButton::StateButton() : StateButton("SvStateButton") {}

StateButton::StateButton(const char* typeName) : Glib::ObjectBase(typeName) {
  useStateAccessible(GTK_WIDGET(gobj()));
  set_relief(Gtk::RELIEF_NONE);
}

void StateButton::store() {
  // An open FoldButton stores 1 | 2 | 4 = 7. With no state the stored pointer is null, which reads
  // back as 0.
  const std::uintptr_t flags =
      (checked_ ? kChecked : 0) | (expandable_ ? kExpandable : 0) | (expanded_ ? kExpanded : 0);
  g_object_set_data(G_OBJECT(gobj()), kStatesKey, reinterpret_cast<gpointer>(flags));
}

void StateButton::setChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  store();
  if (auto accessible = get_accessible())
    atk_object_notify_state_change(accessible->gobj(), ATK_STATE_CHECKED, checked);
}

void StateButton::setExpanded(bool expanded) {
  const bool changed = expanded != expanded_;
  expandable_ = true;
  expanded_ = expanded;
  store();
  // The flags are stored even without a change, because the first call also makes the button
  // expandable; only a real change is announced.
  if (auto accessible = changed ? get_accessible() : Glib::RefPtr<Atk::Object>())
    atk_object_notify_state_change(accessible->gobj(), ATK_STATE_EXPANDED, expanded);
}

// Glib::ObjectBase is a virtual base, so the most derived class initialises it and the type name
// has to be given here as well as to StateButton.
FoldButton::FoldButton(bool expanded) : Glib::ObjectBase("SvFoldButton"), StateButton("SvFoldButton") {
  StateButton::setExpanded(expanded);
  setChecked(expanded);
}

void FoldButton::setExpanded(bool expanded) {
  StateButton::setExpanded(expanded);
  setChecked(expanded);
}

}  // namespace sv
