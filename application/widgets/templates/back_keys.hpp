// The window's back keys for a page: Escape, Alt+Left and the mouse's back
// button mean "back" while the page is the one shown and no dialog is open
// (a dialog keeps its own Escape).
#pragma once

#include <gtkmm.h>

#include <functional>

#include "platform/ui/page.hpp"

namespace sv {

bool isBackKey(const GdkEventKey* event);

class BackKeys {
 public:
  BackKeys() = default;
  BackKeys(const BackKeys&) = delete;
  BackKeys& operator=(const BackKeys&) = delete;
  ~BackKeys() { stop(); }

  // Called from each build: the page's window is known once it is mounted.
  // `onBack` says whether it used the key; an unused one goes on to the
  // focused control.
  void follow(const ui::PageContext& context, std::function<bool()> onBack);
  // From the page's dispose: the window outlives the page.
  void stop();

 private:
  bool take();

  ui::PageContext context_;
  std::function<bool()> onBack_;
  Gtk::Window* window_ = nullptr;
  sigc::connection key_, button_;
};

}  // namespace sv
