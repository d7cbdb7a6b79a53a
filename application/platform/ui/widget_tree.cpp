/*
 * Detaches a widget only from its actual parent, then deletes it; clearing walks a copied list,
 * not the live container.
 */
#include "platform/ui/widget_tree.hpp"

namespace sv::ui {

void dropChild(Gtk::Container& parent, Gtk::Widget& child) {
  if (child.get_parent() == &parent) parent.remove(child);
  delete &child;
}

void dropChildren(Gtk::Container& parent, const Gtk::Widget* keep) {
  for (Gtk::Widget* child : parent.get_children())
    if (child != keep) dropChild(parent, *child);
}

}  // namespace sv::ui
