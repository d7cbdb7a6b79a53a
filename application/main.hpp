// The application's entry, called by the engine once its view is in the
// program's window.
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace sv {

// `args` are the entry-point arguments the program handed on (not read);
// `host` is the engine view's container that the application fills.
void appMain(std::vector<std::string> args, GtkWidget* host);

}  // namespace sv
