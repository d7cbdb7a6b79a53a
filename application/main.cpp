#include "main.hpp"

#include <gtkmm.h>

namespace sv {

void appMain(std::vector<std::string> /*args*/, GtkWidget* host) {
  auto* root = Gtk::manage(new Gtk::Label("Sonvera"));
  gtk_container_add(GTK_CONTAINER(host), GTK_WIDGET(root->gobj()));
  root->show();
}

}  // namespace sv
