// The yardstick of the start-up bench: the least a gtkmm program does to
// show a window of the program's size, as one application instance of its
// own (no running instance is looked for).
#include <gtkmm/application.h>
#include <gtkmm/window.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create("test.sonvera.bare_window", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title("Bare");
  window.set_default_size(1280, 720);
  return app->run(window, argc, argv);
}
