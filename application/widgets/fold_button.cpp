#include "widgets/fold_button.hpp"

#include <gtk/gtk-a11y.h>

namespace sv {
namespace {

constexpr const char* kExpandedKey = "sv-fold-expanded";

AtkObjectClass* foldParentClass = nullptr;

AtkStateSet* foldStateSet(AtkObject* object) {
  AtkStateSet* states = foldParentClass->ref_state_set(object);
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  if (!widget) return states;
  atk_state_set_add_state(states, ATK_STATE_EXPANDABLE);
  if (g_object_get_data(G_OBJECT(widget), kExpandedKey)) {
    atk_state_set_add_state(states, ATK_STATE_EXPANDED);
    atk_state_set_add_state(states, ATK_STATE_CHECKED);
  }
  return states;
}

void foldInitialize(AtkObject* object, gpointer data) {
  foldParentClass->initialize(object, data);
  object->role = ATK_ROLE_TOGGLE_BUTTON;
}

void foldClassInit(gpointer klass, gpointer) {
  foldParentClass = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
  ATK_OBJECT_CLASS(klass)->ref_state_set = foldStateSet;
  ATK_OBJECT_CLASS(klass)->initialize = foldInitialize;
}

GType foldAccessibleType() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_BUTTON_ACCESSIBLE, "SvFoldButtonAccessible", sizeof(GtkButtonAccessibleClass), foldClassInit,
      sizeof(GtkButtonAccessible), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

FoldButton::FoldButton(bool expanded) : Glib::ObjectBase("SvFoldButton"), expanded_(expanded) {
  static const bool registered = [this] {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), foldAccessibleType());
    return true;
  }();
  (void)registered;
  set_relief(Gtk::RELIEF_NONE);
  g_object_set_data(G_OBJECT(gobj()), kExpandedKey, GINT_TO_POINTER(expanded ? 1 : 0));
}

void FoldButton::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  g_object_set_data(G_OBJECT(gobj()), kExpandedKey, GINT_TO_POINTER(expanded ? 1 : 0));
  if (auto accessible = get_accessible()) {
    atk_object_notify_state_change(accessible->gobj(), ATK_STATE_EXPANDED, expanded);
    atk_object_notify_state_change(accessible->gobj(), ATK_STATE_CHECKED, expanded);
  }
}

}  // namespace sv
